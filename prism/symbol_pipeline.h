#pragma once
// The per-candle pipeline of one symbol (M2, M1, M4, then M5/M6/M7 while the
// bar's timeframe has an active entry) and the history feed that warms the
// state up without producing signals.
#include "prism/prism_types.h"
#include "prism/symbol_state.h"

#include <cstddef>
#include <cstdint>

namespace Prism {

// Runs one finished bar through the symbol's state and returns its signal. A bar
// with a non-finite price or volume is refused: no state changes and the result
// is the no-entry signal of the bar's timeframe.
PrismSignal symbol_pipeline_run(SymbolState& state, Timeframe tf, double open, double high, double low, double close,
                                double volume, int64_t time_ms, const EngineConfig& config);

// Feeds `count` bars of one timeframe, oldest first, through M2 and M1 only. The
// bars' own timeframe and closed flag are ignored; non-finite bars are skipped.
void symbol_pipeline_feed_history(SymbolState& state, Timeframe tf, const Candle* bars, size_t count,
                                  const EngineConfig& config);

// True when every price and the volume are finite numbers.
bool bar_is_finite(double open, double high, double low, double close, double volume);

} // namespace Prism
