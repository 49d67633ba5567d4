#pragma once
// The market tab's candlestick chart: a price pane (candles, high and low of the
// view, last-price line and tag, crosshair, order overlay) above a volume pane with
// the time axis. It keeps no market data: every frame the caller hands it the
// candles, the interval, the price and a few values of the application state, and
// it writes back the visible time span and the pane ratios. UI thread only.
#include "core/candle.h"
#include "windows/plot/linked_rows.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

// The overlay of the order selected on the trading desk and its follow-up order.
struct OrderViz {
    bool active = false;        // the selected order was found; nothing is drawn otherwise
    bool has_follow_up = false; // a follow-up order was found
    double entry_time = 0.0;    // seconds
    double entry_price = 0.0;
    bool entry_is_buy = true;
    double follow_time = 0.0;   // seconds
    double follow_price = 0.0;
    bool follow_is_buy = false;
    double follow_base = NAN;   // NaN while unset: no line
    double follow_level = NAN;  // NaN while unset: no line
};

class ChartViewer {
public:
    // Shown on the price pane while the newest candle lies right of the view.
    static constexpr const char* kNotNewestText = "Not at the newest candle";

    // Draws the chart into the current window's remaining space.
    //   candles: oldest first; nothing is drawn (and nothing changes) when empty.
    //   price: the price of the last-price line.
    //   on_interval: accepted for the caller's convenience, never called.
    //   on_scroll_left: asked for older candles, at most twice a second, while the
    //     view's left edge is near the oldest candle; an empty function is skipped.
    //   reset_view: true asks for a re-fit; cleared by the view.
    //   view_span: visible time span in seconds, read when fitting, written back.
    //   pane_ratios: two floats, price and volume row heights; updated when dragged.
    //   viz: the order overlay, or null.
    // `symbol` names the chart's instrument; the view draws no legend, so it is unused.
    void render(const std::string& symbol, const std::vector<Candle>& candles, const std::string& interval,
                double price, const std::function<void(const std::string&)>& on_interval,
                const std::function<void()>& on_scroll_left, bool& reset_view, double& view_span,
                float* pane_ratios, const OrderViz* viz);

    // Candles over the pane's mapping; `width` is the bar spacing in plot units.
    static void plot_candlesticks(const Plot::Pane& pane, const double* xs, const double* opens,
                                  const double* closes, const double* lows, const double* highs, int count,
                                  double width);
    // Volume bars from 0 to each volume, same conventions.
    static void plot_volume(const Plot::Pane& pane, const double* xs, const double* opens, const double* closes,
                            const double* volumes, int count, double width);
    // The order overlay on the price pane (lines, band, markers, level lines, axis tags).
    // Its prices show at least `decimals` (PriceDecimals; -1: none known).
    static void draw_order_viz(const Plot::Pane& pane, const OrderViz& viz, int decimals = -1);

    double limits[4] = {0.0, 1.0, 0.0, 1.0}; // price pane x min, x max, y min, y max after the last frame
    float plot_size[2] = {100.0f, 100.0f};   // price plot width and height after the last frame
    bool first_frame = true;                 // the next render raises the caller's reset flag
    // The candles drawn this frame (times in seconds); reused from frame to frame.
    std::vector<double> xs, opens, highs, lows, closes, volumes;
    std::string last_interval;
    double last_interval_seconds = 0.0;
    double last_candle_time = 0.0;
    int last_candle_count = 0;
    double last_history_request = -1.0; // GUI clock time of the last older-history request; -1: never
    bool price_stale = false; // the price is the last one received, not live: its line and tag are dimmed
    int price_decimals = -1;  // the chart symbol's (PriceDecimals), set by the caller; -1: none known

private:
    void fill_slice(const std::vector<Candle>& candles, size_t begin, size_t end);
    void draw_price_pane(const Plot::Pane& pane, const Candle& newest, double price, double iv, const OrderViz* viz,
                         int& hovered_candle);
    void draw_volume_pane(const Plot::Pane& pane, double iv, int hovered_candle);
    void draw_not_newest_note(const Plot::Pane& pane);
    void apply_style();

    Plot::LinkedRows rows_;
};
