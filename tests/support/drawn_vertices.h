#pragma once
// Reading back what a headless ImGui frame drew, by vertex colour.
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>

// Bounding box of every vertex drawn in `colour` (inverted, IsInverted(), when none).
inline ImRect vertices_of(const ImDrawData* data, ImU32 colour)
{
    ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col == colour)
                box.Add(v.pos);
    return box;
}

// Bounding box of the vertices inside `area` drawn in `colour` (inverted when none).
inline ImRect vertices_within(const ImDrawData* data, ImU32 colour, const ImRect& area)
{
    ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col == colour && area.Contains(v.pos))
                box.Add(v.pos);
    return box;
}
