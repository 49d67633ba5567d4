// ctest-libs: exchange test_support
// ctest-labels: tsan asan
// What the market stream's messages do to the client, over loopback: closed
// 1-minute bars to the signal engine, chart candles, tickers, and fills of paper
// limit orders with their file and subscriptions.
#include "core/candle_gate.h"
#include "exchange/binance_client.h"
#include "exchange/paper_files.h"
#include "core/accounts.h"
#include "tests/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TestSupport::TestStream;

constexpr int64_t kT0 = 1700000040000; // a minute's start

struct Enqueued {
    std::string symbol;
    double open, high, low, close, volume;
    int64_t close_ms;
    bool operator==(const Enqueued&) const = default;
};

class StreamDispatchTest : public TestSupport::StreamFixture {
protected:
    StreamDispatchTest()
    {
        client->hooks.enqueue_1m_candle = [this](const std::string& s, double o, double h, double l, double c,
                                                 double v, int64_t t) {
            std::lock_guard<std::mutex> lock(mutex);
            enqueued.push_back({s, o, h, l, c, v, t});
        };
        client->hooks.notify_data_changed = [this] { ++notified; };
    }
    ~StreamDispatchTest() override
    {
        // The client's threads call the hooks above: they end before these members do.
        stop_network();
        client.reset();
        for (const auto& name : paper_names)
            for (const char* suffix : {"_test.bin", "_test.bin.tmp", "_meta.bin"})
                std::filesystem::remove(GetExeDirectory() + name + suffix);
    }

    // Messages are handled in order: once this ticker is in, everything sent before it is.
    void sync_point()
    {
        const std::string price = std::to_string(++barrier) + ".0";
        stream.send(TestStream::ticker("SOLUSDT", price, "0"));
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(client->ticker_mutex);
            auto it = client->tickers.find("SOLUSDT");
            return it != client->tickers.end() && it->second.last_price == barrier;
        })) << "the stream stopped handling messages";
    }

    std::vector<Enqueued> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return enqueued;
    }

    std::vector<Candle> chart()
    {
        std::lock_guard<std::mutex> lock(client->history_mutex);
        return client->history;
    }
    std::pair<Candle, bool> live()
    {
        std::lock_guard<std::mutex> lock(client->history_mutex);
        return {client->live_candle, client->live_candle_valid};
    }
    void set_history(std::vector<Candle> candles)
    {
        std::lock_guard<std::mutex> lock(client->history_mutex);
        client->history = std::move(candles);
    }

    // A fresh paper account (10000 USDT, BTC and ETH) made the client's.
    std::string use_paper_account()
    {
        static std::atomic<int> counter{0};
        Account account;
        account.name = "stream_dispatch_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        account.testnet = true;
        paper_names.push_back(account.name);
        client->set_account(account);
        EXPECT_TRUE(client->wait_account_loaded(std::chrono::seconds(30)));
        return account.name;
    }
    PaperFiles::PaperState paper_file(const std::string& name)
    {
        return PaperFiles::read_paper_file(PaperFiles::paper_file_path(GetExeDirectory(), name)).state;
    }
    Order order(size_t i)
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        return client->orders.at(i);
    }
    double balance(const std::string& asset)
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        for (const auto& b : client->balances)
            if (b.asset == asset)
                return b.free;
        return -1;
    }

    std::mutex mutex;
    std::vector<Enqueued> enqueued; // mutex
    std::atomic<int> notified{0};
    int barrier = 0;
    std::vector<std::string> paper_names;
};

Candle bar(int64_t t, double close)
{
    return Candle{t, close - 1, close + 2, close - 3, close, 5};
}

TEST_F(StreamDispatchTest, ClosedOneMinuteKlinesReachTheBridge)
{
    set_chart("BTCUSDT", "1h");
    connect();
    stream.send_all({
        TestStream::kline("ETHUSDT", "1m", kT0, 10, 12, 9, 11, 100, true),
        TestStream::kline("ETHUSDT", "1m", kT0 + 60000, 11, 11, 11, 11, 1, false), // still forming
        TestStream::kline("BTCUSDT", "1m", kT0, 50000, 50100, 49900, 50050, 2.5, true),
        TestStream::kline("BTCUSDT", "1h", kT0 - 40000, 1, 2, 0.5, 1.5, 3, true), // the chart's interval
        TestStream::kline("XRPUSDT", "1m", kT0, 1, 1, 1, 1, 1, true),             // not subscribed
    });
    sync_point();
    EXPECT_EQ(taken(), (std::vector<Enqueued>{{"ETHUSDT", 10, 12, 9, 11, 100, kT0 + 59999},
                                              {"BTCUSDT", 50000, 50100, 49900, 50050, 2.5, kT0 + 59999}}));
}

TEST_F(StreamDispatchTest, KlinesTheCandleGateRefusesReachNeitherTheBridgeNorTheChart)
{
    set_chart("BTCUSDT", "1m");
    connect();
    const uint64_t refused_before = CandleGate::refused_count();
    stream.send_all({
        TestStream::kline("BTCUSDT", "1m", kT0, 0, 0, 0, 0, 0, true),
        TestStream::kline("ETHUSDT", "1m", kT0, 10, 9, 11, 10, 1, true), // high below low
        TestStream::kline("BTCUSDT", "1m", kT0 + 60000, 1e308, 1e308, 1e308, 1e308, 1, false),
        TestStream::kline("ETHUSDT", "1m", kT0 + 60000, 10, 12, 9, 11, 100, true),
    });
    sync_point();
    EXPECT_EQ(taken(), (std::vector<Enqueued>{{"ETHUSDT", 10, 12, 9, 11, 100, kT0 + 119999}}));
    std::lock_guard<std::mutex> lock(client->history_mutex);
    EXPECT_TRUE(client->history.empty());
    EXPECT_FALSE(client->live_candle_valid);
    EXPECT_EQ(CandleGate::refused_count() - refused_before, 3u);
}

TEST_F(StreamDispatchTest, OneMinuteChartCandlesUpdateAppendOrStay)
{
    set_chart("BTCUSDT", "1m");
    const int64_t t1 = kT0, t2 = kT0 + 60000, t3 = kT0 + 120000;
    set_history({bar(t1 - 60000, 100), bar(t1, 101)});
    connect();
    int version = client->history_version.load();

    // A forming bar of a new minute: only the live candle.
    stream.send(TestStream::kline("BTCUSDT", "1m", t2, 101, 104, 100, 103, 7, false));
    sync_point();
    EXPECT_EQ(chart().size(), 2u);
    EXPECT_EQ(live().first.close, 103);
    EXPECT_TRUE(live().second);
    EXPECT_EQ(client->history_version.load(), version);

    // A forming bar of the last candle's minute overwrites it.
    stream.send(TestStream::kline("BTCUSDT", "1m", t1, 100, 110, 90, 105, 9, false));
    sync_point();
    EXPECT_EQ(chart().back().close, 105);
    EXPECT_EQ(chart().back().high, 110);
    EXPECT_EQ(client->history_version.load(), ++version);

    // The new minute closes: appended, the live candle is no longer valid.
    const int before_notify = notified.load();
    stream.send(TestStream::kline("BTCUSDT", "1m", t2, 101, 104, 100, 103.5, 7, true));
    sync_point();
    ASSERT_EQ(chart().size(), 3u);
    EXPECT_EQ(chart().back().open_time, t2);
    EXPECT_EQ(chart().back().close, 103.5);
    EXPECT_FALSE(live().second);
    EXPECT_EQ(client->history_version.load(), ++version);
    EXPECT_GE(notified.load(), before_notify + 2) << "the closed bar and the barrier's ticker";

    // The same minute closing again replaces it; an older one changes nothing.
    stream.send(TestStream::kline("BTCUSDT", "1m", t2, 101, 104, 100, 102, 8, true));
    stream.send(TestStream::kline("BTCUSDT", "1m", t1, 1, 1, 1, 1, 1, true));
    sync_point();
    ASSERT_EQ(chart().size(), 3u);
    EXPECT_EQ(chart()[2].close, 102);
    EXPECT_EQ(chart()[1].close, 105);

    // Trades move a valid live candle and the chart candle of the same minute.
    stream.send(TestStream::kline("BTCUSDT", "1m", t3, 102, 103, 101, 102, 1, false));
    stream.send(TestStream::ticker("BTCUSDT", "99.5", "-1"));
    sync_point();
    EXPECT_EQ(client->last_price.load(), 99.5f);
    EXPECT_EQ(live().first.low, 99.5);
    EXPECT_EQ(live().first.close, 99.5);
    EXPECT_EQ(chart().back().close, 102) << "the last chart candle is of another minute";
}

TEST_F(StreamDispatchTest, IntervalChartCandlesFollowTheIntervalStream)
{
    set_chart("BTCUSDT", "1h");
    const int64_t h0 = 1699999200000, h1 = h0 + 3600000;
    set_history({bar(h0, 100)});
    connect();
    const int version = client->history_version.load();

    stream.send(TestStream::kline("BTCUSDT", "1h", h1, 100, 106, 98, 104, 50, false));
    stream.send(TestStream::kline("BTCUSDT", "1m", h1, 1, 1, 1, 1, 1, true)); // not the chart's interval
    sync_point();
    EXPECT_EQ(chart().size(), 1u);
    EXPECT_TRUE(live().second);
    EXPECT_EQ(live().first.open_time, h1);

    stream.send(TestStream::ticker("BTCUSDT", "107", "2"));
    sync_point();
    EXPECT_EQ(live().first.high, 107);
    EXPECT_EQ(live().first.close, 107);

    stream.send(TestStream::kline("BTCUSDT", "1h", h1, 100, 107, 98, 106, 60, true));
    sync_point();
    ASSERT_EQ(chart().size(), 2u);
    EXPECT_EQ(chart().back().close, 106);
    EXPECT_FALSE(live().second);
    EXPECT_EQ(client->history_version.load(), version + 3);
}

TEST_F(StreamDispatchTest, TickersAndTheirValidation)
{
    connect();
    stream.send_all({
        TestStream::ticker("ETHUSDT", "2500.25", "-3.5"),
        TestStream::ticker("BTCUSDT", "60000", "1.25"),
        // The payload names another symbol than the stream: not trusted.
        R"({"stream":"bnbusdt@ticker","data":{"s":"ETHUSDT","c":"1","P":"1"}})",
    });
    sync_point();
    {
        std::lock_guard<std::mutex> lock(client->ticker_mutex);
        EXPECT_EQ(client->tickers.at("ETHUSDT").last_price, 2500.25);
        EXPECT_EQ(client->tickers.at("ETHUSDT").change_percent, -3.5f);
        EXPECT_EQ(client->tickers.count("BNBUSDT"), 0u);
        EXPECT_EQ(client->last_price.load(), 60000.0) << "the chart symbol's price";
    }

    // Prices stay the decimals the exchange sent, however large; a symbol keeps the
    // most decimals its texts carried (2.2610 after 2.2612 still shows 4).
    stream.send_all({
        TestStream::ticker("BTCUSDT", "119545235.32000000", "0"),
        TestStream::ticker("BNBUSDT", "2.26120000", "0"),
        TestStream::ticker("BNBUSDT", "2.26100000", "0"),
    });
    sync_point();
    std::lock_guard<std::mutex> lock(client->ticker_mutex);
    EXPECT_EQ(client->last_price.load(), 119545235.32);
    EXPECT_EQ(client->tickers.at("BTCUSDT").price_decimals, 2);
    EXPECT_EQ(client->tickers.at("BNBUSDT").last_price, 2.261);
    EXPECT_EQ(client->tickers.at("BNBUSDT").price_decimals, 4);
}

// The ticker map keeps every symbol's last price, but a price is live only while
// the open connection streams it. An orderly restart (a watch-list change) keeps
// the prices of the streams it keeps, not of one it dropped; after a lost
// connection each symbol waits for its own first ticker, also once another
// symbol's ticker has made the stream live again. Neither a market order nor a
// strategy takes a price that is not live.
TEST_F(StreamDispatchTest, OnlyPricesTheOpenConnectionStreamsAreLive)
{
    use_paper_account();
    connect();
    stream.send_all({TestStream::ticker("BTCUSDT", "60000", "0"), TestStream::ticker("BNBUSDT", "600.5", "0")});
    sync_point();
    EXPECT_EQ(client->live_price("BTCUSDT"), 60000.0);
    EXPECT_EQ(client->live_price("BNBUSDT"), 600.5);

    {
        std::lock_guard<std::mutex> lock(client->watch_list_mutex);
        client->watch_list = {"BTCUSDT", "SOLUSDT"};
    }
    client->stream_restart = true;
    ASSERT_TRUE(stream.wait_sessions(2));
    sync_point();
    EXPECT_EQ(client->live_price("BTCUSDT"), 60000.0) << "its stream was kept across the restart";
    EXPECT_EQ(client->live_price("BNBUSDT"), std::nullopt) << "no longer streamed";
    EXPECT_FALSE(client->create_order("BNBUSDT", "BUY", 0.01, 0.0, "", 0, NAN, NAN, 0));
    client->update_ticker_cache();
    EXPECT_EQ(client->ticker_cache.count("BNBUSDT"), 0u);
    EXPECT_EQ(client->ticker_cache.count("BTCUSDT"), 1u);

    stream.drop();
    ASSERT_TRUE(stream.wait_sessions(3));
    sync_point(); // SOLUSDT's ticker: the stream is live again
    EXPECT_EQ(client->stream_state.load(), StreamState::Live);
    EXPECT_EQ(client->live_price("BTCUSDT"), std::nullopt) << "from before the cut";
    EXPECT_FALSE(client->create_order("BTCUSDT", "BUY", 0.01, 0.0, "", 0, NAN, NAN, 0));
    stream.send(TestStream::ticker("BTCUSDT", "60100.5", "0"));
    sync_point();
    Order placed;
    ASSERT_TRUE(client->create_order("BTCUSDT", "BUY", 0.01, 0.0, "", 0, NAN, NAN, 0, &placed));
    EXPECT_EQ(placed.price, 60100.5);
}

// A paper fill is booked at exactly the price it reports: the exchange's decimal,
// not the float nearest it (96627.49 was booked as 96627.4921875).
TEST_F(StreamDispatchTest, PaperFillsAreBookedAtExactlyThePriceTheExchangeSent)
{
    use_paper_account();
    ASSERT_TRUE(client->place_limit_order("ETHUSDT", "BUY", 0.01, 131072.37, "", 0, NAN, NAN, 0));
    connect();
    stream.send(TestStream::ticker("BTCUSDT", "96627.49000000", "0"));
    // A cent above the limit, where a float holds no cents: not reached.
    stream.send(TestStream::ticker("ETHUSDT", "131072.38000000", "0"));
    sync_point();
    EXPECT_TRUE(order(0).active);

    double usdt_before = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        usdt_before = client->usdt;
    }
    Order placed;
    ASSERT_TRUE(client->create_order("BTCUSDT", "BUY", 0.001, 0.0, "", 0, NAN, NAN, 0, &placed));
    EXPECT_EQ(placed.price, 96627.49);
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        EXPECT_EQ(client->usdt, usdt_before - 96627.49 * 0.001);
    }

    stream.send(TestStream::ticker("ETHUSDT", "131072.37000000", "0"));
    ASSERT_TRUE(eventually([&] { return order(1).filled; }));
    EXPECT_EQ(order(1).price, 131072.37);
}

TEST_F(StreamDispatchTest, ATickerAtALimitOrdersTargetFillsItAndTheFileShowsItAtOnce)
{
    const std::string name = use_paper_account();
    // A resting order on a symbol nobody watches or holds is subscribed for it.
    ASSERT_TRUE(client->place_limit_order("ADAUSDT", "BUY", 100, 0.1, "", 0, NAN, NAN, 0));
    connect();
    const auto streams = TestStream::streams_of(stream.last_target());
    EXPECT_NE(std::find(streams.begin(), streams.end(), "adausdt@ticker"), streams.end());

    // Above the target: nothing; at the target: filled.
    stream.send(TestStream::ticker("ADAUSDT", "0.10001", "0"));
    sync_point();
    EXPECT_TRUE(order(0).active);
    stream.send(TestStream::ticker("ADAUSDT", "0.1", "0"));
    ASSERT_TRUE(eventually([&] { return order(0).filled; }));
    EXPECT_FALSE(order(0).active);
    EXPECT_DOUBLE_EQ(balance("ADA"), 100);
    ASSERT_TRUE(eventually([&] {
        const auto file = paper_file(name);
        return !file.orders.empty() && file.orders[0].filled;
    })) << "the fill is saved without waiting for a stream exit";

    // The other side: a SELL fills at a ticker at or above its target.
    ASSERT_TRUE(client->place_limit_order("ADAUSDT", "SELL", 40, 0.2, "", 0, NAN, NAN, 0));
    double usdt_before = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        usdt_before = client->usdt;
    }
    stream.send(TestStream::ticker("ADAUSDT", "0.19", "0"));
    sync_point();
    EXPECT_TRUE(order(0).active);
    stream.send(TestStream::ticker("ADAUSDT", "0.2", "0"));
    ASSERT_TRUE(eventually([&] { return order(0).filled; }));
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        EXPECT_NEAR(client->usdt - usdt_before, 40 * 0.2, 1e-9);
    }
    ASSERT_TRUE(eventually([&] {
        const auto file = paper_file(name);
        return file.orders.size() == 2 && file.orders[0].filled;
    }));

    // ADA was subscribed before the fills and still is: no reconnect for them.
    std::this_thread::sleep_for(1300ms); // past a subscription check
    EXPECT_EQ(stream.session_count(), 1u);
}

TEST_F(StreamDispatchTest, ALimitOrderOnANewSymbolIsSubscribedWithoutWaitingForARestart)
{
    use_paper_account();
    connect();
    ASSERT_TRUE(client->place_limit_order("XRPUSDT", "BUY", 10, 0.5, "", 0, NAN, NAN, 0));
    ASSERT_TRUE(stream.wait_sessions(2, 5000ms));
    const auto streams = TestStream::streams_of(stream.last_target());
    EXPECT_NE(std::find(streams.begin(), streams.end(), "xrpusdt@ticker"), streams.end());
    stream.send(TestStream::ticker("XRPUSDT", "0.5", "0"));
    ASSERT_TRUE(eventually([&] { return order(0).filled; }));
}

TEST_F(StreamDispatchTest, APendingSaveIsWrittenInTheExitSteps)
{
    const std::string name = use_paper_account();
    connect();
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        client->usdt = 1234.5;
    }
    client->save_pending = true;
    client->stream_restart = true;
    ASSERT_TRUE(stream.wait_sessions(2));
    EXPECT_FALSE(client->save_pending.load());
    EXPECT_DOUBLE_EQ(paper_file(name).usdt, 1234.5);
}

} // namespace
