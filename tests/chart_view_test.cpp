// ctest-libs: windows test_support
// The chart view driven frame by frame in a headless ImGui context: the first
// frame's reset, candles and volume bars in their panes and colours, the
// crosshair, the order overlay, paging and the frames that draw nothing.
#include "ui/ui_style.h"
#include "tests/support/drawn_text.h"
#include "tests/support/drawn_vertices.h"
#include "tests/support/headless_imgui.h"
#include "windows/market/chart_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kW = 1200.0f, kH = 800.0f;
constexpr double kIv = 3600.0;

ImU32 u32(const ImVec4& c)
{
    return ImGui::ColorConvertFloat4ToU32(c);
}

// `count` hourly candles, alternately rising and falling, newest at `newest` seconds.
std::vector<Candle> make_candles(int count, double newest = 1'700'000'000.0 - std::fmod(1'700'000'000.0, kIv))
{
    std::vector<Candle> out;
    for (int i = 0; i < count; ++i) {
        const double t = newest - (count - 1 - i) * kIv;
        const double mid = 100.0 + 10.0 * std::sin(i * 0.1);
        const bool rising = i % 2 == 0;
        out.push_back(Candle{(int64_t)(t * 1000.0), rising ? mid - 1 : mid + 1, mid + 2, mid - 2,
                             rising ? mid + 1 : mid - 1, 50.0 + i % 7});
    }
    return out;
}

// `count` flat candles of `iv` seconds, the newest opening at `newest` seconds.
std::vector<Candle> flat_candles(int count, double iv, double newest)
{
    std::vector<Candle> out;
    for (int i = 0; i < count; ++i)
        out.push_back(Candle{(int64_t)((newest - (count - 1 - i) * iv) * 1000.0), 100, 101, 99, 100, 5});
    return out;
}

class ChartView : public testing::Test {
protected:
    ChartView() : ui(options()) { ui.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset; }

    static HeadlessImGui::Options options()
    {
        HeadlessImGui::Options o;
        o.display_size = ImVec2(kW, kH);
        return o;
    }

    void frame(const std::string& interval = "1h", ImVec2 window_size = ImVec2(kW, kH))
    {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(window_size);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin("Market Chart", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            chart.render("BTCUSDT", candles, interval, price, {}, on_scroll_left, reset_view, view_span, ratios,
                         viz.active ? &viz : nullptr);
            ImGui::End();
            ImGui::PopStyleVar();
        });
    }

    double newest_time() const { return candles.back().open_time / 1000.0; }

    HeadlessImGui ui;
    ChartViewer chart;
    std::vector<Candle> candles = make_candles(500);
    float price = 0.0f;
    bool reset_view = false;
    double view_span = 0.0;
    float ratios[2] = {0.75f, 0.25f};
    OrderViz viz;
    int history_requests = 0;
    std::function<void()> on_scroll_left = [this] { ++history_requests; };
};

TEST_F(ChartView, FirstFrameShowsTheNewestTwoHundredBarsWithRoomOnTheRight)
{
    price = (float)candles.back().close;
    frame();
    EXPECT_FALSE(chart.first_frame);
    EXPECT_FALSE(reset_view);
    EXPECT_DOUBLE_EQ(chart.limits[1], newest_time() + 5 * kIv);
    EXPECT_DOUBLE_EQ(chart.limits[0], newest_time() + 5 * kIv - 200 * kIv);
    EXPECT_DOUBLE_EQ(view_span, 200 * kIv);
    // The slice is the view plus two bars on the left (none exist on the right).
    EXPECT_EQ(chart.xs.size(), 198u);
    EXPECT_EQ(chart.last_interval, "1h");
    EXPECT_EQ(chart.last_candle_count, 500);
    EXPECT_EQ(history_requests, 0); // the oldest candle is 300 bars left of the view

    // The price axis hugs the candles in view; the plot size is remembered for the next fit.
    frame();
    double lo = INFINITY, hi = -INFINITY;
    for (size_t i = 0; i < chart.xs.size(); ++i)
        if (chart.xs[i] >= chart.limits[0] && chart.xs[i] <= chart.limits[1]) {
            lo = std::min(lo, chart.lows[i]);
            hi = std::max(hi, chart.highs[i]);
        }
    const double per_px = (hi - lo) / (chart.plot_size[1] - 48.0);
    EXPECT_NEAR(chart.limits[2], lo - 24 * per_px, 1e-6);
    EXPECT_NEAR(chart.limits[3], hi + 24 * per_px, 1e-6);
}

// A stored span that does not fit the interval starts the chart at the default
// zoom, candles in view. Once a stored 3,600 s on 15m (four bars, less than the room
// kept right of the newest) started an empty chart: no candle, price axis 0 to 1.
TEST_F(ChartView, AStoredSpanThatDoesNotFitStartsWithCandlesInView)
{
    candles = make_candles(300, 1'700'000'000.0 - std::fmod(1'700'000'000.0, 900.0));
    for (size_t i = 0; i < candles.size(); ++i) // every 15 minutes
        candles[i].open_time = candles.back().open_time - (int64_t)(candles.size() - 1 - i) * 900'000;
    view_span = 3600.0;
    frame("15m");
    frame("15m");
    EXPECT_DOUBLE_EQ(view_span, 200 * 900.0);
    EXPECT_DOUBLE_EQ(chart.limits[1], newest_time() + 5 * 900.0);
    EXPECT_GT(chart.limits[2], 80.0) << "the price axis fits the candles";
    EXPECT_LT(chart.limits[3], 120.0);
    EXPECT_FALSE(vertices_of(ui.draw_data(), u32(UIStyle::chart.bull)).IsInverted()) << "candles are drawn";
}

TEST_F(ChartView, CandlesAndVolumeBarsAppearInTheirPanesAndColours)
{
    frame();
    frame();
    const ImDrawData* data = ui.draw_data();
    const float split = chart.plot_size[1]; // price plot starts at y = 0
    const ImRect bull = vertices_of(data, u32(UIStyle::chart.bull));
    const ImRect bear = vertices_of(data, u32(UIStyle::chart.bear));
    ASSERT_FALSE(bull.IsInverted());
    ASSERT_FALSE(bear.IsInverted());
    EXPECT_LE(bull.Max.y, split + 1);
    EXPECT_LE(bear.Max.y, split + 1);
    EXPECT_GT(bull.GetWidth(), kW * 0.5f); // spread over the plot
    const ImRect bull_volume = vertices_of(data, u32(UIStyle::chart.bull_soft));
    const ImRect bear_volume = vertices_of(data, u32(UIStyle::chart.bear_soft));
    ASSERT_FALSE(bull_volume.IsInverted());
    ASSERT_FALSE(bear_volume.IsInverted());
    EXPECT_GT(bull_volume.Min.y, split);
    EXPECT_GT(bear_volume.Min.y, split);
}

TEST_F(ChartView, CrosshairShowsTheTimeBoxUnderTheVolumePlot)
{
    frame();
    const ImU32 tag = u32(ImVec4(0.18f, 0.20f, 0.24f, 1.0f));
    EXPECT_TRUE(vertices_of(ui.draw_data(), tag).IsInverted()); // no mouse, no crosshair

    ui.mouse_move(ImVec2(kW * 0.4f, chart.plot_size[1] * 0.5f));
    frame();
    frame();
    const ImRect boxes = vertices_of(ui.draw_data(), tag);
    ASSERT_FALSE(boxes.IsInverted());
    EXPECT_LT(boxes.Min.y, chart.plot_size[1]); // the price tag at the mouse
    EXPECT_GT(boxes.Max.y, kH * 0.9f);          // the time box below the volume plot
}

TEST_F(ChartView, OverlayDrawsLevelLinesOnlyForSetValues)
{
    const ImU32 level = IM_COL32(80, 180, 220, 255);
    const ImU32 band = IM_COL32(100, 160, 255, 30);
    viz.active = true;
    viz.has_follow_up = true;
    viz.entry_time = newest_time() - 20 * kIv;
    viz.entry_price = 100.0;
    viz.follow_time = newest_time() - 10 * kIv;
    viz.follow_price = 104.0;
    viz.follow_is_buy = false;
    frame();
    frame();
    EXPECT_FALSE(vertices_of(ui.draw_data(), band).IsInverted());
    EXPECT_TRUE(vertices_of(ui.draw_data(), level).IsInverted()); // base and level unset (NaN)

    viz.follow_level = 102.0;
    frame();
    const ImRect line = vertices_of(ui.draw_data(), level);
    ASSERT_FALSE(line.IsInverted());
    EXPECT_LT(line.Max.y, chart.plot_size[1]);
}

TEST_F(ChartView, OlderHistoryIsAskedForAtMostTwiceASecond)
{
    candles = make_candles(150); // the reset view reaches past the oldest candle
    frame();
    EXPECT_EQ(history_requests, 1);
    for (int i = 0; i < 29; ++i) // 29 more frames of 1/60 s: under half a second
        frame();
    EXPECT_EQ(history_requests, 1);
    frame();
    frame();
    EXPECT_EQ(history_requests, 2);

    on_scroll_left = nullptr; // an empty callback is skipped but still throttles
    for (int i = 0; i < 40; ++i)
        frame();
    EXPECT_EQ(history_requests, 2);
    EXPECT_GT(chart.last_history_request, 0.5);
}

TEST_F(ChartView, IntervalChangeKeepsTheSpanInBars)
{
    frame();
    view_span = 50 * kIv;
    reset_view = true;
    frame();
    ASSERT_DOUBLE_EQ(chart.limits[1] - chart.limits[0], 50 * kIv);
    std::vector<Candle> quarter;
    for (const Candle& c : candles)
        for (int q = 0; q < 4; ++q)
            quarter.push_back(Candle{c.open_time + q * 900'000, c.open, c.high, c.low, c.close, c.volume / 4});
    const double old_edge_bars = (chart.limits[1] - newest_time()) / kIv;
    candles = quarter;
    reset_view = true; // the interval rule wins over a pending reset
    frame("15m");
    EXPECT_DOUBLE_EQ(view_span, 50 * 900.0);
    EXPECT_NEAR((chart.limits[1] - newest_time()) / 900.0, old_edge_bars, 1e-9);
    EXPECT_FALSE(reset_view);
}

// A 1m chart left 4,000 bars behind the newest candle (2.8 days back), then switched
// to 1h and 4h: each keeps the time at the right edge, says it is not at the newest
// candle, and asks for no older history, as the 1h history read at a switch covers it.
TEST_F(ChartView, AfterPanningBackAnIntervalChangeKeepsTheTimeAtTheRightEdge)
{
    const double t = 1'700'000'000.0 - std::fmod(1'700'000'000.0, 4 * kIv); // a 4h boundary
    auto note_shown = [&] {
        return drawn_text(ui.find_window("Market Chart")).find("Notatthenewestcandle") != std::string::npos;
    };
    candles = flat_candles(1000, 60, t);
    frame("1m");
    EXPECT_FALSE(note_shown());
    candles = flat_candles(5000, 60, t + 4000 * 60); // the view stays: panned back 4,000 bars
    frame("1m");
    frame("1m");
    const double edge = chart.limits[1];
    ASSERT_LT(edge, t + 20 * 60);
    EXPECT_TRUE(note_shown());

    for (const auto& [interval, iv] : {std::pair{"1h", kIv}, std::pair{"4h", 4 * kIv}}) {
        SCOPED_TRACE(interval);
        candles = flat_candles(300, iv, t + 4000 * 60 - std::fmod(4000 * 60, iv));
        history_requests = 0;
        for (int i = 0; i < 240; ++i) // 4 seconds
            frame(interval);
        EXPECT_DOUBLE_EQ(chart.limits[1], edge);
        EXPECT_DOUBLE_EQ(view_span, 200 * iv); // the span keeps its bars
        EXPECT_TRUE(note_shown());
        EXPECT_EQ(history_requests, 0);
    }

    // Back at the newest candle the note goes.
    reset_view = true;
    frame("4h");
    EXPECT_FALSE(note_shown());
}

TEST_F(ChartView, FramesThatDrawNothingChangeNothing)
{
    const std::vector<Candle> all = candles;
    candles.clear();
    frame();
    EXPECT_TRUE(chart.first_frame);
    EXPECT_EQ(chart.last_candle_count, 0);

    candles = all;
    frame("1h", ImVec2(40, 40)); // no room for the panes
    EXPECT_TRUE(chart.first_frame);
    EXPECT_FALSE(reset_view);
    EXPECT_EQ(chart.last_candle_count, 0);
    EXPECT_EQ(view_span, 0.0);
    EXPECT_LT(chart.last_history_request, 0.0);

    frame();
    EXPECT_FALSE(chart.first_frame);
    EXPECT_EQ(chart.last_candle_count, 500);
}

TEST_F(ChartView, ASingleFlatCandleIsFittedAroundItsPrice)
{
    candles = {Candle{1'700'000'000'000, 50.0, 50.0, 50.0, 50.0, 0.0}};
    frame();
    frame();
    EXPECT_EQ(chart.xs.size(), 1u);
    const double span = chart.limits[3] - chart.limits[2];
    // 0.1 % of the price is spread over the plot less its margins; the candle itself has no height.
    EXPECT_NEAR(span, 48.0 * 0.05 / (chart.plot_size[1] - 48.0), 1e-9);
    EXPECT_NEAR((chart.limits[2] + chart.limits[3]) / 2, 50.0, 1e-9);
}

// The high and low of the view print whole inside the plot, also for the candles at
// its edges ("3636.52" was left of 93636.52 at the left edge, "99295." at the right).
TEST_F(ChartView, HighAndLowLabelsStayWholeAtThePlotsEdges)
{
    candles = make_candles(3000);
    for (Candle& c : candles) { // around 96,000
        c.open += 95900.0;
        c.high += 95900.0;
        c.low += 95900.0;
        c.close += 95900.0;
    }
    view_span = 2000 * kIv; // about half a pixel a bar: the newest sits at the right edge
    reset_view = true;
    const size_t leftmost = candles.size() - 1 - 1995; // the candle at the view's left edge
    candles[leftmost].low = 93636.52;
    candles.back().high = 99295.00;
    chart.price_decimals = 2; // the symbol's tick: 0.01
    frame();
    frame();
    ASSERT_DOUBLE_EQ(chart.limits[0], candles[leftmost].open_time / 1000.0);

    const float plot_w = chart.plot_size[0], plot_h = chart.plot_size[1];
    auto y_px = [&](double v) { return (float)((chart.limits[3] - v) / (chart.limits[3] - chart.limits[2]) * plot_h); };
    const float line_h = ImGui::GetTextLineHeight();
    // Glyphs left of the value axis: its tick marks and labels lie right of the plot.
    const auto glyphs = glyphs_of(ui.draw_data(), ImGui::GetColorU32(ImGuiCol_Text), ImRect(-100, 0, plot_w + 1, plot_h));
    struct Label {
        const char* text;
        float centre_y;
    };
    for (const Label& label : {Label{"93636.52", y_px(93636.52) + 15.0f}, Label{"99295.00", y_px(99295.00) - 15.0f}}) {
        SCOPED_TRACE(label.text);
        int count = 0;
        for (const ImRect& g : glyphs) {
            if (std::abs(g.GetCenter().y - label.centre_y) > line_h / 2.0f)
                continue;
            ++count;
            EXPECT_GE(g.Min.x, 0.0f);
            EXPECT_LE(g.Max.x, plot_w);
        }
        EXPECT_EQ(count, 8); // every character drawn
    }
}

} // namespace
