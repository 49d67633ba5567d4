// The run-log column of a strategy and the panes' splitter.
#include "strategy/script_generator.h"
#include "ui/confirm_dialog.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/strategy/block_widgets.h"
#include "windows/strategy/node_chain_editor_view.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

namespace {

const ImVec4 kStatTitle(0.35f, 0.35f, 0.4f, 1.0f);
const ImVec4 kStatLabel(0.55f, 0.55f, 0.6f, 1.0f);
const ImVec4 kNeutral(0.82f, 0.82f, 0.82f, 1.0f);
const ImVec4 kFollowUp(0.7f, 0.7f, 0.7f, 1.0f);
const ImVec4 kExpandedRow(0.106f, 0.114f, 0.137f, 1.0f);
const ImVec4 kSplitter(0.141f, 0.157f, 0.176f, 1.0f);
const ImVec4 kSplitterActive(0.2f, 0.22f, 0.25f, 1.0f);
const ImVec4 kSeparator(0.259f, 0.263f, 0.31f, 1.0f);
const ImVec4 kIconCurrent(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 kIconOther(150.0f / 255.0f, 150.0f / 255.0f, 150.0f / 255.0f, 1.0f);
// Why the log view's controls cannot act.
constexpr const char* kStopToChangeView = "Stop the strategy to change the log view";
constexpr const char* kUnlockToChangeView = "Unlock the strategy to change the log view";
// What the order filter decides.
constexpr const char* kOrderFilterTip =
    "Which filled orders of the other side the strategy answers: ALL ORDERS, BY STRATEGY (those of the strategies "
    "ticked in the list beside it), MANUAL ONLY (placed on the desk) or NONE (no orders: the strategy acts on the "
    "price alone, at every update)";

void separator_line()
{
    ImGui::PushStyleColor(ImGuiCol_Separator, kSeparator);
    ImGui::Separator();
    ImGui::PopStyleColor();
}

// Each call overwrites one static buffer, so a result must be used before the next call. time_cell
// draws the clock text before it asks for the date text.
const char* clock_text(int64_t ms, const char* format)
{
    static char buf[32];
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(buf, sizeof buf, format, &local);
    return buf;
}

void time_cell(int64_t ms, const char* prefix)
{
    // The row shows only the local time of day, and hovering it shows the local date in a tooltip.
    ImGui::Text("%s%s", prefix, clock_text(ms, "%H:%M:%S"));
    if (ImGui::IsItemHovered())
        EditorStyle::tooltip(clock_text(ms, "%d.%m.%Y"));
}

// Shows the BASE or LEVEL value recorded for an order id. It shows "..." when the id has no entry
// or the chosen value is NaN.
const char* base_level_text(const std::map<int64_t, BaseLevel>& obl, int64_t id, bool level)
{
    auto it = obl.find(id);
    if (it == obl.end())
        return "...";
    const double v = level ? it->second.level : it->second.base;
    return std::isnan(v) ? "..." : UIStyle::fmt_price(v);
}

} // namespace

// A full-width bar 4s high that resizes a pane: while it is held, each frame adds the vertical
// mouse movement times `sign` to *value and clamps the sum to [min, max] with the lower bound
// winning. A sign of 1 grows the pane above the bar as the mouse moves down, and -1 grows the pane
// below it.
void NodeChainEditorView::splitter(const char* id, float* value, float sign, float min, float max)
{
    ImGui::PushStyleColor(ImGuiCol_Button, kSplitter);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kSplitterActive);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kSplitterActive);
    ImGui::Button(id, ImVec2(ImGui::GetContentRegionAvail().x, 4.0f * global_scale));
    ImGui::PopStyleColor(3);
    if (ImGui::IsItemActive())
        *value = EditorLogic::clamp_pane(*value + sign * ImGui::GetIO().MouseDelta.y, min, max);
    if (ImGui::IsItemHovered() || ImGui::IsItemActive())
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
}

// Draws the log header: the order-filter combo, the strategy checklist when filter 1 is chosen,
// and the Input/Output mode buttons at the right edge. All of these controls are disabled while
// the strategy runs or is locked.
void NodeChainEditorView::run_log_header(AlgoWindow& w)
{
    const float s = global_scale;
    ImGui::BeginChild("##NC_log_header", ImVec2(-1, UIStyle::global.header_height * s), false,
                      ImGuiWindowFlags_NoScrollbar);
    const bool disabled = w.running || w.locked;
    // The running reason comes first, matching frozen_reason, so a strategy that is both running
    // and locked is told to stop.
    const char* why = w.running ? kStopToChangeView : kUnlockToChangeView;
    WinUI::begin_disabled(disabled);
    const float header_h = UIStyle::global.header_height * s;
    WinUI::push_dropdown_style(s, 8, (24 * s - ImGui::GetFontSize()) / 2 / s, 2, 4);
    // Centres the 24s-high combo frame vertically in the header.
    ImGui::SetCursorPos(ImVec2(10 * s, (header_h - 24 * s) / 2));
    ImGui::SetNextItemWidth(120 * s);
    // A filter the file held outside the list (or unreadable) shows "--" in red: it
    // answers no order the way any entry would, so none is shown in its place.
    const bool known = w.l_f_i >= 0 && w.l_f_i <= 3 && !holds_stored_damage(w.refused, "l_f_i");
    // The combo's top-left corner, kept to place the hand-drawn arrow, since the combo has no
    // arrow button.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::BeginCombo("##log_filter", known ? filter_names[w.l_f_i] : "--", ImGuiComboFlags_NoArrowButton)) {
        for (int i = 0; i < 4; ++i) {
            // Choosing any entry also drops the stored refusal for this field, so the red "--"
            // state ends as soon as the choice is saved.
            if (ImGui::Selectable(filter_names[i], i == w.l_f_i)) {
                w.l_f_i = i;
                w.refused.erase("l_f_i");
                save();
            }
        }
        ImGui::EndCombo();
    }
    if (!known)
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            ImGui::GetColorU32(EditorStyle::sell), ImGui::GetStyle().FrameRounding);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        EditorStyle::tooltip(disabled ? EditorLogic::frozen_reason(w.running, "change which orders it answers").c_str()
                             : known  ? kOrderFilterTip
                                      : "From the strategies file: a filter outside the list. The strategy does not "
                                        "start until one is chosen.");
    // A small downward triangle centred 110s into the 120s-wide combo and about 12s down, standing
    // in for the suppressed arrow button.
    ImGui::GetWindowDrawList()->AddTriangleFilled(
        ImVec2(at.x + 110 * s - 3 * s, at.y + 12 * s - 1.5f * s), ImVec2(at.x + 110 * s + 3 * s, at.y + 12 * s - 1.5f * s),
        ImVec2(at.x + 110 * s, at.y + 12 * s + 1.5f * s), ImGui::GetColorU32(UIStyle::global.arrow));
    // Filter 1 adds a second combo listing the other strategies that can be ticked.
    if (w.l_f_i == 1) {
        ImGui::SameLine(0, 10 * s);
        ImGui::SetNextItemWidth(140 * s);
        // Ticked titles that no strategy has any more show as missing (and keep the
        // strategy from running) rather than vanishing from the list while still ticked.
        size_t missing = w.l_f_miss.size();
        for (const std::string& title : w.l_f_s)
            missing += names_strategy(editor_.strategies, title) ? 0 : 1;
        // Missing titles outrank the selected count in the preview: with one remembered missing
        // title and one ticked title no strategy has, it reads "2 MISSING".
        const std::string preview = missing > 0    ? std::to_string(missing) + " MISSING"
                                    : w.l_f_s.empty() ? std::string("SELECT STRATEGIES")
                                                      : std::to_string(w.l_f_s.size()) + " SELECTED";
        // The frame corner, saved before BeginCombo, is where the red outline is drawn when any
        // title is missing.
        const ImVec2 frame = ImGui::GetCursorScreenPos();
        const bool open = ImGui::BeginCombo("##log_strategies_filter", preview.c_str(), ImGuiComboFlags_NoArrowButton);
        if (missing > 0)
            ImGui::GetWindowDrawList()->AddRect(frame, ImVec2(frame.x + 140 * s, frame.y + ImGui::GetFrameHeight()),
                                                ImGui::GetColorU32(EditorStyle::sell), ImGui::GetStyle().FrameRounding);
        if (open) {
            std::set<std::string> listed;
            // Only other strategies on the same ticker are offered. Their titles are recorded in
            // `listed` so the later loop does not repeat them.
            for (const AlgoWindow& o : editor_.strategies) {
                if (o.id == w.id || o.ticker != w.ticker)
                    continue;
                listed.insert(o.title);
                bool on = w.l_f_s.count(o.title) != 0;
                if (ImGui::Checkbox(o.title.c_str(), &on)) {
                    if (on) {
                        w.l_f_s.insert(o.title);
                        w.l_f_miss.erase(o.title); // chosen: the strategy now meant by the title
                    } else {
                        w.l_f_s.erase(o.title);
                    }
                    save();
                }
            }
            // Ticked, but not among the strategies of this symbol: another symbol's, or gone.
            // A title that was gone stays missing even when a strategy has it now: it is
            // resolved only by unticking it (and ticking the strategy meant).
            for (const std::string& title : std::set<std::string>(w.l_f_miss)) {
                // The extra "missing" ID scope keeps these checkboxes apart from those of the next
                // loop, which can show the same title.
                ImGui::PushID("missing");
                ImGui::PushID(title.c_str());
                ImGui::PushStyleColor(ImGuiCol_Text, EditorStyle::sell);
                bool on = true;
                if (ImGui::Checkbox(EditorLogic::missing_label(title).c_str(), &on) && !on) {
                    w.l_f_miss.erase(title);
                    save();
                }
                ImGui::PopStyleColor();
                ImGui::PopID();
                ImGui::PopID();
            }
            // The loop iterates over a copy, since unticking erases from w.l_f_s. Ticked titles
            // already shown as same-ticker strategies are skipped; the rest are listed, in red
            // when no strategy has them.
            for (const std::string& title : std::set<std::string>(w.l_f_s)) {
                if (listed.count(title) != 0)
                    continue;
                const bool gone = !names_strategy(editor_.strategies, title);
                ImGui::PushID(title.c_str());
                if (gone)
                    ImGui::PushStyleColor(ImGuiCol_Text, EditorStyle::sell);
                bool on = true;
                const std::string label = gone ? EditorLogic::missing_label(title) : title;
                if (ImGui::Checkbox(label.c_str(), &on) && !on) {
                    w.l_f_s.erase(title);
                    save();
                }
                if (gone)
                    ImGui::PopStyleColor();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        if (disabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            EditorStyle::tooltip(why);
    }
    // These pops balance the colours and variables pushed by push_dropdown_style above; the counts
    // must match what it pushes.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(4);
    // Filter 3 hides the Input button below, so a stored Input mode is switched to Output here and
    // saved.
    if (w.l_f_i == 3 && w.s_i_o) {
        w.s_i_o = false;
        save();
    }

    // Icons drawn by hand take the style alpha, so inside the disabled region they fade
    // with the buttons.
    const float b = 24 * s;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2 * s);
    // Draws a square mode button with its icon inset by 4s and tinted white for the current mode
    // and grey for the other. While the controls are disabled, the tooltip gives the reason
    // instead of the mode name.
    auto mode_button = [&](const char* id, uint32_t icon, bool current, const char* tip) {
        // The kit's one face while disabled: the current mode shows by its icon only.
        const bool marked = current && !disabled;
        ImGui::PushStyleColor(ImGuiCol_Button, marked ? UIStyle::global.button_active : UIStyle::global.button);
        const bool pressed = ImGui::Button(id, ImVec2(b, b));
        ImGui::PopStyleColor();
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        if (icon != 0)
            ImGui::GetWindowDrawList()->AddImage(tex(icon), ImVec2(min.x + 4 * s, min.y + 4 * s),
                                                 ImVec2(max.x - 4 * s, max.y - 4 * s), ImVec2(0, 0), ImVec2(1, 1),
                                                 ImGui::GetColorU32(current ? kIconCurrent : kIconOther));
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            EditorStyle::tooltip(disabled ? why : tip);
        WinUI::hand_cursor_on_enabled_hover();
        return pressed;
    };
    const float y = (header_h - b) / 2;
    if (w.l_f_i != 3) {
        // The Input button sits left of the Output button with a 4s gap, both 8s in from the
        // window's right edge.
        ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - 8 * s - 2 * b - 4 * s, y));
        if (mode_button("##btn_in", editor_.tex_in, w.s_i_o, "Input")) {
            w.s_i_o = true;
            save();
        }
    }
    ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - 8 * s - b, y));
    if (mode_button("##btn_out", editor_.tex_out, !w.s_i_o, "Output")) {
        w.s_i_o = false;
        save();
    }
    ImGui::PopStyleVar();
    WinUI::end_disabled(disabled);
    ImGui::EndChild();
}

// Draws the orders table from order_rows_, the frame's copy, followed by its splitter. Handled
// orders can be clicked to expand into a follow-up row.
void NodeChainEditorView::run_log_orders(AlgoWindow& w, float top_height)
{
    const float s = global_scale;
    bool bound = false;
    // Keeps the table at least 50s tall and at most top_height - 100s, never less than 50s. With s
    // = 1 and top_height = 400, a stored 350 becomes 300.
    w.l_t_h = EditorLogic::clamp_pane(std::max(w.l_t_h, 50 * s), 50 * s, std::max(50 * s, top_height - 100 * s), &bound);
    ImGui::BeginChild("##run_log_orders_part", ImVec2(-1, w.l_t_h), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ImVec4(0.275f, 0.298f, 0.325f, 1));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, ImVec4(0.275f, 0.298f, 0.325f, 1));
    if (WinUI::begin_styled_table("##run_log_orders", 7, ImGuiTableFlags_ScrollY,
                                  ImVec2(0, std::max(1.0f, w.l_t_h - 8 * s)))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        // The fixed columns are measured on every frame with the current font, which is scaled to
        // 0.9 by the caller, so their texts fit.
        const EditorLogic::OrderTableWidths fixed =
            EditorLogic::order_table_widths([](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; });
        ImGui::TableSetupColumn("Time", ImGuiTableColumnFlags_WidthFixed, fixed.time);
        ImGui::TableSetupColumn("Side", ImGuiTableColumnFlags_WidthFixed, fixed.side);
        ImGui::TableSetupColumn("Price", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Amount", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("BASE", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("LEVEL", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Done", ImGuiTableColumnFlags_WidthFixed, fixed.done);
        ImGui::TableHeadersRow();
        ImGui::TableNextRow(0, 3 * s);
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(order_rows_.size()), 18 * s);
        while (clipper.Step()) {
            for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
                const Order& o = order_rows_[static_cast<size_t>(r)];
                ImGui::PushID(r);
                ImGui::TableNextRow(0, 18 * s);
                ImGui::TableSetColumnIndex(0);
                // Expansion is stored per order id in the strategy, so it survives redraws and the
                // row moving in the list.
                const bool expanded = w.selected_orders.count(o.orderId) != 0;
                // Only handled orders get a selectable. It spans all columns and allows overlap,
                // so the cells drawn over it stay visible while a click anywhere on the row
                // toggles expansion.
                if (o.handled) {
                    if (ImGui::Selectable("##select_row", false,
                                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                                          ImVec2(0, 18 * s))) {
                        if (expanded)
                            w.selected_orders.erase(o.orderId);
                        else
                            w.selected_orders.insert(o.orderId);
                    }
                    // The expanded tint is left off while the row is hovered, so the hover colour
                    // shows.
                    if (expanded && !ImGui::IsItemHovered())
                        ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(kExpandedRow));
                    // Puts the time text on the selectable's line, without spacing, instead of
                    // below it.
                    ImGui::SameLine(0, 0);
                }
                time_cell(o.time, "");
                ImGui::TableSetColumnIndex(1);
                ImGui::TextColored(o.side == "BUY" ? EditorStyle::buy : EditorStyle::sell, "%s", o.side.c_str());
                ImGui::TableSetColumnIndex(2);
                ImGui::TextUnformatted(UIStyle::fmt_price(o.price));
                ImGui::TableSetColumnIndex(3);
                ImGui::TextUnformatted(UIStyle::fmt_amount(o.amount));
                ImGui::TableSetColumnIndex(4);
                ImGui::TextUnformatted(base_level_text(w.obl, o.orderId, false));
                ImGui::TableSetColumnIndex(5);
                ImGui::TextUnformatted(base_level_text(w.obl, o.orderId, true));
                ImGui::TableSetColumnIndex(6);
                // A check mark marks orders the strategy has handled.
                if (o.handled)
                    ImGui::TextColored(EditorStyle::buy, "\xE2\x9C\x93");
                // The follow-up row is drawn in grey directly under its parent and fills only the
                // time, side, price and amount columns.
                if (expanded && o.handled) {
                    // The follow-up from the frame's copy: no lock held while drawing.
                    const Order* follow = EditorLogic::follow_up_of(symbol_orders_, o);
                    if (follow != nullptr) {
                        ImGui::TableNextRow(0, 18 * s);
                        ImGui::PushStyleColor(ImGuiCol_Text, kFollowUp);
                        ImGui::TableSetColumnIndex(0);
                        time_cell(follow->time, "\xE2\x86\x92 ");
                        ImGui::TableSetColumnIndex(1);
                        ImGui::TextColored(follow->side == "BUY" ? EditorStyle::buy : EditorStyle::sell, "%s", follow->side.c_str());
                        ImGui::TableSetColumnIndex(2);
                        ImGui::TextUnformatted(UIStyle::fmt_price(follow->price));
                        ImGui::TableSetColumnIndex(3);
                        ImGui::TextUnformatted(UIStyle::fmt_amount(follow->amount));
                        ImGui::PopStyleColor();
                    }
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
        ImGui::PopStyleVar();
        // These pops undo the style that begin_styled_table pushed, and run only when the table
        // began.
        ImGui::PopStyleColor(5);
    }
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    ImGui::EndChild();
    // Given the same bounds as the clamp above, so dragging cannot leave the range the next frame
    // would enforce.
    splitter("##h_splitter_table", &w.l_t_h, 1.0f, 50 * s, std::max(50 * s, top_height - 100 * s));
}

// Draws the run log as a hand-drawn text view with mouse selection and Ctrl+C copying. Only the
// lines in view are drawn, and each line's coloured segments are placed one after another.
void NodeChainEditorView::run_log_text(AlgoWindow& w, float height)
{
    const float s = global_scale;
    WinUI::push_scrollbar_style(s);
    ImGui::BeginChild("##run_log_text_scroll", ImVec2(-1, std::max(1.0f, height)), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    const size_t n = w.run_log.size();
    const float line_h = ImGui::GetTextLineHeightWithSpacing();
    const float text_h = ImGui::GetTextLineHeight();
    const ImVec2 pos = ImGui::GetWindowPos();
    const float scroll_y = ImGui::GetScrollY(), scroll_x = ImGui::GetScrollX();
    const float child_h = ImGui::GetWindowHeight();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The content: every line, from the top offset down to the last line's foot.
    ImGui::Dummy(ImVec2(1, float(n) * line_h + 8 * s));
    const ImVec2 content_max = window->DC.CursorMaxPos;

    // The mouse area covers what is in view; it is no content of its own, else the
    // scroll range would grow with every notch scrolled past the last line.
    ImGui::SetCursorPos(ImVec2(scroll_x, scroll_y));
    ImGui::InvisibleButton("##log_interact", ImVec2(std::max(1.0f, ImGui::GetWindowWidth()), std::max(1.0f, child_h)));
    window->DC.CursorMaxPos = content_max;
    const auto text_width = [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; };
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    auto point = [&]() {
        LogPos p{0, 0};
        if (n == 0)
            return p;
        p.line = EditorLogic::line_at(mouse.y - pos.y - 8 * s + scroll_y, line_h, n);
        p.character = EditorLogic::character_at(w.run_log[static_cast<size_t>(p.line)].text,
                                                mouse.x - pos.x - 10 * s + scroll_x, text_width);
        return p;
    };
    // A click puts both ends of the selection at the mouse. A drag of more than one pixel moves
    // only the end, and releasing the button stops the drag.
    if (ImGui::IsItemClicked(0)) {
        w.log_sel_start = w.log_sel_end = point();
        w.log_selecting = true;
    } else if (w.log_selecting && ImGui::IsMouseDragging(0, 1.0f)) {
        w.log_sel_end = point();
    }
    if (!ImGui::IsMouseDown(0))
        w.log_selecting = false;

    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (n > 0) {
        const int first = std::max(0, static_cast<int>(std::floor(scroll_y / line_h)));
        const int last = std::min(static_cast<int>(n) - 1, static_cast<int>(std::floor((child_h + scroll_y) / line_h)) + 1);
        const auto sel = EditorLogic::normalised_selection(w.log_sel_start, w.log_sel_end);
        const float font = ImGui::GetFontSize();
        for (int i = first; i <= last; ++i) {
            const LogEntry& e = w.run_log[static_cast<size_t>(i)];
            const float x0 = pos.x + 10 * s - scroll_x;
            const float y0 = pos.y + float(i) * line_h - scroll_y + 8 * s;
            // On the first selected line the highlight starts at the start character, and on the
            // last it ends at the end character. Lines between run to the window's right edge, and
            // character positions past a line's end are cut to its length.
            if (sel && i >= sel->start.line && i <= sel->end.line) {
                const size_t len = e.text.size();
                const size_t from = i == sel->start.line ? std::min<size_t>(size_t(sel->start.character), len) : 0;
                const size_t to = i == sel->end.line ? std::min<size_t>(size_t(sel->end.character), len) : len;
                const float xa = x0 + text_width(std::string_view(e.text).substr(0, from));
                const float xb = i == sel->end.line ? x0 + text_width(std::string_view(e.text).substr(0, to))
                                                    : pos.x + ImGui::GetWindowWidth();
                draw->AddRectFilled(ImVec2(xa, y0), ImVec2(xb, y0 + text_h), IM_COL32(100, 100, 100, 100));
            }
            float x = x0;
            for (const LogSegment& seg : e.segments) {
                if (seg.text.empty())
                    continue;
                const ImU32 col = ImGui::GetColorU32(ImVec4(seg.color.r, seg.color.g, seg.color.b, seg.color.a));
                // A marker segment is drawn as a filled square 0.65 of the font size, centred on
                // the text line, followed by a 2s gap.
                if (seg.text == kLogSquareMarker) {
                    const float side = 0.65f * font;
                    const float top = y0 + (text_h - side) / 2;
                    draw->AddRectFilled(ImVec2(x, top), ImVec2(x + side, top + side), col);
                    x += side + 2 * s;
                    continue;
                }
                draw->AddText(ImVec2(x, y0), col, seg.text.data(), seg.text.data() + seg.text.size());
                x += text_width(seg.text);
            }
            // Long lines in view widen the content, so they can be scrolled to their end.
            window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, x + 10 * s);
        }
    }
    const ImGuiIO& io = ImGui::GetIO();
    // Copying works while this view or one of its children has focus. An empty selection copies
    // nothing, and the host's copy action is used when one is set.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) && io.KeyCtrl &&
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C), false)) {
        const std::string text = EditorLogic::selected_log_text(w.run_log, w.log_sel_start, w.log_sel_end);
        if (!text.empty()) {
            if (actions_.copy_text)
                actions_.copy_text(text);
            else
                ImGui::SetClipboardText(text.c_str());
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
}

// Draws the statistics rows inside a scrollable child, with the label at 12s and the SESSION and
// ALL TIME texts at 38% and 70% of the width. It draws nothing without a client.
void NodeChainEditorView::run_log_statistics(AlgoWindow& w)
{
    const float s = global_scale;
    ImGui::BeginChild("##run_log_bottom_empty_part", ImVec2(-1, w.l_s_h), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::BeginChild("##run_log_empty_scroll", ImVec2(-1, -1), false, 0);
    if (have_client_) {
        const float width = ImGui::GetWindowWidth();
        const float row_h = ImGui::GetTextLineHeightWithSpacing();
        float y = 8 * s;
        auto cell = [&](float x, ImVec4 colour, const char* text) {
            ImGui::SetCursorPos(ImVec2(x, y));
            ImGui::TextColored(colour, "%s", text);
        };
        auto row = [&](const char* label, ImVec4 c1, const std::string& t1, ImVec4 c2, const std::string& t2,
                       ImVec4 label_colour) {
            cell(12 * s, label_colour, label);
            cell(0.38f * width, c1, t1.c_str());
            cell(0.7f * width, c2, t2.c_str());
            y += row_h;
        };
        // Neutral and any tone not listed fall through to the neutral grey.
        const auto colour = [](EditorLogic::StatTone tone) -> ImVec4 {
            switch (tone) {
            case EditorLogic::StatTone::Title: return kStatTitle;
            case EditorLogic::StatTone::Label: return kStatLabel;
            case EditorLogic::StatTone::Gain: return EditorStyle::buy;
            case EditorLogic::StatTone::Loss: return EditorStyle::sell;
            case EditorLogic::StatTone::Neutral: break;
            }
            return kNeutral;
        };
        for (const EditorLogic::StatRow& r : EditorLogic::stats_rows(stats_, w))
            row(r.label.c_str(), colour(r.tone[0]), r.text[0], colour(r.tone[1]), r.text[1], colour(r.label_tone));
    }
    ImGui::EndChild();
    ImGui::EndChild();
}

// Draws the whole log column: the header, the orders table (only with a client), the log text, a
// splitter, and the statistics pane.
void NodeChainEditorView::render_run_log_section(AlgoWindow& w, float height, BinanceClient* client)
{
    const float s = global_scale;
    // The client's orders: one short lock, copies only; everything is drawn from them.
    order_rows_.clear();
    symbol_orders_.clear();
    stats_ = {};
    have_client_ = client != nullptr;
    if (client != nullptr) {
        std::lock_guard lock(client->account_mutex);
        order_rows_ = EditorLogic::run_log_orders(client->orders, w, w.ticker);
        for (const Order& o : client->orders) {
            // Only orders on this ticker that have a parent id are kept, since these are the only
            // candidates follow_up_of can return.
            if (o.symbol == w.ticker && o.parent_order_id != 0)
                symbol_orders_.push_back(o);
        }
        stats_ = EditorLogic::run_stats(client->orders, w);
    }

    run_log_header(w);
    separator_line();
    const float header_h = UIStyle::global.header_height * s;
    // The area below the header is never less than 150s, even in a shorter column.
    const float top_h = std::max(150 * s, height - header_h - 1);
    ImGui::BeginChild("##run_log_top_part", ImVec2(-1, top_h), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::SetWindowFontScale(0.9f);
    if (client != nullptr)
        run_log_orders(w, top_h);
    // The log text gets what is left. With top_h = 600, a 200 table, a 150 statistics pane and s =
    // 1, it is 600 - 200 - 150 - 8 = 242.
    run_log_text(w, top_h - (client != nullptr ? w.l_t_h : 0.0f) - w.l_s_h - 8 * s);
    ImGui::SetWindowFontScale(1.0f);
    // The sign is -1 because the statistics pane lies below the bar, so dragging up enlarges it.
    // Its maximum leaves 50s for the log text under the table.
    splitter("##h_splitter_log", &w.l_s_h, -1.0f, 50 * s, std::max(50 * s, top_h - w.l_t_h - 8 * s - 50 * s));
    run_log_statistics(w);
    ImGui::EndChild();
}
