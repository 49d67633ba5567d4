#pragma once
// The decisions of the chart history as functions of plain data, so that they are
// tested without a network. BinanceClient (chart_history.cpp) applies them under
// its history_mutex.
#include "core/candle.h"
#include "prism/prism_store.h"

#include <cstdint>
#include <vector>

namespace ChartHistory {

// Candle-store bars carry the bar's end; the chart carries its open time.
std::vector<Candle> from_stored(const std::vector<Prism::StoredCandle>& bars, int64_t tf_ms);
std::vector<Prism::StoredCandle> to_stored(const std::vector<Candle>& candles, int64_t tf_ms);

// Merges a REST page in order: a bar older than the chart's last candle is skipped,
// one with the same open time replaces it, a newer one is appended.
void merge_page(std::vector<Candle>& chart, const std::vector<Candle>& page);

// The bars of `page` (in page order) that open before the chart's first candle; all
// of them when the chart is empty.
std::vector<Candle> bars_before_first(const std::vector<Candle>& chart, const std::vector<Candle>& page);

// The forming bar from the last price `price` (skipped when not above 0 or the chart
// is empty). b = now_ms rounded down to the period: a last candle that opened before
// b gets a fresh live candle {b, p, p, p, p, 0}; one that opened at b takes p as its
// close (stretching high and low) and is copied into the live candle; a later one
// changes nothing. Returns whether anything changed.
bool apply_live_candle_rule(std::vector<Candle>& chart, Candle& live, bool& live_valid, double price,
                            int64_t period_ms, int64_t now_ms);

} // namespace ChartHistory
