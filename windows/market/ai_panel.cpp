#include "windows/market/ai_panel.h"

#include "advice/advice_prompt.h"
#include "advice/advice_text.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/market/market_tab_layout.h"
#include "windows/market/trading_desk.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace AIPanelLayout {

namespace {
// Unscaled sizes.
constexpr float kMargin = 10.0f;
constexpr float kControlsWidth = 500.0f; // the "ControlInner" box
constexpr float kControlsHeight = 60.0f;
constexpr float kControlsPadding = 5.0f; // the window's padding around that box
constexpr float kAssistantMinWidth = kControlsWidth + 2 * kControlsPadding;
constexpr float kAssistantMinHeight = 140.0f;
} // namespace

Placement place(ImVec2 viewport_pos, ImVec2 viewport_size, float s, float desk_w)
{
    const float margin = kMargin * s;
    const float controls_h = (kControlsHeight + 2 * kControlsPadding) * s;
    const float min_h = kAssistantMinHeight * s;
    const MarketTabLayout::Placement first = MarketTabLayout::first_use(viewport_size.x, viewport_size.y, s, desk_w);

    // The panel with its top-left corner at (left, top), filling the display's rest.
    const auto at = [&](float left, float top) {
        Placement p;
        const float width = std::max(viewport_size.x - margin - left, 0.0f);
        p.controls_pos = ImVec2(viewport_pos.x + left, viewport_pos.y + top);
        p.controls_width = std::min(kControlsWidth * s, width - 2 * kControlsPadding * s);
        p.assistant_pos = ImVec2(p.controls_pos.x, p.controls_pos.y + controls_h);
        p.assistant_size = ImVec2(width, std::max(min_h, viewport_size.y - margin - top - controls_h));
        return p;
    };
    const auto fits = [&](float left, float top, float min_w) {
        return left + min_w + margin <= viewport_size.x && top + controls_h + min_h + margin <= viewport_size.y;
    };

    // Below and right of the chart: clear of it and of a desk beside or below it.
    const float corner_left = first.market.right() + margin;
    const float corner_top = first.market.bottom() + margin;
    if (fits(corner_left, corner_top, kAssistantMinWidth * s))
        return at(corner_left, corner_top);
    // In the column of a desk beside the chart, below the desk.
    if (first.desk.x >= first.market.right() && fits(first.desk.x, first.desk.bottom() + margin, first.desk.w))
        return at(first.desk.x, first.desk.bottom() + margin);
    // A display too small for either: as far up and left as needed, inside the main area.
    const float area_left = WinUI::kSideBarWidth * s + margin;
    const float area_top = WinUI::kTickerBarHeight * s + margin;
    const float left = std::max(area_left, std::min(corner_left, viewport_size.x - kAssistantMinWidth * s - margin));
    const float top = std::max(area_top, std::min(corner_top, viewport_size.y - controls_h - min_h - margin));
    Placement p = at(left, top);
    p.controls_width = kControlsWidth * s;
    p.assistant_size.x = std::max(kAssistantMinWidth * s, p.assistant_size.x);
    return p;
}

} // namespace AIPanelLayout

std::string ControlPanel::status_line(AdviceModel::Status status, const std::string& failure)
{
    switch (status) {
    case AdviceModel::Status::Loading:
        return kLoadingText;
    case AdviceModel::Status::Failed: {
        std::string line = kFailedPrefix + failure;
        std::replace(line.begin(), line.end(), '\n', ' '); // one line, whatever the library said
        return line;
    }
    default:
        return {};
    }
}

const char* ControlPanel::ask_refusal(size_t candle_count, bool thinking)
{
    static_assert(AdvicePrompt::kMinCandles == 11, "kTooFewCandles names the count");
    if (candle_count < AdvicePrompt::kMinCandles)
        return kTooFewCandles;
    if (thinking)
        return kStillAnswering;
    return nullptr;
}

void ControlPanel::render(float price, const std::string& interval,
                          const std::function<void(const std::string&)>& on_interval, AdviceModel& model,
                          const std::vector<Candle>& candles, bool syncing)
{
    if (!shown(model.status()))
        return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const AIPanelLayout::Placement place =
        AIPanelLayout::place(viewport->Pos, viewport->Size, global_scale, StrategiesWindow::default_width());
    render_controls(place, price, on_interval, syncing);
    render_assistant(place, interval, model, candles);
}

void ControlPanel::render_controls(const AIPanelLayout::Placement& place, float price,
                                   const std::function<void(const std::string&)>& on_interval, bool syncing)
{
    static int current_int = 4; // "1h"
    const float s = global_scale;
    ImGui::SetNextWindowPos(place.controls_pos, ImGuiCond_Always);
    ImGui::Begin("Controls", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::BeginChild("ControlInner", ImVec2(place.controls_width, 60 * s), true);
    ImGui::SetCursorPosY(15 * s);
    ImGui::Indent(10.0f);
    ImGui::SetNextItemWidth(80 * s);
    if (ImGui::Combo("TF", &current_int, kIntervals, int(std::size(kIntervals))) && on_interval)
        on_interval(kIntervals[current_int]);
    ImGui::SameLine();
    ImGui::Text(" | %s: ", UIStyle::format_ticker("BTCUSDT")); // the panel names one fixed symbol
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(0, 1, 0, 1), "%.2f", price);
    if (syncing) {
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(1, 0.5f, 0, 1), " (Syncing...)");
    }
    ImGui::Unindent(10.0f);
    ImGui::EndChild();
    ImGui::End();
}

void ControlPanel::render_assistant(const AIPanelLayout::Placement& place, const std::string& interval,
                                    AdviceModel& model, const std::vector<Candle>& candles)
{
    ImGui::SetNextWindowPos(place.assistant_pos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(place.assistant_size, ImGuiCond_Always);
    ImGui::Begin("AI Assistant", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
    const AdviceModel::Status status = model.status();
    const bool ready = status == AdviceModel::Status::Ready;
    // The status line below says why while the model is not ready.
    const char* refusal = ready ? ask_refusal(candles.size(), ai_is_thinking.load(std::memory_order_acquire)) : nullptr;
    const bool can_ask = ready && refusal == nullptr;
    const std::string line = status_line(status, model.failure());
    WinUI::begin_disabled(!can_ask, refusal ? refusal : line.c_str());
    if (ImGui::Button("Ask AI Advice") && can_ask)
        ask_ai_advice(model.bridge(), interval, candles);
    WinUI::end_disabled(!can_ask);
    ImGui::Separator();
    if (status == AdviceModel::Status::Loading) {
        ImGui::TextDisabled("%s", line.c_str());
        ImGui::SameLine();
        const float side = ImGui::GetTextLineHeight();
        WinUI::draw_spinner(ImGui::GetWindowDrawList(), loading_strip, ImGui::GetCursorScreenPos(), side);
        ImGui::Dummy(ImVec2(side, side));
    } else if (!line.empty()) {
        ImGui::TextUnformatted(line.c_str());
    } else {
        std::string text;
        {
            std::lock_guard lock(ai_advice_mtx); // copied, so the worker never waits on drawing
            text = ai_advice;
        }
        ImGui::TextWrapped("%s", text.c_str());
    }
    ImGui::End();
}
