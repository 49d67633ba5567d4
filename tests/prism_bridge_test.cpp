// ctest-libs: prism
// ctest-labels: tsan asan
// The bridge: kline queue and I/O thread, resampling into the store, gap fill over
// a fake fetcher, bootstrap replay into the engine, and shutdown.
#include "prism/candle_gaps.h"
#include "prism/prism_bridge.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Prism;
using namespace std::chrono_literals;
using RestCandle = ::Candle;  // the exchange's candle, as a fetcher returns it

namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t kTen = 1'710'028'800'000 + 10 * 60 * kMinute;  // 2024-03-10 10:00:00 UTC
// Every wait and polling loop below gives up after this long, so a stuck worker makes a test fail
// instead of hanging it.
constexpr auto kPatience = 20s;                                   // generous: sanitizer builds are slow

// Prices of the bar opening at `open_ms` on a timeframe of `period` ms.
RestCandle rest_candle(int64_t open_ms, int64_t period) {
    // n is the bar's index on the grid, so the prices depend only on the open time and the period,
    // and a bar fetched, resampled or rebuilt by a test always comes out the same. close - open
    // cycles through -0.5, 0 and +0.5 with n % 3, so bars fall, stay flat and rise in turn. For
    // example, n = 4 gives open 104 and close 104, a flat bar. The volume runs from 1 to 5.
    const int64_t n = open_ms / period;
    RestCandle c;
    c.open_time = open_ms;
    c.open = 100.0 + static_cast<double>(n % 17);
    c.close = c.open + 0.5 * static_cast<double>(n % 3) - 0.5;
    c.high = std::max(c.open, c.close) + 1.0;
    c.low = std::min(c.open, c.close) - 1.0;
    c.volume = 1.0 + static_cast<double>(n % 5);
    return c;
}

// A stand-in for the exchange's klines endpoint: records every call, serves the
// closed bars of a fake clock in pages and can hold callers until released.
class FakeFetcher {
public:
    // One record per fetch request, kept so tests can check which symbol, label and start offset
    // the bridge asked for.
    struct Call {
        std::string symbol;
        std::string label;
        int64_t start = 0;
        int64_t end = 0;
    };

    // now is the fake clock in milliseconds; it decides which bars count as closed in serve.
    explicit FakeFetcher(int64_t now) : now_(now) {}

    // The returned function captures this, so the FakeFetcher must outlive every bridge call that
    // can still run it.
    KlineFetcher fn() {
        return [this](const std::string& s, const std::string& l, int64_t a, int64_t b) { return serve(s, l, a, b); };
    }

    void set_now(int64_t now) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ = now;
    }
    int64_t now() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    // The most bars one reply holds; 500 unless a test lowers it.
    void set_page(size_t page) {
        std::lock_guard<std::mutex> lock(mutex_);
        page_ = page;
    }
    // Replaces what is served (the calls are still recorded).
    void set_reply(std::function<std::vector<RestCandle>(const std::string&, int64_t)> reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = std::move(reply);
    }
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    // From now on, each serve call is recorded and then blocks until release, which lets a test
    // catch the bridge in the middle of a fetch.
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        cv_.notify_all();
    }
    // Returns true once at least `callers` serve calls are parked in hold, or false after
    // kPatience.
    bool wait_until_held(size_t callers = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kPatience, [&] { return held_ >= callers; });
    }

private:
    // The call is recorded before any hold, so calls() already counts a request that is still
    // blocked.
    std::vector<RestCandle> serve(const std::string& symbol, const std::string& label, int64_t start, int64_t end) {
        std::unique_lock<std::mutex> lock(mutex_);
        calls_.push_back(Call{symbol, label, start, end});
        // The first notify wakes wait_until_held; the wait then sleeps on the same condition
        // variable until release clears holding_.
        if (holding_) {
            ++held_;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !holding_; });
            --held_;
        }
        // A reply set by set_reply takes over the whole page: it sees only the label and the
        // start, and page_ and now_ are ignored.
        if (reply_) return reply_(label, start);
        const int64_t period = tf_ms(parse_tf(label));
        // The bar whose period has fully passed before now_. With now_ = kTen + 30 s and a
        // 1-minute period, now_ / period * period is kTen, so the newest closed bar opens at kTen
        // - 1 min; on 1h it opens at kTen - 1 h.
        const int64_t newest_open = now_ / period * period - period;  // the newest closed bar
        // A start of 0 asks for the newest bars: the page ends at newest_open and reaches page_ -
        // 1 periods back. Any other start is rounded up to the grid, so a start already on the
        // grid is included. For example, on 1m with a page of 500, start kTen - 600 min returns
        // opens kTen - 600 min to kTen - 101 min.
        int64_t first = start == 0 ? newest_open - static_cast<int64_t>(page_ - 1) * period
                                   : (start + period - 1) / period * period;
        std::vector<RestCandle> out;
        // The loop stops at the newest closed bar or when the page is full. If start lies past
        // newest_open, the reply is empty.
        for (int64_t t = first; t <= newest_open && out.size() < page_; t += period) out.push_back(rest_candle(t, period));
        return out;
    }

    // mutable so the const getters can lock; it guards every field below, calls_ and the hold
    // state included.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int64_t now_;
    size_t page_ = 500;
    std::function<std::vector<RestCandle>(const std::string&, int64_t)> reply_;
    std::vector<Call> calls_;
    bool holding_ = false;
    // How many serve calls are parked in hold right now; wait_until_held compares against it.
    size_t held_ = 0;
};

// Every signal the engine publishes, with a wait for a condition on them.
class SignalLog {
public:
    // The callback runs on whichever thread publishes the signal, hence the lock. The subscription
    // lives in sub_, so it lasts as long as the log does.
    void attach(Engine& engine) {
        sub_ = engine.bus().subscribe(SignalFilter{}, [this](const PrismSignal& s) {
            std::lock_guard<std::mutex> lock(mutex_);
            got_.push_back(s);
            cv_.notify_all();
        });
    }
    // The predicate is checked under the lock against every signal received so far. The result is
    // false if it does not hold within kPatience.
    bool wait(const std::function<bool(const std::vector<PrismSignal>&)>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kPatience, [&] { return done(got_); });
    }
    std::vector<PrismSignal> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<PrismSignal> got_;
    Subscription sub_;
};

// How many of the signals belong to one timeframe; tests use it to count bars handed to the engine
// per timeframe.
size_t count_tf(const std::vector<PrismSignal>& signals, Timeframe tf) {
    return static_cast<size_t>(std::count_if(signals.begin(), signals.end(), [&](const PrismSignal& s) { return s.tf == tf; }));
}

// True when a signal of that timeframe carries exactly that time. The times compared are bar close
// times, as the tests' arguments show.
bool has_signal_at(const std::vector<PrismSignal>& signals, Timeframe tf, int64_t time_ms) {
    return std::any_of(signals.begin(), signals.end(),
                       [&](const PrismSignal& s) { return s.tf == tf && s.time_ms == time_ms; });
}

// Builds bars the way the store keys them, by close time (open + period), with rest_candle's
// prices. For example, first_open kTen - 1 min on 1m gives a single bar with time_ms kTen.
std::vector<StoredCandle> stored_bars(int64_t first_open, int count, Timeframe tf) {
    std::vector<StoredCandle> out;
    const int64_t period = tf_ms(tf);
    for (int i = 0; i < count; ++i) {
        const RestCandle c = rest_candle(first_open + i * period, period);
        // c.open_time + period turns the open time into the close time that the store's time_ms
        // and last_close_ms compare against.
        out.push_back(StoredCandle{c.open_time + period, c.open, c.high, c.low, c.close, c.volume});
    }
    return out;
}

class PrismBridgeTest : public ::testing::Test {
protected:
    // Files go to the temp directory so prism.bin can be read back. No pause is used between
    // bootstrap steps. The bridge reads the fetcher's clock, so both agree on which bars have
    // closed.
    PrismBridgeTest() {
        bridge.data_dir = dir.dir();
        bridge.bootstrap_pause = 0ms;
        bridge.now_ms = [this] { return fetcher.now(); };
    }
    ~PrismBridgeTest() override {
        // The body of a destructor runs before members are destroyed, and log, declared last, is
        // destroyed before bridge; so the workers that publish into the log must stop here first.
        bridge.shutdown();  // workers stopped before the log's subscription goes
    }

    // The 1m kline opening at open_ms, queued as the stream would.
    void enqueue_minute(const std::string& symbol, int64_t open_ms, double volume = 1.0) {
        // The close time passed is the last millisecond of the minute; the stored 1-minute bar
        // then carries time_ms open_ms + kMinute.
        const RestCandle c = rest_candle(open_ms, kMinute);
        bridge.enqueue_1m_candle(symbol, c.open, c.high, c.low, c.close, volume, open_ms + kMinute - 1);
    }

    // A separate store loaded from prism.bin, so the checks see only what the bridge wrote to
    // disk, not its in-memory state.
    std::unique_ptr<PrismStore> load_saved() {
        auto saved = std::make_unique<PrismStore>();
        saved->load(dir.file("prism.bin"));
        return saved;
    }

    TempDir dir;
    // 30 seconds into the 10:00 minute, so the 09:59 bar is the newest closed one.
    FakeFetcher fetcher{kTen + 30'000};  // 10:00:30: the bar of 09:59 is the newest closed one
    PrismBridge bridge;
    SignalLog log;
};

// ---- Resampling through the queue and the I/O thread -------------------------------

TEST_F(PrismBridgeTest, FollowedKlinesBecomeBarsOnDiskAndOthersAreIgnored) {
    bridge.init_bare({"BTCUSDT"});
    // Queued before the I/O thread exists, so the test expects it not to be stored.
    enqueue_minute("BTCUSDT", kTen - kMinute);  // before start_io: dropped
    // The last argument marks the kline as not closed, and the test expects it to be left out of
    // the store.
    bridge.on_1m_candle("BTCUSDT", 1, 2, 0.5, 1.5, 3, kTen + kMinute - 1, false);  // not closed
    bridge.start_io(KlineFetcher{});

    for (int m = 0; m < 15; ++m) {
        enqueue_minute("BTCUSDT", kTen + m * kMinute, 1.0 + m);
        // Same open time as the kline just queued, with a far larger volume; the 5-minute volume
        // check below shows it is not added a second time.
        if (m == 2) enqueue_minute("BTCUSDT", kTen + m * kMinute, 1000.0);  // a reconnect's replay
        // XRPUSDT was not given to init_bare, so none of its bars should reach the store.
        enqueue_minute("XRPUSDT", kTen + m * kMinute);                      // streamed, not followed
    }
    bridge.shutdown();

    const std::unique_ptr<PrismStore> saved = load_saved();
    EXPECT_TRUE(saved->get("XRPUSDT", Timeframe::Min1).empty());
    const std::vector<StoredCandle> minutes = saved->get("BTCUSDT", Timeframe::Min1);
    ASSERT_EQ(minutes.size(), 15u);  // neither the early nor the unclosed kline
    // The first stored minute is the one opening at kTen, whose close is kTen + 1 min.
    EXPECT_EQ(minutes.front().time_ms, kTen + kMinute);

    const std::vector<StoredCandle> five = saved->get("BTCUSDT", Timeframe::Min5);
    // Fifteen minutes from kTen fill three 5-minute bars and one 15-minute bar. The 30-minute bar
    // is still open, so nothing is stored for it yet.
    ASSERT_EQ(five.size(), 3u);
    EXPECT_DOUBLE_EQ(five[0].volume, 1.0 + 2.0 + 3.0 + 4.0 + 5.0);  // the repeat was not folded in
    const std::vector<StoredCandle> quarter = saved->get("BTCUSDT", Timeframe::Min15);
    ASSERT_EQ(quarter.size(), 1u);
    EXPECT_EQ(quarter[0].time_ms, kTen + 15 * kMinute);
    EXPECT_DOUBLE_EQ(quarter[0].open, rest_candle(kTen, kMinute).open);
    EXPECT_DOUBLE_EQ(quarter[0].close, rest_candle(kTen + 14 * kMinute, kMinute).close);
    // Minute m has volume 1 + m, so the fifteen add up to 1 + 2 + ... + 15 = 120.
    EXPECT_DOUBLE_EQ(quarter[0].volume, 15.0 * 16.0 / 2.0);
    EXPECT_TRUE(saved->get("BTCUSDT", Timeframe::Min30).empty());  // still in progress
}

TEST_F(PrismBridgeTest, FinishedBarsReachTheEngineAndTheRunDetector) {
    bridge.init_bare({"BTCUSDT"});
    log.attach(*bridge.engine);
    bridge.start_io(KlineFetcher{});
    for (int m = 0; m < 5; ++m) enqueue_minute("BTCUSDT", kTen + m * kMinute);

    // The wait ends on the 5-minute signal closing at kTen + 5 min. By then the five 1-minute bars
    // have also gone to the engine and to barman, whose history holds one symbol per bar.
    ASSERT_TRUE(log.wait([](const auto& s) { return has_signal_at(s, Timeframe::Min5, kTen + 5 * kMinute); }));
    const std::vector<PrismSignal> got = log.all();
    EXPECT_EQ(count_tf(got, Timeframe::Min1), 5u);
    EXPECT_EQ(count_tf(got, Timeframe::Min5), 1u);
    EXPECT_EQ(bridge.barman.get_debug_history("BTCUSDT", Timeframe::Min1).size(), 5u);
}

TEST_F(PrismBridgeTest, SavesWhileRunningOnceTheIntervalHasPassed) {
    // With a zero interval, a save is due as soon as anything has been processed, so prism.bin
    // should show the minute without a shutdown.
    bridge.save_interval = 0ms;
    bridge.init_bare({"BTCUSDT"});
    bridge.start_io(KlineFetcher{});
    enqueue_minute("BTCUSDT", kTen);

    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    bool on_disk = false;
    // Loads prism.bin again every 5 ms until the minute closing at kTen + 1 min shows up or the
    // deadline passes.
    while (!on_disk && std::chrono::steady_clock::now() < deadline) {
        on_disk = load_saved()->last_close_ms("BTCUSDT", Timeframe::Min1) == kTen + kMinute;
        if (!on_disk) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(on_disk);
    // The save happened while running: the I/O thread is still up afterwards.
    EXPECT_TRUE(bridge.io_running());
}

// ---- Gap fill -----------------------------------------------------------------------

TEST_F(PrismBridgeTest, GapFillStartsAtTheNewestStoredBarButNoMoreThan600BarsBack) {
    // Each case gives last_close_ms and the first start the fetch should ask for. A block closing
    // at 09:00 has its newest bar opening at 08:00, and that bar is fetched again. Starts are
    // limited to 600 hourly bars before the 10:00 bar in progress. 599 hours back gives a newest
    // open 600 hours back, the same as that limit. An end of 0 is expected in every case.
    const int64_t hour = tf_ms(Timeframe::Hour1);
    const int64_t open_bar = kTen;  // the 1h bar of 10:00 is in progress at 10:00:30
    struct Case {
        const char* name;
        int64_t last_close_ms;
        int64_t expected_start;
    } cases[] = {
        {"empty block: the newest bars", 0, 0},
        {"fresh block ending 09:00: refetch from 08:00", open_bar - hour, open_bar - 2 * hour},
        {"stale block: 600 bars back", open_bar - 2000 * hour, open_bar - 600 * hour},
        {"600 bars old exactly", open_bar - 599 * hour, open_bar - 600 * hour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fetcher per case, so calls[0] is this case's first request and nothing is left
        // over from the previous case.
        FakeFetcher f(fetcher.now());
        bridge.fetch_gap("ETHUSDT", Timeframe::Hour1, "1h", c.last_close_ms, f.fn());
        const std::vector<FakeFetcher::Call> calls = f.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].symbol, "ETHUSDT");
        EXPECT_EQ(calls[0].label, "1h");
        EXPECT_EQ(calls[0].start, c.expected_start);
        EXPECT_EQ(calls[0].end, 0);
    }
}

// Ten stored minutes, about 5000 minutes old. The gap fill should be limited to 600 bars before
// kTen. The first page of 500 covers opens kTen - 600 min to kTen - 101 min, and the second starts
// at kTen - 100 min and ends with the 09:59 bar, 600 bars in all.
TEST_F(PrismBridgeTest, LongGapIsFetchedPageByPageUntilCaughtUp) {
    const int64_t newest_open = kTen - kMinute;
    bridge.store.put_history("BTCUSDT", Timeframe::Min1, stored_bars(newest_open - 5000 * kMinute, 10, Timeframe::Min1));

    const int32_t stored =
        bridge.fetch_gap("BTCUSDT", Timeframe::Min1, "1m", bridge.store.last_close_ms("BTCUSDT", Timeframe::Min1),
                         fetcher.fn());

    const std::vector<FakeFetcher::Call> calls = fetcher.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].start, kTen - 600 * kMinute);
    EXPECT_EQ(calls[1].start, kTen - 100 * kMinute);
    EXPECT_EQ(stored, 600);
    const std::vector<StoredCandle> block = bridge.store.get("BTCUSDT", Timeframe::Min1);
    // The ten old bars are dropped rather than kept with a 4400-minute hole before the fetched
    // ones.
    ASSERT_EQ(block.size(), 600u);  // the old bars are trimmed away, no hole is left
    for (size_t i = 1; i < block.size(); ++i) ASSERT_EQ(block[i].time_ms - block[i - 1].time_ms, kMinute);
    EXPECT_EQ(block.back().time_ms, kTen);
}

TEST_F(PrismBridgeTest, GapFillMergesTheOverlapWithStoredBars) {
    const int64_t hour = tf_ms(Timeframe::Hour1);
    // Stored 00:00..07:00 opens; the fetch refetches 07:00 and adds 08:00 and 09:00.
    bridge.store.put_history("BTCUSDT", Timeframe::Hour1, stored_bars(kTen - 10 * hour, 8, Timeframe::Hour1));
    // Eight stored bars open from kTen - 10 h to kTen - 3 h, so the last close is kTen - 2 h. The
    // fetch starts at the newest stored open, kTen - 3 h, and returns three bars; they merge into
    // ten evenly spaced bars with no duplicate.
    const int32_t stored = bridge.fetch_gap("BTCUSDT", Timeframe::Hour1, "1h",
                                            bridge.store.last_close_ms("BTCUSDT", Timeframe::Hour1), fetcher.fn());
    EXPECT_EQ(stored, 3);
    const std::vector<StoredCandle> block = bridge.store.get("BTCUSDT", Timeframe::Hour1);
    ASSERT_EQ(block.size(), 10u);
    for (size_t i = 1; i < block.size(); ++i) EXPECT_EQ(block[i].time_ms - block[i - 1].time_ms, hour);
    EXPECT_EQ(block.back().time_ms, kTen);
    // Three bars fit in one page, so no second request is made.
    EXPECT_EQ(fetcher.calls().size(), 1u);
}

// Each case spoils the middle of three hourly bars. The other two must still be stored, and the
// count returned must be 2.
TEST_F(PrismBridgeTest, UnusableRestCandlesAreNotStored) {
    const int64_t hour = tf_ms(Timeframe::Hour1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(RestCandle&)> spoil;
    } cases[] = {
        {"NaN close", [&](RestCandle& c) { c.close = nan; }},
        {"infinite high", [&](RestCandle& c) { c.high = inf; }},
        {"NaN volume", [&](RestCandle& c) { c.volume = nan; }},
        {"high below low", [](RestCandle& c) { std::swap(c.high, c.low); }},
        {"open time off the hour", [](RestCandle& c) { c.open_time += kMinute; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bridge per case, so the store starts empty. now_ms is set because gap fill reads
        // the clock.
        PrismBridge b;
        b.now_ms = [&] { return fetcher.now(); };
        FakeFetcher f(fetcher.now());
        f.set_reply([&](const std::string&, int64_t) {
            std::vector<RestCandle> page = {rest_candle(kTen - 3 * hour, hour), rest_candle(kTen - 2 * hour, hour),
                                        rest_candle(kTen - hour, hour)};
            c.spoil(page[1]);
            return page;
        });
        EXPECT_EQ(b.fetch_gap("BTCUSDT", Timeframe::Hour1, "1h", 0, f.fn()), 2);
        const std::vector<StoredCandle> block = b.store.get("BTCUSDT", Timeframe::Hour1);
        ASSERT_EQ(block.size(), 2u);
        EXPECT_EQ(block[0].time_ms, kTen - 2 * hour);
        EXPECT_EQ(block[1].time_ms, kTen);
    }
}

// Each case gives the stored bars (by close time), the latest time the exchange already answered
// for, and the start first_missing should return. Per the cases: 0 means fetch the newest bars,
// nullopt means nothing to fetch, and otherwise the close time of the newest bar before the hole.
// The calls use a window of 600 periods and 300 as the other limit.
TEST(CandleGaps, FirstMissingBar) {
    const int64_t p = kMinute;
    const int64_t end = kTen;  // the end of the newest closed bar
    // Bars (by their end) from `from` to `to`, on the grid.
    auto block = [&](std::vector<std::pair<int64_t, int64_t>> runs) {
        // Closes from `from` to `to` inclusive, one period apart, with fixed prices.
        std::vector<StoredCandle> out;
        for (const auto& [from, to] : runs)
            for (int64_t t = from; t <= to; t += p) out.push_back(StoredCandle{t, 1, 2, 0.5, 1.5, 1});
        return out;
    };
    struct Case {
        const char* name;
        std::vector<StoredCandle> bars;
        int64_t answered;
        std::optional<int64_t> expected;
    } cases[] = {
        {"empty: the newest bars", {}, 0, int64_t{0}},
        {"whole up to the newest closed bar", block({{end - 399 * p, end}}), 0, std::nullopt},
        {"the newest bars not there yet", block({{end - 399 * p, end - 3 * p}}), 0, end - 3 * p},
        {"an outage's hole", block({{end - 399 * p, end - 10 * p}, {end - 6 * p, end}}), 0, end - 10 * p},
        {"a hole the exchange answered for", block({{end - 399 * p, end - 10 * p}, {end - 6 * p, end}}), end - 5 * p,
         std::nullopt},
        {"a few bars, not warm: the whole window", block({{end - 2 * p, end}}), 0, end - 600 * p},
        {"not warm, older bars answered for", block({{end - 2 * p, end}}), end - 3 * p, std::nullopt},
        {"a hole older than the window", block({{end - 900 * p, end - 700 * p}, {end - 599 * p, end}}), 0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A hole ending at or before `answered` is not reported again, and neither is a hole lying
        // wholly before the 600-period window.
        EXPECT_EQ(first_missing(c.bars, p, end, c.answered, 600, 300), c.expected);
    }
}

// The stream was down for four minutes: the store has a hole in its 1-minute bars
// and 5-minute bars folded short. A bootstrap fills the hole and reads the bars of
// the other timeframes again from before it, and says whether anything is missing.
TEST_F(PrismBridgeTest, BootstrapFillsTheHoleAnOutageLeft) {
    // The two 1-minute blocks close at kTen - 399 min to kTen - 10 min and at kTen - 5 min to
    // kTen. That leaves four missing minutes, closing at kTen - 9 min to kTen - 6 min.
    const int64_t five = tf_ms(Timeframe::Min5);
    bridge.store.put_history("BTCUSDT", Timeframe::Min1, stored_bars(kTen - 400 * kMinute, 390, Timeframe::Min1));
    bridge.store.put_history("BTCUSDT", Timeframe::Min1, stored_bars(kTen - 6 * kMinute, 6, Timeframe::Min1));
    for (Timeframe tf : kAllTimeframes)
        if (tf != Timeframe::Min1) bridge.store.put_history("BTCUSDT", tf, stored_bars(kTen / tf_ms(tf) * tf_ms(tf) - 400 * tf_ms(tf), 400, tf));
    const KlineFetcher offline = [](const std::string&, const std::string&, int64_t, int64_t) {
        return std::vector<RestCandle>{};
    };

    // The offline fetcher returns no bars, so the hole stays and the bootstrap reports it; the
    // real fetcher then fills it.
    EXPECT_FALSE(bridge.sync_bootstrap_symbol("BTCUSDT", offline)) << "the hole is still there";
    EXPECT_TRUE(bridge.sync_bootstrap_symbol("BTCUSDT", fetcher.fn()));

    const std::vector<StoredCandle> minutes = bridge.store.get("BTCUSDT", Timeframe::Min1);
    for (size_t i = 1; i < minutes.size(); ++i) ASSERT_EQ(minutes[i].time_ms - minutes[i - 1].time_ms, kMinute) << i;
    EXPECT_EQ(minutes.back().time_ms, kTen);
    std::map<std::string, int64_t> starts;
    for (const FakeFetcher::Call& call : fetcher.calls()) starts.emplace(call.label, call.start);
    // The 1-minute fetch restarts at the open of the last bar before the hole, which closes at
    // kTen - 10 min.
    EXPECT_EQ(starts["1m"], kTen - 11 * kMinute);  // the newest bar before the hole, again
    // The 5-minute bar that holds the hole opens at kTen - 10 min; the fetch starts one bar
    // earlier, at kTen - 15 min.
    EXPECT_EQ(starts["5m"], kTen - 10 * kMinute - five);  // from the 5-minute bar before the hole's
    EXPECT_EQ(starts.count("1d"), 0u) << "the day in progress has not closed";

    // One minute later only the minute opening at kTen has closed. The next bootstrap should make
    // a single request, from the newest stored open kTen - 1 min, and not ask for the filled hole
    // again.
    fetcher.set_now(fetcher.now() + kMinute);  // nothing is asked again for the hole
    const size_t calls = fetcher.calls().size();
    EXPECT_TRUE(bridge.sync_bootstrap_symbol("BTCUSDT", fetcher.fn()));
    ASSERT_EQ(fetcher.calls().size(), calls + 1);
    EXPECT_EQ(fetcher.calls().back().start, kTen - kMinute);
}

TEST_F(PrismBridgeTest, FailingFetcherStoresNothing) {
    // An empty fetcher and one that throws both store nothing and return 0.
    EXPECT_EQ(bridge.fetch_gap("BTCUSDT", Timeframe::Min5, "5m", 0, KlineFetcher{}), 0);
    KlineFetcher throwing = [](const std::string&, const std::string&, int64_t, int64_t) -> std::vector<RestCandle> {
        throw std::runtime_error("no route");
    };
    EXPECT_EQ(bridge.fetch_gap("BTCUSDT", Timeframe::Min5, "5m", 0, throwing), 0);
    EXPECT_TRUE(bridge.store.get("BTCUSDT", Timeframe::Min5).empty());
}

// ---- Bootstrap ----------------------------------------------------------------------

TEST_F(PrismBridgeTest, BootstrapFetchesTheSevenTimeframesInOrder) {
    bridge.init_bare({"BTCUSDT"});
    // With an empty store, each timeframe is asked for its newest bars once (start and end 0), in
    // the order 1m to 1d. Each reply is a full page of 500.
    bridge.sync_bootstrap_symbol("BTCUSDT", fetcher.fn());

    const std::vector<FakeFetcher::Call> calls = fetcher.calls();
    const std::vector<std::string> labels = {"1m", "5m", "15m", "30m", "1h", "4h", "1d"};
    ASSERT_EQ(calls.size(), labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(calls[i].symbol, "BTCUSDT");
        EXPECT_EQ(calls[i].label, labels[i]);
        EXPECT_EQ(calls[i].start, 0);  // nothing stored yet
        EXPECT_EQ(calls[i].end, 0);
    }
    // barman's ring for 1d is rebuilt from the 500 stored day bars and keeps ten symbols.
    for (Timeframe tf : kAllTimeframes) EXPECT_EQ(bridge.store.get("BTCUSDT", tf).size(), 500u) << tf_label(tf);
    // The run detector was rebuilt from the filled store.
    EXPECT_EQ(bridge.barman.get_debug_history("BTCUSDT", Timeframe::Day1).size(), 10u);
}

TEST_F(PrismBridgeTest, ReplaySplitsOlderBarsAsHistoryFromTheNewest30Live) {
    struct Case {
        int stored;
        size_t live;
    } cases[] = {{600, 30}, {20, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        PrismBridge b;
        // A separate bridge and directory per case, so the fixture's bridge and fetcher play no
        // part here.
        TempDir d;
        b.data_dir = d.dir();
        b.bootstrap_pause = 0ms;
        b.init_bare({"SOLUSDT"});
        SignalLog signals;
        signals.attach(*b.engine);
        const int64_t hour = tf_ms(Timeframe::Hour1);
        b.store.put_history("SOLUSDT", Timeframe::Hour1, stored_bars(kTen - c.stored * hour, c.stored, Timeframe::Hour1));

        b.sync_bootstrap_symbol("SOLUSDT", KlineFetcher{});  // no network: the stored history only

        ASSERT_TRUE(signals.wait([&](const auto& s) { return s.size() >= c.live; }));
        const std::vector<PrismSignal> got = signals.all();
        EXPECT_EQ(got.size(), c.live);
        EXPECT_EQ(count_tf(got, Timeframe::Hour1), c.live);
        EXPECT_EQ(got.front().time_ms, kTen - static_cast<int64_t>(c.live - 1) * hour);
        EXPECT_EQ(got.back().time_ms, kTen);
        // Every stored bar reaches the engine once, as history or live, but only the newest ones
        // publish signals, ending at the bar closing at kTen.
        EXPECT_EQ(b.engine->snapshot("SOLUSDT").run_count, c.stored);  // every bar once
        // signals was declared after b and is destroyed first, so b's workers are stopped here
        // while it still exists.
        b.shutdown();
    }
}

TEST_F(PrismBridgeTest, LaterBootstrapsHandTheEngineOnlyNewerBars) {
    bridge.init_bare({"BTCUSDT"});
    log.attach(*bridge.engine);
    bridge.sync_bootstrap_symbol("BTCUSDT", fetcher.fn());
    // After one bootstrap: 30 live signals per timeframe, seven timeframes.
    ASSERT_TRUE(log.wait([](const auto& s) { return s.size() >= 7 * 30; }));
    const int32_t first_count = bridge.engine->snapshot("BTCUSDT").run_count;
    EXPECT_EQ(first_count, 7 * 500);

    // A re-bootstrap with nothing new, then one two minutes later.
    bridge.sync_bootstrap_symbol("BTCUSDT", fetcher.fn());
    // The re-bootstrap just above has no new closed bar. After two more minutes, two 1-minute bars
    // close, and they should be the only new bars handed to the engine.
    fetcher.set_now(fetcher.now() + 2 * kMinute);
    bridge.sync_bootstrap_symbol("BTCUSDT", fetcher.fn());

    // Bars of one symbol are processed in order, so once the newest minute has been
    // published everything queued before it has been too.
    ASSERT_TRUE(log.wait([](const auto& s) { return has_signal_at(s, Timeframe::Min1, kTen + 2 * kMinute); }));
    const std::vector<PrismSignal> got = log.all();
    EXPECT_EQ(got.size(), 7u * 30u + 2u);
    EXPECT_EQ(count_tf(got, Timeframe::Min1), 32u);
    EXPECT_EQ(bridge.engine->snapshot("BTCUSDT").run_count, first_count + 2);
}

TEST_F(PrismBridgeTest, ARebootstrapFetchesOnlyTimeframesWithAGap) {
    bridge.init_bare({"BTCUSDT"});
    bridge.sync_bootstrap_symbol("BTCUSDT", fetcher.fn());
    ASSERT_EQ(fetcher.calls().size(), 7u);

    bridge.sync_bootstrap_symbol("BTCUSDT", fetcher.fn());  // a stream restart moments later
    // A re-bootstrap right away finds no gap on any timeframe and should not call the fetcher.
    EXPECT_EQ(fetcher.calls().size(), 7u);

    // At 10:02:30 only 1m has new closed bars; the 5-minute bar opening at 10:00 is still open.
    fetcher.set_now(fetcher.now() + 2 * kMinute);  // 10:02:30: two 1-minute bars have closed
    bridge.sync_bootstrap_symbol("BTCUSDT", fetcher.fn());
    const std::vector<FakeFetcher::Call> calls = fetcher.calls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls.back().label, "1m");
    EXPECT_EQ(bridge.store.last_close_ms("BTCUSDT", Timeframe::Min1), kTen + 2 * kMinute);
}

TEST_F(PrismBridgeTest, LiveBarsAlreadyReplayedAreNotHandedOverAgain) {
    bridge.init_bare({"BTCUSDT"});
    log.attach(*bridge.engine);
    bridge.start_io(KlineFetcher{});
    bridge.sync_bootstrap_symbol("BTCUSDT", fetcher.fn());  // stores and replays up to the 09:59 minute
    ASSERT_TRUE(log.wait([](const auto& s) { return s.size() >= 7 * 30; }));
    const int32_t after_bootstrap = bridge.engine->snapshot("BTCUSDT").run_count;

    // This minute closes at kTen, which the bootstrap already replayed, so the engine should not
    // get it again.
    enqueue_minute("BTCUSDT", kTen - kMinute);  // the stream replays 09:59 after its restart
    enqueue_minute("BTCUSDT", kTen);            // and then goes on

    ASSERT_TRUE(log.wait([](const auto& s) { return has_signal_at(s, Timeframe::Min1, kTen + kMinute); }));
    // The engine should count 30 replayed minutes plus only the minute opening at kTen.
    EXPECT_EQ(count_tf(log.all(), Timeframe::Min1), 31u);
    EXPECT_EQ(bridge.engine->snapshot("BTCUSDT").run_count, after_bootstrap + 1);
}

TEST_F(PrismBridgeTest, FirstReplayAfterAFailedBootstrapSkipsBarsTheStreamAlreadyGave) {
    const KlineFetcher offline = [](const std::string&, const std::string&, int64_t, int64_t) {
        return std::vector<RestCandle>{};
    };
    bridge.init_bare({"BTCUSDT"});
    log.attach(*bridge.engine);
    // An empty store and an empty REST reply: the bootstrap has nothing to replay.
    bridge.sync_bootstrap_symbol("BTCUSDT", offline);  // empty store, REST fails: nothing replayed
    bridge.start_io(offline);
    for (int m = 0; m < 3; ++m) enqueue_minute("BTCUSDT", kTen + m * kMinute);
    ASSERT_TRUE(log.wait([](const auto& s) { return has_signal_at(s, Timeframe::Min1, kTen + 3 * kMinute); }));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The store is written by the I/O thread after it publishes, so poll until all three minutes
    // are there.
    while (bridge.store.get("BTCUSDT", Timeframe::Min1).size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(bridge.store.get("BTCUSDT", Timeframe::Min1).size(), 3u);
    const int32_t before_restart = bridge.engine->snapshot("BTCUSDT").run_count;

    // This replay finds the three stored minutes the stream already handed over, and must skip
    // them; only the next streamed minute adds to the engine's count.
    bridge.sync_bootstrap_symbol("BTCUSDT", offline);  // the re-bootstrap after a stream restart
    enqueue_minute("BTCUSDT", kTen + 3 * kMinute);

    ASSERT_TRUE(log.wait([](const auto& s) { return has_signal_at(s, Timeframe::Min1, kTen + 4 * kMinute); }));
    EXPECT_EQ(bridge.engine->snapshot("BTCUSDT").run_count, before_restart + 1);
    EXPECT_EQ(count_tf(log.all(), Timeframe::Min1), 4u);
}

TEST_F(PrismBridgeTest, NewWatchListSymbolWakesTheIoThread) {
    // The periodic wake-up is an hour away, so the bootstrap can only start in time if
    // set_watchlist wakes the I/O thread.
    bridge.io_wake = std::chrono::hours(1);  // only a wake-up can start the bootstrap in time
    bridge.init_bare({"BTCUSDT"});
    bridge.start_io(fetcher.fn());
    bridge.set_watchlist({"BTCUSDT", "ADAUSDT"});

    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (fetcher.calls().size() < 7 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(fetcher.calls().size(), 7u);
    const std::vector<std::string> followed = bridge.engine->active_symbols();
    EXPECT_NE(std::find(followed.begin(), followed.end(), "ADAUSDT"), followed.end());
}

TEST_F(PrismBridgeTest, FollowsAtMostTheCapOfSymbols) {
    std::vector<std::string> many;
    for (size_t i = 0; i < PrismBridge::kMaxFollowed + 50; ++i) {
        std::string symbol = "S";
        // 100000 + i keeps every name distinct and the same length.
        symbol += std::to_string(100000 + i);
        symbol += "USDT";
        many.push_back(symbol);
    }
    bridge.init_bare({"BTCUSDT"});
    bridge.set_watchlist(many);
    // A short wake period lets the I/O thread work through the long list while the loop below
    // polls.
    bridge.io_wake = 5ms;
    bridge.start_io(KlineFetcher{});
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (bridge.engine->active_symbols().size() < PrismBridge::kMaxFollowed &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    bridge.shutdown();
    // The count is read after shutdown, so it is final: exactly the cap, not the 50 extra symbols.
    EXPECT_EQ(bridge.engine->active_symbols().size(), PrismBridge::kMaxFollowed);
}

// The user's parameters reach the symbols the engine follows, now and later, and
// never make it follow more: a watch list of 10,000 costs at most the cap.
TEST_F(PrismBridgeTest, ParametersReachFollowedSymbolsOnlyAndThoseFollowedLater) {
    EngineParams params;
    params.config.thr_trend = 30.0;
    params.fallback.rsi_bull_low = 60.0;
    // The NOTLISTED override is for a symbol that is never followed, so it must never yield a
    // resolved config.
    params.per_symbol["ADAUSDT"].k_atr = 1.7;
    params.per_symbol["NOTLISTED"].k_atr = 1.9;

    bridge.init_bare({"BTCUSDT"});
    // With no I/O thread yet, the parameters reach the engine at once, and the fallback shows up
    // in a followed symbol's resolved config.
    bridge.set_params(params);  // before the I/O thread: handed over at once
    EXPECT_EQ(bridge.engine->config().thr_trend, 30.0);
    ASSERT_TRUE(bridge.engine->resolved_config("BTCUSDT"));
    EXPECT_EQ(bridge.engine->resolved_config("BTCUSDT")->thr_trend, 30.0);
    EXPECT_EQ(bridge.engine->resolved_config("BTCUSDT")->rsi_bull_low, 60.0);

    std::vector<std::string> watch_list{"BTCUSDT", "ADAUSDT"};
    // 10,002 symbols, far above kMaxFollowed; the assertion after shutdown expects exactly the
    // cap.
    for (int i = 0; i < 10'000; ++i) watch_list.push_back("W" + std::to_string(i) + "USDT");
    bridge.io_wake = 5ms;
    bridge.start_io(KlineFetcher{});
    bridge.set_watchlist(watch_list);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (bridge.engine->active_symbols().size() < PrismBridge::kMaxFollowed &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(bridge.engine->resolved_config("ADAUSDT"));
    EXPECT_EQ(bridge.engine->resolved_config("ADAUSDT")->k_atr, 1.7);

    // A change while the I/O thread runs reaches every followed symbol on that thread.
    params.per_symbol["ADAUSDT"].k_atr = 1.2;
    params.config.thr_trend = 35.0;
    // With the I/O thread running, the change arrives later, so poll both symbols until it lands.
    // The deadline is the same one used by the wait above.
    bridge.set_params(params);
    while ((bridge.engine->resolved_config("ADAUSDT")->k_atr != 1.2 ||
            bridge.engine->resolved_config("BTCUSDT")->thr_trend != 35.0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(bridge.engine->resolved_config("ADAUSDT")->k_atr, 1.2);
    EXPECT_EQ(bridge.engine->resolved_config("BTCUSDT")->thr_trend, 35.0);
    bridge.shutdown();
    EXPECT_EQ(bridge.engine->active_symbols().size(), PrismBridge::kMaxFollowed);
    EXPECT_FALSE(bridge.engine->resolved_config("NOTLISTED"));
}

TEST_F(PrismBridgeTest, NewWatchListSymbolIsFollowedAndBootstrappedOnTheIoThread) {
    bridge.init_bare({"BTCUSDT"});
    bridge.set_watchlist({"BTCUSDT", "ADAUSDT"});
    // The watch list is set before start_io, and the new symbol's bootstrap is still expected to
    // run on the I/O thread.
    bridge.start_io(fetcher.fn());

    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (fetcher.calls().size() < 7 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    // Queued after the bootstrap's calls, so it should land on top of the fetched bars and be
    // saved by the shutdown below.
    enqueue_minute("ADAUSDT", kTen);
    bridge.shutdown();

    const std::vector<FakeFetcher::Call> calls = fetcher.calls();
    ASSERT_EQ(calls.size(), 7u);
    for (const FakeFetcher::Call& c : calls) EXPECT_EQ(c.symbol, "ADAUSDT");
    const std::unique_ptr<PrismStore> saved = load_saved();
    EXPECT_EQ(saved->last_close_ms("ADAUSDT", Timeframe::Min1), kTen + kMinute);
    EXPECT_EQ(saved->get("ADAUSDT", Timeframe::Hour1).size(), 500u);
}

TEST_F(PrismBridgeTest, ReplacingTheFetcherWhileRunningReachesLaterBootstraps) {
    FakeFetcher second(fetcher.now());
    // Small pages keep each of the many bootstraps below quick.
    fetcher.set_page(20);
    second.set_page(20);
    bridge.init_bare({"BTCUSDT"});
    bridge.start_io(fetcher.fn());
    std::thread replacer([&] {
        // start_io on a running bridge is expected to only replace the fetcher, and is called 200
        // times while the watch list keeps changing on this thread.
        for (int i = 0; i < 200; ++i) bridge.start_io(second.fn());
    });
    for (int i = 0; i < 20; ++i) bridge.set_watchlist({"SYM" + std::to_string(i) + "USDT"});
    replacer.join();
    bridge.set_watchlist({"LASTUSDT"});
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    auto last_done = [&] {
        const auto calls = second.calls();
        // Seven requests for LASTUSDT on the second fetcher show that the last replacement reached
        // a bootstrap that started later.
        return std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.symbol == "LASTUSDT"; }) == 7;
    };
    while (!last_done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(last_done());
}

// ---- Shutdown -----------------------------------------------------------------------

TEST_F(PrismBridgeTest, ShutdownDrainsTheQueueIntoPrismBin) {
    bridge.init_bare({"BTCUSDT", "ETHUSDT"});
    bridge.start_io(KlineFetcher{});
    // Four hours of minutes for two symbols; shutdown is expected to process all of them before
    // returning.
    for (int m = 0; m < 240; ++m) {
        enqueue_minute("BTCUSDT", kTen + m * kMinute);
        enqueue_minute("ETHUSDT", kTen + m * kMinute);
    }
    bridge.shutdown();
    EXPECT_FALSE(bridge.io_running());

    const std::unique_ptr<PrismStore> saved = load_saved();
    for (const char* symbol : {"BTCUSDT", "ETHUSDT"}) {
        SCOPED_TRACE(symbol);
        EXPECT_EQ(saved->get(symbol, Timeframe::Min1).size(), 240u);
        EXPECT_EQ(saved->get(symbol, Timeframe::Hour1).size(), 4u);
        // Per the comment, the 4h bar open at 08:00 closes at kTen + 2 h, so it is stored. The
        // next one is still open after 240 minutes.
        EXPECT_EQ(saved->get(symbol, Timeframe::Hour4).size(), 1u);  // 10:00..11:59 of the 08:00 bar
        EXPECT_EQ(saved->last_close_ms(symbol, Timeframe::Hour4), kTen + 2 * 60 * kMinute);
    }
    // Klines after shutdown are dropped.
    enqueue_minute("BTCUSDT", kTen + 240 * kMinute);
    // Even when the queue is processed and flushed by hand after shutdown, the late kline must not
    // reach the store.
    bridge.process_queue();
    bridge.store.flush_pending();
    EXPECT_EQ(bridge.store.get("BTCUSDT", Timeframe::Min1).size(), 240u);
}

TEST_F(PrismBridgeTest, ShutdownWithoutStartIoSavesNothingAndStopsTheEngine) {
    bridge.init_bare({"BTCUSDT"});
    bridge.shutdown();
    // Without start_io nothing is written to disk, and the engine is stopped anyway.
    EXPECT_FALSE(std::filesystem::exists(dir.file("prism.bin")));
    EXPECT_FALSE(bridge.engine->running());
}

TEST_F(PrismBridgeTest, SecondShutdownDoesNothing) {
    bridge.init_bare({"BTCUSDT"});
    bridge.start_io(KlineFetcher{});
    bridge.shutdown();
    ASSERT_TRUE(std::filesystem::exists(dir.file("prism.bin")));
    std::filesystem::remove(dir.file("prism.bin"));
    // Removing the file first proves that the second shutdown writes nothing.
    bridge.shutdown();
    EXPECT_FALSE(std::filesystem::exists(dir.file("prism.bin")));
    // Stopped for good: a late start_io does not bring the I/O thread back.
    bridge.start_io(KlineFetcher{});
    EXPECT_FALSE(bridge.io_running());
}

TEST_F(PrismBridgeTest, ShutdownFinishesTheBootstrapUnderWayAndDropsTheQueuedOnes) {
    bridge.init_bare({"BTCUSDT"});
    // The first fetch will block, so the test can stop the bridge while a bootstrap is in
    // progress.
    fetcher.hold();
    bridge.start_io(fetcher.fn());
    bridge.set_watchlist({"AAAUSDT", "BBBUSDT", "CCCUSDT"});
    ASSERT_TRUE(fetcher.wait_until_held());

    std::thread stopper([&] { bridge.shutdown(); });
    while (bridge.io_running()) std::this_thread::yield();
    fetcher.release();
    stopper.join();

    const std::vector<FakeFetcher::Call> calls = fetcher.calls();
    ASSERT_EQ(calls.size(), 7u);
    // Only the bootstrap that was under way finishes its seven requests; the symbols still queued
    // get none.
    for (const FakeFetcher::Call& c : calls) EXPECT_EQ(c.symbol, "AAAUSDT");
    const std::unique_ptr<PrismStore> saved = load_saved();
    EXPECT_EQ(saved->get("AAAUSDT", Timeframe::Day1).size(), 500u);
    EXPECT_TRUE(saved->get("BBBUSDT", Timeframe::Min1).empty());
}

TEST(PrismBridgeLifecycle, WithoutInitEverythingIsANoOp) {
    // Without init_bare there is no engine: every call must do nothing, last_score gives 0, and
    // two shutdowns in a row are fine.
    PrismBridge b;
    b.set_watchlist({"BTCUSDT"});
    b.enqueue_1m_candle("BTCUSDT", 1, 2, 0.5, 1.5, 1, kTen + kMinute - 1);
    b.on_1m_candle("BTCUSDT", 1, 2, 0.5, 1.5, 1, kTen + kMinute - 1, true);
    EXPECT_EQ(b.last_score("BTCUSDT"), 0.0);
    b.shutdown();
    b.shutdown();
    EXPECT_FALSE(b.engine);
}

} // namespace
