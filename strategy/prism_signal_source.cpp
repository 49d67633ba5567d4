/*
 * Answers a strategy's signal queries through the Prism bridge. Snapshots come from its engine, or
 * an empty snapshot when there is no engine, and barman checks and histories are passed to its
 * barman.
 */
#include "strategy/signal_source.h"

#include "prism/prism_bridge.h"

Prism::SymbolSnapshot PrismSignalSource::snapshot(const std::string& symbol) const
{
    // The engine is created once by init_bare, before the execution thread starts.
    return bridge_.engine ? bridge_.engine->snapshot(symbol) : Prism::SymbolSnapshot{};
}

bool PrismSignalSource::barman_check(const std::string& symbol, Prism::Timeframe tf, Prism::Direction direction,
                                     int n, int64_t& time_ms, double& move_pct, double& volatility_pct) const
{
    // The three out-references are passed as pointers for the barman to fill.
    return bridge_.barman.check(symbol, tf, direction, n, &time_ms, &move_pct, &volatility_pct);
}

std::string PrismSignalSource::barman_history(const std::string& symbol, Prism::Timeframe tf) const
{
    return bridge_.barman.get_debug_history(symbol, tf);
}
