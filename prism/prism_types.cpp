/*
 * Turns timeframe labels back into timeframes, and folds a symbol's optional overrides over the
 * engine-wide values into the parameters that symbol runs with, giving every timeframe an
 * entry-type list.
 */
#include "prism/prism_types.h"

#include <algorithm>

namespace Prism {

Timeframe parse_tf(std::string_view label) {
    for (Timeframe tf : kAllTimeframes)
        if (label == tf_label(tf)) return tf;
    return Timeframe::Min1;
}

namespace {

// Higher timeframes trade only with the trend; the rest also allow reversals.
std::vector<EntryType> default_entry_types(Timeframe tf) {
    if (tf == Timeframe::Hour4 || tf == Timeframe::Day1) return {EntryType::Continuation};
    return {EntryType::Continuation, EntryType::Reversal};
}

} // namespace

ResolvedConfig resolve_config(const EngineConfig& engine, const SymbolConfig& overrides) {
    ResolvedConfig r;
    r.ema_slow = std::max<int32_t>(1, overrides.ema_slow.value_or(engine.ema_slow));
    r.k_atr = overrides.k_atr.value_or(engine.k_atr);
    r.max_bars = overrides.max_bars.value_or(engine.max_bars);
    r.body_min = overrides.body_min.value_or(engine.body_min);
    r.thr_trend = overrides.thr_trend.value_or(engine.thr_trend);
    r.thr_range = overrides.thr_range.value_or(engine.thr_range);
    r.tf_thresholds = overrides.tf_thresholds;
    r.rsi_ob = overrides.rsi_ob.value_or(engine.rsi_ob);
    r.rsi_os = overrides.rsi_os.value_or(engine.rsi_os);
    // There is no engine-wide field for this value, so an unset override falls back to the fixed
    // constant.
    r.rsi_bull_low = overrides.rsi_bull_low.value_or(kDefaultRsiBullLow);
    r.entry_types = overrides.entry_types;
    // Only timeframes the overrides leave out get defaults, so an override with an empty list
    // stays empty. Example: overrides {4h: [Reversal]} keep 4h as Reversal only, while 1d gets
    // Continuation.
    for (Timeframe tf : kAllTimeframes)
        if (r.entry_types.find(tf) == r.entry_types.end()) r.entry_types.emplace(tf, default_entry_types(tf));
    return r;
}

} // namespace Prism
