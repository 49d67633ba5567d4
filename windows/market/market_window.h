#pragma once
// The "Market Chart" window of the market tab: the candlestick chart and the order
// book side by side in one resizable table, a header strip above each (the chart
// symbol, its price and 24-hour change, the seven interval buttons; the order-book
// view-mode buttons and the grouping-step combo). Every frame it feeds the chart
// from the exchange client and hands the order book its mode and grouping step.
// UI thread only.
#include "exchange/binance_client.h"
#include "core/app_state.h"
#include "windows/market/chart_view.h"
#include "windows/market/market_logic.h"
#include "windows/market/order_book_view.h"
#include "ui/spinner.h"

#include <cstdint>
#include <functional>
#include <string>

// What the window calls out to; main wires them. An unset function is skipped.
struct MarketWindowActions {
    std::function<void(const std::string&)> change_interval; // an interval button was clicked
    std::function<void()> on_chart_scroll_left;              // the chart wants older history
    std::function<void(const AppState&)> save_app_state;     // a grouping step was picked
};

class MarketWindow {
public:
    // Draws the window. Reads the client under its chart, ticker and account locks,
    // one at a time; writes the window's rectangle, the order-book width, the pane
    // ratios, the chart span and a picked grouping step into `state`.
    void render(BinanceClient& client, AppState& state, ChartViewer& chart, OrderBook& book, bool& reset_view,
                const MarketWindowActions& actions);

    // Icons of the view-mode buttons (0: not loaded; the button is drawn without it).
    uint32_t icon_all = 0;
    uint32_t icon_bid = 0;
    uint32_t icon_ask = 0;

    WinUI::SpinnerStrip loading_strip; // the spinner of the empty chart (texture 0: none)
    int ob_view_mode = OrderBookViewMode::ALL; // OrderBookViewMode of the order book
    MarketLogic::ChartFeed feed;
    double grouping_step = 0.0; // chosen this frame

private:
    void draw_chart_header(BinanceClient& client, const MarketWindowActions& actions);
    void draw_order_book_header(BinanceClient& client, AppState& state, const MarketWindowActions& actions);
    void draw_view_mode_button(const char* id, uint32_t icon, int mode);
    // `buttons_end`: the right edge of the view-mode buttons, in window coordinates.
    void draw_grouping_combo(BinanceClient& client, AppState& state, const MarketWindowActions& actions,
                             float buttons_y, float buttons_end);
    void draw_chart(BinanceClient& client, AppState& state, ChartViewer& chart, bool& reset_view,
                    const MarketWindowActions& actions);
    // `reason`: the line below the spinner ("" for none).
    // The chart symbol is one the exchange does not list: said in place of the spinner.
    void draw_chart_not_listed(const std::string& symbol);
    void draw_chart_waiting(const std::string& reason);
    void draw_rules_failure(BinanceClient& client, bool rules_missing);

    bool rules_missing_ = false; // the grouping steps of the chart symbol are not loaded yet
    float header_height_ = 0.0f; // both headers', as the chart header's needs it this frame
};
