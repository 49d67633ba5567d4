/*
 * Implements the market chart window's decisions as functions of their inputs, plus ChartFeed,
 * whose update runs once a frame before the chart is drawn. The feed copies the client's candle
 * history under its history lock only when the history version moved or a reset is asked, then
 * merges the forming candle into that copy. It raises the caller's reset flag when the client's
 * symbol or interval differ from those last shown. The overlay, ticker and price-status readers
 * each take the client lock that guards what they read. The remaining functions turn sizes, stream
 * states and failure reasons into widths, header positions and note texts.
 */
#include "windows/market/market_logic.h"

#include "exchange/request_failure.h"

#include "ui/ui_style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <tuple>

namespace MarketLogic {

std::string format_grouping_step(double step)
{
    char buf[32];
    if (step >= 1.0) {
        std::snprintf(buf, sizeof(buf), "%.0f", step);
        return buf;
    }
    // Examples: 0.05 uses "%.4g" giving "0.05"; 0.0005 uses "%.4f"; 0.00005 uses "%.5f"; 0.000001
    // uses "%.8f" giving "0.00000100", which the trim below shortens to "0.000001".
    const char* format = step >= 0.001 ? "%.4g" : step >= 0.0001 ? "%.4f" : step >= 0.00001 ? "%.5f" : "%.8f";
    std::snprintf(buf, sizeof(buf), format, step);
    UIStyle::trim_decimal_zeros(buf);
    return buf;
}

double nearest_option(const std::vector<double>& options, double stored)
{
    if (options.empty())
        return stored;
    double best = options.front();
    double best_diff = std::fabs(best - stored);
    for (size_t i = 1; i < options.size(); ++i) {
        const double diff = std::fabs(options[i] - stored);
        // The strict comparison keeps the earlier option on a tie: options {1, 3} with stored 2
        // give 1.
        if (diff < best_diff) {
            best = options[i];
            best_diff = diff;
        }
    }
    return best;
}

double choose_grouping_step(std::map<std::string, double>& stored_steps, const std::string& symbol,
                            const std::vector<double>& options)
{
    // operator[] inserts 0 for a symbol not seen yet, and the reference writes any default
    // straight back into the caller's map.
    double& stored = stored_steps[symbol];
    // The negated test also catches negative values and NaN. Without options nothing is set, and
    // nearest_option returns the stored value itself (0 for a new symbol).
    if (!(stored > 0.0) && !options.empty())
        stored = options.front();
    return nearest_option(options, stored);
}

void merge_live_candle(std::vector<Candle>& candles, const Candle& live)
{
    // A forming candle that opens before the last stored one matches neither branch and is
    // dropped.
    if (candles.empty() || live.open_time > candles.back().open_time)
        candles.push_back(live);
    else if (live.open_time == candles.back().open_time)
        candles.back() = live;
}

double chart_price(const std::vector<Candle>& candles, double last_price)
{
    return candles.empty() ? last_price : candles.back().close;
}

std::optional<OrderViz> build_order_viz(const std::vector<Order>& orders, const std::string& symbol,
                                        int64_t selected_id)
{
    if (selected_id == 0)
        return std::nullopt;
    const Order* entry = nullptr;
    const Order* follow = nullptr;
    for (const Order& order : orders) {
        if (order.symbol != symbol)
            continue;
        // Only the first match counts; with the list newest first, that is the newest order with
        // that id.
        if (!entry && order.orderId == selected_id)
            entry = &order;
        if (!follow && order.parent_order_id == selected_id)
            follow = &order;
        // Stops scanning once both are found, since later matches would be ignored anyway.
        if (entry && follow)
            break;
    }
    if (!entry)
        return std::nullopt;
    OrderViz viz;
    viz.active = true;
    // The order time is divided by 1000 for the chart's time axis: 1500 becomes 1.5.
    viz.entry_time = (double)entry->time / 1000.0;
    viz.entry_price = entry->price;
    viz.entry_is_buy = entry->side == "BUY";
    if (follow) {
        viz.has_follow_up = true;
        viz.follow_time = (double)follow->time / 1000.0;
        viz.follow_price = follow->price;
        viz.follow_is_buy = follow->side == "BUY";
        viz.follow_base = follow->base;   // NaN while unset
        viz.follow_level = follow->level; // NaN while unset
    }
    return viz;
}

std::optional<OrderViz> lookup_order_viz(BinanceClient& client, const std::string& symbol, int64_t selected_id)
{
    if (selected_id == 0)
        return std::nullopt;
    // The lock is held for the whole build, because build_order_viz keeps pointers into
    // client.orders until it has copied their fields into the returned value.
    std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
    return build_order_viz(client.orders, symbol, selected_id);
}

float ticker_change_percent(BinanceClient& client, const std::string& symbol)
{
    std::lock_guard<std::mutex> lock(client.ticker_mutex);
    auto it = client.tickers.find(symbol);
    return it == client.tickers.end() ? 0.0f : it->second.change_percent;
}

float order_book_column_width(float window_width, float stored_ob_width, float book_needs)
{
    if (stored_ob_width > 0.0f)
        return stored_ob_width;
    // Example: window 1000, nothing stored. A book_needs of 300 gives max(220, min(300, 400)) =
    // 300; 500 is capped at 400; 0 gives 220.
    return std::max(window_width * kBookShare, std::min(book_needs, window_width * kBookMaxShare));
}

float chart_column_width(float window_width, float stored_ob_width, float book_needs)
{
    return window_width - order_book_column_width(window_width, stored_ob_width, book_needs);
}

ChartHeaderLayout chart_header_layout(const ChartHeaderSizes& z)
{
    constexpr int n = kIntervalCount;
    ChartHeaderLayout out;
    out.button_w = z.button_w;
    // Example: 7 buttons of 40 with gap 4 make a row of 304. In a header 600 wide with margin 10
    // they start at 286, so they share the line only if title_end is at most 276.
    const float row = n * z.button_w + (n - 1) * z.gap;
    out.buttons_x = z.width - z.margin - row;
    if (out.buttons_x >= z.title_end + z.margin) {
        out.buttons_y = (z.header_h - z.button_h) / 2.0f;
        out.height = z.header_h;
        return out;
    }
    // A line of their own, the height of a header line less its top margin.
    out.own_line = true;
    // The room is split evenly among the buttons, capped at their full width. The lower bound
    // min_button_w wins over the room, so on a very narrow header the row can run past the edge.
    const float room = z.width - 2.0f * z.margin - (n - 1) * z.gap;
    out.button_w = std::max(z.min_button_w, std::min(z.button_w, room / n));
    out.buttons_x = z.margin;
    // The row starts where the first line's buttons would end less their top slack. The height
    // adds the button and the same slack below it.
    out.buttons_y = z.header_h - (z.header_h - z.button_h) / 2.0f;
    out.height = out.buttons_y + z.button_h + (z.header_h - z.button_h) / 2.0f;
    return out;
}

bool pane_ratios_usable(const float ratios[2])
{
    return ratios[0] > 0.05f && ratios[1] > 0.05f;
}

void ChartFeed::update(BinanceClient& client, bool& reset_view)
{
    std::tie(symbol, interval) = client.chart_selection();
    const int32_t version = client.history_version.load();
    // A reset forces a fresh copy even when the version is unchanged. The version is read before
    // locking, so a history that changes during the copy differs next frame and is copied again.
    if (version != last_history_version || reset_view) {
        std::lock_guard<std::mutex> lock(client.history_mutex);
        chart_candles = client.history;
        if (client.live_candle_valid)
            merge_live_candle(chart_candles, client.live_candle);
        last_history_version = version;
    }
    if (symbol != shown_symbol || interval != shown_interval) {
        shown_symbol = symbol;
        shown_interval = interval;
        reset_view = true;
    }
}

namespace {

std::string retry_line(const char* what, const std::string& reason)
{
    // For example, "Candles unavailable: timeout. Retrying...", or "Candles unavailable.
    // Retrying..." with no reason.
    return std::string(what) + (reason.empty() ? std::string() : ": " + reason) + ". Retrying...";
}

} // namespace

std::string chart_failure_text(const std::string& reason)
{
    return retry_line("Candles unavailable", reason);
}

std::string history_failure_text(const std::string& reason)
{
    return retry_line("History unavailable", reason);
}

std::string stale_note(StreamState state)
{
    // While the first connection is being opened nothing is marked (it would only
    // flicker at every start); once one was lost or could not be opened, it is.
    return stale(state) ? "reconnecting..." : "";
}

std::string book_note(StreamState state, bool resyncing)
{
    std::string note = stale_note(state);
    return note.empty() && resyncing ? "syncing..." : note;
}

PriceLook price_look(StreamState state, const BinanceClient::PriceStatus& status)
{
    using State = BinanceClient::PriceStatus::State;
    // A lost stream dims every price, whatever the symbol's own status says.
    if (stale(state))
        return {true, kStalePriceTip};
    switch (status.state) {
    case State::None:
    case State::Live:
    case State::StreamDown: // the first connection is being opened: nothing is marked yet (stale_note)
        return {};
    case State::NotStreamed:
        return {true, kUnstreamedPriceTip};
    case State::Stopped:
        break;
    }
    char seconds[32];
    // The age's count divided by 1000 and truncated: 6900 gives "6 s ago".
    std::snprintf(seconds, sizeof seconds, "%lld", static_cast<long long>(status.age.count() / 1000));
    return {true, std::string("Its price stopped coming ") + seconds + " s ago: this is the last one received."};
}

PriceLook price_look(BinanceClient& client, const std::string& symbol)
{
    return price_look(client.stream_state.load(), client.price_status(symbol));
}

std::string rules_failure_text(const std::string& reason)
{
    // A symbol the exchange does not list is final, so its text has no retry suffix.
    if (reason == RequestFailure::kNotListed) // not asked again: no "Retrying..."
        return std::string("Trading rules unavailable: ") + reason + ".";
    // An empty reason means no failure, and the order book shows no line.
    return reason.empty() ? std::string() : retry_line("Trading rules unavailable", reason);
}

std::string not_listed_text(const std::string& symbol)
{
    return symbol + ": " + RequestFailure::kNotListed + ". It has no candles; REMOVE it in SELECT ASSETS (+).";
}

std::string book_not_listed_text(const std::string& symbol)
{
    return symbol + ": " + RequestFailure::kNotListed + ". It has no order book.";
}

} // namespace MarketLogic
