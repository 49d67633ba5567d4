// ctest-libs: prism
// Indicator set (M2) and trailing channel (M1): hand-derived answers, a
// textbook reference on a random walk, and the channel's stop/expiry rules.
#include "prism/m1_channel.h"
#include "prism/m2_indicators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace Prism;

namespace {

struct Bar {
    double open, high, low, close;
};

void feed(IndicatorState& s, const Bar& b, int32_t slow = 50) { m2_update(s, slow, b.open, b.high, b.low, b.close, 0.0); }

// Deterministic uniform in [0, 1) from the generator's bits (no library distribution).
double unit(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }

std::vector<Bar> random_walk(uint64_t seed, size_t n) {
    std::mt19937_64 g(seed);
    std::vector<Bar> bars;
    double close = 100.0;
    for (size_t i = 0; i < n; ++i) {
        const double open = close;
        close = std::max(1.0, open + (unit(g) - 0.5) * 2.0);
        const double high = std::max(open, close) + unit(g) * 0.8;
        const double low = std::min(open, close) - unit(g) * 0.8;
        bars.push_back({open, high, low, close});
    }
    return bars;
}

void expect_rel(double got, double want, double tol, size_t t, const char* what) {
    const double scale = std::max(std::fabs(want), 1e-300);
    EXPECT_LE(std::fabs(got - want) / scale, tol) << what << " at bar " << t << ": " << got << " vs " << want;
}

} // namespace

// ----------------------------------------------------------------------------
// M2: known answers
// ----------------------------------------------------------------------------

TEST(M2Indicators, FirstCandleSeedsEverythingFromTheClose) {
    IndicatorState s;
    feed(s, {7, 11, 9, 10});
    for (double v : {s.ema20, s.ema50, s.ema100, s.ema200, s.ema_slow, s.ema_slow_prev, s.ema12, s.ema26})
        EXPECT_EQ(v, 10.0);
    EXPECT_EQ(s.rsi, 50.0);
    EXPECT_EQ(s.atr, 0.0);
    EXPECT_EQ(s.update_count, 1);
    EXPECT_TRUE(s.initialized);
    EXPECT_FALSE(s.warm_100);
    EXPECT_EQ(s.prev_high, 11.0);
    EXPECT_EQ(s.prev_low, 9.0);
}

TEST(M2Indicators, EmaStepResponseFollowsItsAlpha) {
    IndicatorState s;
    feed(s, {0, 0, 0, 0}, 9);
    for (int n = 1; n <= 40; ++n) {
        feed(s, {1, 1, 1, 1}, 9);
        EXPECT_NEAR(s.ema20, 1.0 - std::pow(19.0 / 21.0, n), 1e-14);
        EXPECT_NEAR(s.ema200, 1.0 - std::pow(199.0 / 201.0, n), 1e-14);
        EXPECT_NEAR(s.ema_slow, 1.0 - std::pow(8.0 / 10.0, n), 1e-14);  // alpha 2/(9+1)
    }
    EXPECT_NEAR(s.ema_slow_prev, 1.0 - std::pow(0.8, 39), 1e-14);
}

TEST(M2Indicators, SlowPeriodBelowOneActsAsOne) {
    for (int32_t p : {1, 0, -1, -50}) {
        IndicatorState s;
        feed(s, {5, 5, 5, 5}, p);
        feed(s, {9, 9, 9, 9}, p);
        EXPECT_EQ(s.ema_slow, 9.0) << "period " << p;  // alpha 1: the close itself
        EXPECT_TRUE(std::isfinite(s.ema_slow));
    }
}

TEST(M2Indicators, AtrAfterSecondCandleIsTrueRangeOver14) {
    IndicatorState s;
    feed(s, {9, 10, 8, 9});
    feed(s, {10, 13, 10, 12});  // TR = max(3, |13 - 9|, |10 - 9|) = 4
    EXPECT_DOUBLE_EQ(s.atr, 4.0 / 14.0);
    EXPECT_DOUBLE_EQ(s.tr_sum, 4.0);
    EXPECT_DOUBLE_EQ(s.plus_dm_sum, 3.0);  // up 3, down -2
    EXPECT_DOUBLE_EQ(s.plus_di, 75.0);
    EXPECT_EQ(s.minus_di, 0.0);
    EXPECT_DOUBLE_EQ(s.adx, 100.0);  // first DX over one value
}

TEST(M2Indicators, EqualUpAndDownMovesGiveNoDirectionalMovement) {
    IndicatorState s;
    feed(s, {9, 10, 8, 9});
    feed(s, {9, 11, 7, 9});  // up 1, down 1
    EXPECT_EQ(s.plus_dm_sum, 0.0);
    EXPECT_EQ(s.minus_dm_sum, 0.0);
    EXPECT_EQ(s.plus_di, 0.0);
    EXPECT_EQ(s.minus_di, 0.0);
    EXPECT_EQ(s.adx, 0.0);
    EXPECT_DOUBLE_EQ(s.atr, 4.0 / 14.0);
}

TEST(M2Indicators, RsiSeedsOverFourteenChangesThenSmooths) {
    IndicatorState s;
    feed(s, {100, 100, 100, 100});
    for (int k = 1; k <= 14; ++k) {
        feed(s, {100, 100.0 + k, 100, 100.0 + k});
        EXPECT_EQ(s.rsi, 100.0) << "change " << k;
        EXPECT_EQ(s.rsi_count, k);
    }
    EXPECT_DOUBLE_EQ(s.avg_gain, 1.0);  // 14 gains of 1, divided once seeded
    feed(s, {114, 114, 107, 107});      // a loss of 7
    EXPECT_EQ(s.rsi_count, 14);
    const double gain = 13.0 / 14.0;
    const double loss = 7.0 / 14.0;
    EXPECT_DOUBLE_EQ(s.rsi, 100.0 - 100.0 / (1.0 + gain / loss));
}

TEST(M2Indicators, FlatSeriesHasRsi100AndNoRange) {
    IndicatorState s;
    for (int i = 0; i < 60; ++i) feed(s, {50, 50, 50, 50});
    EXPECT_EQ(s.rsi, 100.0);
    EXPECT_EQ(s.atr, 0.0);
    EXPECT_EQ(s.tr_sum, 0.0);
    EXPECT_EQ(s.plus_di, 0.0);
    EXPECT_EQ(s.minus_di, 0.0);
    EXPECT_EQ(s.adx, 0.0);
    EXPECT_EQ(s.adx_count, 59);
    EXPECT_FALSE(s.macd_positive);
}

TEST(M2Indicators, IdenticalCandlesAfterMovementKeepAdx) {
    IndicatorState s;
    feed(s, {9, 10, 8, 9});
    feed(s, {10, 13, 10, 12});
    const double adx = s.adx;
    const double atr = s.atr;
    // Same candle again: TR 3 (high - low), no DM; the DI fall but stay defined.
    feed(s, {10, 13, 10, 12});
    EXPECT_GT(s.atr, atr);
    EXPECT_DOUBLE_EQ(s.adx, adx);  // DX is still 100 (only +DI), average of 100s
}

TEST(M2Indicators, WarmUpFlagsTurnOnAtExactCounts) {
    IndicatorState s;
    for (int n = 1; n <= 301; ++n) {
        feed(s, {1, 2, 0.5, 1.0 + (n % 3)});
        EXPECT_EQ(s.update_count, n);
        EXPECT_EQ(s.warm_100, n >= 100) << n;
        EXPECT_EQ(s.warm_150, n >= 150) << n;
        EXPECT_EQ(s.warm_300, n >= 300) << n;
        EXPECT_EQ(s.ready, n >= 300) << n;
    }
}

TEST(M2Indicators, NonFiniteCandleIsIgnored) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    IndicatorState s;
    feed(s, {1, nan, 1, 1});  // not even seeding
    EXPECT_FALSE(s.initialized);
    for (const auto& b : random_walk(3, 40)) feed(s, b);
    const IndicatorState before = s;
    for (Bar bad : {Bar{1, 2, 0, nan}, Bar{1, inf, 0, 1}, Bar{1, 2, -inf, 1}}) {
        feed(s, bad);
        EXPECT_EQ(s.update_count, before.update_count);
        EXPECT_EQ(s.rsi, before.rsi);
        EXPECT_EQ(s.atr, before.atr);
        EXPECT_EQ(s.ema20, before.ema20);
        EXPECT_EQ(s.prev_close, before.prev_close);
    }
}

// ----------------------------------------------------------------------------
// M2 against the textbook definitions on a random walk
// ----------------------------------------------------------------------------

namespace {

// Wilder's definitions, written out over whole arrays. Index t is the t-th bar;
// values that are not yet defined are NaN.
struct Reference {
    std::vector<double> ema20, ema_slow, rsi, atr, plus_di, minus_di, adx;
};

std::vector<double> ema_series(const std::vector<Bar>& bars, double alpha) {
    std::vector<double> e(bars.size());
    e[0] = bars[0].close;
    for (size_t t = 1; t < bars.size(); ++t) e[t] = alpha * bars[t].close + (1.0 - alpha) * e[t - 1];
    return e;
}

Reference textbook(const std::vector<Bar>& b, int slow_period) {
    const size_t n = b.size();
    const int N = 14;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Reference r;
    r.ema20 = ema_series(b, 2.0 / 21.0);
    r.ema_slow = ema_series(b, 2.0 / (slow_period + 1.0));
    r.rsi.assign(n, nan);
    r.atr.assign(n, nan);
    r.plus_di.assign(n, nan);
    r.minus_di.assign(n, nan);
    r.adx.assign(n, nan);

    std::vector<double> gain(n, 0), loss(n, 0), tr(n, 0), pdm(n, 0), mdm(n, 0), dx(n, nan);
    for (size_t t = 1; t < n; ++t) {
        const double ch = b[t].close - b[t - 1].close;
        gain[t] = std::max(ch, 0.0);
        loss[t] = std::max(-ch, 0.0);
        tr[t] = std::max({b[t].high - b[t].low, std::fabs(b[t].high - b[t - 1].close),
                          std::fabs(b[t].low - b[t - 1].close)});
        const double up = b[t].high - b[t - 1].high;
        const double down = b[t - 1].low - b[t].low;
        pdm[t] = (up > down && up > 0) ? up : 0.0;
        mdm[t] = (down > up && down > 0) ? down : 0.0;
    }

    // RSI and ATR: simple mean of the first N values, then Wilder's average.
    double ag = 0, al = 0, atr = 0;
    for (int t = 1; t <= N; ++t) {
        ag += gain[t];
        al += loss[t];
        atr += tr[t];
    }
    ag /= N;
    al /= N;
    atr /= N;
    for (size_t t = N; t < n; ++t) {
        if (t > static_cast<size_t>(N)) {
            ag = (ag * (N - 1) + gain[t]) / N;
            al = (al * (N - 1) + loss[t]) / N;
            atr = (atr * (N - 1) + tr[t]) / N;
        }
        r.rsi[t] = 100.0 * ag / (ag + al);
        r.atr[t] = atr;
    }

    // DI: Wilder-smoothed sums (total of the first N, then S - S/N + x); DX; ADX
    // as the mean of the first N DX values, then Wilder's average.
    double str = 0, sp = 0, sm = 0;
    for (int t = 1; t <= N; ++t) {
        str += tr[t];
        sp += pdm[t];
        sm += mdm[t];
    }
    for (size_t t = N; t < n; ++t) {
        if (t > static_cast<size_t>(N)) {
            str = str - str / N + tr[t];
            sp = sp - sp / N + pdm[t];
            sm = sm - sm / N + mdm[t];
        }
        r.plus_di[t] = 100.0 * sp / str;
        r.minus_di[t] = 100.0 * sm / str;
        dx[t] = 100.0 * std::fabs(r.plus_di[t] - r.minus_di[t]) / (r.plus_di[t] + r.minus_di[t]);
    }
    double adx = 0;
    for (int t = N; t < 2 * N; ++t) adx += dx[t];
    adx /= N;
    r.adx[2 * N - 1] = adx;
    for (size_t t = 2 * N; t < n; ++t) {
        adx = (adx * (N - 1) + dx[t]) / N;
        r.adx[t] = adx;
    }
    return r;
}

} // namespace

TEST(M2Indicators, MatchesTextbookWilderOnRandomWalk) {
    for (uint64_t seed : {11u, 2024u}) {
        const auto bars = random_walk(seed, 4000);
        const int slow = 37;
        const Reference ref = textbook(bars, slow);
        IndicatorState s;
        for (size_t t = 0; t < bars.size(); ++t) {
            feed(s, bars[t], slow);
            expect_rel(s.ema20, ref.ema20[t], 1e-12, t, "EMA20");
            expect_rel(s.ema_slow, ref.ema_slow[t], 1e-12, t, "slow EMA");
            if (t >= 14) {  // first defined RSI and ATR
                expect_rel(s.rsi, ref.rsi[t], 1e-12, t, "RSI");
                expect_rel(s.atr, ref.atr[t], 1e-12, t, "ATR");
                EXPECT_NEAR(s.plus_di, ref.plus_di[t], 1e-9) << "+DI at " << t;
                EXPECT_NEAR(s.minus_di, ref.minus_di[t], 1e-9) << "-DI at " << t;
            }
            // Our ADX is seeded from 27 DX values instead of 14; the difference
            // decays by 13/14 a bar and is far below 1e-9 after 500 bars.
            if (t >= 500) {
                EXPECT_NEAR(s.adx, ref.adx[t], 1e-9) << "ADX at " << t;
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// ADX around its seeding boundary: the plain mean of every DX so far (the first 13
// from the running sums) through bar 27, Wilder's average from bar 28 on.
TEST(M2Indicators, AdxSeedingBoundaryOnBars15To40) {
    const auto bars = random_walk(7, 60);
    std::vector<double> dx(bars.size(), 0.0);
    double str = 0, sp = 0, sm = 0;
    for (size_t t = 1; t < bars.size(); ++t) {
        const Bar& b = bars[t];
        const Bar& p = bars[t - 1];
        const double tr = std::max({b.high - b.low, std::fabs(b.high - p.close), std::fabs(b.low - p.close)});
        const double up = b.high - p.high;
        const double down = p.low - b.low;
        const double pdm = (up > down && up > 0) ? up : 0.0;
        const double mdm = (down > up && down > 0) ? down : 0.0;
        if (t <= 14) {
            str += tr, sp += pdm, sm += mdm;
        } else {
            str = str - str / 14 + tr, sp = sp - sp / 14 + pdm, sm = sm - sm / 14 + mdm;
        }
        const double pdi = 100.0 * sp / str, mdi = 100.0 * sm / str;
        dx[t] = 100.0 * std::fabs(pdi - mdi) / (pdi + mdi);
    }
    IndicatorState s;
    double expected = 0.0, sum = 0.0;
    for (size_t t = 0; t <= 40; ++t) {
        feed(s, bars[t]);
        if (t == 0) continue;
        if (t <= 27) {
            sum += dx[t];
            expected = sum / static_cast<double>(t);
        } else {
            expected = (expected * 13.0 + dx[t]) / 14.0;
        }
        if (t >= 15) {
            EXPECT_NEAR(s.adx, expected, 1e-9) << "ADX at bar " << t;
        }
    }
}

// The guards against dividing by (almost) nothing scale with prices below 1: a
// walk scaled down to 2e-7 or 5e-8 reads the same RSI and DI as the original, and
// at prices of 1 and above a loss below 1e-10 still reads RSI 100.
TEST(M2Indicators, LowPricedSeriesKeepTheirOscillators) {
    const auto bars = random_walk(99, 400);
    for (double scale : {2e-9, 5e-10}) {
        SCOPED_TRACE(scale);
        IndicatorState plain, scaled;
        for (size_t t = 0; t < bars.size(); ++t) {
            const Bar& b = bars[t];
            feed(plain, b);
            feed(scaled, {b.open * scale, b.high * scale, b.low * scale, b.close * scale});
            if (t < 15) continue;
            ASSERT_NEAR(scaled.rsi, plain.rsi, 1e-6) << "RSI at bar " << t;
            ASSERT_NEAR(scaled.plus_di, plain.plus_di, 1e-6) << "+DI at bar " << t;
            ASSERT_NEAR(scaled.minus_di, plain.minus_di, 1e-6) << "-DI at bar " << t;
        }
    }
    IndicatorState high_priced;
    feed(high_priced, {100.0, 100.0, 100.0, 100.0});
    for (int i = 0; i < 20; ++i) {
        const double close = i % 2 ? 100.0 : 100.0 + 1e-11;  // losses average about 5e-12
        feed(high_priced, {close, close, close, close});
    }
    EXPECT_GT(high_priced.avg_loss, 0.0);
    EXPECT_EQ(high_priced.rsi, 100.0);
}

// ----------------------------------------------------------------------------
// M1: channel, entries and expiry
// ----------------------------------------------------------------------------

namespace {

// An indicator set frozen at a known ATR, so the stops can be worked out by hand.
IndicatorState fixed_atr(double atr, double ema_slow = 100.0) {
    IndicatorState s;
    s.initialized = true;
    s.atr = atr;
    s.ema_slow = ema_slow;
    s.ema_slow_prev = ema_slow;
    return s;
}

ResolvedConfig channel_cfg(double k, int32_t max_bars, double body_min = 0.35) {
    ResolvedConfig c;
    c.k_atr = k;
    c.max_bars = max_bars;
    c.body_min = body_min;
    return c;
}

void step(ChannelState& ch, const IndicatorState& ind, const ResolvedConfig& cfg, double close, int64_t t = 0,
          double open = std::numeric_limits<double>::quiet_NaN()) {
    const double o = std::isnan(open) ? close - 1.0 : open;
    m1_update(ch, ind, cfg, o, std::max(o, close) + 0.5, std::min(o, close) - 0.5, close, t, Timeframe::Min5);
}

} // namespace

TEST(M1Channel, DoesNothingBeforeIndicatorsAreSeeded) {
    ChannelState ch;
    IndicatorState unseeded;
    step(ch, unseeded, channel_cfg(1, 2), 100);
    EXPECT_FALSE(ch.initialized);
    EXPECT_EQ(ch.entry.bars_ago, 999);
}

TEST(M1Channel, StopsTrailAndFlipWithEqualityStayingPut) {
    // k = 1, ATR = 2: every offset is 2.
    const IndicatorState ind = fixed_atr(2.0, 100.0);
    const ResolvedConfig cfg = channel_cfg(1.0, 2);
    struct Row {
        double close;
        int state;
        double long_stop, short_stop;
        bool flip;
        Direction dir;
        uint8_t reversal;
    };
    const Row rows[] = {
        {100.0, 0, 98.0, 102.0, false, Direction::None, 0},   // seed
        {101.0, 1, 99.0, 102.0, true, Direction::Long, 0},    // undecided -> up: continuation
        {104.0, 1, 102.0, 102.0, false, Direction::None, 0},  // long stop raised
        {102.0, 1, 102.0, 102.0, false, Direction::None, 0},  // close == long stop: stays up
        {101.0, -1, 102.0, 103.0, true, Direction::Short, 1}, // below the stop: reversal down
        {102.0, -1, 102.0, 103.0, false, Direction::None, 0}, // short stop kept (min)
        {103.0, -1, 102.0, 103.0, false, Direction::None, 0}, // close == short stop: stays down
        {103.5, 1, 101.5, 103.0, true, Direction::Long, 1},   // above: reversal up
    };
    ChannelState ch;
    int64_t t = 1000;
    for (const Row& r : rows) {
        const int64_t before_time = ch.entry.time_ms;
        step(ch, ind, cfg, r.close, t);
        SCOPED_TRACE(r.close);
        EXPECT_EQ(ch.state, r.state);
        EXPECT_DOUBLE_EQ(ch.long_stop, r.long_stop);
        EXPECT_DOUBLE_EQ(ch.short_stop, r.short_stop);
        EXPECT_DOUBLE_EQ(ch.upper, 102.0);
        EXPECT_DOUBLE_EQ(ch.lower, 98.0);
        if (r.flip) {
            EXPECT_TRUE(ch.entry.active);
            EXPECT_EQ(ch.entry.direction, r.dir);
            EXPECT_EQ(ch.entry.reversal, r.reversal);
            EXPECT_EQ(ch.entry.price, r.close);
            EXPECT_EQ(ch.entry.bars_ago, 0);
            EXPECT_EQ(ch.entry.time_ms, t);
            EXPECT_DOUBLE_EQ(ch.entry.long_stop, r.long_stop);
            EXPECT_DOUBLE_EQ(ch.entry.short_stop, r.short_stop);
        } else {
            EXPECT_EQ(ch.entry.time_ms, before_time);
        }
        t += 1000;
    }
    EXPECT_EQ(ch.prev_state, -1);
}

TEST(M1Channel, EntryExpiresAfterMaxBarsPlusOneCandles) {
    struct Case {
        int32_t max_bars;
        std::vector<bool> active;      // from the flip candle on
        std::vector<int32_t> bars_ago;
    };
    const Case cases[] = {
        {0, {true, false, false}, {0, 1, 1}},
        {1, {true, true, false, false}, {0, 1, 2, 2}},
        {2, {true, true, true, false, false}, {0, 1, 2, 3, 3}},
    };
    const IndicatorState ind = fixed_atr(1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_bars);
        const ResolvedConfig cfg = channel_cfg(1.0, c.max_bars);
        ChannelState ch;
        step(ch, ind, cfg, 100.0);  // seed; the next candle flips up
        double close = 100.0;
        for (size_t k = 0; k < c.active.size(); ++k) {
            step(ch, ind, cfg, close += 1.0);  // rising: no further flip
            EXPECT_EQ(ch.entry.active, c.active[k]) << "candle " << k;
            EXPECT_EQ(ch.entry.bars_ago, c.bars_ago[k]) << "candle " << k;
            if (ch.entry.active) {
                EXPECT_LE(ch.entry.bars_ago, c.max_bars);
            }
        }
    }
}

TEST(M1Channel, BodyRatioAtTheLimit) {
    struct Case {
        double open, high, low, close, body_min;
        bool body_ok;
    };
    const Case cases[] = {
        {100.0, 102.0, 100.0, 101.0, 0.5, true},     // ratio exactly 0.5
        {100.0, 102.0, 100.0, 100.999, 0.5, false},  // just below
        {101.0, 102.0, 100.0, 100.0, 0.5, true},     // falling body counts by size
        {101.0, 101.0, 101.0, 101.0, 0.0, false},    // flat candle: range 0
        {0.0, 1e-10, 0.0, 0.0, 0.0, false},           // range exactly at the 1e-10 floor
        {100.0, 110.0, 100.0, 103.5, 0.35, true},    // the default limit
    };
    const IndicatorState ind = fixed_atr(0.0);  // zero offset: any close flips from undecided to up
    for (const Case& c : cases) {
        SCOPED_TRACE(c.close);
        ChannelState ch;
        const ResolvedConfig cfg = channel_cfg(1.0, 2, c.body_min);
        m1_update(ch, ind, cfg, 100, 100, 100, 100, 0, Timeframe::Min1);
        m1_update(ch, ind, cfg, c.open, c.high, c.low, c.close, 1, Timeframe::Min1);
        ASSERT_TRUE(ch.entry.active);
        EXPECT_EQ(ch.entry.body_ok, c.body_ok);
    }
}

TEST(M1Channel, SlopeFollowsTheSlowEma) {
    IndicatorState ind = fixed_atr(0.0);
    const ResolvedConfig cfg = channel_cfg(1.0, 2);
    ChannelState ch;
    step(ch, ind, cfg, 100.0);
    ind.ema_slow = 101.0;  // rising
    step(ch, ind, cfg, 101.0);
    EXPECT_TRUE(ch.entry.slope_ok);  // up flip with a rising slow EMA
    step(ch, ind, cfg, 99.0);        // down flip, slow EMA still rising
    EXPECT_EQ(ch.entry.direction, Direction::Short);
    EXPECT_FALSE(ch.entry.slope_ok);
}

TEST(M1Channel, SecondRealCandleOpensLongContinuation) {
    IndicatorState ind;
    ChannelState ch;
    const ResolvedConfig cfg = channel_cfg(1.1, 2);
    const Bar b1{99, 101, 98, 100}, b2{100, 103, 97, 97};  // even a falling close flips up
    m2_update(ind, 50, b1.open, b1.high, b1.low, b1.close, 1);
    m1_update(ch, ind, cfg, b1.open, b1.high, b1.low, b1.close, 1, Timeframe::Min1);
    EXPECT_EQ(ch.state, 0);
    EXPECT_EQ(ch.long_stop, 100.0);  // ATR 0 on the first candle
    EXPECT_EQ(ch.short_stop, 100.0);
    EXPECT_FALSE(ch.entry.active);
    m2_update(ind, 50, b2.open, b2.high, b2.low, b2.close, 1);
    m1_update(ch, ind, cfg, b2.open, b2.high, b2.low, b2.close, 2, Timeframe::Min1);
    EXPECT_EQ(ch.state, 1);
    EXPECT_TRUE(ch.entry.active);
    EXPECT_EQ(ch.entry.direction, Direction::Long);
    EXPECT_EQ(ch.entry.reversal, 0);
    EXPECT_EQ(ch.entry.bars_ago, 0);
    EXPECT_DOUBLE_EQ(ch.long_stop, 97.0 - 1.1 * 6.0 / 14.0);
}

TEST(M1Channel, NonFinitePriceLeavesChannelUntouched) {
    const IndicatorState ind = fixed_atr(1.0);
    const ResolvedConfig cfg = channel_cfg(1.0, 2);
    ChannelState ch;
    step(ch, ind, cfg, 100.0);
    step(ch, ind, cfg, 101.0);
    const ChannelState before = ch;
    m1_update(ch, ind, cfg, std::numeric_limits<double>::quiet_NaN(), 102, 100, 101, 5, Timeframe::Min1);
    m1_update(ch, ind, cfg, 100, 102, 100, -std::numeric_limits<double>::infinity(), 5, Timeframe::Min1);
    EXPECT_EQ(ch.long_stop, before.long_stop);
    EXPECT_EQ(ch.entry.bars_ago, before.entry.bars_ago);
    EXPECT_EQ(ch.state, before.state);
}
