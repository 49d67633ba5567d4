#include "strategy/strategy_budget.h"

#include "core/number_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace {

using BudgetOrderKey = std::pair<std::string, int64_t>; // symbol, order id

// A remaining budget spent to the last unit may sit a rounding residue under zero.
constexpr double kStoredResidue = 1e-6;

bool positive(double x)
{
    return std::isfinite(x) && x > 0.0;
}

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

// The orders of `keys` as the market has them now, one look-up per symbol.
std::map<BudgetOrderKey, Order> orders_now(StrategyMarket& market, const std::vector<BudgetOrderKey>& keys)
{
    std::map<std::string, std::vector<int64_t>> ids_by_symbol;
    for (const auto& [symbol, id] : keys)
        ids_by_symbol[symbol].push_back(id);
    std::map<BudgetOrderKey, Order> found;
    for (const auto& [symbol, ids] : ids_by_symbol) {
        for (Order& order : market.find_orders(symbol, ids))
            found.emplace(BudgetOrderKey(symbol, order.orderId), std::move(order));
    }
    return found;
}

// Neither filled nor open: cancelled, or gone from the account.
bool never_fills(const std::map<BudgetOrderKey, Order>& found, const BudgetOrderKey& key)
{
    auto it = found.find(key);
    return it == found.end() || (!it->second.filled && !it->second.active);
}

} // namespace

double StrategyBudget::fill_price(std::string_view side, double limit, double live)
{
    const double market = positive(live) ? live : 0.0;
    if (!(limit > 0.0))
        return market;
    if (side == "BUY")
        return limit; // a BUY never fills above its limit
    // A sale (or anything else) fills at its limit or better: the market when it is higher.
    return market > 0.0 ? std::max(limit, market) : 0.0;
}

double StrategyBudget::cost(double quantity, double unit_price) const
{
    return counts_asset() ? quantity : quantity * unit_price;
}

bool StrategyBudget::charge(double cost)
{
    if (!active() || !(cost > 0.0))
        return true;
    if (!std::isfinite(cost) || cost > s_.sb_r + kTolerance)
        return false;
    s_.sb_r -= cost;
    return true;
}

void StrategyBudget::credit(double amount)
{
    if (!active() || !positive(amount))
        return;
    s_.sb_r = std::min(s_.sb_r + amount, s_.sb_v);
}

void StrategyBudget::counted(int64_t order_id)
{
    s_.sb_last = std::max(s_.sb_last, order_id);
}

void StrategyBudget::settle_fill(double quantity, double charged_price, double fill)
{
    if (!positive(fill))
        return;
    const double difference = cost(quantity, fill) - cost(quantity, charged_price);
    if (difference < 0.0) {
        credit(-difference);
    } else if (difference > 0.0 && active()) {
        // More than was charged: what is left pays for it, down to nothing.
        s_.sb_r = std::max(s_.sb_r - difference, std::min(s_.sb_r, 0.0));
    }
}

void StrategyBudget::refill(int64_t now_ms)
{
    s_.sb_r = s_.sb_v;
    s_.sb_since = std::max<int64_t>(now_ms, 0);
    s_.pending_sales.clear();
    s_.pending_buys.clear();
}

bool StrategyBudget::paid_for(const Order& order) const
{
    return active() && s_.strategy_id != 0 && order.strategy_id == s_.strategy_id && s_.sb_since >= 0 &&
           order.time >= s_.sb_since;
}

AlgoWindow* StrategyBudget::payer(std::vector<AlgoWindow>& strategies, const Order& order)
{
    for (AlgoWindow& s : strategies) {
        if (StrategyBudget(s).paid_for(order))
            return &s;
    }
    return nullptr;
}

void StrategyBudget::placed(std::string_view side, const std::string& symbol, int64_t order_id, double quantity,
                            double charged_price, double filled_at)
{
    if (!active() || counts_asset() || !positive(quantity) || !positive(charged_price))
        return;
    if (filled_at > 0.0) {
        settle_fill(quantity, charged_price, filled_at);
        return;
    }
    // A resting SELL fills at its limit, what it was charged at; a resting BUY at its
    // limit or, placed without a live price, lower.
    if (side == "BUY")
        s_.pending_buys.push_back({symbol, order_id, quantity, charged_price});
}

void StrategyBudget::expect_sale(const Order& sale, const Order& parent)
{
    PendingSaleCredit pending{sale.symbol, sale.orderId, parent.orderId, 0.0, false, 0.0};
    if (parent.filled && std::isfinite(parent.amount) && parent.amount > 0.0)
        pending.parent_amount = parent.amount;
    expect_sale(std::move(pending));
    counted(sale.orderId);
}

void StrategyBudget::expect_sale(PendingSaleCredit sale)
{
    s_.pending_sales.push_back(std::move(sale));
}

void StrategyBudget::settle(StrategyMarket& market)
{
    std::vector<BudgetOrderKey> keys;
    for (const PendingSaleCredit& p : s_.pending_sales) {
        if (!p.settled)
            keys.emplace_back(p.symbol, p.order_id);
    }
    for (const PendingBuyRefund& b : s_.pending_buys)
        keys.emplace_back(b.symbol, b.order_id);
    if (keys.empty())
        return;
    const std::map<BudgetOrderKey, Order> found = orders_now(market, keys);

    for (PendingSaleCredit& p : s_.pending_sales) {
        if (p.settled)
            continue;
        const BudgetOrderKey key(p.symbol, p.order_id);
        if (never_fills(found, key)) {
            p.settled = true; // nothing was sold
            continue;
        }
        const Order& sale = found.at(key);
        if (!sale.filled)
            continue;
        const double quantity =
            std::min(positive(sale.amount) ? sale.amount : 0.0, unanswered_quantity(s_.pending_sales, p));
        p.settled = true;
        p.credited_amount = quantity;
        credit(counts_asset() ? quantity : quantity * sale.price);
    }

    std::erase_if(s_.pending_buys, [&](const PendingBuyRefund& b) {
        const BudgetOrderKey key(b.symbol, b.order_id);
        if (never_fills(found, key))
            return true; // nothing was bought; what it was charged stays spent
        const Order& buy = found.at(key);
        if (!buy.filled)
            return false;
        const double quantity = std::min(b.quantity, positive(buy.amount) ? buy.amount : 0.0);
        settle_fill(quantity, b.charged_price, buy.price);
        return true;
    });
}

void StrategyBudget::settle_between_runs(StrategyMarket& market)
{
    settle(market);
    // Outside script runs every answered order has been answered for good (its first
    // answer marked it handled), so settled sales are kept only beside a sale of the
    // same answered order that still waits.
    std::vector<PendingSaleCredit>& pending = s_.pending_sales;
    std::set<BudgetOrderKey> waiting;
    for (const PendingSaleCredit& p : pending) {
        if (!p.settled && p.parent_id != 0)
            waiting.emplace(p.symbol, p.parent_id);
    }
    std::erase_if(pending, [&](const PendingSaleCredit& p) {
        return p.settled && (p.parent_id == 0 || waiting.count({p.symbol, p.parent_id}) == 0);
    });
}

std::vector<BudgetCatchUp> catch_up_budgets(std::vector<AlgoWindow>& strategies, const std::vector<AlgoWindow*>& behind,
                                            const std::vector<Order>& orders)
{
    std::map<AlgoWindow*, BudgetCatchUp> found;
    const auto is_behind = [&](const AlgoWindow* s) {
        return std::find(behind.begin(), behind.end(), s) != behind.end();
    };
    const auto entry = [&](AlgoWindow* s) -> BudgetCatchUp& {
        BudgetCatchUp& e = found[s];
        e.strategy = s;
        return e;
    };
    // What each budget held last, as it was read (before the orders below move it).
    std::map<AlgoWindow*, int64_t> held;
    int64_t oldest_held = std::numeric_limits<int64_t>::max();
    for (AlgoWindow* s : behind) {
        held[s] = s->sb_last;
        oldest_held = std::min(oldest_held, s->sb_last);
    }

    // Oldest first: as they were placed.
    for (auto it = orders.rbegin(); it != orders.rend(); ++it) {
        const Order& o = *it;
        if (o.strategy_id != 0 && std::isfinite(o.charged) && o.charged > 0.0) {
            for (AlgoWindow* s : behind) {
                StrategyBudget budget(*s);
                if (s->strategy_id != o.strategy_id || o.orderId <= held[s] || !budget.paid_for(o))
                    continue;
                // Taken whole, down to nothing: a budget never goes below zero.
                s->sb_r = std::max(s->sb_r - o.charged, std::min(s->sb_r, 0.0));
                BudgetCatchUp& e = entry(s);
                ++e.orders;
                e.charged += o.charged;
                const double quantity = o.amount;
                if (o.side == "BUY" && positive(quantity))
                    budget.placed(o.side, o.symbol, o.orderId, quantity, o.charged / quantity, 0.0);
                budget.counted(o.orderId);
            }
        }
        // A sale is booked again only for a budget that says which orders it held: one
        // saved before budgets said so (sb_last 0) would take every sale of its history
        // for one it has not counted.
        if (o.side == "SELL" && o.parent_order_id >= 1 && o.orderId > oldest_held) {
            const auto parent = std::find_if(orders.begin(), orders.end(), [&](const Order& p) {
                return p.orderId == o.parent_order_id && p.symbol == o.symbol;
            });
            if (parent == orders.end() || parent->side != "BUY")
                continue;
            AlgoWindow* payer = StrategyBudget::payer(strategies, *parent);
            if (!payer || !is_behind(payer) || held[payer] <= 0 || o.orderId <= held[payer])
                continue;
            StrategyBudget(*payer).expect_sale(o, *parent);
            ++entry(payer).sales;
        }
    }

    // The newest order a budget held is one the file should hold: it is newer than the
    // oldest order the file keeps (older ones may have moved into its older parts).
    int64_t oldest = 0;
    for (const Order& o : orders)
        oldest = oldest == 0 ? o.orderId : std::min(oldest, o.orderId);
    for (AlgoWindow* s : behind) {
        const int64_t last = held[s];
        if (last <= 0 || orders.empty() || last < oldest)
            continue;
        const bool held_by_file =
            std::any_of(orders.begin(), orders.end(), [&](const Order& o) { return o.orderId == last; });
        if (!held_by_file)
            entry(s).missing = last;
    }

    std::vector<BudgetCatchUp> result;
    for (AlgoWindow* s : behind) {
        if (auto it = found.find(s); it != found.end())
            result.push_back(it->second);
    }
    return result;
}

StoredRemaining read_stored_remaining(double stored, double budget_value)
{
    const auto reads_as = [&](double value, const std::string& what) {
        return StoredRemaining{value, "the remaining budget held " + what + "; it reads as " +
                                          NumberText::amount(value) + " (Run gives it the whole budget again)"};
    };
    if (!std::isfinite(stored))
        return reads_as(0.0, "no number");
    if (stored < -kStoredResidue)
        return reads_as(0.0, std::string(NumberText::amount(stored)) + ", less than nothing");
    if (std::isfinite(budget_value) && budget_value >= 0.0 && stored > budget_value)
        return reads_as(budget_value, std::string(NumberText::amount(stored)) + ", more than the budget " +
                                          NumberText::amount(budget_value));
    return {stored, {}};
}
