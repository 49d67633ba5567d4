#pragma once
// The decisions of the order-book view as plain functions: grouping the book's
// levels into display rows, the price and quantity texts, how many rows each mode
// shows, the depth-bar ratios and the colour of the last price. The view draws
// what these decide.
#include "exchange/binance_client.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The view mode handed to OrderBook::render (an int, chosen in the market window).
namespace OrderBookViewMode {
enum : int {
    ALL = 0,  // asks, last price, bids
    ASKS = 1, // asks only
    BIDS = 2, // bids only
};
} // namespace OrderBookViewMode

namespace OrderBookRows {

// Rows a side shows next to the other, and alone.
constexpr int kRowsBothSides = 15;
constexpr int kRowsOneSide = 35;
// A price within this many steps of a multiple of the step counts as that multiple.
constexpr double kBucketTolerance = 1e-9;
// A copy of both sides of the book, best price first on each side.
using Levels = std::vector<std::pair<double, double>>; // price, quantity
struct BookCopy {
    Levels bids; // highest first
    Levels asks; // lowest first
};

// Copies both sides of `book` and the update id under the book's mutex (held for
// the copy only). Only the levels that can reach the first `max_rows` rows at `step`
// are copied: a side stops at the first level that would open row max_rows + 1.
// The vectors keep their capacity, so a warm copy allocates nothing.
void copy_book(OrderBookData& book, const int64_t& update_id, double step, size_t max_rows, BookCopy& out,
               int64_t& id_out);

// The group a level falls into: bids round down, asks round up to the step.
double bid_bucket(double price, double step);
double ask_bucket(double price, double step);

// Display rows of one side from its levels (best first). With step > 0 levels are
// summed per bucket (amount: quantities; total: each level's price x quantity);
// otherwise every level is a row. `out` is replaced.
void build_bid_rows(const Levels& bids, double step, std::vector<DepthEntry>& out);
void build_ask_rows(const Levels& asks, double step, std::vector<DepthEntry>& out);

// Text formatting into static buffers (UI thread): each call overwrites the last text.
// Compact quantity: 1.23M, 1.50K, 12.3, 0.5000, 0.001000 (the Total column).
const char* fmt_compact(double value);
// A row's amount as the exchange sent it, never rounded: at least the symbol's
// quantity decimals (`qty_decimals`, from its lot step; -1 while its rules are not
// known) and every further decimal the value has (1.74 BTC at 5 is 1.74000, never
// 1.7), so that Amount x Price gives the Total shown. Via UIStyle::fmt_amount.
const char* amount_text(double amount, int qty_decimals);
// The decimals of the row prices (shown with UIStyle::fmt_price): grouped rows are
// multiples of the step and take its decimals (0 from a step of 1 up); ungrouped
// rows take the symbol's (PriceDecimals; -1: none known, each price its own).
int row_price_decimals(double step, int symbol_decimals);

// Where a row's three texts go across `width` pixels: the price left-aligned at 0,
// the amount and the total right-aligned to the ends of their columns. Each column
// is as wide as its widest text; what is left over is shared by the two gaps. When a
// gap would be narrower than `min_gap` the total is left out (the amount then ends
// at the row's end), and when even that is too narrow the amount too: the texts of
// two columns never run into each other.
struct ColumnLayout {
    bool amount = true;
    bool total = true;
    float amount_right = 0.0f; // where the amount column ends
    float total_right = 0.0f;  // where the total column ends
};
ColumnLayout column_layout(float width, float price_w, float amount_w, float total_w, float min_gap);

// Rows shown per side in `mode` (0 when the mode does not show that side).
int shown_ask_rows(int mode, size_t ask_rows);
int shown_bid_rows(int mode, size_t bid_rows);

// Largest amount among the first `count` rows (0 when none).
double largest_amount(const std::vector<DepthEntry>& rows, int count);
// A row's depth-bar share of the full width: amount / largest, 0 when largest <= 0.
float depth_ratio(double amount, double largest);

// Colour of the last price between the two sides.
enum class PriceTone { Unknown, Neutral, Bull, Bear };
// Unknown while no price above 0 has come (the text is then "--", as everywhere a
// price not yet received shows); Neutral when a side has no rows; otherwise Bull
// when the best bid is at or below the last price and Bear when it is above (a
// crossed or stale book).
PriceTone last_price_tone(const std::vector<DepthEntry>& bid_rows, const std::vector<DepthEntry>& ask_rows,
                          double last_price);
// The last price's text: UIStyle::fmt_price at `decimals`, or "--" while unknown.
const char* last_price_text(double last_price, int decimals);

} // namespace OrderBookRows
