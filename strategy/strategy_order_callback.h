#pragma once
// The order callback that main installs in the Lua engine: a script's order becomes a
// simulated order of the exchange client, the answered order is marked handled, and a
// sale answering a BUY is booked for the budget that paid for that BUY.
//
// Only the budget that paid for the answered BUY gets anything back (StrategyBudget::
// paid_for: the strategy that placed it, with its budget on, not refilled since), and
// only when, and by what, the sale fills: at most the quantity that BUY filled
// (min(sold, bought) x fill price, or the quantity for an ASSET budget), shared by all
// the sales answering it. A BUY nobody's budget paid for (a manual one, one placed with
// the budget off) credits nobody, also not the seller; a sale that answers no BUY
// credits nothing (the script API charged it to the seller's budget when it was placed).
//
// It runs on the execution thread inside a script run, so the Lua engine's lock and
// the strategy list's guard (taken by the pass) are held: it books the sale on a
// strategy in `strategies` without taking the guard again, and takes the client's
// account and ticker locks one at a time through `market`.
#include "strategy/lua_script_engine.h"
#include "strategy/strategy_market.h"
#include "strategy/strategy_model.h"

#include <string>
#include <vector>

// On a live account nothing is placed (ReadOnly); the answered order is still marked
// handled so the strategy does not answer it again on every pass. An order the client
// refuses leaves the answered order unhandled: a later pass answers it. The result says
// whether the order traded at once, at what price, and the placed order's id.
StrategyOrderResult on_strategy_order(StrategyMarket& market, std::vector<AlgoWindow>& strategies,
                                      const StrategyOrderRequest& request);

// The engine's order callback for `market` and `strategies`, which must outlive it.
LuaScriptEngine::OrderCallback order_callback_for(StrategyMarket& market, std::vector<AlgoWindow>& strategies);
// The engine's price callback: the live price of `market` (StrategyMarket::live_price).
LuaScriptEngine::PriceCallback price_callback_for(StrategyMarket& market);
