/*
 * Reads the exchange's account and order replies into the client's Balance and Order records and
 * lays the program's own strategy tags over downloaded orders. parse_account and parse_orders
 * return nothing for any reply of the wrong shape: a body that is not JSON is caught through the
 * discarded value, and an exception from a field read is caught. status_meaning decides, for each
 * order list, whether an entry is listed and with which flags. history_symbols chooses the symbols
 * whose history is read. merge_order_tags and carry_tags copy tags onto fresh orders, and the
 * error tests sort failed replies by status and code.
 */
#include "exchange/account_replies.h"

#include "exchange/json_shape.h"
#include "exchange/symbol_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

using nlohmann::json;

namespace AccountReplies {

namespace {

json parse(std::string_view body)
{
    // With exceptions off, invalid JSON gives a discarded value instead of throwing, so every
    // caller checks is_discarded first.
    return json::parse(body, nullptr, /*allow_exceptions=*/false);
}

Order build_order(const json& item, const StatusMeaning& meaning)
{
    Order o;
    o.orderId = JsonShape::integer(item, "orderId");
    o.symbol = JsonShape::text(item, "symbol");
    o.side = JsonShape::text(item, "side");
    o.time = JsonShape::integer(item, "time");
    o.price = JsonShape::decimal(item, "price");
    // What filled, so a partly filled or cancelled order does not pass for its whole quantity.
    if (o.price == 0.0 || item.contains("executedQty"))
        o.executed = JsonShape::decimal(item, "executedQty");
    // For example, a price of 0 with executedQty 0.5 and cummulativeQuoteQty 30000 gives 60000.
    // The executed > 0 test keeps the division defined, so an unfilled market order keeps price 0.
    // With a non-zero price and no executedQty key, executed stays NaN.
    if (o.price == 0.0 && o.executed > 0.0) // a market order: its average fill price
        o.price = JsonShape::decimal(item, "cummulativeQuoteQty") / o.executed;
    o.amount = JsonShape::decimal(item, "origQty");
    o.active = meaning.active;
    o.filled = meaning.filled;
    o.canceled = meaning.canceled;
    return o;
}

} // namespace

std::optional<Portfolio> parse_account(std::string_view body)
{
    const json root = parse(body);
    if (root.is_discarded())
        return std::nullopt;
    try {
        const json& list = JsonShape::field(root, "balances");
        if (!list.is_array())
            return std::nullopt;
        Portfolio p;
        for (const json& item : list) {
            const std::string& asset = JsonShape::text(item, "asset");
            const double free = JsonShape::decimal(item, "free");
            const double locked = JsonShape::decimal(item, "locked");
            // Zero and negative amounts are both skipped.
            if (!(free > 0.0 || locked > 0.0))
                continue;
            // USDT goes to p.usdt as free plus locked, not into balances; a second USDT entry
            // would replace the first.
            if (asset == "USDT")
                p.usdt = free + locked;
            else
                p.balances.push_back(
                    Balance{asset, free, locked, JsonShape::text(item, "free"), JsonShape::text(item, "locked")});
        }
        return p;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

StatusMeaning status_meaning(std::string_view status, OrderList list)
{
    const bool open_state = status == "NEW" || status == "PARTIALLY_FILLED";
    const bool filled = status == "FILLED";
    const bool canceled = status == "CANCELED" || status == "EXPIRED" || status == "REJECTED";
    // Every entry of the open list is listed and active, and none of them counts as canceled.
    if (list == OrderList::Open)
        return StatusMeaning{true, true, filled, false};
    // Unknown history statuses fall through to the last line: listed and inactive, but neither
    // filled nor canceled.
    if (open_state)
        return StatusMeaning{false, false, false, false}; // listed already from the open orders
    return StatusMeaning{true, false, filled, canceled};
}

std::optional<std::vector<Order>> parse_orders(std::string_view body, OrderList list, size_t max_rows)
{
    const json root = parse(body);
    // The size test runs before any order is built, so a reply with too many rows is rejected
    // whole rather than cut down.
    if (root.is_discarded() || !root.is_array() || root.size() > max_rows)
        return std::nullopt;
    std::vector<Order> orders;
    orders.reserve(root.size());
    try {
        for (const json& item : root) {
            const StatusMeaning meaning = status_meaning(JsonShape::text(item, "status"), list);
            if (meaning.listed)
                orders.push_back(build_order(item, meaning));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return orders;
}

std::vector<std::string> history_symbols(const std::vector<Balance>& balances, const std::set<std::string>& unlisted)
{
    // These two come first and are never checked against the symbol gate or `unlisted`.
    std::vector<std::string> symbols = {"BTCUSDT", "ETHUSDT"};
    for (const Balance& b : balances) {
        std::string symbol = b.asset + "USDT";
        if (!SymbolRules::is_valid_symbol(symbol) || unlisted.count(symbol) != 0)
            continue;
        // The linear search drops repeats, so a BTC balance adds nothing to the list.
        if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end())
            symbols.push_back(std::move(symbol));
    }
    return symbols;
}

void sort_newest_first(std::vector<Order>& orders)
{
    // std::sort is not stable, which is why orders with equal times come out in no particular
    // order.
    std::sort(orders.begin(), orders.end(), [](const Order& a, const Order& b) { return a.time > b.time; });
}

// The program's own marks on an order, which the exchange does not keep; base and level
// only where the record holds them.
static void copy_tags(Order& to, const Order& from, bool with_base, bool with_level)
{
    to.handled = from.handled;
    to.strategy_name = from.strategy_name;
    to.strategy_id = from.strategy_id;
    if (with_base)
        to.base = from.base;
    if (with_level)
        to.level = from.level;
    to.parent_order_id = from.parent_order_id;
}

bool merge_order_tags(std::vector<Order>& orders, const std::vector<PaperFiles::TagRecord>& records, bool testnet)
{
    // Exchange ids are unique per symbol only: a record finds the first order of its
    // symbol with its id. A record without a symbol (older files) finds the first
    // order with its id, as it always did. An appended order joins both maps, so a
    // later record finds it as it would in the list.
    std::map<std::pair<std::string, int64_t>, size_t> first_of_symbol;
    std::unordered_map<int64_t, size_t> first_with_id;
    first_with_id.reserve(orders.size());
    for (size_t i = 0; i < orders.size(); ++i) {
        // emplace keeps the first index of each key, so a repeated id or (symbol, id) pair maps to
        // its first order.
        first_of_symbol.emplace(std::make_pair(orders[i].symbol, orders[i].orderId), i);
        first_with_id.emplace(orders[i].orderId, i);
    }
    auto find = [&](const Order& tag) -> std::optional<size_t> {
        if (tag.symbol.empty()) {
            auto it = first_with_id.find(tag.orderId);
            return it == first_with_id.end() ? std::nullopt : std::optional<size_t>(it->second);
        }
        auto it = first_of_symbol.find({tag.symbol, tag.orderId});
        return it == first_of_symbol.end() ? std::nullopt : std::optional<size_t>(it->second);
    };

    bool appended = false;
    for (const PaperFiles::TagRecord& record : records) {
        const Order& tag = record.order;
        if (const auto position = find(tag)) {
            copy_tags(orders[*position], tag, record.has_base, record.has_level);
            continue;
        }
        // A record that matches nothing is dropped on testnet or when it has no symbol; only a
        // live record with a symbol is appended.
        if (testnet || tag.symbol.empty())
            continue;
        // The index is taken before push_back, so orders.size() is the new order's position. A
        // later record with the same key then finds it and copies its tags.
        first_of_symbol.emplace(std::make_pair(tag.symbol, tag.orderId), orders.size());
        first_with_id.emplace(tag.orderId, orders.size());
        orders.push_back(tag);
        appended = true;
    }
    // Appended orders sit at the end out of time order, so the list is re-sorted. The maps are not
    // used after this point, so the moved positions do not matter.
    if (appended)
        sort_newest_first(orders);
    return appended;
}

void carry_tags(std::vector<Order>& fresh, const std::vector<Order>& shown)
{
    // The keys are views into the strings of `shown`, which must not change during the call.
    // Unlike merge_order_tags, base and level are always copied here.
    std::map<std::pair<std::string_view, int64_t>, const Order*> by_key;
    for (const Order& o : shown)
        by_key.emplace(std::make_pair(std::string_view(o.symbol), o.orderId), &o);
    for (Order& o : fresh) {
        const auto it = by_key.find({o.symbol, o.orderId});
        if (it == by_key.end())
            continue;
        copy_tags(o, *it->second, true, true);
    }
}

int error_code(std::string_view body)
{
    const json root = parse(body);
    if (root.is_discarded() || !root.is_object())
        return 0;
    auto it = root.find("code");
    if (it == root.end() || !it->is_number_integer())
        return 0;
    const int64_t code = it->get<int64_t>();
    // A code outside the int range is read as 0, the same as no code.
    return code < INT32_MIN || code > INT32_MAX ? 0 : static_cast<int>(code);
}

bool is_rate_limit_status(int status)
{
    return status == 429 || status == 418;
}

bool is_unknown_symbol(int status, std::string_view body)
{
    return status == 400 && error_code(body) == kUnknownSymbolCode;
}

bool is_key_refusal(int status, std::string_view body)
{
    // Status 401 is enough on its own. The three codes count at any status.
    if (status == 401)
        return true;
    const int code = error_code(body);
    return code == -1022 || code == -2014 || code == -2015;
}

} // namespace AccountReplies
