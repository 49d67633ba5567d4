// ctest-libs: windows test_support
// The plotting layer driven through a headless ImGui context: layout of the two
// linked panes, the plot <-> pixel mapping, hover, zoom about the mouse, panning,
// imposed limits, the splitter and value-axis tags.
#include "tests/support/drawn_vertices.h"
#include "tests/support/headless_imgui.h"
#include "windows/plot/linked_rows.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kW = 1000.0f, kH = 700.0f;

// Fixture keeping one headless ImGui context and one LinkedRows alive across frames, so ranges,
// hover state and drags carry from one frame() call to the next, as they would in a running
// window.
class PlotLayout : public testing::Test {
protected:
    PlotLayout() : ui(options())
    {
        // Only row 1 shows time labels, which is why only the bottom pane gets a time axis below
        // its plot; row 0 draws a value grid instead.
        rows.options[1].time_labels = true;
        rows.options[0].value_grid = true;
    }

    // Sizes the headless display to the host window, so the window covers the whole display and
    // the pane edges can be compared with kW and kH.
    static HeadlessImGui::Options options()
    {
        HeadlessImGui::Options o;
        o.display_size = ImVec2(kW, kH);
        return o;
    }

    // One frame of a borderless full-screen window holding the layout.
    void frame(const std::function<void()>& imposing = {}, const std::function<void()>& inside = {})
    {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(kW, kH));
            // Zero padding and border put the layout region at (0,0), which the first layout test
            // relies on when it expects the top plot rect to start at x = 0 and y = 0.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
            ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            // Runs before begin, so any limits imposed here are the ones that begin applies in
            // this same frame.
            if (imposing)
                imposing();
            // begin reports whether there was room to lay out the panes; end is called only when
            // it returned true, and the inside callback only then too.
            shown = rows.begin("##rows", ImVec2(-1, -1), ratios);
            if (shown) {
                if (inside)
                    inside();
                rows.end();
            }
            ImGui::End();
            // Pops both style vars after End, so they stay in force for the whole window.
            ImGui::PopStyleVar(2);
        });
    }

    // Settles the layout on known ranges: time 1000..2000, prices 10..20, volumes 0..100.
    void settle()
    {
        // The first frame imposes the three ranges; the two frames that follow impose nothing, so
        // the layout reaches a steady state and the tests start from limits that have persisted.
        frame([&] {
            rows.impose_time_limits(1000.0, 2000.0);
            rows.impose_value_limits(0, 10.0, 20.0);
            rows.impose_value_limits(1, 0.0, 100.0);
        });
        frame();
        frame();
    }

    // Maps fractions of a pane's plot rect to screen pixels, with fy measured from the top;
    // because y grows upward, fy = 0.2 lies near the high end of the value range.
    ImVec2 inside_plot(int row, float fx, float fy) const
    {
        const ImRect& r = rows.pane(row).plot_rect();
        return ImVec2(r.Min.x + r.GetWidth() * fx, r.Min.y + r.GetHeight() * fy);
    }

    HeadlessImGui ui;
    Plot::LinkedRows rows;
    // Passed to begin on every frame, which writes new shares back into this array when the
    // splitter is dragged.
    float ratios[2] = {0.75f, 0.25f};
    bool shown = false;
};

TEST(PlotMapping, MapsCornersAndInvertsExactly)
{
    // Rect x 100..500 and y 50..250 against x 1000..3000 and y -5..15: time 2000 is halfway and
    // lands at pixel 300, and value 5 is halfway and lands at pixel 150.
    Plot::Mapping m{ImRect(100, 50, 500, 250), {1000.0, 3000.0}, {-5.0, 15.0}};
    EXPECT_FLOAT_EQ(m.x_to_pixel(1000.0), 100.0f);
    EXPECT_FLOAT_EQ(m.x_to_pixel(3000.0), 500.0f);
    EXPECT_FLOAT_EQ(m.y_to_pixel(-5.0), 250.0f); // y grows upwards
    EXPECT_FLOAT_EQ(m.y_to_pixel(15.0), 50.0f);
    const ImVec2 mid = m.to_pixels(2000.0, 5.0);
    EXPECT_FLOAT_EQ(mid.x, 300.0f);
    EXPECT_FLOAT_EQ(mid.y, 150.0f);
    // Round-trips pixel -> plot -> pixel; y uses px / 2 so that every sample stays inside the
    // rect's 50..250 height.
    for (float px : {100.0f, 123.5f, 499.0f}) {
        EXPECT_NEAR(m.x_to_pixel(m.pixel_to_x(px)), px, 1e-3);
        EXPECT_NEAR(m.y_to_pixel(m.pixel_to_y(px / 2)), px / 2, 1e-3);
    }
    // Pixel (200, 100): x = 1000 + (200 - 100) / 400 * 2000 = 1500, y = 15 - (100 - 50) / 200 * 20
    // = 10.
    const Plot::Point p = m.to_plot(ImVec2(200, 100));
    EXPECT_DOUBLE_EQ(p.x, 1500.0);
    EXPECT_DOUBLE_EQ(p.y, 10.0);
}

TEST(PlotMapping, KeepInsideMovesABoxTheLeast)
{
    const ImRect rect(100, 50, 500, 250);
    struct Case {
        const char* what;
        ImVec2 min, size, expected;
    };
    // A box that crosses an edge is shifted just enough to fit. For example, a box at x = 470 with
    // width 60 ends at 530, so it moves to 440; a box at y = 245 with height 16 ends at 261, so it
    // moves to 234.
    const Case cases[] = {
        {"inside: stays", {200, 100}, {60, 16}, {200, 100}},
        {"over the left edge", {70, 100}, {60, 16}, {100, 100}},
        {"over the right edge", {470, 100}, {60, 16}, {440, 100}},
        {"over the top and the bottom", {200, 40}, {60, 16}, {200, 50}},
        {"below", {200, 245}, {60, 16}, {200, 234}},
        {"wider than the rect: its left edge wins", {50, 100}, {600, 16}, {100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImVec2 at = Plot::keep_inside(c.min, c.size, rect);
        EXPECT_FLOAT_EQ(at.x, c.expected.x);
        EXPECT_FLOAT_EQ(at.y, c.expected.y);
    }
}

TEST(PlotMapping, ZoomKeepsTheAnchorAndPanFollowsTheMouse)
{
    const Plot::Range r{100.0, 200.0};
    // Factor 0.5 about 130: min = 130 - 30 * 0.5 = 115, max = 130 + 70 * 0.5 = 165, so the anchor
    // keeps its place in the range.
    const Plot::Range in = Plot::zoom_about(r, 130.0, 0.5);
    EXPECT_DOUBLE_EQ(in.min, 115.0);
    EXPECT_DOUBLE_EQ(in.max, 165.0);
    EXPECT_EQ(Plot::zoom_about(r, 130.0, 0.0), r);
    EXPECT_EQ(Plot::zoom_about(r, 130.0, 1e-30), r); // would lose all resolution
    // A positive wheel step zooms in, and one step each way cancels out to within rounding.
    EXPECT_LT(Plot::wheel_zoom_factor(1.0f), 1.0);
    EXPECT_NEAR(Plot::wheel_zoom_factor(1.0f) * Plot::wheel_zoom_factor(-1.0f), 1.0, 1e-12);

    // Dragging right by a quarter of the axis shows earlier times; dragging a value axis down shows higher values.
    EXPECT_EQ(Plot::pan_by_pixels(r, 50.0f, 200.0f, false), (Plot::Range{75.0, 175.0}));
    // 50 px of a 200 px axis is a quarter of the span of 100, so 25: a time axis subtracts it
    // (75..175), and a value axis, selected by the flag, adds it (125..225).
    EXPECT_EQ(Plot::pan_by_pixels(r, 50.0f, 200.0f, true), (Plot::Range{125.0, 225.0}));
    // A zero-pixel axis gives no scale, and the range is returned unchanged.
    EXPECT_EQ(Plot::pan_by_pixels(r, 50.0f, 0.0f, false), r);
}

TEST_F(PlotLayout, PanesShareTheirEdgesAndSplitTheHeightByTheRatios)
{
    settle();
    ASSERT_TRUE(shown);
    const Plot::Pane& top = rows.pane(0);
    const Plot::Pane& bottom = rows.pane(1);
    EXPECT_EQ(top.plot_rect().Min.x, 0.0f);
    EXPECT_EQ(top.plot_rect().Min.x, bottom.plot_rect().Min.x);
    EXPECT_EQ(top.plot_rect().Max.x, bottom.plot_rect().Max.x);
    // The value axis to the right of the plots takes only the width of its labels, so the plot
    // keeps more than 80 % of the width.
    EXPECT_GT(top.plot_rect().Max.x, kW * 0.8f); // the value axis takes only the label width
    EXPECT_EQ(top.frame_rect().Max.x, kW - 1.0f); // size -1: the region less one pixel
    EXPECT_EQ(top.plot_rect().Min.y, 0.0f);
    EXPECT_EQ(top.frame_rect().Max.y, top.plot_rect().Max.y);      // no time axis under the top pane
    EXPECT_GT(bottom.frame_rect().Max.y, bottom.plot_rect().Max.y); // time labels under the bottom one
    EXPECT_EQ(bottom.frame_rect().Max.y, kH - 1.0f);
    EXPECT_GT(bottom.plot_rect().Min.y, top.plot_rect().Max.y); // a gap between them
    const float h0 = top.plot_rect().GetHeight(), h1 = bottom.plot_rect().GetHeight();
    // The ratios split the heights of the plot rects, not of the frames, since the time-axis strip
    // and the gap are taken out first.
    EXPECT_NEAR(h0 / (h0 + h1), 0.75f, 0.01f);
    // last_plot_size reports the plot size from the latest frame for each row.
    EXPECT_FLOAT_EQ(rows.last_plot_size(0).x, top.plot_rect().GetWidth());
    EXPECT_FLOAT_EQ(rows.last_plot_size(1).y, h1);

    EXPECT_EQ(rows.time_range(), (Plot::Range{1000.0, 2000.0}));
    EXPECT_EQ(top.x_range(), bottom.x_range());
    EXPECT_EQ(top.y_range(), (Plot::Range{10.0, 20.0}));
    EXPECT_EQ(bottom.y_range(), (Plot::Range{0.0, 100.0}));
    // The top-left corner of the plot maps to the earliest time and the highest value.
    EXPECT_FLOAT_EQ(top.to_pixels(1000.0, 20.0).x, top.plot_rect().Min.x);
    EXPECT_FLOAT_EQ(top.to_pixels(1000.0, 20.0).y, top.plot_rect().Min.y);
}

TEST_F(PlotLayout, HoverAndMousePositionFollowTheMappingOfThePaneUnderTheMouse)
{
    settle();
    // A quarter of the way across 1000..2000 gives 1250; halfway down 0..100 gives 50.
    ui.mouse_move(inside_plot(1, 0.25f, 0.5f));
    frame();
    EXPECT_FALSE(rows.pane(0).hovered());
    ASSERT_TRUE(rows.pane(1).hovered());
    EXPECT_NEAR(rows.pane(1).mouse_pos().x, 1250.0, 1.0);
    EXPECT_NEAR(rows.pane(1).mouse_pos().y, 50.0, 0.5);

    // x = kW - 5 lies right of the plot rects, on the value axis, where neither pane counts as
    // hovered.
    ui.mouse_move(ImVec2(kW - 5.0f, inside_plot(0, 0.5f, 0.5f).y)); // over the value axis
    frame();
    EXPECT_FALSE(rows.pane(0).hovered());
    EXPECT_FALSE(rows.pane(1).hovered());
}

TEST_F(PlotLayout, WheelZoomKeepsThePointUnderTheMouseAndLinksTheTimeAxis)
{
    settle();
    const ImVec2 mouse = inside_plot(0, 0.3f, 0.2f);
    ui.mouse_move(mouse);
    frame();
    const Plot::Point before = rows.pane(0).mouse_pos();
    // Two steps in, then three out, which is one step out overall; after each frame the plot point
    // under the fixed mouse must stay within a millionth of each span.
    for (float wheel : {1.0f, 1.0f, -3.0f}) {
        ui.wheel(wheel);
        frame();
        const Plot::Point after = rows.pane(0).mouse_pos();
        EXPECT_NEAR(after.x, before.x, 1e-6 * 1000);
        EXPECT_NEAR(after.y, before.y, 1e-6 * 10);
        // The time axis is shared, so pane 1 follows the zoom, while the values of pane 1 stay as
        // they were.
        EXPECT_EQ(rows.pane(1).x_range(), rows.pane(0).x_range());
        EXPECT_EQ(rows.pane(1).y_range(), (Plot::Range{0.0, 100.0})); // only the pane under the mouse
    }
    // One net step outward is expected to scale both the time span and the value span by 1.2.
    EXPECT_NEAR(rows.time_range().span(), 1000.0 * 1.2, 1e-6); // in, in, out three times
    EXPECT_NEAR(rows.pane(0).y_range().span(), 10.0 * 1.2, 1e-9);
}

TEST_F(PlotLayout, LeftDragPansTheSharedTimeAxisAndThePanesValues)
{
    settle();
    const Plot::Range t0 = rows.time_range();
    const float width = rows.pane(0).plot_rect().GetWidth();
    const float height = rows.pane(0).plot_rect().GetHeight();
    const ImVec2 start = inside_plot(0, 0.5f, 0.5f);
    // Move, press, drag and release each take a frame of their own, so the drag is seen across
    // frames as it would be in use.
    ui.mouse_move(start);
    frame();
    ui.mouse_button(0, true);
    frame();
    ui.mouse_move(ImVec2(start.x - 100.0f, start.y + 50.0f));
    frame();
    ui.mouse_button(0, false);
    frame();
    // Dragging left by 100 px over a 1000-second span shifts time forward by 100 / width * 1000;
    // dragging down by 50 px raises the value range by 50 / height * 10.
    const double shift = 100.0 / width * 1000.0;
    EXPECT_NEAR(rows.time_range().min, t0.min + shift, 1e-6);
    EXPECT_NEAR(rows.time_range().max, t0.max + shift, 1e-6);
    EXPECT_NEAR(rows.pane(0).y_range().min, 10.0 + 50.0 / height * 10.0, 1e-6);
    EXPECT_EQ(rows.pane(1).y_range(), (Plot::Range{0.0, 100.0}));
    EXPECT_EQ(rows.pane(1).x_range(), rows.time_range());
}

TEST_F(PlotLayout, ImposedLimitsWinForTheirFrameAndThenPersist)
{
    settle();
    ui.mouse_move(inside_plot(0, 0.5f, 0.5f));
    // Time imposed every frame: the wheel still zooms the values but not the time.
    for (int i = 0; i < 3; ++i) {
        // The wheel event is queued before each frame; the time limits imposed inside that frame
        // override the zoom on time, while the value axis still zooms.
        ui.wheel(1.0f);
        frame([&] { rows.impose_time_limits(5000.0, 6000.0); });
        EXPECT_EQ(rows.time_range(), (Plot::Range{5000.0, 6000.0}));
    }
    EXPECT_LT(rows.pane(0).y_range().span(), 10.0);

    // Values imposed every frame: a drag pans the time but not the values.
    ui.mouse_button(0, true);
    // The value limits are imposed on the press, move and release frames; the mouse moves left, so
    // time pans forward while the values stay pinned at 1..2.
    frame([&] { rows.impose_value_limits(0, 1.0, 2.0); });
    ui.mouse_move(inside_plot(0, 0.2f, 0.9f));
    frame([&] { rows.impose_value_limits(0, 1.0, 2.0); });
    ui.mouse_button(0, false);
    frame([&] { rows.impose_value_limits(0, 1.0, 2.0); });
    EXPECT_EQ(rows.pane(0).y_range(), (Plot::Range{1.0, 2.0}));
    EXPECT_GT(rows.time_range().min, 5000.0);

    // Nothing imposed: the last limits stay; an unusable imposition is ignored.
    const Plot::Range t = rows.time_range();
    // A frame with no imposition keeps both the panned time range and the last imposed value
    // range.
    frame();
    EXPECT_EQ(rows.time_range(), t);
    EXPECT_EQ(rows.pane(0).y_range(), (Plot::Range{1.0, 2.0}));
    // A zero-span value range and a NaN time limit are both ignored, and the previous limits stay.
    frame([&] { rows.impose_value_limits(0, 3.0, 3.0); rows.impose_time_limits(NAN, 1.0); });
    EXPECT_EQ(rows.pane(0).y_range(), (Plot::Range{1.0, 2.0}));
    EXPECT_EQ(rows.time_range(), t);
}

TEST_F(PlotLayout, DraggingTheGapBetweenThePanesWritesTheRatiosBack)
{
    settle();
    // The midpoint between the top frame's bottom and the bottom frame's top lies in the splitter
    // gap, where hovering shows the vertical resize cursor.
    const float gap_y = (rows.pane(0).frame_rect().Max.y + rows.pane(1).frame_rect().Min.y) * 0.5f;
    const float plots_h = rows.pane(0).plot_rect().GetHeight() + rows.pane(1).plot_rect().GetHeight();
    const float h0 = rows.pane(0).plot_rect().GetHeight();
    ui.mouse_move(ImVec2(300.0f, gap_y));
    frame();
    EXPECT_EQ(ui.mouse_cursor(), ImGuiMouseCursor_ResizeNS);
    ui.mouse_button(0, true);
    frame();
    ui.mouse_move(ImVec2(300.0f, gap_y - 70.0f));
    frame();
    // Raising the divider by 70 px takes 70 px from the top plot's share of the combined plot
    // height, and the two ratios still sum to 1.
    EXPECT_NEAR(ratios[0], (h0 - 70.0f) / plots_h, 1e-3);
    EXPECT_FLOAT_EQ(ratios[0] + ratios[1], 1.0f);
    EXPECT_NEAR(rows.pane(0).plot_rect().GetHeight(), h0 - 70.0f, 1.0f);
    EXPECT_EQ(rows.time_range(), (Plot::Range{1000.0, 2000.0})); // the drag did not pan

    // Dragging far below the window clamps at a minimum share, so the lower pane never shrinks to
    // zero height.
    ui.mouse_move(ImVec2(300.0f, kH + 500.0f)); // far below: the lower pane keeps its minimum share
    frame();
    ui.mouse_button(0, false);
    frame();
    EXPECT_GT(ratios[1], 0.05f);
    EXPECT_GT(rows.pane(1).plot_rect().GetHeight(), 0.0f);
}

TEST_F(PlotLayout, TagsSitOnTheValueAxisAndTextIsCentredOnItsPoint)
{
    settle();
    const ImVec4 light(0.9f, 0.9f, 0.2f, 1.0f);
    const ImVec4 dark(0.18f, 0.20f, 0.24f, 1.0f);
    // Each tag and text gets its own colour, so vertices_of can find its vertices in the draw
    // data; an inverted rect means nothing of that colour was drawn.
    const ImU32 text_colour = IM_COL32(1, 2, 3, 255);
    frame({}, [&] {
        rows.pane(0).value_tag(15.0, light, "15.00");
        rows.pane(1).value_tag(25.0, dark, "25");
        rows.pane(1).value_tag(500.0, ImVec4(0.5f, 0.1f, 0.9f, 1.0f), "500"); // outside the range
        rows.pane(0).text("HI", 1500.0, 15.0, ImVec2(0, -15), text_colour);
    });
    const ImDrawData* data = ui.draw_data();
    const ImRect light_box = vertices_of(data, ImGui::ColorConvertFloat4ToU32(light));
    const Plot::Pane& top = rows.pane(0);
    // The tag starts exactly at the plot's right edge, on the value axis, centred on the pixel row
    // of value 15, and it does not run past the display.
    EXPECT_FLOAT_EQ(light_box.Min.x, top.plot_rect().Max.x);
    EXPECT_NEAR(light_box.GetCenter().y, top.to_pixels(0, 15.0).y, 1.0f);
    EXPECT_LE(light_box.Max.x, kW);
    EXPECT_FALSE(vertices_of(data, IM_COL32_BLACK).IsInverted()); // dark text on the light tag
    // Value 25 lies inside 0..100, so the dark tag is drawn; value 500 lies outside, so its tag is
    // not.
    EXPECT_FALSE(vertices_of(data, ImGui::ColorConvertFloat4ToU32(dark)).IsInverted());
    EXPECT_TRUE(vertices_of(data, ImGui::ColorConvertFloat4ToU32(ImVec4(0.5f, 0.1f, 0.9f, 1.0f))).IsInverted());

    const ImRect text_box = vertices_of(data, text_colour);
    ASSERT_FALSE(text_box.IsInverted());
    // The (0, -15) offset is expected to place the text's centre 15 px above the point at (1500,
    // 15).
    const ImVec2 at = top.to_pixels(1500.0, 15.0);
    EXPECT_NEAR(text_box.GetCenter().x, at.x, 2.0f);
    EXPECT_NEAR(text_box.GetCenter().y, at.y - 15.0f, 3.0f);
}

// A time label whose tick lies near an edge of the plot is left out rather than
// cut by the frame (".12" for "14.12" at the left edge).
TEST_F(PlotLayout, TimeLabelsAreWholeOrNotDrawn)
{
    const double day = 86400.0;
    const double base = 1'700'006'400.0; // a midnight (UTC)
    size_t drawn = 0;
    for (int k = 0; k < 24; ++k) {
        SCOPED_TRACE(k);
        // Over 24 steps the left edge moves 1800 s at a time, 12 hours in all, so some frames put
        // a tick close to the left edge.
        const double start = base + k * 1800.0; // the view's left edge moves across the ticks
        frame([&] { rows.impose_time_limits(start, start + 3.0 * day); });
        const Plot::Pane& bottom = rows.pane(1);
        const ImRect& frame_rect = bottom.frame_rect();
        // Under the tick marks (their anti-aliased lines are textured quads too).
        const ImRect labels(-100.0f, bottom.plot_rect().Max.y + rows.style.tick_length, kW + 100.0f, kH);
        // Glyphs in the axis-text colour within the strip below the tick marks must lie wholly
        // inside the bottom pane's frame.
        for (const ImRect& g : glyphs_of(ui.draw_data(), rows.style.axis_text, labels)) {
            ++drawn;
            EXPECT_GE(g.Min.x, frame_rect.Min.x);
            EXPECT_LE(g.Max.x, frame_rect.Max.x);
        }
    }
    // At least one label was drawn over all the frames, so the edge checks were not vacuous.
    EXPECT_GT(drawn, 0u);
}

TEST_F(PlotLayout, NothingIsShownWhenThereIsNoRoomAndStateStays)
{
    settle();
    const Plot::Range t = rows.time_range();
    ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        // A 60x60 window is too small for the layout, so begin returns false.
        ImGui::SetNextWindowSize(ImVec2(60, 60));
        ImGui::Begin("Tiny", nullptr, ImGuiWindowFlags_NoDecoration);
        // Imposed before a begin that fails; the checks below show it never takes effect.
        rows.impose_time_limits(1.0, 2.0);
        shown = rows.begin("##rows", ImVec2(-1, -1), ratios);
        if (shown)
            rows.end();
        ImGui::End();
    });
    EXPECT_FALSE(shown);
    EXPECT_EQ(rows.time_range(), t);
    frame(); // the imposition was for that frame only
    EXPECT_TRUE(shown);
    EXPECT_EQ(rows.time_range(), t);
}

} // namespace
