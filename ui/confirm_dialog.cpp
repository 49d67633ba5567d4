/*
 * A single modal confirmation popup drawn with Dear ImGui. A caller fills Params and calls show(),
 * which stores the request and sets open and open_requested. render(), run once per frame, opens
 * the popup on the first frame after a request. It then draws the title, the grey message, the
 * optional checkbox and one or two buttons, and turns a click or Enter/Escape into answer().
 * answer() runs on_confirm only when confirmed, closes the popup unless the action made a new
 * request, and saves the AppState through save_state.
 */
#include "ui/confirm_dialog.h"

#include "core/app_state.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"

#include <imgui.h>

namespace WinUI {
namespace {

// OpenPopup and BeginPopupModal must use the same id, or the popup never appears.
constexpr const char* kPopupId = "ConfirmAction";

// A negative index is treated as not pressed instead of being passed on; `repeat` lets a held key
// fire again.
bool key_pressed(ImGuiKey key, bool repeat)
{
    const int index = ImGui::GetKeyIndex(key);
    return index >= 0 && ImGui::IsKeyPressed(index, repeat);
}

} // namespace

// save_state starts as SaveAppState; answer() skips saving when it has been emptied.
ConfirmDialog::ConfirmDialog() : save_state([](const AppState& state) { SaveAppState(state); }) {}

ConfirmDialog& ConfirmDialog::instance()
{
    // Created on first use and shared by every window for the rest of the run.
    static ConfirmDialog dialog;
    return dialog;
}

void ConfirmDialog::show(const Params& request)
{
    // Overwrites any unanswered request, on_confirm included; open_requested makes the next
    // render() call OpenPopup.
    params = request;
    open = true;
    open_requested = true;
}

bool ConfirmDialog::is_destructive_label(const std::string& label)
{
    // Exact, case-sensitive match, so "Delete" gets the green colours.
    return label == "DELETE" || label == "STOP" || label == "YES";
}

std::vector<std::string> ConfirmDialog::wrap_lines(const std::string& text, float width)
{
    // A line feed ends a line: notes joined into one message start on lines of their own.
    if (const std::size_t feed = text.find('\n'); feed != std::string::npos) {
        std::vector<std::string> lines = wrap_lines(text.substr(0, feed), width);
        for (std::string& line : wrap_lines(text.substr(feed + 1), width))
            lines.push_back(std::move(line));
        return lines;
    }
    std::vector<std::string> lines;
    std::string line;
    std::size_t pos = 0;
    // Each pass skips a run of blanks and takes the next word, so repeated, leading and trailing
    // blanks vanish.
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', pos);
        if (start == std::string::npos)
            break;
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        const std::string candidate = line.empty() ? word : line + " " + word;
        // The non-empty test keeps an over-wide word on its own line rather than emitting an empty
        // line first; if "one two" fits but "one two three" does not, "three" starts the next
        // line.
        if (!line.empty() && ImGui::CalcTextSize(candidate.c_str()).x > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
        pos = end;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

void ConfirmDialog::draw_centred_lines(const std::string& text, float width, float wrap_width)
{
    // Text that fits is drawn as one line, measured at the font scale the caller set, such as the
    // title's 1.1.
    const float text_w = ImGui::CalcTextSize(text.c_str()).x;
    const std::vector<std::string> lines =
        text_w > wrap_width ? wrap_lines(text, wrap_width) : std::vector<std::string>{text};
    for (const auto& line : lines) {
        ImGui::SetCursorPosX((width - ImGui::CalcTextSize(line.c_str()).x) / 2.0f);
        ImGui::TextUnformatted(line.c_str());
    }
}

void ConfirmDialog::answer(AppState& state, bool confirmed)
{
    // Take the action out first: it may call show() with a new request,
    // which then stays open for the next frame.
    std::function<void()> action = confirmed ? std::move(params.on_confirm) : nullptr;
    // A moved-from std::function is only left valid, so it is reset explicitly.
    params.on_confirm = nullptr;
    // After the action, a true value can only mean the action called show().
    open_requested = false;
    if (action)
        action();
    if (!open_requested)
        open = false;
    ImGui::CloseCurrentPopup();
    // Saved after a cancel too, so a changed "Don't ask anymore" flag is kept either way.
    if (save_state)
        save_state(state);
}

void ConfirmDialog::render(AppState& state)
{
    if (!open)
        return;
    const float s = global_scale;
    // At scale 1 the window is 340 wide and text wraps at 292, leaving the 24-unit padding on each
    // side.
    const float width = 340.0f * s;
    const float wrap_width = width - 48.0f * s;

    if (open_requested) {
        ImGui::OpenPopup(kPopupId);
        open_requested = false;
    }

    // These pushes happen whether or not the popup is shown and are popped at the end to keep the
    // stacks balanced.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24.0f * s, 24.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f * s);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, UIStyle::global.window_bg);
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, ImVec4(0.0f, 0.0f, 0.0f, 0.7f));
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Pivot 0.5 centres the window on the main viewport each frame; height 0 with AlwaysAutoResize
    // follows the content.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(width, 0.0f));

    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize;
    const bool shown = ImGui::BeginPopupModal(kPopupId, nullptr, flags);
    if (shown) {
        ImGui::SetWindowFontScale(1.1f);
        draw_centred_lines(params.title, width, wrap_width);
        ImGui::SetWindowFontScale(1.0f);

        if (!params.message.empty()) {
            ImGui::Dummy(ImVec2(0.0f, 8.0f * s));
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.5f, 0.5f, 0.5f, 1.0f));
            // The message always goes through wrap_lines, so its line feeds count even when it is
            // short.
            for (const auto& line : wrap_lines(params.message, wrap_width)) {
                ImGui::SetCursorPosX((width - ImGui::CalcTextSize(line.c_str()).x) / 2.0f);
                ImGui::TextUnformatted(line.c_str());
            }
            ImGui::PopStyleColor();
        }
        ImGui::Dummy(ImVec2(0.0f, 16.0f * s));

        // Drawn only when a target bool is given; the checkbox writes straight into the caller's
        // flag.
        if (params.show_dont_ask && params.dont_ask) {
            WinUI::push_field_colours();
            const ImVec2 inner = ImGui::GetStyle().ItemInnerSpacing;
            ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(inner.x * 2.0f, inner.y));
            ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2.0f * s);
            ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
            const char* label = "Don't ask anymore";
            // Box, inner spacing and label together give the width used to centre the control.
            const float full = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                               ImGui::CalcTextSize(label).x;
            ImGui::SetCursorPosX((width - full) / 2.0f);
            ImGui::Checkbox(label, params.dont_ask);
            ImGui::PopStyleVar(3);
            ImGui::PopStyleColor(5);
            ImGui::Dummy(ImVec2(0.0f, 16.0f * s));
        }

        const float btn_w = 100.0f * s;
        const float btn_h = 32.0f * s;
        const float gap = 12.0f * s;
        const bool notice = params.cancel_label.empty();
        // At scale 1 a pair of buttons starts at (340 - 212) / 2 = 64.
        ImGui::SetCursorPosX((width - (notice ? btn_w : 2.0f * btn_w + gap)) / 2.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f * s);

        const bool destructive = is_destructive_label(params.confirm_label);
        ImGui::PushStyleColor(ImGuiCol_Button, destructive ? UIStyle::chart.bear : UIStyle::chart.bull);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                              destructive ? ImVec4(1.0f, 0.45f, 0.52f, 1.0f) : ImVec4(0.22f, 0.87f, 0.68f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive,
                              destructive ? ImVec4(0.8f, 0.15f, 0.22f, 1.0f) : ImVec4(0.0f, 0.57f, 0.38f, 1.0f));
        // The hidden part after ## keeps the two button ids distinct even when the labels are
        // equal.
        const std::string confirm_id = params.confirm_label + "##confirm";
        bool confirmed = ImGui::Button(confirm_id.c_str(), ImVec2(btn_w, btn_h));
        hand_cursor_on_hover();
        ImGui::PopStyleColor(3);
        // Enter confirms in both layouts; Escape cancels a two-button dialog but answers a notice.
        confirmed = confirmed || key_pressed(ImGuiKey_Enter, true) || key_pressed(ImGuiKey_KeyPadEnter, true);

        bool cancelled = false;
        if (notice) {
            confirmed = confirmed || key_pressed(ImGuiKey_Escape, false);
        } else {
            ImGui::SameLine(0.0f, gap);
            push_btn_style();
            const std::string cancel_id = params.cancel_label + "##cancel";
            cancelled = ImGui::Button(cancel_id.c_str(), ImVec2(btn_w, btn_h));
            hand_cursor_on_hover();
            ImGui::PopStyleColor(4);
            cancelled = cancelled || key_pressed(ImGuiKey_Escape, false);
        }

        // Confirm wins when both fire in the same frame.
        if (confirmed)
            answer(state, true);
        else if (cancelled)
            answer(state, false);

        ImGui::PopStyleVar();
        ImGui::EndPopup();
    }
    // With the popup not drawn and no new request waiting, the request is dropped so render()
    // stops.
    if (!shown && !open_requested)
        open = false;
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
}

} // namespace WinUI
