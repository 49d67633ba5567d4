#pragma once
// The AI advice panel of the market tab: a "Controls" strip (the chart's interval
// and its symbol's price) above the "AI Assistant" window with the "Ask AI Advice"
// button and the streamed advice, headed by what it is about. Shown only when the
// data folder has an advice model; while that loads the assistant shows the waiting
// spinner, and when it failed a wrapped line saying why. It only reads and draws:
// the request and the text live in advice/. UI thread only.
#include "advice/advice_model.h"
#include "core/app_state.h"
#include "core/candle.h"
#include "ui/spinner.h"
#include "ui/window_placement.h"
#include "windows/market/market_tab_layout.h"

#include <imgui.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace AIPanelLayout {

using MarketTabLayout::Rect;

// Sizes at scale 1.
inline constexpr float kControlsBoxWidth = 500.0f; // the strip's box, where the panel is wide enough
inline constexpr float kControlsBoxHeight = 60.0f;
inline constexpr float kControlsPadding = 5.0f; // the strip's window padding around its box
inline constexpr float kControlsHeight = kControlsBoxHeight + 2 * kControlsPadding;
inline constexpr float kMinWidth = 320.0f;          // the panel is not placed narrower
inline constexpr float kMinAssistantHeight = 140.0f;
inline constexpr float kRoomyWidth = 510.0f;        // the strip's whole box fits

// Where the two windows go, in screen coordinates.
struct Placement {
    ImVec2 controls_pos;
    float controls_width = 0.0f; // of the strip's box
    ImVec2 assistant_pos;
    ImVec2 assistant_size;
};

// The panel's rectangle (the strip above the assistant, relative to the viewport)
// where it opens the first time: in the main area, clear of the chart and desk
// windows where they are now. It fills the free room it takes: the room below and
// right of the chart when that is roomy, else the first roomy one of the rooms right
// of and below the chart and the desk and the main area's corner, else the largest
// that is not too small. With no room left it sits in the main area's bottom-right
// corner over the other windows, and the tab keeps it in front of them.
Rect first_place(ImVec2 viewport_size, float scale, const Rect& chart, const Rect& desk);

// The two windows of the panel `panel` in a viewport at `viewport_pos`.
Placement split(const Rect& panel, ImVec2 viewport_pos, float scale);
// The panel whose assistant window has this screen position and size.
Rect panel_of_assistant(ImVec2 assistant_pos, ImVec2 assistant_size, ImVec2 viewport_pos, float scale);

} // namespace AIPanelLayout

// What the panel shows of the chart.
struct PanelChart {
    const std::string& symbol;          // named in the strip and the question
    const std::string& interval;        // the combo's value, named in the question
    double price = 0.0;                 // the current price
    const std::vector<Candle>& candles; // oldest first
    bool syncing = false;               // a symbol or interval change is still being handed over
    int price_decimals = -1;            // the symbol's (PriceDecimals); -1: none known
    bool price_stale = false;           // the stream is down: the price is the last one received
};

class ControlPanel {
public:
    static constexpr const char* kControlsWindow = "Controls";
    static constexpr const char* kAssistantWindow = "AI Assistant";
    static constexpr const char* kIntervals[] = {"1m", "5m", "15m", "30m", "1h", "4h", "1d"};
    static constexpr const char* kLoadingText = "Loading the AI model...";
    static constexpr const char* kFailedPrefix = "The AI model could not be loaded: ";

    // Whether the panel is drawn at all for a model in `status`.
    static bool shown(AdviceModel::Status status) { return status != AdviceModel::Status::Absent; }

    // The line shown in place of the advice while the model is not ready: the loading
    // text, or kFailedPrefix and why (one paragraph); empty once it is ready.
    static std::string status_line(AdviceModel::Status status, const std::string& failure);

    // Why "Ask AI Advice" of a ready model cannot ask now (its tooltip), or nullptr when
    // it can. (While the model is not ready the status line says why.)
    static constexpr const char* kTooFewCandles = "Waiting for at least 11 candles of the chart";
    static constexpr const char* kStillAnswering = "The previous answer is still coming";
    static constexpr const char* kSwitching = "The chart is switching to another symbol or interval";
    static const char* ask_refusal(size_t candle_count, bool thinking, bool syncing);

    // The index of `interval` in kIntervals; -1 when it is none of them.
    static int interval_index(const std::string& interval);

    // Draws both windows; nothing without a model file. `on_interval` is called with
    // the label picked in the combo. The panel opens where first_place puts it, from
    // the chart's and the desk's rectangles in `state`, or where the user left it
    // (state.spare_rect, written when the user moves or resizes it). It is shown
    // fitted into the main area, as the other movable windows (window_placement.h).
    void render(const PanelChart& chart, const std::function<void(const std::string&)>& on_interval,
                AdviceModel& model, AppState& state);

    // After the tab's windows were drawn: brings the panel's windows in front of
    // those of `tab_windows` that overlap them (unless the panel wholly covers one),
    // so no click elsewhere hides the button. UI thread only.
    static void keep_in_front(std::initializer_list<const char*> tab_windows);

    WinUI::SpinnerStrip loading_strip; // set once by main

private:
    WinUI::WindowPlacement placement_; // of the panel (the strip and the assistant)

    AIPanelLayout::Rect render_assistant(const PanelChart& chart, AdviceModel& model, AppState& state);
    void render_controls(const AIPanelLayout::Placement& place, const PanelChart& chart,
                         const std::function<void(const std::string&)>& on_interval);
};
