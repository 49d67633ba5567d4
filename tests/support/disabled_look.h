#pragma once
// The UI kit's disabled look as it lands in the draw data: window tests check that a
// control that cannot act is drawn like every other one, not in its caller's colours.
#include "tests/support/drawn_vertices.h"
#include "ui/ui_style.h"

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
