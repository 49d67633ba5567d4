/*
 * Scores an entry from the symbol's indicator sets and close rings. m5_compute picks the regime's
 * weight table and turns each warm timeframe's M3 states into weighted parts, summed per timeframe
 * and per component. It scales the component total by kBaseScoreDivisor to a base score, then adds
 * the sentiment and the scaled momentum score.
 */
#include "prism/m5_score.h"

#include "prism/m3_states.h"

#include <algorithm>
#include <cmath>

namespace Prism {

const WeightTable& weights_for(Regime regime) {
    return regime == Regime::Trending ? trending_weights : ranging_weights;
}

double m5_momentum_score(const SymbolState& state) {
    double sum = 0.0;
    int counted = 0;
    for (int j = 0; j < kTimeframeCount; ++j) {
        const HistoryRing<double>& closes = state.close_ring[j];
        const uint64_t lookback = static_cast<uint64_t>(kRocLookback[j]);
        if (closes.count <= lookback) continue;
        const double cur = closes.newest();
        const double past = closes.ago(lookback);
        // A near-zero close is skipped so that it is never divided by.
        if (std::fabs(cur) < 1e-10) continue;
        sum += std::fabs((cur - past) / cur * 100.0);
        ++counted;
    }
    const double average = counted > 0 ? sum / counted : 0.0;
    // Example: moves of 1% and 4% average 2.5%, which maps to 50.
    return std::clamp(average / kMomentumFullMove * 100.0, 0.0, 100.0);
}

M5Result m5_compute(SymbolState& state, Regime regime, Direction direction, const EngineConfig& cfg) {
    const WeightTable& w = weights_for(regime);
    M5Result r;
    for (int i = 0; i < kTimeframeCount; ++i) {
        const IndicatorState& s = state.indicators[i];
        // Cold timeframes keep zero states and add nothing.
        if (!s.warm_100) continue;
        const HistoryRing<double>& closes = state.close_ring[i];
        const double price = closes.empty() ? 0.0 : closes.newest();

        r.macd_states[i] = m3_macd_state(s);
        // The weight decides the state, so a timeframe whose EMA200 weight is 0 reports state 0.
        r.ema200_states[i] = m3_ema200_state(s, price, w[kCompEma200][i]);
        // Any direction other than Long takes the short-side RSI bands.
        r.rsi_states[i] = direction == Direction::Long ? m3_rsi_state_long(s, state.config)
                                                       : m3_rsi_state_short(s, state.config);
        r.adx_states[i] = m3_adx_state(s, regime);
        r.alignment_states[i] = m3_ema_alignment(s, price);

        const double parts[kComponentCount] = {
            w[kCompMacd][i] * r.macd_states[i],   w[kCompEma200][i] * r.ema200_states[i],
            w[kCompRsi][i] * r.rsi_states[i],     w[kCompAdx][i] * r.adx_states[i],
            w[kCompAlignment][i] * r.alignment_states[i],
        };
        for (int c = 0; c < kComponentCount; ++c) {
            r.tf_totals[i] += parts[c];
            r.components[c] += parts[c];
        }
    }

    double component_total = 0.0;
    for (double c : r.components) component_total += c;
    // Example: a component total of 51.5 gives a base score of 50.
    r.base_score = component_total / kBaseScoreDivisor * 100.0;

    r.momentum_score = m5_momentum_score(state);
    r.momentum_term = cfg.mom_scale * r.momentum_score;
    r.aggregated_score = cfg.sentiment + r.base_score + r.momentum_term;
    r.score = r.aggregated_score;
    return r;
}

} // namespace Prism
