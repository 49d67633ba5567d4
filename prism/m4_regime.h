#pragma once
// M4: trending or ranging, decided from the ADX of the intraday timeframes and
// taken only after it has persisted for a few candles.
#include "prism/m2_indicators.h"
#include "prism/prism_types.h"

#include <cstdint>

namespace Prism {

struct RegimeState {
    Regime regime = Regime::Ranging;
    Regime pending = Regime::Ranging;
    int32_t pending_count = 0;
    double strength = 0.0;   // average clamped ADX strength of the sets taken, 0..1
};

// Sets are timeframe-indexed (seven entries); the 1-day set is not looked at.
void m4_update_regime(RegimeState& r, const IndicatorState* sets, const EngineConfig& cfg);

} // namespace Prism
