#include "strategy/strategy_order_callback.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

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

using SaleKey = std::pair<std::string, int64_t>; // symbol, order id

// The quantity of the answered order that its sales have not been credited for yet.
double unanswered_quantity(const std::vector<PendingSaleCredit>& pending, const PendingSaleCredit& sale)
{
    double left = sale.parent_amount;
    for (const PendingSaleCredit& p : pending) {
        if (p.settled && p.parent_id == sale.parent_id && p.symbol == sale.symbol)
            left -= p.credited_amount;
    }
    return std::max(left, 0.0);
}

// Credits the sales that have filled and drops those that were cancelled or are gone.
// Settled sales of an answered order stay (the next sale of that order counts them).
void settle(AlgoWindow& strategy, StrategyMarket& market)
{
    std::vector<PendingSaleCredit>& pending = strategy.pending_sales;
    // One look-up per symbol: a strategy may wait for many open sales.
    std::map<std::string, std::vector<int64_t>> ids_by_symbol;
    for (const PendingSaleCredit& p : pending) {
        if (!p.settled)
            ids_by_symbol[p.symbol].push_back(p.order_id);
    }
    if (ids_by_symbol.empty())
        return;
    std::map<SaleKey, Order> found;
    for (const auto& [symbol, ids] : ids_by_symbol) {
        for (Order& order : market.find_orders(symbol, ids))
            found.emplace(SaleKey(symbol, order.orderId), std::move(order));
    }
    for (PendingSaleCredit& p : pending) {
        if (p.settled)
            continue;
        auto it = found.find({p.symbol, p.order_id});
        if (it == found.end() || (!it->second.filled && !it->second.active)) {
            p.settled = true; // cleared from the account, or cancelled: nothing was sold
            continue;
        }
        const Order& sale = it->second;
        if (!sale.filled)
            continue;
        double quantity = std::isfinite(sale.amount) && sale.amount > 0.0 ? sale.amount : 0.0;
        quantity = std::min(quantity, unanswered_quantity(pending, p));
        p.settled = true;
        p.credited_amount = quantity;
        if (!strategy.sb_a)
            continue;
        const double credit = strategy.sb_t == 0 ? quantity * sale.price : quantity;
        if (std::isfinite(credit) && credit > 0.0)
            strategy.sb_r += credit;
    }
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
                                     placed && placed->filled ? placed->price : 0.0);
    }
    // The parent is an order of the symbol the strategy trades: it answers only those.
    // A refused answer answered nothing (prices stopped being live during the pass, a
    // balance was short): the parent waits for a later pass. On a live account nothing
    // can ever be sent, so its parent is handled all the same.
    if (parent_id >= 1 && result.outcome != StrategyOrderOutcome::Refused)
        market.mark_order_handled(symbol, parent_id, title);
    // Only a sale that answers an order gives budget back: one that answers nothing
    // sold what the strategy never bought (it was charged to its budget when placed).
    if (side != "SELL" || !placed || parent_id < 1)
        return result;

    // Nor does one answering a SELL, or an answered order that is gone: there is no
    // bought quantity to sell back.
    const std::vector<Order> parents = market.find_orders(symbol, {parent_id});
    if (parents.empty() || parents.front().side != "BUY")
        return result;
    const Order& parent = parents.front();
    PendingSaleCredit sale{symbol, placed->orderId, parent_id, 0.0, false, 0.0};
    const std::string owner = parent.strategy_name.empty() ? title : parent.strategy_name;
    if (parent.filled && std::isfinite(parent.amount) && parent.amount > 0.0)
        sale.parent_amount = parent.amount;
    AlgoWindow* strategy = budget_owner(strategies, owner);
    if (!strategy)
        return result;
    strategy->pending_sales.push_back(std::move(sale));
    settle(*strategy, market); // a sale that traded at once has filled already
    return result;
}

void settle_sale_credits(AlgoWindow& strategy, StrategyMarket& market)
{
    settle(strategy, market);
    // Outside script runs every answered order has been answered for good (its first
    // answer marked it handled), so settled sales are kept only beside a sale of the
    // same answered order that still waits.
    std::vector<PendingSaleCredit>& pending = strategy.pending_sales;
    std::set<SaleKey> waiting; // answered orders with a sale that still waits
    for (const PendingSaleCredit& p : pending) {
        if (!p.settled && p.parent_id != 0)
            waiting.emplace(p.symbol, p.parent_id);
    }
    std::erase_if(pending, [&](const PendingSaleCredit& p) {
        return p.settled && (p.parent_id == 0 || waiting.count({p.symbol, p.parent_id}) == 0);
    });
}
