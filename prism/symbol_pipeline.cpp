/*
 * Runs one finished bar of one timeframe through a symbol's state, and feeds history bars through
 * the same first stage. Both paths share fold_bar, which pushes the bar into that timeframe's
 * rings and updates its M2 indicators and M1 channel. A live bar then moves the warm-up state
 * byte, updates the regime from every timeframe's indicators and, only while that timeframe's
 * channel holds an active entry, scores the entry with M5, M6 and M7. The history feed stops after
 * fold_bar and can move the state only from warming up to primed; the next live bar moves primed
 * to running.
 */
#include "prism/symbol_pipeline.h"

#include "prism/m5_score.h"
#include "prism/m6_alignment.h"
#include "prism/m7_checks.h"

#include <algorithm>
#include <cmath>

namespace Prism {

namespace {

// True when the indicator set of every timeframe reports ready; an unready set on any timeframe
// keeps the symbol warming up.
bool all_sets_ready(const SymbolState& state) {
    return std::all_of(state.indicators.begin(), state.indicators.end(),
                       [](const IndicatorState& s) { return s.ready; });
}

// Rings, run count, M2 and M1: the part shared by live bars and history.
void fold_bar(SymbolState& state, int i, double open, double high, double low, double close, double volume,
              int64_t time_ms, Timeframe tf) {
    state.close_ring[i].push(close);
    state.high_ring[i].push(high);
    state.low_ring[i].push(low);
    state.volume_ring[i].push(volume);
    state.time_ring[i].push(time_ms);
    // Counts history and live bars alike.
    ++state.run_count;
    m2_update(state.indicators[i], state.config.ema_slow, open, high, low, close, volume);
    // M1 is handed the indicator set after M2 has already folded this bar in.
    m1_update(state.channels[i], state.indicators[i], state.config, open, high, low, close, time_ms, tf);
}

// Everything at its default but the identity of the bar and the channel's age.
PrismSignal signal_without_entry(const SymbolState& state, Timeframe tf, int64_t time_ms, int i) {
    // Direction, score, validity and the rest stay at their defaults.
    PrismSignal sig;
    sig.symbol = state.symbol;
    sig.tf = tf;
    sig.time_ms = time_ms;
    sig.bars_ago = state.channels[i].entry.bars_ago;
    return sig;
}

void store_outputs(ModuleOutputs& out, const M5Result& m5) {
    out.macd = m5.macd_states;
    out.ema200 = m5.ema200_states;
    out.rsi = m5.rsi_states;
    out.adx = m5.adx_states;
    out.alignment = m5.alignment_states;
    out.totals = m5.tf_totals;
    // The momentum score is one number; it is copied into every timeframe slot.
    out.momentum.fill(m5.momentum_score);
}

PrismSignal score_entry(SymbolState& state, Timeframe tf, int64_t time_ms, int i, const EngineConfig& config) {
    const EntrySignal& entry = state.channels[i].entry;
    const Direction d = entry.direction;
    const Regime r = state.regime.regime;

    M5Result m5 = m5_compute(state, r, d, config);
    store_outputs(state.outputs, m5);
    // The M6 penalty, from the per-timeframe totals in the entry's direction, is added to M5's
    // aggregate and clamped: 95 with +10 gives 100, 95 with -10 gives 85.
    const double penalty = m6_compute_penalty(m6_compute(m5.tf_totals), d);
    m5.score = std::clamp(m5.aggregated_score + penalty, -100.0, 100.0);

    const double atr = state.indicators[i].atr;
    PrismSignal sig;
    sig.symbol = state.symbol;
    sig.tf = tf;
    sig.time_ms = time_ms;
    sig.direction = d;
    sig.entry_type = entry_type_text(static_cast<EntryType>(entry.reversal));
    sig.price = entry.price;
    // The signal's stop always uses the engine-wide multiple, not the symbol's.
    if (d == Direction::Long) sig.stop = entry.price - config.k_atr * atr;
    else if (d == Direction::Short) sig.stop = entry.price + config.k_atr * atr;
    sig.atr = atr;
    sig.score = m5.score;
    // The threshold comes from the symbol's parameters: thr_trend in a trending regime, thr_range
    // in every other regime.
    sig.threshold = r == Regime::Trending ? state.config.thr_trend : state.config.thr_range;
    sig.momentum = m5.momentum_score;
    sig.regime = r;
    sig.components = m5.components;
    sig.tf_scores = m5.tf_totals;
    // The checks receive the clamped score, not M5's aggregate.
    sig.checks = m7_run(state, entry, state.config, config, m5.score, m5.momentum_score, r, tf);
    // Valid only when every check passes; an empty check list counts as valid.
    sig.valid = std::all_of(sig.checks.begin(), sig.checks.end(), [](const CheckResult& c) { return c.passed; });
    sig.bars_ago = entry.bars_ago;
    sig.short_stop = entry.short_stop;
    sig.long_stop = entry.long_stop;
    return sig;
}

} // namespace

bool bar_is_finite(double open, double high, double low, double close, double volume) {
    return std::isfinite(open) && std::isfinite(high) && std::isfinite(low) && std::isfinite(close) &&
           std::isfinite(volume);
}

PrismSignal symbol_pipeline_run(SymbolState& state, Timeframe tf, double open, double high, double low, double close,
                                double volume, int64_t time_ms, const EngineConfig& config) {
    const int i = tf_index(tf);
    // Refused before fold_bar, so the rings, run count, regime and state byte are all left as they
    // were.
    if (!bar_is_finite(open, high, low, close, volume)) return signal_without_entry(state, tf, time_ms, i);

    fold_bar(state, i, open, high, low, close, volume, time_ms, tf);

    // Primed becomes running on the first accepted live bar; warming up jumps straight to running
    // once live bars have made every indicator set ready.
    if (state.pipeline_state == kPipelinePrimed ||
        (state.pipeline_state == kPipelineWarmingUp && all_sets_ready(state)))
        state.pipeline_state = kPipelineRunning;

    // The regime is updated on every accepted bar, entry or not, from all timeframes' indicator
    // sets.
    m4_update_regime(state.regime, state.indicators.data(), config);

    // Without an active entry, last_signal and has_signal keep their earlier values.
    if (!state.channels[i].entry.active) return signal_without_entry(state, tf, time_ms, i);

    PrismSignal sig = score_entry(state, tf, time_ms, i, config);
    state.last_signal = sig;
    state.has_signal = true;
    return sig;
}

void symbol_pipeline_feed_history(SymbolState& state, Timeframe tf, const Candle* bars, size_t count,
                                  const EngineConfig& config) {
    const int i = tf_index(tf);
    for (size_t k = 0; k < count; ++k) {
        const Candle& b = bars[k];
        // A non-finite bar is skipped silently and the following bars are still fed.
        if (!bar_is_finite(b.open, b.high, b.low, b.close, b.volume)) continue;
        fold_bar(state, i, b.open, b.high, b.low, b.close, b.volume, b.time_ms, tf);
    }
    // History can only move warming up to primed; it never produces a signal or touches the
    // regime.
    if (state.pipeline_state == kPipelineWarmingUp && all_sets_ready(state)) state.pipeline_state = kPipelinePrimed;
}

} // namespace Prism
