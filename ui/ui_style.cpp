#include "ui/ui_style.h"

#include "core/number_text.h"
#include "ui/font_check.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

float global_scale = 1.0f;

namespace UIStyle {

const char* format_ticker(std::string_view symbol) { return NumberText::ticker(symbol); }
const char* fmt_price(double value) { return NumberText::price(value); }
const char* fmt_price(double value, int decimals) { return NumberText::price(value, decimals); }
const char* fmt_amount(double value) { return NumberText::amount(value); }
const char* fmt_amount(double value, int decimals) { return NumberText::amount(value, decimals); }
const char* fmt_grouped(long long value, char separator) { return NumberText::grouped(value, separator); }
void trim_decimal_zeros(char* text) { NumberText::trim_decimal_zeros(text); }

} // namespace UIStyle

namespace UIStyle {

const ImWchar* font_glyph_ranges()
{
    static const ImVector<ImWchar> ranges = [] {
        static const ImWchar extra[] = {
            0x2010, 0x205E, // general punctuation: dashes, quotes, ellipsis
            0x2190, 0x21FF, // arrows
            0x2200, 0x22FF, // mathematical operators
            0x25A0, 0x25FF, // geometric shapes
            0x2713, 0x2717, // check and cross marks
            0,
        };
        ImFontAtlas scratch; // only for its range tables
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(scratch.GetGlyphRangesDefault());
        builder.AddRanges(scratch.GetGlyphRangesCyrillic());
        builder.AddRanges(extra);
        ImVector<ImWchar> built;
        builder.BuildRanges(&built);
        return built;
    }();
    return ranges.Data;
}

ImFont* add_app_font(ImFontAtlas* atlas, const unsigned char* ttf, std::size_t ttf_size, float scale)
{
    ImFont* font = nullptr;
    if (ttf && ttf_size > 0) {
        // A damaged font would end the program when the atlas is built.
        if (FontCheck::is_usable_truetype(ttf, ttf_size)) {
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false; // the resource cache keeps the bytes until exit
            // The atlas API takes a mutable pointer but never writes to data it does not own.
            font = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(ttf), int(ttf_size), 14.0f * scale,
                                               &config, font_glyph_ranges());
        } else {
            std::fprintf(stderr, "zelkmar: the application font is damaged; using the default font\n");
        }
    }
    if (!font)
        font = atlas->AddFontDefault();
    return font;
}

void apply_theme(float scale)
{
    ImGuiStyle& style = ImGui::GetStyle();
    style.ScaleAllSizes(scale);
    style.WindowRounding = 4.0f;
    style.ChildRounding = 4.0f;
    style.FrameRounding = 3.0f;
    style.WindowPadding = ImVec2(5.0f, 5.0f);
    const ImVec4 title(0.106f, 0.114f, 0.137f, 1.0f);
    const ImVec4 clear(0.0f, 0.0f, 0.0f, 0.0f);
    const ImVec4 separator(0.275f, 0.298f, 0.325f, 1.0f);
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = title;
    c[ImGuiCol_TitleBg] = title;
    c[ImGuiCol_TitleBgActive] = title;
    c[ImGuiCol_TitleBgCollapsed] = title;
    c[ImGuiCol_Border] = ImVec4(0.15f, 0.15f, 0.18f, 1.0f);
    c[ImGuiCol_ResizeGrip] = clear;
    c[ImGuiCol_ResizeGripHovered] = clear;
    c[ImGuiCol_ResizeGripActive] = clear;
    c[ImGuiCol_SeparatorHovered] = separator;
    c[ImGuiCol_SeparatorActive] = separator;
    // The modal dimming is drawn when the frame is rendered, with the style's colour
    // at that time, so the dialogs' own push of this colour cannot reach it.
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.7f);
    style.DisabledAlpha = kDisabledAlpha;
}

} // namespace UIStyle
