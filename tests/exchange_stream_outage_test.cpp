// ctest-libs: exchange test_support
// ctest-labels: tsan
// An outage of the exchange while the client runs with the signal engine's bridge:
// once the exchange answers again, the chart and the candle store get every
// 1-minute bar that closed meanwhile, also when the first requests after the
// outage still fail.
#include "exchange/binance_client.h"
#include "exchange/chart_history.h"
#include "prism/prism_bridge.h"
#include "tests/support/stream_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TestSupport::Action;
using TestSupport::TestStream;

constexpr int64_t kMinute = 60'000;

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<Candle> minute_bars(int64_t first_open, int64_t last_open)
{
    std::vector<Candle> out;
    for (int64_t t = first_open; t <= last_open; t += kMinute) {
        const double p = 30000.0 + double((t / kMinute) % 50);
        out.push_back(Candle{t, p, p + 5.0, p - 5.0, p + 1.0, 3.0});
    }
    return out;
}

// Minutes (as open times) from `from` to `to` that `opens` lacks.
std::vector<int64_t> missing(const std::vector<int64_t>& opens, int64_t from, int64_t to)
{
    std::vector<int64_t> out;
    for (int64_t t = from; t <= to; t += kMinute)
        if (std::find(opens.begin(), opens.end(), t) == opens.end())
            out.push_back(t);
    return out;
}

class StreamOutage : public TestSupport::StreamFixture {
protected:
    StreamOutage()
    {
        endpoints.stream.retry_pause = 100ms;
        endpoints.stream.max_retry_pause = 400ms;
        endpoints.history_retry = HistoryRetry{200ms, 400ms};
        client->configure_endpoints(endpoints);
        client->set_watch_list({"BTCUSDT"});
        client->set_chart_selection("BTCUSDT", "1m");
        bridge.data_dir = dir.dir();
        bridge.bootstrap_pause = 0ms;
        bridge.init_bare({"BTCUSDT"});
        client->candle_store = &bridge.store;
        client->hooks.bootstrap_symbol = [this](const std::string& s, const KlineFetcher& f) {
            return bridge.sync_bootstrap_symbol(s, f);
        };
        client->hooks.start_signal_io = [this](const KlineFetcher& f) { bridge.start_io(f); };
        client->hooks.enqueue_1m_candle = [this](const std::string& s, double o, double h, double l, double c,
                                                 double v, int64_t t) { bridge.enqueue_1m_candle(s, o, h, l, c, v, t); };
    }
    ~StreamOutage() override
    {
        stop_network();
        client.reset(); // its threads call the bridge
        bridge.shutdown();
    }

    void start_client()
    {
        network = std::thread([this] {
            client->init();
            client->run();
        });
    }
    std::vector<int64_t> chart_opens() const
    {
        std::lock_guard<std::mutex> lock(client->history_mutex);
        std::vector<int64_t> out;
        for (const Candle& c : client->history)
            out.push_back(c.open_time);
        return out;
    }
    std::vector<int64_t> stored_opens() const
    {
        std::vector<int64_t> out;
        for (const auto& bar : bridge.store.get("BTCUSDT", Prism::Timeframe::Min1))
            out.push_back(bar.time_ms - kMinute);
        return out;
    }
    // Frames of the UI thread: each asks the client for its due retries.
    bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            client->retry_history_if_due();
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    TempDir dir;
    PrismBridge bridge;
};

TEST_F(StreamOutage, BarsThatClosedDuringTheOutageReachTheChartAndTheStoreOnceTheExchangeAnswers)
{
    const int64_t m0 = now_ms() / kMinute * kMinute; // the minute in progress
    // Before the outage the exchange's history ends four minutes back.
    exchange.set_klines("BTCUSDT", "1m", minute_bars(m0 - 400 * kMinute, m0 - 4 * kMinute));
    start_client();
    ASSERT_TRUE(stream.wait_sessions(1));
    stream.send(TestStream::ticker("BTCUSDT", "30010", "1"));
    ASSERT_TRUE(frames_until([&] {
        const auto opens = chart_opens();
        return client->stream_state.load() == StreamState::Live && !opens.empty() && opens.back() == m0 - 4 * kMinute;
    }));

    // The outage; meanwhile three more minutes close at the exchange.
    exchange.refuse_connections(true);
    ASSERT_TRUE(eventually([&] { return client->stream_state.load() == StreamState::Reconnecting; }));
    exchange.set_klines("BTCUSDT", "1m", minute_bars(m0 - 400 * kMinute, m0 - kMinute));
    // The exchange answers again, but its first candle requests still fail.
    exchange.set_default_action("/api/v3/klines", Action::status(503, R"({"code":-1001,"msg":"busy"})"));
    const size_t asked_before = exchange.requests_to("/api/v3/klines").size();
    exchange.refuse_connections(false);
    ASSERT_TRUE(stream.wait_sessions(2, 20s));
    ASSERT_TRUE(frames_until([&] { return client->chart_history_retrying() && client->store_history_missing(); }));
    EXPECT_GT(exchange.requests_to("/api/v3/klines").size(), asked_before);
    exchange.clear_default_action("/api/v3/klines");

    // Asked again until they arrive.
    ASSERT_TRUE(frames_until([&] { return !client->chart_history_retrying() && !client->store_history_missing(); }));
    if (now_ms() / kMinute * kMinute != m0)
        GTEST_SKIP() << "the minute turned during the test";
    const auto chart = chart_opens();
    ASSERT_FALSE(chart.empty());
    EXPECT_EQ(chart.back(), m0 - kMinute);
    EXPECT_TRUE(missing(chart, chart.front(), m0 - kMinute).empty());
    const auto stored = stored_opens();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back(), m0 - kMinute);
    EXPECT_TRUE(missing(stored, stored.front(), m0 - kMinute).empty());
}

// A watch symbol the exchange lists but has no bars of (halted, or listed moments
// ago): it answers every request with an empty list, which a later request would
// answer the same. The catch-up takes that answer; it does not ask again on its
// back-off for as long as the program runs. A request that failed is asked again.
TEST_F(StreamOutage, TheCatchUpTakesTheExchangesEmptyAnswerAndDoesNotAskAgain)
{
    const int64_t m0 = now_ms() / kMinute * kMinute;
    exchange.set_klines("BTCUSDT", "1m", minute_bars(m0 - 400 * kMinute, m0 - kMinute));
    exchange.set_klines("HALTUSDT", "1m", {}); // listed, without bars
    client->set_watch_list({"BTCUSDT", "HALTUSDT"});
    auto halted_asks = [&] {
        size_t n = 0;
        for (const auto& r : exchange.requests_to("/api/v3/klines"))
            n += r.param("symbol") == "HALTUSDT" ? 1 : 0;
        return n;
    };
    exchange.script("/api/v3/klines", Action::status(503, R"({"code":-1001,"msg":"busy"})"));
    start_client();
    ASSERT_TRUE(stream.wait_sessions(1));
    ASSERT_TRUE(frames_until([&] { return halted_asks() > 0 && !client->store_history_missing(); }))
        << "the failed request is asked again, then the round is whole";

    // Several times the back-off's cap (400 ms here): nothing more is asked of it.
    const size_t asked = halted_asks();
    frames_until([] { return false; }, 3s);
    EXPECT_EQ(halted_asks(), asked);
    EXPECT_FALSE(client->store_history_missing());
}

} // namespace
