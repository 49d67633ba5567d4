// ctest-libs: windows test_support
// The market tab's first-use rectangles on common screens, and the rule that
// brings a window lying wholly behind another back to the front, also through
// real clicks in a headless ImGui frame.
#include "tests/support/headless_imgui.h"
#include "windows/market/market_logic.h"
#include "windows/market/market_tab_layout.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace {

using MarketTabLayout::Rect;

struct Screen {
    float w, h;
};

class FirstUseOnScreen : public testing::TestWithParam<Screen> {};

TEST_P(FirstUseOnScreen, WindowsApartOnScreenAndClearOfTheBars)
{
    const Screen screen = GetParam();
    // The desk is as wide as its orders table needs: 320 at the least, about 485 with
    // the application's font, 516 with ImGui's default one.
    for (const float desk_w : {320.0f, 485.0f, 516.0f}) {
        SCOPED_TRACE(desk_w);
        const auto p = MarketTabLayout::first_use(screen.w, screen.h, 1.0f, desk_w);
        EXPECT_FALSE(MarketTabLayout::overlap(p.market, p.desk));
        for (const Rect& r : {p.market, p.desk}) {
            EXPECT_GE(r.x, 38.0f); // the side bar
            EXPECT_GE(r.y, 50.0f); // the ticker bar
            EXPECT_LE(r.right(), screen.w);
            EXPECT_LE(r.bottom(), screen.h);
        }
        // The desk keeps its size; the chart window keeps its height and a usable width.
        EXPECT_FLOAT_EQ(p.desk.w, desk_w);
        EXPECT_FLOAT_EQ(p.desk.h, 430.0f);
        EXPECT_FLOAT_EQ(p.market.h, 600.0f);
        EXPECT_GE(p.market.w, 560.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, FirstUseOnScreen,
                         testing::Values(Screen{1280, 720}, Screen{1280, 800}, Screen{1366, 768}, Screen{1600, 900},
                                         Screen{1920, 1080}, Screen{1280, 1200}));

TEST(MarketTabLayout, DeskBesideWhereItFitsElseBelowElseBesideANarrowerChart)
{
    const auto wide = MarketTabLayout::first_use(1600, 900, 1.0f);
    EXPECT_FLOAT_EQ(wide.market.w, 1000.0f);
    EXPECT_FLOAT_EQ(wide.desk.x, 1058.0f);
    EXPECT_FLOAT_EQ(wide.desk.y, 60.0f);

    const auto tall = MarketTabLayout::first_use(1200, 1200, 1.0f);
    EXPECT_FLOAT_EQ(tall.market.w, 1000.0f);
    EXPECT_FLOAT_EQ(tall.desk.x, 48.0f);
    EXPECT_FLOAT_EQ(tall.desk.y, 670.0f);

    const auto small = MarketTabLayout::first_use(1280, 720, 1.0f);
    EXPECT_FLOAT_EQ(small.market.w, 892.0f);
    EXPECT_FLOAT_EQ(small.desk.x, 950.0f);

    const auto scaled = MarketTabLayout::first_use(3200, 1800, 2.0f); // the same look at twice the size
    EXPECT_FLOAT_EQ(scaled.market.w, 2000.0f);
    EXPECT_FLOAT_EQ(scaled.desk.x, 2116.0f);
}

// On screens too small for the desk beside a chart window of the usual width (800 x
// 500 and up to 1024 x 768, where the desk once covered the order book), as shown
// (fitted into the area right of the side bar and below the ticker bar): the desk
// covers neither the book, the chart window's right column, nor the header's price.
TEST(MarketTabLayout, OnSmallScreensTheDeskLeavesTheBookAndTheHeaderClear)
{
    const struct {
        float w, h;
        bool side_by_side;
    } screens[] = {{1024, 768, true}, {1024, 600, true}, {800, 600, true}, {800, 500, true},
                   {720, 480, false}, {640, 480, false}};
    const float book_needs = 220.0f; // the book's three columns at the application's font
    for (const auto& screen : screens) {
        for (const float desk_w : {320.0f, 485.0f, 516.0f}) {
            SCOPED_TRACE(testing::Message() << screen.w << "x" << screen.h << ", desk " << desk_w);
            const auto p = MarketTabLayout::first_use(screen.w, screen.h, 1.0f, desk_w);
            const Rect area = WinUI::main_area(screen.w, screen.h, 1.0f);
            const Rect market = WinUI::fitted(p.market, area);
            const Rect desk = WinUI::fitted(p.desk, area);
            const float book_w = MarketLogic::order_book_column_width(market.w, 0.0f, book_needs);
            const Rect book{market.right() - book_w, market.y, book_w, market.h};
            const Rect header_price{market.x, market.y, 260.0f, 40.0f}; // symbol, price and change
            EXPECT_FALSE(MarketTabLayout::overlap(desk, book));
            EXPECT_FALSE(MarketTabLayout::overlap(desk, header_price));
            EXPECT_EQ(!MarketTabLayout::overlap(desk, market), screen.side_by_side);
            EXPECT_GE(market.w - book_w, 200.0f) << "a chart column to speak of";
            EXPECT_GE(desk.w, 320.0f);
            EXPECT_GE(desk.h, 300.0f);
        }
    }
    // Where the desk's own width leaves the chart window its usual 560, it keeps it.
    const auto vm = MarketTabLayout::first_use(1024, 768, 1.0f, 485.0f);
    EXPECT_FLOAT_EQ(vm.market.w, 560.0f);
    EXPECT_FLOAT_EQ(vm.desk.w, 396.0f);
}

TEST(MarketTabLayout, WindowToRaise)
{
    const Rect chart{48, 60, 1000, 600};
    const Rect desk_inside{58, 70, 320, 430};
    const Rect desk_half_out{900, 70, 320, 430};
    struct Case {
        const char* what;
        std::vector<Rect> back_to_front;
        std::optional<std::size_t> raised;
    };
    const Case cases[] = {
        {"desk wholly behind the chart", {desk_inside, chart}, 0},
        {"desk in front", {chart, desk_inside}, std::nullopt},
        {"desk partly behind: still reachable", {desk_half_out, chart}, std::nullopt},
        {"same rectangle: raising one would hide the other", {chart, chart}, std::nullopt},
        {"apart", {Rect{0, 0, 10, 10}, Rect{20, 20, 10, 10}}, std::nullopt},
        {"the backmost hidden one first", {desk_inside, Rect{60, 80, 10, 10}, chart}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarketTabLayout::window_to_raise(c.back_to_front), c.raised) << c.what;
}

TEST(MarketTabLayout, ComesForward)
{
    const Rect panel{1080, 680, 510, 210};
    struct Case {
        const char* what;
        std::vector<Rect> in_front;
        bool forward;
    };
    const Case cases[] = {
        {"nothing in front", {}, false},
        {"a chart over part of it", {Rect{40, 52, 1520, 846}}, true},
        {"a chart over all of it", {Rect{40, 52, 1558, 846}}, true},
        {"a desk wholly on it: raising it would hide the desk", {Rect{1100, 700, 300, 100}}, false},
        {"apart, touching", {Rect{40, 52, 1040, 846}}, false},
        {"one apart, one over it", {Rect{40, 52, 100, 100}, Rect{1000, 600, 200, 200}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarketTabLayout::comes_forward(panel, c.in_front), c.forward) << c.what;
}

// Two windows named like the tab's, the desk over the chart's top-left corner (an
// old stored layout); each counts the clicks on its button.
class TabWindows : public testing::Test {
protected:
    TabWindows() : ui(options()) { ui.mouse_move(ImVec2(2, 2)); }

    void draw()
    {
        draw_window("Market Chart", ImVec2(48, 60), ImVec2(1000, 600), chart_clicks);
        draw_window("TRADING DESK", ImVec2(58, 70), ImVec2(320, 430), desk_clicks);
        if (keep)
            MarketTabLayout::keep_uncovered({"Market Chart", "TRADING DESK"});
    }

    static HeadlessImGui::Options options()
    {
        HeadlessImGui::Options o;
        o.display_size = ImVec2(1600, 900);
        return o;
    }

    static void draw_window(const char* name, ImVec2 pos, ImVec2 size, int& clicks)
    {
        ImGui::SetNextWindowPos(pos, ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
        ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
        ImGui::SetCursorPos(ImVec2(20, 20));
        if (ImGui::Button("press", ImVec2(100, 40)))
            ++clicks;
        ImGui::End();
    }

    int index(const char* name) { return ImGui::FindWindowDisplayIndex(ui.find_window(name)); }

    HeadlessImGui ui;
    bool keep = true;
    int chart_clicks = 0;
    int desk_clicks = 0;
};

TEST_F(TabWindows, AClickOnTheChartLeavesTheDeskInFrontAndClickable)
{
    ui.frames(2, [&] { draw(); });
    ui.click(ImVec2(700, 400), [&] { draw(); }); // on the chart, beside the desk
    ui.frames(2, [&] { draw(); });
    EXPECT_GT(index("TRADING DESK"), index("Market Chart"));
    EXPECT_EQ(ui.find_window("Market Chart"), GImGui->NavWindow); // the chart keeps the focus it was given

    ui.click(ImVec2(58 + 20 + 50, 70 + 20 + 20), [&] { draw(); }); // the desk's button, over the chart
    EXPECT_EQ(desk_clicks, 1);
    EXPECT_EQ(chart_clicks, 0);
}

TEST_F(TabWindows, WithoutTheRuleTheClickHidesTheDesk)
{
    keep = false; // shows what the rule mends
    ui.frames(2, [&] { draw(); });
    ui.click(ImVec2(700, 400), [&] { draw(); });
    ui.click(ImVec2(58 + 20 + 50, 70 + 20 + 20), [&] { draw(); });
    EXPECT_LT(index("TRADING DESK"), index("Market Chart"));
    EXPECT_EQ(desk_clicks, 0);
}

} // namespace
