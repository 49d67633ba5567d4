// ctest-libs: prism
// ctest-labels: asan
// States (M3), regime (M4), score (M5), alignment (M6), checks (M7) and the
// per-candle pipeline with its history feed.
#include "prism/m3_states.h"
#include "prism/m4_regime.h"
#include "prism/m5_score.h"
#include "prism/m6_alignment.h"
#include "prism/m7_checks.h"
#include "prism/symbol_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Prism;

namespace {

// Builds a SymbolState on the heap with only the symbol and the resolved config filled in, merging
// per-symbol overrides `over` into the engine config `ec`. Every indicator set, ring and channel
// keeps its default-constructed value, so each test starts cold.
std::unique_ptr<SymbolState> new_state(const std::string& symbol = "BTCUSDT", const SymbolConfig& over = {},
                                       const EngineConfig& ec = {}) {
    auto s = std::make_unique<SymbolState>();
    s->symbol = symbol;
    s->config = resolve_config(ec, over);
    return s;
}

// Only `rsi` is set, so the M3 RSI state functions can be probed without any other indicator field
// mattering.
IndicatorState with_rsi(double rsi) {
    IndicatorState s;
    s.rsi = rsi;
    return s;
}

// `warm` defaults to true because M4 counts a set only when it is warm; passing false builds a hot
// ADX that M4 must skip.
IndicatorState with_adx(double adx, bool warm = true) {
    IndicatorState s;
    s.adx = adx;
    s.warm_100 = warm;
    return s;
}

// Position of the 1-hour set in the seven-slot per-timeframe arrays. The tests index `indicators`,
// `close_ring`, `channels` and `tf_totals` with it, and it picks column 4 of the M5 weight tables.
constexpr int kH1 = 4;

} // namespace

// ----------------------------------------------------------------------------
// M3
// ----------------------------------------------------------------------------

TEST(M3States, RsiStateBoundaries) {
    const ResolvedConfig cfg = resolve_config({}, {});  // ob 75, os 25, bull_low 55
    struct Row {
        double rsi, long_state, short_state;
    };
    // Each row is an RSI value with its expected Long and Short states. The lower edges are
    // strict: 55.0 gives 0 for Long but 55.01 gives 1, and 75.0 is still 1 while 75.01 drops to
    // 0.5 as overbought. On the Short side 25.0 is still 1 and 24.99 drops to 0.5.
    const Row rows[] = {
        {80.0, 0.5, -1.0},  {75.01, 0.5, -1.0}, {75.0, 1.0, -1.0}, {55.01, 1.0, -1.0}, {55.0, 0.0, 0.0},
        {50.0, 0.0, 0.0},   {45.0, 0.0, 0.0},   {44.99, -1.0, 1.0}, {25.0, -1.0, 1.0},  {24.99, -1.0, 0.5},
        {10.0, -1.0, 0.5},
    };
    // Exact equality is used on doubles because the states are a few fixed constants, not computed
    // fractions. Streaming the RSI names the failing row.
    for (const Row& r : rows) {
        EXPECT_EQ(m3_rsi_state_long(with_rsi(r.rsi), cfg), r.long_state) << r.rsi;
        EXPECT_EQ(m3_rsi_state_short(with_rsi(r.rsi), cfg), r.short_state) << r.rsi;
    }
    // The Short bounds follow rsi_bull_low; the Long 45 does not.
    SymbolConfig over;
    // With bull_low at 60, 59.0 becomes neutral for Long, while 44.9 stays -1 because the Long
    // bearish edge at 45 is fixed. On the Short side, 50.1 now reads -1 and 39.9 reads +1.
    over.rsi_bull_low = 60.0;
    const ResolvedConfig shifted = resolve_config({}, over);
    EXPECT_EQ(m3_rsi_state_short(with_rsi(39.9), shifted), 1.0);
    EXPECT_EQ(m3_rsi_state_short(with_rsi(45.0), shifted), 0.0);
    EXPECT_EQ(m3_rsi_state_short(with_rsi(50.1), shifted), -1.0);
    EXPECT_EQ(m3_rsi_state_long(with_rsi(44.9), shifted), -1.0);
    EXPECT_EQ(m3_rsi_state_long(with_rsi(59.0), shifted), 0.0);
}

TEST(M3States, AdxStateBoundaries) {
    struct Row {
        double adx, trending, ranging;
    };
    // Both columns use inclusive lower edges. Trending gives 0 below 25, 1 on [25, 40) and 1.5
    // from 40 up. Ranging gives 0 below 15, 0.5 on [15, 20), 1 on [20, 25), 1.2 on [25, 40) and
    // 1.5 from 40 up.
    const Row rows[] = {
        {10.0, 0.0, 0.0}, {14.99, 0.0, 0.0}, {15.0, 0.0, 0.5}, {19.99, 0.0, 0.5}, {20.0, 0.0, 1.0},
        {24.9, 0.0, 1.0}, {25.0, 1.0, 1.2},  {39.99, 1.0, 1.2}, {40.0, 1.5, 1.5}, {90.0, 1.5, 1.5},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(m3_adx_state(with_adx(r.adx), Regime::Trending), r.trending) << r.adx;
        EXPECT_EQ(m3_adx_state(with_adx(r.adx), Regime::Ranging), r.ranging) << r.adx;
    }
}

TEST(M3States, MacdEma200AndAlignment) {
    IndicatorState s;
    // A default IndicatorState has `macd_positive` false, so MACD has no neutral state: it is
    // always +1 or -1.
    EXPECT_EQ(m3_macd_state(s), -1.0);
    s.macd_positive = true;
    EXPECT_EQ(m3_macd_state(s), 1.0);

    s.ema200 = 100.0;
    EXPECT_EQ(m3_ema200_state(s, 101.0, 0.0), 0.0);  // no weight: no opinion
    EXPECT_EQ(m3_ema200_state(s, 101.0, 5.0), 1.0);
    EXPECT_EQ(m3_ema200_state(s, 100.0, 5.0), -1.0);  // equal is not above

    struct Row {
        double price, e20, e50, e100, e200, want;
    };
    // Each row is price, EMA20, EMA50, EMA100, EMA200 and the expected score. A strictly falling
    // chain from price down to EMA200 scores 1 and a strictly rising one scores -1. {5,4,3,2,3}
    // breaks only the last link and scores 0.5. All-equal values score -1, so ties are not counted
    // as bullish order.
    const Row rows[] = {
        {5, 4, 3, 2, 1, 1.0},   {1, 2, 3, 4, 5, -1.0}, {5, 4, 3, 2, 3, 0.5},
        {5, 4, 5, 2, 3, 0.0},   {3, 3, 3, 3, 3, -1.0},  {1, 4, 3, 2, 3, 0.0}, {1, 2, 3, 4, 1, -0.5},
    };
    for (const Row& r : rows) {
        IndicatorState a;
        a.ema20 = r.e20;
        a.ema50 = r.e50;
        a.ema100 = r.e100;
        a.ema200 = r.e200;
        EXPECT_EQ(m3_ema_alignment(a, r.price), r.want) << r.price << " " << r.e20 << " " << r.e200;
    }
}

// ----------------------------------------------------------------------------
// M4
// ----------------------------------------------------------------------------

TEST(M4Regime, StrengthAndCandidate) {
    // Slot order follows the seven timeframes, with slot 6 the daily set.
    struct Row {
        const char* name;
        std::array<IndicatorState, 7> sets;
        double strength;
        bool trending_candidate;
    };
    const IndicatorState cold{};
    // The expected strengths fit per-set contributions of 0.5 at ADX 40, 1 at 60, 0.1 at 24 and 0
    // at 20 or below, averaged over the warm sets among slots 0 to 5. Three sets at 40 plus three
    // at 10 give 1.5 / 6. Three warm sets at 60 with the rest cold give 3 / 3 = 1. Three at 100
    // reach at least 1 and are capped there. The candidate needs at least three sets strictly
    // above 20, but six at 24 still fail because strength 0.1 is too low.
    const Row rows[] = {
        {"all cold", {cold, cold, cold, cold, cold, cold, cold}, 0.0, false},
        {"three above 20",
         {with_adx(40), with_adx(40), with_adx(40), with_adx(10), with_adx(10), with_adx(10), cold},
         1.5 / 6.0, true},
        {"two above 20 is too few",
         {with_adx(60), with_adx(60), with_adx(10), with_adx(10), with_adx(10), with_adx(10), cold},
         2.0 / 6.0, false},
        {"ADX exactly 20 does not count",
         {with_adx(20), with_adx(20), with_adx(20), with_adx(60), with_adx(60), with_adx(60), cold},
         0.5, true},
        {"weak strength", {with_adx(24), with_adx(24), with_adx(24), with_adx(24), with_adx(24), with_adx(24), cold},
         0.1, false},
        {"daily set ignored",
         {with_adx(10), with_adx(10), with_adx(10), with_adx(60), with_adx(60), with_adx(10), with_adx(90)},
         2.0 / 6.0, false},
        {"cold sets not taken",
         {with_adx(60), with_adx(60), with_adx(60), with_adx(90, false), with_adx(90, false), cold, cold}, 1.0,
         true},
        {"strength clamped to 1", {with_adx(100), with_adx(100), with_adx(100), cold, cold, cold, cold}, 1.0, true},
    };
    const EngineConfig ec;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RegimeState reg;
        // With hysteresis 1, a single call adopts the candidate, so `reg.regime` can be read
        // directly as the candidate for this row.
        EngineConfig one_step = ec;
        one_step.regime_hyst = 1;
        m4_update_regime(reg, r.sets.data(), one_step);
        EXPECT_DOUBLE_EQ(reg.strength, r.strength);
        EXPECT_EQ(reg.regime, r.trending_candidate ? Regime::Trending : Regime::Ranging);
    }
}

TEST(M4Regime, HysteresisNeedsConsecutiveCandles) {
    const std::array<IndicatorState, 7> trend = {with_adx(50), with_adx(50), with_adx(50), with_adx(50),
                                                 with_adx(50), with_adx(50), with_adx(50)};
    const std::array<IndicatorState, 7> range = {with_adx(5), with_adx(5), with_adx(5), with_adx(5),
                                                 with_adx(5), with_adx(5), with_adx(5)};
    const EngineConfig ec;  // regime_hyst 3
    RegimeState r;
    // Flicker never builds up a count of 3.
    for (const auto* sets : {&trend, &range, &trend, &range, &trend}) {
        // Each switch between trend and range restarts the pending count, so alternating inputs
        // never reach the default hysteresis of 3. The regime keeps the RegimeState default,
        // Ranging.
        m4_update_regime(r, sets->data(), ec);
        EXPECT_EQ(r.regime, Regime::Ranging);
    }
    EXPECT_EQ(r.pending, Regime::Trending);
    EXPECT_EQ(r.pending_count, 1);
    // Two consecutive trend candles give a count of 2; the third one switches the regime and
    // clears the count.
    m4_update_regime(r, trend.data(), ec);
    EXPECT_EQ(r.regime, Regime::Ranging);
    EXPECT_EQ(r.pending_count, 2);
    m4_update_regime(r, trend.data(), ec);
    EXPECT_EQ(r.regime, Regime::Trending);
    EXPECT_EQ(r.pending_count, 0);
    // One opposing candle is enough to set `pending` to the other regime without changing the
    // current one.
    m4_update_regime(r, range.data(), ec);
    EXPECT_EQ(r.regime, Regime::Trending);
    EXPECT_EQ(r.pending, Regime::Ranging);
    m4_update_regime(r, trend.data(), ec);  // back to the current regime: pending reset
    EXPECT_EQ(r.pending, Regime::Trending);
    EXPECT_EQ(r.pending_count, 0);
}

// ----------------------------------------------------------------------------
// M6
// ----------------------------------------------------------------------------

TEST(M6Alignment, TotalsToAlignmentAndPenalty) {
    struct Row {
        double m15, m30, h1;
        bool aligned;
        int dir, strength;
        double pen_long, pen_short, pen_none;
    };
    // Each row is the 15m, 30m and 1h totals, the expected alignment and the penalties for Long,
    // Short and None. Two same-signed totals with the third zero or opposite give strength 1, and
    // three give strength 2. {3,-2,0} and all zeros are not aligned. The rows expect 0 for the
    // matching direction at strength 2 and -1.6 at strength 1. Every other case, including
    // Direction::None, expects -0.56.
    const Row rows[] = {
        {3, -2, 0, false, 0, 0, -0.56, -0.56, -0.56},
        {3, 1, -2, true, 1, 1, -1.6, -0.56, -0.56},
        {3, 1, 2, true, 1, 2, 0.0, -0.56, -0.56},
        {-3, -1, -2, true, -1, 2, -0.56, 0.0, -0.56},
        {-3, 0, -2, true, -1, 1, -0.56, -1.6, -0.56},
        {0, 0, 0, false, 0, 0, -0.56, -0.56, -0.56},
    };
    for (const Row& r : rows) {
        // The outer slots carry large values of both signs so that any leak from 1m, 5m, 4h or 1d
        // would change the result.
        std::array<double, 7> totals{99, -99, r.m15, r.m30, r.h1, -99, 99};  // only 15m/30m/1h count
        const AlignmentResult a = m6_compute(totals);
        SCOPED_TRACE(testing::Message() << r.m15 << "," << r.m30 << "," << r.h1);
        EXPECT_EQ(a.aligned, r.aligned);
        EXPECT_EQ(a.direction, r.dir);
        EXPECT_EQ(a.strength, r.strength);
        // Exact comparison works because each penalty is one of three fixed constants in these
        // rows.
        EXPECT_EQ(m6_compute_penalty(a, Direction::Long), r.pen_long);
        EXPECT_EQ(m6_compute_penalty(a, Direction::Short), r.pen_short);
        EXPECT_EQ(m6_compute_penalty(a, Direction::None), r.pen_none);
    }
}

// ----------------------------------------------------------------------------
// M5
// ----------------------------------------------------------------------------

namespace {

// Every set warm with all five states at their maximum for a Long entry:
// MACD +1, price above EMA200, RSI 60 (+1), ADX 45 (+1.5), alignment +1.
std::unique_ptr<SymbolState> bullish_state() {
    // All seven sets are warm and every state is at its Long maximum. The EMAs fall from 104 to
    // 101 below the single close of 105, so the stack is fully ordered. RSI 60 and ADX 45 sit in
    // their top Long bands.
    auto s = new_state();
    for (int i = 0; i < 7; ++i) {
        IndicatorState& ind = s->indicators[i];
        ind.warm_100 = true;
        ind.macd_positive = true;
        ind.rsi = 60.0;
        ind.adx = 45.0;
        ind.ema20 = 104;
        ind.ema50 = 103;
        ind.ema100 = 102;
        ind.ema200 = 101;
        // One close per ring gives M5 a price for the EMA200 and alignment states, but it is too
        // few for any momentum lookback.
        s->close_ring[i].push(105.0);
    }
    return s;
}

} // namespace

TEST(M5Score, BaseScoreDividesBy103InBothRegimes) {
    EngineConfig ec;
    // Sentiment is zeroed so that the aggregated score equals the base score plus momentum, which
    // is 0 here.
    ec.sentiment = 0.0;
    auto s = bullish_state();
    // Trending: 40 + 15 + 18 + 20 x 1.5 + 10 = 113.
    M5Result t = m5_compute(*s, Regime::Trending, Direction::Long, ec);
    // The trending row sums are 40, 15, 18, 20 and 10, in the order MACD, EMA200, RSI, ADX,
    // alignment; ADX is scaled by 1.5. The 113 points divided by 103 give about 109.7, so the base
    // score itself can exceed 100 before any later clamp.
    EXPECT_DOUBLE_EQ(t.base_score, 113.0 / 103.0 * 100.0);
    EXPECT_DOUBLE_EQ(t.components[kCompMacd], 40.0);
    EXPECT_DOUBLE_EQ(t.components[kCompAdx], 30.0);
    // Column 4 of the trending table is 14, 6, 6, 6, 4, with ADX x1.5, giving 39.
    EXPECT_DOUBLE_EQ(t.tf_totals[kH1], 14 + 6 + 6 + 6 * 1.5 + 4);
    EXPECT_EQ(t.tf_totals[0], 0.0);  // 1m weighs nothing
    // Ranging: 37 + 12 + 27 + 8 x 1.5 + 10 = 98, still over 103.
    M5Result r = m5_compute(*s, Regime::Ranging, Direction::Long, ec);
    // The ranging row sums are 37, 12, 27, 8 and 10, giving 98 / 103 x 100, about 95.1.
    EXPECT_DOUBLE_EQ(r.base_score, 98.0 / 103.0 * 100.0);
    EXPECT_EQ(r.momentum_score, 0.0);  // one close per ring
    EXPECT_DOUBLE_EQ(r.aggregated_score, r.base_score);
    EXPECT_EQ(r.score, r.aggregated_score);
    // A Short entry flips only the RSI component (RSI 60 is adverse for it).
    M5Result sh = m5_compute(*s, Regime::Trending, Direction::Short, ec);
    EXPECT_DOUBLE_EQ(sh.components[kCompRsi], -18.0);
    EXPECT_DOUBLE_EQ(sh.components[kCompMacd], 40.0);
}

// Each timeframe alone, so every cell of both weight tables shows in the components
// (a swap of two cells keeps every sum but fails here).
TEST(M5Score, WeightTablesCellByCell) {
    // Rows are the components (MACD, EMA200, RSI, ADX, alignment) and columns the timeframes from
    // 1m to 1d. Column 0 is all zero, which is why 1m weighs nothing.
    const double trending[5][7] = {{0, 2, 4, 12, 14, 6, 2},
                                   {0, 0, 1, 5, 6, 2, 1},
                                   {0, 1, 2, 5, 6, 3, 1},
                                   {0, 1, 2, 5, 6, 4, 2},
                                   {0, 0, 1, 3, 4, 2, 0}};
    const double ranging[5][7] = {{0, 3, 5, 12, 12, 4, 1},
                                  {0, 0, 1, 4, 4, 2, 1},
                                  {0, 2, 3, 8, 8, 4, 2},
                                  {0, 0, 1, 2, 3, 2, 0},
                                  {0, 0, 1, 3, 4, 2, 0}};
    const double state_value[5] = {1.0, 1.0, 1.0, 1.5, 1.0};  // the bullish states, ADX 45 weighs 1.5
    EngineConfig ec;
    ec.sentiment = 0.0;
    for (const auto& [regime, table] : {std::pair{Regime::Trending, &trending}, std::pair{Regime::Ranging, &ranging}}) {
        for (int tf = 0; tf < 7; ++tf) {
            auto s = bullish_state();
            // Only set `tf` stays warm, so each component equals exactly one table cell times that
            // component's state value.
            for (int other = 0; other < 7; ++other) s->indicators[other].warm_100 = other == tf;
            const M5Result r = m5_compute(*s, regime, Direction::Long, ec);
            for (int c = 0; c < kComponentCount; ++c)
                EXPECT_DOUBLE_EQ(r.components[c], (*table)[c][tf] * state_value[c])
                    << (regime == Regime::Trending ? "trending" : "ranging") << " row " << c << " column " << tf;
        }
    }
}

TEST(M5Score, ColdTimeframesScoreNothing) {
    auto s = new_state();
    const EngineConfig ec;
    const M5Result r = m5_compute(*s, Regime::Ranging, Direction::Long, ec);
    // Fresh state: with nothing warm, every per-timeframe total is 0 and the base score is 0. The
    // rings are empty, so momentum adds nothing either.
    for (double v : r.tf_totals) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(r.base_score, 0.0);
    // Only the engine sentiment remains in the aggregated score.
    EXPECT_EQ(r.aggregated_score, ec.sentiment);
}

TEST(M5Score, MomentumCountsARingOnlyWithMoreThanLookbackCloses) {
    struct Row {
        int tf;
        int pushes;
        double want;
    };
    // Past close 100, newest 105: |5 / 105| x 100 % -> over 5 % x 100.
    const double one = (5.0 / 105.0 * 100.0) / 5.0 * 100.0;
    const Row rows[] = {
        {0, 5, 0.0}, {0, 6, one}, {4, 48, 0.0}, {4, 49, one}, {6, 14, 0.0}, {6, 15, one},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "tf " << r.tf << " pushes " << r.pushes);
        auto s = new_state();
        // The first push is 100 and later fillers are 150, so the close exactly L back equals 100
        // only when pushes == L + 1. With one push fewer the ring holds L closes, does not count,
        // and the score is 0.
        for (int k = 0; k < r.pushes - 1; ++k) s->close_ring[r.tf].push(100.0 + (k == 0 ? 0.0 : 50.0));
        s->close_ring[r.tf].push(105.0);
        // The value L pushes back is the first push (100) only when pushes == L + 1.
        EXPECT_NEAR(m5_momentum_score(*s), r.want, 1e-12);
    }
}

TEST(M5Score, MomentumAveragesClampsAndSkipsZeroCloses) {
    auto s = new_state();
    // Five closes of 100, then 102: a change of 2 / 102, about 1.96 %, maps to about 39.2.
    for (int k = 0; k < 6; ++k) s->close_ring[0].push(k == 5 ? 102.0 : 100.0);   // 1.9608 %
    // The 30m ring has enough closes, but its newest close is 0, so it is left out of the average
    // instead of being divided by.
    for (int k = 0; k < 13; ++k) s->close_ring[1].push(k == 12 ? 0.0 : 100.0);   // newest 0: skipped
    const double m1 = 2.0 / 102.0 * 100.0;
    EXPECT_NEAR(m5_momentum_score(*s), m1 / 5.0 * 100.0, 1e-12);
    // 100 to 200 is a 50 % change, mapping to 1000. The mean with 39.2 is about 520, which the
    // clamp reduces to 100.
    for (int k = 0; k < 25; ++k) s->close_ring[2].push(k == 24 ? 200.0 : 100.0);  // 50 %
    EXPECT_NEAR(m5_momentum_score(*s), 100.0, 1e-12);  // average over two, clamped

    EngineConfig ec;
    const M5Result r = m5_compute(*s, Regime::Trending, Direction::Long, ec);
    // The momentum term is 0.14 times the clamped momentum score of 100.
    EXPECT_DOUBLE_EQ(r.momentum_term, 0.14 * 100.0);
    // With the default EngineConfig the terms read as sentiment -1, base score 0 for this all-cold
    // state and momentum term 14.
    EXPECT_DOUBLE_EQ(r.aggregated_score, -1.0 + 0.0 + 14.0);
}

// ----------------------------------------------------------------------------
// M7
// ----------------------------------------------------------------------------

namespace {

// An active Long entry on the current bar with a good body at price 100, so checks 1 and 6 pass
// unless a case overrides them.
EntrySignal long_entry() {
    EntrySignal e;
    e.active = true;
    e.direction = Direction::Long;
    e.bars_ago = 0;
    e.body_ok = true;
    e.price = 100.0;
    return e;
}

// Each default field passes all eight checks: score 60 in the Trending regime, momentum 10,
// neutral RSI 50, fresh bar, good body, continuation type, weak regime strength, and a warm 1h set
// closing above its EMA200.
struct M7Case {
    const char* name;
    // Checks 1 to 8, as the cases show, are: staleness, score sign vs direction, score threshold,
    // strong-regime direction, overheat, candle body, RSI adverse zone and entry type per
    // timeframe.
    int check;                  // 1..8: the one check expected to fail, 0 for none
    std::string text;
    Direction dir = Direction::Long;
    double score = 60.0;
    double momentum = 10.0;
    double rsi = 50.0;
    Regime regime = Regime::Trending;
    Timeframe tf = Timeframe::Min15;
    int32_t bars_ago = 0;
    bool body_ok = true;
    uint8_t reversal = 0;
    double strength = 0.0;
    bool h1_warm = true;
    double h1_close = 110.0;  // 1-hour EMA200 is 100
    int also = 0;              // a second check that fails with it, 0 for none
    std::string also_text = {};
};

} // namespace

TEST(M7Checks, EachCheckWithItsExactText) {
    const std::vector<M7Case> cases = [] {
        std::vector<M7Case> v;
        auto add = [&](M7Case c) { v.push_back(std::move(c)); };
        add({"all pass long", 0, ""});
        add({"all pass short", 0, "", Direction::Short, -60.0, 10.0, 50.0});
        add({"stale", 1, "Signal stale (bars_ago=3)", Direction::Long, 60, 10, 50, Regime::Trending,
             Timeframe::Min15, 3});
        // The default config allows bars_ago 2, and 3 is stale.
        add({"at max_bars", 0, "", Direction::Long, 60, 10, 50, Regime::Trending, Timeframe::Min15, 2});
        // A score of 0 has no sign matching Long and is also below 45, so two checks fail with
        // their own texts. Numbers are printed with six decimals.
        M7Case zero{"score 0", 2, "Direction mismatch (score sign vs entry dir)", Direction::Long, 0.0};
        zero.also = 3;
        zero.also_text = "Score 0.000000 < threshold 45.000000";
        add(zero);
        add({"negative long", 2, "Direction mismatch (score sign vs entry dir)", Direction::Long, -60.0});
        add({"positive short", 2, "Direction mismatch (score sign vs entry dir)", Direction::Short, 60.0});
        add({"below trend threshold", 3, "Score 44.900000 < threshold 45.000000", Direction::Long, 44.9});
        // The threshold comparison is inclusive: 45.0 passes in Trending, while Ranging needs 50.
        add({"exactly trend threshold", 0, "", Direction::Long, 45.0});
        add({"below range threshold", 3, "Score 49.000000 < threshold 50.000000", Direction::Long, 49.0, 10, 50,
             Regime::Ranging});
        // A Short at -60 passes, so the magnitude is compared with the threshold, yet the reason
        // prints the signed score.
        add({"negative short below", 3, "Score -31.250000 < threshold 45.000000", Direction::Short, -31.25});
        // Check 4 runs only when regime strength is at least 0.7 and the 1h set is warm. A Long
        // then needs the 1h close strictly above that set's EMA200, and a Short fails only when
        // strictly above it.
        M7Case strong{"long under 1h EMA200 in strong regime", 4, "Entry opposes strong regime direction"};
        strong.strength = 0.7;
        strong.h1_close = 100.0;  // equal fails a Long
        add(strong);
        M7Case weak = strong;
        weak.name = "strength 0.69 skips the test";
        weak.check = 0;
        weak.text = "";
        weak.strength = 0.69;
        add(weak);
        M7Case cold = strong;
        cold.name = "cold 1h set skips the test";
        cold.check = 0;
        cold.text = "";
        cold.h1_warm = false;
        add(cold);
        M7Case short_above = strong;
        short_above.name = "short above 1h EMA200";
        short_above.dir = Direction::Short;
        short_above.score = -60;
        short_above.h1_close = 100.5;
        add(short_above);
        M7Case short_equal = short_above;
        short_equal.name = "short at 1h EMA200";
        short_equal.check = 0;
        short_equal.text = "";
        short_equal.h1_close = 100.0;
        add(short_equal);
        // Overheat fires at RSI 75 or more for a Long, at 25 or less for a Short, and at momentum
        // 80 or more in either direction.
        add({"rsi overheat long", 5, "RSI overheat (75.000000)", Direction::Long, 60, 10, 75.0});
        add({"momentum overheat", 5, "Momentum overheat (85.000000)", Direction::Long, 60, 85.0, 60.0});
        add({"momentum at limit", 5, "Momentum overheat (80.000000)", Direction::Long, 60, 80.0, 60.0});
        add({"rsi overheat short", 5, "RSI overheat (25.000000)", Direction::Short, -60, 10, 25.0});
        M7Case body{"small body", 6, "Candle body too small (body_min_ratio not met)"};
        body.body_ok = false;
        add(body);
        // The adverse zone is high RSI for a Short and low RSI for a Long, the opposite sides from
        // overheat.
        add({"short in adverse zone", 7, "RSI in adverse zone (75.500000)", Direction::Short, -60, 10, 75.5});
        add({"long in adverse zone", 7, "RSI in adverse zone (24.500000)", Direction::Long, 60, 10, 24.5});
        // With the default entry-type lists, a reversal is refused on 4h but accepted on 1h.
        M7Case rev4h{"reversal on 4h", 8, "Entry type not allowed for this TF"};
        rev4h.tf = Timeframe::Hour4;
        rev4h.reversal = 1;
        add(rev4h);
        M7Case rev1h = rev4h;
        rev1h.name = "reversal on 1h";
        rev1h.check = 0;
        rev1h.text = "";
        rev1h.tf = Timeframe::Hour1;
        add(rev1h);
        return v;
    }();

    const EngineConfig ec;
    for (const M7Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = new_state();
        s->regime.strength = c.strength;
        s->indicators[kH1].warm_100 = c.h1_warm;
        s->indicators[kH1].ema200 = 100.0;
        // Check 4 reads the 1h close from the newest entry of the 1h close ring, compared with the
        // 1h EMA200 fixed at 100.
        s->close_ring[kH1].push(c.h1_close);
        // RSI is placed on the set of the timeframe under test, which is the set checks 5 and 7
        // read.
        s->indicators[tf_index(c.tf)].rsi = c.rsi;
        EntrySignal e = long_entry();
        e.direction = c.dir;
        e.bars_ago = c.bars_ago;
        e.body_ok = c.body_ok;
        e.reversal = c.reversal;
        // The returned results are indexed 0 to 7 for checks 1 to 8.
        const auto checks = m7_run(*s, e, s->config, ec, c.score, c.momentum, c.regime, c.tf);
        for (int k = 0; k < 8; ++k) {
            const bool first = k + 1 == c.check;
            const bool second = k + 1 == c.also;
            EXPECT_EQ(checks[k].passed, !first && !second) << "check " << k + 1;
            // Checks that pass must carry an empty reason, and each failing check carries exactly
            // its own text.
            EXPECT_EQ(checks[k].reason, first ? c.text : second ? c.also_text : std::string()) << "check " << k + 1;
        }
    }
}

TEST(M7Checks, SymbolLevelsFeedTheZoneCheckAndPerTfThresholds) {
    SymbolConfig over;
    over.rsi_ob = 65.0;
    // The per-timeframe threshold of 20 replaces the Ranging threshold of 50 for 15m, so a Short
    // scoring -25 clears check 3.
    over.tf_thresholds[Timeframe::Min15] = 20.0;
    // An empty list for 15m refuses every entry type. Having no list at all, as below, lets any
    // type through.
    over.entry_types[Timeframe::Min15] = {};  // nothing allowed on 15m
    auto s = new_state("ETHUSDT", over);
    s->indicators[tf_index(Timeframe::Min15)].rsi = 70.0;
    EntrySignal e = long_entry();
    e.direction = Direction::Short;
    const EngineConfig ec;
    const auto c = m7_run(*s, e, s->config, ec, -25.0, 0.0, Regime::Ranging, Timeframe::Min15);
    EXPECT_TRUE(c[2].passed);               // 25 >= the 15m threshold 20
    // RSI 70 is below the symbol's overbought level only in the other direction. The overheat
    // check uses engine-wide levels, while check 7 uses the symbol's rsi_ob of 65, so 70 lands in
    // the Short's adverse zone.
    EXPECT_TRUE(c[4].passed);               // engine-wide levels: 70 > 25 is fine for a Short
    EXPECT_EQ(c[6].reason, "RSI in adverse zone (70.000000)");  // symbol's ob 65
    EXPECT_EQ(c[7].reason, "Entry type not allowed for this TF");

    ResolvedConfig no_lists = s->config;
    no_lists.entry_types.clear();  // no list for the timeframe: any type passes
    EXPECT_TRUE(m7_run(*s, e, no_lists, ec, -25.0, 0.0, Regime::Ranging, Timeframe::Min15)[7].passed);
}

// ----------------------------------------------------------------------------
// Pipeline
// ----------------------------------------------------------------------------

namespace {

// The top 53 bits of a 64-bit draw, scaled by 2^-53, give a uniform double in [0, 1).
double unit(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }

struct Walk {
    std::mt19937_64 g;
    double close = 100.0;
    explicit Walk(uint64_t seed) : g(seed) {}
    // Each candle opens at the previous close and moves the close by a step in [-1, 1) plus
    // `drift`, floored at 1.0 so prices stay positive. Wicks extend up to 0.7 beyond the body.
    // Four draws per candle keep a given seed reproducible.
    Candle next(Timeframe tf, int64_t t, double drift = 0.0) {
        Candle c;
        c.tf = tf;
        c.open = close;
        close = std::max(1.0, close + drift + (unit(g) - 0.5) * 2.0);
        c.close = close;
        c.high = std::max(c.open, c.close) + unit(g) * 0.7;
        c.low = std::min(c.open, c.close) - unit(g) * 0.7;
        c.volume = 10.0 + unit(g);
        c.time_ms = t;
        return c;
    }
};

// Splits a Candle into the separate arguments of `symbol_pipeline_run`.
PrismSignal run(SymbolState& s, const Candle& c, const EngineConfig& ec = {}) {
    return symbol_pipeline_run(s, c.tf, c.open, c.high, c.low, c.close, c.volume, c.time_ms, ec);
}

// A signal without an active entry: identity and bars_ago, everything else default.
void expect_default_shape(const PrismSignal& sig) {
    // `components` and `tf_scores` are compared with a default-constructed signal. The literals
    // fix the default threshold at 45 and the default regime at Trending. Every check must be
    // unpassed with an empty reason.
    const PrismSignal d;
    EXPECT_FALSE(sig.valid);
    EXPECT_EQ(sig.direction, Direction::None);
    EXPECT_EQ(sig.entry_type, "");
    EXPECT_EQ(sig.price, 0.0);
    EXPECT_EQ(sig.stop, 0.0);
    EXPECT_EQ(sig.atr, 0.0);
    EXPECT_EQ(sig.score, 0.0);
    EXPECT_EQ(sig.threshold, 45.0);
    EXPECT_EQ(sig.momentum, 0.0);
    EXPECT_EQ(sig.regime, Regime::Trending);
    EXPECT_EQ(sig.components, d.components);
    EXPECT_EQ(sig.tf_scores, d.tf_scores);
    for (const CheckResult& c : sig.checks) {
        EXPECT_FALSE(c.passed);
        EXPECT_TRUE(c.reason.empty());
    }
    EXPECT_EQ(sig.short_stop, 0.0);
    EXPECT_EQ(sig.long_stop, 0.0);
}

// Bar k gets time (k + 1) x period, so bar times are evenly spaced one period apart.
std::vector<Candle> walk_bars(uint64_t seed, Timeframe tf, size_t n) {
    Walk w(seed);
    std::vector<Candle> v;
    for (size_t k = 0; k < n; ++k) v.push_back(w.next(tf, static_cast<int64_t>(k + 1) * tf_ms(tf)));
    return v;
}

} // namespace

TEST(SymbolPipeline, FirstBarHasNoEntryAndDefaultShape) {
    auto s = new_state();
    const Candle c = Walk(1).next(Timeframe::Min15, 900000);
    const PrismSignal sig = run(*s, c);
    EXPECT_EQ(sig.symbol, "BTCUSDT");
    EXPECT_EQ(sig.tf, Timeframe::Min15);
    EXPECT_EQ(sig.time_ms, 900000);
    // 999 is what the signal reports as bars_ago when no entry exists.
    EXPECT_EQ(sig.bars_ago, 999);
    expect_default_shape(sig);
    EXPECT_FALSE(s->has_signal);
    EXPECT_EQ(s->run_count, 1);
    // The signal keeps its default Trending regime without an entry, while the symbol's
    // RegimeState stays at Ranging.
    EXPECT_EQ(s->regime.regime, Regime::Ranging);  // the symbol's regime is not what the signal shows
    EXPECT_EQ(s->close_ring[2].count, 1u);
    EXPECT_EQ(s->time_ring[2].newest(), 900000);
}

TEST(SymbolPipeline, EntryBarBuildsSignalWithEngineWideStop) {
    SymbolConfig over;
    // The channel stop uses the symbol's k_atr of 3, but `sig.stop` uses the engine's 1.1. The two
    // asserts below tell them apart.
    over.k_atr = 3.0;  // the channel's multiple; the signal's stop keeps the engine's
    auto s = new_state("SOLUSDT", over);
    EngineConfig ec;
    ec.k_atr = 1.1;
    Walk w(5);
    run(*s, w.next(Timeframe::Hour1, 1), ec);
    // This depends on the seed-5 walk turning up on its second bar.
    const PrismSignal sig = run(*s, w.next(Timeframe::Hour1, 2), ec);  // second bar flips up
    ASSERT_EQ(sig.direction, Direction::Long);
    const EntrySignal& e = s->channels[kH1].entry;
    EXPECT_EQ(sig.entry_type, "continuation");
    EXPECT_EQ(sig.price, e.price);
    EXPECT_GT(sig.atr, 0.0);
    EXPECT_DOUBLE_EQ(sig.stop, e.price - 1.1 * sig.atr);
    EXPECT_DOUBLE_EQ(e.long_stop, w.close - 3.0 * sig.atr);
    EXPECT_EQ(sig.long_stop, e.long_stop);
    EXPECT_EQ(sig.short_stop, e.short_stop);
    EXPECT_EQ(sig.bars_ago, 0);
    EXPECT_EQ(sig.regime, Regime::Ranging);
    EXPECT_EQ(sig.threshold, 50.0);  // ranging threshold
    EXPECT_TRUE(sig.checks[0].passed);
    // A single bar warms no set, so the base score stays near zero.
    EXPECT_FALSE(sig.valid);          // nothing is warm yet, so the score stays far below any threshold
    EXPECT_TRUE(s->has_signal);
    EXPECT_EQ(s->last_signal.time_ms, 2);
    EXPECT_EQ(s->last_signal.score, sig.score);

    // A bar of another timeframe without an entry leaves the last signal alone.
    const PrismSignal other = run(*s, w.next(Timeframe::Min5, 3), ec);
    EXPECT_EQ(other.direction, Direction::None);
    EXPECT_EQ(s->last_signal.time_ms, 2);
}

TEST(SymbolPipeline, ScoreIsClampedTo100) {
    for (double sentiment : {250.0, -300.0}) {
        auto s = new_state();
        EngineConfig ec;
        ec.sentiment = sentiment;
        Walk w(9);
        run(*s, w.next(Timeframe::Min30, 1), ec);
        const PrismSignal sig = run(*s, w.next(Timeframe::Min30, 2), ec);
        // A sentiment far beyond 100 in either direction shows that the final score is clamped to
        // [-100, 100].
        EXPECT_EQ(sig.score, sentiment > 0 ? 100.0 : -100.0);
        EXPECT_EQ(s->outputs.momentum[0], sig.momentum);
    }
}

TEST(SymbolPipeline, ShortEntryStopAboveThePrice) {
    auto s = new_state();
    const EngineConfig ec;
    Walk w(3);
    // Rise for a while, then fall hard until the channel flips down.
    for (int k = 0; k < 40; ++k) run(*s, w.next(Timeframe::Min5, k, 1.0), ec);
    PrismSignal sig;
    for (int k = 40; k < 200 && sig.direction != Direction::Short; ++k) sig = run(*s, w.next(Timeframe::Min5, k, -3.0), ec);
    ASSERT_EQ(sig.direction, Direction::Short);
    EXPECT_EQ(sig.entry_type, "reversal");
    // For a Short the engine stop sits k_atr ATRs above the entry price, mirroring the Long case.
    EXPECT_DOUBLE_EQ(sig.stop, sig.price + ec.k_atr * sig.atr);
}

TEST(SymbolPipeline, HistoryPrimesThenFirstLiveBarRuns) {
    auto s = new_state();
    const EngineConfig ec;
    for (Timeframe tf : kAllTimeframes) {
        EXPECT_EQ(s->pipeline_state, kPipelineWarmingUp);
        // 300 history bars per timeframe. The state must stay WarmingUp until the last timeframe
        // is fed.
        const auto bars = walk_bars(static_cast<uint64_t>(tf), tf, 300);
        symbol_pipeline_feed_history(*s, tf, bars.data(), bars.size(), ec);
    }
    EXPECT_EQ(s->pipeline_state, kPipelinePrimed);
    // Every history bar counts as a run: 7 x 300 = 2100.
    EXPECT_EQ(s->run_count, 2100);
    EXPECT_FALSE(s->has_signal);
    // History updates indicators and channels only: regime, M5 totals and signals stay untouched
    // until a live bar arrives.
    EXPECT_EQ(s->regime.strength, 0.0);  // M4 does not run on history
    EXPECT_EQ(s->regime.regime, Regime::Ranging);
    for (double v : s->outputs.totals) EXPECT_EQ(v, 0.0);

    // The first live bar after priming moves the state to Running.
    run(*s, Walk(77).next(Timeframe::Min1, 1), ec);
    EXPECT_EQ(s->pipeline_state, kPipelineRunning);
    EXPECT_EQ(s->run_count, 2101);
}

TEST(SymbolPipeline, LiveBarsReachRunningWithoutHistory) {
    auto s = new_state();
    const EngineConfig ec;
    const auto bars = walk_bars(4, Timeframe::Min5, 300);
    for (int i = 0; i < 7; ++i) {
        const Timeframe tf = kAllTimeframes[i];
        const size_t n = i == 6 ? 299 : 300;
        // The same 5m price path is reused for every timeframe with constant volume and time. Only
        // the bar count per timeframe matters here.
        for (size_t k = 0; k < n; ++k) run(*s, {"", tf, bars[k].open, bars[k].high, bars[k].low, bars[k].close, 1, 1});
    }
    // Together with the next test, this shows that 300 bars are needed on every timeframe.
    EXPECT_EQ(s->pipeline_state, kPipelineWarmingUp);  // the daily set is one bar short
    run(*s, {"", Timeframe::Day1, 100, 101, 99, 100, 1, 1});
    EXPECT_EQ(s->pipeline_state, kPipelineRunning);
}

TEST(SymbolPipeline, ShortHistoryLeavesStateWarmingUp) {
    auto s = new_state();
    const EngineConfig ec;
    for (Timeframe tf : kAllTimeframes) {
        const auto bars = walk_bars(8, tf, tf == Timeframe::Hour4 ? 299 : 300);
        symbol_pipeline_feed_history(*s, tf, bars.data(), bars.size(), ec);
    }
    EXPECT_EQ(s->pipeline_state, kPipelineWarmingUp);
}

TEST(SymbolPipeline, EntryOpenedByHistoryIsStillActiveLive) {
    auto s = new_state();
    const EngineConfig ec;
    // The seed-12 walk makes the second history bar open a Long entry on the 15m channel.
    const auto bars = walk_bars(12, Timeframe::Min15, 2);  // second bar opens a Long entry
    symbol_pipeline_feed_history(*s, Timeframe::Min15, bars.data(), bars.size(), ec);
    EXPECT_TRUE(s->channels[2].entry.active);
    // A live bar on the same timeframe still finds the entry active and issues a directed signal.
    const PrismSignal sig = run(*s, Walk(13).next(Timeframe::Min15, 99), ec);
    EXPECT_NE(sig.direction, Direction::None);
    EXPECT_TRUE(s->has_signal);
}

TEST(SymbolPipeline, NonFiniteBarIsRefusedBeforeAnyState) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto s = new_state();
    const EngineConfig ec;
    const auto bars = walk_bars(21, Timeframe::Hour1, 150);
    // 150 hourly bars, then a snapshot of the state, to prove that bad bars change nothing.
    symbol_pipeline_feed_history(*s, Timeframe::Hour1, bars.data(), bars.size(), ec);
    const IndicatorState ind = s->indicators[kH1];
    const int32_t count = s->run_count;
    const uint64_t ring_count = s->close_ring[kH1].count;
    const RegimeState regime = s->regime;

    struct Bad {
        double o, h, l, c, v;
    };
    // Each bar has exactly one non-finite field, covering open, high, low, close and volume.
    for (const Bad& b : {Bad{nan, 2, 1, 1.5, 1}, Bad{1, inf, 1, 1.5, 1}, Bad{1, 2, -inf, 1.5, 1},
                         Bad{1, 2, 1, nan, 1}, Bad{1, 2, 1, 1.5, inf}, Bad{1, 2, 1, 1.5, nan}}) {
        const PrismSignal sig = symbol_pipeline_run(*s, Timeframe::Hour1, b.o, b.h, b.l, b.c, b.v, 5, ec);
        expect_default_shape(sig);
        EXPECT_EQ(sig.time_ms, 5);
    }
    std::vector<Candle> mixed = walk_bars(22, Timeframe::Hour1, 3);
    mixed[1].close = nan;
    mixed[2].volume = -inf;
    // Both elements of this batch are bad, so nothing may be counted.
    symbol_pipeline_feed_history(*s, Timeframe::Hour1, mixed.data() + 1, 2, ec);

    EXPECT_EQ(s->run_count, count);
    EXPECT_EQ(s->close_ring[kH1].count, ring_count);
    EXPECT_EQ(s->indicators[kH1].update_count, ind.update_count);
    EXPECT_EQ(s->indicators[kH1].rsi, ind.rsi);
    EXPECT_EQ(s->indicators[kH1].atr, ind.atr);
    EXPECT_EQ(s->regime.pending_count, regime.pending_count);

    // The good bar of a mixed history batch is still taken.
    symbol_pipeline_feed_history(*s, Timeframe::Hour1, mixed.data(), 2, ec);
    EXPECT_EQ(s->run_count, count + 1);
    EXPECT_TRUE(std::isfinite(s->indicators[kH1].ema_slow));
}

TEST(SymbolPipeline, UnknownTimeframeUsesIndexZero) {
    auto s = new_state();
    // Timeframe value 7 is outside the seven slots. It lands in slot 0, but the signal echoes the
    // raw value.
    const PrismSignal sig = symbol_pipeline_run(*s, static_cast<Timeframe>(7), 1, 2, 0.5, 1.5, 1, 1, EngineConfig{});
    EXPECT_EQ(s->close_ring[0].count, 1u);
    EXPECT_EQ(sig.tf, static_cast<Timeframe>(7));
}

TEST(SymbolPipeline, InvariantsOnRandomData) {
    int with_entry = 0;
    int valid = 0;
    // Three seeds, each with its own walk per timeframe and a separate generator for the timeframe
    // order.
    for (uint64_t seed : {1u, 2u, 3u}) {
        auto s = new_state("BNBUSDT");
        EngineConfig ec;
        std::mt19937_64 g(seed * 7919);
        std::array<Walk, 7> walks{Walk(seed), Walk(seed + 10), Walk(seed + 20), Walk(seed + 30),
                                  Walk(seed + 40), Walk(seed + 50), Walk(seed + 60)};
        // Warm every timeframe quietly, then run live bars in random order.
        for (int i = 0; i < 7; ++i) {
            std::vector<Candle> hist;
            // 150 history bars per timeframe with a small upward drift, timed 0 to 149.
            for (int k = 0; k < 150; ++k) hist.push_back(walks[i].next(kAllTimeframes[i], k, 0.05));
            symbol_pipeline_feed_history(*s, kAllTimeframes[i], hist.data(), hist.size(), ec);
        }
        for (int k = 0; k < 4000; ++k) {
            const int i = static_cast<int>(g() % 7);
            // The drift flips sign every 500 bars so that the channels turn both ways.
            const double drift = (k / 500) % 2 == 0 ? 0.3 : -0.3;
            const Candle c = walks[i].next(kAllTimeframes[i], 1000 + k, drift);
            const PrismSignal sig = run(*s, c, ec);
            // Read after the run, so this is the entry state for the bar's own timeframe.
            const bool has_entry = s->channels[i].entry.active;
            EXPECT_LE(std::fabs(sig.score), 100.0);
            EXPECT_GE(sig.momentum, 0.0);
            EXPECT_LE(sig.momentum, 100.0);
            const bool all = std::all_of(sig.checks.begin(), sig.checks.end(),
                                         [](const CheckResult& r) { return r.passed; });
            // `valid` must equal "all eight checks passed", with or without an entry.
            EXPECT_EQ(sig.valid, all);
            if (!has_entry) {
                expect_default_shape(sig);
                continue;
            }
            ++with_entry;
            valid += sig.valid;
            EXPECT_TRUE(sig.checks[0].passed);  // M1 ends an entry before it can be stale
            EXPECT_LE(sig.bars_ago, ec.max_bars);
            // For a bar with an entry, a check passes exactly when its reason is empty.
            for (const CheckResult& r : sig.checks) EXPECT_EQ(r.passed, r.reason.empty());
            EXPECT_EQ(s->last_signal.time_ms, sig.time_ms);
            // Stops after the first failing bar instead of repeating it thousands of times;
            // returning also skips the coverage checks below.
            if (::testing::Test::HasFailure()) return;
        }
    }
    // These floors show that the random data produced entries and valid signals, not just default
    // shapes.
    EXPECT_GT(with_entry, 100);  // the data did exercise the scoring path
    EXPECT_GT(valid, 0);         // and produced valid signals too
}
