#pragma once
// The order callback that main installs in the Lua engine: a script's order becomes a
// simulated order of the exchange client, the answered order is marked handled, and a
// sale credits the budget of the strategy that owns the answered order.
//
// It runs on the execution thread inside a script run, so the Lua engine's lock and
// the strategy list's guard (taken by the pass) are held: it writes `sb_r` of a
// strategy in `strategies` without taking the guard again, and takes the client's
// account and ticker locks one at a time through `market`.
#include "strategy/lua_script_engine.h"
#include "strategy/strategy_market.h"
#include "strategy/strategy_model.h"

#include <string>
#include <vector>

// On a live account nothing is placed (ReadOnly); the answered order is still marked
// handled so the strategy does not answer it again on every pass. The budget is
// credited only for a SELL the simulation accepted, and only with a finite value above 0.
StrategyOrderOutcome on_strategy_order(StrategyMarket& market, std::vector<AlgoWindow>& strategies,
                                       const std::string& symbol, const std::string& side, double amount,
                                       double price, const std::string& title, uint64_t strategy_id,
                                       int64_t parent_id, double base, double level);
