/*
 * Derives a trending/ranging candidate from the ADX of the warm intraday sets and switches the
 * regime only after the same candidate has repeated regime_hyst times in a row.
 */
#include "prism/m4_regime.h"

#include <algorithm>

namespace Prism {

namespace {

constexpr int kRegimeTimeframes = 6;  // 1m .. 4h; the daily set does not vote
constexpr double kAdxTrendLevel = 20.0;
constexpr double kAdxStrengthSpan = 40.0;

Regime candidate_regime(RegimeState& r, const IndicatorState* sets, const EngineConfig& cfg) {
    int taken = 0;
    int trending = 0;
    double sum = 0.0;
    for (int i = 0; i < kRegimeTimeframes; ++i) {
        const IndicatorState& s = sets[i];
        if (!s.warm_100) continue;
        ++taken;
        if (s.adx > kAdxTrendLevel) {
            ++trending;
            sum += std::clamp((s.adx - kAdxTrendLevel) / kAdxStrengthSpan, 0.0, 1.0);
        }
    }
    // Sets below the trend level add 0 but still count in the average. Example: ADX 40 and 15 give
    // (0.5 + 0) / 2 = 0.25.
    r.strength = taken > 0 ? sum / taken : 0.0;
    return (r.strength > cfg.trend_str && trending >= cfg.trend_tfs) ? Regime::Trending : Regime::Ranging;
}

} // namespace

void m4_update_regime(RegimeState& r, const IndicatorState* sets, const EngineConfig& cfg) {
    const Regime candidate = candidate_regime(r, sets, cfg);
    // Agreeing with the current regime clears any pending switch.
    if (candidate == r.regime) {
        r.pending = candidate;
        r.pending_count = 0;
        return;
    }
    if (candidate == r.pending) {
        ++r.pending_count;
    } else {
        r.pending = candidate;
        r.pending_count = 1;
    }
    if (r.pending_count >= cfg.regime_hyst) {
        r.regime = candidate;
        r.pending_count = 0;
    }
}

} // namespace Prism
