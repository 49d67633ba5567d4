// ctest-libs: windows
// The order-book view's decisions: grouping (bids down, asks up, the tolerance),
// the texts, the rows per mode, the depth ratios and the last-price colour.
#include "ui/ui_style.h"
#include "windows/market/order_book_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace OrderBookRows;

namespace {

struct BucketCase {
    double price, step, bid, ask;
};

TEST(OrderBookGrouping, BidsRoundDownAsksRoundUpWithinTolerance)
{
    const BucketCase cases[] = {
        {100.74, 0.5, 100.5, 101.0},
        {100.26, 0.5, 100.0, 100.5},
        {100.5, 0.5, 100.5, 100.5}, // on a multiple: stays on both sides
        {105.0, 10.0, 100.0, 110.0},
        {100.0, 10.0, 100.0, 100.0},
        // Divisions that land a hair off the multiple still count as the multiple:
        {100.1, 0.1, 100.1, 100.1}, // 100.1 / 0.1 = 1000.9999999999999
        {0.07, 0.01, 0.07, 0.07},   // 0.07 / 0.01 = 7.000000000000001
        {0.0003, 0.0001, 0.0003, 0.0003},
        // ...but a real difference does not.
        {100.1000001, 0.1, 100.1, 100.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "price " << c.price << " step " << c.step);
        EXPECT_NEAR(bid_bucket(c.price, c.step), c.bid, 1e-12);
        EXPECT_NEAR(ask_bucket(c.price, c.step), c.ask, 1e-12);
    }
}

TEST(OrderBookGrouping, SumsAmountsAndTotalsAtEachLevelsOwnPrice)
{
    std::vector<DepthEntry> rows;
    build_ask_rows({{101.0, 2.0}, {105.0, 1.0}, {112.0, 4.0}}, 10.0, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows[0].price, 110.0);
    EXPECT_DOUBLE_EQ(rows[0].amount, 3.0);
    EXPECT_DOUBLE_EQ(rows[0].total, 101.0 * 2 + 105.0 * 1); // 307, not 110 x 3
    EXPECT_DOUBLE_EQ(rows[1].price, 120.0);

    build_bid_rows({{100.74, 1.0}, {100.5, 2.0}, {100.49, 3.0}, {99.0, 1.0}}, 0.5, rows);
    ASSERT_EQ(rows.size(), 3u); // best first: 100.5, 100.0, 99.0
    EXPECT_DOUBLE_EQ(rows[0].price, 100.5);
    EXPECT_DOUBLE_EQ(rows[0].amount, 3.0);
    EXPECT_DOUBLE_EQ(rows[0].total, 100.74 + 201.0);
    EXPECT_DOUBLE_EQ(rows[1].price, 100.0);
    EXPECT_DOUBLE_EQ(rows[1].amount, 3.0);
    EXPECT_DOUBLE_EQ(rows[2].price, 99.0);
}

TEST(OrderBookGrouping, NoStepKeepsEveryLevelInBookOrder)
{
    const Levels bids = {{100.3, 1.5}, {100.2, 2.0}, {100.1, 0.0}};
    for (double step : {0.0, -1.0}) {
        std::vector<DepthEntry> rows = {{1, 1, 1}}; // replaced, not appended to
        build_bid_rows(bids, step, rows);
        ASSERT_EQ(rows.size(), 3u);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].price, bids[i].first);
            EXPECT_EQ(rows[i].amount, bids[i].second);
            EXPECT_DOUBLE_EQ(rows[i].total, bids[i].first * bids[i].second);
        }
    }
    std::vector<DepthEntry> rows = {{1, 1, 1}};
    build_ask_rows({}, 0.5, rows);
    EXPECT_TRUE(rows.empty());
}

TEST(OrderBookGrouping, CopyTakesBothSidesAndTheIdTogether)
{
    OrderBookData book;
    book.bids = {{99.0, 1.0}, {100.0, 2.0}};
    book.asks = {{102.0, 3.0}, {101.0, 4.0}};
    int64_t update_id = 77;
    BookCopy copy;
    int64_t id = 0;
    copy_book(book, update_id, 0.0, 35, copy, id);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(copy.bids, (Levels{{100.0, 2.0}, {99.0, 1.0}}));
    EXPECT_EQ(copy.asks, (Levels{{101.0, 4.0}, {102.0, 3.0}}));
}

TEST(OrderBookGrouping, CopyStopsAtTheLevelThatWouldOpenAnUnshownRow)
{
    OrderBookData book;
    for (int i = 0; i < 100; ++i) { // one unit apart: 100.0 .. 1.0 and 101.0 .. 200.0
        book.bids[100.0 - i] = 1.0;
        book.asks[101.0 + i] = 1.0;
    }
    int64_t update_id = 1;
    const struct {
        double step;
        size_t max_rows;
        size_t bid_levels, ask_levels; // copied
        size_t rows;                   // built from the copied bids
    } cases[] = {
        {0.0, 35, 35, 35, 35},       // ungrouped: one level a row
        {0.5, 35, 35, 35, 35},       // finer than the levels: still one a row
        {10.0, 3, 21, 30, 3},        // bids 100 | 99..90 | 89..80; asks 101..110 | ..120 | ..130
        {1000.0, 35, 100, 100, 1},   // everything in one row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " rows " << c.max_rows);
        BookCopy copy;
        int64_t id = 0;
        copy_book(book, update_id, c.step, c.max_rows, copy, id);
        EXPECT_EQ(copy.bids.size(), c.bid_levels);
        EXPECT_EQ(copy.asks.size(), c.ask_levels);
        std::vector<DepthEntry> rows;
        build_bid_rows(copy.bids, c.step, rows);
        EXPECT_EQ(rows.size(), c.rows);
        // The rows built from the copy are the first rows of the whole book.
        Levels all(book.bids.begin(), book.bids.end());
        std::vector<DepthEntry> full;
        build_bid_rows(all, c.step, full);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].price, full[i].price);
            EXPECT_EQ(rows[i].amount, full[i].amount);
        }
    }
}

TEST(OrderBookTexts, CompactAmountsAndRowPrices)
{
    const struct {
        double value;
        const char* text;
    } compact[] = {
        {1'234'567.0, "1.23M"}, {1'500.0, "1.50K"}, {12.34, "12.3"}, {1.0, "1.0"}, {0.5, "0.5000"},
        {0.01, "0.0100"},       {0.001, "0.001000"}, {0.0, "0.000000"}, {-3.0, "-3.000000"},
    };
    for (const auto& c : compact)
        EXPECT_STREQ(fmt_compact(c.value), c.text) << c.value;

    // Grouped rows are multiples of their step and take its decimals; ungrouped rows
    // the symbol's. Steps are ticks times powers of ten in double (0.1 is 0.01 x 10).
    const struct {
        double step;
        int symbol_decimals;
        double price;
        const char* text;
    } rows[] = {
        {10.0, 2, 96620.0, "96620"},        {1.0, 8, 30000.0, "30000"},
        {0.01 * 10, 2, 96627.5, "96627.5"}, {0.01, 2, 96627.5, "96627.50"},
        {0.0, 2, 96627.5, "96627.50"},      {0.0, 4, 2.2612, "2.2612"},
        {0.0001, 8, 2.2612, "2.2612"},      {1e-8 * 1000, 8, 0.00001, "0.00001"},
        {0.0, -1, 0.00001234, "0.00001234"}, // neither rules nor texts: its own decimals, not "0.000012"
        {-1.0, 3, 1.5, "1.500"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.price << " step " << r.step << " symbol decimals " << r.symbol_decimals);
        EXPECT_STREQ(UIStyle::fmt_price(r.price, row_price_decimals(r.step, r.symbol_decimals)), r.text);
    }
}

// A row's amount is what the exchange sent, at least at the symbol's quantity
// decimals: Amount x Price gives the Total shown. "1.7" for 1.74 BTC hid 0.04 BTC
// of every such level.
TEST(OrderBookTexts, AmountsAsSentAtTheQuantityPrecision)
{
    const struct {
        double amount;
        int qty_decimals;
        const char* text;
    } cases[] = {
        {1.74, 5, "1.74000"},      {1.74, -1, "1.74"},       {1234.56789, 5, "1234.56789"},
        {0.00012, 5, "0.00012"},   {12.0, 0, "12"},          {1.5, 0, "1.5"}, // more decimals than the step says: kept
        {0.1 + 0.2, 5, "0.30000"}, // a grouped sum: no noise of the double
        {250000000.1, 8, "250000000.100000"}, // never a digit the double does not hold
    };
    for (const auto& c : cases)
        EXPECT_STREQ(amount_text(c.amount, c.qty_decimals), c.text) << c.amount << " at " << c.qty_decimals;

    // The product of the shown figures is the total the row shows.
    const DepthEntry row{30001.25, 1.74, 30001.25 * 1.74};
    EXPECT_DOUBLE_EQ(std::stod(amount_text(row.amount, 5)) * row.price, row.total);
    EXPECT_STREQ(fmt_compact(row.total), "52.20K");
}

TEST(OrderBookModes, RowsShownPerSide)
{
    const struct {
        int mode;
        size_t asks, bids;
        int shown_asks, shown_bids;
    } cases[] = {
        {OrderBookViewMode::ALL, 50, 50, 15, 15},  {OrderBookViewMode::ALL, 3, 40, 3, 15},
        {OrderBookViewMode::ASKS, 50, 50, 35, 0},  {OrderBookViewMode::ASKS, 20, 50, 20, 0},
        {OrderBookViewMode::BIDS, 50, 50, 0, 35},  {OrderBookViewMode::BIDS, 50, 7, 0, 7},
        {3, 50, 50, 0, 0},                         {-1, 50, 50, 0, 0}, // unknown modes: header only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        EXPECT_EQ(shown_ask_rows(c.mode, c.asks), c.shown_asks);
        EXPECT_EQ(shown_bid_rows(c.mode, c.bids), c.shown_bids);
    }
}

TEST(OrderBookDepth, RatiosAgainstTheLargestShownAmount)
{
    const std::vector<DepthEntry> rows = {{1, 2.0, 0}, {2, 8.0, 0}, {3, 4.0, 0}, {4, 100.0, 0}};
    EXPECT_DOUBLE_EQ(largest_amount(rows, 3), 8.0); // the fourth row is not shown
    EXPECT_DOUBLE_EQ(largest_amount(rows, 10), 100.0);
    EXPECT_DOUBLE_EQ(largest_amount(rows, 0), 0.0);
    EXPECT_FLOAT_EQ(depth_ratio(2.0, 8.0), 0.25f);
    EXPECT_FLOAT_EQ(depth_ratio(8.0, 8.0), 1.0f);
    EXPECT_FLOAT_EQ(depth_ratio(5.0, 0.0), 0.0f); // nothing to compare with: no bars
    EXPECT_FLOAT_EQ(depth_ratio(5.0, -1.0), 0.0f);
}

TEST(OrderBookLastPrice, ColourFollowsTheBestBidAndNoPriceIsDashes)
{
    const std::vector<DepthEntry> bids = {{30000.01, 1, 0}, {29999.0, 1, 0}};
    const std::vector<DepthEntry> asks = {{30000.02, 1, 0}};
    const struct {
        std::vector<DepthEntry> bids, asks;
        double last;
        PriceTone tone;
    } cases[] = {
        {bids, asks, 30001.0, PriceTone::Bull},
        {bids, asks, 30000.01, PriceTone::Bull}, // at the best bid
        {bids, asks, 29990.0, PriceTone::Bear},  // best bid above the last price
        {{}, asks, 30001.0, PriceTone::Neutral},
        {bids, {}, 30001.0, PriceTone::Neutral},
        // A cent apart above 131072, where a float holds no cents: the bid is above.
        {{{131072.38, 1, 0}}, asks, 131072.37, PriceTone::Bear},
        // Before the first price (the book comes first): no price, in no side's colour.
        {bids, asks, 0.0, PriceTone::Unknown},
        {bids, asks, std::nan(""), PriceTone::Unknown},
        {{}, {}, 0.0, PriceTone::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_price_tone(c.bids, c.asks, c.last), c.tone) << c.last;
    EXPECT_STREQ(last_price_text(0.0, 2), "--");
    EXPECT_STREQ(last_price_text(-1.0, 2), "--");
    EXPECT_STREQ(last_price_text(30001.2, 2), "30001.20");
}

TEST(OrderBookColumns, TextsNeverRunIntoEachOther)
{
    struct Case {
        const char* what;
        float width;
        bool amount, total;
        float amount_right, total_right;
    };
    // Texts 70 (price), 60 (amount) and 50 (total) pixels wide; at least 8 between columns.
    const Case cases[] = {
        {"room to spare: shared by the two gaps", 220.0f, true, true, 70 + 20 + 60, 220.0f},
        {"just room for three", 196.0f, true, true, 70 + 8 + 60, 196.0f},
        {"too narrow for the total", 195.0f, true, false, 195.0f, 0.0f},
        {"just room for two", 138.0f, true, false, 138.0f, 0.0f},
        {"the price alone", 137.0f, false, false, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ColumnLayout layout = column_layout(c.width, 70.0f, 60.0f, 50.0f, 8.0f);
        EXPECT_EQ(layout.amount, c.amount);
        EXPECT_EQ(layout.total, c.total);
        if (layout.amount) {
            EXPECT_FLOAT_EQ(layout.amount_right, c.amount_right);
        }
        if (layout.total) {
            EXPECT_FLOAT_EQ(layout.total_right, c.total_right);
        }
    }
}

} // namespace
