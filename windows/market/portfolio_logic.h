#pragma once
// The decisions of the portfolio window as plain functions: which balances get a
// card, what a card's pending orders add up to, its value in USDT and the
// segments of its stacked bar.
#include "exchange/binance_client.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace PortfolioLogic {

// A balance gets a card unless both its amounts are 0; USDT always does.
bool card_shown(const Balance& balance);

// A paper account keeps its USDT apart from its balances (BinanceClient::usdt), yet
// it gets a card as the other assets do: free, the USDT at hand; locked, what its
// pending BUY orders hold at their limits. None where the balances carry a USDT
// entry of their own (it has its card already).
std::optional<Balance> paper_usdt_balance(double usdt, const std::vector<Balance>& balances,
                                          const std::vector<Order>& orders);

// The pending orders of one pair, in list order, with what is still open of them
// summed (a partly filled order counts its rest).
struct PendingOrders {
    double sell = 0.0;
    double buy = 0.0;
    std::vector<Order> sells;
    std::vector<Order> buys;
};
PendingOrders pending_for(const std::vector<Order>& orders, const std::string& pair);
// The same for every pair at once, in one pass over the list.
std::map<std::string, PendingOrders> pending_by_pair(const std::vector<Order>& orders);

// The card's value in USDT: the amount for USDT, amount x price when there is a
// price, else none.
std::optional<double> card_value(const std::string& asset, double amount, double price);

// A card's amounts as the exchange sent them (its decimal text, trailing zeros
// dropped, every digit kept: "50000000.12345678"), the total the exact sum of free
// and locked; a paper balance's numbers as UIStyle::fmt_amount writes them.
std::string total_text(const Balance& balance);
std::string free_text(const Balance& balance);

// The card's value as shown: "$ " and the value with 2 decimals; from 1e13 up, where
// that would print digits a double does not hold, its 15 significant digits.
std::string value_text(double value);

// Where the texts of a card's first line start, from the line's start: the amount
// at 70 and the price at 180 (x scale) unless a longer text before them pushes
// them right, and the value right-aligned at `right` unless the price reaches it.
// So a long amount never runs into the price, nor the price into the value.
inline constexpr float kAmountX = 70.0f;
inline constexpr float kPriceX = 180.0f;
struct CardTexts {
    float name = 0.0f, amount = 0.0f, price = 0.0f, value = 0.0f; // widths; value 0 when none
};
struct CardLine {
    float amount_x = 0.0f, price_x = 0.0f, value_x = 0.0f;
};
CardLine card_line(const CardTexts& widths, float right, float gap, float scale);
// How wide the amount may be drawn so that the price and the value still fit
// before `right`: a longer amount is cut (with "…", whole on hover). Never below 0.
float amount_room(const CardTexts& widths, float right, float gap, float scale);

// One coloured piece of a card's bar, in pixels from the bar's left edge.
struct BarSegment {
    enum Kind { Free, Sell, Buy } kind;
    float x0 = 0.0f;
    float x1 = 0.0f;
    bool round_left = false;
    bool round_right = false;
};

// The bar of `width` pixels: the shares free, sell and buy of their total (shown
// above 0.1 %), separated by `gap` pixels taken from the width first; only the
// two outer ends are rounded. Empty when no share is shown.
std::vector<BarSegment> bar_segments(double free, double sell, double buy, float width, float gap);

} // namespace PortfolioLogic
