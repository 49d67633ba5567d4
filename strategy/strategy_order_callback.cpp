#include "strategy/strategy_order_callback.h"

#include <algorithm>
#include <cmath>
#include <map>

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

// What a filled sale gives back to a budget of unit `unit` (0 USDT, 1 ASSET).
double fill_credit(const Order& sale, int32_t unit)
{
    const double credit = unit == 0 ? sale.amount * sale.price : sale.amount;
    return std::isfinite(credit) && credit > 0.0 ? credit : 0.0;
}

} // namespace

StrategyOrderOutcome on_strategy_order(StrategyMarket& market, std::vector<AlgoWindow>& strategies,
                                       const std::string& symbol, const std::string& side, double amount,
                                       double price, const std::string& title, uint64_t strategy_id,
                                       int64_t parent_id, double base, double level)
{
    StrategyOrderOutcome outcome = StrategyOrderOutcome::ReadOnly;
    std::optional<int64_t> placed_id;
    if (!market.read_only()) {
        placed_id = market.place_order(symbol, side, amount, price, title, strategy_id, base, level, parent_id);
        outcome = placed_id ? StrategyOrderOutcome::Placed : StrategyOrderOutcome::Refused;
    }
    // The parent is an order of the symbol the strategy trades: it answers only those.
    if (parent_id >= 1)
        market.mark_order_handled(symbol, parent_id, title);
    if (side != "SELL" || !placed_id || *placed_id == 0)
        return outcome;

    std::string owner = title;
    if (parent_id >= 1) {
        if (std::string parent_owner = market.order_strategy_name(symbol, parent_id); !parent_owner.empty())
            owner = std::move(parent_owner);
    }
    AlgoWindow* strategy = budget_owner(strategies, owner);
    if (!strategy)
        return outcome;
    strategy->pending_sales.push_back({symbol, *placed_id});
    settle_sale_credits(*strategy, market); // a market sale has filled already
    return outcome;
}

void settle_sale_credits(AlgoWindow& strategy, StrategyMarket& market)
{
    std::vector<PendingSaleCredit>& pending = strategy.pending_sales;
    if (pending.empty())
        return;
    // One look-up per symbol: a strategy may wait for many open sales.
    std::map<std::string, std::vector<int64_t>> ids_by_symbol;
    for (const PendingSaleCredit& p : pending)
        ids_by_symbol[p.symbol].push_back(p.order_id);
    std::map<std::pair<std::string, int64_t>, Order> found;
    for (const auto& [symbol, ids] : ids_by_symbol) {
        for (Order& order : market.find_orders(symbol, ids))
            found.emplace(std::make_pair(symbol, order.orderId), std::move(order));
    }
    std::erase_if(pending, [&](const PendingSaleCredit& p) {
        auto it = found.find({p.symbol, p.order_id});
        if (it == found.end())
            return true; // cleared from the account: nothing was sold
        const Order& sale = it->second;
        if (sale.filled) {
            if (strategy.sb_a)
                strategy.sb_r += fill_credit(sale, strategy.sb_t);
            return true;
        }
        return !sale.active; // cancelled: credits nothing
    });
}
