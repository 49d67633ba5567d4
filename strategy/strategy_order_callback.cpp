#include "strategy/strategy_order_callback.h"

#include "strategy/strategy_budget.h"

#include <cmath>

StrategyOrderResult on_strategy_order(StrategyMarket& market, std::vector<AlgoWindow>& strategies,
                                      const StrategyOrderRequest& request)
{
    const std::string& symbol = request.symbol;
    const std::string& side = request.side;
    const double price = request.price;
    const int64_t parent_id = request.parent_id;
    StrategyOrderResult result(StrategyOrderOutcome::ReadOnly);
    std::optional<Order> placed;
    if (!market.read_only()) {
        placed = market.place_order(request);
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
    // can ever be sent, so its parent is handled all the same. A paper order marked its
    // parent already, in the save that holds it (this adds no second save then).
    if (parent_id >= 1 && result.outcome != StrategyOrderOutcome::Refused)
        market.mark_order_handled(symbol, parent_id, request.title);
    // Only a sale that answers a BUY gives budget back: one that answers nothing sold
    // what the strategy never bought (it was charged to its budget when placed).
    if (side != "SELL" || !placed || parent_id < 1)
        return result;

    // Nor does one answering a SELL, or an answered order that is gone: there is no
    // bought quantity to sell back. And only the budget that paid for the BUY.
    const std::vector<Order> parents = market.find_orders(symbol, {parent_id});
    if (parents.empty() || parents.front().side != "BUY")
        return result;
    AlgoWindow* payer = StrategyBudget::payer(strategies, parents.front());
    if (!payer)
        return result;
    StrategyBudget budget(*payer);
    budget.expect_sale(*placed, parents.front());
    budget.settle(market); // a sale that traded at once has filled already
    return result;
}

LuaScriptEngine::OrderCallback order_callback_for(StrategyMarket& market, std::vector<AlgoWindow>& strategies)
{
    return [&market, &strategies](const StrategyOrderRequest& request) {
        return on_strategy_order(market, strategies, request);
    };
}

LuaScriptEngine::PriceCallback price_callback_for(StrategyMarket& market)
{
    return [&market](const std::string& symbol) { return market.live_price(symbol); };
}
