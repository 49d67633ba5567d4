/*
 * Draws the PRISM SETTINGS window from a PrismSettings::Model: a GLOBAL accordion row, then one
 * row for each symbol in model.symbols, each opening to its parameter fields and its APPLY and
 * RESET buttons. The drawing asks the model what to show (field_problem, row_fields_ok,
 * has_values) and passes presses back to it (apply_*, reset_*) only after that row's fields have
 * been submitted for the frame. init and reload_for_account both do a full bind of the model. A
 * symbol row is fetched through model.row only when it is open or on screen, so rows are made as
 * they scroll into view.
 */
#include "windows/prism/prism_settings_window.h"

#include "core/data_directory.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"

#include <imgui.h>

#include <cstdio>

namespace {

constexpr const char* kSettingsWindowName = "PRISM SETTINGS";
constexpr float kSettingsRowHeight = 30.0f;
constexpr float kFieldWidth = 110.0f;
constexpr float kMargin = 8.0f;
constexpr float kButtonWidth = 110.0f;
constexpr float kButtonHeight = 22.0f;
// Tooltip of the disabled APPLY button; APPLY is disabled whenever row_fields_ok says a field is
// refused.
constexpr const char* kApplyWhyNot = "A value in red is refused: hover it to see why, and correct it to apply";

const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 kLabel(0.65f, 0.65f, 0.65f, 1.0f);
// One colour serves refused fields and the problem lines above the rows.
const ImVec4 kRefused = UIStyle::kProblemText;

} // namespace

void PrismSettingsWindow::init(const std::string& account, const std::vector<std::string>& symbols)
{
    // Calling this again rebinds from scratch: the model's store is emptied and refilled from the
    // new account's file.
    model.bind(data_dir.empty() ? GetExeDirectory() : data_dir, account, symbols);
}

void PrismSettingsWindow::reload_for_account(const std::string& account, const std::vector<std::string>& symbols)
{
    // A reload is the same full bind as init.
    init(account, symbols);
}

void PrismSettingsWindow::render(AppState& state)
{
    // scale is refreshed from global_scale every frame, so the helpers that read the member use
    // the current value.
    scale = global_scale;
    const float s = scale;
    // By default right of the signals window's default rectangle.
    WinUI::place_window(kSettingsWindowName, state.prism_settings_rect, ImVec2(908.0f * s, 70.0f * s),
                        ImVec2(360.0f * s, 500.0f * s));
    WinUI::push_window_style();
    WinUI::push_scrollbar_style(s);
    if (ImGui::Begin(kSettingsWindowName, nullptr, WinUI::kMovableWindowFlags)) {
        WinUI::begin_header("##prism_settings_header", kSettingsWindowName, s, 0.0f, 0.8f);
        // Closes the child region that begin_header opened.
        ImGui::EndChild();
        ImGui::Separator();
        ImGui::BeginChild("##prism_settings_content", ImVec2(0.0f, 0.0f), false);

        render_problems();
        PrismSettings::AccordionRowState& global = model.global_row;
        render_row_header(global, "##acc_global", "GLOBAL", true, false);
        if (global.open) {
            ImGui::PushID("global_params");
            bool reset = false;
            // APPLY is acted on after the row's fields are drawn, so text typed in this frame is
            // part of what is applied; RESET arrives through the out parameter and is handled
            // after it.
            if (render_params(global, true, model.global_has_values(), reset))
                model.apply_global();
            if (reset)
                model.reset_global();
            ImGui::PopID();
        }
        // Height of one closed row plus the spacing below it, used to test visibility without
        // making a row; at scale 1.5 this is 45 pixels plus ItemSpacing.y.
        const float closed_height = kSettingsRowHeight * s + ImGui::GetStyle().ItemSpacing.y;
        for (const std::string& symbol : model.symbols) {
            // A closed row out of view is only room: a long watch list costs no rows or drawing.
            const auto found = model.rows.find(symbol);
            const bool open = found != model.rows.end() && found->second.open;
            // find does not create a row, while model.row would. A closed row out of view only
            // gets a Dummy of its height, so the scroll range and the positions of later rows stay
            // right.
            if (!open && !ImGui::IsRectVisible(ImVec2(1.0f, closed_height))) {
                ImGui::Dummy(ImVec2(1.0f, kSettingsRowHeight * s));
                continue;
            }
            // The first time a symbol is visible or open, its row state is made here.
            PrismSettings::AccordionRowState& row = model.row(symbol);
            // custom means the symbol has stored overrides: it shows the CUSTOM tag and lets RESET
            // appear.
            const bool custom = model.symbol_has_values(symbol);
            render_row_header(row, symbol.c_str(), UIStyle::format_ticker(symbol), false, custom);
            if (row.open) {
                // The symbol scope keeps the field ids such as "##ema_slow" distinct between rows.
                ImGui::PushID(symbol.c_str());
                bool reset = false;
                if (render_params(row, false, custom, reset))
                    model.apply_symbol(symbol);
                if (reset)
                    model.reset_symbol(symbol);
                ImGui::PopID();
            }
        }
        ImGui::EndChild();

        WinUI::keep_clear_and_store(state.prism_settings_rect, s);
    }
    ImGui::End();
    ImGui::PopStyleColor(4); // window and scrollbar styles
    ImGui::PopStyleVar(3);
}

void PrismSettingsWindow::render_problems()
{
    // The file problem comes before the save problem; an empty message takes no line.
    for (const std::string* line : {&model.file_problem, &model.save_problem}) {
        if (line->empty())
            continue;
        ImGui::SetCursorPosX(kMargin * scale);
        ImGui::PushStyleColor(ImGuiCol_Text, kRefused);
        // Text wraps at the right margin, so a long reason stays inside the window.
        ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x - kMargin * scale);
        ImGui::TextUnformatted(line->c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
}

void PrismSettingsWindow::render_row_header(PrismSettings::AccordionRowState& row, const char* id, const char* name,
                                            bool global, bool custom)
{
    const float s = scale;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 max(min.x + width, min.y + kSettingsRowHeight * s);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The bar is drawn on the draw list without moving the cursor; its fill is lighter while the
    // row is open.
    dl->AddRectFilled(min, max,
                      ImGui::GetColorU32(row.open ? ImVec4(0.18f, 0.22f, 0.28f, 1.0f) : ImVec4(0.11f, 0.13f, 0.16f, 1.0f)));
    dl->AddLine(ImVec2(min.x, max.y - 1.0f), ImVec2(max.x, max.y - 1.0f),
                ImGui::GetColorU32(ImVec4(0.2f, 0.22f, 0.26f, 1.0f)));

    const float cy = (min.y + max.y) / 2.0f;
    const float t = 4.0f * s;
    const float tx = min.x + 12.0f * s;
    const ImU32 arrow = ImGui::GetColorU32(ImVec4(0.5f, 0.55f, 0.65f, 1.0f));
    // Open rows get a downward triangle, closed rows one pointing right; with t = 4 * s the open
    // triangle is 8 pixels wide and 4 tall at scale 1.
    if (row.open)
        dl->AddTriangleFilled(ImVec2(tx - t, cy - t / 2), ImVec2(tx + t, cy - t / 2), ImVec2(tx, cy + t / 2), arrow);
    else
        dl->AddTriangleFilled(ImVec2(tx - t / 2, cy - t), ImVec2(tx - t / 2, cy + t), ImVec2(tx + t / 2, cy), arrow);

    const float text_h = ImGui::GetTextLineHeight();
    const ImVec2 name_pos(min.x + 26.0f * s, cy - text_h / 2.0f);
    dl->AddText(name_pos, ImGui::GetColorU32(ImVec4(0.85f, 0.87f, 0.9f, 1.0f)), name);
    const float after_name = name_pos.x + ImGui::CalcTextSize(name).x;
    // GLOBAL gets a grey "engine defaults" note, a symbol with overrides gets the CUSTOM tag, and
    // any other row gets nothing after its name.
    if (global) {
        dl->AddText(ImVec2(after_name + 10.0f * s, name_pos.y), ImGui::GetColorU32(ImVec4(0.35f, 0.38f, 0.44f, 1.0f)),
                    "engine defaults");
    } else if (custom) {
        const char* tag = "CUSTOM";
        const ImVec2 tag_size = ImGui::CalcTextSize(tag);
        const ImVec2 tag_min(after_name + 8.0f * s, cy - tag_size.y / 2.0f - 2.0f * s);
        // The tag box pads the text by 5 * s on each side and 2 * s above and below.
        const ImVec2 tag_max(tag_min.x + tag_size.x + 10.0f * s, cy + tag_size.y / 2.0f + 2.0f * s);
        dl->AddRectFilled(tag_min, tag_max, ImGui::GetColorU32(ImVec4(0.18f, 0.42f, 0.62f, 0.85f)), 3.0f * s);
        dl->AddText(ImVec2(tag_min.x + 5.0f * s, tag_min.y + 2.0f * s),
                    ImGui::GetColorU32(ImVec4(0.55f, 0.85f, 1.0f, 1.0f)), tag);
    }

    ImGui::PushID(id);
    // The invisible button covers the same rectangle as the drawn bar, reserves its space in the
    // layout and toggles the row on click.
    if (ImGui::InvisibleButton("##hdr", ImVec2(width, kSettingsRowHeight * s)))
        row.open = !row.open;
    WinUI::hand_cursor_on_hover();
    ImGui::PopID();
}

void PrismSettingsWindow::render_field(PrismSettings::AccordionRowState& row, const PrismSettings::ParamInfo& param)
{
    const float s = scale;
    // Params index both the row buffers and kParams, which are both in Param order.
    const int index = static_cast<int>(param.param);
    char* buffer = row.buffers[index].data();
    ImGui::SetCursorPosX(kMargin * s);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(kLabel, "%s", param.label);
    // Hovering the label shows the parameter's help text.
    if (ImGui::IsItemHovered()) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * s, 8.0f * s));
        ImGui::SetTooltip("%s", param.help);
        ImGui::PopStyleVar();
    }
    // Fields are right-aligned: their left edge is kFieldWidth + kMargin (118 * s) from the right
    // of the content region.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - (kFieldWidth + kMargin) * s);
    ImGui::SetNextItemWidth(kFieldWidth * s);

    // The problem is judged from the buffer before this frame's keystrokes, so the red marking
    // follows an edit one frame later.
    const std::optional<std::string> problem = model.field_problem(row, index);
    const bool refused = problem.has_value();
    // Counts the colours pushed, so the pop below removes exactly those, zero when the field is
    // accepted.
    int colours = 0;
    if (refused) {
        ImGui::PushStyleColor(ImGuiCol_Border, kRefused);
        ImGui::PushStyleColor(ImGuiCol_Text, kRefused);
        colours = 2;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f * s, 3.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, refused ? 1.0f : 0.0f);
    // Any edit marks the row dirty, which lights up its APPLY button.
    if (WinUI::input_text_as_typed(param.id, nullptr, buffer, PrismSettings::kBufferSize))
        row.dirty = true;
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(colours);
    // The reason for refusal is shown when the red field is hovered.
    if (refused && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", problem->c_str());
}

bool PrismSettingsWindow::render_params(PrismSettings::AccordionRowState& row, bool global, bool show_reset,
                                        bool& reset_clicked)
{
    const float s = scale;
    const auto& g = UIStyle::global;
    // These frame colours are for the fields only and are popped before the buttons are drawn.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, g.frame_bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, g.hovered);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, g.active);
    ImGui::Dummy(ImVec2(0.0f, 3.0f * s));
    bool first = true;
    for (const PrismSettings::Section& section : PrismSettings::sections()) {
        // Sections marked global_only appear in the GLOBAL row only.
        if (section.global_only && !global)
            continue;
        if (!first)
            ImGui::Dummy(ImVec2(0.0f, 4.0f * s));
        first = false;
        ImGui::SetCursorPosX(kMargin * s);
        ImGui::TextColored(g.blue, "%s", section.title);
        for (Prism::Param p : section.params)
            render_field(row, PrismSettings::kParams[static_cast<int>(p)]);
    }
    ImGui::PopStyleColor(3);

    ImGui::Dummy(ImVec2(0.0f, 4.0f * s));
    const ImVec2 button(kButtonWidth * s, kButtonHeight * s);
    // Holds "APPLY##apply_" or "RESET##reset_" followed by the row's address.
    char id[64];
    if (show_reset) {
        ImGui::SetCursorPosX(kMargin * s);
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.55f, 0.16f, 0.16f, 0.75f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.78f, 0.22f, 0.22f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.9f, 0.28f, 0.28f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, kWhite);
        // The row's address makes the button id differ per row; elements of an unordered_map keep
        // their address when the map grows.
        std::snprintf(id, sizeof id, "RESET##reset_%p", static_cast<void*>(&row));
        if (ImGui::Button(id, button))
            reset_clicked = true;
        WinUI::hand_cursor_on_hover();
        ImGui::PopStyleColor(4);
        ImGui::SameLine();
    }
    // The GLOBAL row checks every parameter, a symbol row only the first kSymbolParamCount.
    const int count = global ? Prism::kParamCount : Prism::kSymbolParamCount;
    const bool fields_ok = model.row_fields_ok(row, count);
    // APPLY is right-aligned, on the same line as RESET when RESET is shown.
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - (kButtonWidth + kMargin) * s);
    ImGui::PushStyleColor(ImGuiCol_Button, row.dirty ? g.button_active : g.button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, g.hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, g.button_active);
    ImGui::PushStyleColor(ImGuiCol_Text, row.dirty ? kWhite : ImVec4(0.7f, 0.7f, 0.7f, 1.0f));
    std::snprintf(id, sizeof id, "APPLY##apply_%p", static_cast<void*>(&row));
    // The tooltip explains why APPLY is disabled whenever a field is refused.
    WinUI::begin_disabled(!fields_ok, kApplyWhyNot);
    const bool applied = ImGui::Button(id, button);
    WinUI::end_disabled(!fields_ok);
    // The hand cursor appears only over an enabled APPLY.
    WinUI::hand_cursor_on_enabled_hover();
    ImGui::PopStyleColor(4);
    ImGui::Dummy(ImVec2(0.0f, 6.0f * s));
    return applied;
}
