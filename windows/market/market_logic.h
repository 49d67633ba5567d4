#pragma once
// The decisions of the "Market Chart" window as plain functions and one small
// class: the grouping-step text and choice, the chart feed (the client's candles
// copied on a version change, with the forming candle merged in), the chart price
// and the order overlay of the order selected on the trading desk. The window
// draws what these decide.
#include "exchange/binance_client.h"
#include "exchange/retry_schedule.h"
#include "core/candle.h"
#include "windows/market/chart_view.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace MarketLogic {

// The interval buttons of the chart header, left to right.
inline constexpr const char* kIntervals[] = {"1m", "5m", "15m", "30m", "1h", "4h", "1d"};
inline constexpr int kIntervalCount = 7;

// Text of an order-book grouping step: "%.0f" from 1 up; below it "%.4g" (from
// 0.001), "%.4f" (from 0.0001), "%.5f" (from 0.00001) or "%.8f", without trailing
// zeros or a bare trailing point (0.5, 0.01, 0.000001, 0.00000001).
std::string format_grouping_step(double step);

// The option nearest to `stored` (absolute difference; a tie goes to the earlier
// option), or `stored` itself when there are no options.
double nearest_option(const std::vector<double>& options, double stored);

// The step the order book is grouped by for `symbol`: the symbol's stored entry is
// created with 0 when absent and set to the first option while it is not above 0;
// the result is the option nearest to it. The stored value is otherwise kept until
// the user picks an option.
double choose_grouping_step(std::map<std::string, double>& stored_steps, const std::string& symbol,
                            const std::vector<double>& options);

// Merges the forming candle into a copy of the chart: appended when the copy is
// empty or it opens later than the last candle, replacing the last candle when it
// opens at the same time, left out when it opens earlier.
void merge_live_candle(std::vector<Candle>& candles, const Candle& live);

// The chart's price: the newest candle's close, or the last trade price without candles.
double chart_price(const std::vector<Candle>& candles, double last_price);

// The overlay of the selected order (the first order of `symbol` with `selected_id`)
// and its follow-up (the first order of `symbol` whose parent is `selected_id`), from
// a list newest first. Ids are unique per symbol only, so both must match. None when
// `selected_id` is 0 or no order has it. An unset base or level of the follow-up
// stays NaN, so the chart draws no line for it.
std::optional<OrderViz> build_order_viz(const std::vector<Order>& orders, const std::string& symbol,
                                        int64_t selected_id);

// The same, looked up in the client's orders under its account lock.
std::optional<OrderViz> lookup_order_viz(BinanceClient& client, const std::string& symbol, int64_t selected_id);

// The 24-hour change in percent of `symbol` from the client's tickers (ticker
// lock), 0 when the symbol has no ticker.
float ticker_change_percent(BinanceClient& client, const std::string& symbol);

// Initial widths of the window's two columns: the stored order-book width when it
// is above 0; else 22 % of the window for the book, widened to `book_needs` (the
// width its columns need to read apart) up to 40 % of the window, and the rest for
// the chart.
inline constexpr float kBookShare = 0.22f;
inline constexpr float kBookMaxShare = 0.40f;
float order_book_column_width(float window_width, float stored_ob_width, float book_needs = 0.0f);
float chart_column_width(float window_width, float stored_ob_width, float book_needs = 0.0f);

// Where the chart header's seven interval buttons go, in pixels from the header's
// left edge. Right-aligned on the symbol's line (`margin` from the right edge) when
// they begin at least `margin` after the symbol, price and change (`title_end`);
// otherwise on a line of their own below, `margin` from either edge, and narrowed
// (down to `min_button_w`) where that line is shorter than them. Never over the price.
struct ChartHeaderLayout {
    bool own_line = false;
    float buttons_x = 0.0f, buttons_y = 0.0f;
    float button_w = 0.0f;
    float height = 0.0f; // of the whole header
};
struct ChartHeaderSizes {
    float width = 0.0f;        // of the header
    float title_end = 0.0f;    // where the price and change end
    float margin = 0.0f;       // kept clear right of the buttons, and after the price
    float header_h = 0.0f;     // of a header of one line
    float button_w = 0.0f;     // of a button, at its full width
    float min_button_w = 0.0f; // the narrowest a button's label reads
    float button_h = 0.0f;
    float gap = 0.0f;          // between two buttons
};
ChartHeaderLayout chart_header_layout(const ChartHeaderSizes& sizes);

// Dragged pane ratios are kept only while both rows stay above 5 %.
bool pane_ratios_usable(const float ratios[2]);

// What the chart area shows while it has no candles, with the spinner; and, while
// the chart's history is asked again after a failed read, the line below it
// naming why ("" for no reason known) and the line above a chart that holds only
// the stream's bars meanwhile.
inline constexpr const char* kChartWaitingText = "Waiting for chart data...";
std::string chart_failure_text(const std::string& reason);
std::string history_failure_text(const std::string& reason);

// What prices, the chart's forming candle and the order book say once the stream
// was lost or could not be opened ("" otherwise): their values are the last ones
// received, or read over REST. Windows dim
// their prices exactly while it is not "".
std::string stale_note(StreamState state);
// The order book's note: stale_note, or while the stream is live but the book waits
// for a snapshot to be whole again (a new connection, a gap), "syncing...".
std::string book_note(StreamState state, bool resyncing);
inline bool stale(StreamState state) { return state == StreamState::Reconnecting; }
inline constexpr const char* kStalePriceTip = "The live stream is down: this is the last price received.";
// The same for a price kept from an earlier connection that the open one does not stream.
inline constexpr const char* kUnstreamedPriceTip = "Not streamed now: this is the last price received.";
// How a window shows a symbol's price: dimmed while it is not live (the stream is
// lost, or the symbol's own price is kept from an earlier connection or stopped
// coming), with a tooltip that says why. The same rule as the desk's market orders
// and the strategies (BinanceClient::live_price).
struct PriceLook {
    bool dimmed = false;
    std::string tip; // "" while live
};
PriceLook price_look(StreamState state, const BinanceClient::PriceStatus& status);
PriceLook price_look(BinanceClient& client, const std::string& symbol);
// The order book's line while the symbol's trading rules could not be read ("" without a failure).
std::string rules_failure_text(const std::string& reason);
// What the chart says of a symbol the exchange does not list (it is not asked again).
std::string not_listed_text(const std::string& symbol);
// What the order book says of it in place of waiting for data.
std::string book_not_listed_text(const std::string& symbol);

// The chart's copy of the client's candles. It copies under the client's chart lock
// only when the history version moved or the view is to be reset, and raises the
// reset flag when the client's symbol or interval differ from those last handed to
// the chart. UI thread only.
class ChartFeed {
public:
    // One frame of the feed, before the chart is drawn.
    void update(BinanceClient& client, bool& reset_view);

    int32_t last_history_version = -1;
    std::vector<Candle> chart_candles; // what the chart draws
    std::string symbol;                // the client's selection, copied this frame
    std::string interval;
    std::string shown_symbol;          // the pair last handed to the chart
    std::string shown_interval;
};

} // namespace MarketLogic
