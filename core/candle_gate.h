#pragma once
// The one gate every candle passes before it is stored, charted or analysed,
// whether it comes from a REST reply, the stream or a file: every price finite
// and within [kMinPrice, kMaxPrice], low <= open, close <= high (and low <= high),
// volume finite and within [0, kMaxVolume]. A refused candle is skipped by its
// caller and counted here.
#include "core/candle.h"

#include <cstdint>

namespace CandleGate {

// Far below any tick the exchange lists and far above any price it quotes; beyond
// them a value is a damaged field (4.9e-324, 1e308), not a market.
inline constexpr double kMinPrice = 1e-12;
inline constexpr double kMaxPrice = 1e12;
inline constexpr double kMaxVolume = 1e20;

bool accepts(double open, double high, double low, double close, double volume);
inline bool accepts(const Candle& c) { return accepts(c.open, c.high, c.low, c.close, c.volume); }

// accepts(), counting a refusal.
bool admit(double open, double high, double low, double close, double volume);
inline bool admit(const Candle& c) { return admit(c.open, c.high, c.low, c.close, c.volume); }

// Candles refused by admit() since the process started (all threads).
uint64_t refused_count();

} // namespace CandleGate
