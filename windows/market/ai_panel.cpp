#include "windows/market/ai_panel.h"

#include "advice/advice_prompt.h"
#include "advice/advice_text.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/market/market_colors.h"
#include "windows/market/market_logic.h"
#include "windows/market/trading_desk.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <iterator>
#include <optional>
#include <vector>

namespace AIPanelLayout {

namespace {

constexpr float kMargin = 10.0f;         // from the other windows and the display's edge

float area_of(const Rect& r) { return r.w * r.h; }

// The largest rectangle inside `room` that starts at its top-left corner, keeps
// `gap` from every obstacle and is at least `min_w` x `min_h`; none when no such.
std::optional<Rect> largest_clear(const Rect& room, const std::vector<Rect>& obstacles, float gap, float min_w,
                                  float min_h)
{
    if (room.w < min_w || room.h < min_h)
        return std::nullopt;
    for (const Rect& o : obstacles) {
        const Rect kept{o.x - gap, o.y - gap, o.w + 2 * gap, o.h + 2 * gap};
        if (!MarketTabLayout::overlap(room, kept))
            continue;
        // Either stop left of the obstacle or above it; whichever leaves more.
        Rect narrower = room, shorter = room;
        narrower.w = kept.x - room.x;
        shorter.h = kept.y - room.y;
        const auto a = largest_clear(narrower, obstacles, gap, min_w, min_h);
        const auto b = largest_clear(shorter, obstacles, gap, min_w, min_h);
        if (a && b)
            return area_of(*a) >= area_of(*b) ? a : b;
        return a ? a : b;
    }
    return room;
}

} // namespace

Rect first_place(ImVec2 viewport_size, float s, const Rect& chart, const Rect& desk)
{
    const float gap = kMargin * s;
    const float left = WinUI::kSideBarWidth * s + gap, top = WinUI::kTickerBarHeight * s + gap;
    const float right = viewport_size.x - gap, bottom = viewport_size.y - gap;
    const float min_w = kMinWidth * s, min_h = (kControlsHeight + kMinAssistantHeight) * s;
    const std::vector<Rect> obstacles = {chart, desk};

    // Corners of free rooms, the one below and right of the chart first.
    const float xs[] = {chart.right() + gap, desk.right() + gap, left};
    const float ys[] = {chart.bottom() + gap, desk.bottom() + gap, top};
    std::optional<Rect> largest;
    for (const float y : ys) {
        for (const float x : xs) {
            const Rect room{std::max(x, left), std::max(y, top), right - std::max(x, left), bottom - std::max(y, top)};
            const auto clear = largest_clear(room, obstacles, gap, min_w, min_h);
            if (!clear)
                continue;
            if (clear->w >= kRoomyWidth * s)
                return *clear;
            if (!largest || area_of(*clear) > area_of(*largest))
                largest = clear;
        }
    }
    if (largest)
        return *largest;
    // No room left: over the others, in the main area's bottom-right corner.
    const float w = std::min(kRoomyWidth * s, right - left), h = std::min(min_h, bottom - top);
    return {right - w, bottom - h, w, h};
}

Placement split(const Rect& panel, ImVec2 viewport_pos, float s)
{
    const float controls_h = kControlsHeight * s;
    Placement p;
    p.controls_pos = ImVec2(viewport_pos.x + panel.x, viewport_pos.y + panel.y);
    p.controls_width = std::min(kControlsBoxWidth * s, panel.w - 2 * kControlsPadding * s);
    p.assistant_pos = ImVec2(p.controls_pos.x, p.controls_pos.y + controls_h);
    p.assistant_size = ImVec2(panel.w, std::max(panel.h - controls_h, 0.0f));
    return p;
}

Rect panel_of_assistant(ImVec2 assistant_pos, ImVec2 assistant_size, ImVec2 viewport_pos, float s)
{
    const float controls_h = kControlsHeight * s;
    return {assistant_pos.x - viewport_pos.x, assistant_pos.y - viewport_pos.y - controls_h, assistant_size.x,
            assistant_size.y + controls_h};
}

} // namespace AIPanelLayout

namespace {

using AIPanelLayout::Rect;

// Where the panel opens the first time: clear of the chart and the desk as they are
// shown now (their first-use places while they have none).
Rect opening_place(const AppState& state, ImVec2 viewport_size, float s)
{
    const Rect area = WinUI::main_area(viewport_size.x, viewport_size.y, s);
    const auto first = MarketTabLayout::first_use(viewport_size.x, viewport_size.y, s, StrategiesWindow::default_width());
    auto shown = [&](const WindowRect& stored, const Rect& unset) {
        return WinUI::fitted(WinUI::is_set(stored) ? WinUI::rect_of(stored) : unset, area);
    };
    return AIPanelLayout::first_place(viewport_size, s, shown(state.market_rect, first.market),
                                      shown(state.desk_rect, first.desk));
}

} // namespace

std::string ControlPanel::status_line(AdviceModel::Status status, const std::string& failure)
{
    switch (status) {
    case AdviceModel::Status::Loading:
        return kLoadingText;
    case AdviceModel::Status::Failed: {
        std::string line = kFailedPrefix + failure;
        std::replace(line.begin(), line.end(), '\n', ' '); // one paragraph, whatever the library said
        return line;
    }
    default:
        return {};
    }
}

const char* ControlPanel::ask_refusal(size_t candle_count, bool thinking, bool syncing)
{
    static_assert(AdvicePrompt::kMinCandles == 11, "kTooFewCandles names the count");
    if (syncing) // the candles may still be those of the previous symbol or interval
        return kSwitching;
    if (candle_count < AdvicePrompt::kMinCandles)
        return kTooFewCandles;
    if (thinking)
        return kStillAnswering;
    return nullptr;
}

int ControlPanel::interval_index(const std::string& interval)
{
    const auto found = std::find(std::begin(kIntervals), std::end(kIntervals), interval);
    return found == std::end(kIntervals) ? -1 : int(found - std::begin(kIntervals));
}

void ControlPanel::render(const PanelChart& chart, const std::function<void(const std::string&)>& on_interval,
                          AdviceModel& model, AppState& state)
{
    if (!shown(model.status()))
        return;
    const Rect panel = render_assistant(chart, model, state);
    render_controls(AIPanelLayout::split(panel, ImGui::GetMainViewport()->Pos, global_scale), chart, on_interval);
}

void ControlPanel::keep_in_front(std::initializer_list<const char*> tab_windows)
{
    MarketTabLayout::keep_in_front(kAssistantWindow, tab_windows);
    MarketTabLayout::keep_in_front(kControlsWindow, tab_windows);
}

void ControlPanel::render_controls(const AIPanelLayout::Placement& place, const PanelChart& chart,
                                   const std::function<void(const std::string&)>& on_interval)
{
    const float s = global_scale;
    // Placed with the assistant every frame. Its background is the display's own
    // colour, so the strip reads also where it lies over the chart.
    ImGui::SetNextWindowPos(place.controls_pos, ImGuiCond_Always);
    // The padding is fixed so that the strip is as tall as the layout reckons.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(AIPanelLayout::kControlsPadding * s, AIPanelLayout::kControlsPadding * s));
    ImGui::Begin(kControlsWindow, nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar(2);
    ImGui::BeginChild("ControlInner", ImVec2(place.controls_width, AIPanelLayout::kControlsBoxHeight * s), true);
    ImGui::SetCursorPosY(15 * s);
    ImGui::Indent(10.0f);
    ImGui::SetNextItemWidth(80 * s);
    // The chart's interval: a change made on the chart shows here too.
    int current = interval_index(chart.interval);
    if (ImGui::Combo("TF", &current, kIntervals, int(std::size(kIntervals))) && current >= 0 && on_interval)
        on_interval(kIntervals[current]);
    ImGui::SameLine();
    ImGui::Text(" | %s: ", UIStyle::format_ticker(chart.symbol));
    ImGui::SameLine();
    // Dimmed like the ticker's while the stream is down.
    ImGui::TextColored(ImVec4(0, 1, 0, chart.price_stale ? MarketColors::kStaleAlpha : 1.0f), "%s",
                       UIStyle::fmt_price(chart.price, chart.price_decimals));
    if (chart.price_stale && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", MarketLogic::kStalePriceTip);
    if (chart.syncing) {
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(1, 0.5f, 0, 1), " (Syncing...)");
    }
    ImGui::Unindent(10.0f);
    ImGui::EndChild();
    ImGui::End();
}

Rect ControlPanel::render_assistant(const PanelChart& chart, AdviceModel& model, AppState& state)
{
    const float s = global_scale;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImGuiWindow* existing = ImGui::FindWindowByName(kAssistantWindow);
    const Rect first_use = WinUI::is_set(state.spare_rect) ? Rect{} : opening_place(state, viewport->Size, s);
    const auto at = placement_.before(state.spare_rect, first_use,
                                      WinUI::main_area(viewport->Size.x, viewport->Size.y, s), existing != nullptr,
                                      WinUI::user_moves_or_sizes(existing));
    if (at) {
        const AIPanelLayout::Placement place = AIPanelLayout::split(*at, viewport->Pos, s);
        ImGui::SetNextWindowPos(place.assistant_pos, ImGuiCond_Always);
        ImGui::SetNextWindowSize(place.assistant_size, ImGuiCond_Always);
    }
    ImGui::SetNextWindowSizeConstraints(ImVec2(AIPanelLayout::kMinWidth * s, AIPanelLayout::kMinAssistantHeight * s),
                                        ImVec2(FLT_MAX, FLT_MAX));
    ImGui::Begin(kAssistantWindow, nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    // The strip follows the assistant wherever the user drags it.
    const Rect shown =
        AIPanelLayout::panel_of_assistant(ImGui::GetWindowPos(), ImGui::GetWindowSize(), viewport->Pos, s);
    placement_.after(state.spare_rect, shown, WinUI::user_moves_or_sizes(ImGui::GetCurrentWindow()));

    const AdviceModel::Status status = model.status();
    const bool ready = status == AdviceModel::Status::Ready;
    // The status line below says why while the model is not ready.
    const char* refusal =
        ready ? ask_refusal(chart.candles.size(), ai_is_thinking.load(std::memory_order_acquire), chart.syncing)
              : nullptr;
    const bool can_ask = ready && refusal == nullptr;
    const std::string line = status_line(status, model.failure());
    WinUI::begin_disabled(!can_ask, refusal ? refusal : line.c_str());
    if (ImGui::Button("Ask AI Advice") && can_ask)
        ask_ai_advice(model.bridge(), chart.symbol, chart.interval, chart.candles);
    WinUI::end_disabled(!can_ask);
    ImGui::Separator();
    if (status == AdviceModel::Status::Loading) {
        ImGui::TextDisabled("%s", line.c_str());
        ImGui::SameLine();
        const float side = ImGui::GetTextLineHeight();
        WinUI::draw_spinner(ImGui::GetWindowDrawList(), loading_strip, ImGui::GetCursorScreenPos(), side);
        ImGui::Dummy(ImVec2(side, side));
    } else if (!line.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, UIStyle::kProblemText);
        ImGui::TextWrapped("%s", line.c_str());
        ImGui::PopStyleColor();
    } else {
        const AdviceShown shown = copy_ai_advice(); // copied, so the worker never waits on drawing
        if (!shown.subject.empty()) // the chart may have moved on since the question
            ImGui::TextColored(UIStyle::global.accent, "%s", shown.subject.c_str());
        ImGui::TextWrapped("%s", shown.text.c_str());
    }
    ImGui::End();
    return shown;
}
