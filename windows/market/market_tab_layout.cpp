#include "windows/market/market_tab_layout.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace MarketTabLayout {

Placement first_use(float screen_w, float screen_h, float scale, float desk_w)
{
    const float gap = kGap * scale;
    Placement p;
    p.market = {kMarketX * scale, kMarketY * scale, kMarketWidth * scale, kMarketHeight * scale};
    p.desk = {0.0f, 0.0f, std::max(desk_w, kDeskWidth * scale), kDeskHeight * scale};

    const float beside_x = p.market.right() + gap;
    if (beside_x + p.desk.w + gap <= screen_w) {
        p.desk.x = beside_x;
        p.desk.y = p.market.y;
        return p;
    }
    const float below_y = p.market.bottom() + gap;
    if (below_y + p.desk.h + gap <= screen_h) {
        p.desk.x = p.market.x;
        p.desk.y = below_y;
        return p;
    }
    // Neither fits: the chart window gives up width so the desk fits beside it; on a
    // small screen the desk too, down to its least width.
    const float room = screen_w - gap - gap - p.market.x; // for the two side by side
    const float least_desk = kDeskWidth * scale;
    if (room - p.desk.w >= kMinMarketWidth * scale) {
        p.market.w = room - p.desk.w;
    } else if (room - least_desk >= kMinSmallMarketWidth * scale) {
        p.desk.w = std::max(least_desk, room - kMinMarketWidth * scale);
        p.market.w = room - p.desk.w;
    } else {
        p.market.w = kMinMarketWidth * scale; // the desk does not fit beside it: see below
    }
    p.desk.x = p.market.right() + gap;
    p.desk.y = p.market.y;
    if (p.desk.right() + gap <= screen_w)
        return p;
    // No room beside it at all: the chart window takes the screen's width, and the
    // desk lies over its left, the chart's side (the order book is at its right),
    // below its header, as high as the screen leaves.
    p.market.w = std::max(0.0f, screen_w - gap - p.market.x);
    p.desk.w = std::min(p.desk.w, std::max(least_desk, p.market.w / 2.0f));
    p.desk.x = p.market.x;
    p.desk.y = p.market.y + kChartHeaderRoom * scale;
    p.desk.h = std::max(0.0f, std::min(p.desk.h, screen_h - gap - p.desk.y));
    return p;
}

bool overlap(const Rect& a, const Rect& b)
{
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

bool covers(const Rect& outer, const Rect& inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

std::optional<std::size_t> window_to_raise(const std::vector<Rect>& back_to_front)
{
    for (std::size_t i = 0; i < back_to_front.size(); ++i) {
        const Rect& behind = back_to_front[i];
        for (std::size_t j = i + 1; j < back_to_front.size(); ++j) {
            const Rect& front = back_to_front[j];
            if (covers(front, behind) && !covers(behind, front))
                return i;
        }
    }
    return std::nullopt;
}

namespace {

// The window of that name when it was drawn this frame, else null.
ImGuiWindow* shown_window(const char* name)
{
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window && window->Active && !window->Hidden ? window : nullptr;
}

Rect rect_of(const ImGuiWindow* window) { return {window->Pos.x, window->Pos.y, window->Size.x, window->Size.y}; }

// A window brought up now would be drawn over an open popup (a combo's list).
bool popup_open() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }

} // namespace

void keep_uncovered(std::initializer_list<const char*> window_names)
{
    if (popup_open())
        return;
    std::vector<ImGuiWindow*> shown;
    for (const char* name : window_names)
        if (ImGuiWindow* window = shown_window(name))
            shown.push_back(window);
    std::sort(shown.begin(), shown.end(), [](ImGuiWindow* a, ImGuiWindow* b) {
        return ImGui::FindWindowDisplayIndex(a) < ImGui::FindWindowDisplayIndex(b);
    });
    std::vector<Rect> rects;
    for (const ImGuiWindow* window : shown)
        rects.push_back(rect_of(window));
    if (const auto raise = window_to_raise(rects))
        ImGui::BringWindowToDisplayFront(shown[*raise]);
}

bool comes_forward(const Rect& window, const std::vector<Rect>& in_front)
{
    return std::any_of(in_front.begin(), in_front.end(),
                       [&](const Rect& other) { return overlap(window, other) && !covers(window, other); });
}

void keep_in_front(const char* name, std::initializer_list<const char*> others)
{
    ImGuiWindow* window = shown_window(name);
    if (!window || popup_open())
        return;
    const int index = ImGui::FindWindowDisplayIndex(window);
    std::vector<Rect> in_front;
    for (const char* other_name : others)
        if (ImGuiWindow* other = shown_window(other_name); other && ImGui::FindWindowDisplayIndex(other) > index)
            in_front.push_back(rect_of(other));
    if (comes_forward(rect_of(window), in_front))
        ImGui::BringWindowToDisplayFront(window);
}

} // namespace MarketTabLayout
