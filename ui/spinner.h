#pragma once
// The one waiting state of the UI: a grey text with the animated spinner strip
// "loading.png" below it, centred in what is left of the current window. Windows
// show it while their data is being fetched off the UI thread.
#include <imgui.h>

#include <cstdint>

namespace WinUI {

// "loading.png": frames of kSpinnerFramePx texture pixels side by side; set once by main.
struct SpinnerStrip {
    uint32_t texture = 0;
    int width = 0;
    int height = 0;
};

inline constexpr int kSpinnerFramePx = 34;
inline constexpr double kSpinnerPeriod = 0.8; // seconds per turn

// Frame of the strip to show at GUI time `now` (seconds) for a strip `texture_width`
// pixels wide; -1 when the strip has no whole frame.
int spinner_frame(double now, int texture_width);

// Draws `text` in the disabled colour and, when the strip has a frame, the spinner
// 12 x scale below it (34 x scale square), both centred in the space remaining
// from the cursor (positions measured from the current window's corner).
void draw_waiting(const char* text, const SpinnerStrip& strip, float scale);

// Draws the current frame into the square at `min` with side `size`; nothing
// when the texture is not loaded or holds no whole frame.
void draw_spinner(ImDrawList* draw_list, const SpinnerStrip& strip, ImVec2 min, float size);

} // namespace WinUI
