#pragma once
// The one waiting spinner: a horizontal strip of square frames ("loading.png")
// played once every kSpinnerPeriod seconds.
#include <imgui.h>

#include <cstdint>

namespace WinUI {

// Width in texture pixels of one frame of the strip, and the time of one turn.
constexpr int kSpinnerFramePx = 34;
constexpr double kSpinnerPeriod = 0.8;

// Frame of the strip to show at GUI time `now` (seconds), for a strip
// `texture_width` pixels wide; -1 when the strip holds no whole frame.
int spinner_frame(double now, int texture_width);

// Draws the current frame into the square at `min` with side `size`; nothing
// when the texture is not loaded or holds no whole frame.
void draw_spinner(ImDrawList* draw_list, uint32_t texture, int texture_width, ImVec2 min, float size);

} // namespace WinUI
