/*
 * Advances an ATR trailing-stop channel by one candle and records an entry when its up/down state
 * flips. m1_update rebuilds the bands around the slow EMA from the freshly updated indicator set,
 * ratchets the current side's stop and tests the close against it; open_entry snapshots a flip and
 * age_entry retires it.
 */
#include "prism/m1_channel.h"

#include <algorithm>
#include <cmath>

namespace Prism {

namespace {

// Ends the entry once it has been active on its flip candle and max_bars more.
void age_entry(EntrySignal& e, int32_t max_bars) {
    if (!e.active) return;
    // With max_bars 3 the flip candle leaves bars_ago 0; the next three candles see before 0, 1, 2
    // and stay active, and the fourth sees 3 and ends it.
    const int32_t before = e.bars_ago++;
    if (before >= max_bars) e.active = false;
}

EntrySignal open_entry(const ChannelState& ch, const IndicatorState& ind, const ResolvedConfig& cfg, int8_t old_state,
                       int8_t new_state, double open, double high, double low, double close, int64_t time_ms) {
    EntrySignal e;
    e.active = true;
    e.direction = new_state > 0 ? Direction::Long : Direction::Short;
    e.reversal = static_cast<uint8_t>(old_state != 0 ? EntryType::Reversal : EntryType::Continuation);
    e.price = close;
    e.bars_ago = 0;
    e.time_ms = time_ms;
    e.short_stop = ch.short_stop;
    e.long_stop = ch.long_stop;
    const double range = high - low;
    // A range at or below the price guard is a flat candle: its body check fails.
    e.body_ok = range > price_guard(close) && std::fabs(close - open) / range >= cfg.body_min;
    const bool slow_rising = ind.ema_slow > ind.ema_slow_prev;
    // A flat slow EMA counts as falling, so it passes a Short entry and fails a Long one.
    e.slope_ok = new_state > 0 ? slow_rising : !slow_rising;
    return e;
}

} // namespace

void m1_update(ChannelState& ch, const IndicatorState& ind, const ResolvedConfig& cfg, double open, double high,
               double low, double close, int64_t time_ms, Timeframe /*tf*/) {
    if (!ind.initialized) return;
    if (!std::isfinite(open) || !std::isfinite(high) || !std::isfinite(low) || !std::isfinite(close)) return;

    const double offset = cfg.k_atr * ind.atr;
    ch.upper = ind.ema_slow + offset;
    ch.lower = ind.ema_slow - offset;

    // The first seeded candle only places both stops one offset from its close; the state stays 0
    // and no entry opens.
    if (!ch.initialized) {
        ch.state = 0;
        ch.long_stop = close - offset;
        ch.short_stop = close + offset;
        ch.initialized = true;
        age_entry(ch.entry, cfg.max_bars);
        return;
    }

    age_entry(ch.entry, cfg.max_bars);

    const int8_t old_state = ch.state;
    int8_t new_state;
    if (old_state >= 0) {
        const double candidate = close - offset;
        // Example with offset 2: while up with long_stop 98, close 101 raises it to 99; close 97
        // then keeps 99 and, being below it, flips down with short_stop 99.
        ch.long_stop = old_state == 1 ? std::max(ch.long_stop, candidate) : candidate;
        if (close < ch.long_stop) {
            new_state = -1;
            ch.short_stop = close + offset;
        } else {
            new_state = 1;
        }
    } else {
        ch.short_stop = std::min(ch.short_stop, close + offset);
        if (close <= ch.short_stop) {
            new_state = -1;
        } else {
            new_state = 1;
            ch.long_stop = close - offset;
        }
    }

    if (new_state != old_state)
        ch.entry = open_entry(ch, ind, cfg, old_state, new_state, open, high, low, close, time_ms);
    ch.prev_state = old_state;
    ch.state = new_state;
}

} // namespace Prism
