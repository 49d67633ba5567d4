// Drawing one block of the canvas: marker (the move handle), label, the controls of
// its kind, the delete button, and for an IF its body and bracket.
#include "ui/confirm_dialog.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/strategy/block_widgets.h"
#include "strategy/stored_damage.h"
#include "windows/strategy/node_chain_editor_view.h"

#include <algorithm>
#include <cstdio>

using EditorLogic::kRow;
using EditorLogic::Options;

namespace {

// The combos store an index into these lists, so reordering a list changes what the stored index
// of every block means.
const char* const kOps[] = {">", "<", "=", ">=", "<="};
const char* const kDirs[] = {"LONG", "SHORT"};
// Seven entries with "ANY" at index 6; the IF row hides the run count when b_tf is 6.
const char* const kBarmanTfs[] = {"5m", "15m", "30m", "1h", "4h", "1d", "ANY"};
const char* const kModOps[] = {"+", "-"};
const char* const kUnits[] = {"%", "NUM"};
const char* const kCmds[] = {"RUN", "STOP"};
const char* const kPrimaryTypes[] = {"VAR", "VALUE"};
const char* const kMOps[] = {"+", "-", "*", "/"};
const char* const kSignalKinds[] = {"OPEN SELL ORDER", "OPEN BUY ORDER", "SET LEVEL"};
const char* const kBaseSources[] = {"CURRENT PRICE", "ORDER PRICE"};
const char* const kLevelSources[] = {"CURRENT PRICE", "ORDER PRICE", "BASE"};
const char* const kWaitModes[] = {"PRICE", "TIME"};
const ImVec4 kLabelGrey(0.7f, 0.7f, 0.7f, 1.0f);
constexpr const char* kWaitTip =
    "WAIT does not pause the strategy: the blocks after it run at once, in the same pass";

// Packs an editor colour with the given alpha, opaque by default, for the draw list.
ImU32 colour_u32(EditorLogic::Rgb c, float alpha = 1.0f)
{
    return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, alpha));
}

// The controls of one row: each after the previous on the same line. A control takes
// the file key of its value: a value the file held unreadable (kept in the block's
// refused texts) shows red in it, and goes once the trader chooses or types a value.
class ControlRow {
public:
    // The refused texts are held by reference, so erasing a key here changes the block itself.
    ControlRow(ImDrawList* draw, float s, RefusedTexts& refused) : draw_(draw), s_(s), refused_(refused) {}

    // Works on a copy: the block's value and its refused key change only when the trader makes a
    // choice. The red outline comes from the caller's flag or from a damaged value stored under
    // `key`.
    bool combo(const char* id, float width, int32_t* value, const char* const* items, int count, const char* key,
               bool coded = false, bool invalid = false)
    {
        next();
        int v = *value;
        invalid = invalid || holds_stored_damage(refused_, key);
        if (!SmallArrowCombo(draw_, s_, id, &v, items, count, width * s_, invalid, coded, false, nullptr))
            return false;
        *value = v;
        refused_.erase(key);
        return true;
    }
    // The same control for lists built at run time by option_list.
    bool combo(const char* id, float width, int32_t* value, const std::vector<const char*>& items, const char* key,
               bool coded = false, bool invalid = false)
    {
        return combo(id, width, value, items.data(), static_cast<int>(items.size()), key, coded, invalid);
    }
    // Widths are given unscaled and multiplied by s; the field takes the refused texts and the
    // key, so the red marking of the value goes with it.
    bool number(const char* id, float width, double* value, const char* key)
    {
        next();
        ImGui::SetNextItemWidth(width * s_);
        return InputDouble8(id, value, 0.0f, refused_, key);
    }
    bool integer(const char* id, float width, int32_t* value, const NumberRange& range, const char* key)
    {
        next();
        ImGui::SetNextItemWidth(width * s_);
        return CheckedIntField(id, value, range, refused_, key);
    }
    // A negative gap_after leaves the spacing to the next control. Otherwise the label is followed
    // by that many scaled pixels and first_ is set, so the next control skips its own SameLine,
    // which would reset that gap.
    void text(const char* label, ImVec4 colour, float gap_after = -1.0f)
    {
        next();
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(colour, "%s", label);
        if (gap_after >= 0.0f) {
            ImGui::SameLine(0.0f, gap_after * s_);
            first_ = true;
        }
    }
    // `key`: the switch the button turns (its unreadable value outlines it red).
    bool button(const char* label, float width, float pad_x, const char* key = nullptr)
    {
        next();
        // The padding is pushed only around this button and popped straight after, so later
        // controls keep the dropdown style.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad_x * s_, 2.5f * s_));
        const bool pressed = ImGui::Button(label, ImVec2(width * s_, 19.55f * s_));
        ImGui::PopStyleVar();
        // The outline and its tooltip are drawn only while the key still holds a refused value; a
        // press erases it, so the outline is gone from the next frame on.
        if (key != nullptr && holds_stored_damage(refused_, key)) {
            draw_->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::GetColorU32(EditorStyle::sell),
                           ImGui::GetStyle().FrameRounding, 0, 1.0f);
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                EditorStyle::tooltip(refused_.at(key).reason.c_str());
        }
        if (pressed && key != nullptr)
            refused_.erase(key);
        return pressed;
    }
    // The keys of a modifier: its switch, sign, amount and unit.
    struct ModifierKeys {
        const char *on, *op, *amount, *unit;
    };
    // The sign, amount, unit and hide button of a modifier, or its show button.
    void modifier(bool* on, int32_t* op, double* amount, int32_t* unit, const char* op_id, const char* amount_id,
                  const char* unit_id, const char* hide_id, const char* show_id, bool& changed, ModifierKeys keys)
    {
        // When on: sign, amount and unit, then "<" to hide. When off: only the show button. Hiding
        // clears only the switch, so sign, amount and unit keep their values.
        if (*on) {
            changed |= combo(op_id, 38.0f, op, kModOps, 2, keys.op);
            changed |= number(amount_id, 58.0f, amount, keys.amount);
            changed |= combo(unit_id, 68.0f, unit, kUnits, 2, keys.unit);
            if (button(hide_id, 24.0f, 4.0f, keys.on)) {
                *on = false;
                changed = true;
            }
        } else if (button(show_id, 32.0f, 2.0f, keys.on)) {
            *on = true;
            changed = true;
        }
    }

private:
    // The first control of a row starts where start_row put the cursor; each later one follows on
    // the same line.
    void next()
    {
        if (!first_)
            ImGui::SameLine();
        first_ = false;
    }
    ImDrawList* draw_;
    float s_;
    RefusedTexts& refused_;
    bool first_ = true;
};

} // namespace

void NodeChainEditorView::block_controls(AlgoBlock& b, AlgoWindow& w, float row_x, float label_x, float row_y,
                                         bool& changed, bool in_prism, bool in_barman)
{
    const float s = global_scale;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 win = ImGui::GetWindowPos();
    const ImVec2 scroll(ImGui::GetScrollX(), ImGui::GetScrollY());
    // Row 0 starts after the label at row_x, and later rows start under the label at label_x. The
    // cursor is window-relative, so the window position is taken off and the scroll added back.
    // Each call returns a fresh row whose first_ is true.
    auto start_row = [&](int row) {
        ImGui::SetCursorPos(ImVec2((row == 0 ? row_x : label_x) - win.x + scroll.x, row_y + float(row) * kRow * s - win.y + scroll.y));
        return ControlRow(draw, s, b.refused);
    };
    // One shared list: option_list is called with it before each combo that reads it.
    std::vector<const char*>& items = items_;

    // Drawing never changes a value: one outside its list shows "--" in red (and keeps
    // the strategy from starting) until the trader chooses, so the script is the same
    // whether or not the block was ever drawn.
    switch (b.type) {
    case BlockType::IF: {
        ControlRow r = start_row(0);
        option_list(Options::IfLeft, w, in_prism, in_barman, items);
        // Index 6 is marked red while w.sb_a is false, and 7 while w.ob_a is false; the stored
        // value is kept either way.
        changed |= r.combo("##p1", 128, &b.p1, items, "p1", true, (b.p1 == 6 && !w.sb_a) || (b.p1 == 7 && !w.ob_a));
        // Left sides 4 and 5 replace the operator and right side with a direction, and 5 adds a
        // timeframe and a run count. They also mark the IF's children as being inside a prism or
        // barman block.
        if (b.p1 == 4) {
            changed |= r.combo("##p_dir", 88, &b.p_dir, kDirs, 2, "p_dir");
        } else if (b.p1 == 5) {
            changed |= r.combo("##p_dir", 78, &b.p_dir, kDirs, 2, "p_dir");
            changed |= r.combo("##b_tf", 78, &b.b_tf, kBarmanTfs, 7, "b_tf");
            if (b.b_tf != 6)
                changed |= r.integer("##b_cnt", 45, &b.b_cnt, kBarmanRunRange, "b_cnt");
        } else {
            changed |= r.combo("##op", 48, &b.op, kOps, 5, "op");
            // The right-hand list is built only after the left combo has been drawn, since both
            // use the same shared list.
            option_list(Options::IfRight, w, in_prism, in_barman, items);
            changed |= r.combo("##p2", 128, &b.p2, items, "p2", true, (b.p2 == 5 && !w.sb_a) || (b.p2 == 6 && !w.ob_a));
            // Right side 4 takes a typed number in m_val; every other right side offers the
            // modifier, whose amount is the same m_val field.
            if (b.p2 == 4)
                changed |= r.number("##p2_val", 88, &b.m_val, "m_val");
            else
                r.modifier(&b.mod, &b.m_op, &b.m_val, &b.m_u, "##m_op", "##m_val", "##m_unit", "<##mod_hide",
                           "+/-##mod_btn", changed, {"mod", "m_op", "m_val", "m_u"});
        }
        break;
    }
    case BlockType::CMD: {
        ControlRow r = start_row(0);
        changed |= r.combo("##cmd_type", 68, &b.c_t, kCmds, 2, "c_t");
        // The first target maps to "SELF" when chosen, and the rest to strategy titles.
        EditorLogic::cmd_targets(editor_.strategies, items);
        // c_miss keeps a target shown as missing even if a strategy with that title exists now.
        int32_t target = b.c_miss ? -1 : EditorLogic::cmd_target_index(editor_.strategies, b.c_s);
        // A target that was gone, or that no strategy has (renamed away while it was
        // being typed), shows as missing, in red, instead of as another target; only a
        // choice of the trader's resolves it. A title two strategies share is red too.
        std::string missing;
        // The missing label is added as the last item and selected, so the combo shows it rather
        // than some other target. `missing` lives to the end of the case, which keeps its c_str
        // valid while items points into it.
        if (target < 0) {
            missing = EditorLogic::missing_label(b.c_s);
            items.push_back(missing.c_str());
            target = static_cast<int32_t>(items.size()) - 1;
        }
        const int32_t shown = target;
        const bool unclear = !missing.empty() || EditorLogic::cmd_target_shared(editor_.strategies, b.c_s);
        // Only a real change is taken: picking the shown item again, or the added missing label,
        // leaves the block as it was.
        if (r.combo("##cmd_strat", 148, &target, items, "c_s", false, unclear) && target != shown &&
            (missing.empty() || target + 1 < static_cast<int32_t>(items.size()))) {
            b.c_s = target == 0 ? "SELF" : items[static_cast<size_t>(target)];
            b.c_miss = false;
            changed = true;
        }
        break;
    }
    case BlockType::VAR: {
        ControlRow r = start_row(0);
        option_list(Options::VarName, w, in_prism, in_barman, items);
        // Without variables the row shows only a grey note, and the block's values are left
        // untouched.
        if (items.empty()) {
            r.text("[No variables]", ImVec4(0.5f, 0.5f, 0.5f, 1.0f));
            break;
        }
        // A target that names no variable shows "--" (red) and stays until one is
        // chosen: it is never replaced by another variable on its own.
        int32_t chosen = -1;
        // If the name appears twice, the last match wins; with no match, chosen stays -1, which is
        // what shows as "--".
        for (size_t i = 0; i < items.size(); ++i) {
            if (b.c_s == items[i])
                chosen = static_cast<int32_t>(i);
        }
        // The name is stored, not the index, so the choice survives a reorder of the variable
        // list.
        if (r.combo("##v_name", 108, &chosen, items, "c_s", true)) {
            b.c_s = items[static_cast<size_t>(chosen)];
            changed = true;
        }
        r.text("=", ImGui::GetStyleColorVec4(ImGuiCol_Text));
        changed |= r.combo("##v_primary_type", 73, &b.c_v_pt, kPrimaryTypes, 2, "c_v_pt");
        // VALUE (index 1) ends the row with a typed number; VAR goes on to a source.
        if (b.c_v_pt == 1) {
            changed |= r.number("##v_primary_val", 88, &b.c_v_pv, "c_v_pv");
            break;
        }
        // The source list is not refilled before the modifier's source combo further down, so both
        // combos read the same list.
        option_list(Options::VarSource, w, in_prism, in_barman, items);
        changed |= r.combo("##v_src", 128, &b.cv_s, items, "cv_s", true,
                           (b.cv_s == 5 && !w.sb_a) || (b.cv_s == 6 && !w.ob_a));
        if (b.cv_m) {
            changed |= r.combo("##v_m_op", 38, &b.cv_o, kMOps, 4, "cv_o");
            changed |= r.combo("##v_m_type", 73, &b.cv_mt, kPrimaryTypes, 2, "cv_mt");
            // A modifier of type VAR picks another source from that list; VALUE types an amount
            // and a unit.
            if (b.cv_mt != 0) {
                changed |= r.number("##v_m_val", 68, &b.cv_v, "cv_v");
                changed |= r.combo("##v_m_u", 53, &b.cv_u, kUnits, 2, "cv_u");
            } else {
                changed |= r.combo("##v_m_src", 128, &b.cv_mv, items, "cv_mv", true,
                                   (b.cv_mv == 5 && !w.sb_a) || (b.cv_mv == 6 && !w.ob_a));
            }
            if (r.button("<##v_m_hide", 24, 4, "cv_m")) {
                b.cv_m = false;
                changed = true;
            }
        } else if (r.button("+/-##v_mod_btn", 32, 2, "cv_m")) {
            b.cv_m = true;
            changed = true;
        }
        break;
    }
    case BlockType::SIGNAL: {
        ControlRow r1 = start_row(0);
        changed |= r1.combo("##sig_type", 168, &b.s_t, kSignalKinds, 3, "s_t");
        // Kinds 0 and 1 add a price row and an amount row, and kind 2 adds base and level rows;
        // any other value shows only the kind combo.
        if (b.s_t == 0 || b.s_t == 1) {
            ControlRow r2 = start_row(1);
            r2.text("SET PRICE", kLabelGrey, 12);
            option_list(Options::SignalPrice, w, in_prism, in_barman, items);
            changed |= r2.combo("##sig_p_type", 128, &b.s_p_t, items, "s_p_t", true);
            r2.modifier(&b.s_p_m, &b.s_p_o, &b.s_p_v, &b.s_p_u, "##sig_p_op", "##sig_p_val", "##sig_p_u",
                        "<##sig_p_hide", "+/-##sig_p_btn", changed, {"s_p_m", "s_p_o", "s_p_v", "s_p_u"});
            ControlRow r3 = start_row(2);
            r3.text("SET AMOUNT", kLabelGrey, 12);
            option_list(Options::SignalAmount, w, in_prism, in_barman, items);
            // Amount type 2 is marked red while w.ob_a is false.
            changed |= r3.combo("##sig_a_type", 128, &b.s_a_t, items, "s_a_t", true, b.s_a_t == 2 && !w.ob_a);
            // Type 1 types the amount into s_a_v, while type 0's modifier writes s_a_v_m, so each
            // type keeps its own number. Other types show nothing more.
            if (b.s_a_t == 1)
                changed |= r3.number("##sig_amt_val_in", 88, &b.s_a_v, "s_a_v");
            else if (b.s_a_t == 0)
                r3.modifier(&b.s_a_m, &b.s_a_o, &b.s_a_v_m, &b.s_a_u, "##sig_a_op", "##sig_a_val", "##sig_a_u",
                            "<##sig_a_hide", "+/-##sig_a_btn", changed, {"s_a_m", "s_a_o", "s_a_v_m", "s_a_u"});
        } else if (b.s_t == 2) {
            ControlRow r2 = start_row(1);
            r2.text("BASE", kLabelGrey, 12);
            changed |= r2.combo("##lvl_base_src", 128, &b.lvl_b_s, kBaseSources, 2, "lvl_b_s", true);
            r2.modifier(&b.lvl_b_m, &b.lvl_b_o, &b.lvl_b_v, &b.lvl_b_u, "##lvl_base_op", "##lvl_base_val",
                        "##lvl_b_u", "<##lvl_b_hide", "+/-##lvl_base_btn", changed,
                        {"lvl_b_m", "lvl_b_o", "lvl_b_v", "lvl_b_u"});
            ControlRow r3 = start_row(2);
            r3.text("LEVEL", kLabelGrey, 12);
            changed |= r3.combo("##lvl_src", 128, &b.lvl_s_s, kLevelSources, 3, "lvl_s_s", true);
            r3.modifier(&b.lvl_s_m, &b.lvl_s_o, &b.lvl_s_v, &b.lvl_s_u, "##lvl_op", "##lvl_val", "##lvl_s_u",
                        "<##lvl_s_hide", "+/-##lvl_btn", changed, {"lvl_s_m", "lvl_s_o", "lvl_s_v", "lvl_s_u"});
        }
        break;
    }
    case BlockType::WAIT: {
        ControlRow r = start_row(0);
        changed |= r.combo("##wait_mode", 68, &b.w_m, kWaitModes, 2, "w_m");
        // TIME mode shows only the milliseconds field; PRICE mode continues below.
        if (b.w_m == 1) {
            r.text("ms:", kLabelGrey);
            changed |= r.integer("##wait_time", 70, &b.w_t, kWaitMsRange, "w_t");
            // A WAIT does not hold the strategy up: what follows runs in the same pass.
            if (ImGui::IsItemHovered() && b.refused.count("w_t") == 0 && number_fits(b.w_t, kWaitMsRange))
                EditorStyle::tooltip(kWaitTip);
            break;
        }
        option_list(Options::WaitPrice, w, in_prism, in_barman, items);
        changed |= r.combo("##wait_p_src", 128, &b.w_p_s, items, "w_p_s", true);
        // Source 0 takes a modifier into w_p_v_m, and any other source a typed price into w_p_v,
        // so the two numbers stay apart.
        if (b.w_p_s != 0)
            changed |= r.number("##wait_p_val_in", 88, &b.w_p_v, "w_p_v");
        else
            r.modifier(&b.w_p_m, &b.w_p_o, &b.w_p_v_m, &b.w_p_u, "##wait_p_op", "##wait_p_val", "##wait_p_u",
                       "<##wait_p_hide", "+/-##wait_p_btn", changed, {"w_p_m", "w_p_o", "w_p_v_m", "w_p_u"});
        break;
    }
    }
}

void NodeChainEditorView::delete_button(AlgoWindow& w, const BlockPath& path, ImDrawList* draw, ImVec2 o, float top,
                                        float width)
{
    const float s = global_scale;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // One delete button at a time: only the block whose first row holds the mouse.
    const bool in_row = delete_row_ && *delete_row_ == path && mouse.x >= o.x + 8.0f * s &&
                        mouse.x <= o.x + width - 8.0f * s;
    // Nothing is drawn while the confirm dialog is open or the window is not hovered, so a second
    // delete cannot be started.
    if (!in_row || WinUI::ConfirmDialog::instance().open ||
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        return;
    // The square's side is the font size plus 5 scaled pixels. It sits 8 plus 6 scaled pixels in
    // from the right edge and is centred in the first row: with s = 1 and a 13-pixel font, d is 18
    // and min.x is o.x + width - 32.
    const float d = ImGui::GetFontSize() + 5.0f * s;
    const ImVec2 min(o.x + width - 8.0f * s - d - 6.0f * s, top + (kRow * s - d) / 2.0f);
    const ImVec2 max(min.x + d, min.y + d);
    const bool over = ImGui::IsMouseHoveringRect(min, max, false);
    ImVec4 fill(0.93f, 0.30f, 0.37f, over ? 0.4f : 0.15f);
    // A held button shows the pressed colour; otherwise a translucent red, stronger under the
    // mouse.
    if (over && ImGui::IsMouseDown(0))
        fill = UIStyle::global.button_active;
    draw->AddRectFilled(min, max, ImGui::GetColorU32(fill), 2.0f * s);
    draw->AddRect(min, max, ImGui::GetColorU32(UIStyle::global.border), 2.0f * s, 0, 1.0f);
    const float in = 6.0f * s;
    const ImU32 cross = ImGui::GetColorU32(UIStyle::global.button_text);
    draw->AddLine(ImVec2(min.x + in, min.y + in), ImVec2(max.x - in, max.y - in), cross, 1.5f * s);
    draw->AddLine(ImVec2(max.x - in, min.y + in), ImVec2(min.x + in, max.y - in), cross, 1.5f * s);
    if (!over)
        return;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // Deletion happens only through the dialog. The callback captures the window id and a copy of
    // the path, not references to the block or the window.
    if (ImGui::IsMouseClicked(0)) {
        const int64_t id = w.id;
        WinUI::ConfirmDialog::instance().show(
            {"DELETE LOGIC BLOCK?", "", "DELETE", "CANCEL", false, nullptr,
             [this, id, path] { confirm_delete_block(id, path); }});
    }
}

float NodeChainEditorView::render_block(AlgoBlock& block, ImDrawList* draw, ImVec2 o, float y, float width, int depth,
                                        bool& changed, bool disabled, AlgoWindow& w, const BlockPath& path,
                                        bool in_prism, bool in_barman)
{
    const float s = global_scale;
    const float top = o.y + y;
    // Each depth indents the marker by kIndent scaled pixels, after an 8-pixel margin.
    const ImVec2 marker(o.x + EditorLogic::kIndent * s * float(depth) + 8.0f * s, top + 6.0f * s);
    const float m = EditorLogic::kMarker * s;
    const EditorLogic::Rgb colour = EditorLogic::marker_colour(block.type);
    draw->AddRectFilled(marker, ImVec2(marker.x + m, marker.y + m), colour_u32(colour), 2.0f * s);
    // The damage list is built only for a damaged block and stays empty otherwise; it drives the
    // outline and the hover text below.
    const std::vector<StoredDamage> damage = block_is_damaged(block) ? block_damage(block) : std::vector<StoredDamage>();
    // A block with an unreadable value is labelled UNREADABLE, and the drag tooltip uses the same
    // label.
    const char* label = holds_stored_damage(block.refused, kUnreadableKey) ? "UNREADABLE" : block_type_label(block.type);
    const float label_x = marker.x + 24.0f * s;
    draw->AddText(ImVec2(label_x, top + (kRow * s - ImGui::GetTextLineHeight()) / 2.0f), IM_COL32(200, 200, 200, 255),
                  label);

    // The path is the block's identity: stable across frames, unlike its address.
    ImGui::PushID(reinterpret_cast<const char*>(path.data()), reinterpret_cast<const char*>(path.data() + path.size()));
    const ImVec2 win = ImGui::GetWindowPos();
    ImGui::SetCursorPos(ImVec2(marker.x - win.x + ImGui::GetScrollX(), marker.y - win.y + ImGui::GetScrollY()));
    ImGui::InvisibleButton("##block_drag_zone", ImVec2(m, m));
    if (ImGui::IsItemHovered())
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (!disabled && ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAutoExpirePayload)) {
        // The payload is the path's int32 values, so the drop target receives the block's
        // position, not its address. Dragging is off while the block is disabled.
        ImGui::SetDragDropPayload("ALGO_BLOCK_MOVE", path.data(), path.size() * sizeof(int32_t));
        ImGui::Text("Move %s", label);
        ImGui::EndDragDropSource();
    }

    // Blocks outside the visible band draw their frame only (they cannot be clicked).
    const float clip_top = ImGui::GetWindowPos().y;
    const float clip_bottom = clip_top + ImGui::GetWindowHeight();
    const float row_height = block.type == BlockType::SIGNAL ? 3.0f * kRow * s : kRow * s;
    if (top + row_height >= clip_top && top <= clip_bottom) {
        // The pops below take 11 colours and 4 style variables, so they must match what
        // push_dropdown_style pushes.
        WinUI::push_dropdown_style(s, 8.0f, 2.5f, 2.0f, 4.0f);
        ImGui::SetWindowFontScale(1.0f);
        const std::string why_not = EditorLogic::frozen_reason(w.running, "edit its blocks");
        WinUI::begin_disabled(disabled, why_not.c_str());
        // The controls start 12 scaled pixels after the label's text.
        const float row_x = label_x + ImGui::CalcTextSize(label).x + 12.0f * s;
        const float row_y = top + (kRow * s - UIStyle::nodechain.control_h * s) / 2.0f +
                            UIStyle::nodechain.control_y_offset * s;
        block_controls(block, w, row_x, label_x, row_y, changed, in_prism, in_barman);
        WinUI::end_disabled(disabled);
        ImGui::PopStyleColor(11);
        ImGui::PopStyleVar(4);
    }
    ImGui::PopID();

    // An IF's height is replaced below, once its children have been measured.
    float height = EditorLogic::block_height(block, s);
    const ImVec2 label_max(label_x + ImGui::CalcTextSize(label).x, top + kRow * s);
    const bool over_label = ImGui::IsMouseHoveringRect(ImVec2(marker.x, top), label_max) &&
                            ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    // The WAIT tip shows on the label only when there is no damage text to show there.
    if (damage.empty() && block.type == BlockType::WAIT && over_label)
        EditorStyle::tooltip(kWaitTip);
    if (!damage.empty()) {
        // What the file gave that the block cannot show: outlined red, said on hover
        // over its label, until it is mended or the block deleted.
        const float right = o.x + width - 8.0f * s;
        // An IF outlines only its own row, since its body holds children with their own outlines;
        // every other block outlines its full height.
        draw->AddRect(ImVec2(marker.x - 4.0f * s, top + 2.0f * s),
                      ImVec2(right, top + (block.type == BlockType::IF ? kRow * s : height) - 2.0f * s),
                      ImGui::GetColorU32(EditorStyle::sell), 3.0f * s, 0, 1.0f);
        if (over_label) {
            std::string text = "From the strategies file, this block cannot run as it is:";
            for (const StoredDamage& d : damage)
                text += "\n- " + d.text();
            text += "\nChoose or type the values marked red, or delete the block.";
            EditorStyle::tooltip(text.c_str());
        }
    }
    // A SIGNAL taller than one row gets a line from under the marker to 14 scaled pixels above its
    // bottom, joining its rows.
    if (block.type == BlockType::SIGNAL && height > kRow * s) {
        draw->AddLine(ImVec2(marker.x + 8.0f * s, top + 22.0f * s), ImVec2(marker.x + 8.0f * s, top + height - 14.0f * s),
                      colour_u32(colour), 2.0f * s);
    }
    // The delete button is offered only while the block can be edited.
    if (!disabled)
        delete_button(w, path, draw, o, top, width);

    // Each child's path is the IF's path plus the child's index, and each returned height moves
    // the next child down. A left side of 4 or 5 anywhere above marks every block beneath it.
    if (block.type == BlockType::IF) {
        float child_top = y + kRow * s;
        BlockPath child_path = path;
        child_path.push_back(0);
        for (size_t j = 0; j < block.children.size(); ++j) {
            child_path.back() = static_cast<int32_t>(j);
            child_top += render_block(block.children[j], draw, o, child_top, width, depth + 1, changed, disabled, w,
                                      child_path, in_prism || block.p1 == 4, in_barman || block.p1 == 5);
        }
        // The IF is its own row, plus its children, plus kIfFoot.
        height = (child_top - y) + EditorLogic::kIfFoot * s;
        // When kRow is 23 the correction is zero and the bracket foot sits 14 scaled pixels below
        // the last child; a taller row moves the foot up by 1.7 times the difference.
        const float bracket_y = o.y + child_top + 14.0f * s - 1.7f * (kRow * s - 23.0f * s);
        const ImU32 bracket = ImGui::GetColorU32(ImVec4(1.0f, 0.25f, 1.0f, 1.0f));
        draw->AddLine(ImVec2(marker.x + 8.0f * s, top + 22.0f * s), ImVec2(marker.x + 8.0f * s, bracket_y), bracket,
                      2.0f * s);
        draw->AddLine(ImVec2(marker.x + 8.0f * s, bracket_y), ImVec2(marker.x + 18.0f * s, bracket_y), bracket, 2.0f * s);
    }
    return height;
}
