#pragma once
// M3: five small states read off one timeframe's indicator set. MACD, EMA200
// and alignment are positive for a rising market whatever the entry's
// direction; the RSI state is positive when the RSI confirms the entry.
#include "prism/m2_indicators.h"
#include "prism/prism_types.h"

namespace Prism {

// +1 when the MACD line is above 0, else -1.
double m3_macd_state(const IndicatorState& s);
// 0 when `weight` (this timeframe's EMA200 weight) is 0; else +1 above EMA200, -1 otherwise.
double m3_ema200_state(const IndicatorState& s, double price, double weight);
double m3_rsi_state_long(const IndicatorState& s, const ResolvedConfig& cfg);
double m3_rsi_state_short(const IndicatorState& s, const ResolvedConfig& cfg);
double m3_adx_state(const IndicatorState& s, Regime regime);
// (true - false) / 4 over price > EMA20 > EMA50 > EMA100 > EMA200, pairwise.
double m3_ema_alignment(const IndicatorState& s, double price);

// The RSI below which a Long entry's RSI state is adverse (-1).
inline constexpr double kRsiLongAdverse = 45.0;

} // namespace Prism
