/*
 * Draws the fixed left-hand navigation bar each frame and, while it is toggled on, the ABOUT
 * modal. render pins a full-height window to the main viewport's left edge. The top group (logo
 * and tab buttons) and the bottom group (Settings and exit) then place buttons at absolute screen
 * positions worked out from one centre x and global_scale. Tab clicks write straight into
 * active_tab, the exit button sets the caller's exit_requested, and the logo flips show_about,
 * which render reads after the bar window ends to decide whether to draw the popup. A texture id
 * of 0 means the icon is not loaded, so that button is invisible but still clickable.
 */
#include "app/side_bar.h"

#include "ui/ui_style.h"
#include "ui/win_ui.h"

#include <imgui.h>

#include <cstdint>
#include <string>

namespace {

constexpr float kWidth = 38.0f; // the side bar's width (windows keep right of it)
const ImVec4 kBarBg(0.071f, 0.078f, 0.094f, 1.0f);
const ImVec4 kTintActive(0.25f, 0.45f, 0.92f, 1.0f);
const ImVec4 kTintHovered(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 kTintIdle(0.7f, 0.7f, 0.7f, 1.0f);
// Appended to a disabled tab's name in its tooltip, giving for example "Newsfeed: not available
// yet".
constexpr const char* kNotAvailable = ": not available yet";

// Goes through intptr_t so the 32-bit texture name is widened to pointer size before the
// reinterpret_cast to ImTextureID.
ImTextureID texture_ref(uint32_t texture)
{
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture));
}

// The icon over the last item, when it is loaded.
void draw_icon(uint32_t texture, const ImVec4& tint)
{
    // With no texture, only the icon is skipped; the item under it still takes hover and clicks.
    if (texture == 0)
        return;
    // Stretches the whole texture (UV 0 to 1) over the last submitted item's rectangle, so it must
    // be called right after the item it decorates.
    ImGui::GetWindowDrawList()->AddImage(texture_ref(texture), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                         ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), ImGui::GetColorU32(tint));
}

void tooltip(const char* text, float s)
{
    // Widens only the horizontal padding, to 10 px at scale 1, and keeps the style's vertical
    // padding.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * s, ImGui::GetStyle().WindowPadding.y));
    ImGui::SetTooltip("%s", text);
    ImGui::PopStyleVar();
}

ImVec4 tab_tint(bool active, bool hovered)
{
    // Active wins over hover, so a hovered active tab stays blue.
    return active ? kTintActive : hovered ? kTintHovered : kTintIdle;
}

// One tab button: an invisible square with the icon drawn over it.
// `tab` < 0 has no tab yet: drawn disabled, its tooltip says so. Returns whether it was clicked.
bool tab_button(int id, const char* name, uint32_t texture, int tab, int& active_tab, ImVec2 pos, float size,
                float s)
{
    const bool enabled = tab >= 0;
    // Taken before the click is applied, so a newly clicked tab is drawn with its old tint for one
    // frame and shows as active from the next.
    const bool active = enabled && active_tab == tab; // decided before the click is handled
    ImGui::SetCursorScreenPos(pos);
    ImGui::PushID(id);
    WinUI::begin_disabled(!enabled);
    // Labels repeat across buttons; PushID(id) keeps each button's ID unique. Id 99 is the
    // Settings button.
    const bool clicked = ImGui::InvisibleButton(id == 99 ? "settings_btn" : "top_btn", ImVec2(size, size));
    WinUI::end_disabled(!enabled);
    ImGui::PopID();
    // AllowWhenDisabled lets disabled tabs still report hover, so their "not available" tooltip
    // can show.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    if (clicked && enabled)
        active_tab = tab;
    if (hovered) {
        if (enabled)
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const std::string tip = enabled ? std::string(name) : std::string(name) + kNotAvailable;
        tooltip(tip.c_str(), s);
    }
    // Hover counts only for enabled tabs, so a disabled icon never brightens.
    const ImVec4 tint = tab_tint(active, hovered && enabled);
    if (texture != 0)
        ImGui::GetWindowDrawList()->AddImage(texture_ref(texture), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                             ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), WinUI::icon_tint(tint, enabled));
    return clicked;
}

} // namespace

void SideBar::render(bool& exit_requested)
{
    // Every pixel size below is multiplied by this; at 2.0 the bar is 76 px wide.
    const float s = global_scale;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos, ImGuiCond_Always);
    // Height follows the viewport every frame, and ImGuiCond_Always stops the bar from being moved
    // or resized.
    ImGui::SetNextWindowSize(ImVec2(kWidth * s, viewport->Size.y), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 8.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, kBarBg);

    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoSavedSettings;
    ImGui::Begin("##SideBar", nullptr, flags);
    const ImVec2 win_pos = ImGui::GetWindowPos();
    const ImVec2 win_size = ImGui::GetWindowSize();
    // Fills the whole window rectangle by hand in the same colour as the pushed WindowBg.
    ImGui::GetWindowDrawList()->AddRectFilled(win_pos, ImVec2(win_pos.x + win_size.x, win_pos.y + win_size.y),
                                              ImGui::GetColorU32(kBarBg));
    // 19 is half of kWidth, so icons are centred horizontally in the bar.
    const float centre_x = win_pos.x + 19.0f * s;
    render_top_group(centre_x, win_pos.y + 16.0f * s);
    render_bottom_group(centre_x, win_pos.y + win_size.y, exit_requested);
    ImGui::End();
    ImGui::PopStyleColor(1);
    // These counts must match the pushes above: one colour and two style vars.
    ImGui::PopStyleVar(2);

    // Closes ABOUT on a left click when no ImGui window is under the mouse. This runs after the
    // bar's End, so it sees the whole frame's hover state.
    if (show_about && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow))
        show_about = false;
    if (show_about)
        render_about();
}

void SideBar::render_top_group(float centre_x, float top)
{
    const float s = global_scale;
    float y = top;

    // Logo: toggles the ABOUT popup, drawn without tint.
    const float logo = 24.0f * s;
    ImGui::SetCursorScreenPos(ImVec2(centre_x - logo / 2.0f, y));
    ImGui::PushID(0);
    if (ImGui::InvisibleButton("logo_btn", ImVec2(logo, logo)))
        show_about = !show_about;
    ImGui::PopID();
    if (ImGui::IsItemHovered())
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    draw_icon(tex_logo, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
    // At scale 1 the first tab starts 24 + 18 + 13 = 55 px below the logo's top.
    y += logo + 18.0f * s + 13.0f * s;

    struct Button {
        const char* name;
        uint32_t texture;
        // A negative tab reaches tab_button as disabled, with its tooltip marked not available.
        int tab; // -1: no action
    };
    const Button buttons[] = {
        {"Portfolio", tex_portfolio, kPortfolio},
        {"Market", tex_charts, kMarket},
        {"Strategies", tex_schema, kStrategies},
        {"Prism", tex_prism, kSignals},
        {"World", tex_globe, kWorld},
        {"Newsfeed", tex_feed, -1},
        {"AI Core", tex_ai, -1},
    };
    const float size = 20.0f * s;
    // Tabs get IDs 1 to 7. The logo uses 0, Settings 99 and exit 100, so no pushed ID repeats.
    int id = 1;
    for (const Button& b : buttons) {
        tab_button(id++, b.name, b.texture, b.tab, active_tab, ImVec2(centre_x - size / 2.0f, y), size, s);
        // At scale 1 the tabs sit 38 px apart: a 20 px icon plus an 18 px gap.
        y += size + 18.0f * s;
    }
}

void SideBar::render_bottom_group(float centre_x, float bottom, bool& exit_requested)
{
    const float s = global_scale;
    const float size = 20.0f * s;
    const float x = centre_x - 10.0f * s;
    // Anchored from the bottom. With an 800 px tall bar at scale 1, exit_y = 800 - 16 - 20 = 764
    // and settings_y = 764 - 18 - 20 = 726.
    const float exit_y = bottom - 16.0f * s - size;
    const float settings_y = exit_y - 18.0f * s - size;

    tab_button(99, "Settings", tex_settings, kSettings, active_tab, ImVec2(x, settings_y), size, s);

    ImGui::SetCursorScreenPos(ImVec2(x, exit_y));
    ImGui::PushID(100);
    if (ImGui::InvisibleButton("exit_btn", ImVec2(size, size)))
        exit_requested = true;
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered)
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // Turns the exit icon reddish while hovered.
    draw_icon(tex_exit, hovered ? ImVec4(1.0f, 0.5f, 0.5f, 1.0f) : ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
}

void SideBar::render_about()
{
    const float s = global_scale;
    const auto& g = UIStyle::global;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // ImGuiCond_Appearing recentres the popup each time it opens, while the size is set only on
    // first use.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(400.0f * s, 280.0f * s), ImGuiCond_FirstUseEver);
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, ImVec4(0.0f, 0.0f, 0.0f, 0.7f));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, g.window_bg);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, g.window_bg);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, g.child_bg);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));

    // Opens only when not already open, rather than calling OpenPopup again on every frame the
    // flag is set.
    if (!ImGui::IsPopupOpen("ABOUT"))
        ImGui::OpenPopup("ABOUT");
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings;
    // Passing &show_about lets the modal write false into it when it closes. When this returns
    // false nothing is drawn, but the pops below still run.
    if (ImGui::BeginPopupModal("ABOUT", &show_about, flags)) {
        ImGui::BeginChild("##about_header", ImVec2(0.0f, g.header_height * s), false, ImGuiWindowFlags_NoScrollbar);
        ImGui::SetCursorPos(ImVec2(g.title_x * s, (g.title_y + 1.0f) * s));
        ImGui::SetWindowFontScale(g.title_font_scale);
        ImGui::TextColored(ImVec4(1.0f, 1.0f, 1.0f, 1.0f), "ABOUT");
        ImGui::SetWindowFontScale(1.0f);
        ImGui::EndChild();
        ImGui::Separator();

        ImGui::BeginChild("##about_content", ImVec2(0.0f, 0.0f), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        const float width = ImGui::GetWindowWidth();
        auto centred_text = [width](const char* text, const ImVec4& colour) {
            // Centres within the content child's width, which here is the popup width because
            // padding is zero.
            ImGui::SetCursorPosX((width - ImGui::CalcTextSize(text).x) / 2.0f);
            ImGui::TextColored(colour, "%s", text);
        };
        ImGui::Dummy(ImVec2(0.0f, 20.0f * s));
        if (tex_logo_big != 0) {
            const float logo = 60.0f * s;
            ImGui::SetCursorPosX((width - logo) / 2.0f);
            ImGui::Image(texture_ref(tex_logo_big), ImVec2(logo, logo));
        }
        ImGui::Dummy(ImVec2(0.0f, 24.0f * s));
        centred_text("Zelkmar - Intelligent Varnolux", ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
        ImGui::Dummy(ImVec2(0.0f, 8.0f * s));
        centred_text("Version: 0.0.2 alpha", ImVec4(0.7f, 0.7f, 0.7f, 1.0f));
        ImGui::Dummy(ImVec2(0.0f, 20.0f * s));
        ImGui::EndChild();
        ImGui::EndPopup();
    }
    // Outside the if, so the two style vars and four colours are popped whether or not the popup
    // was drawn.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(4);
}
