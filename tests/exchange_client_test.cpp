// ctest-libs: exchange test_support
// ctest-labels: tsan asan
// The client's state, lifecycle, account identity and signed requests.
#include "exchange/binance_client.h"
#include "core/accounts.h"
#include "tests/support/exchange_fixture.h"

#include <boost/beast/version.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using namespace TestSupport;
using boost::beast::http::verb;

namespace {

// Builds a live (non-testnet) account. The defaults use the test exchange's own key and secret, so
// its signature check accepts the requests; other values let a test tell accounts apart or get a
// signature refused.
Account live_account(const std::string& name = "main", const std::string& key = TestExchange::kApiKey,
                     const std::string& secret = TestExchange::kApiSecret)
{
    Account a;
    a.name = name;
    a.api_key = key;
    a.api_secret = secret;
    return a;
}

// Loopback with nothing listening: background work of the client (account refreshes)
// fails at once instead of looking for the real exchange.
ExchangeEndpoints nowhere()
{
    ExchangeEndpoints ep;
    ep.rest_host = "127.0.0.1";
    ep.rest_port = 1;
    ep.ws_host = "127.0.0.1";
    ep.ws_port = 1;
    // Both timeouts are two seconds, well under the 20-second idle waits the tests use.
    ep.timeouts = {2s, 2s};
    return ep;
}

// Paper accounts keep their state in a file beside the executable; the names say whose.
Account paper_account(const std::string& name = "exchange_client_test_paper")
{
    Account a;
    a.name = name;
    a.api_key = TestExchange::kApiKey;
    a.api_secret = TestExchange::kApiSecret;
    // The testnet flag makes this a paper account; the Signed tests show such an account sends no
    // signed request, neither in its account refresh nor when asked.
    a.testnet = true;
    return a;
}

// ---- Construction and account switch ---------------------------------------------

TEST(ClientState, DefaultsAfterConstruction)
{
    // No configure_endpoints or set_account call precedes the checks, so every value below is what
    // construction alone sets.
    BinanceClient client;
    const auto [symbol, interval] = client.chart_selection();
    EXPECT_EQ(symbol, "BTCUSDT");
    EXPECT_EQ(interval, "1h");
    // The order matters, not just the members: bootstrap_order works on positions in this list.
    EXPECT_EQ(client.watch_list_copy(), (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT"}));
    EXPECT_EQ(client.account_name(), "");
    EXPECT_FALSE(client.testnet());
    EXPECT_EQ(client.usdt, 0.0);
    EXPECT_FALSE(client.ob_active.load());
    EXPECT_TRUE(client.running.load());
    EXPECT_FALSE(client.stream_restart.load());
    // The client starts with four pool threads and four idle entries in anon_pool.
    EXPECT_EQ(client.thread_pool.size(), 4u);
    EXPECT_EQ(client.anon_pool.idle_count(), 4u);
    const ExchangeEndpoints ep = client.endpoints();
    EXPECT_EQ(ep.rest_host, "api.binance.com");
    EXPECT_EQ(ep.ws_host, "stream.binance.com");
    EXPECT_EQ(ep.rest_port, 443);
    EXPECT_EQ(ep.ws_port, 443);
    EXPECT_EQ(ep.ca_file, ""); // the system trust store
    const SymbolInfo info;
    EXPECT_EQ(info.tick_size, 1e-8);
    EXPECT_EQ(info.qty_precision, 8);
    const Order order;
    // An Order starts with base and level as NaN rather than zero, so an unset value cannot be
    // mistaken for a real zero.
    EXPECT_TRUE(std::isnan(order.base));
    EXPECT_TRUE(std::isnan(order.level));
}

// bootstrap_order swaps the chart symbol with the first entry rather than moving it to the front.
// For {A1,B2,C3,D4} and C3, C3 at index 2 trades places with A1, giving C3,B2,A1,D4 and not
// C3,A1,B2,D4.
TEST(ClientState, BootstrapOrderSwapsTheChartSymbolToTheFront)
{
    using L = std::vector<std::string>;
    EXPECT_EQ(BinanceClient::bootstrap_order({"A1", "B2", "C3", "D4"}, "C3"), (L{"C3", "B2", "A1", "D4"}));
    EXPECT_EQ(BinanceClient::bootstrap_order({"A1", "B2", "C3"}, "A1"), (L{"A1", "B2", "C3"}));
    EXPECT_EQ(BinanceClient::bootstrap_order({"A1", "B2"}, "ZZ"), (L{"A1", "B2"})); // not on the list: not bootstrapped
    // An empty watch list yields an empty order whatever the chart symbol.
    EXPECT_EQ(BinanceClient::bootstrap_order({}, "A1"), L{});
}

// Fills in account state, then checks that set_account clears it all, raises the generation by one
// per call, flags a stream restart and keeps the endpoints given to configure_endpoints.
TEST(ClientState, SetAccountEmptiesTheStateAndSwitchesIdentity)
{
    BinanceClient client;
    ExchangeEndpoints configured = nowhere();
    configured.ws_host = "localhost";
    configured.ws_port = 2;
    client.configure_endpoints(configured);
    {
        // Account fields are written under account_mutex, the same lock the checks after the
        // switch take.
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.balances.push_back(Balance{"BTC", 1.0, 0.0});
        Order o;
        o.symbol = "BTCUSDT";
        client.orders.push_back(o);
        client.usdt = 12.5;
        // Rebuilding the index makes order_index non-empty, so the later empty check shows
        // set_account clears the index as well as the orders.
        client.rebuild_order_index();
    }
    // Read before any switch; each set_account below must add exactly one to it.
    const int32_t generation = client.account_generation.load();

    client.set_account(live_account("live", "k2", "s2"));
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        EXPECT_TRUE(client.balances.empty());
        EXPECT_TRUE(client.orders.empty());
        EXPECT_TRUE(client.order_index.empty());
        EXPECT_EQ(client.usdt, 0.0);
    }
    const auto id = client.identity();
    EXPECT_EQ(id->name, "live");
    EXPECT_EQ(id->api_key, "k2");
    EXPECT_EQ(id->api_secret, "s2");
    EXPECT_FALSE(id->testnet);
    EXPECT_EQ(client.account_generation.load(), generation + 1);
    EXPECT_TRUE(client.stream_restart.load());
    const auto ep = client.endpoints();
    EXPECT_EQ(ep.rest_host, "127.0.0.1"); // the configured defaults, not the real exchange
    EXPECT_EQ(ep.rest_port, 1);
    // The ws host and port differ from the rest ones here, so these checks show the whole
    // configured set survives the switch.
    EXPECT_EQ(ep.ws_host, "localhost");
    EXPECT_EQ(ep.ws_port, 2);

    client.set_account(paper_account());
    EXPECT_EQ(client.account_name(), "exchange_client_test_paper");
    EXPECT_TRUE(client.testnet());
    EXPECT_EQ(client.account_generation.load(), generation + 2);
    // Each switch starts background account work aimed at port 1; the test ends only once that
    // work has gone idle within 20 seconds.
    EXPECT_TRUE(client.wait_background_idle(20s));
}

// No account (the active one was removed): the client holds no keys, asks the
// exchange nothing and its reads stand idle.
TEST(ClientState, NoAccountDropsTheKeysAndReadsNothing)
{
    BinanceClient client;
    client.configure_endpoints(nowhere());
    client.set_account(live_account("live", "k2", "s2"));
    // The live account's refresh has to finish first, so its outcome cannot change
    // account_read_state during the checks below.
    ASSERT_TRUE(client.wait_background_idle(20s));
    // A default Account has an empty name and empty keys, which the client treats as having no
    // account.
    client.set_account(Account{});
    const auto id = client.identity();
    EXPECT_TRUE(id->name.empty());
    EXPECT_TRUE(id->api_key.empty());
    EXPECT_TRUE(id->api_secret.empty());
    EXPECT_EQ(client.account_read_state.load(), AccountReadState::Idle);
    EXPECT_TRUE(client.wait_background_idle(20s));
    EXPECT_EQ(client.account_read_state.load(), AccountReadState::Idle); // no refresh ran to fail
    // With no account, no retry is scheduled, and asking for a due retry below starts no refresh
    // either.
    EXPECT_FALSE(client.account_retry_in().has_value());
    client.retry_account_reads_if_due();
    EXPECT_TRUE(client.wait_background_idle(20s));
    EXPECT_EQ(client.account_read_state.load(), AccountReadState::Idle);
}

TEST(ClientState, PortfolioAssetsAndOrderIndex)
{
    BinanceClient client;
    // The lock is held for the whole test because the test writes balances and orders directly.
    std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
    client.balances = {{"BTC", 1, 0}, {"SOL", 2, 0}, {"ETH", 3, 1}};
    // Assets come back in the order of the balances, not sorted.
    EXPECT_EQ(client.get_portfolio_assets(), (std::vector<std::string>{"BTC", "SOL", "ETH"}));

    // ETHUSDT appears three times, at positions 0, 2 and 4, to check that duplicates are collected
    // under one key.
    for (const char* symbol : {"ETHUSDT", "BTCUSDT", "ETHUSDT", "SOLUSDT", "ETHUSDT"}) {
        Order o;
        o.symbol = symbol;
        client.orders.push_back(o);
    }
    client.rebuild_order_index();
    EXPECT_EQ(client.order_index.size(), 3u);
    // Each symbol maps to its positions in orders in ascending order, so ETHUSDT gives 0,2,4 and
    // the index has three keys for five orders.
    EXPECT_EQ(client.order_index.at("ETHUSDT"), (std::vector<size_t>{0, 2, 4}));
    EXPECT_EQ(client.order_index.at("BTCUSDT"), (std::vector<size_t>{1}));
    EXPECT_EQ(client.order_index.at("SOLUSDT"), (std::vector<size_t>{3}));
}

// Readers on other threads always see one account whole, never one account's
// name with another's key, while the UI thread switches accounts.
TEST(ClientState, IdentityIsConsistentWhileAccountsSwitch)
{
    // Endpoints on port 1 make the refresh each switch starts fail at once rather than reach a
    // real exchange.
    BinanceClient client;
    client.configure_endpoints(nowhere());
    const Account a = live_account("alpha", "key-alpha", "secret-alpha");
    const Account b = live_account("beta", "key-beta", "secret-beta");
    client.set_account(a);
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    // Three readers loop over identity, sign_query and endpoints while this thread switches
    // accounts, so these reads run concurrently with set_account.
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done) {
                // One identity snapshot is used for all three field comparisons, so a mismatch
                // means a snapshot mixed two accounts.
                const auto id = client.identity();
                const bool is_a = id->name == "alpha" && id->api_key == "key-alpha" && id->api_secret == "secret-alpha";
                const bool is_b = id->name == "beta" && id->api_key == "key-beta" && id->api_secret == "secret-beta";
                if (!is_a && !is_b)
                    ++mismatches;
                (void)client.sign_query("timestamp=1");
                (void)client.endpoints();
            }
        });
    // Two hundred switches alternate b then a, as i is even first; a was set beforehand, so the
    // identity actually changes on every call.
    for (int i = 0; i < 200; ++i)
        client.set_account(i % 2 ? a : b);
    done = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// ---- init ---------------------------------------------------------------------------

class ClientInit : public ExchangeFixture {};

TEST_F(ClientInit, BootstrapsEveryWatchListSymbolThenStartsTheSignalEngineAndSnapshotsTheBook)
{
    // Update id 4242 marks this depth snapshot, so the test can tell when the client has applied
    // it.
    exchange->set_depth("BTCUSDT", 4242, {{"100.0", "1.0"}}, {{"101.0", "1.0"}});
    // Each symbol has exactly one 1m candle, so a fetch returning one candle shows the bootstrap
    // reached the test exchange for that symbol.
    for (const char* s : {"BTCUSDT", "ETHUSDT", "SOLUSDT"})
        exchange->set_klines(s, "1m", {Candle{1700000000000, 1, 2, 0.5, 1.5, 3}});
    // The chart symbol BTCUSDT is last here, so bootstrap_order has to swap it forward.
    client->set_watch_list({"ETHUSDT", "SOLUSDT", "BTCUSDT"});

    std::mutex m;
    std::multiset<std::string> bootstrapped;
    std::atomic<int> running_bootstraps{0};
    std::atomic<bool> io_started_early{false};
    std::atomic<int> io_starts{0};
    // The hook counts bootstraps in flight, so start_signal_io can see whether any is still
    // running when it is called.
    client->hooks.bootstrap_symbol = [&](const std::string& symbol, const KlineFetcher& fetch) {
        ++running_bootstraps;
        const auto candles = fetch(symbol, "1m", 0, 1700000100000);
        std::lock_guard<std::mutex> lock(m);
        if (candles.size() == 1)
            bootstrapped.insert(symbol);
        --running_bootstraps;
        return true;
    };
    client->hooks.start_signal_io = [&](const KlineFetcher& fetch) {
        // Set to true if the signal engine starts while any bootstrap is still running; the test
        // expects it false.
        io_started_early = running_bootstraps.load() != 0;
        ++io_starts;
        EXPECT_TRUE(fetch);
    };

    client->set_ob_active(true); // the market tab shows before init runs: its snapshot is the only one
    client->init();
    // A multiset makes a symbol bootstrapped twice show up as a mismatch.
    EXPECT_EQ(bootstrapped, (std::multiset<std::string>{"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_EQ(io_starts.load(), 1);
    EXPECT_FALSE(io_started_early.load());

    const auto until = std::chrono::steady_clock::now() + 20s; // the sync applies it on a pool worker
    auto book_id = [&] {
        std::lock_guard<std::mutex> lock(client->order_book.mutex);
        return client->order_book_update_id;
    };
    // Polls every 5 ms until id 4242 appears or 20 seconds pass.
    while (book_id() != 4242 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(book_id(), 4242);
    ASSERT_TRUE(client->wait_background_idle(20s));
    // Exactly one depth request, for the chart symbol: the snapshot taken because the market tab
    // was active before init.
    const auto depth = exchange->requests_to("/api/v3/depth");
    ASSERT_EQ(depth.size(), 1u);
    EXPECT_EQ(depth[0].param("symbol"), "BTCUSDT");
}

TEST_F(ClientInit, WithMaintenanceOffNoSnapshotIsTaken)
{
    // set_ob_active is never called here, so the tab counts as hidden and init takes no depth
    // snapshot.
    client->init();
    ASSERT_TRUE(client->wait_background_idle(20s));
    EXPECT_TRUE(exchange->requests_to("/api/v3/depth").empty());
}

TEST_F(ClientInit, AChartSymbolOffTheWatchListIsNotBootstrapped)
{
    // The default chart symbol BTCUSDT is not on this list, and bootstrap_order leaves such a list
    // unchanged.
    client->set_watch_list({"ETHUSDT"});
    std::vector<std::string> bootstrapped;
    client->hooks.bootstrap_symbol = [&](const std::string& symbol, const KlineFetcher&) {
        bootstrapped.push_back(symbol);
        return true;
    };
    client->init();
    EXPECT_EQ(bootstrapped, std::vector<std::string>{"ETHUSDT"});
}

// ---- Signed requests ----------------------------------------------------------------

class Signed : public ExchangeFixture {
protected:
    void SetUp() override
    {
        // Test exchange data for the account refresh each switch triggers: two balances and an
        // empty order history for BTCUSDT.
        exchange->set_balances({{"BTC", "0.50000000", "0.00000000"}, {"USDT", "12.50000000", "2.50000000"}});
        exchange->set_all_orders("BTCUSDT", {});
        switch_account(live_account());
    }
    // Switches accounts and lets the account refresh finish; later requests are the test's own.
    void switch_account(const Account& account)
    {
        client->set_account(account);
        ASSERT_TRUE(client->wait_background_idle(20s));
        // Requests recorded up to now, including the refresh, are skipped by own_requests.
        base = exchange->requests().size();
    }
    // Returns, in arrival order, the requests to path recorded after base.
    std::vector<RecordedRequest> own_requests(const std::string& path) const
    {
        std::vector<RecordedRequest> out;
        const auto all = exchange->requests();
        for (size_t i = base; i < all.size(); ++i)
            if (all[i].path == path)
                out.push_back(all[i]);
        return out;
    }
    size_t base = 0;
};

TEST_F(Signed, AccountReadIsSignedAndCarriesTheKey)
{
    // The query is empty; the client adds the timestamp and signature itself.
    const HttpResponse response = client->send_signed_request(verb::get, "/api/v3/account", "");
    ASSERT_EQ(response.status, 200);
    EXPECT_NE(response.body.find("\"balances\""), std::string::npos);

    const auto requests = own_requests("/api/v3/account");
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    // The query holds only a 13-digit millisecond timestamp and a 64-hex-digit signature, with no
    // recvWindow.
    EXPECT_TRUE(std::regex_match(r.query, std::regex("timestamp=[0-9]{13}&signature=[0-9a-f]{64}"))) << r.query;
    EXPECT_TRUE(r.signature_valid);
    EXPECT_EQ(r.header("x-mbx-apikey"), TestExchange::kApiKey);
    EXPECT_EQ(r.header("user-agent"), BOOST_BEAST_VERSION_STRING);
    EXPECT_EQ(r.params.count("recvWindow"), 0u);
    // The timestamp must lie within the last minute, checked against the system clock in
    // milliseconds.
    const int64_t ts = std::stoll(r.param("timestamp"));
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    EXPECT_LE(ts, now);
    EXPECT_GT(ts, now - 60000);
}

TEST_F(Signed, AllOrdersSignatureCoversTheQueryAndTimestamp)
{
    ASSERT_EQ(client->send_signed_request(verb::get, "/api/v3/allOrders", "symbol=BTCUSDT&limit=500").status, 200);
    ASSERT_EQ(client->send_signed_request(verb::get, "/api/v3/openOrders", "").status, 200);

    const auto all = own_requests("/api/v3/allOrders").at(0);
    EXPECT_TRUE(std::regex_match(all.target, std::regex("/api/v3/allOrders\\?symbol=BTCUSDT&limit=500&timestamp=[0-9]+"
                                                        "&signature=[0-9a-f]{64}")))
        << all.target;
    // The signature is everything after "&signature=", 11 characters long; it must equal the
    // HMAC-SHA256 of all before it, here symbol=BTCUSDT&limit=500&timestamp=….
    const size_t cut = all.query.find("&signature=");
    EXPECT_EQ(all.query.substr(cut + 11), hmac_sha256_hex(TestExchange::kApiSecret, all.query.substr(0, cut)));
    EXPECT_TRUE(all.signature_valid);
    EXPECT_TRUE(own_requests("/api/v3/openOrders").at(0).signature_valid);
    // One signed session, kept alive.
    EXPECT_EQ(own_requests("/api/v3/allOrders").at(0).connection, own_requests("/api/v3/openOrders").at(0).connection);
}

TEST_F(Signed, ARefusedSignatureReconnectsTheSignedSession)
{
    // With a wrong secret, the refresh run by switch_account is also refused; the requests below
    // are counted after it.
    switch_account(live_account("main", TestExchange::kApiKey, "wrong-secret"));
    for (int i = 0; i < 2; ++i) {
        const HttpResponse refused = client->send_signed_request(verb::get, "/api/v3/account", "");
        EXPECT_EQ(refused.status, 400);
        EXPECT_NE(refused.body.find("-1022"), std::string::npos);
    }
    const auto requests = own_requests("/api/v3/account");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].signature_valid);
    // After the first refusal, the second request arrives over a different connection.
    EXPECT_NE(requests[0].connection, requests[1].connection);
}

TEST_F(Signed, NothingButTheThreeAccountReadsIsEverSent)
{
    struct Case {
        const char* name;
        verb method;
        const char* path;
        const char* query;
    };
    const Case cases[] = {
        {"order placement", verb::post, "/api/v3/order", "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=1"},
        {"order placement as GET", verb::get, "/api/v3/order", "symbol=BTCUSDT"},
        {"order test endpoint", verb::post, "/api/v3/order/test", ""},
        {"cancel", verb::delete_, "/api/v3/order", "symbol=BTCUSDT&orderId=1"},
        {"account read with POST", verb::post, "/api/v3/account", ""},
        {"withdrawal", verb::post, "/sapi/v1/capital/withdraw/apply", "coin=BTC"},
        {"path with a query smuggled in", verb::get, "/api/v3/account?x=1", ""},
        {"query with a line break", verb::get, "/api/v3/allOrders", "symbol=BTCUSDT\r\nX: 1"},
        {"query with a blank", verb::get, "/api/v3/allOrders", "symbol=BTC USDT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client->send_signed_request(c.method, c.path, c.query).status, 0) << c.name;
    // base is unchanged, so none of the nine requests reached the exchange.
    EXPECT_EQ(exchange->requests().size(), base);

    // Accounts that must not sign, neither in their account refresh nor when asked:
    // a testnet account, an account without keys, a key with a line break.
    for (const Account& a : {paper_account(), live_account("nokey", "", ""),
                             live_account("crlf", "key\r\nX-Other: 1", TestExchange::kApiSecret)}) {
        // before is counted ahead of switch_account, so equality also shows the switch's own
        // refresh sent nothing.
        const size_t before = exchange->requests().size();
        switch_account(a);
        EXPECT_EQ(client->send_signed_request(verb::get, "/api/v3/account", "").status, 0) << a.name;
        EXPECT_EQ(exchange->requests().size(), before) << a.name;
    }
}

} // namespace
