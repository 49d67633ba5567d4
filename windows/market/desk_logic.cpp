#include "windows/market/desk_logic.h"

#include "core/number_text.h"
#include "exchange/paper_trading.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace DeskLogic {

bool order_listed_for(const Order& order, const DeskStrategy& strategy)
{
    if (order.active || order.strategy_name.empty())
        return true;
    if (!order.strategy_name.empty() && order.strategy_name == strategy.title)
        return true;
    const char* answered = strategy.side == 1 ? "SELL" : "BUY";
    return order.filled && !order.canceled && order.side == answered;
}

std::vector<Order> table_orders(const std::vector<Order>& symbol_orders, const std::vector<DeskStrategy>& strategies)
{
    if (strategies.empty())
        return symbol_orders;
    std::vector<Order> rows;
    std::unordered_set<int64_t> listed;
    for (const DeskStrategy& strategy : strategies) {
        for (const Order& o : symbol_orders) {
            if (order_listed_for(o, strategy) && listed.insert(o.orderId).second)
                rows.push_back(o);
        }
    }
    return rows;
}

Heights layout_heights(float space, float stored_table_height, bool has_strategies, bool has_rows, float scale)
{
    const float s = scale;
    Heights h;
    if (!has_strategies) {
        if (has_rows)
            h.table = std::max(60.0f * s, space);
        return h;
    }
    if (!has_rows) {
        h.list = space;
        return h;
    }
    float t = stored_table_height > 0.0f ? stored_table_height : 120.0f * s;
    t = std::min(std::max(t, 60.0f * s), space - 40.0f * s - 4.0f * s);
    h.list = std::max(40.0f * s, space - t - 4.0f * s);
    h.splitter = true;
    h.table = std::max(60.0f * s, t);
    return h;
}

float dragged_table_height(float stored, float mouse_dy, float space, float scale)
{
    const float t = std::max(60.0f * scale, stored - mouse_dy);
    return std::min(t, space - 44.0f * scale);
}

double free_of(const std::vector<Balance>& balances, const std::string& asset)
{
    double free = 0.0;
    for (const Balance& b : balances)
        if (b.asset == asset)
            free = b.free;
    return free;
}

bool insufficient(int side, double amount, double price, double usdt, double free)
{
    if (side == kBuy)
        return !Paper::funds_cover(amount * price, usdt);
    return !Paper::funds_cover(amount, free);
}

double slider_max(int side, double price, double usdt, double free)
{
    if (side == kSell)
        return free;
    return price > 0.0 ? usdt / price : 0.0;
}

double slider_position(double amount, double maximum)
{
    return maximum > 0.0 ? amount / maximum : 0.0;
}

double slider_amount(double maximum, double position)
{
    constexpr double kSteps = 1e8; // the amount field shows 8 decimals
    const double exact = maximum * std::clamp(position, 0.0, 1.0);
    // Rounded down; the small lift keeps a product like 0.1 x 1e8 = 9999999.9999999 whole.
    double amount = std::floor(exact * kSteps + 1e-6) / kSteps;
    if (amount > maximum) // the lift never pushes past what is there
        amount = std::floor(exact * kSteps) / kSteps;
    return amount;
}

OrderKind order_kind(double amount, double price_field)
{
    if (!(amount > 0.0))
        return OrderKind::None;
    return price_field > 0.0 ? OrderKind::Limit : OrderKind::Market;
}

namespace {

// The first line of a field's refusal, for OPEN ORDER's reason.
std::string refused_paste_reason(const char* field, const std::string& refusal)
{
    return std::string(field) + ": " + refusal.substr(0, refusal.find('\n')) + "\nEdit the field to go on.";
}

} // namespace

std::string price_not_live(StreamState state)
{
    switch (state) {
    case StreamState::Live:
        return "";
    case StreamState::Connecting:
        return "connecting";
    case StreamState::Reconnecting:
        break;
    }
    return "reconnecting";
}

std::string no_price_reason(const std::string& symbol)
{
    return "No price for " + symbol + " yet";
}

std::string not_live_reason(const std::string& not_live)
{
    return "No live price: " + not_live;
}

EntryCheck check_entry(const EntryInput& in)
{
    EntryCheck e;
    // The fields as typed: only a plain decimal is a number, so no text becomes
    // another number than the one the user sees.
    using NumberText::PlainReading;
    const PlainReading amount = NumberText::read_plain(in.amount_text);
    const PlainReading price = NumberText::read_plain(in.price_text);
    e.amount = amount.value;
    e.price = price.value;
    e.amount_bad = amount.state != PlainReading::Number || !(amount.value > 0.0);
    e.price_bad = price.state != PlainReading::Number || price.value < 0.0;
    const bool price_known = in.market_price > 0.0; // NaN is not above 0 either
    // A paste the field refused is what the trader meant to enter: nothing is placed
    // on the text it left behind.
    if (!in.amount_refusal.empty())
        e.reason = refused_paste_reason("Amount", in.amount_refusal);
    else if (!in.price_refusal.empty())
        e.reason = refused_paste_reason("Price", in.price_refusal);
    // An empty price field after a symbol change: the symbol has no live price to
    // offer yet (a limit may still be typed).
    else if (price.state == PlainReading::Empty && !in.not_live.empty())
        e.reason = not_live_reason(in.not_live);
    else if (price.state == PlainReading::Empty && !price_known)
        e.reason = no_price_reason(in.symbol);
    else if (amount.state == PlainReading::Empty)
        e.reason = "Enter an amount";
    else if (amount.state == PlainReading::NotPlain)
        e.reason = NumberText::not_plain_reason(in.amount_text);
    else if (!(amount.value > 0.0))
        e.reason = "Amount must be above 0";
    else if (price.state == PlainReading::Empty)
        e.reason = "Enter a price (0 = market order)";
    else if (price.state == PlainReading::NotPlain)
        e.reason = NumberText::not_plain_reason(in.price_text);
    else if (price.value < 0.0)
        e.reason = "Price must not be negative (0 = market order)";
    if (!e.reason.empty())
        return e;

    const OrderKind kind = order_kind(e.amount, e.price);
    e.cost_price = kind == OrderKind::Limit ? e.price : in.market_price;
    // A market order fills at once: only at a live price of this very symbol.
    if (kind == OrderKind::Market && !in.not_live.empty()) {
        e.reason = not_live_reason(in.not_live);
        return e;
    }
    if (kind == OrderKind::Market && !price_known) {
        e.reason = no_price_reason(in.symbol);
        return e;
    }
    e.short_of_funds = insufficient(in.side, e.amount, e.cost_price, in.usdt, in.free);
    if (e.short_of_funds) {
        e.reason = in.side == kBuy ? "Not enough USDT" : "Not enough " + in.asset;
        return e;
    }
    e.kind = kind;
    return e;
}

EntryScope::Change EntryScope::update(const std::string& account, const std::string& symbol)
{
    Change change;
    if (seen_) {
        change.account = account != account_;
        change.symbol = symbol != symbol_;
    }
    seen_ = true;
    account_ = account;
    symbol_ = symbol;
    return change;
}

void PressGate::pressed(double now)
{
    awaiting_outcome_ = true;
    pressed_once_ = true;
    pressed_at_ = now;
}

void PressGate::outcome_shown()
{
    awaiting_outcome_ = false;
}

void PressGate::reset()
{
    awaiting_outcome_ = false;
    pressed_once_ = false;
}

bool PressGate::open(double now) const
{
    if (awaiting_outcome_)
        return false;
    return !pressed_once_ || now - pressed_at_ >= hold_;
}

} // namespace DeskLogic
