/*
 * Derives the numbers, texts and positions the portfolio cards show, without drawing anything.
 * Active orders are summed per pair into open sell and buy quantities through
 * OrderTable::open_amount, so a partly filled order counts only its rest. Amount texts prefer the
 * exchange's own strings and fall back to formatted doubles when those give nothing. The layout
 * helpers place each card column at its fixed position or past the previous text plus a gap,
 * whichever is further right.
 */
#include "windows/market/portfolio_logic.h"
#include "windows/market/order_table.h"

#include "core/number_text.h"
#include "ui/ui_style.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace PortfolioLogic {

bool card_shown(const Balance& balance)
{
    // USDT is always shown, even at zero.
    return balance.asset == "USDT" || balance.free != 0.0 || balance.locked != 0.0;
}

std::optional<Balance> paper_usdt_balance(double usdt, const std::vector<Balance>& balances,
                                          const std::vector<Order>& orders)
{
    // A real USDT balance always wins, and none is made up.
    for (const Balance& b : balances)
        if (b.asset == "USDT")
            return std::nullopt;
    double reserved = 0.0;
    for (const Order& o : orders)
        if (o.active && o.side == "BUY")
            reserved += o.amount * o.target_price; // what the simulation took when it was placed
    return Balance{"USDT", usdt, reserved};
}

namespace {
// What is still open: a partly filled order ties only its rest.
void add_pending(PendingOrders& out, const Order& o)
{
    // Orders whose side is neither SELL nor BUY are ignored.
    if (o.side == "SELL") {
        out.sell += OrderTable::open_amount(o);
        out.sells.push_back(o);
    } else if (o.side == "BUY") {
        out.buy += OrderTable::open_amount(o);
        out.buys.push_back(o);
    }
}
} // namespace

PendingOrders pending_for(const std::vector<Order>& orders, const std::string& pair)
{
    PendingOrders out;
    for (const Order& o : orders)
        if (o.active && o.symbol == pair)
            add_pending(out, o);
    return out;
}

std::map<std::string, PendingOrders> pending_by_pair(const std::vector<Order>& orders)
{
    std::map<std::string, PendingOrders> out;
    for (const Order& o : orders)
        if (o.active)
            add_pending(out[o.symbol], o);
    return out;
}

std::string total_text(const Balance& balance)
{
    const std::string exact = NumberText::exchange_amount_sum(balance.free_text, balance.locked_text);
    // An empty exact sum means the texts gave none, so the doubles are summed and formatted
    // instead.
    return exact.empty() ? UIStyle::fmt_amount(balance.free + balance.locked) : exact;
}

std::string free_text(const Balance& balance)
{
    const std::string exact = NumberText::exchange_amount(balance.free_text);
    return exact.empty() ? UIStyle::fmt_amount(balance.free) : exact;
}

std::optional<double> card_value(const std::string& asset, double amount, double price)
{
    if (asset == "USDT")
        return amount;
    // A non-positive, NaN or infinite price gives no value.
    if (!(price > 0.0) || !std::isfinite(price))
        return std::nullopt;
    return amount * price;
}

std::string value_text(double value)
{
    // A double holds 15 digits for sure: to the cent below 1e13; beyond, "%.2f" would
    // print digits the value does not have.
    char text[64];
    std::snprintf(text, sizeof text, std::fabs(value) < 1e13 ? "$ %.2f" : "$ %.15g", value);
    return text;
}

CardLine card_line(const CardTexts& widths, float right, float gap, float scale)
{
    CardLine line;
    // Each x is its fixed column times the scale, or further right if the previous text plus gap
    // reaches past it. The value ends at right unless that would overlap the price.
    line.amount_x = std::max(kAmountX * scale, widths.name + gap);
    line.price_x = std::max(kPriceX * scale, line.amount_x + widths.amount + gap);
    line.value_x = std::max(right - widths.value, line.price_x + widths.price + gap);
    return line;
}

float amount_room(const CardTexts& widths, float right, float gap, float scale)
{
    const float amount_x = std::max(kAmountX * scale, widths.name + gap);
    // The value and its gap count only when there is value text.
    const float after = gap + widths.price + (widths.value > 0.0f ? gap + widths.value : 0.0f);
    // The price keeps its column at least; past it, the value's place bounds the amount.
    const float room = std::max(kPriceX * scale - gap, right - after) - amount_x;
    return std::max(0.0f, room);
}

std::vector<BarSegment> bar_segments(double free, double sell, double buy, float width, float gap)
{
    double total = free + sell + buy;
    // A zero, negative or NaN total is replaced so the divisions below are defined. Every share
    // then fails the threshold and nothing is returned.
    if (!(total > 0.0))
        total = 1e-6;
    const double shares[3] = {free / total, sell / total, buy / total};
    std::vector<BarSegment> out;
    int shown = 0;
    for (double share : shares)
        shown += share > 0.001 ? 1 : 0;
    if (shown == 0)
        return out;
    // Gaps only go between shown segments: width 100, gap 2 and three segments leave 96 to share
    // out.
    const float rest = std::max(0.0f, width - gap * static_cast<float>(shown - 1));
    float x = 0.0f;
    for (int k = 0; k < 3; ++k) {
        if (!(shares[k] > 0.001))
            continue;
        BarSegment seg{static_cast<BarSegment::Kind>(k), x, x + rest * static_cast<float>(shares[k])};
        seg.round_left = out.empty();
        out.push_back(seg);
        x = seg.x1 + gap;
    }
    // out cannot be empty here, since at least one share passed the threshold.
    out.back().round_right = true;
    return out;
}

} // namespace PortfolioLogic
