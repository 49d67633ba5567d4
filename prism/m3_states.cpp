/*
 * Maps one indicator set to small signed votes: MACD sign, side of EMA200, RSI band per entry
 * direction, graded ADX strength and EMA stack order.
 */
#include "prism/m3_states.h"

namespace Prism {

double m3_macd_state(const IndicatorState& s) { return s.macd_positive ? 1.0 : -1.0; }

double m3_ema200_state(const IndicatorState& s, double price, double weight) {
    if (weight == 0.0) return 0.0;
    return price > s.ema200 ? 1.0 : -1.0;
}

double m3_rsi_state_long(const IndicatorState& s, const ResolvedConfig& cfg) {
    // The overbought test comes first, so an RSI above rsi_ob scores 0.5 even though it also
    // exceeds rsi_bull_low.
    if (s.rsi > cfg.rsi_ob) return 0.5;  // confirming but stretched
    if (s.rsi > cfg.rsi_bull_low) return 1.0;
    if (s.rsi < kRsiLongAdverse) return -1.0;
    return 0.0;
}

double m3_rsi_state_short(const IndicatorState& s, const ResolvedConfig& cfg) {
    // Mirrors the long bands: rsi_bull_low 55 gives bear_high 45, so the state is 0.5 below
    // rsi_os, 1 below 45, and -1 above 55.
    const double bear_high = 100.0 - cfg.rsi_bull_low;
    if (s.rsi < cfg.rsi_os) return 0.5;
    if (s.rsi < bear_high) return 1.0;
    if (s.rsi > bear_high + 10.0) return -1.0;
    return 0.0;
}

double m3_adx_state(const IndicatorState& s, Regime regime) {
    const double adx = s.adx;
    if (regime == Regime::Trending) {
        if (adx < 25.0) return 0.0;
        if (adx < 40.0) return 1.0;
        return 1.5;
    }
    if (adx < 15.0) return 0.0;
    if (adx < 20.0) return 0.5;
    if (adx < 25.0) return 1.0;
    if (adx < 40.0) return 1.2;
    return 1.5;
}

double m3_ema_alignment(const IndicatorState& s, double price) {
    const bool cmp[4] = {price > s.ema20, s.ema20 > s.ema50, s.ema50 > s.ema100, s.ema100 > s.ema200};
    int net = 0;
    for (bool c : cmp) net += c ? 1 : -1;
    return net / 4.0;
}

} // namespace Prism
