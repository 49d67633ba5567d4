/*
 * Turns the order book into display rows. copy_book snapshots just enough levels of each side
 * under the book's mutex, and build_bid_rows/build_ask_rows then fold those levels into step
 * buckets. Bids are bucketed down and asks up, through the same tolerance, so copying and row
 * building agree on where a row begins. The remaining functions decide the decimals, column
 * placement, rows per mode, depth-bar ratios and last-price tone.
 */
#include "windows/market/order_book_rows.h"

#include "ui/ui_style.h"
#include "windows/market/ticker_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace OrderBookRows {

namespace {

// The leading levels of one side that fall into its first `max_rows` rows.
template <typename Side, typename Bucket>
void copy_side(const Side& side, double step, size_t max_rows, Bucket bucket, Levels& out)
{
    // Counts rows the way build_rows will form them, so exactly the levels of the first max_rows
    // rows are copied. For example, with step 1 and max_rows 2, bids of 100.5, 100.2, 99.7 and
    // 98.9 fall in buckets 100, 100, 99 and 98. The first three are copied, and 98.9 stops the
    // loop.
    const bool grouped = step > 0.0;
    size_t rows = 0;
    double last_group = 0.0;
    for (const auto& level : side) {
        if (grouped) {
            const double group = bucket(level.first, step);
            // last_group is meaningless until the first row opens, so rows == 0 always opens one.
            if (rows == 0 || group != last_group) {
                if (rows == max_rows)
                    break;
                ++rows;
                last_group = group;
            }
        } else if (rows++ == max_rows) {
            break;
        }
        out.push_back(level);
    }
}

} // namespace

void copy_book(OrderBookData& book, const int64_t& update_id, double step, size_t max_rows, BookCopy& out,
               int64_t& id_out)
{
    // The vectors are cleared before the lock is taken, so the lock is held only for the copying.
    out.bids.clear();
    out.asks.clear();
    std::lock_guard<std::mutex> lock(book.mutex);
    // The update id is read under the same lock as the levels, so the two match.
    id_out = update_id;
    copy_side(book.bids, step, max_rows, bid_bucket, out.bids);
    copy_side(book.asks, step, max_rows, ask_bucket, out.asks);
}

double bid_bucket(double price, double step)
{
    // For example, 0.3 / 0.1 is 2.9999999999999996 in double. Without the tolerance, floor would
    // put 0.3 in the 0.2 bucket.
    return step * std::floor(price / step + kBucketTolerance);
}

double ask_bucket(double price, double step)
{
    // For example, 1.1 / 0.1 is 11.000000000000002 in double. Without the tolerance, ceil would
    // put 1.1 in the 1.2 bucket.
    return step * std::ceil(price / step - kBucketTolerance);
}

namespace {

// The levels arrive best first and the bucket is monotonic in the price, so equal
// buckets are neighbours: one pass, appending to the last row while the bucket holds.
template <typename Bucket>
void build_rows(const Levels& levels, double step, Bucket bucket, std::vector<DepthEntry>& out)
{
    out.clear();
    // Written as !(step > 0.0) so a NaN step also means ungrouped.
    if (!(step > 0.0)) {
        out.reserve(levels.size());
        for (const auto& [price, qty] : levels)
            out.push_back(DepthEntry{price, qty, price * qty});
        return;
    }
    for (const auto& [price, qty] : levels) {
        const double group = bucket(price, step);
        if (out.empty() || out.back().price != group)
            out.push_back(DepthEntry{group, 0.0, 0.0});
        out.back().amount += qty;
        // Total sums each level's own price times quantity, not the bucket price.
        out.back().total += price * qty;
    }
}

} // namespace

void build_bid_rows(const Levels& bids, double step, std::vector<DepthEntry>& out)
{
    build_rows(bids, step, bid_bucket, out);
}

void build_ask_rows(const Levels& asks, double step, std::vector<DepthEntry>& out)
{
    build_rows(asks, step, ask_bucket, out);
}

const char* fmt_compact(double value)
{
    static char buf[32];
    // For example, 1500 gives "1.50K", 0.5 gives "0.5000" and 0.0012 gives "0.001200".
    if (value >= 1'000'000.0)
        std::snprintf(buf, sizeof(buf), "%.2fM", value / 1'000'000.0);
    else if (value >= 1'000.0)
        std::snprintf(buf, sizeof(buf), "%.2fK", value / 1'000.0);
    else if (value >= 1.0)
        std::snprintf(buf, sizeof(buf), "%.1f", value);
    else if (value >= 0.01)
        std::snprintf(buf, sizeof(buf), "%.4f", value);
    else
        std::snprintf(buf, sizeof(buf), "%.6f", value);
    return buf;
}

const char* amount_text(double amount, int qty_decimals)
{
    return UIStyle::fmt_amount(amount, qty_decimals);
}

int row_price_decimals(double step, int symbol_decimals)
{
    if (!(step > 0.0))
        return symbol_decimals;
    if (step >= 1.0)
        return 0;
    // The step is a tick times a power of ten, in double: 0.1 may be 0.10000000000000001.
    char text[32];
    // For example, 0.1 prints as "0.10000000", trims to "0.1", and gives 1 decimal.
    std::snprintf(text, sizeof text, "%.8f", step);
    UIStyle::trim_decimal_zeros(text);
    const char* point = std::strchr(text, '.');
    return point ? static_cast<int>(std::strlen(point + 1)) : 0;
}

ColumnLayout column_layout(float width, float price_w, float amount_w, float total_w, float min_gap)
{
    ColumnLayout layout;
    // For example, a width of 300 with texts of 80, 70 and 90 leaves 60 spare. With a min_gap of
    // 10, the amount ends at 80 + 30 + 70 = 180 and the total at 300.
    const float spare = width - (price_w + amount_w + total_w);
    if (spare >= 2.0f * min_gap) {
        layout.amount_right = price_w + spare / 2.0f + amount_w;
        layout.total_right = width;
        return layout;
    }
    layout.total = false;
    if (price_w + min_gap + amount_w <= width) {
        layout.amount_right = width;
        return layout;
    }
    layout.amount = false;
    return layout;
}

int shown_ask_rows(int mode, size_t ask_rows)
{
    if (mode == OrderBookViewMode::ALL)
        return (int)std::min<size_t>(kRowsBothSides, ask_rows);
    if (mode == OrderBookViewMode::ASKS)
        return (int)std::min<size_t>(kRowsOneSide, ask_rows);
    return 0;
}

int shown_bid_rows(int mode, size_t bid_rows)
{
    if (mode == OrderBookViewMode::ALL)
        return (int)std::min<size_t>(kRowsBothSides, bid_rows);
    if (mode == OrderBookViewMode::BIDS)
        return (int)std::min<size_t>(kRowsOneSide, bid_rows);
    return 0;
}

double largest_amount(const std::vector<DepthEntry>& rows, int count)
{
    double largest = 0.0;
    // A count of zero or less shows no rows, so the result is 0.
    const size_t n = std::min<size_t>(rows.size(), count > 0 ? (size_t)count : 0);
    for (size_t i = 0; i < n; ++i)
        largest = std::max(largest, rows[i].amount);
    return largest;
}

float depth_ratio(double amount, double largest)
{
    if (!(largest > 0.0))
        return 0.0f;
    return (float)(amount / largest);
}

PriceTone last_price_tone(const std::vector<DepthEntry>& bid_rows, const std::vector<DepthEntry>& ask_rows,
                          double last_price)
{
    if (!(last_price > 0.0)) // NaN is not above 0 either
        return PriceTone::Unknown;
    if (bid_rows.empty() || ask_rows.empty())
        return PriceTone::Neutral;
    // When grouped, this compares the best bid row's bucket price, not the raw best bid.
    return bid_rows.front().price <= last_price ? PriceTone::Bull : PriceTone::Bear;
}

const char* last_price_text(double last_price, int decimals)
{
    return last_price > 0.0 ? UIStyle::fmt_price(last_price, decimals) : TickerLogic::kUnknownPrice;
}

} // namespace OrderBookRows
