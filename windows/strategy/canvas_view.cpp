// The block toolbar (what is edited, block buttons, pane toggles, Run/Stop) and the
// block canvas (drawing, drops from the toolbar, moves, deletions).
#include "strategy/script_generator.h"
#include "ui/confirm_dialog.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/market/trading_desk.h"
#include "windows/strategy/block_widgets.h"
#include "windows/strategy/node_chain_editor_view.h"

#include <algorithm>
#include <cstring>

namespace {

// Grey used for the "/" separators between the side, the symbol and the title in the header.
const ImVec4 kSlash(0.5f, 0.5f, 0.5f, 1.0f);

// Editor colours carry no alpha; every converted colour is opaque.
ImVec4 rgba(EditorLogic::Rgb c)
{
    return ImVec4(c.r, c.g, c.b, 1.0f);
}

// A square toggle with a white icon inset 4 s.
void pane_toggle(const char* id, ImTextureID icon, bool* flag, float b, const char* tip)
{
    const float s = global_scale;
    // The fill shows the flag: the active colour while it is on; hover and press also use the
    // active colour.
    ImGui::PushStyleColor(ImGuiCol_Button, *flag ? UIStyle::global.button_active : UIStyle::global.button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UIStyle::global.button_active);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, UIStyle::global.button_active);
    // A click flips the caller's flag in place, so the pane it governs reads the new value from
    // the same bool.
    if (ImGui::Button(id, ImVec2(b, b)))
        *flag = !*flag;
    ImGui::PopStyleColor(3);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // Without a loaded icon the toggle stays a plain coloured square.
    if (icon != nullptr)
        ImGui::GetWindowDrawList()->AddImage(icon, ImVec2(min.x + 4 * s, min.y + 4 * s), ImVec2(max.x - 4 * s, max.y - 4 * s));
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        EditorStyle::tooltip(tip);
    }
}

} // namespace

// One button serves both as a click target and as the drag source for new blocks; it reports a
// click only while enabled.
bool NodeChainEditorView::toolbar_drag_button(const char* label, uint32_t texture, const char* id, ImVec4 colour,
                                              BlockType type, bool enabled, const char* why_not, float scale)
{
    const float b = UIStyle::nodechain.header_btn_h * scale;
    // A textured button is a b-by-b square; a text button fits its label plus 14 s of padding.
    const float width = texture != 0 ? b : ImGui::CalcTextSize(label).x + 14.0f * scale;
    ImGui::PushStyleColor(ImGuiCol_Button, colour);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.275f, 0.298f, 0.325f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    ImGui::PushStyleColor(ImGuiCol_NavHighlight, ImVec4(0, 0, 0, 0));
    // A text button joins its label to the "##" id so the label shows while the id keeps it
    // unique; a textured button shows no text.
    const std::string button_id = texture != 0 ? std::string(id) : std::string(label) + id;
    WinUI::begin_disabled(!enabled, why_not);
    const bool clicked = ImGui::Button(button_id.c_str(), ImVec2(width, b));
    WinUI::end_disabled(!enabled);
    ImGui::PopStyleColor(5);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    if (texture != 0) {
        ImGui::GetWindowDrawList()->AddImage(tex(texture), ImVec2(min.x + 4 * scale, min.y + 4 * scale),
                                             ImVec2(max.x - 4 * scale, max.y - 4 * scale), ImVec2(0, 0), ImVec2(1, 1),
                                             WinUI::icon_tint(ImVec4(1, 1, 1, 1), enabled));
    }
    // A disabled button offers no tooltip and no drag source, so a frozen strategy cannot receive
    // a block from the toolbar.
    if (!enabled)
        return false;
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        EditorStyle::tooltip(block_type_label(type));
    }
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
        const auto kind = static_cast<int32_t>(type);
        // The payload is the block type as an int32 under "ALGO_BLOCK_GENERAL"; render_canvas
        // accepts it and builds the block with new_block.
        ImGui::SetDragDropPayload("ALGO_BLOCK_GENERAL", &kind, sizeof kind);
        ImGui::TextColored(ImVec4(1, 1, 1, 1), "%s", block_type_label(type));
        ImGui::EndDragDropSource();
    }
    return clicked;
}

void NodeChainEditorView::render_toolbar(AlgoWindow& w, BinanceClient* client, AppState& state)
{
    const float s = global_scale;
    ImGui::SetCursorPos(ImVec2(UIStyle::global.title_x * s, 13.5f * s));
    ImGui::SetWindowFontScale(UIStyle::global.title_font_scale);
    ImGui::TextColored(w.side == 1 ? EditorStyle::buy : EditorStyle::sell, "%s", side_label(w.side));
    ImGui::SameLine(0, 0);
    ImGui::TextColored(kSlash, "/");
    ImGui::SameLine(0, 0);
    ImGui::TextColored(UIStyle::global.accent, "%s", EditorLogic::display_symbol(w.ticker).c_str());
    ImGui::SameLine(0, 0);
    ImGui::TextColored(kSlash, "/");
    ImGui::SameLine(0, 0);
    // The title ends with "..." before the toolbar rather than running under it.
    const float b = UIStyle::nodechain.header_btn_h * s;
    // Room is kept at the right for eight buttons with their gaps; with b = 24 and s = 1 the
    // toolbar starts 8·24 + 28 + 12 + 6 = 238 px before the window's right edge.
    const float tools_x = ImGui::GetWindowWidth() - (8 * b + 7 * 4 * s + 12 * s) - 6 * s;
    // The title may use the space from the cursor up to 8 s before the toolbar; ellipsized
    // measures candidate texts with the current font scale.
    const float room = tools_x - 8 * s - ImGui::GetCursorPosX();
    const std::string title = EditorLogic::ellipsized(
        w.title, room, [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; });
    ImGui::TextColored(UIStyle::global.blue, "%s", title.c_str());
    // The full title appears as a tooltip only when the shown one was cut.
    if (title != w.title && ImGui::IsItemHovered())
        EditorStyle::tooltip(w.title.c_str());
    ImGui::SetWindowFontScale(1.0f);

    // Buttons are centred vertically in the header, then lowered by 2 s.
    ImGui::SetCursorPos(ImVec2(tools_x, (UIStyle::global.header_height * s - b) / 2 + 2 * s));
    // A locked or running strategy takes no new blocks; why_not carries the reason for the
    // disabled buttons.
    const bool editable = !w.locked && !w.running;
    const std::string why_not = EditorLogic::frozen_reason(w.running, "add blocks");
    struct Kind {
        const char* label;
        uint32_t texture;
        const char* id;
        BlockType type;
    };
    const Kind kinds[] = {{"S", editor_.tex_signal, "##btn_sig", BlockType::SIGNAL},
                          {"W", editor_.tex_wait, "##btn_wait", BlockType::WAIT},
                          {"E", editor_.tex_cmd, "##btn_cmd", BlockType::CMD},
                          {"IF", editor_.tex_if, "##btn_if", BlockType::IF},
                          {"V", editor_.tex_var, "##btn_var", BlockType::VAR}};
    for (const Kind& k : kinds) {
        toolbar_drag_button(k.label, k.texture, k.id, rgba(EditorLogic::marker_colour(k.type)), k.type, editable,
                            why_not.c_str(), s);
        ImGui::SameLine(0, 4 * s);
    }
    // This later SameLine replaces the 4 s gap left by the last loop pass, leaving 12 s before the
    // pane toggles.
    ImGui::SameLine(0, 12 * s);
    pane_toggle("##SE", editor_.tex_settings ? tex(editor_.tex_settings) : nullptr, &w.show_set, b, "Settings");
    ImGui::SameLine(0, 4 * s);
    pane_toggle("##ST", editor_.tex_code ? tex(editor_.tex_code) : nullptr, &w.show_s, b, "Script");
    ImGui::SameLine(0, 4 * s);

    // Run / Stop: the one run gate decides; a running strategy can always be stopped.
    // It shows Stop also while another strategy keeps restarting it, and a press acts
    // on what the button showed when it began, whatever the strategy did meanwhile.
    const int64_t id = w.id;
    // The face can stay as it was when a press began, so the icon and the action it triggers do
    // not switch mid-press.
    const bool stop_face = run_press_.face(id, shows_running(w));
    // The Stop face is always enabled; the Run face is enabled only when may_run allows it.
    const bool allowed = stop_face || may_run(w, editor_.strategies);
    const ImVec4 colour = stop_face ? UIStyle::chart.bear : UIStyle::chart.bull;
    ImGui::PushStyleColor(ImGuiCol_Button, colour);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour);
    WinUI::begin_disabled(!allowed);
    const bool clicked = ImGui::Button("##btn_run", ImVec2(b, b));
    // update yields a value only for a completed press: true for a stop, false for a run.
    const std::optional<bool> pressed =
        run_press_.update(id, stop_face, ImGui::IsItemActivated(), ImGui::IsItemActive(), clicked);
    WinUI::end_disabled(!allowed);
    ImGui::PopStyleColor(3);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // AllowWhenDisabled lets a refused Run still show why in its tooltip.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        EditorStyle::tooltip(run_button_tooltip(w, editor_.strategies));
    WinUI::hand_cursor_on_enabled_hover();
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    const float u = 6.0f * s;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Stop draws a square 1.6 u wide, Run a right-pointing triangle; both are tinted by whether
    // the button is enabled.
    if (stop_face)
        draw->AddRectFilled(ImVec2(c.x - 0.8f * u, c.y - 0.8f * u), ImVec2(c.x + 0.8f * u, c.y + 0.8f * u),
                            WinUI::icon_tint(ImVec4(0, 0, 0, 1), allowed));
    else
        draw->AddTriangleFilled(ImVec2(c.x - 0.6f * u, c.y - u), ImVec2(c.x - 0.6f * u, c.y + u), ImVec2(c.x + u, c.y),
                                WinUI::icon_tint(ImVec4(0, 0, 0, 1), allowed));
    if (!pressed)
        return;
    const bool stopping = *pressed;
    // Each direction has its own "don't ask" flag; the dialog writes to it through this reference
    // into the app state.
    bool& dont_ask = stopping ? state.dont_ask_stop : state.dont_ask_run;
    // "Don't ask anymore" spares the question for starts that only start: one that
    // answers filled orders the moment it starts trades, and one that nothing limits
    // orders at every pass; both say so first.
    const std::string answers = stopping ? std::string() : answers_at_start(w, client);
    // The question is skipped only for a start with no answering note that does not order without
    // a limit, or for any stop.
    if (dont_ask && answers.empty() && (stopping || !orders_without_limit(w))) {
        confirm_run_toggle(id, stopping);
        return;
    }
    // The callback captures the id, not the window, so the toggle finds the strategy by id once
    // the dialog is answered.
    WinUI::ConfirmDialog::instance().show({stopping ? "STOP STRATEGY?" : "RUN STRATEGY?",
                                           stopping ? manual_stop_note(w) : run_note(w, answers),
                                           stopping ? "STOP" : "RUN", "CANCEL", !dont_ask, &dont_ask,
                                           [this, id, stopping] { confirm_run_toggle(id, stopping); }});
}

std::string NodeChainEditorView::answers_at_start(const AlgoWindow& w, BinanceClient* client)
{
    // Without a client there are no orders to check, so no note.
    if (client == nullptr)
        return {};
    // One short lock, when Run is pressed: what the strategy answers at once.
    std::lock_guard lock(client->account_mutex);
    return answered_at_start_note(w, client->orders);
}

std::string NodeChainEditorView::run_note(const AlgoWindow& w, const std::string& answers)
{
    std::string note = manual_run_note(w, local_minute_of_day_now());
    // A newline is added only when both parts have text.
    if (!answers.empty())
        note += (note.empty() ? "" : "\n") + answers;
    return note;
}

void NodeChainEditorView::confirm_run_toggle(int64_t id, bool stopping)
{
    // The desk's toggle: a Stop stops (and holds), a Run starts only a stopped strategy.
    DeskActions desk;
    // Only the two desk callbacks are copied; the rest of DeskActions keeps its defaults.
    desk.run_toggled = actions_.run_toggled;
    desk.stop_held = actions_.stop_held;
    // It saves only when toggle_run reports a change; flush_save runs either way.
    if (StrategiesWindow::toggle_run(editor_, id, stopping, desk))
        save();
    flush_save();
}

void NodeChainEditorView::confirm_delete_block(int64_t id, const BlockPath& path)
{
    // The deletion is only recorded here; render_canvas carries it out at the start of this
    // strategy's next frame.
    pending_delete_id_ = id;
    editor_.pending_delete_path = path;
}

bool NodeChainEditorView::render_canvas(AlgoWindow& w)
{
    const float s = global_scale;
    bool changed = false;
    const bool disabled = w.locked || w.running;
    // The id check stops another strategy's canvas from applying the path to its own blocks.
    if (!editor_.pending_delete_path.empty() && pending_delete_id_ == w.id) {
        // A strategy started or locked since the question was asked keeps its blocks.
        if (disabled)
            notify("The block was not deleted: \"" + w.title + "\" " +
                   (w.running ? "started running" : "was locked") + " before the deletion was confirmed.");
        else if (delete_block_by_path(w.blocks, editor_.pending_delete_path))
            changed = true;
        // It is cleared in both branches so one confirmation acts at most once.
        editor_.pending_delete_path.clear();
        pending_delete_id_ = 0;
    }

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    WinUI::push_scrollbar_style(s);
    ImGui::PushStyleColor(ImGuiCol_NavHighlight, ImVec4(0, 0, 0, 0));
    // Deep nesting or a narrow column: the blocks scroll sideways instead of being cut.
    ImGui::BeginChild("##canvas_scroll", ImVec2(-1, -1), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetWindowPos();
    // The origin moves with the scroll, so block positions worked out in content space land at the
    // right place on screen.
    const ImVec2 origin(pos.x - ImGui::GetScrollX(), pos.y - ImGui::GetScrollY());
    // Measured from the scrolled origin to the visible right edge, where the delete
    // buttons and the drop column end.
    const float width = ImGui::GetWindowWidth() + ImGui::GetScrollX();
    const ImVec2 mouse_now = ImGui::GetIO().MousePos;
    // The hovered delete row is found from the mouse's height inside the scrolled content.
    delete_row_ = EditorLogic::delete_row_path(w.blocks, s, mouse_now.y - origin.y);
    const EditorLogic::CanvasGeometry geometry{origin.x, origin.y, width, s};

    // Only the top-level blocks that reach into the view are drawn; the rest only count.
    const EditorLogic::VisibleRange visible =
        EditorLogic::visible_blocks(w.blocks, s, ImGui::GetScrollY(), ImGui::GetScrollY() + ImGui::GetWindowHeight());
    float y = EditorLogic::kFirstTop * s;
    for (size_t i = 0; i < w.blocks.size(); ++i) {
        if (i < visible.first || i >= visible.last) {
            // Skipped blocks still add their height, so the first visible block is drawn at its
            // true position.
            y += EditorLogic::block_height(w.blocks[i], s);
            continue;
        }
        y += render_block(w.blocks[i], draw, origin, y, width, 0, changed, disabled, w,
                          BlockPath{static_cast<int32_t>(i)}, false, false);
    }
    // The dummy extends the content to the end of all blocks plus 6 s, so the scroll range covers
    // blocks that were never drawn.
    ImGui::SetCursorPos(ImVec2(0, y));
    ImGui::Dummy(ImVec2(1, 6.0f * s));

    // While something is dragged, outline the innermost IF under the mouse.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (ImGui::GetDragDropPayload() != nullptr &&
        ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
        if (auto path = EditorLogic::highlighted_if(w.blocks, geometry, mouse.x, mouse.y)) {
            float top = EditorLogic::kFirstTop * s;
            const std::vector<AlgoBlock>* list = &w.blocks;
            const AlgoBlock* block = nullptr;
            // The top is rebuilt along the path: at each depth the heights of earlier siblings are
            // added, then one kRow for the IF header above its children; path {2,0} gives
            // kFirstTop·s + h0 + h1 + kRow·s.
            for (size_t d = 0; d < path->size(); ++d) {
                for (int32_t k = 0; k < (*path)[d]; ++k)
                    top += EditorLogic::block_height((*list)[static_cast<size_t>(k)], s);
                block = &(*list)[static_cast<size_t>((*path)[d])];
                if (d + 1 < path->size())
                    top += EditorLogic::kRow * s;
                list = &block->children;
            }
            // The outline starts one kIndent further right for each level below the top.
            const float marker_x = origin.x + EditorLogic::kIndent * s * float(path->size() - 1) + 8.0f * s;
            draw->AddRect(ImVec2(marker_x - 2 * s, origin.y + top - 2 * s),
                          ImVec2(origin.x + width - 6 * s, origin.y + top + EditorLogic::block_height(*block, s) + 2 * s),
                          IM_COL32(255, 255, 255, 120), 4.0f * s, 0, 1.0f);
        }
    }

    // A move that was dropped is applied here, after drawing, so the block list does not change
    // while it is being drawn.
    if (w.move_pending) {
        w.move_pending = false;
        if (!disabled)
            move_block(w.blocks, w.move_src_path, w.move_dst_path);
        changed = true;
    }
    ImGui::EndChild();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);

    // The drop target belongs to the child window that just ended, so a drop anywhere on the
    // canvas counts.
    if (!disabled) {
        ImGui::PushStyleColor(ImGuiCol_DragDropTarget, ImVec4(0, 0, 0, 0));
        if (ImGui::BeginDragDropTarget()) {
            const ImGuiDragDropFlags flags = ImGuiDragDropFlags_AcceptNoDrawDefaultRect;
            if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("ALGO_BLOCK_MOVE", flags)) {
                const auto* data = static_cast<const int32_t*>(p->Data);
                // The moved block's path arrives as an int32 array; its length is DataSize divided
                // by four bytes.
                w.move_src_path.assign(data, data + p->DataSize / static_cast<int>(sizeof(int32_t)));
                w.move_dst_path = *EditorLogic::drop_path(w.blocks, geometry, mouse.x, mouse.y, 6.0f * s);
                w.move_pending = true;
            }
            if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("ALGO_BLOCK_GENERAL", flags)) {
                int32_t kind = 0;
                // The block type is copied out of the payload bytes rather than read through a
                // cast.
                std::memcpy(&kind, p->Data, sizeof kind);
                const BlockPath at = *EditorLogic::drop_path(w.blocks, geometry, mouse.x, mouse.y, 6.0f * s);
                insert_block_at(w.blocks, at, new_block(static_cast<BlockType>(kind), w));
                changed = true;
            }
            ImGui::EndDragDropTarget();
        }
        ImGui::PopStyleColor();
    }
    // Any change in this frame regenerates the script and saves once.
    if (changed) {
        script_changed(w);
        save();
    }
    return changed;
}
