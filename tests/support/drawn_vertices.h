#pragma once
// Reading back what a headless ImGui frame drew, by vertex colour.
#include <imgui.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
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

// Pixels a rasterizer fills for the last frame inside `area`: the area of every
// triangle within its command's clip rectangle, each layer counted (a rectangle
// painted over another of the same colour counts twice, as it costs twice). With
// `colour`, only the triangles drawn in it (by their first vertex).
inline double covered_pixels(const ImDrawData* data, const ImRect& area, std::optional<ImU32> colour = {})
{
    // The part of a triangle inside a rectangle: clipped edge by edge, then measured.
    const auto clipped_area = [](const ImVec2 (&tri)[3], const ImRect& clip) {
        std::vector<ImVec2> poly(tri, tri + 3), out;
        for (int edge = 0; edge < 4 && !poly.empty(); ++edge) {
            const int axis = edge % 2; // x for the left and right edges, y for the others
            const float bound = edge < 2 ? clip.Min[axis] : clip.Max[axis];
            const auto inside = [&](const ImVec2& p) { return edge < 2 ? p[axis] >= bound : p[axis] <= bound; };
            out.clear();
            for (size_t i = 0; i < poly.size(); ++i) {
                const ImVec2& a = poly[(i + poly.size() - 1) % poly.size()];
                const ImVec2& b = poly[i];
                if (inside(a) != inside(b)) {
                    const float t = (bound - a[axis]) / (b[axis] - a[axis]);
                    out.push_back(ImVec2(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)));
                }
                if (inside(b))
                    out.push_back(b);
            }
            poly.swap(out);
        }
        double twice = 0.0;
        for (size_t i = 0; i < poly.size(); ++i) {
            const ImVec2& a = poly[(i + poly.size() - 1) % poly.size()];
            const ImVec2& b = poly[i];
            twice += double(a.x) * b.y - double(b.x) * a.y;
        }
        return std::fabs(twice) / 2.0;
    };
    double total = 0.0;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr)
                continue;
            ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
            clip.ClipWithFull(area);
            if (clip.GetWidth() <= 0.0f || clip.GetHeight() <= 0.0f)
                continue;
            for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
                ImVec2 tri[3];
                const ImDrawVert* v[3];
                for (int k = 0; k < 3; ++k) {
                    v[k] = &list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i + k)])];
                    tri[k] = v[k]->pos;
                }
                if (!colour || v[0]->col == *colour)
                    total += clipped_area(tri, clip);
            }
        }
    }
    return total;
}

// The window's background is painted once under all of `area` (with a little slack
// for borders), not layer on layer: every pixel filled again costs the software
// renderer as much as the first time.
inline void expect_background_painted_once(const ImDrawData* data, const ImRect& area, ImU32 background)
{
    EXPECT_LT(covered_pixels(data, area, background), 1.02 * area.GetWidth() * area.GetHeight());
    EXPECT_TRUE(vertices_of(data, background).Contains(ImRect(area.Min.x + 4, area.Min.y + 4, area.Max.x - 4, area.Max.y - 4)));
}
