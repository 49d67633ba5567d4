#pragma once
// The AI advice panel of the market tab: a "Controls" strip (interval combo and the
// current price) and the "AI Assistant" window with the "Ask AI Advice" button and
// the streamed advice text. Shown only when the data folder has an advice model;
// while that loads the assistant shows the waiting spinner, and when it failed one
// line saying why. It only reads and draws: the request and the text live in
// advice/. UI thread only.
#include "advice/advice_model.h"
#include "core/candle.h"
#include "ui/spinner.h"

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

namespace AIPanelLayout {

// Where the two windows go, in screen coordinates.
struct Placement {
    ImVec2 controls_pos;
    float controls_width = 0.0f; // of the controls' inner box
    ImVec2 assistant_pos;
    ImVec2 assistant_size;
};

// The panel sits in the main area below and to the right of the Market Chart
// window's first-use rectangle (MarketTabLayout, with a desk `desk_w` wide), so it
// covers neither that nor the desk beside the chart or below it; the assistant fills
// the rest of that corner. Where that corner has no room (a screen under about
// 1600 x 900), the panel goes in the desk's column below the desk, as wide as that
// column. Only a display too small for either pulls the panel up and left as far as
// needed, never over the side bar or the ticker bar.
Placement place(ImVec2 viewport_pos, ImVec2 viewport_size, float scale, float desk_w = 0.0f);

} // namespace AIPanelLayout

class ControlPanel {
public:
    static constexpr const char* kIntervals[] = {"1m", "5m", "15m", "30m", "1h", "4h", "1d"};
    static constexpr const char* kLoadingText = "Loading the AI model...";
    static constexpr const char* kFailedPrefix = "The AI model could not be loaded: ";

    // Whether the panel is drawn at all for a model in `status`.
    static bool shown(AdviceModel::Status status) { return status != AdviceModel::Status::Absent; }

    // The line shown in place of the advice while the model is not ready: the loading
    // text, or kFailedPrefix and why (one line); empty once it is ready.
    static std::string status_line(AdviceModel::Status status, const std::string& failure);

    // Why "Ask AI Advice" of a ready model cannot ask now (its tooltip), or nullptr when
    // it can. (While the model is not ready the status line says why.)
    static constexpr const char* kTooFewCandles = "Waiting for at least 11 candles of the chart";
    static constexpr const char* kStillAnswering = "The previous answer is still coming";
    static const char* ask_refusal(size_t candle_count, bool thinking);

    // `price`: the current price; `interval`: the chart's interval label, named in the
    // question; `on_interval`: called with the label picked in the combo; `candles`:
    // the chart candles, oldest first; `syncing`: a symbol or interval change is
    // still being handed to the exchange client. Draws nothing without a model file.
    void render(float price, const std::string& interval, const std::function<void(const std::string&)>& on_interval,
                AdviceModel& model, const std::vector<Candle>& candles, bool syncing);

    WinUI::SpinnerStrip loading_strip; // set once by main

private:
    void render_controls(const AIPanelLayout::Placement& place, float price,
                         const std::function<void(const std::string&)>& on_interval, bool syncing);
    void render_assistant(const AIPanelLayout::Placement& place, const std::string& interval, AdviceModel& model,
                          const std::vector<Candle>& candles);
};
