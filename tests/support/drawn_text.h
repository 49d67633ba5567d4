#pragma once
// Reading back the text a headless ImGui frame drew: each glyph is a quad whose
// texture coordinates are those of one glyph of the font atlas.
#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <string>
#include <utility>

// The characters `window` and its child windows drew in the last frame, in drawing
// order, without blanks (a blank draws nothing); '?' for characters past ASCII.
inline std::string drawn_text(const ImGuiWindow* window, const ImFont* font = ImGui::GetIO().Fonts->Fonts[0])
{
    std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
    for (const ImFontGlyph& glyph : font->Glyphs)
        if (glyph.Visible)
            by_corner[{glyph.U0, glyph.V0}] = &glyph;
    std::string text;
    const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
    for (int i = 0; i + 3 < v.Size; ++i) {
        const auto found = by_corner.find({v[i].uv.x, v[i].uv.y});
        if (found == by_corner.end())
            continue;
        const ImFontGlyph& g = *found->second;
        if (v[i + 1].uv.x == g.U1 && v[i + 1].uv.y == g.V0 && v[i + 2].uv.x == g.U1 && v[i + 2].uv.y == g.V1 &&
            v[i + 3].uv.x == g.U0 && v[i + 3].uv.y == g.V1) {
            text += g.Codepoint < 0x80 ? char(g.Codepoint) : '?';
            i += 3;
        }
    }
    for (const ImGuiWindow* child : window->DC.ChildWindows)
        text += drawn_text(child, font);
    return text;
}
