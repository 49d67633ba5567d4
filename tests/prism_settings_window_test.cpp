// ctest-libs: windows test_support
// The PRISM SETTINGS window drawn headless: a long watch list costs only the
// rows in view, and a file or save problem is drawn in red above the rows.
#include "tests/support/drawn_vertices.h"
#include "tests/support/headless_imgui.h"
#include "windows/prism/prism_settings_window.h"

#include <gtest/gtest.h>

namespace {

const ImU32 kRed = ImGui::ColorConvertFloat4ToU32(ImVec4(0.9f, 0.3f, 0.3f, 1.0f));

class PrismSettingsWindowTest : public testing::Test {
protected:
    PrismSettingsWindowTest()
    {
        ui.mouse_move(ImVec2(1, 1));
        state.prism_settings_rect = {900, 60, 360, 700};
    }
    std::function<void()> draw()
    {
        return [this] { window.render(state); };
    }

    HeadlessImGui ui;
    AppState state;
    PrismSettingsWindow window;
};

TEST_F(PrismSettingsWindowTest, AWatchListOf10000DrawsOnlyTheRowsInView)
{
    std::vector<std::string> list;
    for (int i = 0; i < 10'000; ++i)
        list.push_back("W" + std::to_string(i) + "USDT");
    window.model.bind("", "", list); // an unsafe name binds no file
    ui.frames(2, draw());
    EXPECT_LT(window.model.rows.size(), 100u);
    EXPECT_LT(ui.draw_data()->TotalVtxCount, 40'000);
}

TEST_F(PrismSettingsWindowTest, ProblemsAreDrawnInRed)
{
    window.model.bind("", "", {"BTCUSDT"});
    ui.frames(2, draw());
    EXPECT_TRUE(vertices_of(ui.draw_data(), kRed).IsInverted());

    window.model.save_problem = "Applied to this session only: the values could not be saved (Is a directory)";
    ui.frame(draw());
    const ImRect red = vertices_of(ui.draw_data(), kRed);
    ASSERT_FALSE(red.IsInverted());
    EXPECT_LE(red.Max.x, 900.0f + 360.0f); // wrapped inside the window
}

} // namespace
