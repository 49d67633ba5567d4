// ctest-libs: app test_support
#include "app/side_bar.h"
#include "ui/ui_style.h"
#include "tests/support/headless_imgui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace {

// Button centres for a 1280 x 800 viewport at scale 1.
constexpr float kX = 19.0f;
// Centre of the 24 px logo, whose top is at 16 (as BarIsANarrowFullHeightStripAtTheLeft checks):
// 16 + 12 = 28.
constexpr float kLogoY = 16.0f + 12.0f;
// Centre y of the k-th button under the logo, 38 px apart: k = 1 gives 81, k = 5 gives 81 + 4 * 38
// = 233, k = 7 gives 309.
float top_button_y(int k) // k = 1..7
{
    return 16.0f + 24.0f + 18.0f + 13.0f + float(k - 1) * 38.0f + 10.0f;
}
// Exit's 20 px icon starts at 800 - 36 = 764, so its centre is 764 + 10 = 774.
constexpr float kExitY = 800.0f - 16.0f - 10.0f;
// 800 - 16 - 20 - 18 - 10 = 736, the settings button above exit.
constexpr float kSettingsY = 800.0f - 16.0f - 20.0f - 18.0f - 10.0f;

// Ids start at 1 and run to kLogoBig = 11, so each icon has its own nonzero texture that image()
// can find among the drawn images.
enum Tex : uint32_t { kLogo = 1, kPortfolio, kCharts, kFeed, kSchema, kPrism, kAi, kGlobe, kSettings, kExit, kLogoBig };

class SideBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar.tex_logo = kLogo;
        bar.tex_portfolio = kPortfolio;
        bar.tex_charts = kCharts;
        bar.tex_feed = kFeed;
        bar.tex_schema = kSchema;
        bar.tex_prism = kPrism;
        bar.tex_ai = kAi;
        bar.tex_globe = kGlobe;
        bar.tex_settings = kSettings;
        bar.tex_exit = kExit;
        bar.tex_logo_big = kLogoBig;
        // Starts the pointer far from the bar so no button is hovered until a test moves it.
        ui.mouse_move(ImVec2(900, 700)); // away from everything
    }

    // Each frame renders the bar with a fresh flag and appends the result, so exit_frames holds
    // one entry per rendered frame, in order.
    std::function<void()> drawer()
    {
        return [this] {
            bool exit = false; // main resets the flag before each call
            bar.render(exit);
            exit_frames.push_back(exit);
        };
    }
    void draw() { ui.frame(drawer()); }
    void click(ImVec2 pos) { ui.click(pos, drawer()); }

    // Copies the drawn images into last_images and returns a pointer into that copy, so it stays
    // valid only until the next image() or tint() call.
    const HeadlessImGui::DrawnImage* image(uint32_t texture) const
    {
        last_images = ui.images();
        for (const auto& img : last_images)
            if (img.texture == reinterpret_cast<ImTextureID>(intptr_t(texture)))
                return &img;
        return nullptr;
    }
    // An icon that was not drawn gives -1 in every channel, which no expected colour matches.
    ImVec4 tint(uint32_t texture) const
    {
        const auto* img = image(texture);
        return img ? img->tint : ImVec4(-1, -1, -1, -1);
    }

    SideBar bar;
    HeadlessImGui ui;
    std::vector<bool> exit_frames;
    mutable std::vector<HeadlessImGui::DrawnImage> last_images;
};

// Each channel may differ by 0.01 from the wanted colour.
void expect_colour(const ImVec4& got, const ImVec4& want)
{
    EXPECT_NEAR(got.x, want.x, 0.01f);
    EXPECT_NEAR(got.y, want.y, 0.01f);
    EXPECT_NEAR(got.z, want.z, 0.01f);
    EXPECT_NEAR(got.w, want.w, 0.01f);
}

const ImVec4 kActive(0.25f, 0.45f, 0.92f, 1), kHovered(1, 1, 1, 1), kIdle(0.7f, 0.7f, 0.7f, 1);

TEST_F(SideBarTest, BarIsANarrowFullHeightStripAtTheLeft)
{
    draw();
    const ImGuiWindow* w = ui.find_window("##SideBar");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Pos.x, 0.0f);
    EXPECT_FLOAT_EQ(w->Pos.y, 0.0f);
    // 38 px wide at scale 1, so kX = 19 is its middle.
    EXPECT_FLOAT_EQ(w->Size.x, 38.0f);
    EXPECT_FLOAT_EQ(w->Size.y, 800.0f);
    // All eleven icons but the big logo, at their squares.
    EXPECT_EQ(ui.images().size(), 10u);
    const auto* logo = image(kLogo);
    ASSERT_NE(logo, nullptr);
    // 7 + 24 / 2 = 19, the logo is centred on kX.
    EXPECT_FLOAT_EQ(logo->min.x, 7.0f);
    EXPECT_FLOAT_EQ(logo->min.y, 16.0f);
    EXPECT_FLOAT_EQ(logo->max.x - logo->min.x, 24.0f);
    const auto* exit = image(kExit);
    ASSERT_NE(exit, nullptr);
    EXPECT_FLOAT_EQ(exit->min.y, 800.0f - 36.0f);
    EXPECT_FLOAT_EQ(exit->max.x - exit->min.x, 20.0f);
}

TEST_F(SideBarTest, ButtonsSelectTheirTabs)
{
    const struct {
        const char* name;
        ImVec2 at;
        int tab;
    } cases[] = {
        {"Portfolio", {kX, top_button_y(1)}, 3}, {"Market", {kX, top_button_y(2)}, 0},
        {"Strategies", {kX, top_button_y(3)}, 1}, {"Prism", {kX, top_button_y(4)}, 2},
        {"World", {kX, top_button_y(5)}, 4},     {"Settings", {kX, kSettingsY}, 5},
    };
    // Starting at 5 makes every case's tab differ from the one before (5, 3, 0, 1, 2, 4, 5), so
    // each click has to change it.
    bar.active_tab = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.at);
        EXPECT_EQ(bar.active_tab, c.tab);
        EXPECT_EQ(ui.mouse_cursor(), ImGuiMouseCursor_Hand);
    }
    // No button but exit may raise the flag, in any frame.
    for (bool e : exit_frames)
        EXPECT_FALSE(e);
}

// They have no tab yet: drawn disabled (faded icon, no hover tint, no hand) with a tooltip.
TEST_F(SideBarTest, NewsfeedAndAiCoreAreDisabledAndOnlyShowTooltips)
{
    bar.active_tab = 2;
    // Disabled icons keep the idle colour but take the disabled alpha.
    const ImVec4 faded_idle(kIdle.x, kIdle.y, kIdle.z, UIStyle::kDisabledAlpha);
    const struct {
        int k;
        uint32_t texture;
    } cases[] = {{6, kFeed}, {7, kAi}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        click(ImVec2(kX, top_button_y(c.k)));
        EXPECT_EQ(bar.active_tab, 2);
        EXPECT_TRUE(ui.tooltip_visible());
        EXPECT_NE(ui.mouse_cursor(), ImGuiMouseCursor_Hand);
        expect_colour(tint(c.texture), faded_idle);
    }
    // Moving away and drawing one frame must hide the tooltip again.
    ui.mouse_move(ImVec2(900, 700));
    draw();
    EXPECT_FALSE(ui.tooltip_visible());
}

TEST_F(SideBarTest, ActiveTintFollowsTheTabFromTheNextFrame)
{
    bar.active_tab = 0;
    draw();
    expect_colour(tint(kCharts), kActive);
    expect_colour(tint(kPortfolio), kIdle);

    click(ImVec2(kX, top_button_y(1))); // portfolio
    EXPECT_EQ(bar.active_tab, 3);
    // In the frame of the click its tint still follows the previous tab.
    expect_colour(tint(kPortfolio), kHovered);
    draw();
    expect_colour(tint(kPortfolio), kActive);
    expect_colour(tint(kCharts), kIdle);

    // k = 5 is the globe at y = 233.
    ui.mouse_move(ImVec2(kX, top_button_y(5)));
    draw();
    expect_colour(tint(kGlobe), kHovered);
    expect_colour(tint(kLogo), ImVec4(1, 1, 1, 1)); // the logo is never tinted
}

TEST_F(SideBarTest, ExitSetsTheFlagForOneFrameOnly)
{
    ui.mouse_move(ImVec2(kX, kExitY));
    draw();
    draw(); // hovering needs the bar from a previous frame
    // Hovering exit tints it reddish, unlike the white hover of the other buttons.
    expect_colour(tint(kExit), ImVec4(1, 0.5f, 0.5f, 1));
    exit_frames.clear();
    click(ImVec2(kX, kExitY));
    draw();
    // After the clear, click's frames and one draw make four entries; only index 2, the release,
    // may hold true.
    ASSERT_EQ(exit_frames.size(), 4u);
    EXPECT_EQ(std::count(exit_frames.begin(), exit_frames.end(), true), 1);
    EXPECT_TRUE(exit_frames[2]); // the frame of the release

    ui.mouse_move(ImVec2(900, 700));
    draw();
    expect_colour(tint(kExit), ImVec4(1, 1, 1, 1));
}

TEST_F(SideBarTest, WithoutIconsTheButtonsStillWork)
{
    // A default bar has none of the textures SetUp gave, yet the buttons and the logo must still
    // respond.
    bar = SideBar{};
    draw();
    EXPECT_TRUE(ui.images().empty());
    click(ImVec2(kX, top_button_y(4)));
    EXPECT_EQ(bar.active_tab, 2);
    EXPECT_TRUE(ui.tooltip_visible());
    // The logo's click sets show_about; the popup is open only after the following draw.
    click(ImVec2(kX, kLogoY));
    draw();
    EXPECT_TRUE(ui.popup_open("ABOUT"));
}

TEST_F(SideBarTest, AboutOpensFromTheLogoAndClosesOnAClickOutside)
{
    click(ImVec2(kX, kLogoY));
    EXPECT_TRUE(bar.show_about);
    draw();
    EXPECT_TRUE(ui.popup_open("ABOUT"));
    const ImGuiWindow* about = ui.find_window("ABOUT");
    ASSERT_NE(about, nullptr);
    EXPECT_FLOAT_EQ(about->Size.x, 400.0f);
    EXPECT_FLOAT_EQ(about->Size.y, 280.0f);
    // Centred in the 1280 x 800 viewport, so at (640, 400).
    EXPECT_NEAR(about->Rect().GetCenter().x, 640.0f, 1.0f);
    EXPECT_NEAR(about->Rect().GetCenter().y, 400.0f, 1.0f);
    // The big logo, 60 px and centred.
    const auto* big = image(kLogoBig);
    ASSERT_NE(big, nullptr);
    EXPECT_FLOAT_EQ(big->max.x - big->min.x, 60.0f);
    EXPECT_NEAR((big->min.x + big->max.x) / 2, 640.0f, 1.0f);

    click(about->Rect().GetCenter()); // inside: stays open
    draw();
    EXPECT_TRUE(bar.show_about);
    EXPECT_TRUE(ui.popup_open("ABOUT"));

    // A click outside every window clears show_about in the same frame; the popup and its big logo
    // go on the next draw.
    click(ImVec2(1100, 100)); // outside every window
    EXPECT_FALSE(bar.show_about);
    draw();
    EXPECT_FALSE(ui.popup_open("ABOUT"));
    EXPECT_EQ(image(kLogoBig), nullptr);
}

TEST_F(SideBarTest, SizesFollowTheUiScale)
{
    // The scale is put back before any assertion, so a failing check cannot leave scale 2 for
    // later tests.
    global_scale = 2.0f;
    draw();
    global_scale = 1.0f;
    const ImGuiWindow* w = ui.find_window("##SideBar");
    ASSERT_NE(w, nullptr);
    // Sizes double: 38 * 2 = 76, the logo 24 * 2 = 48 and its top 16 * 2 = 32.
    EXPECT_FLOAT_EQ(w->Size.x, 76.0f);
    const auto* logo = image(kLogo);
    ASSERT_NE(logo, nullptr);
    EXPECT_FLOAT_EQ(logo->max.x - logo->min.x, 48.0f);
    EXPECT_FLOAT_EQ(logo->min.y, 32.0f);
}

} // namespace
