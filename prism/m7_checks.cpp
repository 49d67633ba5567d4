/*
 * Runs eight entry checks on one signal and returns every result in a fixed order, each a pass or
 * a failure with a reason text. m7_run reads the RSI of the signal's timeframe once and gives it
 * to both the overheat and the adverse-zone checks. No check depends on another's outcome, and all
 * eight are evaluated even after one fails.
 */
#include "prism/m7_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace Prism {

namespace {

// Numbers in failure texts are written as printf "%f".
std::string fixed6(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

CheckResult pass() { return CheckResult{true, {}}; }
CheckResult fail(std::string reason) { return CheckResult{false, std::move(reason)}; }

CheckResult check_staleness(const EntrySignal& e, const ResolvedConfig& rc) {
    // bars_ago equal to max_bars still passes.
    if (e.bars_ago <= rc.max_bars) return pass();
    return fail("Signal stale (bars_ago=" + std::to_string(e.bars_ago) + ")");
}

CheckResult check_direction(const EntrySignal& e, double score) {
    // A score of exactly zero fails for both directions.
    if ((score > 0.0 && e.direction == Direction::Long) || (score < 0.0 && e.direction == Direction::Short))
        return pass();
    return fail("Direction mismatch (score sign vs entry dir)");
}

double threshold_for(const ResolvedConfig& rc, Regime regime, Timeframe tf) {
    // A per-timeframe threshold overrides the regime one; without it, every regime other than
    // Trending uses thr_range.
    const auto it = rc.tf_thresholds.find(tf);
    if (it != rc.tf_thresholds.end()) return it->second;
    return regime == Regime::Trending ? rc.thr_trend : rc.thr_range;
}

CheckResult check_threshold(const ResolvedConfig& rc, double score, Regime regime, Timeframe tf) {
    const double threshold = threshold_for(rc, regime, tf);
    // The absolute value lets negative short scores meet the same threshold: -0.8 against 0.6
    // passes.
    if (std::abs(score) >= threshold) return pass();
    return fail("Score " + fixed6(score) + " < threshold " + fixed6(threshold));
}

// In a strongly trending market the entry must stand on the right side of the
// 1-hour EMA200; the test looks at the strength, not at the regime itself.
CheckResult check_regime_direction(const SymbolState& state, const EntrySignal& e) {
    constexpr int kHour1 = tf_index(Timeframe::Hour1);
    const IndicatorState& h1 = state.indicators[kHour1];
    // Passes without any EMA test when the regime is weaker than kStrongRegime or the 1-hour
    // indicators are not warm.
    if (state.regime.strength < kStrongRegime || !h1.warm_100) return pass();
    const HistoryRing<double>& closes = state.close_ring[kHour1];
    // With no stored 1-hour close, c is 0.
    const double c = closes.empty() ? 0.0 : closes.newest();
    const double ema = h1.ema200;
    // A close exactly at the EMA fails a long but passes a short.
    const bool opposes = (e.direction == Direction::Long && c <= ema) || (e.direction == Direction::Short && c > ema);
    if (!opposes) return pass();
    return fail("Entry opposes strong regime direction");
}

CheckResult check_overheat(const EntrySignal& e, const EngineConfig& ec, double rsi, double momentum) {
    // Uses the engine-wide RSI bounds, unlike check_rsi_zone's resolved ones: a long needs RSI
    // strictly below rsi_ob, a short strictly above rsi_os.
    const bool rsi_ok = e.direction == Direction::Long ? rsi < ec.rsi_ob : rsi > ec.rsi_os;
    if (!rsi_ok) return fail("RSI overheat (" + fixed6(rsi) + ")");
    // The momentum limit applies to both directions alike.
    if (momentum >= ec.mom_oh) return fail("Momentum overheat (" + fixed6(momentum) + ")");
    return pass();
}

CheckResult check_body(const EntrySignal& e) {
    if (e.body_ok) return pass();
    return fail("Candle body too small (body_min_ratio not met)");
}

CheckResult check_rsi_zone(const EntrySignal& e, const ResolvedConfig& rc, double rsi) {
    // The reverse of the overheat test: a short with RSI above the resolved rsi_ob, or a long
    // below rsi_os, fails.
    const bool adverse = (e.direction == Direction::Short && rsi > rc.rsi_ob) ||
                         (e.direction == Direction::Long && rsi < rc.rsi_os);
    if (!adverse) return pass();
    return fail("RSI in adverse zone (" + fixed6(rsi) + ")");
}

CheckResult check_entry_type(const EntrySignal& e, const ResolvedConfig& rc, Timeframe tf) {
    const auto it = rc.entry_types.find(tf);
    // A timeframe with no list allows every entry type.
    if (it == rc.entry_types.end()) return pass();
    const auto type = static_cast<EntryType>(e.reversal);
    if (std::find(it->second.begin(), it->second.end(), type) != it->second.end()) return pass();
    return fail("Entry type not allowed for this TF");
}

} // namespace

// Results come back in the order of the initializer below, one slot per check.
std::array<CheckResult, kCheckCount> m7_run(const SymbolState& state, const EntrySignal& entry,
                                            const ResolvedConfig& rc, const EngineConfig& ec, double score,
                                            double momentum, Regime regime, Timeframe tf) {
    const double rsi = state.indicators[tf_index(tf)].rsi;
    return {
        check_staleness(entry, rc),
        check_direction(entry, score),
        check_threshold(rc, score, regime, tf),
        check_regime_direction(state, entry),
        check_overheat(entry, ec, rsi, momentum),
        check_body(entry),
        check_rsi_zone(entry, rc, rsi),
        check_entry_type(entry, rc, tf),
    };
}

} // namespace Prism
