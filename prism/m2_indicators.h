#pragma once
// M2: the indicator set of one symbol and timeframe (EMAs, MACD, Wilder RSI,
// ATR, directional movement and ADX) with its warm-up flags.
#include <cstdint>

namespace Prism {

struct IndicatorState {
    double ema20 = 0.0;
    double ema50 = 0.0;
    double ema100 = 0.0;
    double ema200 = 0.0;
    double ema_slow = 0.0;        // period p: the symbol's resolved ema_slow
    double ema_slow_prev = 0.0;   // ema_slow before the latest update
    double ema12 = 0.0;
    double ema26 = 0.0;
    double macd = 0.0;            // ema12 - ema26
    double macd_signal = 0.0;     // EMA of macd, alpha 0.2
    double macd_hist = 0.0;       // macd - macd_signal
    double macd_hist_prev = 0.0;
    bool macd_positive = false;   // macd > 0
    double avg_gain = 0.0;        // running sums while the RSI is seeded, averages afterwards
    double avg_loss = 0.0;
    double rsi = 50.0;            // RSI 14, 0..100
    int32_t rsi_count = 0;        // changes counted while seeding, stops at 14
    double prev_close = 0.0;
    double atr = 0.0;             // ATR 14
    double tr_sum = 0.0;          // smoothed sums (plain sums for the first 14 ranges)
    double plus_dm_sum = 0.0;
    double minus_dm_sum = 0.0;
    double plus_di = 0.0;         // 0..100
    double minus_di = 0.0;        // 0..100
    double adx = 0.0;             // ADX 14
    double dx_sum = 0.0;          // sum of DX while the ADX is seeded
    double prev_high = 0.0;
    double prev_low = 0.0;
    int32_t adx_count = 0;        // updates seen by the TR/DM/ADX smoothing
    bool ready = false;           // from the 300th update on
    int32_t update_count = 0;     // 1 after the first update
    bool warm_300 = false;
    bool warm_150 = false;
    bool warm_100 = false;        // counts for regime, score and the regime check
    bool initialized = false;     // the first update has seeded the set
};

// Smoothing constants shared with anyone who needs to reason about the set.
inline constexpr int kRsiPeriod = 14;
inline constexpr int kAdxPeriod = 14;

// Folds one candle into the set. `slow_period` is the resolved ema_slow; a value
// below 1 is treated as 1. Open and volume are not used. A candle with a
// non-finite high, low or close is ignored, so one bad bar cannot poison the
// smoothed state for good.
// The smallest average or sum the indicators divide by: 1e-10 at prices of 1 and
// above, scaled down with the price below 1, so the oscillators of low-priced
// symbols (moves of 1e-9 and less) are not mistaken for flat markets.
double price_guard(double price);

void m2_update(IndicatorState& s, int32_t slow_period, double open, double high, double low, double close,
               double volume);

} // namespace Prism
