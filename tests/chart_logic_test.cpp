// ctest-libs: windows
// The chart's decisions as tables: view-limit rules in their order, the visible
// slice, price and volume fits, the candle under the mouse, high and low, label
// texts, paging and the order-level lines.
#include "windows/market/chart_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using namespace ChartLogic;

namespace {

constexpr double kH1 = 3600.0, kM15 = 900.0;

// `count` candles of `iv` seconds ending with open time `newest` (seconds).
std::vector<Candle> candles_until(double newest, double iv, int count)
{
    std::vector<Candle> out;
    for (int i = count - 1; i >= 0; --i) {
        const double t = newest - i * iv;
        const double base = 100.0 + i;
        out.push_back(Candle{(int64_t)(t * 1000.0), base, base + 2.0, base - 1.0, base + 1.0, 10.0 + i});
    }
    return out;
}

} // namespace

TEST(ChartLimits, RulesApplyInOrder)
{
    const double last = 1'000'000.0 * kH1; // newest open time now
    struct Case {
        const char* name;
        ViewMemory before;
        double prev_min, prev_max;
        std::string interval;
        double iv, newest;
        double span;
        bool reset;
        // expected
        LimitRule rule;
        double x_min, x_max, span_after;
        bool reset_after;
        double oldest = 0; // the oldest candle's open time: every case has candles far back
    } cases[] = {
        // 1h -> 15m with a 50-bar span and the edge 3 bars past the newest candle.
        {"interval change keeps bars", {"1h", kH1, last, 300}, last - 47 * kH1, last + 3 * kH1, "15m", kM15,
         last + 1800, 50 * kH1, true, LimitRule::IntervalChange, last + 1800 + 3 * kM15 - 50 * kM15,
         last + 1800 + 3 * kM15, 50 * kM15, false},
        // 1m panned 4,000 bars back (the edge before the newest candle) -> 1h: the edge's time stays.
        {"panned back: the time at the edge stays", {"1m", 60, last, 5000}, last - 4200 * 60, last - 4000 * 60,
         "1h", kH1, last, 200 * 60, false, LimitRule::IntervalChange, last - 4000 * 60 - 200 * kH1, last - 4000 * 60,
         200 * kH1, false},
        {"panned far back: at most 300 bars back", {"1h", kH1, last, 5000}, last - 2200 * kH1, last - 2000 * kH1,
         "15m", kM15, last, 200 * kH1, false, LimitRule::IntervalChange, last - 300 * kM15 - 200 * kM15,
         last - 300 * kM15, 200 * kM15, false},
        {"the newest candle at the edge counts as in view", {"1h", kH1, last, 300}, last - 50 * kH1, last, "15m",
         kM15, last + 2700, 50 * kH1, false, LimitRule::IntervalChange, last + 2700 - 50 * kM15, last + 2700,
         50 * kM15, false},
        {"interval change needs a span", {"1h", kH1, last, 300}, 0, 1, "15m", kM15, last, 0, true, LimitRule::Reset,
         last + 5 * kM15 - 200 * kM15, last + 5 * kM15, 200 * kM15, true},
        {"first render resets", {"", 0, 0, 0}, 0, 1, "1h", kH1, last, 0, true, LimitRule::Reset,
         last + 5 * kH1 - 200 * kH1, last + 5 * kH1, 200 * kH1, true},
        {"reset keeps a stored span", {"1h", kH1, last, 300}, 0, 1, "1h", kH1, last, 30 * kH1, true, LimitRule::Reset,
         last + 5 * kH1 - 30 * kH1, last + 5 * kH1, 30 * kH1, true},
        {"reset ignores a broken span", {"1h", kH1, last, 300}, 0, 1, "1h", kH1, last, NAN, true, LimitRule::Reset,
         last + 5 * kH1 - 200 * kH1, last + 5 * kH1, 200 * kH1, true},
        {"new bar, edge 3 bars right: follow", {"1h", kH1, last, 300}, last - 97 * kH1, last + 3 * kH1, "1h", kH1,
         last + kH1, 100 * kH1, false, LimitRule::Follow, last - 96 * kH1, last + 4 * kH1, 100 * kH1, false},
        {"two new bars still move one bar", {"1h", kH1, last, 300}, last - 97 * kH1, last + 3 * kH1, "1h", kH1,
         last + 2 * kH1, 100 * kH1, false, LimitRule::Follow, last - 96 * kH1, last + 4 * kH1, 100 * kH1, false},
        {"edge exactly 10 bars right: follow", {"1h", kH1, last, 300}, last - 90 * kH1, last + 10 * kH1, "1h", kH1,
         last + kH1, 100 * kH1, false, LimitRule::Follow, last - 89 * kH1, last + 11 * kH1, 100 * kH1, false},
        {"edge 11 bars right: stay", {"1h", kH1, last, 300}, last - 89 * kH1, last + 11 * kH1, "1h", kH1, last + kH1,
         100 * kH1, false, LimitRule::None, last - 89 * kH1, last + 11 * kH1, 100 * kH1, false},
        {"edge left of the newest: stay", {"1h", kH1, last, 300}, last - 101 * kH1, last - kH1, "1h", kH1, last + kH1,
         100 * kH1, false, LimitRule::None, last - 101 * kH1, last - kH1, 100 * kH1, false},
        {"no new bar: stay", {"1h", kH1, last, 300}, last - 97 * kH1, last + 3 * kH1, "1h", kH1, last, 100 * kH1,
         false, LimitRule::None, last - 97 * kH1, last + 3 * kH1, 100 * kH1, false},
        {"no candles before: no follow", {"1h", kH1, last, 0}, last - 97 * kH1, last + 3 * kH1, "1h", kH1, last + kH1,
         100 * kH1, false, LimitRule::None, last - 97 * kH1, last + 3 * kH1, 100 * kH1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double span = c.span;
        bool reset = c.reset;
        const TimeLimits out = choose_time_limits(c.before, c.prev_min, c.prev_max, c.interval, c.iv, c.oldest,
                                                  c.newest, span, reset);
        EXPECT_EQ(out.rule, c.rule);
        EXPECT_DOUBLE_EQ(out.x_min, c.x_min);
        EXPECT_DOUBLE_EQ(out.x_max, c.x_max);
        EXPECT_DOUBLE_EQ(span, c.span_after);
        EXPECT_EQ(reset, c.reset_after);
    }
}

// At start the chart shows the newest candles at its right edge, with the stored
// span when it fits the interval, else 200 bars; from there every interval button
// shows candles too. Once a stored 3,600 s on 15m (four bars, less than the five
// bars of room on the right) started an empty chart an hour ahead, and no interval
// button brought the candles back.
TEST(ChartLimits, AtStartAndAfterEveryIntervalButtonTheViewHoldsCandles)
{
    const std::pair<const char*, double> intervals[] = {{"1m", 60},      {"5m", 300},      {"15m", 900},
                                                        {"30m", 1800},   {"1h", 3600},     {"4h", 14400},
                                                        {"1d", 86400}};
    const double spans[] = {60, 3600, 86400, 7 * 86400, 30 * 86400, 365 * 86400};
    const double now = 1'700'000'000.0;
    // What the chart has at start: about 300 bars up to the one forming now.
    const auto newest_of = [&](double iv) { return now - std::fmod(now, iv); };
    const auto oldest_of = [&](double iv) { return newest_of(iv) - 300 * iv; };
    const auto expect_candles_at_the_right_edge = [](const TimeLimits& view, double iv, double newest) {
        EXPECT_LE(view.x_min, newest - (kMinSpanBars - kResetRightBars - 1) * iv) << "candles in view";
        EXPECT_GE(view.x_max, newest);
        EXPECT_LE(view.x_max - newest, kFollowBars * iv);
        const double bars = (view.x_max - view.x_min) / iv;
        EXPECT_GE(bars, kMinSpanBars);
        EXPECT_LE(bars, kMaxSpanBars);
    };
    for (const auto& [interval, iv] : intervals) {
        for (const double stored : spans) {
            SCOPED_TRACE(std::string(interval) + ", stored span " + std::to_string(stored) + " s");
            double span = stored;
            bool reset = true; // the first frame
            const TimeLimits start =
                choose_time_limits(ViewMemory{}, 0, 1, interval, iv, oldest_of(iv), newest_of(iv), span, reset);
            EXPECT_EQ(start.rule, LimitRule::Reset);
            EXPECT_DOUBLE_EQ(start.x_max, newest_of(iv) + kResetRightBars * iv);
            const double bars = stored / iv;
            EXPECT_DOUBLE_EQ(span, bars >= kMinSpanBars && bars <= kMaxSpanBars ? stored : kDefaultSpanBars * iv);
            expect_candles_at_the_right_edge(start, iv, newest_of(iv));

            const ViewMemory shown{interval, iv, newest_of(iv), 300};
            for (const auto& [next, next_iv] : intervals) {
                if (std::string(next) == interval)
                    continue;
                SCOPED_TRACE(std::string("then ") + next);
                double next_span = span;
                bool next_reset = true;
                const TimeLimits switched = choose_time_limits(shown, start.x_min, start.x_max, next, next_iv,
                                                               oldest_of(next_iv), newest_of(next_iv), next_span,
                                                               next_reset);
                EXPECT_EQ(switched.rule, LimitRule::IntervalChange);
                expect_candles_at_the_right_edge(switched, next_iv, newest_of(next_iv));
                EXPECT_DOUBLE_EQ(next_span, switched.x_max - switched.x_min);
            }
        }
    }

    // A view the trader dragged away from every candle: the interval button brings them back.
    double span = 50 * kH1;
    bool reset = false;
    const double newest = 1000 * kH1;
    const TimeLimits away = choose_time_limits({"1h", kH1, newest, 300}, newest + 20 * kH1, newest + 70 * kH1, "15m",
                                               kM15, newest - 300 * kM15, newest + 3 * kM15, span, reset);
    EXPECT_EQ(away.rule, LimitRule::IntervalChange);
    EXPECT_DOUBLE_EQ(away.x_max, newest + 3 * kM15 + kResetRightBars * kM15);
    EXPECT_DOUBLE_EQ(away.x_min, away.x_max - 50 * kM15); // its 50 bars, at the newest candle
}

TEST(ChartSlice, TakesTheViewPlusTwoBarsOrTheNewestAlone)
{
    const std::vector<Candle> candles = candles_until(100 * kH1, kH1, 100); // open times 1h..100h
    struct Case {
        const char* name;
        double x_min, x_max;
        size_t begin, end;
    } cases[] = {
        {"middle", 50 * kH1, 60 * kH1, 47, 62},         // 48h..62h
        {"between bars", 50.5 * kH1, 60.5 * kH1, 48, 62}, // 49h..62h
        {"left edge", -10 * kH1, 5 * kH1, 0, 7},
        {"right of newest", 101 * kH1, 102 * kH1, 98, 100},
        {"far right", 200 * kH1, 300 * kH1, 99, 100},
        {"far left", -300 * kH1, -200 * kH1, 99, 100},
    };
    for (const Case& c : cases) {
        const Slice s = visible_slice(candles, c.x_min, c.x_max, kH1);
        EXPECT_EQ(s.begin, c.begin) << c.name;
        EXPECT_EQ(s.end, c.end) << c.name;
    }
    const std::vector<Candle> one = candles_until(10 * kH1, kH1, 1);
    const Slice s = visible_slice(one, 0, 1, kH1);
    EXPECT_EQ(s.begin, 0u);
    EXPECT_EQ(s.end, 1u);
}

TEST(ChartFit, PriceKeepsTwentyFourPixelMarginsOverCandlesInView)
{
    const std::vector<double> xs = {10, 20, 30, 40};
    const std::vector<double> lows = {5, 90, 100, 1};
    const std::vector<double> highs = {500, 110, 120, 999};
    double lo = 0, hi = 0;
    // In view: 20 and 30: low 90, high 120, range 30 over 348 - 48 = 300 px -> 0.1 per px.
    ASSERT_TRUE(price_fit(xs, lows, highs, 15, 35, 348.0f, 1.0f, lo, hi));
    EXPECT_NEAR(lo, 90 - 2.4, 1e-9);
    EXPECT_NEAR(hi, 120 + 2.4, 1e-9);
    // Scale 2 doubles the margins in pixels.
    ASSERT_TRUE(price_fit(xs, lows, highs, 15, 35, 396.0f, 2.0f, lo, hi));
    EXPECT_NEAR(lo, 90 - 48 * 0.1, 1e-9);
    // Bounds are inclusive.
    ASSERT_TRUE(price_fit(xs, lows, highs, 20, 20, 348.0f, 1.0f, lo, hi));
    EXPECT_NEAR(hi - lo, 20 + 48 * 20.0 / 300, 1e-9);
    // A flat candle spans 0.1 % of its price.
    const std::vector<double> flat = {50.0};
    ASSERT_TRUE(price_fit(std::vector<double>{10}, flat, flat, 0, 20, 148.0f, 1.0f, lo, hi));
    EXPECT_NEAR(lo, 50 - 24 * 0.05 / 100, 1e-12);
    EXPECT_NEAR(hi, 50 + 24 * 0.05 / 100, 1e-12);
    // Nothing in view, or a plot too low for its margins: no fit.
    EXPECT_FALSE(price_fit(xs, lows, highs, 41, 50, 348.0f, 1.0f, lo, hi));
    EXPECT_FALSE(price_fit(xs, lows, highs, 15, 35, 48.0f, 1.0f, lo, hi));
}

TEST(ChartFit, VolumeAxisTopsTheLargestVolumeInView)
{
    const std::vector<double> xs = {10, 20, 30};
    const std::vector<double> vols = {1000, 50, 80};
    EXPECT_DOUBLE_EQ(volume_axis_max(xs, vols, 15, 35), 88.0);
    EXPECT_DOUBLE_EQ(volume_axis_max(xs, vols, 0, 100), 1100.0);
    EXPECT_DOUBLE_EQ(volume_axis_max(xs, vols, 31, 100), 1.0);                     // none in view
    EXPECT_DOUBLE_EQ(volume_axis_max(xs, std::vector<double>{0, 0, 0}, 0, 100), 1.0); // all zero
}

TEST(ChartHover, NearestCandleAndTiesGoToTheLaterOne)
{
    const std::vector<double> xs = {100, 200, 300};
    struct Case {
        double t;
        size_t expected;
    } cases[] = {{-50, 0}, {100, 0}, {149.9, 0}, {150, 1}, {250, 2}, {260, 2}, {240, 1}, {1e9, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(nearest_index(xs, c.t), c.expected) << c.t;
    EXPECT_EQ(nearest_index(std::vector<double>{5}, -100), 0u);
}

TEST(ChartHighLow, FirstStrictExtremesInView)
{
    const std::vector<double> xs = {1, 2, 3, 4, 5};
    const std::vector<double> lows = {1, 7, 5, 5, 9};
    const std::vector<double> highs = {99, 10, 12, 12, 11};
    const HighLow hl = high_low(xs, lows, highs, 2, 5);
    EXPECT_EQ(hl.high, 2u); // 12 first at index 2, not the equal one at 3
    EXPECT_EQ(hl.low, 2u);  // 5 first at index 2
    const HighLow none = high_low(xs, lows, highs, 6, 9);
    EXPECT_EQ(none.high, HighLow::npos);
    EXPECT_EQ(none.low, HighLow::npos);
}

TEST(ChartLabels, PricesAndHoverTime)
{
    // Labels of prices (high, low, tags, order levels) at the symbol's decimals, and
    // more where the value has them; the crosshair's point on the scale rounded to them.
    struct Case {
        double value;
        int decimals;
        const char* label;
        const char* scale;
    } cases[] = {
        {2.2612, 4, "2.2612", "2.2612"},          {2.26127, 4, "2.26127", "2.2613"},
        {96627.5, 2, "96627.50", "96627.50"},     {96627.4938, 2, "96627.4938", "96627.49"},
        {0.00001234, 8, "0.00001234", "0.00001234"}, {0.00001234, -1, "0.00001234", "0.00001234"},
        {43250.127, -1, "43250.127", "43250.13"}, {0.5, -1, "0.5", "0.500000"},
    };
    char buf[32];
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " at " << c.decimals);
        format_price(buf, sizeof buf, c.value, c.decimals);
        EXPECT_STREQ(buf, c.label);
        format_scale_price(buf, sizeof buf, c.value, c.decimals);
        EXPECT_STREQ(buf, c.scale);
    }

    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "XYZ-3", 1); // UTC+3
    tzset();
    format_hover_time(buf, sizeof buf, 1710028800.0 + 13 * 3600 + 5 * 60); // 2024-03-10 13:05 UTC
    EXPECT_STREQ(buf, "2024/03/10 16:05");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(ChartPaging, AtMostTwiceASecondNearTheOldestCandle)
{
    const double oldest = 1000 * kH1;
    struct Case {
        const char* name;
        double last_request, now, x_min;
        bool expected;
    } cases[] = {
        {"never asked, at the edge", -1, 0.0, oldest, true},
        {"never asked, 20 bars in", -1, 10.0, oldest + 20 * kH1, true},
        {"never asked, 21 bars in", -1, 10.0, oldest + 21 * kH1, false},
        {"0.5 s after the last", 10.0, 10.5, oldest, false},
        {"0.51 s after the last", 10.0, 10.51, oldest, true},
        {"left of the oldest", 10.0, 11.0, oldest - 500 * kH1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(should_request_history(c.last_request, c.now, c.x_min, oldest, kH1), c.expected) << c.name;
}

TEST(ChartOverlay, LevelLinesOnlyForSetValues)
{
    struct Case {
        const char* name;
        bool buy;
        double level, base;
        std::vector<double> expected;
    } cases[] = {
        {"buy with both", true, 105.0, 100.0, {105.0, 100.0}},
        {"buy base 0", true, 105.0, 0.0, {105.0}},
        {"sell level unset marker", false, 9999999.0, 98.0, {98.0}},
        {"sell both set", false, 95.0, 98.0, {95.0, 98.0}},
        {"unset values never draw", false, NAN, NAN, {}},
        {"buy unset level", true, NAN, 100.0, {100.0}},
        {"infinite is not a price", true, INFINITY, 100.0, {100.0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(level_lines(c.buy, c.level, c.base), c.expected) << c.name;
}

TEST(ChartGeometry, BoxesLabelsAndBars)
{
    // Time box centred on the candle, kept inside the plot; the left bound wins.
    EXPECT_FLOAT_EQ(clamp_box_left(500, 100, 0, 1000), 450);
    EXPECT_FLOAT_EQ(clamp_box_left(980, 100, 0, 1000), 900);
    EXPECT_FLOAT_EQ(clamp_box_left(10, 100, 0, 1000), 0);
    EXPECT_FLOAT_EQ(clamp_box_left(40, 100, 20, 80), 20);
    // Level label left of the line's start, not left of the plot's edge plus margin.
    EXPECT_FLOAT_EQ(level_label_x(300, 50, 8, 0, 4), 242);
    EXPECT_FLOAT_EQ(level_label_x(30, 50, 8, 0, 4), 4);
    // Bars: 70 % of the spacing, never thinner than 0.7 of half a pixel.
    EXPECT_FLOAT_EQ(bar_half_width(100, 110, 0.7f), 3.5f);
    EXPECT_FLOAT_EQ(bar_half_width(100, 100.2f, 0.7f), 0.35f);
    EXPECT_FLOAT_EQ(bar_half_width(100, 110, 0.8f), 4.0f);
}
