/*
 * Widgets and style helpers shared by the windows. input_text_as_typed checks a paste before the
 * field sees it. When the clipboard text would join its parts or not fit, the field is read-only
 * for that frame, and the reason, kept by field id, shows as a red outline and tooltip until the
 * text changes. begin_disabled and end_disabled keep a stack of scopes so end_disabled can show
 * the reason for a control hovered inside its scope; each pair must get the same `disabled`.
 * place_window, called before a window begins, and keep_clear_and_store, called inside it, share
 * one WindowPlacement per window.
 */
#include "ui/win_ui.h"

#include "ui/ui_style.h"
#include "ui/window_placement.h"

#include <imgui_internal.h>

#include <algorithm>
#include <unordered_map>

namespace WinUI {

namespace {

// What a one-line field leaves out of a paste: control characters (line breaks, tabs)
// and what the font's 16-bit characters cannot hold. The rest it keeps as it stands.
bool left_out_of_paste(unsigned int c) { return c < 0x20 || c > IM_UNICODE_CODEPOINT_MAX; }

// Leaving out a character between two kept ones joins them into another text; at the
// ends (the line break after a copied cell) it changes nothing the field would read.
bool paste_would_change(const char* text)
{
    // Example: "12\n34" sets gap at the line break and returns true at '3'. "1234\n" and "\t12"
    // return false because the left-out character has no kept one on one side.
    bool kept = false, gap = false;
    for (const char* at = text; *at != '\0';) {
        unsigned int c = 0;
        // Decodes one UTF-8 character and moves past its bytes.
        at += ImTextCharFromUtf8(&c, at, nullptr);
        if (left_out_of_paste(c)) {
            gap = kept;
        } else {
            if (gap)
                return true;
            kept = true;
        }
    }
    return false;
}

// The bytes of `text` that a one-line field keeps.
size_t kept_bytes(const char* text)
{
    size_t bytes = 0;
    for (const char* at = text; *at != '\0';) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, at, nullptr);
        if (!left_out_of_paste(c))
            bytes += size_t(ImTextCountUtf8BytesFromChar(at, at + length));
        at += length;
    }
    return bytes;
}

// Whether `text` pasted into the active field `state` over its selection leaves no
// room for the terminating zero in `size` bytes. The library then inserts nothing,
// but only after deleting the selection.
bool paste_overflows(const char* text, const ImGuiInputTextState& state, size_t size)
{
    // The selection is held in the wide buffer TextW, so its ends are turned into UTF-8 bytes to
    // compare with CurLenA and `size`. Example: size 16, 10 bytes held, 2 of them selected and 8
    // kept bytes pasted gives 10 - 2 + 8 + 1 = 17 > 16, refused.
    const int from = std::min(state.Stb.select_start, state.Stb.select_end);
    const int to = std::max(state.Stb.select_start, state.Stb.select_end);
    const size_t selected = size_t(ImTextCountUtf8BytesFromStr(state.TextW.Data + from, state.TextW.Data + to));
    return size_t(state.CurLenA) - selected + kept_bytes(text) + 1 > size;
}

// Why a paste is not taken ("" when it is): the first line is what the user needs,
// the second what the field holds.
std::string paste_refusal(const char* text, const ImGuiInputTextState& state, size_t size)
{
    // The joining check comes first, so such a paste is refused even when it would fit.
    if (paste_would_change(text))
        return "Not pasted: a line break or tab inside it would join its parts";
    if (!paste_overflows(text, state, size))
        return "";
    int characters = 0;
    for (const char* at = text; *at != '\0';) {
        unsigned int c = 0;
        at += ImTextCharFromUtf8(&c, at, nullptr);
        // The count shown leaves out the characters the field would drop.
        characters += left_out_of_paste(c) ? 0 : 1;
    }
    return "Too long to paste: " + std::to_string(characters) + " characters\nThe field takes at most " +
           std::to_string(size - 1) + ". Nothing was pasted.";
}

// Pastes refused by a field, by its id, with the field's text at that moment
// (UI thread only). An entry goes once the text is edited, by typing or otherwise.
struct RefusedPaste {
    std::string reason;
    std::string text;
};
std::unordered_map<ImGuiID, RefusedPaste>& refused_pastes()
{
    // Created on first use. An entry stays until its field's text changes.
    static std::unordered_map<ImGuiID, RefusedPaste> pastes;
    return pastes;
}

// The field's own paste shortcuts (Ctrl+V, Shift+Insert).
bool paste_pressed()
{
    const ImGuiIO& io = ImGui::GetIO();
    // Exactly one modifier is required, so Ctrl+Shift+V or Ctrl+Alt+V does not start the check.
    const bool ctrl_only = io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
    const bool shift_only = io.KeyShift && !io.KeyCtrl && !io.KeyAlt && !io.KeySuper;
    return (ctrl_only && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_V))) ||
           (shift_only && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Insert)));
}

} // namespace

bool input_text_as_typed(const char* id, const char* hint, char* buffer, size_t size, ImGuiInputTextFlags flags)
{
    const ImGuiID field = ImGui::GetID(id);
    const ImGuiInputTextState* state = ImGui::GetInputTextState(field);
    std::string refusal;
    // The check runs only when ImGui holds input state for this field, the field is the active
    // item and a paste shortcut was pressed this frame. Without clipboard text, refusal stays
    // empty and the field handles the key itself.
    if (state != nullptr && ImGui::GetActiveID() == state->ID && paste_pressed()) {
        const char* clipboard = ImGui::GetClipboardText();
        if (clipboard != nullptr)
            refusal = paste_refusal(clipboard, *state, size);
        // Read-only keeps the library from deleting the selection and then inserting nothing. The
        // flags are rebuilt every frame, so the field is editable again on the next one.
        if (!refusal.empty())
            flags |= ImGuiInputTextFlags_ReadOnly; // this frame only: the paste is not taken
    }
    const bool changed = hint != nullptr ? ImGui::InputTextWithHint(id, hint, buffer, size, flags)
                                         : ImGui::InputText(id, buffer, size, flags);

    auto& refused = refused_pastes();
    if (!refusal.empty()) {
        // The buffer's current text is stored so a later edit from any source can be detected. A
        // new refusal replaces the previous one.
        refused.insert_or_assign(field, RefusedPaste{std::move(refusal), buffer});
    } else if (auto it = refused.find(field); it != refused.end() && (changed || it->second.text != buffer)) {
        refused.erase(it); // edited: the field holds what the user made of it now
    }
    if (auto it = refused.find(field); it != refused.end()) {
        // A 1-pixel outline in the chart's bear colour, with the frame rounding, around the field
        // just drawn.
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            ImGui::GetColorU32(UIStyle::chart.bear), ImGui::GetStyle().FrameRounding,
                                            0, 1.0f);
        // Said while the field is in use too: a paste comes from the keyboard.
        if (ImGui::IsItemActive() || ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            tooltip(it->second.reason.c_str());
    }
    return changed;
}

std::string refused_paste(const char* id)
{
    const auto& refused = refused_pastes();
    // GetID hashes `id` with the current ID stack, so the field is found only when this is called
    // within the same scopes as input_text_as_typed.
    const auto it = refused.find(ImGui::GetID(id));
    return it != refused.end() ? it->second.reason : std::string();
}

void hand_cursor_on_hover()
{
    // Shows the hand over a disabled item too; hand_cursor_on_enabled_hover below skips those.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

void hand_cursor_on_enabled_hover()
{
    if (ImGui::IsItemHovered())
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

namespace {

// A long tooltip wraps at this many font sizes.
constexpr float kTooltipWrapEm = 32.0f;

// The open disabled scopes, innermost last (UI thread only).
struct DisabledScope {
    const char* reason;
    ImGuiID hovered_before; // the hovered item when the scope began
};
ImVector<DisabledScope>& disabled_scopes()
{
    static ImVector<DisabledScope> scopes;
    return scopes;
}

} // namespace

void begin_disabled(bool disabled, const char* reason)
{
    // Nothing is pushed when not disabled, which is why end_disabled must get the same value.
    if (!disabled)
        return;
    const auto& g = UIStyle::global;
    ImGui::PushStyleColor(ImGuiCol_Button, g.button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, g.button);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, g.button);
    ImGui::PushStyleColor(ImGuiCol_Text, UIStyle::kDisabledText);
    ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, UIStyle::kDisabledAlpha);
    ImGui::BeginDisabled();
    // The item hovered before the scope is recorded so that a hover from outside it does not show
    // this scope's reason.
    disabled_scopes().push_back({reason, ImGui::GetCurrentContext()->HoveredId});
}

void end_disabled(bool disabled)
{
    if (!disabled)
        return;
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    // Copied before pop_back, which ends the life of the reference back() returns.
    const DisabledScope scope = disabled_scopes().back();
    disabled_scopes().pop_back();
    // A disabled control under the mouse still becomes the hovered item, marked disabled.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Shown only for a non-empty reason, and only when an item that became hovered inside this
    // scope is a disabled one.
    if (scope.reason && scope.reason[0] != '\0' && g.HoveredId != 0 && g.HoveredId != scope.hovered_before &&
        g.HoveredIdDisabled)
        tooltip(scope.reason);
}

void tooltip(const char* text)
{
    const float s = global_scale;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * s, 8.0f * s));
    // Replaces a tooltip shown earlier this frame, as SetTooltip does.
    ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_None);
    // Wraps at 32 font sizes from the tooltip's left edge: 448 pixels for a 14-pixel font.
    ImGui::PushTextWrapPos(kTooltipWrapEm * ImGui::GetFontSize());
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
}

ImU32 icon_tint(const ImVec4& tint, bool enabled)
{
    // A disabled icon keeps its colour with its alpha times 0.4, so alpha 1 becomes 0.4, the same
    // fade as disabled controls.
    return ImGui::GetColorU32(ImVec4(tint.x, tint.y, tint.z, tint.w * (enabled ? 1.0f : UIStyle::kDisabledAlpha)));
}

namespace {

// The placement of each movable window, by window id (UI thread only).
WindowPlacement& placement_of(ImGuiID window_id)
{
    static std::unordered_map<ImGuiID, WindowPlacement> placements;
    // operator[] creates a default placement on the first lookup. Entries are never removed.
    return placements[window_id];
}

} // namespace

bool user_moves_or_sizes(const ImGuiWindow* window)
{
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (window == nullptr)
        return false;
    // A drag counts when the moving window is `window` or one inside it, since the moving window's
    // root is compared.
    if (g.MovingWindow != nullptr && g.MovingWindow->RootWindow == window)
        return true;
    // A resize is an active item in this window: one of its 4 corner grips or 4 borders.
    if (g.ActiveId == 0 || g.ActiveIdWindow != window)
        return false;
    auto* w = const_cast<ImGuiWindow*>(window); // the id functions only read it
    for (int n = 0; n < 4; ++n)
        if (g.ActiveId == ImGui::GetWindowResizeCornerID(w, n))
            return true;
    for (const ImGuiDir dir : {ImGuiDir_Left, ImGuiDir_Right, ImGuiDir_Up, ImGuiDir_Down})
        if (g.ActiveId == ImGui::GetWindowResizeBorderID(w, dir))
            return true;
    return false;
}

void place_window(const char* name, WindowRect& rect, ImVec2 default_offset, ImVec2 default_size)
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    const Rect first_use{default_offset.x, default_offset.y, default_size.x, default_size.y};
    // Keyed by the hash of the name, the id ImGui gives the window, so keep_clear_and_store
    // reaches the same entry through window->ID. before() gets the stored rect, the first-use
    // default, the main area and whether the window exists and is being moved or sized.
    const auto at = placement_of(ImHashStr(name))
                        .before(rect, first_use, main_area(viewport->Size.x, viewport->Size.y, global_scale),
                                window != nullptr, user_moves_or_sizes(window));
    // With no placement to impose, ImGui keeps the window where it is.
    if (!at)
        return;
    // Placements are relative to the main viewport, and Always overrides the position ImGui would
    // otherwise use.
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + at->x, viewport->Pos.y + at->y), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(at->w, at->h), ImGuiCond_Always);
}

void keep_clear_and_store(WindowRect& rect, float scale)
{
    // Snapping comes first, so the stored rect is the one kept clear of the side bar and ticker
    // bar.
    snap_window(kSideBarWidth * scale, kTickerBarHeight * scale, scale);
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    // Stored relative to the viewport, the frame to which place_window adds the viewport position
    // back.
    const Rect shown{window->Pos.x - origin.x, window->Pos.y - origin.y, window->Size.x, window->Size.y};
    placement_of(window->ID).after(rect, shown, user_moves_or_sizes(window));
}

// Leaves 2 colours and 2 variables pushed for the caller to pop.
void push_window_style()
{
    ImGui::PushStyleColor(ImGuiCol_WindowBg, UIStyle::global.window_bg);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, UIStyle::global.child_bg);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
}

// Leaves 4 colours for the caller to pop.
void push_btn_style()
{
    ImGui::PushStyleColor(ImGuiCol_Button, UIStyle::global.button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UIStyle::global.hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, UIStyle::global.button_active);
    ImGui::PushStyleColor(ImGuiCol_Text, UIStyle::global.button_text);
}

// Leaves 5 colours for the caller to pop.
void push_field_colours()
{
    const auto& g = UIStyle::global;
    ImGui::PushStyleColor(ImGuiCol_FrameBg, g.frame_bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, g.hovered);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, g.active);
    ImGui::PushStyleColor(ImGuiCol_Border, g.border);
    ImGui::PushStyleColor(ImGuiCol_Text, g.text);
}

// Leaves 11 colours (5 of them from push_field_colours) and 4 variables for the caller to pop.
void push_dropdown_style(float scale, float pad_x, float pad_y, float rounding, float popup_pad_x)
{
    const auto& g = UIStyle::global;
    push_field_colours();
    ImGui::PushStyleColor(ImGuiCol_Header, g.header);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, g.hovered);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, g.active);
    ImGui::PushStyleColor(ImGuiCol_Button, g.button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, g.hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, g.button_active);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad_x * scale, pad_y * scale));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, rounding * scale);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(popup_pad_x * scale, 6.0f * scale));
}

void push_scrollbar_style(float scale)
{
    const auto& sb = UIStyle::scrollbar;
    const float current = ImGui::GetStyle().ScrollbarSize;
    // Example at scale 1: a style width of 14 gives 14 - 4 = 10, and a width of 3 gives the fixed
    // 10. Leaves 1 variable and 2 colours to pop.
    const float width = current > 4.0f ? current + sb.size_delta * scale : sb.size * scale;
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, width);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, sb.bg);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, sb.grab);
}

void begin_header(const char* id, const char* title, float scale, float right_offset, float title_offset)
{
    const auto& g = UIStyle::global;
    // Opens a child that the caller must close with EndChild.
    ImGui::BeginChild(id, ImVec2(0.0f, g.header_height * scale), false, ImGuiWindowFlags_NoScrollbar);
    if (title && title[0] != '\0') {
        ImGui::SetCursorPos(ImVec2(g.title_x * scale, (title_offset + g.title_y) * scale));
        ImGui::SetWindowFontScale(g.title_font_scale);
        ImGui::TextColored(ImVec4(1.0f, 1.0f, 1.0f, 1.0f), "%s", title);
        // The font scale is reset so later items in the header use the normal size.
        ImGui::SetWindowFontScale(1.0f);
    }
    if (right_offset > 0.0f) {
        const float btn_h = UIStyle::nodechain.header_btn_h * scale;
        // Cursor for the right-hand buttons, centred vertically: (36 - 24) / 2 = 6 at scale 1.
        ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - right_offset, (g.header_height * scale - btn_h) / 2.0f));
    }
}

ImVec2 snapped_position(ImVec2 pos, ImVec2 viewport_pos, float min_x, float min_y, float scale)
{
    // The window's corner stays 2 x scale beyond the bars. With the viewport at 0, min_x 50 and
    // scale 1, x is at least 52; a position already further in is kept.
    const float x_limit = viewport_pos.x + min_x + 2.0f * scale;
    const float y_limit = viewport_pos.y + min_y + 2.0f * scale;
    return ImVec2(std::max(pos.x, x_limit), std::max(pos.y, y_limit));
}

void snap_window(float min_x, float min_y, float scale)
{
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 snapped = snapped_position(pos, ImGui::GetMainViewport()->Pos, min_x, min_y, scale);
    // SetWindowPos is called only when the position changed.
    if (snapped.x != pos.x || snapped.y != pos.y)
        ImGui::SetWindowPos(snapped);
}

bool begin_styled_table(const char* id, int columns, ImGuiTableFlags flags, const ImVec2& size)
{
    const ImVec4 header(0.118f, 0.133f, 0.153f, 1.0f);
    const ImVec4 row(0.086f, 0.094f, 0.114f, 1.0f);
    const float s = global_scale;
    ImGui::PushStyleColor(ImGuiCol_Header, header);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, header);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, header);
    ImGui::PushStyleColor(ImGuiCol_TableRowBg, row);
    ImGui::PushStyleColor(ImGuiCol_TableRowBgAlt, row);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f * s, 2.0f * s));
    // Resizable and PadOuterX are always added. On success 5 colours and 1 variable stay pushed
    // for the caller to pop after EndTable; on failure they are popped here.
    if (ImGui::BeginTable(id, columns, flags | ImGuiTableFlags_Resizable | ImGuiTableFlags_PadOuterX, size))
        return true;
    ImGui::PopStyleVar(1);
    ImGui::PopStyleColor(5);
    return false;
}

std::string cut_to_width(std::string_view text, float max_width, const std::function<float(std::string_view)>& width,
                         std::string_view mark)
{
    if (width(text) <= max_width)
        return std::string(text);
    // When the mark alone is wider than max_width, room is negative and only the mark is returned.
    const float room = max_width - width(mark);
    size_t keep = 0;
    while (keep < text.size()) {
        size_t next = keep + 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so no character is split. Each
        // longer prefix is measured until it no longer fits in room.
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next; // a whole character at a time
        if (width(text.substr(0, next)) > room)
            break;
        keep = next;
    }
    return std::string(text.substr(0, keep)) + std::string(mark);
}

void fitted_text(const char* text, const char* tooltip)
{
    const float room = ImGui::GetContentRegionAvail().x;
    const std::string shown = cut_to_width(text, room, [](std::string_view t) {
        // The end pointer is passed because a string_view prefix is not zero-terminated.
        return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
    });
    ImGui::TextUnformatted(shown.c_str());
    // When the text was cut and no tooltip is given, the tooltip shows the whole text.
    const bool cut = shown != text;
    if ((cut || tooltip) && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tooltip ? tooltip : text);
}

} // namespace WinUI
