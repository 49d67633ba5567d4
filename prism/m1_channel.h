#pragma once
// M1: the ATR trailing-stop channel of one symbol and timeframe. Each flip of
// the channel's state opens an entry that stays active for a few candles.
#include "prism/m2_indicators.h"
#include "prism/prism_types.h"

#include <cstdint>

namespace Prism {

struct EntrySignal {
    bool active = false;
    Direction direction = Direction::None;  // Long for an up flip, Short for a down flip
    uint8_t reversal = 0;                    // EntryType: 1 when the flip left an up or down state
    double price = 0.0;                      // close of the flip candle
    int32_t bars_ago = 999;                  // candles since the flip candle
    int64_t time_ms = 0;                     // time of the flip candle
    double short_stop = 0.0;                 // the two trailing stops right after the flip
    double long_stop = 0.0;
    bool body_ok = false;                    // body/range of the flip candle reached body_min
    bool slope_ok = false;                   // the slow EMA moved in the flip's direction
};

struct ChannelState {
    double upper = 0.0;        // ema_slow + k_atr * ATR
    double lower = 0.0;        // ema_slow - k_atr * ATR
    int8_t state = 0;          // 1 up, -1 down, 0 not yet decided
    int8_t prev_state = 0;
    double long_stop = 0.0;    // below the price, raised while up
    double short_stop = 0.0;   // above the price, lowered while down
    EntrySignal entry;
    bool initialized = false;
};


// Folds one candle into the channel, after m2_update has taken the same candle
// into `ind`. Reads k_atr, max_bars and body_min of `cfg`; `tf` is not used.
// Does nothing while `ind` is not seeded or when a price is not finite.
void m1_update(ChannelState& ch, const IndicatorState& ind, const ResolvedConfig& cfg, double open, double high,
               double low, double close, int64_t time_ms, Timeframe tf);

} // namespace Prism
