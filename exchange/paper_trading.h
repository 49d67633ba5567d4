#pragma once
// The local order simulation of paper (testnet) accounts, as plain functions on
// the account state. The caller holds the account lock around every call here;
// nothing in this file takes a lock, does I/O or calls out.
//
// Funds model: USDT is the single number `usdt`; every other asset is a Balance.
// A BUY limit order takes its cost out of `usdt` when placed (the reservation),
// a SELL limit order moves its amount from free to locked. A fill or a cancel
// settles exactly that reservation, so no reservation outlives its order.
#include "exchange/binance_client.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Paper {

// An order may exceed what is available only by the rounding noise of the arithmetic
// that made it (a USDT balance divided by a price and multiplied back): this share of
// what it asks for, far below any digit an amount or a price shows. By more it is
// refused. Within it the order is booked for exactly what was asked, and what is
// available is taken whole.
inline constexpr double kRoundingNoise = 1e-12;
// Whether `available` pays for `wanted` by that rule (the order entry checks with it too).
inline bool funds_cover(double wanted, double available)
{
    return wanted <= available || wanted - available <= wanted * kRoundingNoise;
}
// What reset_assets gives the USDT amount and every balance.
inline constexpr double kResetAmount = 1000.0;

using OrderIndex = std::map<std::string, std::vector<size_t>>;

// The account state one simulation step works on (members of BinanceClient,
// guarded by its account_mutex).
struct AccountRef {
    std::vector<Balance>& balances;
    std::vector<Order>& orders; // newest first
    OrderIndex& order_index;    // symbol -> positions in orders, in list order
    double& usdt;
};

// A self-contained account, for tests and benchmarks.
struct PaperBook {
    std::vector<Balance> balances;
    std::vector<Order> orders;
    OrderIndex order_index;
    double usdt = 0.0;
    AccountRef ref() { return {balances, orders, order_index, usdt}; }
};

// What a caller asks for; shared by market and limit orders. The symbol must pass
// the symbol gate (its asset may become a balance and a stream name).
struct OrderRequest {
    std::string symbol;
    std::string side;   // "BUY" or "SELL"; anything else is refused
    double amount = 0;  // base asset; finite and above 0
    double price = 0;   // limit orders: the limit; market orders: <= 0 means "the market price"
    std::string strategy_name;
    uint64_t strategy_id = 0;
    double base = std::numeric_limits<double>::quiet_NaN();
    double level = std::numeric_limits<double>::quiet_NaN();
    int64_t parent_order_id = 0;
    double charged = std::numeric_limits<double>::quiet_NaN(); // Order::charged
};

// (strategy name, order id) of an order whose strategy's order variable must be
// cleared once the account lock is released.
struct OrderTag {
    std::string strategy_name;
    int64_t order_id = 0;
    bool operator==(const OrderTag&) const = default;
};

// The base asset of a symbol: "BTCUSDT" -> "BTC"; a symbol that does not end in
// "USDT" after at least one character is its own asset.
std::string base_asset(std::string_view symbol);

bool is_known_side(std::string_view side); // exactly "BUY" or "SELL"
bool is_positive_finite(double v);

// A market `price` reaches a BUY's `limit` at or below it, a SELL's at or above it,
// in double precision; a limit a strategy computed counts as equal to a price within
// a relative 1e-12 of it (0.1 x 1.1 is reached at 0.11).
bool reaches(bool buy, double price, double limit);

// Where a market order's price comes from, in this order: the price argument when
// above 0; the chart symbol's last trade price; the symbol's ticker; the chart's
// last close (chart symbol only). A source counts only when finite and above 0.
// BinanceClient gives only the ticker, and only the symbol's live price
// (BinanceClient::live_price): a kept last price or a candle tells what the market
// was, not what a market order trades at now.
struct MarketPriceSources {
    bool is_chart_symbol = false;
    double last_price = 0.0;            // the chart symbol's last trade price (0: none yet)
    std::optional<double> ticker_price; // the ticker map's entry for the symbol
    std::optional<double> chart_close;  // the last chart candle's close
};
// nullopt: no usable price (the order is refused). A price argument that is not
// finite is refused too.
std::optional<double> resolve_market_price(double price_argument, const MarketPriceSources& sources);

// A fresh order id: now, or one above the largest id in the list when that is
// larger, so ids stay unique even within one millisecond.
int64_t next_order_id(int64_t now_ms, const std::vector<Order>& orders);

// symbol -> positions in list order.
void rebuild_index(const std::vector<Order>& orders, OrderIndex& index);

// A market order filled at once at `price` (already resolved), for exactly the amount
// asked. False (nothing changed) when refused: unknown side, amount or price not
// finite and above 0, or funds short (funds_cover).
bool execute_market_order(AccountRef account, const OrderRequest& request, double price, int64_t now_ms);

// A limit order at request.price. One that can trade at `market_price` when placed
// (a BUY at or above it, a SELL at or below) fills at once at that price, as on an
// exchange, keeping its limit as target; otherwise it rests and reserves its funds.
// Without a market price it rests `unmatched`: fill_orders matches it against the
// first price it meets as a new order. Refusals as above.
bool place_limit_order(AccountRef account, const OrderRequest& request, int64_t now_ms,
                       std::optional<double> market_price = std::nullopt);

// Cancels the newest active order of this symbol with this id and gives its
// reservation back (ids are unique per symbol only). False when there is no such order.
bool cancel_order(AccountRef account, const std::string& symbol, int64_t order_id);

// Removes every order, giving the reservations of active ones back first. Returns
// the tags of the removed orders that had a strategy name.
std::vector<OrderTag> clear_orders(AccountRef account);

// Cancels every active order (reservations back), then sets USDT and every
// balance to kResetAmount free, 0 locked. Orders stay in the list.
void reset_assets(AccountRef account);

struct FillResult {
    size_t filled = 0;
    size_t matched = 0;         // unmatched orders checked against the price that still rest
    std::vector<OrderTag> tags; // filled orders with a strategy name
};

// The fill pass for one ticker: every active order of `symbol` with a target
// fills when a BUY's target is reached from above (price <= target) or a SELL's
// from below (price >= target), as `reaches` decides. A resting order that met
// the market before trades at its limit (the price passed through it); an
// unmatched one trades as a new order would, at `price`, a BUY getting back what
// it reserved beyond that. Either way an unmatched order is matched afterwards.
// Uses the order index, which must be current.
FillResult fill_orders(AccountRef account, const std::string& symbol, double price);

// ---- Strategy tags (any account) ----

// The newest order of `symbol` with this id becomes handled and takes `name` when it
// has none. Exchange ids are unique per symbol only, so the id alone never decides.
// False when there is no such order or it was so already (nothing to save). A placed
// order answering another (its parent_order_id) marks that one so itself.
bool mark_handled(std::vector<Order>& orders, const std::string& symbol, int64_t order_id, const std::string& name);
// Orders of strategy `id` take `name`. Nothing for id 0 or an empty name.
bool rename_by_strategy_id(std::vector<Order>& orders, uint64_t id, const std::string& name);
// Orders with a name and no id take the id of the first pair with that title.
bool migrate_strategy_ids(std::vector<Order>& orders, const std::vector<std::pair<std::string, uint64_t>>& pairs);
// Orders named `old_name` are renamed. Nothing when either is empty or they are equal.
bool rename_strategy(std::vector<Order>& orders, const std::string& old_name, const std::string& new_name);

} // namespace Paper
