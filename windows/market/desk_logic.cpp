#include "windows/market/desk_logic.h"

#include "core/number_text.h"
#include "exchange/paper_trading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

namespace {

constexpr int kMaxStepDecimals = 18; // 10^18 still fits a long long

double power_of_ten(int decimals)
{
    return std::pow(10.0, decimals);
}

} // namespace

DecimalStep decimal_step(double size, int decimals)
{
    if (!(size > 0.0) || !std::isfinite(size) || decimals < 0 || decimals > kMaxStepDecimals)
        return {};
    const double units = std::round(size * power_of_ten(decimals));
    if (!(units >= 1.0) || units > 1e15)
        return {};
    return {decimals, static_cast<long long>(units)};
}

std::string step_text(DecimalStep step)
{
    std::string digits = std::to_string(step.units);
    if (step.decimals <= 0)
        return digits;
    if (digits.size() <= static_cast<size_t>(step.decimals))
        digits.insert(0, static_cast<size_t>(step.decimals) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(step.decimals), ".");
    return digits;
}

bool on_step(std::string_view text, DecimalStep step)
{
    if (!text.empty() && text.front() == '-')
        text.remove_prefix(1);
    const size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.remove_suffix(1);
    if (fraction.size() > static_cast<size_t>(step.decimals))
        return false; // a digit finer than the step
    while (!whole.empty() && whole.front() == '0')
        whole.remove_prefix(1);
    // The value in units of 10^-decimals, digit by digit, as a remainder of the step's units.
    const auto units = static_cast<unsigned long long>(step.units);
    unsigned long long remainder = 0;
    const auto take = [&](char digit) { remainder = (remainder * 10 + static_cast<unsigned>(digit - '0')) % units; };
    for (char c : whole)
        take(c);
    for (int i = 0; i < step.decimals; ++i)
        take(static_cast<size_t>(i) < fraction.size() ? fraction[static_cast<size_t>(i)] : '0');
    return remainder == 0;
}

double slider_amount(double maximum, double position, DecimalStep step)
{
    const double exact = maximum * std::clamp(position, 0.0, 1.0);
    // Whole steps, rounded down; the small lift keeps a product like 0.1 x 1e8 =
    // 9999999.9999999 whole. Dividing a whole number by a power of ten gives the
    // double nearest to the decimal, so the field reads exactly that decimal.
    const double scale = power_of_ten(step.decimals);
    const auto units = static_cast<double>(step.units);
    const auto at = [&](double lift) { return std::floor(exact * scale / units + lift) * units / scale; };
    double amount = at(1e-6);
    // The lift never pushes past what is there, as the funds check counts it: a balance
    // with rounding noise (0.04566999999999943) still gives its last step (0.04567).
    if (!Paper::funds_cover(amount, maximum))
        amount = at(0.0);
    return amount;
}

OrderKind order_kind(double amount, double price_field)
{
    if (!(amount > 0.0))
        return OrderKind::None;
    return price_field > 0.0 ? OrderKind::Limit : OrderKind::Market;
}

namespace {

// Why a field's number is not on its increment: the symbol's tick or step once its
// rules are known, else the 8 decimals a number shows.
std::string off_step_reason(const char* field, const char* increment, DecimalStep step, bool rules_known)
{
    if (!rules_known)
        return std::string(field) + " has more decimals than the 8 shown";
    return std::string(field) + " must be a multiple of the " + increment + " " + step_text(step);
}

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

std::string no_price_reason(const std::string& symbol, double silent_s)
{
    if (silent_s >= 0.0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.0f", std::floor(silent_s));
        return "No live price for " + symbol + ": its price stopped coming " + seconds + " s ago";
    }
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
    // What is booked is what the field shows, on the symbol's own grid.
    const DecimalStep tick = in.rules ? decimal_step(in.rules->tick_size, in.rules->price_precision) : DecimalStep{};
    const DecimalStep lot = in.rules ? decimal_step(in.rules->step_size, in.rules->qty_precision) : DecimalStep{};
    const bool limit_typed = price.state == PlainReading::Number && price.value > 0.0;
    // A limit is judged as soon as it is typed, whatever the amount says; and the
    // slider sizes against it, flagged or not, never against the market.
    const bool off_tick = limit_typed && !on_step(in.price_text, tick);
    e.price_bad = e.price_bad || off_tick;
    if (limit_typed)
        e.cost_price = price.value;
    else if (price.state == PlainReading::Number && price.value == 0.0)
        e.cost_price = in.market_price;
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
        e.reason = no_price_reason(in.symbol, in.price_silent_s);
    else if (off_tick)
        e.reason = off_step_reason("Price", "tick", tick, in.rules.has_value());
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
    if (!on_step(in.amount_text, lot)) {
        e.amount_bad = true;
        e.reason = off_step_reason("Amount", "step", lot, in.rules.has_value());
        return e;
    }
    // A market order fills at once: only at a live price of this very symbol.
    if (kind == OrderKind::Market && !in.not_live.empty()) {
        e.reason = not_live_reason(in.not_live);
        return e;
    }
    if (kind == OrderKind::Market && !price_known) {
        e.reason = no_price_reason(in.symbol, in.price_silent_s);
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
