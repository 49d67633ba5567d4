// ctest-libs: ui test_support
// Movable windows in a program window that shrinks and grows again, or that starts
// on a smaller screen: they are fitted into it for display only, so the places the
// user set stay stored and come back; what the user moves or resizes is stored.
#include "tests/support/headless_imgui.h"
#include "ui/win_ui.h"
#include "ui/window_placement.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <memory>

namespace WinUI {
std::ostream& operator<<(std::ostream& out, const Rect& r)
{
    return out << r.x << "," << r.y << " " << r.w << "x" << r.h;
}
} // namespace WinUI

namespace {

using WinUI::Rect;

bool inside(const Rect& outer, const Rect& inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

TEST(WindowPlacement, FittedIntoTheMainArea)
{
    const Rect area = WinUI::main_area(1600, 900, 1.0f);
    EXPECT_EQ(area, (Rect{40, 52, 1560, 848})); // 2 px clear of the side bar and the ticker bar
    EXPECT_EQ(WinUI::main_area(3200, 1800, 2.0f), (Rect{80, 104, 3120, 1696}));
    struct Case {
        const char* what;
        Rect stored, shown;
    };
    const Case cases[] = {
        {"inside", {600, 400, 500, 300}, {600, 400, 500, 300}},
        {"past the right and bottom edges", {1400, 800, 500, 300}, {1100, 600, 500, 300}},
        {"under the side bar and the ticker bar", {0, 10, 500, 300}, {40, 52, 500, 300}},
        {"stored on a larger display", {2400, 1300, 2000, 1200}, {40, 52, 1560, 848}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WinUI::fitted(c.stored, area), c.shown) << c.what;
    // What is not a place is unset: the window opens at its first-use place, which is
    // not stored (only a place the user gives it is).
    for (const WindowRect bad : {WindowRect{-1, -1, -1, -1}, WindowRect{100, 100, 0, 300},
                                 WindowRect{NAN, 100, 500, 300}, WindowRect{100, 100, 500, INFINITY}}) {
        WindowRect stored = bad;
        WinUI::WindowPlacement placement;
        const auto at = placement.before(stored, {48, 60, 1000, 600}, area, false, false);
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(*at, (Rect{48, 60, 1000, 600}));
        placement.after(stored, *at, false);
        EXPECT_EQ(stored, kUnsetRect);
    }
    // A minimised program window has no room: nothing is moved for it.
    EXPECT_EQ(WinUI::fitted({1058, 60, 485, 430}, WinUI::main_area(0, 0, 1.0f)), (Rect{1058, 60, 485, 430}));
}

// The market tab's windows as a user on 1600 x 900 left them, drawn through the
// kit's placement like every movable window.
class MovableWindows : public testing::Test {
protected:
    MovableWindows() { start(ImVec2(1600, 900)); }

    // A new GUI context, as at a start of the program, on a screen of `size`.
    void start(ImVec2 size)
    {
        ui.reset();
        HeadlessImGui::Options o;
        o.display_size = size;
        ui = std::make_unique<HeadlessImGui>(o);
        ui->mouse_move(ImVec2(1, size.y - 1));
        ui->frames(2, draw());
    }
    void resize_program_window(ImVec2 size)
    {
        ui->io().DisplaySize = size;
        ui->frames(2, draw());
    }

    std::function<void()> draw()
    {
        return [this] {
            window("Market Chart", chart);
            window("TRADING DESK", desk);
        };
    }
    static void window(const char* name, WindowRect& rect)
    {
        WinUI::place_window(name, rect, ImVec2(48, 60), ImVec2(1000, 600));
        ImGui::Begin(name, nullptr, WinUI::kMovableWindowFlags);
        ImGui::TextUnformatted(name);
        WinUI::keep_clear_and_store(rect, 1.0f);
        ImGui::End();
    }
    // Presses at `from`, moves to `to` over a few frames and lets go.
    void drag(ImVec2 from, ImVec2 to)
    {
        ui->mouse_move(from);
        ui->frame(draw());
        ui->mouse_button(0, true);
        ui->frame(draw());
        for (int step = 1; step <= 3; ++step) {
            ui->mouse_move(ImVec2(from.x + (to.x - from.x) * step / 3, from.y + (to.y - from.y) * step / 3));
            ui->frame(draw());
        }
        ui->mouse_button(0, false);
        ui->frames(2, draw());
    }
    Rect shown(const char* name) const
    {
        const ImGuiWindow* w = ui->find_window(name);
        return {w->Pos.x, w->Pos.y, w->Size.x, w->Size.y};
    }

    std::unique_ptr<HeadlessImGui> ui;
    WindowRect chart = {48, 60, 1000, 600};
    WindowRect desk = {1058, 60, 485, 430};
};

TEST_F(MovableWindows, AShrinkAndGrowKeepsTheStoredPlaces)
{
    const WindowRect chart_set = chart, desk_set = desk;
    EXPECT_EQ(shown("TRADING DESK"), WinUI::rect_of(desk));

    resize_program_window(ImVec2(380, 280));
    const Rect area = WinUI::main_area(380, 280, 1.0f);
    for (const char* name : {"Market Chart", "TRADING DESK"})
        EXPECT_TRUE(inside(area, shown(name))) << name << " " << shown(name);
    EXPECT_EQ(chart, chart_set);
    EXPECT_EQ(desk, desk_set);

    resize_program_window(ImVec2(1600, 900));
    EXPECT_EQ(shown("Market Chart"), WinUI::rect_of(chart_set));
    EXPECT_EQ(shown("TRADING DESK"), WinUI::rect_of(desk_set));
    EXPECT_EQ(desk, desk_set);

    // From full HD down and up to 1280 x 720: the desk shows as far right as it fits.
    desk = {1434, 60, 485, 430};
    resize_program_window(ImVec2(1920, 1080));
    resize_program_window(ImVec2(960, 600));
    resize_program_window(ImVec2(1280, 720));
    EXPECT_EQ(shown("TRADING DESK"), (Rect{795, 60, 485, 430}));
    EXPECT_EQ(desk, (WindowRect{1434, 60, 485, 430}));
}

TEST_F(MovableWindows, AStartOnASmallerScreenDoesNotRewriteThem)
{
    const WindowRect chart_set = chart, desk_set = desk;
    start(ImVec2(960, 600));
    EXPECT_EQ(shown("TRADING DESK"), (Rect{475, 60, 485, 430}));
    EXPECT_EQ(shown("Market Chart"), (Rect{40, 52, 920, 548}));
    ui->frames(3, draw());
    EXPECT_EQ(chart, chart_set);
    EXPECT_EQ(desk, desk_set);

    start(ImVec2(1600, 900)); // back at the monitor
    EXPECT_EQ(shown("TRADING DESK"), WinUI::rect_of(desk_set));
}

// A first start in a small program window (a laptop) stores no place the user did
// not give: back on a large screen the windows open at that screen's first-use
// places. A window the user moves keeps its first-use size.
TEST_F(MovableWindows, AFirstStartOnASmallScreenStoresNoSqueezedPlace)
{
    chart = kUnsetRect;
    desk = kUnsetRect;
    start(ImVec2(700, 500));
    EXPECT_EQ(shown("Market Chart"), (Rect{40, 52, 660, 448}));
    ui->frames(3, draw());
    EXPECT_EQ(chart, kUnsetRect);
    EXPECT_EQ(desk, kUnsetRect);

    start(ImVec2(1600, 900));
    EXPECT_EQ(shown("Market Chart"), (Rect{48, 60, 1000, 600}));
    drag(ImVec2(400, 300), ImVec2(430, 320)); // the desk, in front at the same first-use place
    EXPECT_EQ(desk, (WindowRect{78, 80, 1000, 600}));
    EXPECT_EQ(chart, kUnsetRect);
}

// What the user does in the small window is what is stored: a drag stores the new
// position as it is seen (not the squeezed size), a resize the new size.
TEST_F(MovableWindows, WhatTheUserMovesOrResizesIsStored)
{
    start(ImVec2(960, 600));
    const Rect before = shown("Market Chart"); // 920 x 548, squeezed
    drag(ImVec2(before.x + 300, before.y + 300), ImVec2(before.x + 300, before.y + 306));
    // Down by 6 pixels, as far as the squeezed window can go: none. Its top is stored
    // where it is seen; the left edge and the size it had before the squeeze stay.
    EXPECT_EQ(chart, (WindowRect{48, 52, 1000, 600}));

    start(ImVec2(960, 600)); // the desk in front again
    const Rect desk_shown = shown("TRADING DESK");
    drag(ImVec2(desk_shown.x + 200, desk_shown.y + 200), ImVec2(desk_shown.x + 150, desk_shown.y + 250));
    EXPECT_EQ(desk, (WindowRect{desk_shown.x - 50, desk_shown.y + 50, 485, 430}));

    // Dragged 150 px further down, past the bottom: it stays where it is seen, at the bottom.
    drag(ImVec2(desk_shown.x + 150, desk_shown.y + 250), ImVec2(desk_shown.x + 150, desk_shown.y + 400));
    EXPECT_EQ(shown("TRADING DESK"), (Rect{desk_shown.x - 50, 600 - 430, 485, 430}));
    EXPECT_EQ(desk, (WindowRect{desk_shown.x - 50, 600 - 430, 485, 430}));

    // The bottom-right corner's grip, dragged 40 px left and up.
    const Rect now = shown("TRADING DESK");
    drag(ImVec2(now.right() - 3, now.bottom() - 3), ImVec2(now.right() - 43, now.bottom() - 43));
    EXPECT_EQ(desk, (WindowRect{now.x, now.y, now.w - 40, now.h - 40}));
}

} // namespace
