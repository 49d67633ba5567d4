/*
 * Simulates paper-account orders as plain functions on a borrowed AccountRef. A market order moves
 * funds and books an already filled order at once. A limit order either fills at once when the
 * market price reaches it, or rests active after reserving funds: USDT for a BUY, base asset moved
 * from free to locked for a SELL. fill_orders later settles resting orders of one symbol against a
 * ticker price through the symbol-to-positions index, which every insertion or removal rebuilds.
 * Cancel, clear and reset return reservations through release_reservation, and the strategy-tag
 * helpers report whether they changed anything, so the caller knows a save is due.
 */
#include "exchange/paper_trading.h"

#include "exchange/symbol_rules.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Paper {

namespace {

// Returns a pointer into the vector; a later push_back (balance_or_new) may reallocate and leave
// it dangling.
Balance* find_balance(std::vector<Balance>& balances, const std::string& asset)
{
    for (auto& b : balances) {
        if (b.asset == asset)
            return &b;
    }
    return nullptr;
}

Balance& balance_or_new(std::vector<Balance>& balances, const std::string& asset)
{
    if (Balance* b = find_balance(balances, asset))
        return *b;
    // A new asset starts empty; the reference is to the element just appended.
    balances.push_back(Balance{asset, 0.0, 0.0});
    return balances.back();
}

// What spending `wanted` takes out of `available`: `wanted`, or all of `available`
// when it is short by rounding noise only (funds_cover); nullopt when refused. The
// order itself keeps what was asked.
std::optional<double> within_funds(double wanted, double available)
{
    if (wanted <= available)
        return wanted;
    // Example: wanted 100.00000000000001 against 100 passes funds_cover, and the available 100 is
    // taken, so the balance lands on exactly 0 rather than a tiny negative.
    if (!funds_cover(wanted, available))
        return std::nullopt;
    return std::max(available, 0.0);
}

bool valid_request(const OrderRequest& r)
{
    // The price is not checked here: market and limit orders each check their own.
    return SymbolRules::is_valid_symbol(r.symbol) && is_known_side(r.side) && is_positive_finite(r.amount);
}

Order new_order(const OrderRequest& r, double price, double amount, int64_t id, int64_t now_ms)
{
    Order o;
    o.orderId = id;
    o.symbol = r.symbol;
    o.side = r.side;
    o.price = price;
    o.amount = amount;
    o.strategy_name = r.strategy_name;
    o.strategy_id = r.strategy_id;
    o.time = now_ms;
    o.base = r.base;
    o.level = r.level;
    o.parent_order_id = r.parent_order_id;
    o.charged = r.charged;
    return o;
}

void insert_newest(AccountRef account, Order order)
{
    // An order answering another marks that one handled in the same change of the
    // account, so one save holds both: a crash between two saves would leave the answered
    // order unhandled, and the strategy would answer it again after a restart.
    if (order.parent_order_id >= 1)
        mark_handled(account.orders, order.symbol, order.parent_order_id, order.strategy_name);
    // Newest first means inserting at the front, which shifts every position, so the whole index
    // is rebuilt; place_limit_order relies on the new order being front().
    account.orders.insert(account.orders.begin(), std::move(order));
    rebuild_index(account.orders, account.order_index);
}

// Gives an active order's reservation back (the order itself is not changed).
void release_reservation(AccountRef account, const Order& o)
{
    if (o.side == "BUY") {
        // A BUY reserved amount x target_price when placed, so that same product goes back: 2 at a
        // limit of 50 returns 100.
        account.usdt += o.amount * o.target_price;
        return;
    }
    // A SELL whose asset balance no longer exists has nothing to return.
    Balance* b = find_balance(account.balances, base_asset(o.symbol));
    if (!b)
        return;
    // Only what is still locked goes back, so neither side can turn negative.
    const double released = std::clamp(o.amount, 0.0, std::max(b->locked, 0.0));
    b->locked -= released;
    b->free += released;
}

} // namespace

std::string base_asset(std::string_view symbol)
{
    constexpr std::string_view quote = "USDT";
    // "BTCUSDT" (7 chars, ends in "USDT") gives "BTC"; "USDT" itself is not longer than the quote,
    // so it stays "USDT".
    if (symbol.size() > quote.size() && symbol.substr(symbol.size() - quote.size()) == quote)
        return std::string(symbol.substr(0, symbol.size() - quote.size()));
    return std::string(symbol);
}

bool is_known_side(std::string_view side)
{
    return side == "BUY" || side == "SELL";
}

bool is_positive_finite(double v)
{
    return std::isfinite(v) && v > 0.0;
}

bool reaches(bool buy, double price, double limit)
{
    // Equal up to the noise of the arithmetic that made the limit (a strategy's
    // 0.1 x 1.1 is 0.11000000000000001): a relative 1e-12, far below any tick.
    const double noise = std::fabs(limit) * 1e-12;
    // Example: a limit of 0.11000000000000001 gives noise of about 1.1e-13, so a BUY at 0.11
    // reaches it.
    return buy ? price <= limit + noise : price >= limit - noise;
}

std::optional<double> resolve_market_price(double price_argument, const MarketPriceSources& s)
{
    // Checked first because NaN > 0 is false and would otherwise fall through to the other
    // sources.
    if (!std::isfinite(price_argument))
        return std::nullopt;
    if (price_argument > 0.0)
        return price_argument;
    if (s.is_chart_symbol && is_positive_finite(s.last_price))
        return s.last_price;
    if (s.ticker_price && is_positive_finite(*s.ticker_price))
        return *s.ticker_price;
    if (s.is_chart_symbol && s.chart_close && is_positive_finite(*s.chart_close))
        return *s.chart_close;
    return std::nullopt;
}

int64_t next_order_id(int64_t now_ms, const std::vector<Order>& orders)
{
    int64_t id = now_ms;
    for (const auto& o : orders) {
        // Since id only grows, the result ends above every id at or past now_ms, whatever the list
        // order; the max check keeps the +1 from overflowing.
        if (o.orderId >= id && o.orderId < std::numeric_limits<int64_t>::max())
            id = o.orderId + 1;
    }
    return id;
}

void rebuild_index(const std::vector<Order>& orders, OrderIndex& index)
{
    // Positions follow list order, so each symbol's newest order comes first.
    index.clear();
    for (size_t i = 0; i < orders.size(); ++i)
        index[orders[i].symbol].push_back(i);
}

namespace {

// Takes the USDT that `amount` at `price` costs. False: not payable.
bool take_usdt_for_buy(AccountRef account, double price, double amount)
{
    const double wanted = price * amount;
    // Also refuses a product that overflowed to infinity.
    if (!is_positive_finite(wanted))
        return false;
    const auto cost = within_funds(wanted, account.usdt);
    if (!cost)
        return false;
    account.usdt -= *cost;
    return true;
}

// Takes `amount` of the asset from its free balance. Null when the asset cannot cover it.
Balance* take_free_asset(AccountRef account, const std::string& asset, double amount)
{
    Balance* b = find_balance(account.balances, asset);
    if (!b)
        return nullptr;
    // Within the rounding noise the whole free balance is taken.
    const auto taken = within_funds(amount, b->free);
    if (!taken)
        return nullptr;
    b->free -= *taken;
    return b;
}

} // namespace

bool execute_market_order(AccountRef account, const OrderRequest& r, double price, int64_t now_ms)
{
    // Every refusal below happens before any balance changes, so false leaves the account
    // untouched.
    if (!valid_request(r) || !is_positive_finite(price))
        return false;
    const std::string asset = base_asset(r.symbol);
    const double amount = r.amount;
    if (r.side == "BUY") {
        if (!take_usdt_for_buy(account, price, amount))
            return false;
        // The full amount is credited even when the cost was trimmed to the available USDT.
        balance_or_new(account.balances, asset).free += amount;
    } else {
        if (!take_free_asset(account, asset, amount))
            return false;
        account.usdt += amount * price;
    }
    Order o = new_order(r, price, amount, next_order_id(now_ms, account.orders), now_ms);
    o.filled = true;
    insert_newest(account, std::move(o));
    return true;
}

bool place_limit_order(AccountRef account, const OrderRequest& r, int64_t now_ms, std::optional<double> market_price)
{
    if (!valid_request(r) || !is_positive_finite(r.price))
        return false;
    if (market_price && is_positive_finite(*market_price)) {
        const bool marketable = reaches(r.side == "BUY", *market_price, r.price);
        // Takes what the book offers: the better of limit and market price, i.e. the market price.
        if (marketable) {
            if (!execute_market_order(account, r, *market_price, now_ms))
                return false;
            // front() is the order execute_market_order just inserted; it keeps the limit as its
            // target.
            account.orders.front().target_price = r.price;
            return true;
        }
    }
    const double amount = r.amount;
    if (r.side == "BUY") {
        if (!take_usdt_for_buy(account, r.price, amount))
            return false;
    } else {
        Balance* b = take_free_asset(account, base_asset(r.symbol), amount);
        if (!b)
            return false;
        // Locked grows by the amount asked, even when within_funds took slightly less from free.
        b->locked += amount;
    }
    Order o = new_order(r, r.price, amount, next_order_id(now_ms, account.orders), now_ms);
    o.target_price = r.price;
    o.active = true;
    // Without a market price the order has not been compared with the market yet; fill_orders
    // treats its first price as the market at placing.
    o.unmatched = !(market_price && is_positive_finite(*market_price));
    insert_newest(account, std::move(o));
    return true;
}

bool cancel_order(AccountRef account, const std::string& symbol, int64_t order_id)
{
    for (auto& o : account.orders) {
        // The list is newest first, so the first match is the newest active order.
        if (o.orderId != order_id || o.symbol != symbol || !o.active)
            continue;
        o.active = false;
        o.canceled = true;
        o.unmatched = false;
        // Flags change first; release_reservation reads only side, symbol, amount and
        // target_price.
        release_reservation(account, o);
        return true;
    }
    return false;
}

std::vector<OrderTag> clear_orders(AccountRef account)
{
    std::vector<OrderTag> tags;
    for (const auto& o : account.orders) {
        // Reservations go back before the list is cleared, since afterwards nothing records them.
        if (o.active)
            release_reservation(account, o);
        // Tags are collected for every named order, filled or not.
        if (!o.strategy_name.empty())
            tags.push_back({o.strategy_name, o.orderId});
    }
    account.orders.clear();
    rebuild_index(account.orders, account.order_index);
    return tags;
}

void reset_assets(AccountRef account)
{
    for (auto& o : account.orders) {
        if (!o.active)
            continue;
        o.active = false;
        o.canceled = true;
        o.unmatched = false;
        release_reservation(account, o);
    }
    // Set after the cancels, so the USDT they released is overwritten by the reset amount.
    account.usdt = kResetAmount;
    for (auto& b : account.balances) {
        b.free = kResetAmount;
        b.locked = 0.0;
    }
}

FillResult fill_orders(AccountRef account, const std::string& symbol, double price)
{
    FillResult result;
    auto it = account.order_index.find(symbol);
    if (it == account.order_index.end())
        return result;
    std::string asset; // computed on the first fill
    for (size_t pos : it->second) {
        // A stale index position past the end is skipped instead of read.
        if (pos >= account.orders.size())
            continue;
        Order& o = account.orders[pos];
        if (!o.active || o.target_price <= 0.0 || o.symbol != symbol)
            continue;
        const bool buy = o.side == "BUY";
        const bool sell = o.side == "SELL";
        // Cleared for every order checked, filled or not, so from the next pass on it is a resting
        // order.
        const bool as_new = std::exchange(o.unmatched, false);
        if (!((buy || sell) && reaches(buy, price, o.target_price))) {
            // Counts only unmatched orders that keep resting after this first comparison.
            result.matched += as_new ? 1 : 0;
            continue;
        }

        if (asset.empty())
            asset = base_asset(symbol);
        // A new order takes what the book offers, the market price; a resting one
        // was passed through at its limit.
        o.price = as_new && is_positive_finite(price) ? price : o.target_price;
        o.active = false;
        if (buy) {
            balance_or_new(account.balances, asset).free += o.amount;
            account.usdt += (o.target_price - o.price) * o.amount; // reserved at the limit
        } else {
            account.usdt += o.price * o.amount;
            if (Balance* b = find_balance(account.balances, asset))
                b->locked = std::max(0.0, b->locked - o.amount);
        }
        o.filled = true;
        ++result.filled;
        if (!o.strategy_name.empty())
            result.tags.push_back({o.strategy_name, o.orderId});
    }
    // Fills change no positions, so the index stays as it is.
    return result;
}

bool mark_handled(std::vector<Order>& orders, const std::string& symbol, int64_t order_id, const std::string& name)
{
    for (auto& o : orders) {
        if (o.orderId != order_id || o.symbol != symbol)
            continue;
        // A name is only given to an order that has none; an existing name is never overwritten.
        const bool named = !name.empty() && o.strategy_name.empty();
        // Already handled with nothing to name: false tells the caller no save is needed.
        if (o.handled && !named)
            return false; // as it was: nothing to save
        o.handled = true;
        if (named)
            o.strategy_name = name;
        return true;
    }
    return false;
}

bool rename_by_strategy_id(std::vector<Order>& orders, uint64_t id, const std::string& name)
{
    if (id == 0 || name.empty())
        return false;
    bool changed = false;
    for (auto& o : orders) {
        // An order already carrying the name is skipped, so true means a real edit.
        if (o.strategy_id == id && o.strategy_name != name) {
            o.strategy_name = name;
            changed = true;
        }
    }
    return changed;
}

bool migrate_strategy_ids(std::vector<Order>& orders, const std::vector<std::pair<std::string, uint64_t>>& pairs)
{
    bool changed = false;
    for (auto& o : orders) {
        if (o.strategy_id != 0 || o.strategy_name.empty())
            continue;
        // The first pair whose title matches wins; a pair with id 0 assigns nothing.
        auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == o.strategy_name; });
        if (it != pairs.end() && it->second != 0) {
            o.strategy_id = it->second;
            changed = true;
        }
    }
    return changed;
}

bool rename_strategy(std::vector<Order>& orders, const std::string& old_name, const std::string& new_name)
{
    // Equal names would report a change where none happened.
    if (old_name.empty() || new_name.empty() || old_name == new_name)
        return false;
    bool changed = false;
    for (auto& o : orders) {
        if (o.strategy_name == old_name) {
            o.strategy_name = new_name;
            changed = true;
        }
    }
    return changed;
}

} // namespace Paper
