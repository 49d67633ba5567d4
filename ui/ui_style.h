#pragma once
// The look of every window: constant theme records, the UI scale and the text
// formatters. The window helpers that push the theme live in shell/win_ui.h.
#include <imgui.h>

#include <cstddef>
#include <string_view>

// The UI scale: every pixel size of the user interface is multiplied by it.
// Set by main at start-up; read on the UI thread.
extern float global_scale;

namespace UIStyle {

// The red of a line that says something failed or was refused, in every window.
inline const ImVec4 kProblemText(0.9f, 0.3f, 0.3f, 1.0f);

struct GlobalTheme {
    float header_height;    // height of a window header strip
    float title_x;          // x of a header title
    float title_y;          // y of a header title
    float title_font_scale; // font scale of header titles
    ImVec4 window_bg;       // window and popup background
    ImVec4 child_bg;        // child-region background
    ImVec4 accent;          // gold accent
    ImVec4 blue;            // blue information text
    ImVec4 frame_bg;        // input, checkbox and combo frames
    ImVec4 border;          // frame borders
    ImVec4 hovered;         // hovered frames, headers and buttons
    ImVec4 active;          // active frames and headers
    ImVec4 header;          // selectable and header background
    ImVec4 text;            // text of dropdowns and inputs
    ImVec4 button;          // button background
    ImVec4 button_active;   // pressed button; the selected button of a group
    ImVec4 button_text;     // button labels
    ImVec4 selected_text;   // label of the selected button of a group
    ImVec4 arrow;           // hand-drawn combo arrows
    float arrow_size;       // size factor of hand-drawn combo arrows
};

struct ChartTheme {
    ImVec4 bull;               // rising candles, buys; confirm buttons
    ImVec4 bear;               // falling candles, sells; destructive confirm buttons
    ImVec4 bull_soft;          // translucent bull
    ImVec4 bear_soft;          // translucent bear
    float header_btn_w;        // interval buttons of the chart header
    float header_btn_h;
    float header_btn_x_offset; // 0
    float header_btn_y_offset; // extra vertical offset of the interval buttons (0)
};

struct OrderBookTheme {
    float row_h;         // 24
    float view_btn_size; // view-mode buttons of the order-book header
    float view_btn_gap;  // 4
    float rounding;      // 3
    float pad_x;         // 0
    float pad_y;         // 0
    ImVec4 bear;         // ask prices
    ImVec4 bull;         // bid prices
    ImVec4 bear_faint;   // ask depth bars
    ImVec4 bull_faint;   // bid depth bars
};

struct NodeChainTheme {
    ImVec4 text;            // (0.8, 0.8, 0.8, 1)
    float btn_size;         // square toolbar and action-bar buttons (24)
    float header_btn_h;     // buttons on a window header; begin_header centres on it
    ImVec4 frame_bg;        // (0.141, 0.157, 0.176, 1)
    float spare0;           // 0
    float control_y_offset; // 2: extra y of a block's first control row
    float control_h;        // 23: height of a block's controls
    float border_size;      // 1
    float combo_pad_x;      // frame padding of the editor's small combos
    float combo_pad_y;
    float combo_rounding;   // 2
    float spare1;           // 0
};

struct ScrollbarTheme {
    float size;       // scrollbar width when the style's width is 4 or less
    float size_delta; // added to the style's width otherwise
    ImVec4 bg;        // track
    ImVec4 grab;
    float rounding;   // 0
};

inline const GlobalTheme global{
    36.0f, 20.0f, 12.0f, 1.0f,
    ImVec4(0.086f, 0.094f, 0.114f, 1.0f), // window_bg
    ImVec4(0.086f, 0.094f, 0.114f, 1.0f), // child_bg
    ImVec4(0.91f, 0.63f, 0.13f, 1.0f),    // accent
    ImVec4(0.29f, 0.56f, 0.85f, 1.0f),    // blue
    ImVec4(0.141f, 0.157f, 0.176f, 1.0f), // frame_bg
    ImVec4(0.15f, 0.15f, 0.18f, 1.0f),    // border
    ImVec4(0.275f, 0.298f, 0.325f, 1.0f), // hovered
    ImVec4(0.275f, 0.298f, 0.325f, 1.0f), // active
    ImVec4(0.2f, 0.22f, 0.25f, 1.0f),     // header
    ImVec4(0.8f, 0.8f, 0.8f, 1.0f),       // text
    ImVec4(0.141f, 0.157f, 0.176f, 1.0f), // button
    ImVec4(0.275f, 0.298f, 0.325f, 1.0f), // button_active
    ImVec4(0.667f, 0.667f, 0.667f, 1.0f), // button_text
    ImVec4(0.8f, 0.8f, 0.8f, 1.0f),       // selected_text
    ImVec4(0.8f, 0.8f, 0.8f, 1.0f),       // arrow
    0.5f,
};

inline const ChartTheme chart{
    ImVec4(0.07f, 0.72f, 0.53f, 1.0f),
    ImVec4(0.93f, 0.30f, 0.37f, 1.0f),
    ImVec4(0.07f, 0.72f, 0.53f, 0.4f),
    ImVec4(0.93f, 0.30f, 0.37f, 0.4f),
    32.0f, 24.0f, 0.0f, 0.0f,
};

inline const OrderBookTheme orderbook{
    24.0f, 24.0f, 4.0f, 3.0f, 0.0f, 0.0f,
    ImVec4(0.93f, 0.30f, 0.37f, 1.0f),
    ImVec4(0.07f, 0.72f, 0.53f, 1.0f),
    ImVec4(0.93f, 0.30f, 0.37f, 0.15f),
    ImVec4(0.07f, 0.72f, 0.53f, 0.15f),
};

inline const NodeChainTheme nodechain{
    ImVec4(0.8f, 0.8f, 0.8f, 1.0f),
    24.0f, 24.0f,
    ImVec4(0.141f, 0.157f, 0.176f, 1.0f),
    0.0f, 2.0f, 23.0f, 1.0f, 4.0f, 2.5f, 2.0f, 0.0f,
};

inline const ScrollbarTheme scrollbar{
    10.0f, -4.0f,
    ImVec4(0.0f, 0.0f, 0.0f, 0.0f),
    ImVec4(0.141f, 0.157f, 0.176f, 1.0f),
    0.0f,
};

// The one disabled look (WinUI::begin_disabled): every control that cannot act is
// drawn with a plain button face and a grey label, at this alpha, icons included.
inline constexpr float kDisabledAlpha = 0.4f;
inline const ImVec4 kDisabledText(0.5f, 0.5f, 0.5f, 1.0f);

// Start-up: the application font and the theme.

// The glyphs the UI draws: the default Latin ranges, Cyrillic, and the
// punctuation, arrows, maths and shapes used in labels ("●", "✓", "→", "°", "—", "≤").
const ImWchar* font_glyph_ranges();

// Adds the font from the TTF bytes (kept by the caller: the atlas does not own
// them) at 14 x scale with font_glyph_ranges(), or the library's default font
// when the bytes are missing or cannot be added. Returns the added font.
ImFont* add_app_font(ImFontAtlas* atlas, const unsigned char* ttf, std::size_t ttf_size, float scale);

// Scales every style size by `scale`, then applies the rounding, padding and
// colours of the theme to the current context's style, and the dark modal
// dimming (0, 0, 0, 0.7) that the dialogs use.
void apply_theme(float scale);

// The number formatters of core/number_text.h under the names the windows use;
// their texts, buffers and limits are described there.
const char* format_ticker(std::string_view symbol);
const char* fmt_price(double value);
const char* fmt_price(double value, int decimals);
const char* fmt_amount(double value);
const char* fmt_amount(double value, int decimals);
const char* fmt_grouped(long long value, char separator = '.');
void trim_decimal_zeros(char* text);

} // namespace UIStyle
