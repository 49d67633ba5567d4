// The script view and the action bar of a strategy (copy, duplicate, lock, delete).
#include "strategy/script_generator.h"
#include "ui/confirm_dialog.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/strategy/block_widgets.h"
#include "windows/strategy/node_chain_editor_view.h"

namespace {

ImVec4 script_line_colour(BlockType type)
{
    const EditorLogic::Rgb c = EditorLogic::marker_colour(type);
    return ImVec4(c.r, c.g, c.b, 1.0f);
}

// How long "Script copied" stays beside the action bar, in seconds.
constexpr double kCopiedSignSeconds = 2.0;

} // namespace

// Draws the strategy's coloured script in a scrolling pane of the given height. The lines are
// generated from the blocks, not from w.script. The stored text only signals a change: a replaced
// script with unchanged blocks still causes one regeneration, after which both tests are false
// until script_changed or another replacement.
void NodeChainEditorView::render_script_section(AlgoWindow& w, float height)
{
    const float s = global_scale;
    // operator[] creates the entry the first time a strategy is shown, and a new entry starts
    // stale, so that frame fills it.
    ScriptCache& cache = script_cache_[w.id];
    if (cache.stale || cache.script != w.script) {
        cache.script = w.script;
        cache.lines = ScriptGenerator::generate_lines(w.blocks, w);
        cache.stale = false;
    }
    // The scrollbar style pushed here is balanced by the PopStyleColor(2) and PopStyleVar() after
    // EndChild; keep those counts matched if the style changes.
    WinUI::push_scrollbar_style(s);
    // Long script lines scroll sideways rather than being cut at the pane's edge.
    ImGui::BeginChild("##script_part", ImVec2(-1, height), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::SetWindowFontScale(0.9f);
    ImGui::SetCursorPosY(8 * s);
    ImGui::Indent(10 * s);
    for (const auto& [text, type] : cache.lines)
        ImGui::TextColored(script_line_colour(type), "%s", text.c_str());
    ImGui::Dummy(ImVec2(1, 8 * s));
    ImGui::Unindent(10 * s);
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
}

// Draws four right-aligned icon buttons: copy, duplicate, lock and delete. Lock changes the
// strategy at once and saves. Duplicate only sets a flag. Delete only opens a confirmation, whose
// action runs later through confirm_delete_strategy.
void NodeChainEditorView::render_action_bar(AlgoWindow& w)
{
    const float s = global_scale;
    const float b = UIStyle::nodechain.btn_size * s;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, EditorStyle::on_body); // the body's (0.086, 0.094, 0.114)
    ImGui::BeginChild("##action_bar", ImVec2(-1, 32 * s), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3 * s);
    // Leaves room for a 10 px right margin, four buttons and three 4 px gaps. For example, at
    // scale 1 with a 24 px button in a 400 px bar: 400 - 10 - 96 - 12 = 282.
    const float buttons_x = ImGui::GetWindowWidth() - 10 * s - 4 * b - 3 * 4 * s;
    const char* copied_sign = "\xE2\x9C\x93 Script copied";
    // Comparing the id keeps the sign on the strategy whose script was copied; other tabs' bars
    // never show it.
    const bool copied = copied_id_ == w.id && ImGui::GetTime() < copied_until_;
    const float sign_x = buttons_x - ImGui::CalcTextSize(copied_sign).x - 10 * s;
    // The sign must not start within 10 px of the bar's left edge; when it would, only the copy
    // button's tooltip says it.
    if (copied && sign_x >= 10 * s) { // a narrow bar says it in the button's tooltip only
        ImGui::SetCursorPos(ImVec2(sign_x, (32 * s - ImGui::GetTextLineHeight()) / 2));
        ImGui::TextColored(EditorStyle::buy, "%s", copied_sign);
    }
    ImGui::SetCursorPos(ImVec2(buttons_x, (32 * s - b) / 2));

    // A disabled button keeps its tooltip, which says why it cannot act.
    auto icon_button = [&](const char* id, uint32_t icon, bool enabled, ImVec4 colour, ImVec4 hovered, ImVec4 tint,
                           const char* tip) {
        ImGui::PushStyleColor(ImGuiCol_Button, colour);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.35f, 0.37f, 0.4f, 1.0f));
        WinUI::begin_disabled(!enabled);
        const bool pressed = ImGui::Button(id, ImVec2(b, b));
        WinUI::end_disabled(!enabled);
        ImGui::PopStyleColor(3);
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        if (icon != 0)
            ImGui::GetWindowDrawList()->AddImage(tex(icon), ImVec2(min.x + 4 * s, min.y + 4 * s),
                                                 ImVec2(max.x - 4 * s, max.y - 4 * s), ImVec2(0, 0), ImVec2(1, 1),
                                                 WinUI::icon_tint(tint, enabled));
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            EditorStyle::tooltip(tip);
        WinUI::hand_cursor_on_enabled_hover();
        // Each button leaves SameLine set, so the next button follows on the same row 4 px away.
        ImGui::SameLine(0, 4 * s);
        return pressed;
    };
    const ImVec4 normal(0.141f, 0.157f, 0.176f, 1.0f), hover(0.275f, 0.298f, 0.325f, 1.0f), white(1, 1, 1, 1);

    const bool has_blocks = !w.blocks.empty();
    // While the sign is due, the tooltip shows it too, so a bar too narrow for the sign still
    // tells the user.
    if (icon_button("##copy_script", editor_.tex_copy, has_blocks, normal, hover, white,
                    copied       ? copied_sign
                    : has_blocks ? "Copy script"
                                 : "Copy script: there are no blocks yet")) {
        // Made from the blocks as they stand, whatever the stored text says.
        const std::string text = EditorLogic::script_without_metadata(ScriptGenerator::generate(w.blocks, w));
        // The copy_text action takes precedence; ImGui's clipboard is used only when main wired
        // none.
        if (actions_.copy_text)
            actions_.copy_text(text);
        else
            ImGui::SetClipboardText(text.c_str());
        copied_id_ = w.id;
        // For example, a copy at ImGui time 10.0 shows the sign until 12.0.
        copied_until_ = ImGui::GetTime() + kCopiedSignSeconds;
    }
    // Only a flag: apply_list_requests makes the copy at the end of the frame, so the strategy
    // list does not change while it is being drawn.
    if (icon_button("##dup_strategy", editor_.tex_duplicate, true, normal, hover, white, "Duplicate strategy"))
        w.duplicate_requested = true;
    const bool locked = w.locked;
    const char* lock_tip = w.running ? "Lock: stop the strategy first" : locked ? "Unlock strategy" : "Lock strategy";
    // Locking is refused while running; a locked strategy's button gets a red fill and a red icon
    // tint.
    if (icon_button("##lock_strategy", editor_.tex_lock, !w.running, locked ? ImVec4(0.93f, 0.3f, 0.37f, 0.2f) : normal,
                    hover, locked ? ImVec4(1, 0.3f, 0.3f, 1) : white, lock_tip)) {
        w.locked = !w.locked;
        save(); // like every other change
    }
    const char* delete_tip = w.running  ? "Delete: stop the strategy first"
                             : w.locked ? "Delete: unlock the strategy first"
                                        : "Delete strategy";
    if (icon_button("##del_strategy", editor_.tex_del, !w.running && !w.locked, ImVec4(0.93f, 0.3f, 0.37f, 0.15f),
                    ImVec4(0.93f, 0.3f, 0.37f, 0.4f), white, delete_tip)) {
        // The callback captures the id rather than w, because the list may change before the user
        // confirms.
        const int64_t id = w.id;
        WinUI::ConfirmDialog::instance().show({"DELETE STRATEGY?", "Statistics and logs will also be deleted", "DELETE",
                                               "CANCEL", false, nullptr, [this, id] { confirm_delete_strategy(id); }});
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

// Runs after the windows, takes the strategy guard itself and looks the strategy up again by id; a
// strategy removed in the meantime is skipped without a message. It only sets delete_requested,
// which apply_list_requests acts on.
void NodeChainEditorView::confirm_delete_strategy(int64_t id)
{
    // The guard is held until the function returns, so the checks and the flag see one consistent
    // state.
    auto lock = editor_.lock_strategies();
    AlgoWindow* w = find(id);
    if (w == nullptr)
        return;
    // Locked or started since the question was asked: it stays, and the user is told.
    if (w->locked || w->running)
        notify("\"" + w->title + "\" was not deleted: it " +
               (w->running ? "started running" : "was locked") + " before the deletion was confirmed.");
    else
        w->delete_requested = true;
}
