// ctest-libs: ui test_support
// ctest-labels: tsan asan
#include "ui/font_check.h"
#include "ui/resources.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "tests/support/drawn_text.h"
#include "tests/support/drawn_vertices.h"
#include "tests/support/headless_imgui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

namespace {

TEST(Formatters, Table)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* price;
        const char* amount;
    } cases[] = {
        {1.0, "1.00", "1"},
        {0.5, "0.500000", "0.5"},
        {0.001, "0.001000", "0.001"},
        {0.0005, "0.00050000", "0.0005"},
        {1.5, "1.50", "1.5"},
        {2.0, "2.00", "2"},
        {0.0, "0.00000000", "0"},
        {12345.678, "12345.678", "12345.678"},   // no decimal of its own rounded away
        {0.000000001, "0.00000000", "0"},            // below the last decimal
        {-5.25, "-5.25000000", "-5.25"},             // negative values take the smallest-value format
        {-0.1, "-0.10000000", "-0.1"},
        {1e300, "1e+300", "1e+300"},                 // too long for a buffer: shortest form, magnitude kept
        {-1e40, "-1e+40", "-1e+40"},                 // past the digits a double holds: no made-up digits
        {1e20, "1e+20", "1e+20"},
        {inf, "inf", "inf"},
        {nan, "nan", "nan"},
        // Amounts read as the exchange's decimal: no digit the double does not hold.
        {250000000.1, "250000000.10", "250000000.1"},
        {98765432.1, "98765432.10", "98765432.1"},
        {123456789012.34, "123456789012.34", "123456789012.34"},
        {12345678.12345678, "12345678.1234568", "12345678.1234568"}, // rounded at the 15th digit
        {0.1 + 0.2, "0.300000", "0.3"},
        {1e-8, "0.00000001", "0.00000001"},
        {999999999999999.0, "999999999999999", "999999999999999"},
        {2.2612, "2.2612", "2.2612"},                // not "2.26"
        {0.00123456, "0.00123456", "0.00123456"},    // not "0.001235"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(UIStyle::fmt_price(c.value), c.price);
        EXPECT_STREQ(UIStyle::fmt_amount(c.value), c.amount);
    }
}

// A price with at least its symbol's decimals and its own where it has more (up to
// 8), never digits the double lacks.
TEST(Formatters, PriceAtTheSymbolsPrecision)
{
    const struct {
        double value;
        int decimals;
        const char* shown;
    } cases[] = {
        {2.4567, 4, "2.4567"},   {2.4567, 2, "2.4567"},     {42000.5, 2, "42000.50"}, {0.00001234, 8, "0.00001234"},
        {0.00001234, 4, "0.00001234"},                      // an old order's price after the tick grew
        {100.0, 0, "100"},       {1.5, -3, "1.5"},          {1.5, 12, "1.50000000"},  // clamped to 0 .. 8
        {0.123456789, -1, "0.12345679"},                    // 8 decimals at most
        {250000000.1, 8, "250000000.100000"},               // 15 digits at most
        {1e20, 2, "1e+20"},      {-2.5, 2, "-2.50"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(UIStyle::fmt_price(c.value, c.decimals), c.shown) << c.value << " at " << c.decimals;
}

TEST(Formatters, GroupedWholeNumbers)
{
    const struct {
        long long value;
        const char* shown;
    } cases[] = {
        {1234567, "1.234.567"}, {999, "999"}, {1000, "1.000"}, {0, "0"}, {100000, "100.000"},
        {-1000, "-1.000"}, {-12, "-12"}, {9223372036854775807LL, "9.223.372.036.854.775.807"},
        {-9223372036854775807LL - 1, "-9.223.372.036.854.775.808"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(UIStyle::fmt_grouped(c.value), c.shown) << c.value;
    EXPECT_STREQ(UIStyle::fmt_grouped(1234567, ','), "1,234,567");
}

TEST(Formatters, TickerDropsOnlyATrailingUsdt)
{
    const struct {
        const char* symbol;
        const char* shown;
    } cases[] = {
        {"BTCUSDT", "BTC"},
        {"ETHBTC", "ETHBTC"},
        {"USDT", ""},
        {"USDTBRL", "USDTBRL"},
        {"USDTUSDT", "USDTUSDT"}, // the first "USDT" does not end it
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(UIStyle::format_ticker(c.symbol), c.shown) << c.symbol;
    const std::string long_symbol(40, 'A');
    EXPECT_EQ(std::string(UIStyle::format_ticker(long_symbol)), std::string(31, 'A'));
}

TEST(Formatters, BuffersRotate)
{
    const char* first_price = UIStyle::fmt_price(1.0);
    for (int i = 0; i < 3; ++i)
        UIStyle::fmt_price(2.0);
    EXPECT_STREQ(first_price, "1.00"); // still valid after 3 more calls
    EXPECT_EQ(UIStyle::fmt_price(5.0), first_price); // the 5th call reuses the first buffer
    EXPECT_STREQ(first_price, "5.00");

    const char* first_amount = UIStyle::fmt_amount(1.0);
    for (int i = 0; i < 7; ++i)
        UIStyle::fmt_amount(2.0);
    EXPECT_STREQ(first_amount, "1");
    EXPECT_EQ(UIStyle::fmt_amount(3.0), first_amount);

    const char* first_ticker = UIStyle::format_ticker("BTCUSDT");
    for (int i = 0; i < 3; ++i)
        UIStyle::format_ticker("X");
    EXPECT_EQ(UIStyle::format_ticker("ETHUSDT"), first_ticker);
}

// The strategy thread formats while the UI thread holds its texts.
TEST(Formatters, ThreadsDoNotOverwriteEachOther)
{
    const char* price = UIStyle::fmt_price(123.0);
    const char* amount = UIStyle::fmt_amount(0.25);
    std::thread other([] {
        for (int i = 0; i < 100; ++i) {
            UIStyle::fmt_price(i);
            UIStyle::fmt_amount(i);
            UIStyle::format_ticker("SOLUSDT");
        }
    });
    other.join();
    EXPECT_STREQ(price, "123.00");
    EXPECT_STREQ(amount, "0.25");
}

int style_stack_depth()
{
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.ColorStack.Size + g.StyleVarStack.Size;
}

// A text too wide for its room is cut on a character boundary and ends in "…".
TEST(WindowHelpers, CutToWidthEndsInAnEllipsis)
{
    // One unit per character (a UTF-8 sequence is one character).
    auto width = [](std::string_view t) {
        float n = 0;
        for (unsigned char c : t)
            n += (c & 0xC0) != 0x80 ? 1.0f : 0.0f;
        return n;
    };
    const struct {
        const char* text;
        float room;
        const char* shown;
    } cases[] = {
        {"250000000.1", 11, "250000000.1"},                 // fits exactly
        {"250000000.123456", 11, "250000000.\xE2\x80\xA6"}, // 10 characters and the mark
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xE2\x80\xA6"}, // never half a character
        {"abc", 0.5f, "\xE2\x80\xA6"},                    // no room: the mark alone
        {"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WinUI::cut_to_width(c.text, c.room, width), c.shown) << c.text << " in " << c.room;
}

// A paste goes into a field whole or not at all: one the field would have to join
// ("5\t6" read as "56") or cut to its buffer leaves the field as it was, also when
// it was to replace a selection (which the library deletes before finding no room).
TEST(WindowHelpers, APasteIsTakenWholeOrNotAtAll)
{
    const std::string twos(31, '2'); // with its end a 32-byte buffer's whole room
    const struct {
        bool select_all; // else the paste goes after "30000"
        std::string paste;
        std::string field; // afterwards
    } cases[] = {
        {true, twos, twos},
        {true, twos.substr(1) + "\r\n", twos.substr(1)}, // a copied cell's line break
        {true, "\n0.5", "0.5"},
        {false, "\t7", "300007"},
        {true, "5\t6", "30000"},
        {true, "5\n6", "30000"},
        {true, "5\x7F" "6", "5\x7F" "6"}, // kept as it stands: the field shows it, a number field refuses it
        {true, twos + "2", "30000"},
        {true, "\xE2\x82\xAC" + twos.substr(2), "30000"}, // 32 bytes and the end: the euro sign takes 3
        {true, std::string(10000, '3'), "30000"},
        {false, twos.substr(4), "30000"},
        {false, twos.substr(5), "30000" + twos.substr(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.select_all ? "over all: " : "after: ") + c.paste.substr(0, 40));
        HeadlessImGui ui;
        char field[32] = "30000";
        const auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 100));
            ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
            WinUI::input_text_as_typed("##field", nullptr, field, sizeof field);
            ImGui::End();
        };
        ui.click(ImVec2(50, 15), draw);
        ui.modifiers(c.select_all, false, false);
        ui.press_key(c.select_all ? ImGuiKey_A : ImGuiKey_End, draw);
        ui.modifiers(false, false, false);
        ui.paste(c.paste.c_str(), draw);
        ui.click(ImVec2(350, 80), draw); // leaves the field
        EXPECT_EQ(std::string(field), c.field);
    }
}

// A refused paste is said: "0.001" selected and a 36-character paste once left the
// field as it was, without a word, and the order went out for 0.001. The field is
// outlined red and its tooltip gives the reason, while in use and on hover, until
// its text is edited, by typing or by its owner.
TEST(WindowHelpers, ARefusedPasteIsSaidUntilTheFieldIsEdited)
{
    HeadlessImGui ui;
    char field[32] = "0.001";
    std::string refusal;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 100));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        WinUI::input_text_as_typed("##field", nullptr, field, sizeof field);
        refusal = WinUI::refused_paste("##field");
        ImGui::End();
    };
    const auto tooltip_text = [&] {
        for (ImGuiWindow* w : ui.context()->Windows)
            if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip))
                return drawn_text(w);
        return std::string();
    };
    const ImRect field_area(0, 0, 400, 40);
    const ImU32 red = ImGui::ColorConvertFloat4ToU32(UIStyle::chart.bear);
    const auto outlined = [&] { return !vertices_within(ui.draw_data(), red, field_area).IsInverted(); };

    ui.click(ImVec2(50, 15), draw);
    ui.modifiers(true, false, false);
    ui.press_key(ImGuiKey_A, draw);
    ui.modifiers(false, false, false);
    ui.paste("0.0020000000000000000000000000000001", draw);
    ui.frames(2, draw); // a tooltip is measured in its first frame and drawn from the next
    EXPECT_STREQ(field, "0.001");
    EXPECT_EQ(refusal.substr(0, refusal.find('\n')), "Too long to paste: 36 characters");
    EXPECT_EQ(tooltip_text().rfind("Toolongtopaste:36characters", 0), 0u) << tooltip_text();
    EXPECT_TRUE(outlined());

    // Out of use it stays said, on hover.
    ui.click(ImVec2(350, 80), draw);
    ui.frames(2, draw);
    EXPECT_FALSE(refusal.empty());
    EXPECT_TRUE(outlined());
    EXPECT_EQ(tooltip_text(), "");
    ui.mouse_move(ImVec2(50, 15));
    ui.frames(2, draw);
    EXPECT_NE(tooltip_text().find("Toolongtopaste"), std::string::npos);

    // A paste the field would join has its own reason; a typed key ends it.
    ui.click(ImVec2(50, 15), draw);
    ui.paste("1\n5", draw);
    ui.frame(draw);
    EXPECT_STREQ(field, "0.001");
    EXPECT_EQ(refusal.rfind("Not pasted: a line break", 0), 0u) << refusal;
    ui.type_text("5");
    ui.frames(2, draw);
    EXPECT_STREQ(field, "0.0015");
    EXPECT_EQ(refusal, "");
    EXPECT_FALSE(outlined());
    EXPECT_EQ(tooltip_text(), "");

    // A text its owner replaces ends it too: the refusal was about the text before.
    ui.paste(std::string(40, '9').c_str(), draw);
    ui.click(ImVec2(350, 80), draw);
    EXPECT_FALSE(refusal.empty());
    std::strcpy(field, "");
    ui.frame(draw);
    EXPECT_EQ(refusal, "");
}

// Each helper pushes exactly what its callers pop.
TEST(WindowHelpers, PushCountsMatchThePops)
{
    HeadlessImGui ui;
    const struct {
        const char* name;
        std::function<void()> push;
        int colours, values;
    } cases[] = {
        {"window", [] { WinUI::push_window_style(); }, 2, 2},
        {"button", [] { WinUI::push_btn_style(); }, 4, 0},
        {"dropdown", [] { WinUI::push_dropdown_style(1.5f, 4, 2.5f, 2, 8); }, 11, 4},
        {"scrollbar", [] { WinUI::push_scrollbar_style(1.0f); }, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.frame([&] {
            const ImGuiContext& g = *ImGui::GetCurrentContext();
            c.push();
            EXPECT_EQ(g.ColorStack.Size, c.colours);
            EXPECT_EQ(g.StyleVarStack.Size, c.values);
            ImGui::PopStyleColor(c.colours);
            ImGui::PopStyleVar(c.values);
        });
    }
}

TEST(WindowHelpers, DropdownStyleScalesItsSizes)
{
    HeadlessImGui ui;
    ui.frame([] {
        WinUI::push_dropdown_style(2.0f, 4, 2.5f, 3, 8);
        const ImGuiStyle& style = ImGui::GetStyle();
        EXPECT_FLOAT_EQ(style.FramePadding.x, 8.0f);
        EXPECT_FLOAT_EQ(style.FramePadding.y, 5.0f);
        EXPECT_FLOAT_EQ(style.FrameRounding, 6.0f);
        EXPECT_FLOAT_EQ(style.FrameBorderSize, 1.0f);
        EXPECT_FLOAT_EQ(style.WindowPadding.x, 16.0f);
        EXPECT_FLOAT_EQ(style.WindowPadding.y, 12.0f);
        ImGui::PopStyleColor(11);
        ImGui::PopStyleVar(4);
    });
}

TEST(WindowHelpers, ScrollbarWidthFollowsTheStyle)
{
    HeadlessImGui ui;
    ui.frame([] {
        ImGui::GetStyle().ScrollbarSize = 14.0f;
        WinUI::push_scrollbar_style(2.0f);
        EXPECT_FLOAT_EQ(ImGui::GetStyle().ScrollbarSize, 14.0f - 8.0f);
        ImGui::PopStyleColor(2);
        ImGui::PopStyleVar();
        ImGui::GetStyle().ScrollbarSize = 3.0f;
        WinUI::push_scrollbar_style(2.0f);
        EXPECT_FLOAT_EQ(ImGui::GetStyle().ScrollbarSize, 20.0f);
        ImGui::PopStyleColor(2);
        ImGui::PopStyleVar();
    });
}

TEST(WindowHelpers, StyledTableLeavesThePopsToTheCallerOnlyWhenItBegins)
{
    HeadlessImGui ui;
    ui.frame([] {
        ImGui::Begin("open");
        ASSERT_TRUE(WinUI::begin_styled_table("t", 2));
        EXPECT_TRUE(ImGui::GetCurrentTable()->Flags & ImGuiTableFlags_Resizable);
        EXPECT_TRUE(ImGui::GetCurrentTable()->Flags & ImGuiTableFlags_PadOuterX);
        ImGui::EndTable();
        EXPECT_EQ(style_stack_depth(), 6);
        ImGui::PopStyleVar(1);
        ImGui::PopStyleColor(5);
        ImGui::End();

    });
    bool began = true;
    ui.frames(2, [&] {
        ImGui::SetNextWindowCollapsed(true);
        ImGui::Begin("collapsed"); // items are skipped: the table does not begin
        began = WinUI::begin_styled_table("t", 2);
        if (began) {
            ImGui::EndTable();
            ImGui::PopStyleVar(1);
            ImGui::PopStyleColor(5);
        }
        EXPECT_EQ(style_stack_depth(), 0);
        ImGui::End();
    });
    EXPECT_FALSE(began);
}

TEST(WindowHelpers, HeaderPlacesTheButtonRowOnTheRight)
{
    HeadlessImGui ui;
    ui.frame([] {
        ImGui::SetNextWindowSize(ImVec2(500, 300));
        ImGui::Begin("w");
        WinUI::begin_header("##h", "TITLE", 2.0f, 100.0f, 0.0f);
        EXPECT_FLOAT_EQ(ImGui::GetWindowHeight(), 72.0f);
        const ImVec2 cursor = ImGui::GetCursorPos();
        EXPECT_FLOAT_EQ(cursor.x, ImGui::GetWindowWidth() - 100.0f);
        EXPECT_FLOAT_EQ(cursor.y, (72.0f - 48.0f) / 2.0f);
        EXPECT_FLOAT_EQ(ImGui::GetCurrentWindow()->FontWindowScale, 1.0f);
        ImGui::EndChild();
        ImGui::End();
    });
}

TEST(WindowHelpers, SnapKeepsWindowsClearOfTheBars)
{
    const ImVec2 viewport(0, 0);
    const struct {
        ImVec2 pos, expected;
    } cases[] = {
        {{10, 10}, {40, 52}},     // both below the limits
        {{10, 300}, {40, 300}},   // only x
        {{500, 0}, {500, 52}},    // only y
        {{40, 52}, {40, 52}},     // at the limits: untouched
        {{600, 400}, {600, 400}}, // clear of both
    };
    for (const auto& c : cases) {
        const ImVec2 got = WinUI::snapped_position(c.pos, viewport, 38, 50, 1.0f);
        EXPECT_FLOAT_EQ(got.x, c.expected.x);
        EXPECT_FLOAT_EQ(got.y, c.expected.y);
    }
    const ImVec2 scaled = WinUI::snapped_position({0, 0}, {100, 20}, 76, 100, 2.0f);
    EXPECT_FLOAT_EQ(scaled.x, 180.0f);
    EXPECT_FLOAT_EQ(scaled.y, 124.0f);

    HeadlessImGui ui;
    ImVec2 moved;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(5, 5), ImGuiCond_Once);
        ImGui::Begin("snapped");
        WinUI::snap_window(38, 50, 1.0f);
        ImGui::End();
    };
    ui.frames(2, draw);
    moved = ui.find_window("snapped")->Pos;
    EXPECT_FLOAT_EQ(moved.x, 40.0f);
    EXPECT_FLOAT_EQ(moved.y, 52.0f);
}

// One disabled look whatever the caller pushed: plain face, grey label, the kit's alpha,
// no click; icons drawn by hand fade by the same alpha.
TEST(WindowHelpers, DisabledLookOverridesTheCallersColoursAndBlocksClicks)
{
    HeadlessImGui ui;
    bool clicked = false;
    ImVec4 face, label;
    float alpha = 0.0f;
    int pushed = -1;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.07f, 0.72f, 0.53f, 1.0f)); // a caller's bright face
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        const int before = g.ColorStack.Size + g.StyleVarStack.Size;
        WinUI::begin_disabled(true);
        pushed = g.ColorStack.Size + g.StyleVarStack.Size - before;
        face = ImGui::GetStyleColorVec4(ImGuiCol_Button);
        label = ImGui::GetStyleColorVec4(ImGuiCol_Text);
        alpha = ImGui::GetStyle().Alpha;
        ImGui::SetCursorScreenPos(ImVec2(10, 10));
        clicked |= ImGui::Button("b", ImVec2(40, 20));
        WinUI::end_disabled(true);
        WinUI::begin_disabled(false); // nothing pushed, nothing popped
        WinUI::end_disabled(false);
        ImGui::PopStyleColor();
        ImGui::End();
    };
    ui.click(ImVec2(30, 20), draw);
    EXPECT_FALSE(clicked);
    EXPECT_EQ(pushed, 5);
    EXPECT_FLOAT_EQ(face.x, UIStyle::global.button.x);
    EXPECT_FLOAT_EQ(label.x, UIStyle::kDisabledText.x);
    EXPECT_FLOAT_EQ(alpha, UIStyle::kDisabledAlpha);
    ui.frame([] {
        EXPECT_EQ(WinUI::icon_tint(ImVec4(1, 1, 1, 1), true) >> IM_COL32_A_SHIFT, 255u);
        EXPECT_EQ(WinUI::icon_tint(ImVec4(1, 1, 1, 1), false) >> IM_COL32_A_SHIFT,
                  static_cast<ImU32>(UIStyle::kDisabledAlpha * 255.0f + 0.5f));
    });
}

TEST(Theme, ApplyScalesThenSetsTheLook)
{
    HeadlessImGui ui;
    ui.frame([] {});
    const float default_grab = ImGui::GetStyle().GrabMinSize;
    UIStyle::apply_theme(2.0f);
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_FLOAT_EQ(style.GrabMinSize, default_grab * 2.0f);
    EXPECT_FLOAT_EQ(style.WindowRounding, 4.0f);
    EXPECT_FLOAT_EQ(style.FrameRounding, 3.0f);
    EXPECT_FLOAT_EQ(style.WindowPadding.x, 5.0f);
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_WindowBg].x, 0.106f);
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_ResizeGrip].w, 0.0f);
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_SeparatorActive].y, 0.298f);
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_ModalWindowDimBg].w, 0.7f);
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_ModalWindowDimBg].x, 0.0f);
    EXPECT_FLOAT_EQ(style.DisabledAlpha, UIStyle::kDisabledAlpha);
}

// The font of the pack covers every non-ASCII glyph the windows draw.
TEST(Theme, AppFontHasTheGlyphsTheUiDraws)
{
    const std::string path = std::string(Z_APP_DIR) + "/resources.dat";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not built (target resource_pack)";
    ResourceManager rm;
    ASSERT_TRUE(rm.Load(path));
    std::size_t size = 0;
    const unsigned char* ttf = rm.GetResource("JetBrainsMono-Regular.ttf", size);
    ASSERT_NE(ttf, nullptr);

    ImFont* font = nullptr;
    HeadlessImGui::Options options;
    options.add_fonts = [&](ImFontAtlas* atlas) { font = UIStyle::add_app_font(atlas, ttf, size, 1.0f); };
    HeadlessImGui ui(options);
    ASSERT_NE(font, nullptr);
    EXPECT_FLOAT_EQ(font->FontSize, 14.0f);
    const ImWchar needed[] = {
        'A', 0x00B0 /* ° */, 0x0416 /* Ж */, 0x0436 /* ж */, 0x0402 /* Ђ */, 0x2013 /* – */, 0x2014 /* — */,
        0x201C /* “ */, 0x2026 /* … */, 0x2192 /* → */, 0x2264 /* ≤ */, 0x2265 /* ≥ */, 0x25CF /* ● */,
        0x2713 /* ✓ */,
    };
    for (ImWchar c : needed)
        EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << int(c);
}

// The pack's font bytes, or empty when the pack is not built.
std::vector<unsigned char> PackFont()
{
    const std::string path = std::string(Z_APP_DIR) + "/resources.dat";
    ResourceManager rm;
    std::size_t size = 0;
    const unsigned char* ttf = rm.Load(path) ? rm.GetResource("JetBrainsMono-Regular.ttf", size) : nullptr;
    return ttf ? std::vector<unsigned char>(ttf, ttf + size) : std::vector<unsigned char>{};
}

uint32_t U32At(const std::vector<unsigned char>& f, std::size_t at)
{
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}

void PutU32At(std::vector<unsigned char>& f, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        f[at + i] = (unsigned char)(v >> (24 - 8 * i));
}

// The directory record of a table, or 0.
std::size_t TableRecord(const std::vector<unsigned char>& f, const char* tag)
{
    const std::size_t count = std::size_t(f[4]) << 8 | f[5];
    for (std::size_t i = 0; i < count; ++i)
        if (std::memcmp(&f[12 + 16 * i], tag, 4) == 0)
            return 12 + 16 * i;
    return 0;
}

// A damaged or cut-short font never reaches the atlas (whose reader would end the
// program): the default font takes its place, and the atlas builds.
TEST(Theme, DamagedFontFallsBackToTheDefault)
{
    const std::vector<unsigned char> good = PackFont();
    if (good.empty())
        GTEST_SKIP() << "resources.dat is not built (target resource_pack)";
    ASSERT_TRUE(FontCheck::is_usable_truetype(good.data(), good.size()));

    struct Case {
        std::string name;
        std::function<void(std::vector<unsigned char>&)> damage;
    };
    std::vector<Case> cases = {
        {"random bytes", [](auto& f) { for (std::size_t i = 0; i < f.size(); ++i) f[i] = (unsigned char)(i * 7919 >> 3); }},
        {"zeroed header", [](auto& f) { std::fill(f.begin(), f.begin() + 12, 0); }},
        {"a table past the end", [](auto& f) { PutU32At(f, TableRecord(f, "glyf") + 8, uint32_t(f.size() - 10)); }},
        {"a huge table count", [](auto& f) { f[4] = f[5] = 0xFF; }},
        {"no character map", [](auto& f) { std::memcpy(&f[TableRecord(f, "cmap")], "xxxx", 4); }},
        {"a glyph location past its table", [](auto& f) {
             const std::size_t loca = U32At(f, TableRecord(f, "loca") + 8);
             PutU32At(f, loca + 4, 0x7FFFFFF0); }},
        {"a collection naming a font past the end", [](auto& f) {
             std::memcpy(f.data(), "ttcf", 4); PutU32At(f, 4, 0x00010000); PutU32At(f, 8, 1);
             PutU32At(f, 12, uint32_t(f.size())); }},
    };
    for (std::size_t cut : {std::size_t(4), std::size_t(11), std::size_t(12), std::size_t(100),
                            std::size_t(1000), good.size() / 2, good.size() - 1})
        cases.push_back({"cut to " + std::to_string(cut) + " bytes", [cut](auto& f) { f.resize(cut); }});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> font_bytes = good;
        c.damage(font_bytes);
        EXPECT_FALSE(FontCheck::is_usable_truetype(font_bytes.data(), font_bytes.size()));
        ImFont* font = nullptr;
        HeadlessImGui::Options options;
        options.add_fonts = [&](ImFontAtlas* atlas) {
            testing::internal::CaptureStderr();
            font = UIStyle::add_app_font(atlas, font_bytes.data(), font_bytes.size(), 1.0f);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("font is damaged"), std::string::npos) << err;
        };
        HeadlessImGui ui(options); // builds the atlas
        ASSERT_NE(font, nullptr);
        EXPECT_NE(font->FindGlyphNoFallback('A'), nullptr);
        EXPECT_FLOAT_EQ(font->FontSize, 13.0f); // the library's default font
    }
}

TEST(Theme, MissingFontFallsBackToTheDefault)
{
    ImFont* font = nullptr;
    HeadlessImGui::Options options;
    options.add_fonts = [&](ImFontAtlas* atlas) { font = UIStyle::add_app_font(atlas, nullptr, 0, 1.0f); };
    HeadlessImGui ui(options);
    ASSERT_NE(font, nullptr);
    EXPECT_NE(font->FindGlyphNoFallback('A'), nullptr);
}

} // namespace
