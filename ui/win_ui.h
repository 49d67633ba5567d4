#pragma once
// Window chrome helpers shared by every window. Each push_* / begin_* states
// how many colours and style values the caller pops afterwards.
#include "core/app_state.h"

#include <imgui.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

struct ImGuiWindow;

namespace WinUI {

// Every movable window keeps right of the side bar and below the ticker bar (x scale).
inline constexpr float kSideBarWidth = 38.0f;
inline constexpr float kTickerBarHeight = 50.0f;

// A movable window of a tab: no title bar (its header strip names it), never
// collapsed, and its rectangle kept in the app state rather than in an ini file.
inline constexpr ImGuiWindowFlags kMovableWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;

// The hand cursor while the last item is hovered, also when it is disabled.
void hand_cursor_on_hover();
// The hand cursor only while the last item is hovered and enabled: for controls
// that are disabled for a reason the cursor should not invite.
void hand_cursor_on_enabled_hover();

// The one look of a control that cannot act, whatever colours its caller pushed:
// the theme's plain button face, a grey label, the disabled alpha, no interaction.
// begin_disabled(false) and end_disabled(false) do nothing, so a caller can pass its
// condition to both. Pushes 4 colours and 1 value, popped by end_disabled.
// `reason` (kept by the caller until end_disabled) says why the controls cannot act:
// end_disabled shows it as the tooltip of any control between the two that the
// mouse is on. Of nested scopes with a reason, the outermost one's shows.
void begin_disabled(bool disabled, const char* reason = nullptr);
void end_disabled(bool disabled);
// A tooltip in the kit's padding, for the item just drawn or a disabled control.
void tooltip(const char* text);
// The colour of an icon drawn by hand on a control: `tint`, at the disabled alpha when
// the control cannot act (a draw-list image does not follow begin_disabled).
ImU32 icon_tint(const ImVec4& tint, bool enabled);

// Before Begin of the movable window `name`: shows it at its stored rectangle
// fitted into the main area (window_placement.h), or at the default offset from the
// main viewport and size (pixels) while `rect` is unset; `rect` stays unset until
// the user moves or resizes the window.
void place_window(const char* name, WindowRect& rect, ImVec2 default_offset, ImVec2 default_size);

// Inside the window, after its children: snap_window clear of the side bar and the
// ticker bar; what the user moved or resized goes into `rect`.
void keep_clear_and_store(WindowRect& rect, float scale);

// Whether the user is moving `window` or resizing it by a corner or an edge now.
bool user_moves_or_sizes(const ImGuiWindow* window);

// A one-line text field that keeps what is typed or pasted as it stands: it filters
// no character, and a paste the field would have to change (a line break or tab
// between other characters, which a one-line field drops, so "1\n5" would read "15";
// more than `size` holds) is not taken at all: the field keeps its text, selection
// included. A refused paste is said: the field is outlined red and its tooltip
// gives the reason ("Too long to paste: 36 characters") until the field's text
// changes. `hint` may be null. True when the text changed.
bool input_text_as_typed(const char* id, const char* hint, char* buffer, size_t size,
                         ImGuiInputTextFlags flags = 0);
// The reason the field `id` (in the current ID scope) refused a paste, while it
// still shows it; "" when it does not. Callers keep from acting on the text the
// refused paste left behind.
std::string refused_paste(const char* id);

// Window and child background from the theme, no border, no padding.
// Caller pops 2 colours, 2 values.
void push_window_style();

// Theme button colours and label colour. Caller pops 4 colours.
void push_btn_style();

// Frame, border and text colours of an input or a checkbox. Caller pops 5 colours.
void push_field_colours();

// Frame, header, text and button colours of a combo or input, its frame padding
// and rounding, and the window padding of its popup. Caller pops 11 colours, 4 values.
void push_dropdown_style(float scale, float pad_x, float pad_y, float rounding, float popup_pad_x);

// Scrollbar width, track and grab of a scrolling region. Caller pops 2 colours, 1 value.
void push_scrollbar_style(float scale);

// Opens the header strip child `id` (full width, header height) and draws the
// title. With right_offset > 0 the cursor ends at (window width - right_offset,
// vertically centred for header buttons). The caller always ends the child.
void begin_header(const char* id, const char* title, float scale, float right_offset = 0.0f,
                  float title_offset = 0.0f);

// Keeps the current window right of min_x and below min_y (plus 2 x scale)
// relative to the main viewport. Callers pass the side-bar width and the
// ticker-bar height.
void snap_window(float min_x, float min_y, float scale);

// A resizable table with the theme's header and row colours. When it returns
// false everything pushed is already popped; when true, the caller ends the
// table and pops 1 value and 5 colours.
bool begin_styled_table(const char* id, int columns, ImGuiTableFlags flags = 0,
                        const ImVec2& size = ImVec2(0.0f, 0.0f));

// `text` as it fits in `max_width` by `width` (a text's width in pixels): whole, or
// cut on a character boundary and ended with `mark`.
inline constexpr std::string_view kCutMark = "\xE2\x80\xA6"; // …
std::string cut_to_width(std::string_view text, float max_width, const std::function<float(std::string_view)>& width,
                         std::string_view mark = kCutMark);

// Draws `text` in what is left of the line (in a table: of its cell), cut to fit
// with "…". Hovering it shows `tooltip`, or the whole text when it was cut.
void fitted_text(const char* text, const char* tooltip = nullptr);

// Where snap_window moves a window at `pos`, given the viewport origin; pure so it is testable.
ImVec2 snapped_position(ImVec2 pos, ImVec2 viewport_pos, float min_x, float min_y, float scale);

} // namespace WinUI
