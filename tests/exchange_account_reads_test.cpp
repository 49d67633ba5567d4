// ctest-libs: exchange test_support
// ctest-labels: tsan asan
// A live account's balances and orders read with signed requests: the reply
// parsers and the status table, the tag merge, and whole refreshes against the
// local test exchange (signatures, request order, generations, refusals).
#include "exchange/account_read_progress.h"
#include "exchange/account_read_retry.h"
#include "exchange/account_replies.h"
#include "exchange/binance_client.h"
#include "core/accounts.h"
#include <boost/beast/http/verb.hpp>
#include "core/data_directory.h"
#include "tests/support/exchange_fixture.h"

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <atomic>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using namespace TestSupport;
using namespace AccountReplies;

namespace {

// ---- Reply parsers -------------------------------------------------------------

TEST(AccountReplies, StatusMeaningPerList)
{
    struct Case {
        const char* status;
        OrderList list;
        bool listed, active, filled, canceled;
    };
    const Case cases[] = {
        {"NEW", OrderList::Open, true, true, false, false},
        {"PARTIALLY_FILLED", OrderList::Open, true, true, false, false},
        {"FILLED", OrderList::Open, true, true, true, false},
        {"CANCELED", OrderList::Open, true, true, false, false}, // active, not marked canceled
        {"EXPIRED", OrderList::Open, true, true, false, false},
        {"PENDING_NEW", OrderList::Open, true, true, false, false},
        {"NEW", OrderList::History, false, false, false, false},
        {"PARTIALLY_FILLED", OrderList::History, false, false, false, false},
        {"FILLED", OrderList::History, true, false, true, false},
        {"CANCELED", OrderList::History, true, false, false, true},
        {"EXPIRED", OrderList::History, true, false, false, true},
        {"REJECTED", OrderList::History, true, false, false, true},
        {"EXPIRED_IN_MATCH", OrderList::History, true, false, false, false},
    };
    for (const auto& c : cases) {
        const StatusMeaning m = status_meaning(c.status, c.list);
        SCOPED_TRACE(c.status);
        EXPECT_EQ(m.listed, c.listed);
        EXPECT_EQ(m.active, c.active);
        EXPECT_EQ(m.filled, c.filled);
        EXPECT_EQ(m.canceled, c.canceled);
    }
}

std::string order_json(const char* status, const char* price, const char* executed, const char* quote,
                       const char* extra = "")
{
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  R"({"symbol":"BTCUSDT","orderId":7,"side":"SELL","price":"%s","origQty":"2.00000000",)"
                  R"("executedQty":"%s","cummulativeQuoteQty":"%s","status":"%s","time":1700000000123%s})",
                  price, executed, quote, status, extra);
    return buf;
}

TEST(AccountReplies, OrdersAreBuiltFromTheReply)
{
    auto market = parse_orders("[" + order_json("FILLED", "0.00000000", "2.00000000", "100.00000000") + "]",
                               OrderList::History);
    ASSERT_TRUE(market);
    ASSERT_EQ(market->size(), 1u);
    const Order& o = market->front();
    EXPECT_EQ(o.orderId, 7);
    EXPECT_EQ(o.symbol, "BTCUSDT");
    EXPECT_EQ(o.side, "SELL");
    EXPECT_EQ(o.time, 1700000000123);
    EXPECT_DOUBLE_EQ(o.price, 50.0); // average fill price of a market order
    EXPECT_DOUBLE_EQ(o.amount, 2.0);
    EXPECT_TRUE(o.filled);
    EXPECT_FALSE(o.active);
    EXPECT_TRUE(std::isnan(o.base));
    EXPECT_TRUE(std::isnan(o.level));
    EXPECT_EQ(o.target_price, 0.0);
    EXPECT_TRUE(o.strategy_name.empty());

    auto unfilled = parse_orders("[" + order_json("CANCELED", "0", "0.00000000", "0.00000000") + "]",
                                 OrderList::History);
    ASSERT_TRUE(unfilled);
    EXPECT_EQ(unfilled->front().price, 0.0); // nothing executed: no price to derive
    EXPECT_TRUE(unfilled->front().canceled);

    auto limit = parse_orders("[" + order_json("NEW", "42000.5", "0", "0") + "]", OrderList::Open);
    ASSERT_TRUE(limit);
    EXPECT_DOUBLE_EQ(limit->front().price, 42000.5);
    EXPECT_TRUE(limit->front().active);

    auto still_open = parse_orders("[" + order_json("NEW", "1", "0", "0") + "]", OrderList::History);
    ASSERT_TRUE(still_open);
    EXPECT_TRUE(still_open->empty()); // listed once, from the open orders
}

// What filled is kept beside the original quantity, so rows can show it.
TEST(AccountReplies, TheExecutedQuantityIsKept)
{
    struct Case {
        const char* what;
        std::string body;
        OrderList list;
        double executed; // NaN: not known
        double price;
    };
    const double unknown = std::nan("");
    const Case cases[] = {
        {"open, partly filled", "[" + order_json("PARTIALLY_FILLED", "2.45670000", "0.05000000", "0.12283500") + "]",
         OrderList::Open, 0.05, 2.4567},
        {"cancelled after a partial fill", "[" + order_json("CANCELED", "100.00000000", "0.40000000", "40.00000000") + "]",
         OrderList::History, 0.4, 100.0},
        {"market order", "[" + order_json("FILLED", "0.00000000", "2.00000000", "100.00000000") + "]", OrderList::History,
         2.0, 50.0},
        {"no executedQty on a limit order",
         R"([{"symbol":"BTCUSDT","orderId":7,"side":"BUY","price":"1.5","origQty":"1","status":"FILLED","time":1}])",
         OrderList::History, unknown, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto orders = parse_orders(c.body, c.list);
        ASSERT_TRUE(orders);
        ASSERT_EQ(orders->size(), 1u);
        if (std::isnan(c.executed))
            EXPECT_TRUE(std::isnan(orders->front().executed));
        else
            EXPECT_DOUBLE_EQ(orders->front().executed, c.executed);
        EXPECT_DOUBLE_EQ(orders->front().price, c.price);
    }
    EXPECT_FALSE(parse_orders("[" + order_json("CANCELED", "1", "x", "0") + "]", OrderList::History));
}

TEST(AccountReplies, MalformedRepliesAreRefusedWhole)
{
    const std::string good = order_json("FILLED", "1", "1", "1");
    const std::string cases[] = {
        "",
        "not json",
        "{}",
        R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})",
        "[" + good + ",1]",
        "[" + order_json("FILLED", "abc", "1", "1") + "]",
        "[" + order_json("FILLED", "1e400", "1", "1") + "]",
        R"([{"symbol":"BTCUSDT","orderId":"7","side":"BUY","price":"1","origQty":"1","status":"FILLED","time":1}])",
        R"([{"symbol":"BTCUSDT","orderId":7,"side":"BUY","price":"1","status":"FILLED","time":1}])",
        R"([{"symbol":5,"orderId":7,"side":"BUY","price":"1","origQty":"1","status":"FILLED","time":1}])",
        R"([{"symbol":"BTCUSDT","orderId":7,"side":"BUY","price":"0","origQty":"1","status":"FILLED","time":1}])",
        R"([{"symbol":"BTCUSDT","orderId":18446744073709551615,"side":"BUY","price":"1","origQty":"1","status":"FILLED","time":1}])",
    };
    for (const auto& body : cases)
        EXPECT_FALSE(parse_orders(body, OrderList::History)) << body;
    EXPECT_TRUE(parse_orders("[]", OrderList::Open));
}

TEST(AccountReplies, BalancesKeepUsdtApartAndDropEmptyAssets)
{
    auto p = parse_account(R"({"makerCommission":10,"balances":[
        {"asset":"BTC","free":"0.50000000","locked":"0.00000000"},
        {"asset":"USDT","free":"12.50000000","locked":"2.50000000"},
        {"asset":"DOGE","free":"0.00000000","locked":"0.00000000"},
        {"asset":"SOL","free":"0.00000000","locked":"3.00000000"}],"permissions":["SPOT"]})");
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->usdt, 15.0);
    ASSERT_EQ(p->balances.size(), 2u);
    EXPECT_EQ(p->balances[0].asset, "BTC");
    EXPECT_DOUBLE_EQ(p->balances[0].free, 0.5);
    EXPECT_EQ(p->balances[1].asset, "SOL");
    EXPECT_DOUBLE_EQ(p->balances[1].locked, 3.0);

    for (const char* bad : {"", "[]", R"({"balances":{}})", R"({"balances":[{"asset":"BTC","free":"1"}]})",
                            R"({"balances":[{"asset":"BTC","free":1,"locked":"0"}]})", R"({"nobalances":[]})"})
        EXPECT_FALSE(parse_account(bad)) << bad;
}

TEST(AccountReplies, HistorySymbolsStartWithBtcAndEth)
{
    const std::vector<Balance> balances = {{"BTC", 1, 0}, {"SOL", 1, 0}, {"ETH", 1, 0}, {"SOL", 2, 0},
                                           {"B/AD", 1, 0}, {"ldbtc", 1, 0}};
    EXPECT_EQ(history_symbols(balances), (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_EQ(history_symbols({}), (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
    // Symbols the exchange said it does not list are not asked for.
    EXPECT_EQ(history_symbols({{"LDBTC", 1, 0}, {"SOL", 1, 0}}, {"LDBTCUSDT"}),
              (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
}

TEST(AccountReplies, ErrorCodesAndRateLimits)
{
    EXPECT_EQ(error_code(R"({"code":-1021,"msg":"Timestamp for this request was 1000ms ahead of the server's time."})"),
              -1021);
    EXPECT_EQ(error_code(R"({"code":"x"})"), 0);
    EXPECT_EQ(error_code("<html>"), 0);
    EXPECT_EQ(error_code(R"({"code":99999999999})"), 0);
    EXPECT_TRUE(is_rate_limit_status(429));
    EXPECT_TRUE(is_rate_limit_status(418));
    EXPECT_FALSE(is_rate_limit_status(400));
    EXPECT_TRUE(is_unknown_symbol(400, R"({"code":-1121,"msg":"Invalid symbol."})"));
    EXPECT_FALSE(is_unknown_symbol(400, R"({"code":-1100,"msg":"Illegal characters found in parameter 'symbol'."})"));
    EXPECT_FALSE(is_unknown_symbol(500, R"({"code":-1121})"));
}

// ---- Tag merge -----------------------------------------------------------------

Order downloaded(int64_t id, int64_t time, const char* symbol = "BTCUSDT")
{
    Order o;
    o.orderId = id;
    o.time = time;
    o.symbol = symbol;
    o.side = "BUY";
    o.strategy_name = "from exchange"; // never the case, but shows that the file wins
    o.filled = true;
    return o;
}

TEST(OrderTagMerge, FileTagsReplaceDownloadedOnesAndUnknownOrdersAreAppended)
{
    const std::string file = R"({"orders":[
        {"orderId":2,"handled":true,"strategy_name":"Grid","strategy_id":77,"base":1.5,"parent_order_id":1},
        {"orderId":1},
        {"orderId":9,"symbol":"XRPUSDT","side":"SELL","price":0.5,"amount":10.0,"time":250,"filled":true,
         "strategy_name":"Old","level":3.0,"target_price":9.0},
        {"orderId":10,"symbol":"","time":260}
    ]})";
    std::vector<Order> orders = {downloaded(2, 300), downloaded(1, 200)};
    orders[1].base = 4.0;
    ASSERT_TRUE(merge_order_tags(orders, PaperFiles::parse_order_tags(file).records, /*testnet=*/false));
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].orderId, 2);
    EXPECT_TRUE(orders[0].handled);
    EXPECT_EQ(orders[0].strategy_name, "Grid");
    EXPECT_EQ(orders[0].strategy_id, 77u);
    EXPECT_EQ(orders[0].base, 1.5);
    EXPECT_TRUE(std::isnan(orders[0].level));
    EXPECT_EQ(orders[0].parent_order_id, 1);
    // Sorted by time, newest first: the appended order of time 250 sits between.
    EXPECT_EQ(orders[1].orderId, 9);
    EXPECT_EQ(orders[1].symbol, "XRPUSDT");
    EXPECT_EQ(orders[1].strategy_name, "Old");
    EXPECT_EQ(orders[1].level, 3.0);
    EXPECT_TRUE(std::isnan(orders[1].base));
    EXPECT_EQ(orders[1].target_price, 0.0);
    EXPECT_TRUE(orders[1].filled);
    // A record without a name clears the downloaded one; an absent base stays.
    EXPECT_EQ(orders[2].orderId, 1);
    EXPECT_EQ(orders[2].strategy_name, "");
    EXPECT_FALSE(orders[2].handled);
    EXPECT_EQ(orders[2].base, 4.0);

    std::vector<Order> paper = {downloaded(1, 200)};
    EXPECT_FALSE(merge_order_tags(paper, PaperFiles::parse_order_tags(file).records, /*testnet=*/true));
    EXPECT_EQ(paper.size(), 1u); // a testnet account appends nothing
}

TEST(OrderTagMerge, ARecordFindsTheOrderOfItsSymbolOnly)
{
    // Exchange ids are unique per symbol: id 5 exists for BTCUSDT and ETHUSDT.
    const std::string file = R"({"orders":[
        {"orderId":5,"symbol":"ETHUSDT","handled":true,"strategy_name":"Eth"},
        {"orderId":5,"symbol":"XRPUSDT","side":"BUY","time":50,"strategy_name":"Xrp"}
    ]})";
    std::vector<Order> orders = {downloaded(5, 300, "BTCUSDT"), downloaded(5, 200, "ETHUSDT")};
    ASSERT_TRUE(merge_order_tags(orders, PaperFiles::parse_order_tags(file).records, /*testnet=*/false));
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].strategy_name, "from exchange"); // BTCUSDT's order keeps its own tags
    EXPECT_FALSE(orders[0].handled);
    EXPECT_EQ(orders[1].strategy_name, "Eth");
    EXPECT_TRUE(orders[1].handled);
    EXPECT_EQ(orders[2].symbol, "XRPUSDT"); // not downloaded: appended, not merged into another symbol's
    EXPECT_EQ(orders[2].strategy_name, "Xrp");
}

// A tag file is read record by record: one of the wrong shape is skipped and
// marks the file damaged (its owner keeps the bytes), the others are merged.
TEST(OrderTagMerge, ARecordOfTheWrongShapeIsSkippedTheOthersAreMerged)
{
    const std::string file = R"({"orders":[{"orderId":1,"strategy_name":"A"},{"orderId":2,"handled":"yes"},
                                           {"orderId":3,"strategy_name":"C"}]})";
    const auto tags = PaperFiles::parse_order_tags(file);
    EXPECT_TRUE(tags.damaged);
    EXPECT_EQ(tags.lost, 1u);
    std::vector<Order> orders = {downloaded(3, 3), downloaded(2, 2), downloaded(1, 1)};
    merge_order_tags(orders, tags.records, false);
    EXPECT_EQ(orders[2].strategy_name, "A");
    EXPECT_EQ(orders[1].strategy_name, "from exchange"); // the damaged record: not applied
    EXPECT_EQ(orders[0].strategy_name, "C");
    for (const char* text : {"", "[]", "{", R"({"orders":{}})"}) {
        SCOPED_TRACE(text);
        const auto none = PaperFiles::parse_order_tags(text);
        EXPECT_TRUE(none.records.empty());
        EXPECT_TRUE(none.damaged);
    }
    // Older files name no symbol and leave out keys: that is no damage.
    EXPECT_FALSE(PaperFiles::parse_order_tags(R"({"orders":[{"orderId":4}]})").damaged);
    EXPECT_FALSE(PaperFiles::parse_order_tags(R"({"other":[]})").damaged);
}

// ---- Whole refreshes against the test exchange ----------------------------------

Account live_account(const std::string& name)
{
    Account a;
    a.name = name;
    a.api_key = TestExchange::kApiKey;
    a.api_secret = TestExchange::kApiSecret;
    return a;
}

OrderRow row(int64_t id, const char* symbol, const char* side, const char* status, int64_t time,
             const char* price = "100.00000000")
{
    return OrderRow::of(id, symbol, side, status, time, price, "1.00000000");
}

class AccountReads : public ExchangeFixture {
protected:
    void SetUp() override
    {
        exchange->set_balances({{"BTC", "0.50000000", "0.00000000"},
                                {"SOL", "3.00000000", "1.00000000"},
                                {"ETH", "2.00000000", "0.00000000"},
                                {"USDT", "12.50000000", "2.50000000"},
                                {"DOGE", "0.00000000", "0.00000000"}});
        exchange->set_open_orders({row(5, "SOLUSDT", "SELL", "NEW", 5000, "150.00000000")});
        exchange->set_all_orders("BTCUSDT", {row(1, "BTCUSDT", "BUY", "FILLED", 1000), row(5, "SOLUSDT", "SELL", "NEW", 5000)});
        exchange->set_all_orders("ETHUSDT", {row(2, "ETHUSDT", "SELL", "CANCELED", 2000)});
        exchange->set_all_orders("SOLUSDT", {row(3, "SOLUSDT", "BUY", "FILLED", 3000), row(5, "SOLUSDT", "SELL", "NEW", 5000)});
    }
    void TearDown() override
    {
        for (const auto& name : written)
            std::remove(name.c_str());
    }
    // A tag file beside the executable, where the client looks for it.
    void write_tags(const std::string& account, const std::string& text)
    {
        const std::string path = GetExeDirectory() + account + "_meta.bin";
        std::ofstream(path, std::ios::binary) << text;
        written.push_back(path);
    }
    bool refreshed()
    {
        return client->wait_background_idle(20s);
    }
    // The account reads sent: the trading rules a refresh asks first, for the
    // exchange's weight limit, are market data.
    std::vector<RecordedRequest> account_requests() const
    {
        std::vector<RecordedRequest> out;
        for (const auto& r : exchange->requests())
            if (r.path != "/api/v3/exchangeInfo")
                out.push_back(r);
        return out;
    }
    std::vector<std::string> all_orders_symbols() const
    {
        std::vector<std::string> out;
        for (const auto& r : exchange->requests_to("/api/v3/allOrders"))
            out.push_back(r.param("symbol"));
        return out;
    }
    std::vector<std::string> written;
};

TEST_F(AccountReads, ALiveAccountReadsBalancesOrdersAndItsTags)
{
    write_tags("account_reads_live", R"({"orders":[{"orderId":3,"handled":true,"strategy_name":"Dip","strategy_id":4},
        {"orderId":99,"symbol":"XRPUSDT","side":"BUY","price":0.5,"amount":10.0,"time":4000,"filled":true,"strategy_name":"Gone"}]})");
    client->stream_restart = false;
    client->set_account(live_account("account_reads_live"));
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Done);

    // Every request signed with the account's key; history in the documented order.
    const auto requests = account_requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].path, "/api/v3/account");
    EXPECT_EQ(requests[1].path, "/api/v3/openOrders");
    for (const auto& r : requests)
        EXPECT_TRUE(r.signature_valid) << r.target;
    EXPECT_EQ(all_orders_symbols(), (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_EQ(exchange->requests_to("/api/v3/allOrders")[0].param("limit"), "500");
    EXPECT_TRUE(client->stream_restart.load()); // the subscription takes in the portfolio

    std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
    EXPECT_DOUBLE_EQ(client->usdt, 15.0);
    ASSERT_EQ(client->balances.size(), 3u);
    EXPECT_EQ(client->balances[1].asset, "SOL");
    EXPECT_DOUBLE_EQ(client->balances[1].locked, 1.0);

    std::vector<int64_t> ids;
    for (const auto& o : client->orders)
        ids.push_back(o.orderId);
    EXPECT_EQ(ids, (std::vector<int64_t>{5, 99, 3, 2, 1})); // newest first; the open order once
    EXPECT_TRUE(client->orders[0].active);
    EXPECT_EQ(client->orders[1].strategy_name, "Gone"); // kept visible from the tag file
    EXPECT_EQ(client->orders[2].strategy_name, "Dip");
    EXPECT_TRUE(client->orders[2].handled);
    EXPECT_TRUE(client->orders[3].canceled);
    EXPECT_EQ(client->order_index.at("SOLUSDT"), (std::vector<size_t>{0, 2}));
}

// A damaged tag file is moved aside byte for byte before anything replaces it; the
// tags that read are merged and written back at once, and the account's notice
// names the kept copy.
TEST_F(AccountReads, ADamagedTagFileIsKeptAsideAndItsReadableTagsKept)
{
    const std::string account = "account_reads_damaged_tags";
    const std::string damaged =
        R"({"orders":[{"orderId":3,"symbol":"SOLUSDT","handled":true,"strategy_name":"Dip","strategy_id":4},)"
        R"({"orderId":2,"symbol":"ETHUSDT","handled":"yes"},)"
        R"({"orderId":99,"symbol":"XRPUSDT","side":"BUY","time":4000,"filled":true,"strategy_name":"Gone"},)"
        R"({"orderId":1,"symbol":"BTCUSDT","strategy_name":[[[[1]]]]},)"
        R"({"orderId":7,"symbol":"BTCUSDT","strategy_na)";
    write_tags(account, damaged);
    client->set_account(live_account(account));
    ASSERT_TRUE(refreshed());
    ASSERT_TRUE(client->wait_paper_saves(20s));

    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(GetExeDirectory())) {
        if (entry.path().filename().string().rfind(account + "_meta.bin.damaged-", 0) == 0)
            copies.push_back(entry.path().string());
    }
    ASSERT_EQ(copies.size(), 1u);
    written.push_back(copies[0]);
    std::ifstream in(copies[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
    EXPECT_NE(client->account_file_notice().find(std::filesystem::path(copies[0]).filename().string()),
              std::string::npos);

    // The readable tags are on the orders and in the tag file written in its place.
    const auto tags = PaperFiles::read_tag_file(GetExeDirectory() + account + "_meta.bin");
    EXPECT_FALSE(tags.damaged);
    std::map<int64_t, std::string> names;
    for (const auto& r : tags.records)
        names[r.order.orderId] = r.order.strategy_name;
    EXPECT_EQ(names, (std::map<int64_t, std::string>{{3, "Dip"}, {99, "Gone"}}));
    std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
    for (const Order& o : client->orders) {
        if (o.orderId == 3) {
            EXPECT_TRUE(o.handled);
        } else if (o.orderId == 2 || o.orderId == 1) {
            EXPECT_EQ(o.strategy_name, "");
        }
    }
}

// A refresh that ends after its account was left touches no tag file: neither
// the left account's (its damaged file would be moved aside and never said) nor
// the next account's (whose own refresh would then find it gone).
TEST_F(AccountReads, ARefreshOfAnAccountLeftTouchesNoTagFile)
{
    const std::string left = "account_reads_left";
    const std::string next = "account_reads_left_next";
    const std::string damaged = R"({"orders":[{"orderId":3,"symbol":"SOLUSDT","handled":true,"strategy_name":"Dip"},{"ord)";
    write_tags(left, damaged);
    write_tags(next, damaged);
    exchange->script("/api/v3/account", Action::serve());
    exchange->script("/api/v3/openOrders", Action::hold()); // the first list: the tag file is read next
    client->set_account(live_account(left));
    ASSERT_TRUE(exchange->wait_until([&] { return exchange->held_count() == 1; }));
    // The next account's own refresh ends at its first answer, before its tag file.
    exchange->script("/api/v3/account",
                     Action::status(401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"));
    client->set_account(live_account(next));
    exchange->release_all();
    ASSERT_TRUE(refreshed());
    ASSERT_TRUE(client->wait_paper_saves(20s));

    for (const std::string& account : {left, next}) {
        SCOPED_TRACE(account);
        std::ifstream in(GetExeDirectory() + account + "_meta.bin", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
        for (const auto& entry : std::filesystem::directory_iterator(GetExeDirectory())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(account + "_meta.bin.damaged-", 0) == 0) {
                written.push_back(entry.path().string());
                ADD_FAILURE() << name;
            }
        }
    }
    EXPECT_EQ(client->account_file_notice(), "");
}

TEST_F(AccountReads, ATestnetAccountNeverCallsTheAccountEndpoints)
{
    Account paper = live_account("account_reads_paper");
    paper.testnet = true;
    client->set_account(paper);
    ASSERT_TRUE(refreshed());
    client->fetch_portfolio(client->account_generation.load());
    client->fetch_orders(client->account_generation.load());
    EXPECT_TRUE(exchange->requests().empty());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Idle);
    client->wait_paper_saves(20s); // the file written once read
    std::remove((GetExeDirectory() + "account_reads_paper_test.bin").c_str());
}

TEST_F(AccountReads, AClockSkewAnswerEndsTheRefreshOnce)
{
    exchange->script("/api/v3/account",
                     Action::status(400, R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})"));
    client->set_account(live_account("account_reads_skew"));
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::ClockSkew);
    EXPECT_EQ(account_requests().size(), 1u); // not asked again, no order requests
    std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
    EXPECT_TRUE(client->balances.empty());
}

TEST_F(AccountReads, RateLimitAnswersStopFurtherRequests)
{
    for (int status : {429, 418}) {
        client = std::make_unique<BinanceClient>(); // a client that has not been told to wait yet
        client->configure_endpoints(local_endpoints(exchange->port(), ca.cert_file()));
        exchange->script("/api/v3/allOrders", Action::rate_limited(status, "30"));
        const size_t before = account_requests().size();
        client->set_account(live_account("account_reads_limited"));
        ASSERT_TRUE(refreshed());
        EXPECT_EQ(client->account_read_state.load(), AccountReadState::RateLimited) << status;
        const auto requests = account_requests();
        ASSERT_EQ(requests.size(), before + 3) << status; // account, open orders, the refused history request
        EXPECT_EQ(requests.back().path, "/api/v3/allOrders");
        {
            std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
            ASSERT_EQ(client->orders.size(), 1u); // what was read still shows
            EXPECT_EQ(client->orders[0].orderId, 5);
        }
        // Within the exchange's Retry-After a new refresh sends nothing at all.
        client->set_account(live_account("account_reads_limited"));
        ASSERT_TRUE(refreshed());
        EXPECT_EQ(account_requests().size(), before + 3) << status;
        EXPECT_EQ(client->account_read_state.load(), AccountReadState::RateLimited);
    }
}

// A wrong key or secret is said as such, ends the refresh at once and is not asked
// again (the same key would be refused again).
TEST_F(AccountReads, ARefusedKeyOrSecretIsToldApartAndNotRetried)
{
    struct Case {
        const char* what;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"401 without a code", 401, "{}"},
        {"bad signature (wrong secret)", 400, R"({"code":-1022,"msg":"Signature for this request is not valid."})"},
        {"malformed key", 401, R"({"code":-2014,"msg":"API-key format invalid."})"},
        {"key refused", 401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = account_requests().size();
        exchange->script("/api/v3/account", Action::status(c.status, c.body));
        client->set_account(live_account("account_reads_refused"));
        ASSERT_TRUE(refreshed());
        EXPECT_EQ(client->account_read_state.load(), AccountReadState::KeyRefused);
        EXPECT_EQ(account_requests().size(), before + 1); // no order requests after it
        EXPECT_FALSE(client->account_retry_in().has_value());
        client->retry_account_reads_if_due();
        ASSERT_TRUE(refreshed());
        EXPECT_EQ(account_requests().size(), before + 1);
    }
    EXPECT_FALSE(is_key_refusal(400, R"({"code":-1021,"msg":"Timestamp"})"));
    EXPECT_FALSE(is_key_refusal(500, ""));
}

// A refresh that failed is asked again with the back-off while the balance is
// shown, until it reads everything; the retry is announced while it waits, and
// asks only for what the failed one did not read.
TEST_F(AccountReads, AFailedRefreshIsRetriedUntilItReadsEverything)
{
    exchange->script("/api/v3/account", Action::status(500, "{}"));
    client->set_account(live_account("account_reads_retry"));
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Failed);
    const auto wait = client->account_retry_in();
    ASSERT_TRUE(wait.has_value());
    EXPECT_LE(*wait, std::chrono::duration_cast<std::chrono::steady_clock::duration>(RateLimitGate::kFirstBackoff));

    // The frame loop's calls: nothing before it is due, then one refresh.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (client->account_read_state.load() != AccountReadState::Done && std::chrono::steady_clock::now() < deadline) {
        client->retry_account_reads_if_due();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Done);
    EXPECT_EQ(exchange->requests_to("/api/v3/account").size(), 2u); // the failed one and its retry
    EXPECT_EQ(exchange->requests_to("/api/v3/openOrders").size(), 1u); // read the first time
    // The first pass knew no balances yet: the retry reads the history of the one it did not know.
    EXPECT_EQ(all_orders_symbols(), (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_FALSE(client->account_retry_in().has_value());
    EXPECT_TRUE(client->balances_read.load());
    std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
    EXPECT_DOUBLE_EQ(client->usdt, 15.0);
}

// One switch is one round of reads: a read of the account switched away from that
// still waits for a slow exchange is dropped, never sent under the next account.
TEST_F(AccountReads, ASwitchCancelsTheReadsOfThePreviousAccount)
{
    exchange->script("/api/v3/account", Action::hold());
    client->set_account(live_account("account_reads_before"));
    ASSERT_TRUE(exchange->wait_until([&] { return exchange->held_count() == 1; }));
    client->set_account(live_account("account_reads_after"));
    exchange->release_all();
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Done);
    // The held request of the first account, then one whole round of the second.
    EXPECT_EQ(exchange->requests_to("/api/v3/account").size(), 2u);
    EXPECT_EQ(exchange->requests_to("/api/v3/openOrders").size(), 1u);
    EXPECT_EQ(account_requests().size(), 1u + 5u);
}

// An earn position such as LDBTC has no USDT pair: the exchange answers its history
// with -1121. That is an empty history, not a failed read: the refresh completes,
// nothing is retried, and the symbol is not asked for again.
TEST_F(AccountReads, AnAssetWithoutAUsdtPairHasNoHistoryAndIsNotAskedAgain)
{
    exchange->set_balances({{"BTC", "0.50000000", "0.00000000"},
                            {"LDBTC", "0.01000000", "0.00000000"},
                            {"SOL", "3.00000000", "1.00000000"}});
    exchange->set_unlisted("LDBTCUSDT");
    client->set_account(live_account("account_reads_unlisted"));
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Done);
    EXPECT_EQ(all_orders_symbols(), (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "LDBTCUSDT", "SOLUSDT"}));
    EXPECT_FALSE(client->account_retry_in().has_value());
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        EXPECT_EQ(client->orders.size(), 4u); // every other symbol's history is there
        EXPECT_EQ(client->balances.size(), 3u); // the position still shows as a balance
    }

    // The frame loop's retry calls, past the first back-off: nothing is asked again.
    const size_t requests = account_requests().size();
    const auto until = std::chrono::steady_clock::now() + RateLimitGate::kFirstBackoff + 500ms;
    while (std::chrono::steady_clock::now() < until) {
        client->retry_account_reads_if_due();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(account_requests().size(), requests);

    // A later read of the same account skips the symbol.
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        client->orders_read_time->steady -= 2 * BinanceClient::kRereadAge;
    }
    ASSERT_TRUE(client->reread_account_if_older());
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Done);
    EXPECT_EQ(all_orders_symbols(), (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "LDBTCUSDT", "SOLUSDT", "BTCUSDT",
                                                             "ETHUSDT", "SOLUSDT"}));
}

// Opening the portfolio reads a live account again once its last read is more than
// a minute old; what was read stays in view until the new read replaces it.
// The stream follows the portfolio's assets: a read again restarts it only when they changed.
TEST_F(AccountReads, AReadAgainRestartsTheStreamOnlyForOtherAssets)
{
    exchange->set_balances({{"BTC", "0.50000000", "0.00000000"}, {"USDT", "10.00000000", "0.00000000"}});
    client->set_account(live_account("account_reads_assets"));
    ASSERT_TRUE(refreshed());
    const auto read_again = [&] {
        {
            std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
            ASSERT_TRUE(client->balances_read_time.has_value());
            client->orders_read_time->steady -= 2 * BinanceClient::kRereadAge;
        }
        client->stream_restart = false;
        ASSERT_TRUE(client->reread_account_if_older());
        ASSERT_TRUE(refreshed());
    };
    exchange->set_balances({{"BTC", "0.75000000", "0.00000000"}, {"USDT", "20.00000000", "0.00000000"}});
    read_again();
    EXPECT_FALSE(client->stream_restart.load()) << "same assets, other amounts";
    exchange->set_balances({{"BTC", "0.75000000", "0.00000000"}, {"ETH", "2.00000000", "0.00000000"}});
    read_again();
    EXPECT_TRUE(client->stream_restart.load()) << "ETH is new";
}

TEST_F(AccountReads, AnOldReadIsReadAgainOnDemand)
{
    client->set_account(live_account("account_reads_again"));
    ASSERT_TRUE(refreshed());
    int64_t first_read = 0;
    auto age_by = [&](std::chrono::steady_clock::duration d) {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        ASSERT_TRUE(client->balances_read_time.has_value());
        ASSERT_TRUE(client->orders_read_time.has_value());
        first_read = client->balances_read_time->wall_ms;
        client->orders_read_time->steady -= d;
    };
    EXPECT_FALSE(client->reread_account_if_older()); // just read
    {
        // A long read: its balances came long before it ended. The age counts from its end.
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        client->balances_read_time->steady -= 2 * BinanceClient::kRereadAge;
    }
    EXPECT_FALSE(client->reread_account_if_older());
    age_by(BinanceClient::kRereadAge - 5s);
    EXPECT_FALSE(client->reread_account_if_older());
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(exchange->requests_to("/api/v3/account").size(), 1u);

    // Old enough: one whole round of reads, the previous balances shown meanwhile.
    age_by(10s);
    exchange->set_balances({{"BTC", "0.75000000", "0.00000000"}, {"USDT", "20.00000000", "0.00000000"}});
    exchange->script("/api/v3/account", Action::hold());
    ASSERT_TRUE(client->reread_account_if_older());
    EXPECT_FALSE(client->reread_account_if_older()); // one at a time
    ASSERT_TRUE(exchange->wait_until([&] { return exchange->held_count() == 1; }));
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        EXPECT_EQ(client->balances.size(), 3u);
        EXPECT_DOUBLE_EQ(client->usdt, 15.0);
    }
    EXPECT_TRUE(client->balances_read.load());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Loading);
    exchange->release_all();
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Done);
    EXPECT_EQ(exchange->requests_to("/api/v3/account").size(), 2u);
    EXPECT_EQ(exchange->requests_to("/api/v3/openOrders").size(), 2u);
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        EXPECT_DOUBLE_EQ(client->usdt, 20.0);
        ASSERT_EQ(client->balances.size(), 1u);
        EXPECT_GE(client->balances_read_time->wall_ms, first_read);
    }

    // Not while the exchange's rate-limit back-off runs, nor after a failed read (its
    // retry schedule asks again), nor for a paper account.
    const size_t requests = account_requests().size();
    age_by(2 * BinanceClient::kRereadAge);
    client->rest_gate.on_reply(429, "30");
    EXPECT_FALSE(client->reread_account_if_older());
    client->rest_gate.set_clock([] { return std::chrono::steady_clock::now() + 31s; });
    client->account_read_state = AccountReadState::Failed;
    EXPECT_FALSE(client->reread_account_if_older());
    Account paper = live_account("account_reads_again_paper");
    paper.testnet = true;
    client->set_account(paper);
    EXPECT_FALSE(client->reread_account_if_older());
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(account_requests().size(), requests);
    std::remove((GetExeDirectory() + "account_reads_again_paper_test.bin").c_str());
}

// The frame loop's retry calls until the read is whole (or `limit` passes).
bool retried_until_done(BinanceClient& client, std::chrono::seconds limit = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (client.account_read_state.load() != AccountReadState::Done && std::chrono::steady_clock::now() < deadline) {
        client.retry_account_reads_if_due();
        std::this_thread::sleep_for(20ms);
    }
    return client.wait_background_idle(20s) && client.account_read_state.load() == AccountReadState::Done;
}

// The chart's reads while an account is read: a candle request every 50 ms until stopped.
class ChartReads {
public:
    explicit ChartReads(BinanceClient& client)
        : thread_([this, &client] {
              while (running_.load()) {
                  bool answered = false;
                  client.fetch_rest_klines("BTCUSDT", "1h", 0, 1, answered);
                  answered_ += answered ? 1 : 0;
                  std::this_thread::sleep_for(50ms);
              }
          })
    {
    }
    ~ChartReads() { stop(); }
    // Stops them; how many were answered.
    int stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        return answered_.load();
    }

private:
    std::atomic<bool> running_{true};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

std::vector<int64_t> order_ids(BinanceClient& client)
{
    std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
    std::vector<int64_t> ids;
    for (const auto& o : client.orders)
        ids.push_back(o.orderId);
    return ids;
}

// An account of 300 assets: 302 history lists and the account and open orders,
// 6,140 of weight, against an exchange that refuses what passes its limit. The
// reads use each window but the market reserve and wait for the next; they finish
// whole with no refusal, and market data asked for meanwhile is never refused either.
TEST_F(AccountReads, AnAccountOfThreeHundredAssetsIsReadWholeUnderTheExchangesLimit)
{
    const int limit = 4000;
    const auto window = 1000ms;
    exchange->set_weight_limit(limit, window);
    ExchangeEndpoints ep = local_endpoints(exchange->port(), ca.cert_file());
    ep.weight_limit = WeightLimit{limit, window};
    client->configure_endpoints(ep);
    std::vector<BalanceRow> balances;
    for (int i = 0; i < 300; ++i) {
        const std::string asset = std::string("Q") + char('A' + i / 26) + char('A' + i % 26);
        balances.push_back({asset, "1.00000000", "0.00000000"});
        if (i % 50 == 0)
            exchange->set_all_orders(asset + "USDT", {row(1000 + i, (asset + "USDT").c_str(), "BUY", "FILLED", 1000 + i)});
    }
    exchange->set_balances(balances);
    exchange->set_klines("BTCUSDT", "1h", {Candle{0, 1, 1, 1, 1, 1}});
    EXPECT_EQ(client->rest_gate.weight_limit().limit, limit); // none stated: the one configured

    ChartReads chart(*client); // the chart's reads meanwhile
    client->set_account(live_account("account_reads_300"));
    const bool done = refreshed();
    const int klines_read = chart.stop();
    ASSERT_TRUE(done);

    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Done);
    EXPECT_TRUE(exchange->weight_refusals().empty()) << exchange->weight_refusals().size() << " refused, the first "
                                                     << exchange->weight_refusals().front().target;
    const auto history = all_orders_symbols();
    EXPECT_EQ(history.size(), 302u);
    EXPECT_EQ(std::set<std::string>(history.begin(), history.end()).size(), 302u) << "each list read once";
    EXPECT_EQ(exchange->requests_to("/api/v3/account").size(), 1u);
    EXPECT_EQ(order_ids(*client).size(), 3u + 6u); // the fixture's BTC, ETH lists and one in fifty assets
    EXPECT_GT(klines_read, 0);
    EXPECT_EQ(client->account_lists_read.load(), client->account_lists_total.load());
}

// 300 assets against an exchange that enforces 1,200 in its "minute" (a second
// here, for a quick test): the limit it states, or none stated (the documented
// 6,000 until a refusal teaches the pace), another program using half of each
// minute, or leaving less than one list's weight (the chart reading meanwhile or
// not), or using 900 with no used-weight header. Never a ban; refusals only where
// none can be avoided, each further one after a pause at least twice the last;
// where room is left the reads advance every minute.
struct TwelveHundredCase {
    const char* what;
    bool stated;
    int others;
    bool header;
    bool chart_reads;
    int minutes;
    size_t refusals_at_most; // of account requests
    bool advances;
};
void PrintTo(const TwelveHundredCase& c, std::ostream* os) { *os << c.what; }
// One case a test, so the cases' minutes pass side by side.
class TwelveHundredAMinute : public AccountReads, public ::testing::WithParamInterface<TwelveHundredCase> {};

TEST_P(TwelveHundredAMinute, ThreeHundredAssetsNeverEarnABan)
{
    const TwelveHundredCase& c = GetParam();
    const auto minute = 1000ms;
    std::vector<BalanceRow> balances;
    for (int i = 0; i < 300; ++i)
        balances.push_back({std::string("Q") + char('A' + i / 26) + char('A' + i % 26), "1.00000000", "0.00000000"});
    exchange->set_weight_limit(1200, minute);
    exchange->set_weight_used_by_others(c.others);
    exchange->set_weight_headers(c.header);
    exchange->set_rate_limits_stated(c.stated);
    exchange->set_symbol_rules("BTCUSDT", "0.01000000", "0.00001000");
    exchange->set_klines("BTCUSDT", "1h", {Candle{0, 1, 1, 1, 1, 1}});
    exchange->set_balances(balances);
    ExchangeEndpoints ep = local_endpoints(exchange->port(), ca.cert_file());
    ep.weight_limit = WeightLimit{6000, minute}; // the documented limit, in the test's minute
    client->configure_endpoints(ep);

    std::optional<ChartReads> chart;
    if (c.chart_reads)
        chart.emplace(*client); // the chart's reads meanwhile
    client->set_account(live_account("account_reads_1200"));
    // The minutes, the frame loop asking for due retries meanwhile; the lists read
    // are counted near each minute's end (a refusal's Retry-After is whole seconds).
    std::vector<int> lists_read;
    const auto start = std::chrono::steady_clock::now();
    for (auto at = start + minute * 9 / 10; at < start + c.minutes * minute; at += minute) {
        while (std::chrono::steady_clock::now() < at) {
            client->retry_account_reads_if_due();
            std::this_thread::sleep_for(20ms);
        }
        lists_read.push_back(client->account_lists_read.load());
    }
    client->set_account(Account{}); // no account: the read stops
    const int klines_read = chart ? chart->stop() : 0;
    ASSERT_TRUE(refreshed());

    const auto refusals = exchange->weight_refusals();
    size_t account_refusals = 0;
    for (const auto& r : refusals)
        account_refusals += r.path == "/api/v3/klines" ? 0 : 1;
    EXPECT_LE(account_refusals, c.refusals_at_most);
    // A chart request already on its way when a refusal came may be refused too.
    EXPECT_LE(refusals.size(), c.refusals_at_most * 2);
    // The pause after each refusal in a row (until the exchange hears again) is at
    // least twice the one before; the time a request travels is allowed for. A row
    // ends once twice the last pause and a minute more have passed without a refusal:
    // a refusal after that starts again from the shortest pause.
    const auto requests = exchange->requests();
    std::vector<std::chrono::steady_clock::time_point> refused_at;
    std::vector<std::chrono::steady_clock::duration> pauses;
    std::string seen; // each refusal: when, what, and the pause after it
    for (const auto& refusal : refusals) {
        const auto next = std::find_if(requests.begin(), requests.end(), [&](const RecordedRequest& r) { return r.at > refusal.at; });
        seen += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(refusal.at - start).count()) +
                " ms " + refusal.path;
        if (next != requests.end()) {
            refused_at.push_back(refusal.at);
            pauses.push_back(next->at - refusal.at);
            seen += ", then " + next->path + " after " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(pauses.back()).count()) + " ms";
        }
        seen += "\n";
    }
    // A ban says what went near each refusal, and on which connection.
    std::string near;
    for (const auto& r : requests) {
        const bool is_near = std::any_of(refusals.begin(), refusals.end(),
                                         [&](const RecordedRequest& f) { return r.at > f.at - 400ms && r.at < f.at + 1500ms; });
        if (is_near)
            near += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(r.at - start).count()) + " ms " +
                    r.path + " on connection " + std::to_string(r.connection) + "\n";
    }
    EXPECT_EQ(exchange->weight_bans(), 0u) << seen << "requests near them:\n" << near;
    for (size_t i = 1; i < pauses.size(); ++i) {
        const auto travel = 200ms; // a pause measured here is at most this much longer than the client's
        const bool same_row = refused_at[i] - refused_at[i - 1] < 3 * (pauses[i - 1] - travel) + minute;
        if (same_row) {
            // The client's pause before is at least the one measured less the travel.
            EXPECT_GE(pauses[i] + 50ms, 2 * (pauses[i - 1] - travel)) << i << "\n" << seen;
        }
    }
    std::string counts;
    size_t still = 0;
    for (size_t i = 0; i < lists_read.size(); ++i) {
        counts += std::to_string(lists_read[i]) + " ";
        still += i > 0 && lists_read[i] <= lists_read[i - 1] ? 1 : 0;
    }
    if (c.advances) {
        // A refusal's Retry-After is in whole seconds, a whole minute here: the minute
        // its wait covers may stand still, and no other; a refusal in a row pauses
        // twice as long as the one before (1, 2, 4 minutes).
        const size_t longest_pause = size_t{1} << (account_refusals > 0 ? account_refusals - 1 : 0);
        EXPECT_LE(still, 2 * longest_pause - 1) << "lists read by each minute's end: " << counts;
        ASSERT_GT(lists_read.size(), longest_pause);
        EXPECT_GT(lists_read.back(), lists_read[lists_read.size() - 1 - longest_pause]) << counts;
    }
    if (c.chart_reads) {
        EXPECT_GT(klines_read, 0) << exchange->requests_to("/api/v3/klines").size() << " chart requests\n" << seen;
    }
    if (c.stated && c.header && c.advances) { // learnt from the trading rules, once they could be read
        EXPECT_EQ(client->rest_gate.weight_limit().limit, 1200);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwelveHundredAMinute,
    ::testing::Values(TwelveHundredCase{"stated", true, 0, true, true, 4, 0, true},
                      TwelveHundredCase{"unstated", false, 0, true, true, 4, 1, true},
                      TwelveHundredCase{"another_program_uses_600", true, 600, true, true, 4, 0, true},
                      TwelveHundredCase{"another_program_leaves_10", true, 1190, true, false, 12, 5, false},
                      TwelveHundredCase{"another_program_leaves_10_chart_reading", true, 1190, true, true, 12, 5, false},
                      // Without the header the pace feels its way back up after the
                      // first refusal: a second comes a few minutes later.
                      TwelveHundredCase{"no_header_another_program_uses_900", true, 900, false, false, 6, 2, true}),
    [](const auto& info) { return std::string(info.param.what); });

// A read held back long for room under the limit says why: how much of which limit
// is used, and until when it waits.
TEST_F(AccountReads, ALongWaitForTheLimitSaysWhy)
{
    // 200 in ten seconds, stated: with the trading rules asked first (20), the account
    // and the open orders (100) and one list take what account reads may; the next
    // waits for the window.
    exchange->set_weight_limit(200, 10s);
    exchange->set_symbol_rules("BTCUSDT", "0.01000000", "0.00001000");
    TestExchange::wait_for_window_start(10s, 1200ms); // the reads fall early in a window
    client->set_account(live_account("account_reads_wait"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!client->account_weight_wait() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const auto wait = client->account_weight_wait();
    ASSERT_TRUE(wait.has_value());
    EXPECT_EQ(wait->limit.limit, 200);
    EXPECT_EQ(wait->limit.window, 10s);
    EXPECT_GE(wait->used, 140);
    EXPECT_GT(wait->until - wait->since, 5s);
    EXPECT_EQ(all_orders_symbols(), (std::vector<std::string>{"BTCUSDT"}));
    EXPECT_EQ(order_ids(*client), (std::vector<int64_t>{5, 1})); // shown while it waits
    client->set_account(Account{});
    EXPECT_FALSE(client->account_weight_wait().has_value()); // the read of an account left
    ASSERT_TRUE(refreshed());
}

// The open orders show as soon as they are read, and each history list as soon as
// it is; tags come with them, and a tag set meanwhile (a strategy's mark) stays
// through the later showings and the end of the read.
TEST_F(AccountReads, OpenOrdersAndEachListShowBeforeTheReadEnds)
{
    write_tags("account_reads_shown", R"({"orders":[{"orderId":5,"symbol":"SOLUSDT","strategy_name":"Seller"}]})");
    exchange->script("/api/v3/allOrders", Action::hold()); // BTCUSDT
    client->set_account(live_account("account_reads_shown"));
    ASSERT_TRUE(exchange->wait_until([&] { return exchange->held_count() == 1; }));
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Loading);
    EXPECT_EQ(order_ids(*client), (std::vector<int64_t>{5}));
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        EXPECT_TRUE(client->orders[0].active);
        EXPECT_EQ(client->orders[0].strategy_name, "Seller");
        EXPECT_EQ(client->order_index.at("SOLUSDT"), (std::vector<size_t>{0}));
    }
    client->mark_order_handled("SOLUSDT", 5, "Seller");

    exchange->script("/api/v3/allOrders", Action::serve()); // ETHUSDT
    exchange->script("/api/v3/allOrders", Action::hold());  // SOLUSDT
    exchange->release_next();
    ASSERT_TRUE(exchange->wait_until([&] { return exchange->held_count() == 1; }));
    EXPECT_EQ(order_ids(*client), (std::vector<int64_t>{5, 2, 1})); // shown before the next list was asked
    exchange->release_all();
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Done);
    EXPECT_EQ(order_ids(*client), (std::vector<int64_t>{5, 3, 2, 1}));
    std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
    EXPECT_TRUE(client->orders[0].handled);
    EXPECT_EQ(client->orders[0].strategy_name, "Seller");
}

// A read again whose history list comes back past its size, or with more entries
// than were asked for, fails: the list shown stays, the time of the last whole read
// too, and the list is asked again on the back-off until the read is whole. The
// 24 MB reply is refused before it is read whole, whatever its framing.
TEST_F(AccountReads, AListPastItsSizeOrLongerThanAskedIsAFailedReadAskedAgain)
{
    std::string longer = "[";
    for (int i = 0; i < 501; ++i)
        longer += (i ? "," : "") + std::string(R"({"orderId":)") + std::to_string(100000 + i) +
                  R"(,"symbol":"BTCUSDT","side":"BUY","price":"1.0","origQty":"1.0","time":1,"status":"FILLED"})";
    longer += "]";
    struct Case {
        const char* what;
        Action action;
    };
    const Case cases[] = {
        {"24 MB with its length", Action::oversized(24'000'000, false)},
        {"24 MB chunked", Action::oversized(24'000'000, true)},
        {"501 entries for a limit of 500", Action::body(longer)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client = std::make_unique<BinanceClient>();
        client->configure_endpoints(local_endpoints(exchange->port(), ca.cert_file()));
        client->set_account(live_account("account_reads_oversized"));
        ASSERT_TRUE(refreshed());
        ASSERT_EQ(client->account_read_state.load(), AccountReadState::Done);
        const std::vector<int64_t> whole = order_ids(*client);
        int64_t read_ms = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
            read_ms = client->orders_read_time->wall_ms;
            client->orders_read_time->steady -= 2 * BinanceClient::kRereadAge;
        }
        const size_t asked = exchange->requests_to("/api/v3/allOrders").size();
        const size_t whole_before = exchange->oversized_whole();
        exchange->script("/api/v3/allOrders", c.action); // BTCUSDT
        ASSERT_TRUE(client->reread_account_if_older());
        ASSERT_TRUE(refreshed());
        EXPECT_EQ(client->account_read_state.load(), AccountReadState::Failed);
        EXPECT_EQ(order_ids(*client), whole);
        EXPECT_EQ(exchange->oversized_whole(), whole_before) << "the client hung up first";
        {
            std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
            EXPECT_EQ(client->orders_read_time->wall_ms, read_ms);
        }
        ASSERT_TRUE(retried_until_done(*client));
        const auto history = all_orders_symbols();
        EXPECT_EQ(std::vector<std::string>(history.begin() + asked, history.end()),
                  (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "SOLUSDT", "BTCUSDT"}));
        EXPECT_EQ(order_ids(*client), whole);
    }
}

// Every reply past its path's size is refused before it is read whole, whatever
// its framing: the account (4 MiB), an order history (2 MiB) and the 24-hour
// tickers (16 MiB), announced with a length or chunked. Each reply is five times
// its path's size, more than the connection can buffer: the exchange never gets
// to write it whole. The next request is answered as usual.
TEST_F(AccountReads, RepliesPastTheirSizeAreRefusedOnEveryPath)
{
    client->set_account(live_account("account_reads_sizes"));
    ASSERT_TRUE(refreshed());
    exchange->set_tickers({{"BTCUSDT", "42000.00000000", "1.000"}});
    const uint64_t kMiB = 1024 * 1024;
    struct Case {
        const char* path;
        const char* query;
        uint64_t limit;
    };
    const Case cases[] = {
        {"/api/v3/account", "", 4 * kMiB},
        {"/api/v3/allOrders", "symbol=BTCUSDT&limit=500", 2 * kMiB},
        {"/api/v3/ticker/24hr", "", 16 * kMiB},
    };
    for (const Case& c : cases) {
        for (const bool chunked : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (chunked ? " chunked" : " with its length"));
            const size_t written_before = exchange->oversized_written().size();
            exchange->script(c.path, Action::oversized(5 * c.limit, chunked));
            const bool signed_path = std::string(c.path) != "/api/v3/ticker/24hr";
            if (signed_path) {
                const HttpResponse r = client->send_signed_request(boost::beast::http::verb::get, c.path, c.query);
                EXPECT_EQ(r.status, 0);
                EXPECT_TRUE(r.oversized);
                EXPECT_TRUE(r.body.empty());
            } else {
                EXPECT_TRUE(client->fetch_all_usdt_tickers().empty());
            }
            ASSERT_TRUE(exchange->wait_until([&] { return exchange->oversized_written().size() > written_before; }));
            EXPECT_LT(exchange->oversized_written().back(), 5 * c.limit) << "not read whole";
            if (signed_path)
                EXPECT_EQ(client->send_signed_request(boost::beast::http::verb::get, c.path, c.query).status, 200);
            else
                EXPECT_EQ(client->fetch_all_usdt_tickers().size(), 1u);
        }
    }
    EXPECT_EQ(exchange->oversized_whole(), 0u);
}

// The exchange's refusal in the middle of a read: the retry after its Retry-After
// asks only for the lists not read yet, then the read is whole.
TEST_F(AccountReads, ARateLimitInTheMiddleOfAReadResumesWhereItStopped)
{
    exchange->script("/api/v3/allOrders", Action::serve());                  // BTCUSDT
    exchange->script("/api/v3/allOrders", Action::rate_limited(429, "1"));  // ETHUSDT
    client->set_account(live_account("account_reads_resume"));
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::RateLimited);
    EXPECT_EQ(order_ids(*client), (std::vector<int64_t>{5, 1})); // a first read shows what it read

    ASSERT_TRUE(retried_until_done(*client));
    EXPECT_EQ(all_orders_symbols(), (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_EQ(exchange->requests_to("/api/v3/account").size(), 1u);
    EXPECT_EQ(exchange->requests_to("/api/v3/openOrders").size(), 1u);
    EXPECT_EQ(order_ids(*client), (std::vector<int64_t>{5, 3, 2, 1}));
    std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
    EXPECT_TRUE(client->orders_read_time.has_value());
}

// A read again that fails, whatever way, leaves the last whole list and the time
// it was read in place; while a hung request waits, too.
TEST_F(AccountReads, AReadAgainThatFailsKeepsTheLastWholeListAndItsTime)
{
    struct Case {
        const char* what;
        const char* path;
        Action action;
    };
    const Case cases[] = {
        {"429 on the first history list", "/api/v3/allOrders", Action::rate_limited(429, "1")},
        {"500 on the open orders", "/api/v3/openOrders", Action::status(500, "{}")},
        {"a history list that never answers", "/api/v3/allOrders", Action::silent()},
        {"an account request that never answers", "/api/v3/account", Action::silent()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client = std::make_unique<BinanceClient>(); // no rate-limit wait left over
        client->configure_endpoints(
            local_endpoints(exchange->port(), ca.cert_file(), "localhost", {std::chrono::seconds(5), 1500ms}));
        client->set_account(live_account("account_reads_keep"));
        ASSERT_TRUE(refreshed());
        ASSERT_EQ(client->account_read_state.load(), AccountReadState::Done);
        const std::vector<int64_t> whole = order_ids(*client);
        ASSERT_EQ(whole.size(), 4u);
        int64_t read_ms = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
            read_ms = client->orders_read_time->wall_ms;
            client->orders_read_time->steady -= 2 * BinanceClient::kRereadAge;
        }
        std::this_thread::sleep_for(5ms); // a new read would have a later time
        exchange->script(c.path, c.action);
        const size_t asked_before = exchange->requests_to(c.path).size();
        ASSERT_TRUE(client->reread_account_if_older());
        if (c.action.kind == Action::Kind::Silent) {
            // While it hangs: the list and its time stay, and the read says it runs.
            ASSERT_TRUE(exchange->wait_until([&] { return exchange->requests_to(c.path).size() > asked_before; }));
            EXPECT_EQ(order_ids(*client), whole);
            EXPECT_EQ(client->account_read_state.load(), AccountReadState::Loading);
        }
        ASSERT_TRUE(refreshed());
        EXPECT_NE(client->account_read_state.load(), AccountReadState::Done);
        EXPECT_EQ(order_ids(*client), whole);
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        ASSERT_TRUE(client->orders_read_time.has_value());
        EXPECT_EQ(client->orders_read_time->wall_ms, read_ms);
    }
}

TEST(AccountReadProgress, AnOrderListedOpenAndThenDoneIsKeptOnceAsItsHistorySays)
{
    AccountReadProgress progress;
    EXPECT_FALSE(progress.resume_or_start(3));
    const std::vector<std::string> symbols = {"BTCUSDT", "ETHUSDT"};
    Order open;
    open.orderId = 7;
    open.symbol = "BTCUSDT";
    open.active = true;
    open.time = 10;
    Order done = open;
    done.active = false;
    done.filled = true;
    progress.open_orders_done({open});
    progress.history_done("BTCUSDT", {done});
    EXPECT_EQ(progress.histories_left(symbols), (std::vector<std::string>{"ETHUSDT"}));
    EXPECT_FALSE(progress.complete(symbols));
    EXPECT_EQ(progress.lists_read(symbols), 2u);
    EXPECT_EQ(AccountReadProgress::lists_total(symbols), 3u);
    const auto orders = progress.orders(symbols);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_TRUE(orders[0].filled);

    // The same account's read goes on; another account's, or one after a whole read, starts anew.
    EXPECT_TRUE(progress.resume_or_start(3));
    EXPECT_EQ(progress.histories_left(symbols), (std::vector<std::string>{"ETHUSDT"}));
    progress.balances_done();
    progress.history_done("ETHUSDT", {});
    EXPECT_TRUE(progress.complete(symbols));
    progress.finish();
    EXPECT_FALSE(progress.resume_or_start(3));
    EXPECT_EQ(progress.histories_left(symbols), symbols);
    progress.history_done("BTCUSDT", {});
    EXPECT_FALSE(progress.resume_or_start(4));
    EXPECT_EQ(progress.histories_left(symbols), symbols);
}

// While a read runs, what it shows: the lists it has read, and of the list shown
// before what it has not read again yet; so no list is blanked before its own
// newer reading replaces it, and an order shown open stays until its history says.
TEST(AccountReadProgress, ARunningReadShowsItsListsOverTheListShown)
{
    auto order = [](int64_t id, const char* symbol, int64_t time, bool active) {
        Order o;
        o.orderId = id;
        o.symbol = symbol;
        o.time = time;
        o.active = active;
        o.filled = !active;
        return o;
    };
    const std::vector<std::string> symbols = {"BTCUSDT", "ETHUSDT"};
    // Shown from the last whole read: BTC's open 1 and filled 2, ETH's filled 3, and
    // XRP's filled 4 (an asset since sold: no longer read).
    const std::vector<Order> shown = {order(4, "XRPUSDT", 40, false), order(3, "ETHUSDT", 30, false),
                                      order(2, "BTCUSDT", 20, false), order(1, "BTCUSDT", 10, true)};
    auto ids = [](const std::vector<Order>& list) {
        std::vector<int64_t> out;
        for (const Order& o : list)
            out.push_back(o.orderId);
        return out;
    };

    AccountReadProgress progress;
    progress.resume_or_start(1);
    // Nothing read yet: every list shown stays but the one no longer read.
    EXPECT_EQ(ids(progress.orders_over(symbols, shown)), (std::vector<int64_t>{3, 2, 1}));
    // The open orders read again: 1 is no longer open (filled since) and 5 is new;
    // 1 stays as shown until BTC's history says what became of it.
    progress.open_orders_done({order(5, "ETHUSDT", 50, true)});
    EXPECT_EQ(ids(progress.orders_over(symbols, shown)), (std::vector<int64_t>{5, 3, 2, 1}));
    progress.history_done("BTCUSDT", {order(2, "BTCUSDT", 20, false), order(1, "BTCUSDT", 10, false)});
    const auto over = progress.orders_over(symbols, shown);
    EXPECT_EQ(ids(over), (std::vector<int64_t>{5, 3, 2, 1}));
    EXPECT_FALSE(over.back().active); // as its history has it
    // The open orders not read (a failed request): the open ones shown stay.
    AccountReadProgress failed_open;
    failed_open.resume_or_start(2);
    failed_open.history_done("BTCUSDT", {order(2, "BTCUSDT", 20, false)});
    EXPECT_EQ(ids(failed_open.orders_over(symbols, shown)), (std::vector<int64_t>{3, 2, 1}));
    // Whole, it is the read's own list.
    progress.history_done("ETHUSDT", {});
    EXPECT_EQ(ids(progress.orders_over(symbols, shown)), ids(progress.orders(symbols)));
}

TEST(AccountReadRetrySchedule, BacksOffAndWaitsForTheGate)
{
    using Clock = AccountReadRetry::Clock;
    const Clock::time_point t0{};
    AccountReadRetry retry;
    retry.reset(7);
    EXPECT_FALSE(retry.due(7).has_value());

    // Each failed refresh doubles the wait: 1, 2, 4 ... capped.
    std::vector<long> waits;
    Clock::time_point now = t0;
    for (int i = 0; i < 12; ++i) {
        retry.on_refresh_end(7, true, now, t0);
        const auto due = retry.due(7);
        ASSERT_TRUE(due.has_value());
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(*due - now).count());
        EXPECT_FALSE(retry.take_due(7, *due - std::chrono::milliseconds(1)));
        EXPECT_TRUE(retry.take_due(7, *due));
        EXPECT_FALSE(retry.take_due(7, *due)); // once
        now = *due;
    }
    EXPECT_EQ(std::vector<long>(waits.begin(), waits.begin() + 5), (std::vector<long>{1, 2, 4, 8, 16}));
    EXPECT_EQ(waits.back(), RateLimitGate::kMaxBackoff.count());

    // A closed rate-limit gate wins over a shorter back-off; a full read resets it.
    retry.reset(8);
    retry.on_refresh_end(8, true, t0, t0 + std::chrono::seconds(30));
    EXPECT_EQ(retry.due(8), t0 + std::chrono::seconds(30));
    EXPECT_TRUE(retry.take_due(8, t0 + std::chrono::seconds(30)));
    retry.on_refresh_end(8, false, t0, t0);
    EXPECT_FALSE(retry.due(8).has_value());
    retry.on_refresh_end(8, true, t0, t0);
    EXPECT_EQ(retry.due(8), t0 + std::chrono::seconds(1));

    // Another account's refresh or question changes nothing.
    retry.on_refresh_end(9, true, t0, t0);
    EXPECT_FALSE(retry.due(9).has_value());
    EXPECT_FALSE(retry.take_due(9, t0 + std::chrono::hours(1)));
    EXPECT_TRUE(retry.due(8).has_value());
}

TEST_F(AccountReads, AFailedRequestLeavesOutOnlyWhatItWouldHaveSupplied)
{
    exchange->script("/api/v3/allOrders", Action::body("[{\"broken\":true}]")); // BTCUSDT
    client->set_account(live_account("account_reads_partial"));
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Failed);
    EXPECT_EQ(all_orders_symbols(), (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
    std::vector<int64_t> ids;
    for (const auto& o : client->orders)
        ids.push_back(o.orderId);
    EXPECT_EQ(ids, (std::vector<int64_t>{5, 3, 2}));
}

TEST_F(AccountReads, AnAccountSwitchDuringTheHistoryReadsWritesNothingOfTheOldAccount)
{
    exchange->script("/api/v3/allOrders", Action::hold());
    client->set_account(live_account("account_reads_old"));
    ASSERT_TRUE(exchange->wait_until([&] { return exchange->held_count() == 1; }));

    Account other = live_account("account_reads_new");
    exchange->set_balances({});
    exchange->set_open_orders({});
    for (const char* s : {"BTCUSDT", "ETHUSDT", "SOLUSDT"})
        exchange->set_all_orders(s, {});
    client->set_account(other);
    exchange->release_all();
    ASSERT_TRUE(refreshed());
    std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
    EXPECT_TRUE(client->orders.empty());
    EXPECT_TRUE(client->balances.empty());
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Done);
}

} // namespace
