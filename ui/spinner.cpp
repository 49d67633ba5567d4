/*
 * Picks a frame of the spinner strip from the GUI clock and draws it, either centred below a
 * waiting text or into a given square. Both drawers go through spinner_frame and draw nothing when
 * no texture is set or it returns -1.
 */
#include "ui/spinner.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace WinUI {

namespace {
constexpr float kSpinnerSize = 34.0f; // x scale
constexpr float kSpinnerGap = 12.0f;  // x scale, between the text and the spinner
} // namespace

int spinner_frame(double now, int texture_width)
{
    const int frames = texture_width / kSpinnerFramePx;
    if (frames <= 0)
        return -1;
    // Example: a 340-pixel strip has 10 frames. At 1.0 s the phase is fmod(1.0, 0.8) / 0.8 = 0.25,
    // so frame 2. Negative times count as 0, and the min keeps the index below frames.
    const double phase = std::fmod(std::max(now, 0.0), kSpinnerPeriod) / kSpinnerPeriod;
    return std::min(frames - 1, (int)(phase * frames));
}

void draw_waiting(const char* text, const SpinnerStrip& strip, float scale)
{
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 text_size = ImGui::CalcTextSize(text);
    const float spinner = kSpinnerSize * scale;
    const float gap = kSpinnerGap * scale;
    // The text, the gap and the spinner centred together.
    const ImVec2 text_pos((avail.x - text_size.x) / 2.0f, (avail.y - (text_size.y + gap + spinner)) / 2.0f);
    ImGui::SetCursorPos(text_pos);
    ImGui::TextDisabled("%s", text);

    const int frame = strip.texture != 0 ? spinner_frame(ImGui::GetTime(), strip.width) : -1;
    if (frame < 0)
        return;
    // Texture coordinates of the frame within the strip: frame 2 of a 340-pixel strip spans u 0.2
    // to 0.3.
    const float u0 = (float)(frame * kSpinnerFramePx) / (float)strip.width;
    const float u1 = (float)((frame + 1) * kSpinnerFramePx) / (float)strip.width;
    ImGui::SetCursorPos(ImVec2((avail.x - spinner) / 2.0f, text_pos.y + text_size.y + gap));
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(strip.texture)), ImVec2(spinner, spinner),
                 ImVec2(u0, 0.0f), ImVec2(u1, 1.0f));
}

void draw_spinner(ImDrawList* draw_list, const SpinnerStrip& strip, ImVec2 min, float size)
{
    const int frame = strip.texture == 0 ? -1 : spinner_frame(ImGui::GetTime(), strip.width);
    if (frame < 0)
        return;
    const float u0 = (float)(frame * kSpinnerFramePx) / (float)strip.width;
    const float u1 = (float)((frame + 1) * kSpinnerFramePx) / (float)strip.width;
    draw_list->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(strip.texture)), min,
                        ImVec2(min.x + size, min.y + size), ImVec2(u0, 0.0f), ImVec2(u1, 1.0f));
}

} // namespace WinUI
