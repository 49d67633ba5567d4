// ctest-libs: ui test_support
#include "core/app_state.h"
#include "ui/confirm_dialog.h"
#include "ui/ui_style.h"
#include "tests/support/headless_imgui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace {

using WinUI::ConfirmDialog;

// The one dialog, reset for each test, saving into a log instead of the file.
class ConfirmDialogTest : public ::testing::Test {
protected:
    // ConfirmDialog::instance() is shared by all the tests, so each test starts from a closed
    // dialog with empty params, saving into this fixture's log.
    void SetUp() override
    {
        dialog.open = false;
        dialog.open_requested = false;
        dialog.params = {};
        dialog.save_state = [this](const AppState& saved) { saves.push_back(saved); };
    }
    // Clears the shared dialog again so that a test ending with it open, or with a request
    // pending, does not carry into the next test. Emptying params also drops on_confirm callbacks
    // that hold pointers to the finished test's local counters.
    void TearDown() override
    {
        dialog.open = false;
        dialog.open_requested = false;
        dialog.params = {};
    }

    // The confirm action increments *counter, so counter must stay alive for as long as the dialog
    // keeps these params.
    ConfirmDialog::Params request(const std::string& title, int* counter)
    {
        ConfirmDialog::Params p;
        p.title = title;
        p.confirm_label = "DELETE";
        p.on_confirm = [counter] { ++*counter; };
        return p;
    }

    void draw() { ui.frame([this] { dialog.render(state); }); }
    // After show(): the auto-sized popup is measured in its first frame and placed in the second.
    void settle() { ui.frames(2, [this] { dialog.render(state); }); }
    // Frame body for the helpers that run their own frames: press_key, click and frames.
    std::function<void()> drawer()
    {
        return [this] { dialog.render(state); };
    }
    // Needs ImGui to report the popup both open and active. dialog.open alone is set by show()
    // before any frame has been drawn.
    bool popup_shown() const { return ui.popup_open("ConfirmAction") && ui.window_active("ConfirmAction"); }

    // Screen rectangle of the popup after the last frame.
    ImRect popup_rect() const
    {
        // Null until the popup has been created once; the empty ImRect then stands for no popup.
        const ImGuiWindow* w = ui.find_window("ConfirmAction");
        return w ? w->Rect() : ImRect();
    }
    // Centres of the two buttons: the bottom row, inside the 24 px padding.
    ImVec2 confirm_centre() const
    {
        const ImRect r = popup_rect();
        // Two 100 px buttons 12 px apart make a 212 px row centred in the 340 px popup, so the
        // confirm centre is (340 - 212) / 2 + 50 = 114 px from the left edge. The y value is the
        // middle of a 32 px button row that sits above the 24 px bottom padding.
        return ImVec2(r.Min.x + (340 - 212) / 2.0f + 50, r.Max.y - 24 - 16);
    }
    ImVec2 cancel_centre() const
    {
        const ImVec2 c = confirm_centre();
        // 112 is one 100 px button plus the 12 px gap.
        return ImVec2(c.x + 112, c.y);
    }

    ConfirmDialog& dialog = ConfirmDialog::instance();
    HeadlessImGui ui;
    AppState state;
    std::vector<AppState> saves;
};

// show() only sets flags; the next render opens the popup and clears open_requested. On the third
// frame the popup is 340 px wide and centred at (640, 400), the middle of this viewport.
TEST_F(ConfirmDialogTest, ShowOpensThePopupOnTheNextRender)
{
    int confirmed = 0;
    draw();
    EXPECT_FALSE(popup_shown());

    dialog.show(request("DELETE STRATEGY?", &confirmed));
    EXPECT_TRUE(dialog.open);
    EXPECT_TRUE(dialog.open_requested);
    draw();
    EXPECT_TRUE(popup_shown());
    EXPECT_TRUE(dialog.open);
    EXPECT_FALSE(dialog.open_requested);
    draw();
    EXPECT_FLOAT_EQ(popup_rect().GetWidth(), 340.0f);
    // Centred on the viewport.
    EXPECT_NEAR(popup_rect().GetCenter().x, 640.0f, 1.0f);
    EXPECT_NEAR(popup_rect().GetCenter().y, 400.0f, 1.0f);
    EXPECT_TRUE(popup_shown());
    EXPECT_EQ(confirmed, 0);
    EXPECT_TRUE(saves.empty());
}

// Enter runs on_confirm once, closes the dialog and saves once; the following frame must neither
// reopen the popup nor confirm again.
TEST_F(ConfirmDialogTest, EnterConfirmsAndSaves)
{
    int confirmed = 0;
    dialog.show(request("DELETE STRATEGY?", &confirmed));
    draw();
    ui.press_key(ImGuiKey_Enter, drawer());
    EXPECT_EQ(confirmed, 1);
    EXPECT_FALSE(dialog.open);
    EXPECT_EQ(saves.size(), 1u);
    draw();
    EXPECT_FALSE(popup_shown());
    EXPECT_EQ(confirmed, 1);
}

TEST_F(ConfirmDialogTest, KeypadEnterConfirmsToo)
{
    int confirmed = 0;
    dialog.show(request("RUN STRATEGY?", &confirmed));
    draw();
    ui.press_key(ImGuiKey_KeyPadEnter, drawer());
    EXPECT_EQ(confirmed, 1);
}

// Escape skips on_confirm but, like a confirm, still saves once.
TEST_F(ConfirmDialogTest, EscapeCancelsAndSaves)
{
    int confirmed = 0;
    dialog.show(request("DELETE STRATEGY?", &confirmed));
    draw();
    ui.press_key(ImGuiKey_Escape, drawer());
    EXPECT_EQ(confirmed, 0);
    EXPECT_FALSE(dialog.open);
    EXPECT_EQ(saves.size(), 1u);
    draw();
    EXPECT_FALSE(popup_shown());
}

TEST_F(ConfirmDialogTest, ButtonsConfirmAndCancel)
{
    int confirmed = 0;
    dialog.show(request("DELETE ACCOUNT?", &confirmed));
    // Button centres come from popup_rect(), which is only right after the popup has been placed
    // on its second frame.
    settle();
    ui.click(cancel_centre(), drawer());
    EXPECT_EQ(confirmed, 0);
    EXPECT_FALSE(dialog.open);
    EXPECT_EQ(saves.size(), 1u);

    dialog.show(request("DELETE ACCOUNT?", &confirmed));
    settle();
    ui.click(confirm_centre(), drawer());
    EXPECT_EQ(confirmed, 1);
    EXPECT_FALSE(dialog.open);
    EXPECT_EQ(saves.size(), 2u);
}

// A notice (no cancel label): one button in the middle, answered by Escape too.
TEST_F(ConfirmDialogTest, ANoticeHasOneCentredButtonThatEscapeAnswers)
{
    int seen = 0;
    ConfirmDialog::Params notice = request("LAYOUT FILE DAMAGED", &seen);
    notice.confirm_label = "OK";
    notice.cancel_label = "";
    dialog.show(notice);
    settle();
    const ImRect r = popup_rect();
    // Between the two buttons of a question: only a lone, centred button is there.
    ui.click(ImVec2(r.GetCenter().x, r.Max.y - 24 - 16), drawer());
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(dialog.open);

    // On a notice Escape counts as the answer and runs on_confirm (seen becomes 2), unlike a
    // question, where Escape cancels.
    dialog.show(notice);
    draw();
    ui.press_key(ImGuiKey_Escape, drawer());
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(dialog.open);
    EXPECT_EQ(saves.size(), 2u);
}

// A second show() replaces the params of the one already open, so only the latest on_confirm runs.
TEST_F(ConfirmDialogTest, SecondShowReplacesThePendingRequest)
{
    int first = 0, second = 0;
    dialog.show(request("DELETE STRATEGY?", &first));
    draw();
    dialog.show(request("CANCEL ORDER?", &second));
    draw();
    EXPECT_EQ(dialog.params.title, "CANCEL ORDER?");
    ui.press_key(ImGuiKey_Enter, drawer());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(ConfirmDialogTest, DontAskTickIsSavedWithTheAnswer)
{
    int confirmed = 0;
    auto p = request("RUN STRATEGY?", &confirmed);
    p.confirm_label = "RUN";
    p.show_dont_ask = true;
    p.dont_ask = &state.dont_ask_run;
    // Ticking the box writes through the dont_ask pointer into state and keeps the dialog open;
    // the state saved with the answer carries the tick.
    dialog.show(p);
    settle();

    // The checkbox row sits 16 px spacer + item spacing above the buttons.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frame_h = ImGui::GetFontSize() + style.FramePadding.y * 2;
    const float buttons_top = popup_rect().Max.y - 24 - 32;
    // Starting from the button row's top (24 px padding plus a 32 px row above the bottom), step
    // up one item spacing, the 16 px spacer and another item spacing, then half a checkbox frame
    // to reach its centre.
    const float box_y = buttons_top - style.ItemSpacing.y - 16 - style.ItemSpacing.y - frame_h / 2;
    const float full = frame_h + style.ItemInnerSpacing.x * 2 + ImGui::CalcTextSize("Don't ask anymore").x;
    // The checkbox row of width full is centred in the 340 px popup, and its square starts at the
    // row's left edge.
    const float box_x = popup_rect().Min.x + (340 - full) / 2 + frame_h / 2;
    ui.click(ImVec2(box_x, box_y), drawer());
    EXPECT_TRUE(state.dont_ask_run);
    EXPECT_TRUE(dialog.open);

    ui.press_key(ImGuiKey_Enter, drawer());
    EXPECT_EQ(confirmed, 1);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_TRUE(saves[0].dont_ask_run);
}

TEST_F(ConfirmDialogTest, CheckboxNeedsBothTheSwitchAndAFlag)
{
    int confirmed = 0;
    // Two frames size and place the popup, then Escape closes it, so the next show() starts from a
    // closed dialog.
    auto height_of = [&](const ConfirmDialog::Params& p) {
        dialog.show(p);
        ui.frames(2, drawer());
        const float h = popup_rect().GetHeight();
        ui.press_key(ImGuiKey_Escape, drawer());
        return h;
    };
    auto plain = request("STOP STRATEGY?", &confirmed);
    auto switch_only = plain;
    switch_only.show_dont_ask = true;
    auto flag_only = plain;
    flag_only.dont_ask = &state.dont_ask_stop;
    auto both = switch_only;
    both.dont_ask = &state.dont_ask_stop;

    const float plain_h = height_of(plain);
    EXPECT_FLOAT_EQ(height_of(switch_only), plain_h);
    EXPECT_FLOAT_EQ(height_of(flag_only), plain_h);
    // Only both together add the row: more than the 16 px spacer alone.
    EXPECT_GT(height_of(both), plain_h + 16);
}

// With no on_confirm set, Enter only closes the dialog and saves.
TEST_F(ConfirmDialogTest, EmptyActionOnlyCloses)
{
    ConfirmDialog::Params p;
    p.title = "DELETE VARIABLE?";
    p.confirm_label = "DELETE";
    dialog.show(p);
    draw();
    ui.press_key(ImGuiKey_Enter, drawer());
    EXPECT_FALSE(dialog.open);
    EXPECT_EQ(saves.size(), 1u);
}

TEST_F(ConfirmDialogTest, ActionMayAskTheNextQuestion)
{
    int second = 0;
    ConfirmDialog::Params p;
    p.title = "DELETE STRATEGY?";
    p.confirm_label = "DELETE";
    // A show() inside on_confirm keeps the dialog open with the new params, and the popup appears
    // again on the next frame instead of being closed by the answer.
    p.on_confirm = [&] { dialog.show(request("DELETE VARIABLE?", &second)); };
    dialog.show(p);
    draw();
    ui.press_key(ImGuiKey_Enter, drawer());
    EXPECT_TRUE(dialog.open);
    EXPECT_EQ(dialog.params.title, "DELETE VARIABLE?");
    draw();
    EXPECT_TRUE(popup_shown());
    ui.press_key(ImGuiKey_Enter, drawer());
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(dialog.open);
}

TEST_F(ConfirmDialogTest, PopupClosedElsewhereReturnsToIdle)
{
    int confirmed = 0;
    dialog.show(request("DELETE STRATEGY?", &confirmed));
    draw();
    ui.frame([&] {
        // Closes the popup behind the dialog's back. The render in the same frame finds it gone
        // and goes idle without confirming or saving.
        ImGui::ClosePopupToLevel(0, false);
        dialog.render(state);
    });
    EXPECT_FALSE(dialog.open);
    EXPECT_EQ(confirmed, 0);
    EXPECT_TRUE(saves.empty());
}

TEST_F(ConfirmDialogTest, LongTitleWrapsIntoCentredLines)
{
    int confirmed = 0;
    dialog.show(request("DELETE THIS VERY LONG STRATEGY NAME THAT CANNOT FIT ON ONE LINE?", &confirmed));
    draw();
    // Measures a one-line popup: Escape closes the long one, then a short title gets two frames to
    // settle.
    const float one_line_h = [&] {
        ui.press_key(ImGuiKey_Escape, drawer());
        dialog.show(request("DELETE?", &confirmed));
        ui.frames(2, drawer());
        return popup_rect().GetHeight();
    }();
    dialog.show(request("DELETE THIS VERY LONG STRATEGY NAME THAT CANNOT FIT ON ONE LINE?", &confirmed));
    ui.frames(2, drawer());
    EXPECT_FLOAT_EQ(popup_rect().GetWidth(), 340.0f);
    // Taller by more than a font size means at least one extra wrapped line, while the width stays
    // at 340 px.
    EXPECT_GT(popup_rect().GetHeight(), one_line_h + ImGui::GetFontSize());

    ui.frame([] {
        const float width = 100.0f;
        // Words are split at spaces: every line fits the width, and joining the lines with single
        // spaces gives back the text.
        const auto lines = ConfirmDialog::wrap_lines("ONE TWO THREE FOUR FIVE SIX SEVEN", width);
        EXPECT_GT(lines.size(), 1u);
        std::string joined;
        for (const auto& line : lines) {
            EXPECT_LE(ImGui::CalcTextSize(line.c_str()).x, width);
            joined += (joined.empty() ? "" : " ") + line;
        }
        EXPECT_EQ(joined, "ONE TWO THREE FOUR FIVE SIX SEVEN");
        // A word wider than the width stays whole on a single line.
        EXPECT_EQ(ConfirmDialog::wrap_lines("UNBREAKABLEWORDLONGERTHANTHEWIDTH", 10.0f).size(), 1u);
        // Notes joined by a line feed (the RUN confirmation's) each start a line of their own.
        EXPECT_EQ(ConfirmDialog::wrap_lines("ONE TWO\nTHREE", 1000.0f), (std::vector<std::string>{"ONE TWO", "THREE"}));
        const auto notes = ConfirmDialog::wrap_lines("ONE TWO THREE FOUR FIVE SIX\nSEVEN", width);
        ASSERT_GT(notes.size(), 2u);
        EXPECT_EQ(notes.back(), "SEVEN");
        for (const auto& line : notes)
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    });
}

// Only the exact strings "DELETE", "STOP" and "YES" count; another case, a trailing space or an
// empty label do not, and "RUN" is not destructive.
TEST(ConfirmDialogLabels, OnlyExactDestructiveLabelsAreRed)
{
    const struct {
        const char* label;
        bool red;
    } cases[] = {
        {"DELETE", true}, {"STOP", true}, {"YES", true}, {"RUN", false},
        {"delete", false}, {"Delete", false}, {"DELETE ", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConfirmDialog::is_destructive_label(c.label), c.red) << c.label;
}

} // namespace
