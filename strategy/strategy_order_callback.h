#pragma once
// The order callback that main installs in the Lua engine: a script's order becomes a
// simulated order of the exchange client, the answered order is marked handled, and a
// sale is booked for the budget of the strategy that owns the answered order.
//
// A sale credits that budget only when, and by what, it fills (filled amount x fill
// price, or the filled amount for an ASSET budget); an unfilled or cancelled sale
// credits nothing. A sale that answers an order credits at most the quantity that
// order filled (min(sold, bought) x fill price), however much it sells and however
// many sales answer it; a sale that answers no order credits nothing (the script API
// charged it to the budget when it was placed, like a BUY). Otherwise a sale that never
// fills, one larger than what it answers, or one of what the strategy never bought
// would hand back budget that a BUY spends again, and the budget would cap nothing.
//
// It runs on the execution thread inside a script run, so the Lua engine's lock and
// the strategy list's guard (taken by the pass) are held: it writes `sb_r` and
// `pending_sales` of a strategy in `strategies` without taking the guard again, and
// takes the client's account and ticker locks one at a time through `market`.
#include "strategy/lua_script_engine.h"
#include "strategy/strategy_market.h"
#include "strategy/strategy_model.h"

#include <string>
#include <vector>

// On a live account nothing is placed (ReadOnly); the answered order is still marked
// handled so the strategy does not answer it again on every pass. An order the client
// refuses leaves the answered order unhandled: a later pass answers it. The result says
// whether the order traded at once, and at what price.
StrategyOrderResult on_strategy_order(StrategyMarket& market, std::vector<AlgoWindow>& strategies,
                                      const std::string& symbol, const std::string& side, double amount, double price,
                                      const std::string& title, uint64_t strategy_id, int64_t parent_id, double base,
                                      double level);

// Credits the strategy's budget with the sales of `pending_sales` that have filled
// (while the budget is switched on) and forgets those that filled, were cancelled or
// are gone; open ones wait. Between script runs only (a sale of an answered order
// placed later in the same run must still see what the earlier ones were credited).
// Under the strategy list's guard; takes the account lock.
void settle_sale_credits(AlgoWindow& strategy, StrategyMarket& market);
