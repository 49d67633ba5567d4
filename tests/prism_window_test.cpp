// ctest-libs: windows test_support
// The SIGNALS window drawn headless over a real engine bus and run detector:
// its subscription, the runs it takes while drawn, placement and snapping, and
// the level and tab buttons writing AppState.
#include "tests/support/headless_imgui.h"
#include "windows/prism/prism_window.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>

namespace {

Prism::StoredCandle bar(int64_t time, double open, double close)
{
    return Prism::StoredCandle{time, open, std::max(open, close) + 1.0, std::min(open, close) - 1.0, close, 10.0};
}

class PrismWindowTest : public testing::Test {
protected:
    PrismWindowTest()
    {
        ui.mouse_move(ImVec2(1, 1));
        window.now_s = [this] { return now; };
        window.init(&engine, &barman);
    }
    std::function<void()> draw()
    {
        return [this] { window.render(state); };
    }
    ImGuiWindow* header() const
    {
        for (ImGuiWindow* w : ui.context()->Windows)
            if (std::strncmp(w->Name, "SIGNALS/##prism_header", 22) == 0)
                return w;
        return nullptr;
    }
    // Centre of a header button: `right` pixels left of the header's right edge to its centre.
    ImVec2 header_button(float right) const
    {
        const ImGuiWindow* h = header();
        return ImVec2(h->Pos.x + h->Size.x - right, h->Pos.y + 8 + 12);
    }

    Prism::Engine engine; // outlives the window's subscription
    Prism::BarmanEngine barman;
    HeadlessImGui ui;
    AppState state;
    int64_t now = 1'700'000'000;
    PrismWindow window;
};

TEST_F(PrismWindowTest, SignalsArriveThroughTheBusAndRunsWhileDrawn)
{
    Prism::PrismSignal s;
    s.symbol = "BTCUSDT";
    s.direction = Prism::Direction::Long;
    s.valid = true;
    engine.bus().publish(s);
    s.direction = Prism::Direction::None;
    engine.bus().publish(s);
    EXPECT_EQ(window.log.size(), 1u);

    int reported = 0;
    for (int i = 0; i < 4; ++i)
        reported += barman.on_new_candle("ETHUSDT", Prism::Timeframe::Min5,
                                         bar(300'000 * (i + 1), 100.0 + i, 101.0 + i));
    ASSERT_GT(reported, 0);
    EXPECT_TRUE(window.runs.entries().empty()); // taken only while the window is drawn
    now += 30;
    ui.frame(draw());
    ASSERT_EQ(window.runs.entries().size(), size_t(reported));
    EXPECT_EQ(window.runs.entries().back().received, now);
    EXPECT_TRUE(barman.drain_signals().empty());
    // Both logs drawn without trouble at every level and tab.
    for (int level = 0; level < 3; ++level) {
        state.prism_log_level = level;
        state.barman_view = level == 1;
        ui.frame(draw());
    }
}

TEST_F(PrismWindowTest, PlacementSnappingAndHeaderButtons)
{
    ui.frames(2, draw());
    const ImGuiWindow* w = ui.find_window("SIGNALS");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ((WindowRect{w->Pos.x, w->Pos.y, w->Size.x, w->Size.y}), (WindowRect{58.0f, 70.0f, 820.0f, 450.0f}));
    EXPECT_EQ(state.prism_rect, kUnsetRect); // stored once the user moves or resizes it

    // Level buttons (40 wide, 4 apart) then, 12 later, the tabs (70 wide): right-aligned 10 from the edge.
    ui.click(header_button(10 + 70 + 4 + 70 + 12 + 20), draw()); // TRC, the last level button
    EXPECT_EQ(state.prism_log_level, 2);
    ui.click(header_button(10 + 35), draw()); // BARMAN
    EXPECT_TRUE(state.barman_view);
    ui.click(header_button(10 + 70 + 4 + 35), draw()); // PRISM, now at the group's start
    EXPECT_FALSE(state.barman_view);

    // A window stored over the side bar and the ticker bar is shown clear of them.
    HeadlessImGui fresh;
    AppState moved;
    moved.prism_rect = {0.0f, 0.0f, 820.0f, 450.0f};
    fresh.frames(2, [&] { window.render(moved); });
    EXPECT_GE(fresh.find_window("SIGNALS")->Pos.x, 40.0f);
    EXPECT_GE(fresh.find_window("SIGNALS")->Pos.y, 52.0f);
}

} // namespace
