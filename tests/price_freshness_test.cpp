// ctest-libs: strategy test_support
// ctest-labels: tsan
// A price is live only while it keeps coming. How the stream's state reads as its
// connection falls silent; a table of freshness against what trades (a market order,
// a marketable limit order, a strategy pass); and over loopback, a test exchange that
// goes silent with the connection open and then sends again. Once a silent connection
// counted as live for about 30 s: a strategy filled 182 buys at the frozen price and a
// desk market BUY filled 19 s into the silence while the market had moved 5 %.
#include "core/accounts.h"
#include "exchange/binance_client.h"
#include "strategy/strategy_executor.h"
#include "strategy/strategy_market.h"
#include "strategy/strategy_order_callback.h"
#include "tests/support/fake_strategy_market.h"
#include "tests/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TestSupport::TestStream;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The state as the connection's last message ages: live up to `fresh`, then handled as
// reconnecting while the connection itself stays open; live again with the next message.
TEST(StreamStatusTest, AConnectionIsLiveOnlyWhileItKeepsDelivering)
{
    StreamStatus status;
    const auto t0 = Clock::now();
    EXPECT_EQ(status.at(t0), StreamState::Connecting);
    status = StreamState::Live;
    status.delivered(t0);
    struct Step {
        std::chrono::milliseconds after;
        StreamState reads;
    };
    for (const Step& step : {Step{0ms, StreamState::Live}, Step{2000ms, StreamState::Live},
                             Step{5000ms, StreamState::Live}, Step{5001ms, StreamState::Reconnecting},
                             Step{29000ms, StreamState::Reconnecting}}) {
        SCOPED_TRACE(step.after.count());
        EXPECT_EQ(status.at(t0 + step.after), step.reads);
    }
    EXPECT_EQ(status.connection(), StreamState::Live) << "the connection itself is still open";
    status.delivered(t0 + 30s);
    EXPECT_EQ(status.at(t0 + 31s), StreamState::Live);
    status = StreamState::Reconnecting;
    EXPECT_EQ(status.at(t0 + 31s), StreamState::Reconnecting);

    status.set_fresh(300ms);
    status = StreamState::Live;
    EXPECT_EQ(status.load(), StreamState::Live);
    EXPECT_EQ(status.at(Clock::now() + 1s), StreamState::Reconnecting);
}

// A paper account of its own: its file lives beside the test and goes with it.
class PaperAccountFiles {
public:
    ~PaperAccountFiles()
    {
        for (const auto& name : names_)
            for (const char* suffix : {"_test.bin", "_test.bin.tmp", "_meta.bin"})
                std::filesystem::remove(GetExeDirectory() + name + suffix);
    }
    void open(BinanceClient& client, const std::string& stem)
    {
        static std::atomic<int> counter{0};
        Account account;
        account.name = stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        account.testnet = true;
        names_.push_back(account.name);
        client.set_account(account);
        EXPECT_TRUE(client.wait_account_loaded(std::chrono::seconds(30)));
    }

private:
    std::vector<std::string> names_;
};

// One strategy of the real client's market: FROZ buys 0.0001 at the market in every
// pass. A pass is run as the execution thread runs it: the snapshot, then the pass.
class FrozStrategy {
public:
    explicit FrozStrategy(BinanceClient& client) : market(client, std::chrono::milliseconds(0)), executor(editor, engine, clock)
    {
        engine.init();
        engine.set_order_callback(order_callback_for(market, editor.strategies));
        editor.account = "acc";
        executor.set_script_source([](const AlgoWindow& s) { return s.script; });
        executor.set_saver({});
        executor.set_log_appender([this](const std::string&, const std::string&, const std::string& line) {
            lines.push_back(line);
        });
        AlgoWindow froz;
        froz.title = "FROZ";
        froz.ticker = "BTCUSDT";
        froz.side = 1;
        froz.l_f_i = 3; // NONE: one run per pass
        froz.script = "order('BUY', 0.0001, 0)";
        editor.strategies = {froz};
    }
    // The lines of one pass of a fresh start, and how many orders it placed.
    std::vector<std::string> pass(BinanceClient& client, size_t& placed)
    {
        AlgoWindow& froz = editor.strategies.front();
        froz.running = true;
        executor.on_strategy_run_toggled(froz, true);
        lines.clear();
        const size_t orders_before = order_count(client);
        market.refresh_ticker_snapshot();
        executor.run_strategies(market);
        std::vector<std::string> written = lines;
        placed = order_count(client) - orders_before;
        froz.running = false;
        executor.on_strategy_run_toggled(froz, false);
        return written;
    }

    BinanceStrategyMarket market;

private:
    static size_t order_count(BinanceClient& client)
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        return client.orders.size();
    }
    NodeChainEditor editor;
    LuaScriptEngine engine;
    TestSupport::FakeStrategyClock clock;
    StrategyExecutor executor;
    std::vector<std::string> lines;
};

// Each row: how the stream stands, then whether a market BUY fills, whether a BUY limit
// above the price fills at once, and what a strategy pass does: runs and buys, or
// writes its "[NO PRICE]" line (this prefix) and places nothing. "Silent" means the
// connection is open and its last message, the symbol's ticker among them, came that
// long ago. The chart symbol has no price of its own beside its ticker: once a pass
// on it fell back to the last ticker however old, while the book and the candles kept
// the connection live, and bought at a price 10 s old.
TEST(PriceFreshness, WhatTradesAsTheStreamFallsSilentAndComesBack)
{
    PaperAccountFiles files; // removed after the client has written its last save
    BinanceClient client;
    client.set_chart_selection("BTCUSDT", "1m");
    files.open(client, "price_freshness_test");
    FrozStrategy froz(client); // no settling: the row's state alone decides
    BinanceStrategyMarket& market = froz.market;
    // The ticker of BTCUSDT at 95,000 as the connection open now delivered it `age` ago.
    const auto ticker = [&](std::chrono::milliseconds age) {
        std::lock_guard<std::mutex> lock(client.ticker_mutex);
        TickerData& t = client.tickers["BTCUSDT"];
        t.last_price = 95000.0;
        t.connection = client.ticker_connection;
        t.received = Clock::now() - age;
    };
    constexpr const char* kStopped = "[NO PRICE] BTCUSDT: its price stopped coming (the last came ";
    struct Row {
        const char* stream;
        std::function<void()> make;
        bool market_fills, limit_fills;
        const char* no_price; // nullptr: the pass runs
    };
    const Row rows[] = {
        {"live",
         [&] {
             client.stream_state = StreamState::Live;
             ticker(0ms);
         },
         true, true, nullptr},
        {"silent for 2 s",
         [&] {
             client.stream_state.delivered(Clock::now() - 2s);
             ticker(2s);
         },
         true, true, nullptr},
        {"silent for 6 s",
         [&] {
             client.stream_state.delivered(Clock::now() - 6s);
             ticker(6s);
         },
         false, false, "[NO PRICE] reconnecting"},
        {"reconnecting", [&] { client.stream_state = StreamState::Reconnecting; }, false, false,
         "[NO PRICE] reconnecting"},
        {"reconnected, before the symbol's first ticker",
         [&] {
             client.tickers_follow_connection(false, {});
             client.stream_state = StreamState::Live;
         },
         false, false, kStopped},
        {"reconnected", [&] { ticker(0ms); }, true, true, nullptr},
        {"live, but the symbol silent for 6 s", [&] { ticker(6s); }, false, false, kStopped},
        {"live, the chart symbol's own ticker silent for 6 s while its book and candles keep coming",
         [&] {
             client.stream_state.delivered(Clock::now());
             client.last_price = 95000.0;
             ticker(6s);
         },
         false, false, kStopped},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stream);
        row.make();
        Order placed;
        EXPECT_EQ(client.create_order("BTCUSDT", "BUY", 0.001, 0.0, "", 0, kNaN, kNaN, 0, &placed), row.market_fills);
        if (row.market_fills) {
            EXPECT_EQ(placed.price, 95000.0);
        }
        ASSERT_TRUE(client.place_limit_order("BTCUSDT", "BUY", 0.001, 96000.0, "", 0, kNaN, kNaN, 0, &placed));
        EXPECT_EQ(placed.filled, row.limit_fills);
        EXPECT_EQ(placed.unmatched, !row.limit_fills) << "met by the first live price instead";
        if (row.limit_fills) {
            EXPECT_EQ(placed.price, 95000.0);
        }

        size_t orders = 0;
        const std::vector<std::string> lines = froz.pass(client, orders);
        if (!row.no_price) {
            EXPECT_EQ(orders, 1u);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().rfind("\xE2\x86\x92 open order BUY [filled at 95000.00]", 0), 0u) << lines.back();
            continue;
        }
        // Nothing placed, nothing refused at a price of 0: the line after START says why.
        EXPECT_EQ(orders, 0u);
        EXPECT_EQ(market.strategy_price("BTCUSDT"), 0.0);
        ASSERT_EQ(lines.size(), 2u) << lines.back();
        EXPECT_EQ(lines[0].rfind("--- START ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind(row.no_price, 0), 0u) << lines[1];
    }
}

// Over loopback: the test exchange stops sending with the connection open, as a
// half-open connection does, then sends again at a price 5 % lower.
class SilentExchange : public TestSupport::StreamFixture {
protected:
    static constexpr std::chrono::milliseconds kFresh{1000}; // 5 s in the program: short here

    SilentExchange()
    {
        endpoints.stream.fresh = kFresh; // the silence rule (15 s, twice) keeps the connection open
        client->configure_endpoints(endpoints);
        client->set_chart_selection("BTCUSDT", "1m");
        client->set_watch_list({"BTCUSDT"});
        files.open(*client, "price_freshness_loopback");
    }
    ~SilentExchange() override
    {
        stop_network();
        client.reset(); // its last save written before the account's files go
    }

    // Sends a ticker and waits until it is the client's live price.
    void live_at(const std::string& price)
    {
        stream.send(TestStream::ticker("BTCUSDT", price, "0"));
        ASSERT_TRUE(eventually([&] { return client->live_price("BTCUSDT") == std::stod(price); }));
    }
    Order newest()
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        return client->orders.at(0);
    }

    PaperAccountFiles files;
};

TEST_F(SilentExchange, NothingTradesOnASilentConnectionAndTheFirstPriceAfterItMatchesWhatWaited)
{
    BinanceStrategyMarket market(*client, 0ms);
    connect();
    live_at("95000.00");
    Order placed;
    ASSERT_TRUE(client->create_order("BTCUSDT", "BUY", 0.001, 0.0, "", 0, kNaN, kNaN, 0, &placed));
    EXPECT_EQ(placed.price, 95000.0);
    EXPECT_EQ(market.price_feed(), PriceFeed::Live);

    // Silence: within the freshness window the prices stop counting, the connection stays.
    const auto silent_from = Clock::now();
    ASSERT_TRUE(eventually([&] { return client->stream_state.load() == StreamState::Reconnecting; }, 5s));
    EXPECT_LT(Clock::now() - silent_from, kFresh + 1500ms);
    EXPECT_EQ(client->stream_state.connection(), StreamState::Live);
    EXPECT_EQ(stream.session_count(), 1u);
    EXPECT_EQ(stream.open_sessions(), 1u);
    EXPECT_EQ(client->live_price("BTCUSDT"), std::nullopt);
    EXPECT_FALSE(client->create_order("BTCUSDT", "BUY", 0.001, 0.0, "", 0, kNaN, kNaN, 0));
    EXPECT_EQ(market.price_feed(), PriceFeed::Reconnecting);
    // A BUY limit above the frozen 95,000 would have bought at once: it waits unmatched.
    ASSERT_TRUE(client->place_limit_order("BTCUSDT", "BUY", 0.001, 96000.0, "", 0, kNaN, kNaN, 0, &placed));
    EXPECT_TRUE(placed.active);
    EXPECT_TRUE(placed.unmatched);

    // The exchange sends again, 5 % lower: the order trades as a new one would, at 90,250.
    stream.send(TestStream::ticker("BTCUSDT", "90250.00", "0"));
    ASSERT_TRUE(eventually([&] { return newest().filled; }));
    EXPECT_EQ(newest().price, 90250.0);
    EXPECT_EQ(client->stream_state.load(), StreamState::Live);
    EXPECT_EQ(market.price_feed(), PriceFeed::Live);
    ASSERT_TRUE(client->create_order("BTCUSDT", "BUY", 0.001, 0.0, "", 0, kNaN, kNaN, 0, &placed));
    EXPECT_EQ(placed.price, 90250.0);
    EXPECT_EQ(stream.session_count(), 1u) << "the same connection throughout";
}

} // namespace
