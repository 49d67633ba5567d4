// ctest-libs: windows test_support
// The PRISM SETTINGS window drawn headless: a long watch list costs only the
// rows in view, a file or save problem is drawn in red above the rows, and APPLY
// refused by a bad field says why.
#include "tests/support/disabled_look.h"
#include "tests/support/drawn_vertices.h"
#include "tests/support/headless_imgui.h"
#include "windows/prism/prism_settings_window.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>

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

// A value pasted into a parameter stays as pasted ("1,5" once became 15), red with
// the reason, and APPLY stores nothing while it is there.
TEST_F(PrismSettingsWindowTest, APastedValueStaysAsPastedAndIsRefused)
{
    window.model.bind("", "", {});
    window.model.global_row.open = true;
    ui.frames(2, draw());
    ImGuiWindow* content = nullptr;
    for (ImGuiWindow* w : ui.context()->Windows)
        if (w->Active && std::string(w->Name).find("##prism_settings_content") != std::string::npos)
            content = w;
    ASSERT_NE(content, nullptr);
    content->IDStack.push_back(content->GetID("global_params"));
    const ImGuiID field_id = content->GetID("##ema_slow");
    content->IDStack.pop_back();
    const float x = content->Pos.x + content->Size.x - 8 - 55; // the fields' middle, right-aligned
    const ImVec2 field = ui.find_by_hover(field_id, x, content->Pos.y, content->Pos.y + content->Size.y, draw());
    ASSERT_NE(field.x, 0.0f) << "field not found";
    ui.click(field, draw());
    ui.modifiers(true, false, false);
    ui.press_key(ImGuiKey_A, draw());
    ui.modifiers(false, false, false);
    ui.paste("1,5", draw());
    ui.frame(draw());
    const int ema = int(Prism::Param::EmaSlow);
    EXPECT_STREQ(window.model.global_row.buffers[ema].data(), "1,5");
    EXPECT_EQ(window.model.field_problem(window.model.global_row, ema), "Not a plain number: 1,5");
    EXPECT_FALSE(window.model.apply_global());
    EXPECT_FALSE(window.model.global_has_values());
}

TEST_F(PrismSettingsWindowTest, ApplyRefusedByABadFieldSaysWhy)
{
    window.model.bind("", "", {"BTCUSDT"});
    window.model.global_row.open = true;
    std::snprintf(window.model.global_row.buffers[0].data(), PrismSettings::kBufferSize, "%s", "-99999999999"); // out of any range
    ASSERT_FALSE(window.model.row_fields_ok(window.model.global_row, Prism::kParamCount));
    ui.frames(2, draw());
    ImGuiWindow* w = ui.find_window("PRISM SETTINGS");
    ASSERT_NE(w, nullptr);
    ui.mouse_move(w->Rect().GetCenter()); // down to APPLY, below the global parameters
    for (int i = 0; i < 40; ++i) {
        ui.wheel(-5.0f);
        ui.frame(draw());
    }
    const HoverSweep sweep = sweep_hover(ui, w->Rect(), 6.0f, draw());
    EXPECT_EQ(sweep.disabled_count(), 1); // APPLY
    EXPECT_TRUE(sweep.silent_disabled().empty());
}

} // namespace
