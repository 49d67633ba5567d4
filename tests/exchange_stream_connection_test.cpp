// ctest-libs: exchange test_support
// ctest-labels: tsan asan
// The market stream's connection against the test exchange on loopback: failed
// and silent reads, reconnects with and without the exit steps, restarts, and
// shutdown that never waits long on the network.
#include "exchange/binance_client.h"
#include "tests/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TestSupport::TestStream;

class StreamConnectionTest : public TestSupport::StreamFixture {
protected:
    ~StreamConnectionTest() override
    {
        // The client's threads call the hooks below: they end before these members do.
        stop_network();
        client.reset();
    }

    bool has_ticker(const std::string& symbol)
    {
        std::lock_guard<std::mutex> lock(client->ticker_mutex);
        return client->tickers.count(symbol) > 0;
    }

    // Re-bootstraps after stream exits, recorded.
    void record_bootstraps()
    {
        client->hooks.bootstrap_symbol = [this](const std::string& symbol, const KlineFetcher&) {
            std::lock_guard<std::mutex> lock(boot_mutex);
            bootstrapped.push_back(symbol);
            return true;
        };
    }
    std::vector<std::string> bootstraps()
    {
        std::lock_guard<std::mutex> lock(boot_mutex);
        return bootstrapped;
    }

    std::mutex boot_mutex;
    std::vector<std::string> bootstrapped; // boot_mutex
};

TEST_F(StreamConnectionTest, OneFailedReadIsToleratedTwoInARowReconnect)
{
    // A silence as long as the time-out is a failed read. Each step lands half a
    // time-out away from the nearest failure, so a busy machine's delays of up to
    // a second do not change what the stream sees.
    const auto silence = 2000ms;
    set_stream_timeouts(silence);
    connect();
    const auto opened = Clock::now();

    // Silence (one failure at ~2 s), a message at 3 s, silence again (one failure at ~5 s).
    std::this_thread::sleep_until(opened + silence * 3 / 2);
    stream.send(TestStream::ticker("ETHUSDT", "2000.5", "1.0"));
    ASSERT_TRUE(eventually([&] { return has_ticker("ETHUSDT"); }));
    const auto message_at = Clock::now();
    std::this_thread::sleep_until(message_at + silence * 3 / 2);
    EXPECT_EQ(stream.session_count(), 1u) << "failure, message, failure must keep the connection";

    // The second failure in a row (~4 s after the message) reconnects, closing normally.
    ASSERT_TRUE(stream.wait_sessions(2, 15000ms));
    EXPECT_GE(Clock::now() - message_at, silence * 3 / 2);
    ASSERT_TRUE(stream.wait_until([&] { return !stream.close_codes().empty(); }));
    EXPECT_EQ(stream.close_codes().front(), 1000);
}

TEST_F(StreamConnectionTest, ASilentServerIsNoticedWithinTheTimeOut)
{
    set_stream_timeouts(300ms);
    connect();
    const auto opened = Clock::now();
    ASSERT_TRUE(stream.wait_sessions(2, 5000ms));
    const auto took = Clock::now() - opened;
    EXPECT_GE(took, 2 * 300ms - 100ms);
    EXPECT_LT(took, 2 * 300ms + 10000ms); // only an upper bound: a busy machine is slow
    EXPECT_EQ(stream.targets()[0], stream.targets()[1]) << "the same subscription again";
}

TEST_F(StreamConnectionTest, ShutdownDuringASilentStreamIsQuick)
{
    connect(); // the real 15-second time-out
    std::this_thread::sleep_for(200ms);
    const auto took = stop_network();
    EXPECT_LT(took, 8000ms);
    ASSERT_TRUE(stream.wait_until([&] { return !stream.close_codes().empty(); }));
    EXPECT_EQ(stream.close_codes().front(), 1000) << "an orderly goodbye";
}

TEST_F(StreamConnectionTest, ShutdownIsQuickWhenTheServerNoLongerAnswersAtAll)
{
    connect();
    stream.freeze(); // not even the closing handshake is answered
    ASSERT_TRUE(stream.wait_sent());
    const auto took = stop_network();
    EXPECT_LT(took, endpoints.stream.close + 8000ms); // a frozen server would hold it for ever
}

TEST_F(StreamConnectionTest, ShutdownIsQuickWhileConnectingHangsOrFails)
{
    // A server that accepts TCP but never answers the TLS handshake.
    TestSupport::TestExchange mute(ca.issue_localhost_cert(), TestSupport::TestExchangeOptions{true});
    auto ep = TestSupport::local_endpoints(mute.port(), ca.cert_file());
    ep.timeouts.connect = 30s;
    client->configure_endpoints(ep);
    start_network();
    ASSERT_TRUE(mute.wait_until([&] { return mute.connection_count() >= 1; }));
    EXPECT_LT(stop_network(), 10000ms); // the connect time-out is 30 s

    // Nothing listening: refused connections, retried after the pause.
    uint16_t closed_port = 0;
    {
        TestSupport::TestExchange gone(ca.issue_localhost_cert());
        closed_port = gone.port();
    }
    ep = TestSupport::local_endpoints(closed_port, ca.cert_file());
    ep.stream.retry_pause = 60000ms;
    client->configure_endpoints(ep);
    client->running = true;
    start_network();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(stop_network(), 10000ms); // not the minute of the retry pause
}

TEST_F(StreamConnectionTest, BadJsonDropsTheConnectionWithoutTheExitSteps)
{
    connect();
    stream.send("{\"stream\": \"btcusdt@ticker\", \"data\": {");
    ASSERT_TRUE(stream.wait_sessions(2));
    EXPECT_TRUE(stream.close_codes().empty()) << "no close frame after a connection error";

    // A message whose payload has the wrong shape is such an error too.
    stream.send(R"({"stream":"btcusdt@ticker","data":{"s":"BTCUSDT","c":5,"P":"1"}})");
    ASSERT_TRUE(stream.wait_sessions(3));
    EXPECT_TRUE(stream.close_codes().empty());

    // Messages that are merely not for us are ignored: the connection stays.
    stream.send_all({R"({"result":null,"id":1})", R"({"stream":"btcusdt@trade","data":{}})",
                     TestStream::ticker("XRPUSDT", "0.5", "1"), // not subscribed
                     TestStream::ticker("BTCUSDT", "100", "1")});
    ASSERT_TRUE(eventually([&] { return has_ticker("BTCUSDT"); }));
    EXPECT_FALSE(has_ticker("XRPUSDT"));
    EXPECT_EQ(stream.session_count(), 3u);
}

TEST_F(StreamConnectionTest, ARestartRecomposesTheTargetAndRebootstraps)
{
    record_bootstraps();
    client->set_watch_list({"ETHUSDT", "ADAUSDT"});
    connect();
    EXPECT_EQ(TestStream::streams_of(stream.last_target()).size(), 4u + 2 * 2);

    client->set_watch_list({"ETHUSDT", "ADAUSDT", "DOTUSDT"});
    client->stream_restart = true;
    ASSERT_TRUE(stream.wait_sessions(2));
    const auto streams = TestStream::streams_of(stream.last_target());
    EXPECT_EQ(streams.back(), "dotusdt@kline_1m");
    ASSERT_TRUE(stream.wait_until([&] { return !stream.close_codes().empty(); }));
    EXPECT_EQ(stream.close_codes().front(), 1000);
    // Each opened connection catches up on the watch list, one round after the
    // other on one thread; the last round has the list as it is now, in order.
    ASSERT_TRUE(eventually([&] { return bootstraps().size() >= 5; }));
    std::this_thread::sleep_for(300ms); // no third round follows
    const auto rounds = bootstraps();
    ASSERT_GE(rounds.size(), 5u);
    ASSERT_LE(rounds.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(rounds.end() - 3, rounds.end()),
              (std::vector<std::string>{"ETHUSDT", "ADAUSDT", "DOTUSDT"}));

    // A close from the server: its read fails, the next one too, and the loop reconnects.
    stream.close(1001);
    ASSERT_TRUE(stream.wait_sessions(3));
}

// At start-up the stream opens without waiting for the history the start-up reads
// (paced under the exchange's weight limit, it can take minutes): the bootstrap runs
// beside it, and a round after it catches up on what closed before the signal
// engine took the stream's candles.
TEST_F(StreamConnectionTest, TheStreamOpensWhileTheStartUpHistoryIsRead)
{
    std::mutex held_mutex;
    std::condition_variable held_cv;
    bool released = false; // held_mutex
    std::atomic<bool> io_started{false};
    client->set_watch_list({"ETHUSDT"});
    client->hooks.bootstrap_symbol = [&](const std::string& symbol, const KlineFetcher&) {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(boot_mutex);
            bootstrapped.push_back(symbol);
            first = bootstrapped.size() == 1;
        }
        if (first) { // the start-up's: held as a slow, paced history read would be
            std::unique_lock<std::mutex> lock(held_mutex);
            held_cv.wait_for(lock, 20s, [&] { return released; });
        }
        return true;
    };
    client->hooks.start_signal_io = [&](const KlineFetcher&) { io_started = true; };
    network = std::thread([this] {
        client->start_up();
        client->run();
    });
    // The stream open, and the start-up's read under way (on a busy machine its thread
    // may start after the stream has opened): only then is what happened meanwhile looked at.
    const bool opened = stream.wait_sessions(1);
    const bool reading = eventually([&] { return !bootstraps().empty(); });
    const size_t rounds_while_held = bootstraps().size();
    const bool io_while_held = io_started.load();
    {
        std::lock_guard<std::mutex> lock(held_mutex);
        released = true;
    }
    held_cv.notify_all();
    ASSERT_TRUE(opened) << "the stream waited for the start-up's history";
    ASSERT_TRUE(reading);
    EXPECT_EQ(rounds_while_held, 1u);
    EXPECT_FALSE(io_while_held);
    ASSERT_TRUE(eventually([&] { return io_started.load() && bootstraps().size() == 2; }));
    EXPECT_EQ(bootstraps(), (std::vector<std::string>{"ETHUSDT", "ETHUSDT"}));
}

// The chart switched to another symbol while the start-up's history is read: when
// the start-up comes to the book, the book stays on the symbol the chart shows.
TEST_F(StreamConnectionTest, ASymbolSwitchDuringTheStartUpLeavesTheBookOnTheChartsSymbol)
{
    std::mutex held_mutex;
    std::condition_variable held_cv;
    bool released = false; // held_mutex
    std::atomic<bool> io_started{false};
    set_chart("BTCUSDT", "1h");
    client->set_watch_list({"BTCUSDT"});
    client->hooks.bootstrap_symbol = [&](const std::string& symbol, const KlineFetcher&) {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(boot_mutex);
            bootstrapped.push_back(symbol);
            first = bootstrapped.size() == 1;
        }
        if (first) {
            std::unique_lock<std::mutex> lock(held_mutex);
            held_cv.wait_for(lock, 20s, [&] { return released; });
        }
        return true;
    };
    client->hooks.start_signal_io = [&](const KlineFetcher&) { io_started = true; };
    client->set_ob_active(true);
    network = std::thread([this] {
        client->start_up();
        client->run();
    });
    const bool held = eventually([&] { return bootstraps().size() == 1; });
    client->sync_history("ETHUSDT", "1h"); // the user's switch, while the start-up reads
    const std::string book_after_switch = client->order_book_sync.symbol();
    {
        std::lock_guard<std::mutex> lock(held_mutex);
        released = true;
    }
    held_cv.notify_all();
    ASSERT_TRUE(held);
    EXPECT_EQ(book_after_switch, "ETHUSDT");
    ASSERT_TRUE(eventually([&] { return io_started.load(); }));
    ASSERT_TRUE(client->wait_background_idle(10000ms)); // the start-up has ended
    EXPECT_EQ(client->order_book_sync.symbol(), "ETHUSDT");
}

// While the exchange refuses connections the stream waits longer after each
// attempt (the exchange limits attempts per address); a connection that delivers
// data starts the wait over. The stream's state says when the data is not live.
TEST_F(StreamConnectionTest, ReconnectsBackOffWhileRefusedAndStartOverOnceLive)
{
    endpoints.stream.retry_pause = 100ms;
    endpoints.stream.max_retry_pause = 2000ms;
    client->configure_endpoints(endpoints);
    exchange.set_klines("BTCUSDT", "1h", {}); // the chart's read at the opening finds nothing to add
    EXPECT_EQ(client->stream_state.load(), StreamState::Connecting);
    connect();
    auto live = [&] {
        stream.send(TestStream::ticker("BTCUSDT", "100", "1"));
        return eventually([&] { return client->stream_state.load() == StreamState::Live; });
    };
    ASSERT_TRUE(live());
    ASSERT_TRUE(client->wait_background_idle(10s));

    // The gap before each refused attempt after the first: never shorter than the
    // doubling waits (a busy machine only makes them longer).
    auto gaps_of_next_outage = [&](size_t attempts) {
        const size_t before = exchange.refused_times().size();
        exchange.refuse_connections(true);
        EXPECT_TRUE(eventually([&] { return exchange.refused_times().size() >= before + attempts; }, 20s));
        EXPECT_EQ(client->stream_state.load(), StreamState::Reconnecting);
        const auto times = exchange.refused_times();
        std::vector<std::chrono::milliseconds> gaps;
        for (size_t i = before + 1; i < before + attempts && i < times.size(); ++i)
            gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]));
        return gaps;
    };
    const auto gaps = gaps_of_next_outage(5);
    ASSERT_EQ(gaps.size(), 4u);
    const std::chrono::milliseconds planned[] = {100ms, 200ms, 400ms, 800ms};
    for (size_t i = 0; i < gaps.size(); ++i)
        EXPECT_GE(gaps[i], planned[i] * 9 / 10) << "attempt " << i + 2;

    exchange.refuse_connections(false);
    ASSERT_TRUE(stream.wait_sessions(2, 20s));
    ASSERT_TRUE(live());
    // Had the back-off not started over, the next wait would be 1.6 s or more.
    const auto again = gaps_of_next_outage(2);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_LT(again[0], 1000ms);
}

// The exchange's outage is over once it answers REST again: the stream, waiting out
// a long back-off, reconnects then, not at the back-off's end.
TEST_F(StreamConnectionTest, TheStreamReconnectsOnceTheExchangeAnswersRestAgain)
{
    endpoints.stream.retry_pause = 60000ms;
    endpoints.stream.max_retry_pause = 60000ms;
    client->configure_endpoints(endpoints);
    exchange.set_klines("BTCUSDT", "1h", {});
    connect();
    ASSERT_TRUE(client->wait_background_idle(10s));
    exchange.refuse_connections(true);
    ASSERT_TRUE(eventually([&] { return client->stream_state.load() == StreamState::Reconnecting; }));
    // REST gets no answer while the exchange is away, and one once it is back.
    bool answered = true;
    client->fetch_rest_klines("BTCUSDT", "1h", 0, 0, answered);
    EXPECT_FALSE(answered);
    EXPECT_EQ(stream.targets().size(), 1u);
    exchange.refuse_connections(false);
    client->fetch_rest_klines("BTCUSDT", "1h", 0, 0, answered);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(stream.wait_sessions(2, 5s)) << "the stream waited out its back-off";
}

// An exchange that takes each connection and drops it at once (an overloaded or
// restarting server) counts against the same limit as one that refuses: the
// stream waits its back-off between such connections instead of reopening at once.
TEST_F(StreamConnectionTest, ConnectionsDroppedAtOnceAreReopenedOnTheBackOff)
{
    endpoints.stream.retry_pause = 100ms;
    endpoints.stream.max_retry_pause = 400ms;
    client->configure_endpoints(endpoints);
    connect();
    stream.send(TestStream::ticker("BTCUSDT", "100", "1"));
    ASSERT_TRUE(eventually([&] { return client->stream_state.load() == StreamState::Live; }));

    constexpr size_t kDrops = 6;
    const auto start = Clock::now();
    for (size_t i = 0; i < kDrops; ++i)
        stream.drop(); // each goes to the newest session, the next one once it opens
    ASSERT_TRUE(stream.wait_sessions(1 + kDrops, 20s));
    // Waits of 100, 200, 400, 400, 400 and 400 ms at the least (a busy machine only adds).
    EXPECT_GE(Clock::now() - start, (100ms + 200ms + 4 * 400ms) * 9 / 10);
    EXPECT_EQ(client->stream_state.load(), StreamState::Reconnecting);
}

// A stream that cannot be opened at start-up is not live either: what was read
// over REST meanwhile (the book's snapshot) must not pass for live data.
TEST_F(StreamConnectionTest, AStreamThatNeverOpenedIsNotLive)
{
    exchange.refuse_connections(true);
    start_network();
    ASSERT_TRUE(eventually([&] { return !exchange.refused_times().empty(); }));
    EXPECT_TRUE(eventually([&] { return client->stream_state.load() == StreamState::Reconnecting; }, 5s));
    exchange.refuse_connections(false);
    ASSERT_TRUE(stream.wait_sessions(1, 20s));
    stream.send(TestStream::ticker("BTCUSDT", "100", "1"));
    EXPECT_TRUE(eventually([&] { return client->stream_state.load() == StreamState::Live; }));
}

TEST_F(StreamConnectionTest, RunReturnsAtOnceWhenNotRunning)
{
    client->running = false;
    const auto start = Clock::now();
    client->run();
    EXPECT_LT(Clock::now() - start, 5000ms); // no connect, no retry pause
    EXPECT_EQ(exchange.connection_count(), 0u);
}

// A chart symbol the gate refuses (written past it, e.g. from a damaged file) gives
// an empty subscription: no connection is opened for it, not one every retry pause,
// until the selection changes.
TEST_F(StreamConnectionTest, AnUnusableChartSymbolOpensNoConnectionUntilTheSelectionChanges)
{
    set_chart("BTC/USDT", "1h");
    start_network();
    std::this_thread::sleep_for(600ms); // six retry pauses
    EXPECT_EQ(exchange.connection_count(), 0u);
    set_chart("ETHUSDT", "1h");
    client->stream_restart = true;
    ASSERT_TRUE(stream.wait_sessions(1));
    EXPECT_EQ(TestStream::streams_of(stream.last_target()).front(), "ethusdt@kline_1m");
}

TEST(StreamStartUp, AnUnusableStartUpSelectionFallsBackToTheDefaults)
{
    BinanceClient client;
    client.set_chart_selection("../etc", "2h");
    EXPECT_EQ(client.chart_selection(), (std::pair<std::string, std::string>{"BTCUSDT", "1h"}));
    client.set_chart_selection("ETHUSDT", "15m");
    EXPECT_EQ(client.chart_selection(), (std::pair<std::string, std::string>{"ETHUSDT", "15m"}));
}

} // namespace
