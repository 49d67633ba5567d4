#include "ui/ui_style.h"

#include "ui/font_check.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

float global_scale = 1.0f;

namespace UIStyle {
namespace {

// A ring of fixed text buffers, one ring per thread and formatter.
template <int Count, int Size>
struct BufferRing {
    char buffers[Count][Size];
    int next = 0;
    char (&take())[Size]
    {
        char(&b)[Size] = buffers[next];
        next = (next + 1) % Count;
        return b;
    }
};

// snprintf with a fixed-point format; when the text would be cut off (a huge
// value), the shortest "%g" form is written instead so the magnitude stays right.
template <int Size>
void format_number(char (&buf)[Size], const char* fixed_format, double value)
{
    int n = std::snprintf(buf, Size, fixed_format, value);
    if (n < 0 || n >= Size)
        std::snprintf(buf, Size, "%g", value);
}

} // namespace

const char* format_ticker(std::string_view symbol)
{
    thread_local BufferRing<4, 32> ring;
    char* buf = ring.take();
    std::string_view shown = symbol;
    const auto usdt = symbol.find("USDT");
    if (usdt != std::string_view::npos && usdt + 4 == symbol.size())
        shown = symbol.substr(0, usdt);
    const std::size_t n = std::min<std::size_t>(shown.size(), 31);
    std::memcpy(buf, shown.data(), n);
    buf[n] = '\0';
    return buf;
}

const char* fmt_price(double value)
{
    thread_local BufferRing<4, 32> ring;
    auto& buf = ring.take();
    const char* format = value >= 1.0 ? "%.2f" : value >= 0.001 ? "%.6f" : "%.8f";
    format_number(buf, format, value);
    return buf;
}

const char* fmt_amount(double value)
{
    thread_local BufferRing<8, 64> ring;
    auto& buf = ring.take();
    format_number(buf, "%.8f", value);
    trim_decimal_zeros(buf);
    return buf;
}

void trim_decimal_zeros(char* text)
{
    // Only a fixed-point text: the zeros of "1e+100" or "inf" are not decimals.
    std::size_t len = std::strlen(text);
    if (len < 2 || !std::strchr(text, '.') || std::strchr(text, 'e') || std::strchr(text, 'E'))
        return;
    while (len > 1 && text[len - 1] == '0')
        text[--len] = '\0';
    if (len > 1 && text[len - 1] == '.')
        text[--len] = '\0';
}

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
}

} // namespace UIStyle
