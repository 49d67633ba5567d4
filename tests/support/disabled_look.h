#pragma once
// The UI kit's disabled look as it lands in the draw data: window tests check that a
// control that cannot act is drawn like every other one, not in its caller's colours,
// and that hovering it says why.
#include "tests/support/drawn_vertices.h"
#include "tests/support/headless_imgui.h"
#include "ui/ui_style.h"

#include <functional>
#include <map>
#include <vector>

// `colour` as a disabled control draws it: at the kit's disabled alpha.
inline ImU32 faded(const ImVec4& colour)
{
    return ImGui::ColorConvertFloat4ToU32(ImVec4(colour.x, colour.y, colour.z, colour.w * UIStyle::kDisabledAlpha));
}

// The face of a disabled button: the theme's plain button, faded.
inline ImU32 disabled_face() { return faded(UIStyle::global.button); }

inline bool drawn_within(const ImDrawData* data, ImU32 colour, const ImRect& area)
{
    return !vertices_within(data, colour, area).IsInverted();
}

// What the mouse found on a sweep over an area: each control it was on, by id, with
// whether that control was disabled there and whether a tooltip showed every time.
struct HoverSweep {
    struct Control {
        bool disabled = false;
        bool always_tooltip = true;
        ImVec2 first_seen;
    };
    std::map<ImGuiID, Control> controls;

    // The disabled controls that said nothing on hover.
    std::vector<ImVec2> silent_disabled() const
    {
        std::vector<ImVec2> out;
        for (const auto& [id, c] : controls)
            if (c.disabled && !c.always_tooltip)
                out.push_back(c.first_seen);
        return out;
    }
    int disabled_count() const
    {
        int n = 0;
        for (const auto& [id, c] : controls)
            n += c.disabled;
        return n;
    }
};

// Moves the mouse over `area` every `step` pixels, drawing one frame at each stop.
inline HoverSweep sweep_hover(HeadlessImGui& ui, const ImRect& area, float step, const std::function<void()>& draw)
{
    HoverSweep sweep;
    for (float y = area.Min.y + step / 2; y < area.Max.y; y += step)
        for (float x = area.Min.x + step / 2; x < area.Max.x; x += step) {
            ui.mouse_move(ImVec2(x, y));
            ui.frame(draw);
            const ImGuiContext& g = *ui.context();
            if (g.HoveredId == 0)
                continue;
            auto [it, fresh] = sweep.controls.try_emplace(g.HoveredId);
            if (fresh)
                it->second.first_seen = ImVec2(x, y);
            it->second.disabled |= g.HoveredIdDisabled;
            it->second.always_tooltip &= ui.tooltip_visible();
        }
    return sweep;
}
