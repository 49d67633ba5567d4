#include "strategy/strategy_order_callback.h"

#include <cmath>

namespace {

// The first strategy with that title and its budget switched on.
AlgoWindow* budget_owner(std::vector<AlgoWindow>& strategies, const std::string& title)
{
    for (AlgoWindow& s : strategies) {
        if (s.title == title && s.sb_a)
            return &s;
    }
    return nullptr;
}

} // namespace

StrategyOrderOutcome on_strategy_order(StrategyMarket& market, std::vector<AlgoWindow>& strategies,
                                       const std::string& symbol, const std::string& side, double amount,
                                       double price, const std::string& title, uint64_t strategy_id,
                                       int64_t parent_id, double base, double level)
{
    StrategyOrderOutcome outcome = StrategyOrderOutcome::ReadOnly;
    if (!market.read_only()) {
        outcome = market.place_order(symbol, side, amount, price, title, strategy_id, base, level, parent_id)
                      ? StrategyOrderOutcome::Placed
                      : StrategyOrderOutcome::Refused;
    }
    if (parent_id >= 1)
        market.mark_order_handled(parent_id, title);
    if (side != "SELL" || outcome != StrategyOrderOutcome::Placed)
        return outcome;

    std::string owner = title;
    if (parent_id >= 1) {
        if (std::string parent_owner = market.order_strategy_name(parent_id); !parent_owner.empty())
            owner = std::move(parent_owner);
    }
    double sale_price = price;
    if (!(sale_price > 0.0)) {
        if (const double market_price = market.sale_price(symbol); market_price > 0.0)
            sale_price = market_price;
    }
    AlgoWindow* strategy = budget_owner(strategies, owner);
    if (!strategy)
        return outcome;
    const double credit = strategy->sb_t == 0 ? amount * sale_price : amount;
    if (std::isfinite(credit) && credit > 0.0)
        strategy->sb_r += credit;
    return outcome;
}
