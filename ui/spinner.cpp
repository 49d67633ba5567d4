#include "ui/spinner.h"

#include <algorithm>
#include <cmath>

namespace WinUI {

int spinner_frame(double now, int texture_width)
{
    const int frames = texture_width / kSpinnerFramePx;
    if (frames <= 0)
        return -1;
    const double phase = std::fmod(std::max(now, 0.0), kSpinnerPeriod) / kSpinnerPeriod;
    return std::min(frames - 1, (int)(phase * frames));
}

void draw_spinner(ImDrawList* draw_list, uint32_t texture, int texture_width, ImVec2 min, float size)
{
    const int frame = texture == 0 ? -1 : spinner_frame(ImGui::GetTime(), texture_width);
    if (frame < 0)
        return;
    const float u0 = (float)(frame * kSpinnerFramePx) / (float)texture_width;
    const float u1 = (float)((frame + 1) * kSpinnerFramePx) / (float)texture_width;
    draw_list->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), min,
                        ImVec2(min.x + size, min.y + size), ImVec2(u0, 0.0f), ImVec2(u1, 1.0f));
}

} // namespace WinUI
