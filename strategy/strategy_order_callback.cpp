#include "strategy/strategy_order_callback.h"

#include "strategy/strategy_budget.h"

#include <cmath>

namespace {

// The strategy whose budget paid for `order`, or null.
AlgoWindow* paying_strategy(std::vector<AlgoWindow>& strategies, const Order& order)
{
    for (AlgoWindow& s : strategies) {
        if (StrategyBudget(s).paid_for(order))
            return &s;
    }
    return nullptr;
}

} // namespace

StrategyOrderResult on_strategy_order(StrategyMarket& market, std::vector<AlgoWindow>& strategies,
                                      const std::string& symbol, const std::string& side, double amount, double price,
                                      const std::string& title, uint64_t strategy_id, int64_t parent_id, double base,
                                      double level)
{
    StrategyOrderResult result(StrategyOrderOutcome::ReadOnly);
    std::optional<Order> placed;
    if (!market.read_only()) {
        placed = market.place_order(symbol, side, amount, price, title, strategy_id, base, level, parent_id);
        result = StrategyOrderResult(placed ? StrategyOrderOutcome::Placed : StrategyOrderOutcome::Refused,
                                     placed && placed->filled ? placed->price : 0.0, placed ? placed->orderId : 0);
        // A market order fills at the live price only: its price may have stopped
        // coming since the pass read it.
        if (!placed && !(price > 0.0) && !market.has_live_price(symbol))
            result.cause = "no live price for " + symbol;
    }
    // The parent is an order of the symbol the strategy trades: it answers only those.
    // A refused answer answered nothing (prices stopped being live during the pass, a
    // balance was short): the parent waits for a later pass. On a live account nothing
    // can ever be sent, so its parent is handled all the same.
    if (parent_id >= 1 && result.outcome != StrategyOrderOutcome::Refused)
        market.mark_order_handled(symbol, parent_id, title);
    // Only a sale that answers a BUY gives budget back: one that answers nothing sold
    // what the strategy never bought (it was charged to its budget when placed).
    if (side != "SELL" || !placed || parent_id < 1)
        return result;

    // Nor does one answering a SELL, or an answered order that is gone: there is no
    // bought quantity to sell back. And only the budget that paid for the BUY.
    const std::vector<Order> parents = market.find_orders(symbol, {parent_id});
    if (parents.empty() || parents.front().side != "BUY")
        return result;
    const Order& parent = parents.front();
    AlgoWindow* payer = paying_strategy(strategies, parent);
    if (!payer)
        return result;
    PendingSaleCredit sale{symbol, placed->orderId, parent_id, 0.0, false, 0.0};
    if (parent.filled && std::isfinite(parent.amount) && parent.amount > 0.0)
        sale.parent_amount = parent.amount;
    StrategyBudget budget(*payer);
    budget.expect_sale(std::move(sale));
    budget.settle(market); // a sale that traded at once has filled already
    return result;
}

LuaScriptEngine::OrderCallback order_callback_for(StrategyMarket& market, std::vector<AlgoWindow>& strategies)
{
    return [&market, &strategies](const std::string& symbol, const std::string& side, double amount, double price,
                                  const std::string& title, uint64_t strategy_id, int64_t parent_id, double base,
                                  double level) {
        return on_strategy_order(market, strategies, symbol, side, amount, price, title, strategy_id, parent_id, base,
                                 level);
    };
}
