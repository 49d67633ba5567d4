// ctest-libs: exchange test_support
// ctest-labels: tsan
// Long account histories: the file rewritten at every save keeps the open orders
// and the newest closed ones, the older ones go into parts beside it that are
// never replaced; an old single file is split as it is read; every order stays
// in exactly one of the files; the order history reads parts only when asked.
#include "exchange/binance_client.h"
#include "exchange/older_orders.h"
#include "exchange/order_archive.h"
#include "exchange/paper_account_load.h"
#include "exchange/paper_file_reader.h"
#include "exchange/paper_files.h"

#include "core/accounts.h"
#include "core/atomic_file.h"
#include "support/held_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;
constexpr auto kLong = std::chrono::seconds(30); // an upper bound, never a timing
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const OrderArchive::Policy kSmall{10, 15, 20}; // keep 10 closed, split past 15, parts of 20

// Order i of a long history: newest first means higher ids first; every 7th is open.
Order history_order(int i)
{
    Order o;
    o.orderId = 1'000'000 + i;
    o.symbol = i % 3 ? "BTCUSDT" : "ETHUSDT";
    o.side = i % 2 ? "BUY" : "SELL";
    o.price = 100.0 + i;
    o.amount = 0.5;
    o.time = 1'700'000'000'000 + int64_t{i} * 1000;
    o.active = i % 7 == 0;
    o.target_price = o.active ? o.price : 0.0;
    o.filled = !o.active;
    o.strategy_name = i % 2 ? "GRID" : "";
    return o;
}

std::vector<Order> history(int n)
{
    std::vector<Order> orders;
    for (int i = n - 1; i >= 0; --i)
        orders.push_back(history_order(i));
    return orders;
}

std::vector<int64_t> ids_of(const std::vector<Order>& orders)
{
    std::vector<int64_t> ids;
    for (const Order& o : orders)
        ids.push_back(o.orderId);
    return ids;
}

std::vector<Order> read_orders(const std::string& path)
{
    std::vector<Order> orders;
    const auto read = PaperFileReader::read_file(path, PaperFileReader::Records::Paper, [&](Order&& o) {
        orders.push_back(std::move(o));
        return true;
    });
    EXPECT_FALSE(read.damaged) << path << ": " << read.problem;
    return orders;
}

// The orders of a file and its parts, newest first, in the order they are shown.
std::vector<Order> orders_in_files(const std::string& file)
{
    std::vector<Order> all = read_orders(file);
    for (const std::string& part : OrderArchive::list_parts(file)) {
        const auto older = read_orders(part);
        all.insert(all.end(), older.begin(), older.end());
    }
    return all;
}

// ---- Which orders move ----------------------------------------------------------

TEST(OrderArchive, TakesOnlyPastTheThresholdAndKeepsTheRestInOrder)
{
    struct Case {
        int orders;
        size_t taken;
    };
    // 7 of every 49 orders are open; closed counts: 18 of 21 is past 15.
    for (const Case c : {Case{14, 0}, Case{17, 0}, Case{21, 8}, Case{60, 41}}) {
        SCOPED_TRACE(c.orders);
        std::vector<Order> list = history(c.orders);
        const std::vector<Order> before = list;
        const auto taken = OrderArchive::take_oldest(list, kSmall, OrderArchive::closed);
        ASSERT_EQ(taken.size(), c.taken);
        EXPECT_EQ(list.size() + taken.size(), before.size());
        if (taken.empty())
            continue;
        // The newest 10 closed stay with every open order; all keep the list's order.
        EXPECT_EQ(std::count_if(list.begin(), list.end(), OrderArchive::closed), 10);
        EXPECT_EQ(std::count_if(before.begin(), before.end(), [](const Order& o) { return o.active; }),
                  std::count_if(list.begin(), list.end(), [](const Order& o) { return o.active; }));
        const auto kept = ids_of(list);
        const auto moved = ids_of(taken);
        EXPECT_TRUE(std::is_sorted(kept.rbegin(), kept.rend()));
        EXPECT_TRUE(std::is_sorted(moved.rbegin(), moved.rend()));
        int64_t oldest_closed_kept = 0;
        for (const Order& o : list) {
            if (OrderArchive::closed(o))
                oldest_closed_kept = o.orderId;
        }
        EXPECT_LT(moved.front(), oldest_closed_kept);
        for (const Order& o : taken)
            EXPECT_FALSE(o.active);
    }
}

// ---- Parts on disk ----------------------------------------------------------------

TEST(OrderArchive, PartsAreNeverReplacedAndListNewestFirst)
{
    TempDir dir;
    const std::string file = dir.file("A_test.bin");
    const std::vector<Order> all = history(60);
    const std::vector<Order> newer(all.begin(), all.begin() + 20);
    const std::vector<Order> older(all.begin() + 20, all.end());

    const std::string first = OrderArchive::write_part(file, older, true);
    const std::string second = OrderArchive::write_part(file, newer, true);
    const std::string again = OrderArchive::write_part(file, older, true); // same newest time: a name of its own
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_EQ(again, first + "-2");
    EXPECT_EQ(std::filesystem::path(first).filename().string().rfind("A_test.bin.older-2023", 0), 0u);
    EXPECT_EQ(OrderArchive::list_parts(file), (std::vector<std::string>{second, first, again}));
    EXPECT_EQ(ids_of(read_orders(first)), ids_of(older));
    EXPECT_EQ(read_orders(first).at(0).target_price, older.at(0).target_price);
    EXPECT_FALSE(std::filesystem::exists(first + ".tmp"));

    // Only this file's parts count, and only names a part can have.
    for (const char* other : {"A_test.bin.older-20231114", "A_test.bin.older-20231114T221320Z_test.bin",
                              "A_test.bin.older-20231114T221320Z-x", "B_test.bin.older-20231114T221320Z",
                              "A_test.bin.damaged-20231114T221320Z"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(OrderArchive::is_part_of(other, "A_test.bin"));
        dir.write(other, "{}");
    }
    dir.write("A_test.bin.older-20231114T221320Z.tmp", "half");
    dir.write("B_test.bin.older-20231114T221320Z.tmp", "half");
    EXPECT_EQ(OrderArchive::list_parts(file).size(), 3u);
    EXPECT_EQ(OrderArchive::remove_stale_part_temps(file), 1);
    EXPECT_TRUE(std::filesystem::exists(dir.file("B_test.bin.older-20231114T221320Z.tmp")));
}

// A split done again after a crash finds parts repeating each other: the newest
// keeps each order, a part wholly repeated goes, one partly repeated is written
// anew without the repeats in its place; a part that does not read whole stays.
TEST(OrderArchive, RepeatsAmongPartsGoAndAPartThatDoesNotReadWholeStays)
{
    TempDir dir;
    const std::string file = dir.file("R_test.bin");
    const std::vector<Order> all = history(60);
    auto slice = [&](int from, int to) { return std::vector<Order>(all.begin() + from, all.begin() + to); };
    const std::string newest = OrderArchive::write_part(file, slice(0, 20), true);
    const std::string partly = OrderArchive::write_part(file, slice(10, 40), true);
    std::string cut = PaperFiles::orders_text(slice(20, 30), true);
    cut.resize(cut.size() - 40); // its last record cut short
    const std::string broken = AtomicFile::stamped_path(file, "older", all[20].time / 1000);
    ASSERT_TRUE(AtomicFile::write(broken, cut));

    const auto check = OrderArchive::check_parts(file, std::numeric_limits<int64_t>::min(), true);
    EXPECT_TRUE(check.parts_changed);
    const auto parts = OrderArchive::list_parts(file);
    ASSERT_EQ(parts, (std::vector<std::string>{newest, partly + "-2", broken}));
    EXPECT_EQ(ids_of(read_orders(newest)), ids_of(slice(0, 20)));
    EXPECT_EQ(ids_of(read_orders(parts[1])), ids_of(slice(20, 40)));
    EXPECT_EQ(dir.read(std::filesystem::path(broken).filename().string()), cut);
    EXPECT_EQ(check.stored.size(), 40u);
    for (const Order& o : slice(0, 40))
        EXPECT_TRUE(check.stored.contains(o)) << o.orderId;
    EXPECT_FALSE(check.stored.contains(all[40]));

    // Asked about newer orders only, the parts holding older ones are not read.
    const auto newer = OrderArchive::check_parts(file, all[0].time, true);
    EXPECT_FALSE(newer.parts_changed);
    EXPECT_EQ(newer.stored.size(), 20u);
}

// ---- An old single file, split as it is read ----------------------------------------

TEST(PaperAccountLoad, AnOldSingleFileIsSplitWhileReadAndKeepsEveryOrderOnce)
{
    TempDir dir;
    const std::string file = dir.file("Long_test.bin");
    const std::vector<Order> all = history(200);
    dir.write("Long_test.bin", PaperFiles::paper_state_text(77.0, {{"BTC", 1.0, 0.25}}, all));

    auto out = PaperAccountLoad::load(file, kSmall, {});
    EXPECT_EQ(out.status, PaperFiles::LoadStatus::Loaded);
    EXPECT_TRUE(out.needs_save());
    EXPECT_EQ(out.state.usdt, 77.0);
    ASSERT_EQ(out.state.balances.size(), 1u);
    // Shown at once: every open order and the newest 10 closed ones.
    const auto open = std::count_if(all.begin(), all.end(), [](const Order& o) { return o.active; });
    EXPECT_EQ(std::count_if(out.state.orders.begin(), out.state.orders.end(), OrderArchive::closed), 10);
    EXPECT_EQ(std::count_if(out.state.orders.begin(), out.state.orders.end(), [](const Order& o) { return o.active; }),
              open);
    EXPECT_TRUE(out.unarchived.empty());
    EXPECT_EQ(out.parts_written, OrderArchive::list_parts(file));

    // The parts and what the next save writes hold every order exactly once, in order.
    dir.write("Long_test.bin", PaperFiles::paper_state_text(out.state.usdt, out.state.balances, out.state.orders));
    const auto in_files = ids_of(orders_in_files(file));
    std::multiset<int64_t> ids(in_files.begin(), in_files.end());
    const auto want = ids_of(all);
    EXPECT_EQ(ids, std::multiset<int64_t>(want.begin(), want.end()));
    for (const std::string& part : out.parts_written)
        EXPECT_LE(read_orders(part).size(), kSmall.part_orders);

    // Read again, it is no longer split: nothing new beside it.
    const auto again = PaperAccountLoad::load(file, kSmall, {});
    EXPECT_FALSE(again.needs_save());
    EXPECT_TRUE(again.parts_written.empty());
    EXPECT_EQ(ids_of(again.state.orders), ids_of(out.state.orders));
}

TEST(PaperAccountLoad, AStoppedLoadLeavesTheFileAloneAndNoPartsBehind)
{
    TempDir dir;
    const std::string file = dir.file("Stop_test.bin");
    // Big enough for several pieces, so the stop lands between them.
    std::vector<Order> all = history(12000);
    const std::string text = PaperFiles::paper_state_text(1.0, {}, all);
    dir.write("Stop_test.bin", text);
    std::stop_source stop;
    std::thread stopper([&] {
        // Once the first part exists the load is under way.
        for (int i = 0; i < 30000 && OrderArchive::list_parts(file).empty(); ++i)
            std::this_thread::sleep_for(1ms);
        stop.request_stop();
    });
    const auto out = PaperAccountLoad::load(file, OrderArchive::Policy{10, 15, 20}, stop.get_token());
    stopper.join();
    if (!out.stopped)
        GTEST_SKIP() << "the load ended before the stop";
    EXPECT_TRUE(OrderArchive::list_parts(file).empty());
    EXPECT_EQ(dir.read("Stop_test.bin"), text);
}

TEST(PaperAccountLoad, PartsThatCannotBeWrittenStayInTheFileItself)
{
    TempDir dir;
    const std::string file = dir.file("Full_test.bin");
    const std::vector<Order> all = history(60);
    dir.write("Full_test.bin", PaperFiles::paper_state_text(1.0, {}, all));
    // A folder where the first part's temporary file goes: no part can be written.
    std::vector<Order> first_part = all;
    const auto taken = OrderArchive::take_oldest(first_part, kSmall, OrderArchive::closed);
    ASSERT_FALSE(taken.empty());
    const long long newest = taken.front().time / 1000;
    std::filesystem::create_directory(AtomicFile::temp_path(AtomicFile::stamped_path(file, "older", newest)));

    const auto out = PaperAccountLoad::load(file, kSmall, {});
    EXPECT_TRUE(out.parts_written.empty());
    EXPECT_TRUE(out.needs_save());
    std::vector<Order> kept = out.state.orders;
    kept.insert(kept.end(), out.unarchived.begin(), out.unarchived.end());
    const auto kept_ids = ids_of(kept);
    std::multiset<int64_t> got(kept_ids.begin(), kept_ids.end());
    const auto want = ids_of(all);
    EXPECT_EQ(got, std::multiset<int64_t>(want.begin(), want.end()));
}

// ---- Through the client ----------------------------------------------------------

std::string unique_name(const std::string& stem)
{
    static std::atomic<int> counter{0};
    return "paper_archive_test_" + stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// A live account that cannot reach the exchange: its refresh fails.
void open_offline_live(BinanceClient& client, const std::string& name)
{
    Account live;
    live.name = name;
    live.api_key = "key";
    live.api_secret = "secret";
    ExchangeEndpoints nowhere;
    nowhere.rest_host = "127.0.0.1";
    nowhere.rest_port = 1;
    nowhere.ws_host = "127.0.0.1";
    nowhere.ws_port = 1;
    client.configure_endpoints(nowhere);
    client.set_account(live);
}

class ArchiveClientTest : public ::testing::Test {
protected:
    void SetUp() override { client.set_archive_policy(kSmall); }
    void TearDown() override
    {
        client.wait_background_idle(kLong);
        client.wait_paper_saves(kLong);
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            const std::string file = entry.path().filename().string();
            for (const auto& name : names_) {
                if (file.rfind(name + "_", 0) == 0)
                    std::filesystem::remove(entry.path());
            }
        }
    }
    std::string new_name(const std::string& stem)
    {
        names_.push_back(unique_name(stem));
        return names_.back();
    }
    void open_paper(const std::string& name)
    {
        Account a;
        a.name = name;
        a.testnet = true;
        client.set_account(a);
        ASSERT_TRUE(client.wait_account_loaded(kLong));
    }
    std::vector<Order> memory()
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        return client.orders;
    }
    // Places and fills `n` orders (each a limit order, then its fill); their ids go to `made`.
    void trade(int n, std::set<int64_t>& made)
    {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(client.place_limit_order("BTCUSDT", i % 2 ? "BUY" : "SELL", 0.001, 100.0, "", 0, kNaN, kNaN, 0));
            made.insert(memory().front().orderId);
            ASSERT_EQ(client.fill_paper_orders("BTCUSDT", 100.0f), 1u);
        }
    }

    const std::string dir_ = GetExeDirectory();
    std::vector<std::string> names_;
    BinanceClient client;
};

// However many orders an account makes, the file rewritten at every save stays
// bounded, and every order is in exactly one of its files after the save.
TEST_F(ArchiveClientTest, EveryOrderIsInTheFilesAfterASaveAndTheFileStaysBounded)
{
    const std::string name = new_name("trades");
    open_paper(name);
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.usdt = 1e9;
        client.balances = {{"BTC", 1e9, 0.0}};
    }
    ASSERT_TRUE(client.place_limit_order("BTCUSDT", "BUY", 1.0, 1.0, "", 0, kNaN, kNaN, 0)); // stays open
    const int64_t open_id = memory().front().orderId;
    std::set<int64_t> made{open_id};
    for (int round = 0; round < 5; ++round) {
        trade(13, made);
        client.save_offline_data();
        const std::string file = dir_ + name + "_test.bin";
        const auto main_orders = read_orders(file);
        EXPECT_LE(std::count_if(main_orders.begin(), main_orders.end(), OrderArchive::closed), 15);
        EXPECT_EQ(main_orders.size(), memory().size());
        const auto in_files = ids_of(orders_in_files(file));
        EXPECT_EQ(std::set<int64_t>(in_files.begin(), in_files.end()), made);
        EXPECT_EQ(in_files.size(), made.size()); // none twice
    }
    EXPECT_FALSE(OrderArchive::list_parts(dir_ + name + "_test.bin").empty());
    EXPECT_EQ(client.older_parts().paths, OrderArchive::list_parts(dir_ + name + "_test.bin"));
    // The open order never moves, however old it gets.
    EXPECT_EQ(memory().back().orderId, open_id);

    // CLEAR removes the older parts with the rest of the history.
    client.clear_testnet_orders();
    client.save_offline_data();
    EXPECT_TRUE(OrderArchive::list_parts(dir_ + name + "_test.bin").empty());
    EXPECT_TRUE(client.older_parts().paths.empty());
}

// A CLEAR still queued when the user moves on removes its own account's parts,
// and leaves the list of older parts the next account has read alone.
TEST_F(ArchiveClientTest, AClearWrittenAfterAnAccountSwitchLeavesTheNextAccountsPartsListed)
{
    const std::string paper = new_name("cleared");
    open_paper(paper);
    const std::string paper_file = dir_ + paper + "_test.bin";
    ASSERT_FALSE(OrderArchive::write_part(paper_file, history(3), true).empty());
    const std::string live = new_name("next");
    const std::string tag_file = dir_ + live + "_meta.bin";
    const std::string live_part = OrderArchive::write_part(tag_file, history(3), false);
    ASSERT_FALSE(live_part.empty());

    // The writer is held, so the CLEAR's save waits until the next account is read.
    std::promise<void> release = hold_writer(client, dir_ + paper + "_blocker");
    client.clear_testnet_orders();
    open_offline_live(client, live);
    ASSERT_TRUE(client.wait_background_idle(kLong));
    ASSERT_EQ(client.older_parts().paths, std::vector<std::string>{live_part});
    release.set_value();
    ASSERT_TRUE(client.wait_paper_saves(kLong));

    EXPECT_TRUE(OrderArchive::list_parts(paper_file).empty());
    EXPECT_EQ(client.older_parts().file, tag_file);
    EXPECT_EQ(client.older_parts().paths, std::vector<std::string>{live_part});
}

// An account from before the split: read off the caller's thread, split once, and
// shown bounded; the order history reads its older parts one per request, each
// order once, newest first.
TEST_F(ArchiveClientTest, AnOldLongAccountIsSplitOnceAndItsHistoryReadOnRequest)
{
    const std::string name = new_name("old");
    const std::string file = dir_ + name + "_test.bin";
    const std::vector<Order> all = history(100);
    ASSERT_TRUE(AtomicFile::write(file, PaperFiles::paper_state_text(5.0, {{"BTC", 1.0, 0.0}}, all)));
    Account a;
    a.name = name;
    a.testnet = true;
    client.set_account(a);
    client.migrate_order_strategy_ids({{"GRID", 42}}); // asked while the file may still be read: applied once it is
    ASSERT_TRUE(client.wait_account_loaded(kLong));
    ASSERT_TRUE(client.wait_paper_saves(kLong));
    EXPECT_EQ(client.account_file_notice(), "");
    const std::vector<Order> shown_at_once = memory();
    EXPECT_EQ(std::count_if(shown_at_once.begin(), shown_at_once.end(), OrderArchive::closed), 10);
    for (const Order& o : shown_at_once)
        EXPECT_EQ(o.strategy_id, o.strategy_name == "GRID" ? 42u : 0u);
    const auto parts = OrderArchive::list_parts(file);
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(client.older_parts().paths, parts);
    auto in_files = ids_of(orders_in_files(file));
    std::sort(in_files.begin(), in_files.end());
    auto want = ids_of(all);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(in_files, want);

    OlderOrders older;
    older.follow(client);
    EXPECT_EQ(older.status().parts_left, parts.size());
    std::vector<int64_t> shown = ids_of(memory());
    for (size_t left = parts.size(); left > 0;) {
        ASSERT_TRUE(older.read_next(client));
        // A second press starts nothing while that read runs; a small part may be read already,
        // and then the press reads the next one. Either way each press reads one part.
        const bool second = older.read_next(client);
        ASSERT_TRUE(client.wait_background_idle(kLong));
        left -= second ? 2 : 1;
        EXPECT_EQ(older.status().parts_left, left);
    }
    EXPECT_FALSE(older.read_next(client));
    std::vector<Order> rows;
    older.copy_rows(0, older.status().rows, rows);
    const auto row_ids = ids_of(rows);
    shown.insert(shown.end(), row_ids.begin(), row_ids.end());
    std::vector<int64_t> shown_sorted = shown;
    std::sort(shown_sorted.begin(), shown_sorted.end());
    EXPECT_EQ(shown_sorted, want); // each once
    EXPECT_TRUE(std::is_sorted(row_ids.rbegin(), row_ids.rend()));
    EXPECT_EQ(older.status().problem, "");

    // A part repeated (an interrupted split) shows nothing twice; another set of parts starts over.
    ASSERT_TRUE(std::filesystem::copy_file(parts.back(), parts.back() + "-9"));
    open_paper(name);
    older.follow(client);
    EXPECT_EQ(older.status().rows, 0u);
    while (older.read_next(client))
        ASSERT_TRUE(client.wait_background_idle(kLong));
    rows.clear();
    older.copy_rows(0, older.status().rows, rows);
    EXPECT_EQ(ids_of(rows), row_ids);
}

// Every order is stored exactly once across the file and its parts.
void expect_each_once(const std::string& file, const std::vector<Order>& orders, bool tags)
{
    const auto records = tags ? PaperFileReader::Records::Tags : PaperFileReader::Records::Paper;
    std::multiset<std::tuple<std::string, int64_t, int64_t>> stored;
    for (const std::string& path : [&] {
             auto paths = OrderArchive::list_parts(file);
             paths.insert(paths.begin(), file);
             return paths;
         }()) {
        const auto read = PaperFileReader::read_file(path, records, [&](Order&& o) {
            stored.emplace(o.symbol, o.orderId, o.time);
            return true;
        });
        EXPECT_FALSE(read.damaged) << path;
    }
    std::multiset<std::tuple<std::string, int64_t, int64_t>> unique;
    for (const Order& o : orders)
        unique.emplace(o.symbol, o.orderId, o.time);
    EXPECT_EQ(stored, unique);
}

// A split cut short (a kill, a full disk) leaves parts whose orders the file still
// holds. Read again and saved, each order is in exactly one of the files, however
// the cut fell.
TEST_F(ArchiveClientTest, ASplitCutShortIsDoneAgainWithEveryOrderStoredOnce)
{
    struct Row {
        const char* name;
        int orders; // the account's orders: history(orders)
        std::function<void(const std::string& file, const std::vector<Order>& all)> cut;
    };
    auto write_file = [](const std::string& file, const std::vector<Order>& orders) {
        ASSERT_TRUE(AtomicFile::write(file, PaperFiles::paper_state_text(1.0, {}, orders)));
    };
    const std::vector<Row> rows = {
        {"a trade's split: its part written, the file before the trade kept", 18,
         [&](const std::string& file, const std::vector<Order>& all) {
             write_file(file, all); // 15 closed: no split when read
             std::vector<Order> after_trade = history(19);
             const auto moved = OrderArchive::take_oldest(after_trade, kSmall, OrderArchive::closed);
             ASSERT_FALSE(moved.empty());
             ASSERT_FALSE(OrderArchive::write_part(file, moved, true).empty());
         }},
        {"a part's temporary file left", 60,
         [&](const std::string& file, const std::vector<Order>& all) {
             write_file(file, all);
             std::vector<Order> list = all;
             const auto moved = OrderArchive::take_oldest(list, kSmall, OrderArchive::closed);
             const std::string part = AtomicFile::stamped_path(file, "older", moved.front().time / 1000);
             ASSERT_TRUE(AtomicFile::write(AtomicFile::temp_path(part), "{\n    \"orders\": ["));
         }},
        {"two parts of a first split written, the old file kept", 200,
         [&](const std::string& file, const std::vector<Order>& all) {
             write_file(file, all);
             const auto out = PaperAccountLoad::load(file, kSmall, {});
             ASSERT_GT(out.parts_written.size(), 2u);
             for (size_t i = 2; i < out.parts_written.size(); ++i)
                 std::filesystem::remove(out.parts_written[i]);
         }},
        {"an earlier version's split repeated: every part twice, the file replaced", 200,
         [&](const std::string& file, const std::vector<Order>& all) {
             write_file(file, all);
             const auto out = PaperAccountLoad::load(file, kSmall, {});
             write_file(file, out.state.orders);
             for (const std::string& part : out.parts_written)
                 ASSERT_EQ(OrderArchive::write_part(file, read_orders(part), true), part + "-2");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = new_name("cut");
        const std::string file = dir_ + name + "_test.bin";
        const std::vector<Order> all = history(row.orders);
        row.cut(file, all);
        open_paper(name);
        ASSERT_TRUE(client.wait_paper_saves(kLong));
        expect_each_once(file, all, false);
        EXPECT_EQ(client.older_parts().paths, OrderArchive::list_parts(file));
        EXPECT_EQ(client.account_file_notice(), "");
    }
}

// A live account's tag file splits the same way; cut short, its next split (after
// a refresh that read every list) writes no tag a part holds, and the tag file
// itself lets go of them.
TEST_F(ArchiveClientTest, ALiveAccountsTagSplitCutShortIsDoneAgainWithEveryTagOnce)
{
    const std::string name = new_name("live_cut");
    open_offline_live(client, name);
    ASSERT_TRUE(client.wait_background_idle(kLong)); // its refresh fails: nothing downloaded
    const std::string tag_file = dir_ + name + "_meta.bin";
    std::vector<Order> all = history(60);
    for (Order& o : all)
        o.handled = true; // every order tagged
    ASSERT_TRUE(AtomicFile::write(tag_file, PaperFiles::order_tags_text(all)));
    std::vector<Order> list = all;
    const auto moved = OrderArchive::take_oldest(list, kSmall, OrderArchive::closed);
    ASSERT_FALSE(moved.empty());
    ASSERT_FALSE(OrderArchive::write_part(tag_file, moved, false).empty());

    {
        // What the next refresh leaves: every tag merged, none of them listed any more.
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.orders = all;
        client.downloaded_orders.emplace();
        client.rebuild_order_index();
    }
    client.queue_offline_save();
    ASSERT_TRUE(client.wait_paper_saves(kLong));
    expect_each_once(tag_file, all, true);
}

// A live account's tags: those of orders the exchange no longer lists move into
// parts like a paper account's history; the downloaded ones stay in the tag file.
TEST_F(ArchiveClientTest, ALiveAccountsOldTagsMoveTheDownloadedOnesStay)
{
    const std::string name = new_name("live");
    open_offline_live(client, name);
    ASSERT_TRUE(client.wait_background_idle(kLong)); // its refresh fails: nothing downloaded
    std::vector<Order> all = history(60);
    for (Order& o : all)
        o.handled = true; // every order tagged
    all[0].handled = false; // tagged by its name: the mark below changes it, and saves
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.orders = all;
        client.downloaded_orders.emplace(); // as a refresh that read every list leaves it
        for (size_t i = 40; i < all.size(); ++i) // the oldest 20: still listed by the exchange
            client.downloaded_orders->emplace(all[i].symbol, all[i].orderId);
        client.rebuild_order_index();
    }
    client.mark_order_handled(all[0].symbol, all[0].orderId, "X");
    ASSERT_TRUE(client.wait_paper_saves(kLong));
    const std::string tag_file = dir_ + name + "_meta.bin";
    const auto parts = OrderArchive::list_parts(tag_file);
    ASSERT_FALSE(parts.empty());
    std::set<int64_t> moved;
    for (const std::string& part : parts) {
        std::vector<Order> in_part;
        PaperFileReader::read_file(part, PaperFileReader::Records::Tags, [&](Order&& o) {
            in_part.push_back(std::move(o));
            return true;
        });
        for (const Order& o : in_part)
            moved.insert(o.orderId);
    }
    const auto tags = PaperFiles::read_tag_file(tag_file);
    EXPECT_FALSE(tags.damaged);
    std::set<int64_t> kept;
    for (const auto& r : tags.records)
        kept.insert(r.order.orderId);
    for (size_t i = 0; i < all.size(); ++i) {
        const bool downloaded = i >= 40;
        EXPECT_TRUE(kept.count(all[i].orderId) + moved.count(all[i].orderId) == 1) << i;
        if (downloaded) {
            EXPECT_EQ(kept.count(all[i].orderId), 1u) << i;
        }
    }
}

// Which of a long tag file's orders the exchange still lists is known only from a
// refresh that read every list: after a failed one (the exchange out of reach at
// start-up) every tag stays in the file, or the next download would come without
// the tags of the orders it lists.
TEST_F(ArchiveClientTest, AfterAFailedRefreshEveryTagStaysInTheTagFile)
{
    const std::string name = new_name("offline");
    const std::string tag_file = dir_ + name + "_meta.bin";
    std::vector<Order> all = history(60);
    for (Order& o : all)
        o.handled = true; // every order tagged
    ASSERT_TRUE(AtomicFile::write(tag_file, PaperFiles::order_tags_text(all)));
    open_offline_live(client, name);
    ASSERT_TRUE(client.wait_background_idle(kLong));
    ASSERT_TRUE(client.wait_paper_saves(kLong));

    EXPECT_TRUE(OrderArchive::list_parts(tag_file).empty());
    std::set<int64_t> kept;
    for (const auto& r : PaperFiles::read_tag_file(tag_file).records)
        kept.insert(r.order.orderId);
    const std::vector<int64_t> ids = ids_of(all);
    EXPECT_EQ(kept, std::set<int64_t>(ids.begin(), ids.end()));
}

// An account left and chosen again while its long file is split: the load left
// behind ends, and removes the parts it wrote, before the next one learns which
// orders the parts hold, so none of them is left out of the file and lost.
TEST_F(ArchiveClientTest, AnAccountChosenAgainDuringItsSplitKeepsEveryOrder)
{
    client.set_archive_policy(OrderArchive::Policy{10, 15, 200});
    const std::string name = new_name("again");
    const std::string file = dir_ + name + "_test.bin";
    const std::vector<Order> all = history(8000);
    ASSERT_TRUE(AtomicFile::write(file, PaperFiles::paper_state_text(1.0, {}, all)));
    Account paper;
    paper.name = name;
    paper.testnet = true;
    for (int time = 0; time < 3; ++time) {
        client.set_account(paper);
        // Left once the load has written a few parts, and chosen again at once.
        const auto deadline = std::chrono::steady_clock::now() + kLong;
        while (OrderArchive::list_parts(file).size() < 3 && !client.account_loaded() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100us);
        client.set_account(Account{});
    }
    client.set_account(paper);
    ASSERT_TRUE(client.wait_account_loaded(kLong));
    ASSERT_TRUE(client.wait_paper_saves(kLong));
    ASSERT_TRUE(client.wait_background_idle(kLong));
    expect_each_once(file, all, false);
}

} // namespace
