#pragma once
// Reading back what a headless ImGui frame drew, by vertex colour.
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <vector>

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

// Glyphs the last frame drew in `colour` inside `area`, one rectangle each (text
// quads carry the font's texels; filled shapes use its white pixel).
inline std::vector<ImRect> glyphs_of(const ImDrawData* data, ImU32 colour, const ImRect& area)
{
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    std::vector<ImRect> out;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const auto& vtx = data->CmdLists[l]->VtxBuffer;
        for (int i = 0; i + 3 < vtx.Size; ++i) {
            if (vtx[i].col != colour || (vtx[i].uv.x == white.x && vtx[i].uv.y == white.y))
                continue;
            ImRect r(vtx[i].pos, vtx[i].pos);
            for (int k = 1; k < 4; ++k)
                r.Add(vtx[i + k].pos);
            i += 3;
            if (area.Contains(r.GetCenter()))
                out.push_back(r);
        }
    }
    return out;
}
