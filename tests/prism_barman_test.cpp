// ctest-libs: prism
// ctest-labels: tsan
#include "prism/barman_engine.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Prism;

namespace {

constexpr int64_t kMin15 = 15 * 60'000;
constexpr int64_t kT0 = 1'700'000'100'000 / kMin15 * kMin15;  // aligned to 15 minutes

StoredCandle bar(int64_t time, double open, double close) {
    return StoredCandle{time, open, std::max(open, close) + 1.0, std::min(open, close) - 1.0, close, 10.0};
}
StoredCandle up(int64_t time) { return bar(time, 100.0, 101.0); }
StoredCandle down(int64_t time) { return bar(time, 101.0, 100.0); }
StoredCandle flat(int64_t time) { return bar(time, 100.0, 100.0); }

// Feeds one candle and returns the signals it produced.
std::vector<BarmanSignal> feed(BarmanEngine& b, const StoredCandle& c, const std::string& sym = "BTCUSDT",
                               Timeframe tf = Timeframe::Min15) {
    b.on_new_candle(sym, tf, c);
    return b.drain_signals();
}

} // namespace

TEST(BarmanEngineTest, KeyIsSymbolColonMinutes) {
    EXPECT_EQ(BarmanEngine::make_key("BTCUSDT", Timeframe::Min15), "BTCUSDT:15");
    EXPECT_EQ(BarmanEngine::make_key("ETHUSDT", Timeframe::Day1), "ETHUSDT:1440");
}

TEST(BarmanEngineTest, RisingRunGrowsThenStaysAtTen) {
    BarmanEngine b;
    EXPECT_TRUE(feed(b, down(kT0)).size() == 1);  // a Short run of 1
    for (int k = 1; k <= 12; ++k) {
        const auto sigs = feed(b, up(kT0 + k * kMin15));
        ASSERT_EQ(sigs.size(), 1u) << "candle " << k;
        EXPECT_EQ(sigs[0].direction, Direction::Long);
        EXPECT_EQ(sigs[0].length, std::min(k, 10)) << "candle " << k;
        EXPECT_EQ(sigs[0].time_ms, kT0 + k * kMin15);
        EXPECT_EQ(sigs[0].symbol, "BTCUSDT");
        EXPECT_EQ(sigs[0].tf, Timeframe::Min15);
    }
    EXPECT_EQ(b.get_debug_history("BTCUSDT", Timeframe::Min15), "UUUUUUUUUU");
}

TEST(BarmanEngineTest, TimesNotLaterThanTheNewestAreIgnored) {
    BarmanEngine b;
    EXPECT_TRUE(b.on_new_candle("BTCUSDT", Timeframe::Min15, up(kT0)));
    EXPECT_FALSE(b.on_new_candle("BTCUSDT", Timeframe::Min15, down(kT0)));  // same time, other prices
    EXPECT_FALSE(b.on_new_candle("BTCUSDT", Timeframe::Min15, down(kT0 - kMin15)));
    EXPECT_EQ(b.get_debug_history("BTCUSDT", Timeframe::Min15), "U");
    EXPECT_EQ(b.drain_signals().size(), 1u);
}

TEST(BarmanEngineTest, SpacingAndPrecedingCandleRules) {
    struct Case {
        const char* name;
        std::vector<StoredCandle> candles;
        int expected_length;  // of the last candle's report, 0 for none
        Direction expected_dir;
    };
    const std::vector<Case> cases = {
        // The candle before the run moves the other way: the whole run is reported once.
        {"run of two after a fall", {down(kT0), up(kT0 + kMin15), up(kT0 + 2 * kMin15)}, 2, Direction::Long},
        // A gap inside the run with the candle before the gap moving the same way: nothing.
        {"gap inside a run", {down(kT0), up(kT0 + kMin15), up(kT0 + 3 * kMin15)}, 0, Direction::None},
        // The candle before the run is not checked for spacing.
        {"irregular gap before the run", {down(kT0), up(kT0 + 7 * 60'000)}, 1, Direction::Long},
        {"gap after a fall", {down(kT0), down(kT0 + kMin15), up(kT0 + 5 * kMin15)}, 1, Direction::Long},
        // A flat candle ends every run and reports nothing.
        {"flat candle", {up(kT0), flat(kT0 + kMin15)}, 0, Direction::None},
        {"rise after flat", {up(kT0), flat(kT0 + kMin15), up(kT0 + 2 * kMin15)}, 1, Direction::Long},
        {"falling run of three", {up(kT0), down(kT0 + kMin15), down(kT0 + 2 * kMin15), down(kT0 + 3 * kMin15)}, 3,
         Direction::Short},
        {"single first candle", {down(kT0)}, 1, Direction::Short},
    };
    for (const Case& c : cases) {
        BarmanEngine b;
        std::vector<BarmanSignal> last;
        bool returned = false;
        for (const StoredCandle& candle : c.candles) {
            returned = b.on_new_candle("X", Timeframe::Min15, candle);
            last = b.drain_signals();
        }
        EXPECT_EQ(returned, c.expected_length > 0) << c.name;
        if (c.expected_length == 0) {
            EXPECT_TRUE(last.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(last.size(), 1u) << c.name;
        EXPECT_EQ(last[0].length, c.expected_length) << c.name;
        EXPECT_EQ(last[0].direction, c.expected_dir) << c.name;
    }
}

TEST(BarmanEngineTest, MoveVolatilityAndPattern) {
    BarmanEngine b;
    feed(b, flat(kT0));
    feed(b, up(kT0 + kMin15));
    // A falling run opening at 100 (high 101) and closing at 97 with a low of 96.5.
    feed(b, StoredCandle{kT0 + 2 * kMin15, 100.0, 101.0, 98.5, 99.0, 1.0});
    const auto sigs = feed(b, StoredCandle{kT0 + 3 * kMin15, 99.0, 99.5, 96.5, 97.0, 1.0});
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(sigs[0].direction, Direction::Short);
    EXPECT_EQ(sigs[0].length, 2);
    EXPECT_NEAR(sigs[0].move_pct, 3.0, 1e-12);
    EXPECT_NEAR(sigs[0].volatility_pct, (101.0 - 96.5) / 101.0 * 100.0, 1e-12);
    EXPECT_NEAR(sigs[0].volatility_pct, 4.455, 1e-3);
    // Flat counts as 1 (close >= open), left-filled with zeros.
    const std::array<uint8_t, 10> pattern{0, 0, 0, 0, 0, 0, 1, 1, 2, 2};
    EXPECT_EQ(sigs[0].pattern, pattern);

    // Rising formulas: (L.close - F.open) / F.open and (L.high - F.low) / F.low.
    BarmanEngine r;
    feed(r, StoredCandle{kT0, 100.0, 102.0, 99.0, 101.0, 1.0});
    const auto rs = feed(r, StoredCandle{kT0 + kMin15, 101.0, 105.0, 100.5, 104.0, 1.0});
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_NEAR(rs[0].move_pct, 4.0, 1e-12);
    EXPECT_NEAR(rs[0].volatility_pct, 6.0 / 99.0 * 100.0, 1e-12);
}

TEST(BarmanEngineTest, ZeroBasePriceGivesZeroFigures) {
    BarmanEngine b;
    // A rising candle whose close is below the run's first open cannot happen in one
    // candle, but a zero open can arrive from a broken feed: no infinite percentage.
    const auto sigs = feed(b, StoredCandle{kT0, 0.0, 1.0, 0.0, 1.0, 1.0});
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(sigs[0].move_pct, 0.0);
    EXPECT_EQ(sigs[0].volatility_pct, 0.0);
}

TEST(BarmanEngineTest, CheckOverEveryLength) {
    BarmanEngine b;
    // Ten candles: five falling, then five rising, all 15 minutes apart.
    for (int k = 0; k < 5; ++k) b.on_new_candle("BTCUSDT", Timeframe::Min15, down(kT0 + k * kMin15));
    for (int k = 5; k < 10; ++k) b.on_new_candle("BTCUSDT", Timeframe::Min15, up(kT0 + k * kMin15));
    for (int n = 1; n <= 10; ++n) {
        EXPECT_EQ(b.check("BTCUSDT", Timeframe::Min15, Direction::Long, n), n <= 5) << "n=" << n;
        EXPECT_FALSE(b.check("BTCUSDT", Timeframe::Min15, Direction::Short, n)) << "n=" << n;
        // Without a direction only the spacing is tested.
        EXPECT_TRUE(b.check("BTCUSDT", Timeframe::Min15, Direction::None, n)) << "n=" << n;
    }
    EXPECT_FALSE(b.check("BTCUSDT", Timeframe::Min15, Direction::Long, 0));
    EXPECT_FALSE(b.check("BTCUSDT", Timeframe::Min15, Direction::Long, 11));
    EXPECT_FALSE(b.check("BTCUSDT", Timeframe::Min5, Direction::Long, 1));  // no ring
    EXPECT_FALSE(b.check("ETHUSDT", Timeframe::Min15, Direction::Long, 1));

    int64_t time = 0;
    double move = -1, vol = -1;
    ASSERT_TRUE(b.check("BTCUSDT", Timeframe::Min15, Direction::Long, 3, &time, &move, &vol));
    EXPECT_EQ(time, kT0 + 9 * kMin15);
    EXPECT_NEAR(move, 1.0, 1e-12);               // (101 - 100) / 100
    EXPECT_NEAR(vol, (102.0 - 99.0) / 99.0 * 100.0, 1e-12);

    // A gap between the third and fourth newest candle limits the run to three.
    BarmanEngine g;
    for (int k = 0; k < 2; ++k) g.on_new_candle("X", Timeframe::Min15, up(kT0 + k * kMin15));
    for (int k = 3; k < 6; ++k) g.on_new_candle("X", Timeframe::Min15, up(kT0 + k * kMin15));
    EXPECT_TRUE(g.check("X", Timeframe::Min15, Direction::Long, 3));
    EXPECT_FALSE(g.check("X", Timeframe::Min15, Direction::Long, 4));
    EXPECT_FALSE(g.check("X", Timeframe::Min15, Direction::None, 4));
}

TEST(BarmanEngineTest, DebugHistorySymbolsAndReset) {
    BarmanEngine b;
    EXPECT_EQ(b.get_debug_history("BTCUSDT", Timeframe::Min15), "NO_RING");
    b.on_new_candle("BTCUSDT", Timeframe::Min15, up(kT0));
    b.on_new_candle("BTCUSDT", Timeframe::Min15, flat(kT0 + kMin15));
    b.on_new_candle("BTCUSDT", Timeframe::Min15, down(kT0 + 2 * kMin15));
    EXPECT_EQ(b.get_debug_history("BTCUSDT", Timeframe::Min15), "U.D");
    // A candle at time 0 is not later than a new ring's last time: the ring exists, empty.
    EXPECT_FALSE(b.on_new_candle("ETHUSDT", Timeframe::Hour1, up(0)));
    EXPECT_EQ(b.get_debug_history("ETHUSDT", Timeframe::Hour1), "");
    b.on_new_candle("BTCUSDT", Timeframe::Hour1, up(kT0));

    auto syms = b.symbols();
    std::sort(syms.begin(), syms.end());
    EXPECT_EQ(syms, (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));

    b.reset("BTCUSDT", Timeframe::Min15);
    EXPECT_EQ(b.get_debug_history("BTCUSDT", Timeframe::Min15), "NO_RING");
    EXPECT_EQ(b.get_debug_history("BTCUSDT", Timeframe::Hour1), "U");
}

TEST(BarmanEngineTest, RebuildFromTheStore) {
    constexpr int64_t kHour = 3'600'000;
    PrismStore store;
    std::vector<StoredCandle> eth;
    for (int k = 0; k < 600; ++k) eth.push_back(k % 3 == 0 ? down(kHour * (1000 + k)) : up(kHour * (1000 + k)));
    store.put_history("ETHUSDT", Timeframe::Hour1, eth);
    store.put_history("BTCUSDT", Timeframe::Min15, {up(kT0)});

    BarmanEngine b;
    b.init(nullptr);  // nothing
    EXPECT_EQ(b.get_debug_history("ETHUSDT", Timeframe::Hour1), "NO_RING");
    // Live state from before the rebuild: a ring the store replaces, one it has no
    // candles for, and a pending signal.
    b.on_new_candle("ETHUSDT", Timeframe::Hour1, flat(kHour * 5000));
    b.on_new_candle("SOLUSDT", Timeframe::Min5, up(kT0));
    ASSERT_EQ(b.drain_signals().size(), 1u);
    b.on_new_candle("SOLUSDT", Timeframe::Min5, up(kT0 + 5 * 60'000));

    b.init(&store);
    std::string expected;
    for (int k = 590; k < 600; ++k) expected += k % 3 == 0 ? 'D' : 'U';
    EXPECT_EQ(b.get_debug_history("ETHUSDT", Timeframe::Hour1), expected);
    EXPECT_EQ(b.get_debug_history("BTCUSDT", Timeframe::Min15), "U");
    EXPECT_EQ(b.get_debug_history("SOLUSDT", Timeframe::Min5), "UU");
    EXPECT_EQ(b.drain_signals().size(), 1u);  // the pending one stays, init adds none

    // Live candles older than the newest stored one are ignored; the next one counts.
    EXPECT_FALSE(b.on_new_candle("ETHUSDT", Timeframe::Hour1, up(kHour * 1500)));
    EXPECT_FALSE(b.on_new_candle("ETHUSDT", Timeframe::Hour1, up(kHour * 1599)));
    EXPECT_TRUE(b.on_new_candle("ETHUSDT", Timeframe::Hour1, up(kHour * 1600)));
    const auto sigs = b.drain_signals();
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(sigs[0].length, 3);  // stored candles 598 and 599 rose, 597 fell
}

TEST(BarmanEngineTest, PendingSignalsKeepOnlyTheNewest) {
    BarmanEngine b;
    constexpr int kCandles = 700;
    for (int k = 0; k < kCandles; ++k) b.on_new_candle("BTCUSDT", Timeframe::Min15, up(kT0 + k * kMin15));
    EXPECT_EQ(b.discarded_signals(), static_cast<uint64_t>(kCandles - BarmanEngine::kMaxPending));
    const auto sigs = b.drain_signals();
    ASSERT_EQ(sigs.size(), BarmanEngine::kMaxPending);
    EXPECT_EQ(sigs.front().time_ms, kT0 + (kCandles - 500) * kMin15);
    EXPECT_EQ(sigs.back().time_ms, kT0 + (kCandles - 1) * kMin15);
    EXPECT_TRUE(b.drain_signals().empty());
}

TEST(BarmanEngineTest, ConcurrentFeedDrainAndChecks) {
    PrismStore store;
    store.put_history("BTCUSDT", Timeframe::Min15, {up(kT0)});
    BarmanEngine b;
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int k = 1; k <= 2000; ++k) b.on_new_candle("BTCUSDT", Timeframe::Min15, up(kT0 + k * kMin15));
        done = true;
    });
    std::thread reader([&] {
        size_t drained = 0;
        while (!done) {
            drained += b.drain_signals().size();
            (void)b.check("BTCUSDT", Timeframe::Min15, Direction::Long, 3);
            (void)b.get_debug_history("BTCUSDT", Timeframe::Min15);
            b.init(&store);
        }
        EXPECT_LE(drained, 2000u);
    });
    feeder.join();
    reader.join();
    EXPECT_LE(b.drain_signals().size(), BarmanEngine::kMaxPending);
}
