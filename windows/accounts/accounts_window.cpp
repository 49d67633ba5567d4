/*
 * Draws the ACCOUNTS window with Dear ImGui each frame from AccountsModel's state: a header whose
 * ADD toggles the form, any accounts-file damage line, one row per account, the save-failure line,
 * then the add form. SWITCH and ADD ACCOUNT call the model at once, while REMOVE opens a
 * confirmation whose answer later calls confirm_delete_account with the account's name. The form's
 * three fixed buffers are checked every frame with check_new_account, which decides whether ADD
 * ACCOUNT is enabled and what line or tip says why not.
 */
#include "windows/accounts/accounts_window.h"

#include "ui/confirm_dialog.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The ImGui window name, which is also its ID; the same name goes to place_window and to Begin.
constexpr const char* kWindowName = "SettingsWindow";
constexpr float kButtonWidth = 80.0f;
constexpr float kAddWidth = 60.0f;
constexpr float kFieldX = 100.0f;
constexpr float kFieldWidth = 260.0f;

constexpr const char* kNoAccountsHint = "No account yet: press ADD above to add one (tick TESTNET for a paper account).";

const ImVec4 kGold(0.9098f, 0.6313f, 0.1294f, 1.0f);
const ImVec4 kActive(0.0f, 0.8f, 0.0f, 1.0f);

// A line that breaks inside the window instead of running past its edge.
void problem_line(const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, UIStyle::kProblemText);
    // A wrap position of 0 wraps at the window's right edge, so a long message such as the damage
    // text stays inside it.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

float text_width(std::string_view text)
{
    // The end pointer lets CalcTextSize measure a string_view that need not end in a NUL.
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

// One line of an account's row in `room` pixels: cut with "…" where it is longer, and
// then shown whole on hover.
void cut_line(const std::string& line, float room)
{
    const std::string shown = WinUI::cut_to_width(line, room, text_width);
    ImGui::TextUnformatted(shown.c_str());
    if (shown != line && ImGui::IsItemHovered())
        WinUI::tooltip(line.c_str());
}

void account_input_row(const char* label, char* buffer, size_t size, bool password)
{
    const float s = global_scale;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(kFieldX * s);
    ImGui::SetNextItemWidth(kFieldWidth * s);
    // The text after "##" is not shown but makes each field's ID distinct, since every row is
    // drawn by this one function.
    const std::string id = std::string("##acc_") + label;
    ImGui::InputText(id.c_str(), buffer, size, password ? ImGuiInputTextFlags_Password : 0);
    ImGui::Spacing();
}

// Why ADD ACCOUNT is disabled: the red line already names the faults; a form not yet
// filled in gets no red line, only this hint.
const char* add_refusal_tip(AddProblem problem)
{
    // EmptyName and MissingKeys have no red-line text, so they get their own hint here; every
    // other problem reuses add_problem_text.
    switch (problem) {
    case AddProblem::EmptyName: return "Enter a title for the account";
    case AddProblem::MissingKeys: return "Enter the API key and the secret, or tick TESTNET";
    default: return add_problem_text(problem);
    }
}

// Clears the whole buffer, not just up to the terminator, so no byte of an earlier key or secret
// stays behind it.
void wipe(char* buffer, size_t size) { std::memset(buffer, 0, size); }

} // namespace

// Loading here lets the first frame show the list and any damage.
SettingsWindow::SettingsWindow(AccountsDeps deps) : model(std::move(deps)) { model.load(); }

void SettingsWindow::clear_form()
{
    new_testnet = false;
    wipe(new_title, sizeof new_title);
    wipe(new_api_key, sizeof new_api_key);
    wipe(new_api_secret, sizeof new_api_secret);
}

void SettingsWindow::confirm_delete_account(const std::string& name, bool testnet, AppState& state)
{
    model.remove(name, testnet, state);
}

void SettingsWindow::render(AppState& state)
{
    const float s = global_scale;
    WinUI::place_window(kWindowName, state.settings_rect,
                        ImVec2((WinUI::kSideBarWidth + 20.0f) * s, (WinUI::kTickerBarHeight + 20.0f) * s),
                        ImVec2(420.0f * s, 480.0f * s));
    WinUI::push_window_style();
    // ImGui::End below runs whether or not Begin returned true, as ImGui requires; the pops after
    // it pair with push_window_style.
    if (ImGui::Begin(kWindowName, nullptr, WinUI::kMovableWindowFlags)) {
        WinUI::begin_header("##accounts_header", "ACCOUNTS", s, kAddWidth * s + 12.0f * s, 0.0f);
        WinUI::push_btn_style();
        if (ImGui::Button("ADD##add_acc", ImVec2(kAddWidth * s, UIStyle::nodechain.header_btn_h * s)))
            show_add_form = !show_add_form;
        WinUI::hand_cursor_on_hover();
        ImGui::PopStyleColor(4);
        ImGui::EndChild();
        ImGui::Separator();

        WinUI::push_scrollbar_style(s);
        ImGui::BeginChild("SettingsContent", ImVec2(0.0f, 0.0f), false);
        ImGui::Dummy(ImVec2(0.0f, 20.0f * s));
        ImGui::Indent(20.0f * s);
        // A copy: a confirmed REMOVE or an ADD replaces the list while it is drawn.
        const std::vector<Account> accounts = model.accounts;
        if (const std::string damage = accounts_damage_text(model.damage); !damage.empty()) {
            problem_line(damage.c_str());
            ImGui::Dummy(ImVec2(0.0f, 8.0f * s));
        }
        for (int i = 0; i < static_cast<int>(accounts.size()); ++i)
            render_account(i, accounts[i], state);
        if (accounts.empty() && !show_add_form) {
            ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - 20.0f * s);
            ImGui::TextDisabled("%s", kNoAccountsHint);
            ImGui::PopTextWrapPos();
        }
        // save_failed is set by the last add or remove, so this line stays until the next one
        // writes the list.
        if (model.save_failed)
            problem_line(add_problem_text(AddProblem::NotSaved));
        if (show_add_form)
            render_add_form();
        ImGui::Unindent(20.0f * s);
        ImGui::EndChild();
        ImGui::PopStyleVar(1);
        ImGui::PopStyleColor(2);

        // Inside the if: when Begin returns false the rect is not stored.
        WinUI::keep_clear_and_store(state.settings_rect, s);
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

void SettingsWindow::render_account(int index, const Account& account, AppState& state)
{
    const float s = global_scale;
    // The per-row ID scope keeps the repeated SWITCH and REMOVE labels distinct between rows.
    ImGui::PushID(index);
    ImGui::AlignTextToFramePadding();
    const float right = ImGui::GetWindowWidth() - 20.0f * s - kButtonWidth * s;
    // Both buttons sit at fixed offsets from the right edge. Example at scale 1 in a 420 px wide
    // window: REMOVE starts at 420 - 20 - 80 = 320 and SWITCH at 320 - 6 - 80 = 234.
    const float switch_x = right - 6.0f * s - kButtonWidth * s;
    // The title ends before SWITCH (or ACTIVE): a longer one is cut with "…" and shown whole on hover.
    const float room = std::max(switch_x - ImGui::GetCursorPosX() - ImGui::GetStyle().ItemSpacing.x, 0.0f);
    const std::string title = WinUI::cut_to_width(account.name, room, text_width);
    ImGui::TextColored(kGold, "%s", title.c_str());
    if (title != account.name && ImGui::IsItemHovered())
        WinUI::tooltip(account.name.c_str());
    ImGui::SameLine(switch_x);
    WinUI::push_btn_style();
    // The active row shows ACTIVE in place of SWITCH, so it offers no switch to itself.
    if (index == state.active_account) {
        ImGui::TextColored(kActive, "ACTIVE");
    } else {
        if (ImGui::Button("SWITCH", ImVec2(kButtonWidth * s, 0.0f)))
            model.switch_to(account.name, account.testnet, state);
        WinUI::hand_cursor_on_hover();
    }
    ImGui::SameLine(right);
    if (ImGui::Button("REMOVE", ImVec2(kButtonWidth * s, 0.0f))) {
        WinUI::ConfirmDialog::Params params;
        params.title = "DELETE ACCOUNT?";
        params.message = kRemovalMessage;
        params.confirm_label = "DELETE";
        params.cancel_label = "CANCEL";
        // The account is named, not indexed: the list may change before the answer.
        params.on_confirm = [this, name = account.name, testnet = account.testnet, &state] {
            // `this` and the AppState are captured by reference, so both must outlive the open
            // dialog.
            confirm_delete_account(name, testnet, state);
        };
        WinUI::ConfirmDialog::instance().show(params);
    }
    WinUI::hand_cursor_on_hover();
    ImGui::PopStyleColor(4);

    ImGui::Dummy(ImVec2(0.0f, 4.0f * s));
    // The key and the secret's stars end where REMOVE does: a longer line (a 64-character
    // key is wider than the window) is cut with "…" and shown whole on hover.
    const float line_room = std::max(ImGui::GetContentRegionAvail().x - 20.0f * s, 0.0f);
    cut_line("API KEY: " + account.api_key, line_room);
    // The secret's text is never drawn: one star per byte, so only its length shows.
    cut_line("SECRET:  " + std::string(account.api_secret.size(), '*'), line_room);
    ImGui::Dummy(ImVec2(0.0f, 8.0f * s));
    // The separator is drawn outside the 20 px indent that render set, and that indent is restored
    // for the next row.
    ImGui::Unindent(20.0f * s);
    ImGui::Separator();
    ImGui::Indent(20.0f * s);
    ImGui::Dummy(ImVec2(0.0f, 8.0f * s));
    ImGui::PopID();
}

void SettingsWindow::render_add_form()
{
    const float s = global_scale;
    WinUI::push_field_colours();
    account_input_row("TITLE", new_title, sizeof new_title, false);
    // With TESTNET ticked the key rows are hidden but their buffers keep what was typed; ADD
    // ACCOUNT then passes empty strings in their place.
    if (!new_testnet) {
        account_input_row("API KEY", new_api_key, sizeof new_api_key, false);
        account_input_row("SECRET", new_api_secret, sizeof new_api_secret, true);
    }
    ImGui::Checkbox("TESTNET", &new_testnet);
    ImGui::Spacing();

    // Checked each frame against model.accounts as last loaded; add checks again after a fresh
    // load.
    const AddProblem problem = check_new_account(new_title, new_testnet, new_api_key, new_api_secret, model.accounts);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kFieldX * s);
    WinUI::push_btn_style();
    const bool refused = problem != AddProblem::None;
    WinUI::begin_disabled(refused);
    if (ImGui::Button("ADD ACCOUNT", ImVec2(140.0f * s, 32.0f * s))) {
        const AddProblem result = model.add(new_title, new_testnet, new_testnet ? "" : new_api_key,
                                            new_testnet ? "" : new_api_secret);
        // The form closes and clears only when the account went to save; any other result, such as
        // a clash found by add's fresh load, keeps the form and its entries, and the next frame's
        // check names the problem.
        if (result == AddProblem::None || result == AddProblem::NotSaved) {
            show_add_form = false;
            clear_form();
        }
    }
    WinUI::end_disabled(refused);
    WinUI::hand_cursor_on_enabled_hover();
    // A disabled item reports no hover unless AllowWhenDisabled is passed, so without it the tip
    // would never show.
    if (refused && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", add_refusal_tip(problem));
    ImGui::PopStyleColor(4);
    // Why the button is disabled when the title would clash with files.
    if (const char* why = add_problem_text(problem); *why)
        problem_line(why);
    ImGui::PopStyleColor(5);
    ImGui::Dummy(ImVec2(0.0f, 8.0f * s));
}
