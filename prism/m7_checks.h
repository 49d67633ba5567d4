#pragma once
// M7: the eight entry checks. Their conjunction is the signal's validity and
// their failure texts are shown to the user.
#include "prism/m1_channel.h"
#include "prism/prism_types.h"
#include "prism/symbol_state.h"

#include <array>

namespace Prism {

// Regime strength at or above which an entry must agree with the 1-hour EMA200.
inline constexpr double kStrongRegime = 0.7;

std::array<CheckResult, kCheckCount> m7_run(const SymbolState& state, const EntrySignal& entry,
                                            const ResolvedConfig& rc, const EngineConfig& ec, double score,
                                            double momentum, Regime regime, Timeframe tf);

} // namespace Prism
