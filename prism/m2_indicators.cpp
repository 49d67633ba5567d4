/*
 * Advances one timeframe's indicator set by one candle. m2_update seeds the set from the first
 * finite candle, then steps the EMAs, MACD, Wilder RSI and the TR/DM/ATR/DI/ADX chain in that
 * order, and raises the warm-up flags from the update count. Each step reads the previous candle's
 * high, low and close, which are replaced only at the end.
 */
#include "prism/m2_indicators.h"

#include <algorithm>
#include <cmath>

namespace Prism {

namespace {

constexpr double kEps = 1e-10;  // unit-free quantities (DI sums in percent)

// The first finite candle sets every average to its close and zeroes the RSI and ADX accumulators;
// it counts as update 1 but takes no change, since there is no previous close yet.
void seed(IndicatorState& s, double high, double low, double close) {
    s.ema20 = s.ema50 = s.ema100 = s.ema200 = close;
    s.ema_slow = s.ema_slow_prev = close;
    s.ema12 = s.ema26 = close;
    s.macd = s.macd_signal = s.macd_hist = s.macd_hist_prev = 0.0;
    s.macd_positive = false;
    s.avg_gain = s.avg_loss = 0.0;
    s.rsi = 50.0;
    s.rsi_count = 0;
    s.prev_high = high;
    s.prev_low = low;
    s.prev_close = close;
    s.adx_count = 0;
    s.atr = s.tr_sum = s.plus_dm_sum = s.minus_dm_sum = 0.0;
    s.plus_di = s.minus_di = s.adx = s.dx_sum = 0.0;
    s.update_count = 1;
    s.initialized = true;
}

void ema_step(double& ema, double alpha, double close) { ema += alpha * (close - ema); }

void update_emas(IndicatorState& s, int32_t slow_period, double close) {
    ema_step(s.ema20, 2.0 / 21.0, close);
    ema_step(s.ema50, 2.0 / 51.0, close);
    ema_step(s.ema100, 2.0 / 101.0, close);
    ema_step(s.ema200, 2.0 / 201.0, close);
    const double p = static_cast<double>(std::max<int32_t>(1, slow_period));
    // Kept for the channel's slope test on the flip candle.
    s.ema_slow_prev = s.ema_slow;
    ema_step(s.ema_slow, 2.0 / (p + 1.0), close);
}

void update_macd(IndicatorState& s, double close) {
    ema_step(s.ema12, 2.0 / 13.0, close);
    ema_step(s.ema26, 2.0 / 27.0, close);
    s.macd = s.ema12 - s.ema26;
    // Alpha 0.2 is 2/(9+1), a 9-period signal line.
    s.macd_signal += 0.2 * (s.macd - s.macd_signal);
    s.macd_hist_prev = s.macd_hist;
    s.macd_hist = s.macd - s.macd_signal;
    s.macd_positive = s.macd > 0.0;
}

// Wilder RSI: plain sums over the first 14 changes, then divided into averages
// and smoothed with weight 1/14. The value is computed on every call.
void update_rsi(IndicatorState& s, double close) {
    const double change = close - s.prev_close;
    const double gain = change > 0.0 ? change : 0.0;
    const double loss = change < 0.0 ? -change : 0.0;
    if (s.rsi_count >= kRsiPeriod) {
        s.avg_gain = (s.avg_gain * (kRsiPeriod - 1) + gain) / kRsiPeriod;
        s.avg_loss = (s.avg_loss * (kRsiPeriod - 1) + loss) / kRsiPeriod;
    } else {
        s.avg_gain += gain;
        s.avg_loss += loss;
        if (++s.rsi_count == kRsiPeriod) {
            s.avg_gain /= kRsiPeriod;
            s.avg_loss /= kRsiPeriod;
        }
    }
    // During seeding the sums stand in for the averages, and their ratio is the same. Example:
    // avg_gain 2 and avg_loss 1 give 100 - 100/3 = 66.7; no losses at all give 100.
    s.rsi = s.avg_loss < price_guard(close) ? 100.0 : 100.0 - 100.0 / (1.0 + s.avg_gain / s.avg_loss);
}

// True range, directional movement, ATR, DI and ADX (Wilder smoothing of sums).
void update_adx(IndicatorState& s, double high, double low, double close) {
    const double tr = std::max({high - low, std::fabs(high - s.prev_close), std::fabs(low - s.prev_close)});
    const double up = high - s.prev_high;
    const double down = s.prev_low - low;
    const double plus_dm = (up > 0.0 && up > down) ? up : 0.0;
    const double minus_dm = (down > 0.0 && down > up) ? down : 0.0;

    // n counts earlier calls: calls with n 0..13 add plain sums, and later ones apply Wilder's sum
    // - sum/14 + new. ATR is tr_sum/14 throughout, so it becomes a true average only at n 13.
    const int32_t n = s.adx_count++;
    if (n < kAdxPeriod) {
        s.tr_sum += tr;
        s.plus_dm_sum += plus_dm;
        s.minus_dm_sum += minus_dm;
    } else {
        s.tr_sum = s.tr_sum - s.tr_sum / kAdxPeriod + tr;
        s.plus_dm_sum = s.plus_dm_sum - s.plus_dm_sum / kAdxPeriod + plus_dm;
        s.minus_dm_sum = s.minus_dm_sum - s.minus_dm_sum / kAdxPeriod + minus_dm;
    }

    // Below the guard the previous ATR and DI values are kept.
    if (s.tr_sum > price_guard(close)) {
        s.atr = s.tr_sum / kAdxPeriod;
        s.plus_di = s.plus_dm_sum * 100.0 / s.tr_sum;
        s.minus_di = s.minus_dm_sum * 100.0 / s.tr_sum;
    }

    const double di_sum = s.plus_di + s.minus_di;
    if (di_sum > kEps) {
        const double dx = std::fabs(s.plus_di - s.minus_di) * 100.0 / di_sum;
        if (n > 26) {  // the first 27 DX values are averaged plainly
            s.adx = (s.adx * (kAdxPeriod - 1) + dx) / kAdxPeriod;
        } else {
            s.dx_sum += dx;
            s.adx = s.dx_sum / (n + 1);
        }
    }
}

} // namespace

double price_guard(double price) {
    // Example: price 100 gives 1e-10 and price 0.01 gives 1e-12; a non-finite, zero or negative
    // price falls back to 1e-10.
    const double scale = std::isfinite(price) && price > 0.0 ? std::min(1.0, price) : 1.0;
    return kEps * scale;
}

void m2_update(IndicatorState& s, int32_t slow_period, double open, double high, double low, double close,
               double volume) {
    if (!std::isfinite(high) || !std::isfinite(low) || !std::isfinite(close)) return;
    if (!s.initialized) {
        seed(s, high, low, close);
        return;
    }
    // c is the count before this candle, so c 99 is the 100th update: warm_100 holds from the
    // 100th, warm_150 from the 150th, and ready and warm_300 from the 300th.
    const int32_t c = s.update_count;
    s.update_count = c + 1;
    update_emas(s, slow_period, close);
    if (c >= 299) s.warm_300 = true;
    if (c >= 149) s.warm_150 = true;
    update_macd(s, close);
    update_rsi(s, close);
    update_adx(s, high, low, close);
    if (c >= 299) s.ready = true;
    s.warm_100 = c > 98;
    s.prev_high = high;
    s.prev_low = low;
    s.prev_close = close;
}

} // namespace Prism
