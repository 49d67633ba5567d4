#pragma once
// The application's own font (from the resource pack) for headless drawing, so
// that tests measure texts as the application draws them.
#include "tests/support/headless_imgui.h"
#include "ui/resources.h"
#include "ui/ui_style.h"

#include <filesystem>
#include <string>
#include <vector>

namespace AppFont {

// The font's bytes; empty when the pack is not built (target resource_pack).
inline const std::vector<unsigned char>& bytes()
{
    static const std::vector<unsigned char> font = [] {
        const std::string path = std::string(Z_APP_DIR) + "/resources.dat";
        ResourceManager rm;
        if (!std::filesystem::exists(path) || !rm.Load(path))
            return std::vector<unsigned char>{};
        std::size_t size = 0;
        const unsigned char* ttf = rm.GetResource("JetBrainsMono-Regular.ttf", size);
        return ttf ? std::vector<unsigned char>(ttf, ttf + size) : std::vector<unsigned char>{};
    }();
    return font;
}

// Headless options drawing with it at scale 1 (the library's font when it is missing).
inline HeadlessImGui::Options options(ImVec2 display = ImVec2(1280, 800))
{
    HeadlessImGui::Options o{display, 1.0f / 60.0f, {}};
    if (!bytes().empty()) // the bytes stay for the whole run, as the resource cache keeps them
        o.add_fonts = [](ImFontAtlas* atlas) { UIStyle::add_app_font(atlas, bytes().data(), bytes().size(), 1.0f); };
    return o;
}

} // namespace AppFont
