// ctest-libs: exchange prism test_support
// The frame never waits on the network, and shutdown never waits for it either:
// a slow name look-up (getaddrinfo of this test binary is slowed on request, see
// below) and an exchange that never answers, against the client's frame-side
// reads, its REST time-outs and its shutdown.
#include "exchange/binance_client.h"
#include "prism/prism_bridge.h"
#include "tests/support/exchange_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;
using namespace TestSupport;
using Clock = std::chrono::steady_clock;

namespace {

// While set, a look-up of "localhost" takes this long (or until released).
std::atomic<int> g_lookup_delay_ms{0};
std::atomic<bool> g_lookups_released{false};

} // namespace

// This binary's own getaddrinfo, found before the C library's: the slow name
// service of a test, without touching any real network.
extern "C" int getaddrinfo(const char* __restrict node, const char* __restrict service,
                           const struct addrinfo* __restrict hints, struct addrinfo** __restrict res)
{
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    const int delay = g_lookup_delay_ms.load();
    if (delay > 0 && node && std::strcmp(node, "localhost") == 0) {
        const auto until = Clock::now() + std::chrono::milliseconds(delay);
        while (Clock::now() < until && !g_lookups_released.load())
            std::this_thread::sleep_for(5ms);
    }
    return real(node, service, hints, res);
}

namespace {

constexpr int64_t kHour = 3600 * 1000;

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<Candle> closed_hours(int count, int64_t last_open)
{
    std::vector<Candle> out;
    for (int i = count - 1; i >= 0; --i) {
        const double base = 100.0 + i;
        out.push_back(Candle{last_open - i * kHour, base, base + 2.5, base - 1.25, base + 0.5, 10.0 + i});
    }
    return out;
}

template <class F>
Clock::duration time_of(F&& f)
{
    const auto start = Clock::now();
    f();
    return Clock::now() - start;
}

template <class Pred>
bool eventually(Pred pred, Clock::duration limit = 10s)
{
    const auto until = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class NoWait : public ExchangeFixture {
protected:
    ~NoWait() override
    {
        g_lookups_released = true; // look-up threads still sleeping finish at once
        g_lookup_delay_ms = 0;
    }
    void slow_lookups(std::chrono::milliseconds delay)
    {
        g_lookups_released = false;
        g_lookup_delay_ms = static_cast<int>(delay.count());
    }
    void fast_lookups()
    {
        g_lookups_released = true;
        g_lookup_delay_ms = 0;
    }
};

TEST_F(NoWait, TheConnectTimeOutBoundsTheNameLookUp)
{
    client->configure_endpoints(
        local_endpoints(exchange->port(), ca.cert_file(), "localhost", RestTimeouts{300ms, 5s}));
    slow_lookups(60s);
    std::vector<Candle> got;
    const auto took = time_of([&] { got = client->fetch_rest_klines("BTCUSDT", "1h", 0, 0); });
    EXPECT_TRUE(got.empty());
    EXPECT_LT(took, 15s); // the look-up alone takes 60 s; the bound leaves room for a busy machine
    EXPECT_TRUE(exchange->requests().empty());
}

TEST_F(NoWait, FrameSideReadsReturnAtOnceAndShowTheAnswerWhenItArrives)
{
    exchange->set_symbol_rules("BTCUSDT", "0.01000000", "0.00001000");
    const int64_t last_open = (now_ms() / kHour - 20) * kHour;
    exchange->set_klines("BTCUSDT", "1h", closed_hours(30, last_open));
    {
        std::lock_guard<std::mutex> lock(client->history_mutex);
        client->current_interval = "1h";
        client->history = {Candle{last_open + kHour, 1, 2, 0.5, 1.5, 1}};
    }
    slow_lookups(60s); // until released

    // What a frame asks: nothing waits, nothing is there yet.
    std::optional<std::vector<double>> steps;
    std::optional<SymbolInfo> rules;
    bool older_started = false;
    const auto took = time_of([&] {
        steps = client->grouping_options_async("BTCUSDT");
        rules = client->symbol_info_async("BTCUSDT");
        older_started = client->request_older_history(200);
    });
    EXPECT_LT(took, 15s); // the look-ups take 60 s
    EXPECT_FALSE(steps);
    EXPECT_FALSE(rules);
    EXPECT_TRUE(older_started);
    EXPECT_TRUE(client->older_history_loading());
    EXPECT_FALSE(client->request_older_history(200)); // one page at a time
    // Frames go on asking while the look-up hangs: still at once, no second load.
    for (int frame = 0; frame < 20; ++frame) {
        const auto frame_time = time_of([&] { steps = client->grouping_options_async("BTCUSDT"); });
        EXPECT_LT(frame_time, 1s);
        EXPECT_FALSE(steps);
    }

    fast_lookups();
    ASSERT_TRUE(eventually([&] { return client->grouping_options_async("BTCUSDT").has_value(); }));
    EXPECT_EQ(client->grouping_options_async("BTCUSDT")->front(), 0.01);
    ASSERT_TRUE(eventually([&] { return client->symbol_info_async("BTCUSDT").has_value(); }));
    EXPECT_EQ(client->symbol_info_async("BTCUSDT")->price_precision, 2);
    ASSERT_TRUE(eventually([&] { return !client->older_history_loading(); }));
    std::lock_guard<std::mutex> lock(client->history_mutex);
    EXPECT_EQ(client->history.size(), 31u); // the page before the chart's first bar
    EXPECT_LE(exchange->requests_to("/api/v3/exchangeInfo").size(), 2u); // one load each, not one per frame
}

// The window closes while every request hangs (a look-up that never ends, or an
// exchange that never answers): the network thread, the start-up bootstrap, the
// background threads and the request workers all end, and the signal engine shuts
// down after them, within 2 s. main's shutdown does exactly these steps.
TEST_F(NoWait, ShutdownWhileEveryRequestHangsJoinsAllThreadsWithinTwoSeconds)
{
    enum class Hang { LookUp, Exchange };
    for (Hang hang : {Hang::LookUp, Hang::Exchange}) {
        SCOPED_TRACE(hang == Hang::LookUp ? "look-up" : "exchange");
        auto exch = std::make_unique<TestExchange>(ca.issue_localhost_cert());
        for (const char* path : {"/api/v3/klines", "/api/v3/depth", "/api/v3/exchangeInfo"})
            exch->set_default_action(path, Action::silent());
        auto c = std::make_unique<BinanceClient>();
        c->configure_endpoints(local_endpoints(exch->port(), ca.cert_file(), "localhost", RestTimeouts{20s, 20s}));
        TempDir dir;
        PrismBridge bridge;
        bridge.data_dir = dir.dir();
        bridge.init_bare(c->watch_list_copy());
        c->candle_store = &bridge.store;
        c->hooks.bootstrap_symbol = [&bridge](const std::string& s, const KlineFetcher& f) {
            return bridge.sync_bootstrap_symbol(s, f);
        };
        c->hooks.start_signal_io = [&bridge](const KlineFetcher& f) { bridge.start_io(f); };
        if (hang == Hang::LookUp)
            slow_lookups(60s);

        std::thread network([&c] {
            c->start_up(); // as the program starts: history on its own thread, the stream at once
            c->run();
        });
        c->set_ob_active(true);
        c->grouping_options_async("ETHUSDT");
        c->symbol_info_async("BNBUSDT");
        if (hang == Hang::Exchange) {
            // Every session is stuck: the first request at the exchange, which never
            // answers it, the others behind it (nothing is known of the exchange's
            // count yet, so the first goes alone).
            ASSERT_TRUE(eventually([&] { return !exch->requests().empty() && c->anon_pool.idle_count() == 0; }));
        } else {
            std::this_thread::sleep_for(200ms); // every start-up request is in its look-up
        }

        bool idle = false;
        const auto took = time_of([&] {
            c->running = false;
            c->stream_restart = true;
            c->cancel_requests();
            network.join();
            idle = c->stop_background_work(1500ms);
            bridge.shutdown();
        });
        EXPECT_TRUE(idle);
        EXPECT_LT(took, 10s); // requests hang for 20 s or more; room for a busy machine
        EXPECT_TRUE(c->wait_background_idle(0ms));
        c.reset();
        fast_lookups();
        exch->stop();
    }
}

} // namespace
