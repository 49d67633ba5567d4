// ctest-libs: exchange
// ctest-labels: tsan
// The simulation through BinanceClient: the account files it loads and saves,
// price sources of market and marketable limit orders, fills queued at once, live-account refusal,
// account switches and concurrent use.
#include "exchange/binance_client.h"
#include "exchange/paper_files.h"
#include "exchange/paper_trading.h"

#include "core/accounts.h"
#include "core/atomic_file.h"
#include "support/held_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iterator>
#include <future>
#include <map>
#include <random>
#include <thread>

namespace {

std::string unique_name(const std::string& stem)
{
    static std::atomic<int> counter{0};
    return "paper_client_test_" + stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// The client saves beside the executable, so each test uses fresh account names
// and removes its files afterwards.
class PaperClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing of a live account may reach a real host: a closed local port.
        ExchangeEndpoints local;
        local.rest_host = "127.0.0.1";
        local.rest_port = 1;
        local.ws_host = "127.0.0.1";
        local.ws_port = 1;
        local.timeouts.connect = std::chrono::milliseconds(500);
        local.timeouts.io = std::chrono::milliseconds(500);
        // Prices are the market's, as while the stream delivers, for as long as a test runs.
        local.stream.fresh = std::chrono::hours(1);
        client.configure_endpoints(local);
        client.stream_state = StreamState::Live;
    }
    void TearDown() override
    {
        client.wait_background_idle(std::chrono::seconds(30));
        saves_settled();
        // The files, their temporary files, kept damaged copies and older parts.
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            const std::string file = entry.path().filename().string();
            for (const auto& name : names_) {
                if (file.rfind(name + "_", 0) == 0)
                    std::filesystem::remove(entry.path());
            }
        }
    }

    // Makes the account the client's and waits until its paper file is read.
    void open_account(const std::string& name, bool testnet)
    {
        client.set_account(account(name, testnet));
        EXPECT_TRUE(client.wait_account_loaded(std::chrono::seconds(30)));
    }

    std::string new_name(const std::string& stem)
    {
        names_.push_back(unique_name(stem));
        return names_.back();
    }

    Account account(const std::string& name, bool testnet)
    {
        Account a;
        a.name = name;
        a.testnet = testnet;
        if (!testnet) {
            a.api_key = "key";
            a.api_secret = "secret";
        }
        return a;
    }

    // Saves are written by the client's writer thread: a file is read once every
    // save asked for so far is settled.
    void saves_settled()
    {
        EXPECT_TRUE(client.wait_paper_saves(std::chrono::seconds(30)));
    }

    std::string file(const std::string& name, const char* suffix)
    {
        saves_settled();
        std::string text;
        return AtomicFile::read(dir_ + name + suffix, text) ? text : std::string("<missing>");
    }

    bool exists(const std::string& name, const char* suffix)
    {
        saves_settled();
        return std::filesystem::exists(dir_ + name + suffix);
    }

    std::string state_text()
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        return PaperFiles::paper_state_text(client.usdt, client.balances, client.orders);
    }

    // The ticker of `symbol` at `price`, as the open connection delivered it just now.
    void live_ticker(const std::string& symbol, double price)
    {
        std::lock_guard<std::mutex> lock(client.ticker_mutex);
        TickerData& ticker = client.tickers[symbol];
        ticker.last_price = price;
        ticker.connection = client.ticker_connection;
        ticker.received = std::chrono::steady_clock::now();
    }

    int64_t newest_order_id()
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        return client.orders.at(0).orderId;
    }

    const std::string dir_ = GetExeDirectory();
    std::vector<std::string> names_;
    BinanceClient client;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(PaperClientTest, NewTestnetAccountStartsFromTheDefaultAndWritesIt)
{
    const std::string name = new_name("fresh");
    open_account(name, true);
    const auto def = PaperFiles::default_state();
    const std::string expected = PaperFiles::paper_state_text(def.usdt, def.balances, def.orders);
    EXPECT_EQ(state_text(), expected);
    EXPECT_EQ(file(name, "_test.bin"), expected);
}

// A paper file that does not read whole is kept aside byte for byte before
// anything replaces it; every balance and order that reads is kept, written back
// at once, and the account's notice names the kept copy.
TEST_F(PaperClientTest, ADamagedFileIsKeptAsideAndWhatReadsIsKept)
{
    const auto order_text = [](int id, const std::string& extra) {
        return "{\"active\": false, \"amount\": 1.0, \"canceled\": false, \"filled\": true, \"handled\": false, "
               "\"orderId\": " + std::to_string(id) + ", \"parent_order_id\": 0, \"price\": 10.0, \"side\": \"BUY\", "
               "\"strategy_id\": 0, \"strategy_name\": \"\", \"symbol\": \"BTCUSDT\", \"target_price\": 0.0, "
               "\"time\": " + std::to_string(1700000000000 + id) + extra + "}";
    };
    const std::string btc = R"({"asset": "BTC", "free": 1.5, "locked": 0.5})";
    const std::string eth = R"({"asset": "ETH", "free": 2.0, "locked": 0.0})";
    const std::string sound = "{\"balances\": [" + btc + ", " + eth + "], \"orders\": [" + order_text(3, "") + ", " +
                              order_text(2, "") + ", " + order_text(1, "") + "], \"usdt\": 1234.5}";
    std::string deep = "{\"balances\": [" + btc + "], \"orders\": [" + order_text(3, "") + ", ";
    deep.append(2'000'000, '[');
    deep.append(2'000'000, ']');
    deep += "], \"usdt\": 1.0}";
    std::string random_bytes;
    std::mt19937 rng(36);
    for (int i = 0; i < 512; ++i)
        random_bytes += static_cast<char>(rng() % 256);
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };

    struct Case {
        const char* what;
        std::string text;
        std::vector<int64_t> orders; // ids kept, in order
        std::vector<std::string> assets;
        double usdt;
    };
    const std::vector<std::string> defaults = {"BTC", "ETH"};
    const Case cases[] = {
        {"cut short", sound.substr(0, sound.find("\"orderId\": 1")), {3, 2}, {"BTC", "ETH"}, 10000.0},
        {"random bytes", random_bytes, {}, defaults, 10000.0},
        {"a JSON array", "[" + btc + ", " + order_text(3, "") + "]", {}, defaults, 10000.0},
        {"wrong types",
         replaced(replaced(sound, "\"free\": 2.0", "\"free\": true"), "\"handled\": false, \"orderId\": 2",
                  "\"handled\": \"no\", \"orderId\": 2"),
         {3, 1}, {"BTC"}, 1234.5},
        {"strings for numbers",
         replaced(replaced(sound, "\"usdt\": 1234.5", "\"usdt\": \"1234.5\""), "\"orderId\": 2", "\"orderId\": \"2\""),
         {3, 2, 1}, {"BTC", "ETH"}, 1234.5},
        {"nested 2,000,000 deep", deep, {3}, {"BTC"}, 10000.0},
        {"records missing fields",
         replaced(replaced(sound, "\"symbol\": \"BTCUSDT\", \"target_price\": 0.0, \"time\": 1700000000002", "\"time\": 1"),
                  "\"price\": 10.0, \"side\": \"BUY\", \"strategy_id\": 0, \"strategy_name\": \"\", \"symbol\": \"BTCUSDT\", "
                  "\"target_price\": 0.0, \"time\": 1700000000001",
                  "\"side\": \"BUY\", \"symbol\": \"BTCUSDT\""),
         {3, 1}, {"BTC", "ETH"}, 1234.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = new_name("damaged");
        const std::string path = dir_ + name + "_test.bin";
        ASSERT_TRUE(AtomicFile::write(path, c.text));
        open_account(name, true);
        saves_settled();

        // The damaged bytes, kept aside whole.
        std::vector<std::string> copies;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (entry.path().filename().string().rfind(name + "_test.bin.damaged-", 0) == 0)
                copies.push_back(entry.path().string());
        }
        ASSERT_EQ(copies.size(), 1u);
        std::string kept;
        ASSERT_TRUE(AtomicFile::read(copies[0], kept));
        EXPECT_TRUE(kept == c.text);
        EXPECT_NE(client.account_file_notice().find(std::filesystem::path(copies[0]).filename().string()),
                  std::string::npos)
            << client.account_file_notice();

        // What read is what the client holds and what its file holds now.
        std::vector<int64_t> ids;
        std::vector<std::string> assets;
        {
            std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
            for (const Order& o : client.orders)
                ids.push_back(o.orderId);
            for (const Balance& b : client.balances)
                assets.push_back(b.asset);
            EXPECT_EQ(client.usdt, c.usdt);
        }
        EXPECT_EQ(ids, c.orders);
        EXPECT_EQ(assets, c.assets);
        const auto on_disk = PaperFiles::read_paper_file(path);
        EXPECT_EQ(on_disk.status, PaperFiles::LoadStatus::Loaded);
        EXPECT_EQ(file(name, "_test.bin"), state_text());

        // Read whole again: no second copy, no notice.
        open_account(name, true);
        EXPECT_EQ(client.account_file_notice(), "");
    }
}

// The paper file is read off the caller's thread; until it is applied the account
// neither trades nor saves, so nothing done meanwhile is lost under what was read.
TEST_F(PaperClientTest, WhileTheFileIsReadNothingTradesOrIsWritten)
{
    const std::string name = new_name("reading");
    const std::string text = PaperFiles::paper_state_text(500.0, {{"BTC", 2.0, 0.0}}, {});
    ASSERT_TRUE(AtomicFile::write(dir_ + name + "_test.bin", text));
    std::promise<void> release = hold_writer(client, dir_ + name + "_blocker"); // the read waits meanwhile

    const auto start = std::chrono::steady_clock::now();
    client.set_account(account(name, true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)); // the caller never waits
    EXPECT_FALSE(client.account_loaded());
    EXPECT_EQ(client.account_read_state.load(), AccountReadState::Loading);
    EXPECT_FALSE(client.create_order("BTCUSDT", "SELL", 1.0, 100.0, "", 0, kNaN, kNaN, 0));
    EXPECT_FALSE(client.place_limit_order("BTCUSDT", "SELL", 1.0, 100.0, "", 0, kNaN, kNaN, 0));
    client.reset_testnet_assets();
    client.clear_testnet_orders();
    release.set_value();

    ASSERT_TRUE(client.wait_account_loaded(std::chrono::seconds(30)));
    EXPECT_EQ(client.account_read_state.load(), AccountReadState::Idle);
    EXPECT_EQ(state_text(), text);
    EXPECT_EQ(file(name, "_test.bin"), text);
}

// A paper file that is there but cannot be read (a folder in its place here; mode 000
// as another user is in unreadable_files_test) is no missing file: the account shows
// nothing of it, does not trade, says why, and nothing is ever saved over it.
TEST_F(PaperClientTest, AFileThatCannotBeReadIsNeverReplacedAndTheAccountDoesNotTrade)
{
    const std::string name = new_name("unreadable");
    const std::string path = dir_ + name + "_test.bin";
    ASSERT_TRUE(std::filesystem::create_directory(path));
    open_account(name, true);
    EXPECT_TRUE(client.account_file_unreadable());
    const std::string notice = client.account_file_notice();
    EXPECT_NE(notice.find("\"" + name + "_test.bin\" cannot be read (a folder is in its place)"), std::string::npos)
        << notice;
    EXPECT_NE(notice.find("nothing is saved over it"), std::string::npos) << notice;
    EXPECT_EQ(state_text(), PaperFiles::paper_state_text(0.0, {}, {})); // not the default state of a new account
    {
        std::lock_guard<std::mutex> lock(client.ticker_mutex);
        client.tickers["BTCUSDT"] = {100.0, 0.0f};
    }
    EXPECT_FALSE(client.create_order("BTCUSDT", "BUY", 0.01, 0.0, "", 0, kNaN, kNaN, 0));
    EXPECT_FALSE(client.place_limit_order("BTCUSDT", "BUY", 0.01, 90.0, "", 0, kNaN, kNaN, 0));
    client.reset_testnet_assets();
    client.save_offline_data();
    saves_settled();
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_TRUE(std::filesystem::is_empty(path));
}

// A strategy renamed (or given its id) while its account's file is still read
// reaches the orders read from it, as it would have once they were in memory.
TEST_F(PaperClientTest, StrategyChangesAskedWhileTheFileIsReadReachItsOrders)
{
    const std::string name = new_name("renamed");
    Order by_id;
    by_id.orderId = 11;
    by_id.symbol = "BTCUSDT";
    by_id.side = "BUY";
    by_id.filled = true;
    by_id.strategy_id = 7;
    by_id.strategy_name = "OLD";
    Order by_name = by_id;
    by_name.orderId = 10;
    by_name.strategy_id = 0;
    by_name.strategy_name = "GRID";
    ASSERT_TRUE(
        AtomicFile::write(dir_ + name + "_test.bin", PaperFiles::paper_state_text(500.0, {}, {by_id, by_name})));
    std::promise<void> release = hold_writer(client, dir_ + name + "_blocker");

    client.set_account(account(name, true));
    client.update_order_strategy_name_by_id(7, "NE");
    client.update_order_strategy_name_by_id(7, "NEW"); // typed on: the newest title holds
    client.migrate_order_strategy_ids({{"GRID", 9}});
    release.set_value();
    ASSERT_TRUE(client.wait_account_loaded(std::chrono::seconds(30)));

    std::map<int64_t, std::pair<std::string, uint64_t>> expected{{11, {"NEW", 7}}, {10, {"GRID", 9}}};
    auto strategies = [](const std::vector<Order>& orders) {
        std::map<int64_t, std::pair<std::string, uint64_t>> out;
        for (const Order& o : orders)
            out[o.orderId] = {o.strategy_name, o.strategy_id};
        return out;
    };
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        EXPECT_EQ(strategies(client.orders), expected);
    }
    EXPECT_EQ(strategies(PaperFiles::parse_paper_state(file(name, "_test.bin")).state.orders), expected);
}

TEST_F(PaperClientTest, FirstFileIsWrittenOnceAndUnsafeNamesNever)
{
    const std::string name = new_name("initial");
    client.create_initial_testnet_file(name);
    const std::string first = file(name, "_test.bin");
    EXPECT_NE(first, "<missing>");
    ASSERT_TRUE(AtomicFile::write(dir_ + name + "_test.bin", "{}"));
    client.create_initial_testnet_file(name);
    EXPECT_EQ(file(name, "_test.bin"), "{}");

    const std::string escape = "../" + unique_name("escape");
    client.create_initial_testnet_file(escape);
    open_account(escape, true); // state loads, nothing is written
    EXPECT_EQ(client.usdt, 10000.0);
    ASSERT_TRUE(client.place_limit_order("BTCUSDT", "BUY", 1.0, 100.0, "", 0, kNaN, kNaN, 0));
    EXPECT_FALSE(std::filesystem::exists(dir_ + escape + "_test.bin"));
}

TEST_F(PaperClientTest, MarketOrderPriceSourcesAndSaves)
{
    const std::string name = new_name("market");
    open_account(name, true);
    {
        std::lock_guard<std::mutex> lock(client.history_mutex);
        client.current_symbol = "BTCUSDT";
        client.history = {Candle{0, 1, 1, 1, 90.0, 1}, Candle{60000, 1, 1, 1, 100.0, 1}};
    }
    auto last_fill_price = [&] {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        return client.orders.at(0).price;
    };

    // A market order trades at its symbol's live ticker price alone: not at the
    // chart's candles before any ticker, nor at the chart's last price.
    client.last_price = 120.0;
    EXPECT_FALSE(client.create_order("BTCUSDT", "BUY", 1.0, 0.0, "", 0, kNaN, kNaN, 0));
    live_ticker("BTCUSDT", 110.0);
    live_ticker("ETHUSDT", 50.0);
    ASSERT_TRUE(client.create_order("BTCUSDT", "SELL", 1.0, -1.0, "", 0, kNaN, kNaN, 0));
    EXPECT_EQ(last_fill_price(), 110.0);
    EXPECT_EQ(file(name, "_test.bin"), state_text());
    ASSERT_TRUE(client.create_order("BTCUSDT", "BUY", 1.0, 0.0, "", 0, kNaN, kNaN, 0));
    EXPECT_EQ(last_fill_price(), 110.0);
    // Another symbol never uses the chart symbol's prices.
    ASSERT_TRUE(client.create_order("ETHUSDT", "BUY", 1.0, 0.0, "", 0, kNaN, kNaN, 0));
    EXPECT_EQ(last_fill_price(), 50.0);
    EXPECT_FALSE(client.create_order("SOLUSDT", "BUY", 1.0, 0.0, "", 0, kNaN, kNaN, 0));

    // Only a newly bought asset asks the stream for a new subscription.
    client.stream_restart = false;
    ASSERT_TRUE(client.create_order("ETHUSDT", "BUY", 1.0, 0.0, "", 0, kNaN, kNaN, 0));
    EXPECT_FALSE(client.stream_restart.load());
    ASSERT_TRUE(client.create_order("SOLUSDT", "BUY", 1.0, 2.0, "", 0, kNaN, kNaN, 0));
    EXPECT_TRUE(client.stream_restart.load());
    EXPECT_EQ(file(name, "_test.bin"), state_text());

    // A limit order that can trade now fills at the market price (the same sources);
    // one that cannot rests at its limit.
    ASSERT_TRUE(client.place_limit_order("ETHUSDT", "BUY", 1.0, 60.0, "", 0, kNaN, kNaN, 0));
    EXPECT_EQ(last_fill_price(), 50.0);
    ASSERT_TRUE(client.place_limit_order("BTCUSDT", "SELL", 1.0, 100.0, "", 0, kNaN, kNaN, 0));
    EXPECT_EQ(last_fill_price(), 110.0);
    ASSERT_TRUE(client.place_limit_order("BTCUSDT", "SELL", 1.0, 130.0, "", 0, kNaN, kNaN, 0));
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        EXPECT_TRUE(client.orders.at(0).active);
    }
    EXPECT_EQ(file(name, "_test.bin"), state_text());
}

// While the stream is lost, not yet open, or open but silent for longer than live
// data ever is, every price is the last one received: a market BUY once filled at
// the price from before a two-minute outage, and a strategy bought 182 times at a
// price frozen by a silent connection. Nothing fills on such a price: a market order
// is refused, and a limit order the frozen price would cross rests unmatched (also
// across a restart) until the first live ticker meets it as a new order: at that
// price, not at its limit.
TEST_F(PaperClientTest, PricesThatAreNotLiveFillNothing)
{
    using namespace std::chrono_literals;
    const std::string name = new_name("frozen");
    open_account(name, true);
    {
        std::lock_guard<std::mutex> lock(client.history_mutex);
        client.current_symbol = "BTCUSDT";
        client.history = {Candle{0, 1, 1, 1, 95985.75, 1}};
    }
    live_ticker("BTCUSDT", 95985.75);
    client.last_price = 95985.75;
    client.stream_state.set_fresh(StreamStatus::kDefaultFresh);
    const std::string before = state_text();
    const std::function<void()> frozen_states[] = {
        [&] { client.stream_state = StreamState::Reconnecting; },
        [&] { client.stream_state = StreamState::Connecting; },
        [&] { // open, but its last message came 6 s ago
            client.stream_state = StreamState::Live;
            client.stream_state.delivered(std::chrono::steady_clock::now() - 6s);
        },
    };
    for (size_t i = 0; i < std::size(frozen_states); ++i) {
        SCOPED_TRACE(i);
        frozen_states[i]();
        EXPECT_FALSE(client.create_order("BTCUSDT", "BUY", 0.01, 0.0, "", 0, kNaN, kNaN, 0));
        EXPECT_FALSE(client.create_order("BTCUSDT", "SELL", 0.01, 95985.75, "", 0, kNaN, kNaN, 0));
        EXPECT_EQ(state_text(), before);
    }

    // Above the frozen price: it would have bought at once at 95,985.75.
    double usdt = 0.0;
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        usdt = client.usdt;
    }
    Order placed;
    ASSERT_TRUE(client.place_limit_order("BTCUSDT", "BUY", 0.01, 96100.0, "", 0, kNaN, kNaN, 0, &placed));
    EXPECT_TRUE(placed.active);
    EXPECT_TRUE(placed.unmatched);
    EXPECT_NE(file(name, "_test.bin").find("\"unmatched\": true"), std::string::npos);

    // A restart keeps it unmatched.
    open_account(new_name("other"), true);
    open_account(name, true);
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        ASSERT_TRUE(client.orders.at(0).active);
        EXPECT_TRUE(client.orders.at(0).unmatched);
    }

    // The first live ticker: bought at 96,075.34, as the same order placed live would be.
    client.stream_state = StreamState::Live;
    EXPECT_EQ(client.fill_paper_orders("BTCUSDT", 96075.34), 1u);
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        const Order& o = client.orders.at(0);
        EXPECT_TRUE(o.filled);
        EXPECT_EQ(o.price, 96075.34);
        EXPECT_FALSE(o.unmatched);
        EXPECT_DOUBLE_EQ(client.usdt, usdt - 0.01 * 96075.34);
    }
    EXPECT_EQ(file(name, "_test.bin").find("unmatched"), std::string::npos);
    live_ticker("BTCUSDT", 96075.34);
    ASSERT_TRUE(client.create_order("BTCUSDT", "BUY", 0.01, 0.0, "", 0, kNaN, kNaN, 0, &placed));
    EXPECT_EQ(placed.price, 96075.34);
}

TEST_F(PaperClientTest, FillIsQueuedAtOnceAndCallsOutWithoutTheAccountLock)
{
    const std::string name = new_name("fill");
    open_account(name, true);
    std::vector<std::pair<std::string, int64_t>> cleared;
    bool lock_free_during_callout = true;
    int notified = 0;
    auto lock_is_free = [&] {
        return std::async(std::launch::async, [&] {
                   if (!client.account_mutex.try_lock())
                       return false;
                   client.account_mutex.unlock();
                   return true;
               })
            .get();
    };
    client.hooks.clear_order_var = [&](const std::string& strategy, int64_t id) {
        cleared.emplace_back(strategy, id);
        lock_free_during_callout = lock_free_during_callout && lock_is_free();
    };
    client.hooks.notify_data_changed = [&] {
        ++notified;
        lock_free_during_callout = lock_free_during_callout && lock_is_free();
    };

    ASSERT_TRUE(client.place_limit_order("ETHUSDT", "SELL", 2.0, 3000.0, "Grid", 4, 1.0, kNaN, 0));
    const int64_t id = newest_order_id();
    EXPECT_EQ(client.fill_paper_orders("ETHUSDT", 2999.0f), 0u);
    EXPECT_EQ(client.fill_paper_orders("ETHUSDT", 3000.0f), 1u);

    saves_settled();
    const auto on_disk = PaperFiles::read_paper_file(dir_ + name + "_test.bin");
    ASSERT_EQ(on_disk.status, PaperFiles::LoadStatus::Loaded);
    ASSERT_EQ(on_disk.state.orders.size(), 1u);
    EXPECT_TRUE(on_disk.state.orders[0].filled);
    EXPECT_EQ(on_disk.state.usdt, 16000.0);
    EXPECT_EQ(cleared, (std::vector<std::pair<std::string, int64_t>>{{"Grid", id}}));
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(lock_free_during_callout);
    EXPECT_FALSE(client.save_pending.load()); // nothing left for the stream's exit

    // clear_testnet_orders calls out after the lock as well.
    client.clear_testnet_orders();
    EXPECT_EQ(cleared.size(), 2u);
    EXPECT_TRUE(lock_free_during_callout);
}

TEST_F(PaperClientTest, CancelClearAndResetSave)
{
    const std::string name = new_name("cancel");
    open_account(name, true);
    ASSERT_TRUE(client.place_limit_order("BTCUSDT", "BUY", 2.0, 50.0, "", 0, kNaN, kNaN, 0));
    EXPECT_EQ(client.usdt, 9900.0);
    client.cancel_order("ETHUSDT", newest_order_id()); // another symbol's id: untouched
    EXPECT_EQ(client.usdt, 9900.0);
    client.cancel_order("BTCUSDT", newest_order_id());
    EXPECT_EQ(client.usdt, 10000.0);
    EXPECT_EQ(file(name, "_test.bin"), state_text());

    ASSERT_TRUE(client.place_limit_order("ETHUSDT", "SELL", 3.0, 50.0, "", 0, kNaN, kNaN, 0));
    client.reset_testnet_assets();
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        EXPECT_EQ(client.usdt, 1000.0);
        for (const auto& b : client.balances)
            EXPECT_TRUE(b.free == 1000.0 && b.locked == 0.0);
        EXPECT_TRUE(client.orders.at(0).canceled);
    }
    EXPECT_EQ(file(name, "_test.bin"), state_text());
    client.clear_testnet_orders();
    EXPECT_TRUE(client.orders.empty());
    EXPECT_TRUE(client.order_index.empty());
    EXPECT_EQ(file(name, "_test.bin"), state_text());
}

TEST_F(PaperClientTest, LiveAccountRefusesOrdersButKeepsItsTags)
{
    const std::string name = new_name("live");
    client.set_account(account(name, false));
    Order downloaded;
    downloaded.orderId = 77;
    downloaded.symbol = "BTCUSDT";
    downloaded.side = "BUY";
    downloaded.active = true;
    downloaded.target_price = 10.0;
    downloaded.amount = 1.0;
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.orders = {downloaded};
        client.balances = {{"BTC", 1.0, 0.0}};
        client.usdt = 500.0;
        client.rebuild_order_index();
    }
    const std::string before = state_text();
    EXPECT_FALSE(client.create_order("BTCUSDT", "BUY", 1.0, 10.0, "", 0, kNaN, kNaN, 0));
    EXPECT_FALSE(client.place_limit_order("BTCUSDT", "SELL", 0.5, 10.0, "", 0, kNaN, kNaN, 0));
    client.cancel_order("BTCUSDT", 77);
    client.clear_testnet_orders();
    client.reset_testnet_assets();
    EXPECT_EQ(client.fill_paper_orders("BTCUSDT", 1.0f), 0u);
    EXPECT_EQ(state_text(), before);
    client.save_offline_data();
    EXPECT_FALSE(exists(name, "_meta.bin")); // no tagged order: no tag file
    EXPECT_FALSE(exists(name, "_test.bin"));

    client.mark_order_handled("ETHUSDT", 77, "Answer"); // the same id of another symbol
    EXPECT_FALSE(exists(name, "_meta.bin"));
    client.mark_order_handled("BTCUSDT", 77, "Answer");
    const std::string tags = file(name, "_meta.bin");
    EXPECT_EQ(tags.find("target_price"), std::string::npos);
    const auto parsed = PaperFiles::parse_paper_state(tags);
    ASSERT_EQ(parsed.state.orders.size(), 1u);
    EXPECT_EQ(parsed.state.orders[0].orderId, 77);
    EXPECT_TRUE(parsed.state.orders[0].handled);
    EXPECT_EQ(parsed.state.orders[0].strategy_name, "Answer");
    EXPECT_FALSE(exists(name, "_test.bin"));
}

// A strategy's order that answers a fill marks that fill handled in the save that holds
// the order itself, market or limit, filled at once or resting: a crash between two saves
// would leave the fill unhandled beside its answer, and the strategy would answer it
// again after a restart. The mark the order callback asks for next saves nothing more.
TEST_F(PaperClientTest, AnOrderAnsweringAFillIsSavedWithThatFillHandled)
{
    const std::string name = new_name("answer");
    open_account(name, true);
    live_ticker("BTCUSDT", 100.0);
    const struct {
        const char* what;
        double limit; // 0: a market order
    } cases[] = {{"market", 0.0}, {"limit filled at once", 90.0}, {"limit resting", 200.0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(client.create_order("BTCUSDT", "BUY", 0.002, 0.0, "", 0, kNaN, kNaN, 0)) << c.what;
        const int64_t fill = newest_order_id();
        const bool placed =
            c.limit > 0.0 ? client.place_limit_order("BTCUSDT", "SELL", 0.002, c.limit, "ANSWER", 7, kNaN, kNaN, fill)
                          : client.create_order("BTCUSDT", "SELL", 0.002, 0.0, "ANSWER", 7, kNaN, kNaN, fill);
        ASSERT_TRUE(placed) << c.what;

        const auto saved = PaperFiles::parse_paper_state(file(name, "_test.bin"));
        const auto answered = std::find_if(saved.state.orders.begin(), saved.state.orders.end(),
                                           [&](const Order& o) { return o.orderId == fill; });
        ASSERT_NE(answered, saved.state.orders.end()) << c.what;
        EXPECT_TRUE(answered->handled) << c.what;
        EXPECT_EQ(answered->strategy_name, "ANSWER") << c.what;

        const uint64_t ticket = client.paper_save_ticket();
        client.mark_order_handled("BTCUSDT", fill, "ANSWER");
        EXPECT_EQ(client.paper_save_ticket(), ticket) << c.what << ": a second save for the mark";
    }
}

// Once the client has let go of a paper account (its removal), nothing trades and
// nothing is written into its files any more.
TEST_F(PaperClientTest, WithoutAnAccountNothingTradesAndTheLastAccountsFilesStay)
{
    const std::string name = new_name("released");
    open_account(name, true);
    ASSERT_TRUE(client.create_order("BTCUSDT", "BUY", 0.001, 100.0, "", 0, kNaN, kNaN, 0));
    client.save_offline_data();
    const std::string kept = file(name, "_test.bin");
    ASSERT_NE(kept, "<missing>");
    const int64_t bought = newest_order_id();

    client.set_account(Account{});
    EXPECT_TRUE(client.account_name().empty());
    EXPECT_FALSE(client.testnet());
    EXPECT_FALSE(client.create_order("BTCUSDT", "BUY", 0.001, 100.0, "", 0, kNaN, kNaN, 0));
    EXPECT_FALSE(client.place_limit_order("BTCUSDT", "BUY", 0.001, 90.0, "", 0, kNaN, kNaN, 0));
    client.reset_testnet_assets();
    client.clear_testnet_orders();
    client.mark_order_handled("BTCUSDT", bought, "After");
    client.migrate_order_strategy_ids({{"STRATEGY 1", 5}});
    EXPECT_EQ(client.fill_paper_orders("BTCUSDT", 1.0f), 0u);
    client.save_offline_data();
    EXPECT_EQ(file(name, "_test.bin"), kept);
    EXPECT_FALSE(exists(name, "_meta.bin"));

    // Taken up again, it reads its file as it was.
    open_account(name, true);
    EXPECT_EQ(state_text(), kept);
}

TEST_F(PaperClientTest, AccountSwitchesNeverWriteOneAccountsStateIntoAnothersFile)
{
    // A holds only AAA, B only BBB; a SELL of an asset succeeds only on its owner,
    // so an AAA order in B's file (or the reverse) would be a save sent to the
    // wrong file.
    const std::string a = new_name("switch_a");
    const std::string b = new_name("switch_b");
    ASSERT_TRUE(AtomicFile::write(dir_ + a + "_test.bin",
                                  R"({"balances":[{"asset":"AAA","free":1000.0,"locked":0.0}],"orders":[],"usdt":1.0})"));
    ASSERT_TRUE(AtomicFile::write(dir_ + b + "_test.bin",
                                  R"({"balances":[{"asset":"BBB","free":1000.0,"locked":0.0}],"orders":[],"usdt":2.0})"));
    open_account(a, true);

    std::atomic<bool> stop{false};
    std::atomic<int> placed{0};
    std::thread trader([&] {
        int i = 0;
        while (!stop) {
            const char* symbol = (i++ % 2) ? "AAAUSDT" : "BBBUSDT";
            if (client.place_limit_order(symbol, "SELL", 0.001, 5.0, "", 0, kNaN, kNaN, 0))
                ++placed;
        }
    });
    // Files are replaced whole, so every read sees one complete document.
    auto foreign_orders = [&](const std::string& name, const char* foreign) {
        const auto loaded = PaperFiles::read_paper_file(dir_ + name + "_test.bin");
        int n = loaded.status == PaperFiles::LoadStatus::Loaded ? 0 : 1000;
        for (const auto& o : loaded.state.orders)
            n += o.symbol == foreign;
        return n;
    };
    std::atomic<int> violations{0};
    std::thread checker([&] {
        while (!stop)
            violations += foreign_orders(a, "BBBUSDT") + foreign_orders(b, "AAAUSDT");
    });
    for (int i = 0; i < 40; ++i) {
        open_account(i % 2 ? a : b, true);
        // Let each account take a few orders before the next switch.
        const int target = placed.load() + 3;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (placed.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    stop = true;
    trader.join();
    checker.join();
    EXPECT_GE(placed.load(), 120);
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(foreign_orders(a, "BBBUSDT"), 0);
    EXPECT_EQ(foreign_orders(b, "AAAUSDT"), 0);
}

// Fills on one thread against limit orders placed and cancelled on two others;
// afterwards value is conserved, nothing is negative, and the file on disk is the
// final state (the newest save won).
TEST_F(PaperClientTest, ConcurrentPlaceCancelAndFill)
{
    const std::string name = new_name("concurrent");
    open_account(name, true);
    std::atomic<int> cleared{0};
    client.hooks.clear_order_var = [&](const std::string&, int64_t) { ++cleared; };

    struct Market {
        const char* symbol;
        const char* asset;
        double price;
    };
    const Market markets[] = {{"BTCUSDT", "BTC", 4.0}, {"ETHUSDT", "ETH", 0.5}};
    auto value = [&] {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        double v = client.usdt;
        for (const auto& o : client.orders) {
            if (o.active && o.side == "BUY")
                v += o.amount * o.target_price;
        }
        for (const auto& bal : client.balances) {
            EXPECT_GE(bal.free, 0.0);
            EXPECT_GE(bal.locked, 0.0);
            for (const auto& m : markets) {
                if (bal.asset == m.asset)
                    v += (bal.free + bal.locked) * m.price;
            }
        }
        EXPECT_GE(client.usdt, 0.0);
        return v;
    };
    const double initial = value();

    constexpr int kOpsPerThread = 120;
    auto trader = [&](unsigned seed) {
        std::mt19937 rng(seed);
        for (int i = 0; i < kOpsPerThread; ++i) {
            const Market& m = markets[rng() % 2];
            const char* side = (rng() % 2) ? "BUY" : "SELL";
            if (rng() % 3 == 0) {
                int64_t id = 0;
                std::string symbol;
                {
                    std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
                    if (!client.orders.empty()) {
                        const Order& o = client.orders[rng() % client.orders.size()];
                        id = o.orderId;
                        symbol = o.symbol;
                    }
                }
                client.cancel_order(symbol, id);
            } else {
                client.place_limit_order(m.symbol, side, 1.0 + rng() % 2000, m.price, "S", 1, kNaN, kNaN, 0);
            }
        }
    };
    std::atomic<bool> stop{false};
    std::thread filler([&] {
        size_t n = 0;
        while (!stop) {
            const Market& m = markets[n++ % 2];
            client.fill_paper_orders(m.symbol, static_cast<float>(m.price));
        }
    });
    std::thread reader([&] {
        while (!stop) {
            std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
            for (const auto& [symbol, positions] : client.order_index) {
                for (size_t pos : positions)
                    ASSERT_EQ(client.orders.at(pos).symbol, symbol);
            }
        }
    });
    std::thread t1(trader, 1u);
    std::thread t2(trader, 2u);
    t1.join();
    t2.join();
    stop = true;
    filler.join();
    reader.join();
    for (const Market& m : markets) // the traders may finish before the filler's first pass
        client.fill_paper_orders(m.symbol, static_cast<float>(m.price));

    EXPECT_NEAR(value(), initial, initial * 1e-12);
    EXPECT_GT(cleared.load(), 0);
    EXPECT_EQ(file(name, "_test.bin"), state_text());
}

} // namespace
