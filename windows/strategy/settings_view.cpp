// The settings pane of a strategy: side, asset, name, budgets, daily schedule and
// variables. Every change is saved at once.
#include "strategy/script_generator.h"
#include "strategy/strategy_budget.h"
#include "strategy/strategy_clock.h"
#include "ui/confirm_dialog.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/strategy/block_widgets.h"
#include "windows/strategy/node_chain_editor_view.h"

#include <cstring>

namespace {

const ImVec4 kVarText(0.686f, 0.447f, 0.922f, 1.0f);

// What each switch does; a control with no label of its own says it on hover.
constexpr const char* kStratBudgetTip =
    "On: the strategy has at most this budget out at a time (Remaining shows what is left); a sale answering "
    "one of its buys gives back what it answers";
constexpr const char* kOrderBudgetTip =
    "On: blocks can use ORDER BUDGET as an order's amount (a % of the strategy budget, or a number)";
constexpr const char* kStartAtTip = "On: the strategy starts at this time every day";
constexpr const char* kStopAtTip = "On: the strategy stops at this time every day (with START AT: runs between the two)";
constexpr const char* kOrderUnitWhyNot = "Switch the strategy budget on to give the order budget as a % of it";

void checkbox_tooltip(const char* tip)
{
    if (ImGui::IsItemHovered())
        WinUI::tooltip(tip);
}

void row_label(const char* label)
{
    const float s = global_scale;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(120.0f * s);
}

// A red border around the next item when `bad`.
void mark_if(bool bad)
{
    if (!bad)
        return;
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                        ImGui::GetColorU32(EditorStyle::sell), ImGui::GetStyle().FrameRounding, 0, 1.0f);
}

// The red border and reason of a setting whose value the file held unreadable (or,
// with `bad`, outside its list).
void mark_damage(const AlgoWindow& w, const char* key, bool bad)
{
    auto it = w.refused.find(key);
    const bool stored = it != w.refused.end() && it->second.stored;
    if (!stored && !bad)
        return;
    mark_if(true);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        EditorStyle::tooltip(((stored ? "From the strategies file: " + it->second.reason
                                      : std::string("From the strategies file: a choice outside the list")) +
                              ".\nThe strategy does not start until one is chosen.")
                                 .c_str());
}

// A drop-down of two entries on a stored choice: one outside the list (or unreadable)
// shows "--" in red until the trader chooses, which mends it.
bool damaged_combo(ImDrawList* draw, const char* id, int32_t& value, const char* const (&items)[2], float width,
                   RefusedTexts& refused, const char* key)
{
    int v = value;
    const bool unreadable = holds_stored_damage(refused, key);
    if (!SmallArrowCombo(draw, global_scale, id, &v, items, 2, width, unreadable, false, false, nullptr))
        return false;
    value = v;
    refused.erase(key);
    return true;
}

// A checkbox on a stored switch; one the file held unreadable shows red until clicked.
bool damaged_checkbox(const char* id, bool& value, AlgoWindow& w, const char* key)
{
    const bool clicked = ImGui::Checkbox(id, &value);
    mark_damage(w, key, false);
    if (clicked)
        w.refused.erase(key);
    return clicked;
}

bool title_taken(const std::vector<AlgoWindow>& list, int64_t self, const std::string& title)
{
    for (const AlgoWindow& o : list) {
        if (o.id != self && o.title == title)
            return true;
    }
    return false;
}

std::string value_refusal(std::string_view text)
{
    return read_number_entry(text, kValueRange).reason;
}

// A schedule time: only a real time of day (or nothing) is stored; anything else stays
// in the field, refused with the reason. A stored text the schedule cannot read (from a
// file, or empty while ticked) is red as well.
bool time_field(const char* id, char (&text)[16], bool active, RefusedTexts& refused, const char* key)
{
    ImGui::SetNextItemWidth(80.0f * global_scale);
    return CheckedTextField(id, text, sizeof text, time_entry_refusal, refused, key,
                            schedule_time_refusal(buffer_text(text), active));
}

} // namespace

void NodeChainEditorView::rename_strategy(AlgoWindow& w, const std::string& new_title, BinanceClient* client)
{
    const std::string old_title = w.title;
    // The log file follows the title, but never onto or from another strategy's title:
    // it keeps its name while the title collides (both would name one file).
    // What refers to the strategy by title (CMD blocks, BY STRATEGY filters) follows the
    // same way, so no reference moves onto another strategy or onto a title being typed.
    std::string& log_title = log_titles_.try_emplace(w.id, old_title).first->second;
    // While the strategies file is not written the rename is not kept: nothing on disk
    // follows it (the file would still hold the old title).
    const bool kept = w.store_problem.empty();
    const bool free_title =
        kept && !new_title.empty() && log_title != new_title && !title_taken(editor_.strategies, w.id, new_title);
    const bool log_follows = free_title && !log_title.empty() && !title_taken(editor_.strategies, w.id, log_title);
    if (free_title && actions_.rename_log) {
        // A log already named for the new title (one a strategy gone left) is never taken
        // over: the strategy would show and write into it. The title stays.
        const std::string refusal =
            actions_.rename_log(editor_.account, log_follows ? log_title : std::string(), new_title);
        if (!refusal.empty()) {
            notify("\"" + new_title + "\" is not taken as a title (the strategy keeps \"" + old_title + "\"): " +
                   refusal + ".");
            return;
        }
    }
    w.title = new_title;
    w.refused.erase("title"); // a title the file held unreadable is mended by any name
    if (log_follows) {
        for (const int64_t id : follow_strategy_rename(editor_.strategies, log_title, new_title)) {
            AlgoWindow* changed = find(id);
            script_changed(*changed);
            if (changed->running && actions_.recompile) // what runs is what its blocks now say
                actions_.recompile(*changed);
        }
    }
    if (log_follows || (free_title && log_title.empty()))
        log_title = new_title;
    if (kept && client != nullptr && w.strategy_id != 0)
        client->update_order_strategy_name_by_id(w.strategy_id, w.title);
    save();
}

void NodeChainEditorView::render_settings_section(AlgoWindow& w, BinanceClient* client,
                                                  const std::vector<std::string>* watch_list)
{
    const float s = global_scale;
    ImGui::SetCursorPos(ImVec2(10 * s, 10 * s));
    WinUI::push_scrollbar_style(s);
    // A narrow column scrolls the fields sideways instead of cutting them.
    ImGui::BeginChild("##settings_inner_scroll", ImVec2(-1, -1), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, 8 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, UIStyle::global.frame_bg);
    ImGui::PushStyleColor(ImGuiCol_Border, UIStyle::global.border);
    ImGui::PushStyleColor(ImGuiCol_Text, UIStyle::global.text);
    const bool disabled = w.running || w.locked;
    const std::string why_not = EditorLogic::frozen_reason(w.running, "change its settings");
    WinUI::begin_disabled(disabled, why_not.c_str());
    ImDrawList* draw = ImGui::GetWindowDrawList();

    // SIDE
    row_label("SIDE");
    {
        // A side the file held that is neither shows "--" in red until one is chosen.
        const bool known = w.side == 0 || w.side == 1;
        ImGui::SetNextItemWidth(128 * s);
        WinUI::push_dropdown_style(s, 8, 2.5f, 2, 4);
        ImGui::PushStyleColor(ImGuiCol_Text, !known ? UIStyle::global.text : w.side == 1 ? EditorStyle::buy : EditorStyle::sell);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const bool open = ImGui::BeginCombo("##settings_side", known ? side_names[w.side] : "--", ImGuiComboFlags_NoArrowButton);
        ImGui::PopStyleColor();
        if (open) {
            for (int i = 0; i < 2; ++i) {
                ImGui::PushStyleColor(ImGuiCol_Text, i == 1 ? EditorStyle::buy : EditorStyle::sell);
                if (ImGui::Selectable(side_names[i], i == w.side)) {
                    w.side = i;
                    w.refused.erase("side");
                    save();
                }
                ImGui::PopStyleColor();
            }
            ImGui::EndCombo();
        }
        mark_damage(w, "side", !known);
        ImGui::PopStyleColor(11);
        ImGui::PopStyleVar(4);
        const float cx = at.x + 128 * s - 10 * s;
        const float cy = at.y + ImGui::GetFrameHeight() / 2;
        draw->AddTriangleFilled(ImVec2(cx - 3 * s, cy - 1.5f * s), ImVec2(cx + 3 * s, cy - 1.5f * s),
                                ImVec2(cx, cy + 1.5f * s), ImGui::GetColorU32(UIStyle::global.arrow));
    }

    // ASSET
    if (watch_list != nullptr && !watch_list->empty()) {
        row_label("ASSET");
        std::vector<std::string> labels;
        int current = -1;
        const bool unreadable = holds_stored_damage(w.refused, "ticker");
        for (const std::string& symbol : *watch_list) {
            if (symbol == w.ticker && !unreadable)
                current = static_cast<int>(labels.size());
            labels.push_back(EditorLogic::display_symbol(symbol) + "##" + symbol);
        }
        if (current == -1 && !unreadable) {
            current = static_cast<int>(labels.size());
            labels.push_back(w.ticker + "##" + w.ticker);
        }
        std::vector<const char*> items;
        for (const std::string& l : labels)
            items.push_back(l.c_str());
        if (SmallArrowCombo(draw, s, "##settings_ticker", &current, items.data(), static_cast<int>(items.size()),
                            128 * s, unreadable, false, true, &UIStyle::global.accent)) {
            const std::string& chosen = labels[static_cast<size_t>(current)];
            w.ticker = chosen.substr(chosen.find("##") + 2);
            w.refused.erase("ticker");
            save();
        }
        mark_damage(w, "ticker", false);
    }

    // NAME
    row_label("NAME");
    {
        w.name_buf[sizeof w.name_buf - 1] = '\0';
        ImGui::SetNextItemWidth(258 * s);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8 * s, 2.5f * s));
        const bool edited = ImGui::InputText("##settings_name", w.name_buf, sizeof w.name_buf);
        ImGui::PopStyleVar();
        if (edited)
            rename_strategy(w, std::string(buffer_text(w.name_buf)), client);
        else if (!ImGui::IsItemActive() && buffer_text(w.name_buf) != w.title)
            copy_to_text_buffer(w.name_buf, w.title);
        // A typed title that was refused stays red while it is typed.
        mark_if(w.title.empty() || title_taken(editor_.strategies, w.id, w.title) ||
                buffer_text(w.name_buf) != w.title);
        mark_damage(w, "title", false);
    }

    // STRAT BUDGET
    row_label("STRAT BUDGET");
    {
        // Each edit of the budget starts it afresh: a remaining amount in another unit, or
        // of another value, means nothing now.
        const auto refill = [&] { StrategyBudget(w).refill(SystemStrategyClock().now_ms()); };
        if (damaged_combo(draw, "##strat_budget_ticker", w.sb_t, budget_tickers, 88 * s, w.refused, "sb_t")) {
            refill();
            save();
        }
        ImGui::SameLine();
        ImGui::SetNextItemWidth(128 * s);
        if (CheckedNumberField("##strat_budget_val", &w.sb_v, kBudgetRange, w.refused, "sb_v")) {
            refill();
            save();
        }
        ImGui::SameLine();
        if (damaged_checkbox("##strat_budget_active", w.sb_a, w, "sb_a")) {
            if (w.sb_a)
                refill();
            save();
        }
        checkbox_tooltip(kStratBudgetTip);
        if (w.sb_a) {
            ImGui::SameLine();
            ImGui::TextDisabled("| Remaining:");
            ImGui::SameLine();
            ImGui::TextColored(EditorStyle::buy, "%s", EditorLogic::remaining_text(w.sb_r).c_str());
        }
    }

    // ORDER BUDGET
    row_label("ORDER BUDGET");
    {
        if (damaged_combo(draw, "##order_budget_ticker", w.ob_t, budget_tickers, 88 * s, w.refused, "ob_t"))
            save();
        ImGui::SameLine();
        ImGui::SetNextItemWidth(128 * s);
        if (CheckedNumberField("##order_budget_val", &w.ob_v, kBudgetRange, w.refused, "ob_v"))
            save();
        ImGui::SameLine();
        // Without a strategy budget the order budget is a number (what runs too); the
        // stored unit comes back when the budget is switched on.
        WinUI::begin_disabled(!w.sb_a, kOrderUnitWhyNot);
        int32_t unit = effective_order_budget_unit(w);
        RefusedTexts unused; // the stored unit counts (and shows) only with a strategy budget
        if (damaged_combo(draw, "##order_budget_unit", unit, budget_units, 68 * s, w.sb_a ? w.refused : unused,
                          "ob_u")) {
            w.ob_u = unit;
            save();
        }
        WinUI::end_disabled(!w.sb_a);
        ImGui::SameLine();
        if (damaged_checkbox("##order_budget_active", w.ob_a, w, "ob_a"))
            save();
        checkbox_tooltip(kOrderBudgetTip);
    }

    row_label("START AT");
    if (time_field("##start_at", w.start_at, w.start_at_active, w.refused, "start_at"))
        save();
    ImGui::SameLine();
    if (damaged_checkbox("##start_at_active", w.start_at_active, w, "start_at_active"))
        save();
    checkbox_tooltip(kStartAtTip);
    row_label("STOP AT");
    if (time_field("##stop_at", w.stop_at, w.stop_at_active, w.refused, "stop_at"))
        save();
    ImGui::SameLine();
    if (damaged_checkbox("##stop_at_active", w.stop_at_active, w, "stop_at_active"))
        save();
    checkbox_tooltip(kStopAtTip);

    row_label("VARIABLES");
    settings_variables(w);

    WinUI::end_disabled(disabled);
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
}

void NodeChainEditorView::settings_variables(AlgoWindow& w)
{
    const float s = global_scale;
    WinUI::push_btn_style();
    const float square = ImGui::GetFrameHeight();
    for (size_t i = 0; i < w.vars.size(); ++i) {
        StrategyVariable& v = w.vars[i];
        if (i > 0)
            ImGui::SetCursorPosX(120 * s);
        ImGui::PushID(static_cast<int>(i));
        bool duplicate = false;
        for (size_t j = 0; j < w.vars.size(); ++j)
            duplicate = duplicate || (j != i && std::memcmp(w.vars[j].n, v.n, sizeof v.n) == 0);
        // The field shows what was typed; the name the blocks use changes only to a
        // name that can be one (type_variable_name).
        char text[sizeof v.n];
        copy_to_text_buffer(text, v.typed_name ? std::string_view(*v.typed_name) : v.name());
        ImGui::SetNextItemWidth(100 * s);
        ImGui::PushStyleColor(ImGuiCol_Text, kVarText);
        const bool edited = ImGui::InputText("##var_name", text, sizeof text, ImGuiInputTextFlags_CharsNoBlank);
        ImGui::PopStyleColor();
        mark_if(v.typed_name || v.name().empty() || duplicate);
        if (v.typed_name && ImGui::IsItemHovered())
            EditorStyle::tooltip(v.typed_name->empty() ? "A variable needs a name: the blocks keep using the old one"
                                                       : "Another variable has this name: the blocks keep using the old one");
        if (edited) {
            if (type_variable_name(w, i, EditorLogic::clean_variable_name(buffer_text(text))))
                script_changed(w); // the script names the variables
            save();
        }
        ImGui::SameLine();
        if (v.nd) {
            ImGui::SetNextItemWidth(80 * s);
            if (CheckedTextField("##var_val", v.vb, sizeof v.vb, value_refusal, v.refused, "vb")) {
                v.v = read_number_entry(buffer_text(v.vb), kValueRange).value;
                save();
            }
        } else if (ImGui::Button("=", ImVec2(square, square))) {
            v.nd = true;
            save();
        }
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.93f, 0.3f, 0.37f, 0.15f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.93f, 0.3f, 0.37f, 0.4f));
        const bool del = ImGui::Button("##del_var", ImVec2(square, square));
        ImGui::PopStyleColor(2);
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        const ImU32 cross = ImGui::GetColorU32(UIStyle::global.button_text);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddLine(ImVec2(min.x + 6 * s, min.y + 6 * s), ImVec2(max.x - 6 * s, max.y - 6 * s), cross, 1.5f * s);
        draw->AddLine(ImVec2(max.x - 6 * s, min.y + 6 * s), ImVec2(min.x + 6 * s, max.y - 6 * s), cross, 1.5f * s);
        if (ImGui::IsItemHovered())
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (del) {
            const int64_t id = w.id;
            WinUI::ConfirmDialog::instance().show({"DELETE VARIABLE?", "", "DELETE", "CANCEL", false, nullptr,
                                                   [this, id, i] { confirm_delete_variable(id, i); }});
        }
        ImGui::PopID();
    }
    if (!w.vars.empty())
        ImGui::SetCursorPosX(120 * s);
    if (ImGui::Button("+", ImVec2(square, square))) {
        w.vars.emplace_back();
        save();
    }
    ImGui::PopStyleColor(4);
}

void NodeChainEditorView::confirm_delete_variable(int64_t id, size_t index)
{
    {
        auto lock = editor_.lock_strategies();
        AlgoWindow* w = find(id);
        if (w == nullptr || index >= w->vars.size())
            return;
        if (w->running || w->locked) {
            notify("The variable was not deleted: \"" + w->title + "\" " +
                   (w->running ? "started running" : "was locked") + " before the deletion was confirmed.");
            return;
        }
        StrategyVariable& v = w->vars[index];
        v.n[sizeof v.n - 1] = '\0';
        int k = 0;
        for (size_t i = 0; i < index; ++i)
            k += w->vars[i].name().empty() ? 0 : 1;
        if (!v.name().empty()) {
            propagate_variable_deletion_recursive(w->blocks, k, std::string(v.name()), false, false);
            script_changed(*w);
        }
        w->vars.erase(w->vars.begin() + static_cast<std::ptrdiff_t>(index));
    }
    save();
    flush_save();
}
