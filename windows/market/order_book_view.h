#pragma once
// The live order book of the chart symbol beside the chart: a "Price / Amount /
// Total" header, the asks above and the bids below (or one side alone), each row
// with a depth bar, and the last price between the sides. Rows are grouped to the
// price step picked in the market window and rebuilt only when the client's book
// (its update id) or the step changed, so a quiet frame costs one locked read.
// One instance, the global `order_book`; UI thread only.
#include "exchange/binance_client.h"
#include "windows/market/order_book_rows.h"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class OrderBook {
public:
    // Draws into the current window. `mode` is an OrderBookViewMode value (others:
    // the header only); `step` the grouping step in quote currency (<= 0: none).
    void render(BinanceClient& client, int mode, double step);

    // Rebuilds the rows from `book` when `update_id` (read under the book's mutex)
    // or `step` differ from the last build. True when it rebuilt.
    bool refresh_rows(OrderBookData& book, const int64_t& update_id, double step);

    // Takes the trading rules of `symbol` from `lookup`, which never waits: until it
    // has them, the defaults are used and it is asked again next frame; once they
    // are there, it is not asked again until the symbol changes.
    void refresh_symbol_info(const std::string& symbol,
                             const std::function<std::optional<SymbolInfo>(const std::string&)>& lookup);

    // The width the book's three columns need at the current font, with a gap of
    // one character between them: the order-book column's width at first use.
    static float first_use_width();

    int64_t last_update_id = -1; // the book's update id at the last build
    double last_step = -1.0;     // the step of the last build
    // The rows a side can show (at most OrderBookRows::kRowsOneSide), best first.
    std::vector<DepthEntry> bid_rows; // highest first
    std::vector<DepthEntry> ask_rows; // lowest first
    std::string info_symbol;          // whose rules symbol_info holds
    SymbolInfo symbol_info;
    bool symbol_info_known = false;   // symbol_info came from the exchange, not the defaults
    // "loading.png", set once by main after the icons are loaded: a strip of 34-pixel frames.
    uint32_t loading_tex = 0;
    int loading_tex_w = 0;
    int loading_tex_h = 0;

private:
    // A row's three texts, formatted once (the formatters share static buffers).
    struct RowTexts {
        RowTexts(const DepthEntry& row, int price_decimals, int qty_decimals);
        char price[64];
        char amount[32];
        char total[32];
    };
    static float column_gap();
    // The columns of the header and, `with_rows`, of the rows `mode` shows, across
    // the region's width.
    OrderBookRows::ColumnLayout measure_columns(int mode, bool with_rows, int price_decimals) const;
    void draw_header(const OrderBookRows::ColumnLayout& columns) const;
    void draw_waiting() const;
    static void draw_not_listed(const std::string& symbol);
    void draw_asks(int mode, int price_decimals, const OrderBookRows::ColumnLayout& columns) const;
    // `stale_tip`: why the symbol's own price is not live ("" while it is), when the
    // book as a whole is not dimmed already.
    void draw_last_price(double last_price, int decimals, const std::string& stale_tip) const;
    void draw_bids(int mode, int price_decimals, const OrderBookRows::ColumnLayout& columns) const;
    // One line: the price left-aligned, the amount and total right-aligned to their columns.
    static void draw_columns(const char* price, const char* amount, const char* total,
                             const OrderBookRows::ColumnLayout& columns, const ImVec4& price_colour,
                             const ImVec4& text_colour);
    // Rows [0, count) of `rows`, drawn top to bottom in the given direction.
    static void draw_rows(const std::vector<DepthEntry>& rows, int count, bool farthest_first, int price_decimals,
                          int qty_decimals, const OrderBookRows::ColumnLayout& columns, const ImVec4& price_colour,
                          const ImVec4& bar_colour);

    OrderBookRows::BookCopy copy_; // reused between rebuilds
    int qty_decimals_ = -1;        // the symbol's quantity decimals this frame (-1: rules not known)
};
