#pragma once
// The AI advice panel: a "Controls" strip (interval combo and the current price) and
// the "AI Assistant" window with the "Ask AI Advice" button and the streamed advice
// text. It only reads and draws: the request and the text live in advice/.
// UI thread only.
#include "advice/ai_bridge.h"
#include "core/candle.h"

#include <functional>
#include <string>
#include <vector>

class ControlPanel {
public:
    static constexpr const char* kIntervals[] = {"1m", "5m", "15m", "30m", "1h", "4h", "1d"};

    // `price`: the current price; `interval`: the chart's interval label, named in the
    // question; `on_interval`: called with the label picked in the combo; `candles`:
    // the chart candles, oldest first; `syncing`: a symbol or interval change is
    // still being handed to the exchange client.
    void render(float price, const std::string& interval, const std::function<void(const std::string&)>& on_interval,
                AIBridge& ai, const std::vector<Candle>& candles, bool syncing);

private:
    void render_controls(float price, const std::function<void(const std::string&)>& on_interval, bool syncing);
    void render_assistant(const std::string& interval, AIBridge& ai, const std::vector<Candle>& candles);
};
