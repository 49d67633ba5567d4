#pragma once
// The decisions of the ticker bar and its asset picker as plain functions: how
// the client's watch list follows the user's, reordering by drag and drop, the
// strip's cell layout and scrolling, and the picker's rows, sorting, ADD and
// REMOVE. The bar draws what these decide.
#include "exchange/binance_client.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace TickerLogic {

// What the client's watch list needs to become the user's.
enum class WatchSync {
    Same,      // nothing to do
    Reordered, // the same symbols in another order: copy, no stream restart
    Changed,   // symbols were added or removed: copy, restart the stream, tell the signal engine
};
WatchSync compare_watch_lists(const std::vector<std::string>& client_list, const std::vector<std::string>& wanted);

// Drops the symbol at `src` and inserts it at `dst` of the shortened list
// (1 2 3 4: 0 onto 2 gives 2 3 1 4; 3 onto 1 gives 1 4 2 3). Indexes come from a
// drag payload and are checked against the list first: false, and nothing moves,
// when either is outside it or they are equal.
bool move_symbol(std::vector<std::string>& list, size_t src, size_t dst);

// Sizes of the strip, in pixels at scale 1 (multiplied by the UI scale).
inline constexpr float kCellWidth = 130.0f;
inline constexpr float kCellHeight = 40.0f;
inline constexpr float kCellGap = 6.0f;
inline constexpr float kArrowWidth = 20.0f;
inline constexpr float kStripMargin = 60.0f;      // right of the cells, before the account
inline constexpr float kAccountPadding = 40.0f;   // added to the account texts' width
inline constexpr float kNoAccountWidth = 200.0f;

struct StripLayout {
    float cell_space = 0.0f; // width the cells may take
    bool arrows = false;     // not every cell fits: "<" and ">" are shown
    int offset = 0;          // first cell shown (pulled back to fill free space)
    int visible = 0;         // cells shown from the offset
};

// The strip for `count` symbols in a window `window_width` wide with
// `account_width` reserved on the right, starting at `offset`.
StripLayout layout_strip(float window_width, float account_width, size_t count, int offset, float scale);

// What a cell (or the chart header) shows of a symbol's price. Until the stream
// brought a price above 0 the price is unknown: "--" and no change, never a
// price of zero that reads as real.
inline constexpr const char* kUnknownPrice = "--";
struct QuoteTexts {
    bool known = false;
    std::string price;  // UIStyle::fmt_price at `decimals` (PriceDecimals), or kUnknownPrice
    std::string change; // "(1.25%)" / "(-0.50%)", or "" while unknown; "(+1.25%)" with `signed_change`
};
QuoteTexts quote_texts(const std::optional<TickerData>& ticker, int decimals, bool signed_change = false);

// A symbol the exchange said it does not list has no prices at all: its cell (and
// the picker's row) says so in place of "--", and the tooltip says what to do.
inline constexpr const char* kNotListedPrice = "not listed";
std::string not_listed_tip(const std::string& symbol);

// The upper-case form of a search text (ASCII letters only).
std::string upper_ascii(const std::string& text);

// A picker row is shown when the (upper-case) search is empty or inside its symbol
// and, with `watched_only`, when the symbol is on the watch list.
bool picker_row_shown(const std::string& symbol, const std::string& upper_search, bool watched_only,
                      const std::vector<std::string>& watch_list);

// Sort keys of the picker's table columns.
enum class SortColumn { Asset = 0, Price = 1, Change = 2 };
// A strict ordering (equal keys compare false both ways) in either direction.
void sort_assets(std::vector<FullTickerData>& assets, SortColumn column, bool descending);

// Watch-list symbols that the exchange's list of USDT pairs lacks (a symbol it does
// not list, or a pair of another quote currency), in watch-list order: the picker
// lists them too, first, so that every watched symbol can be removed.
std::vector<std::string> watched_missing_from(const std::vector<FullTickerData>& assets,
                                              const std::vector<std::string>& watch_list);

// The loader's list without the rows whose symbol the symbol gate refuses, so that
// nothing from the exchange's list reaches the watch list unchecked.
std::vector<FullTickerData> usable_assets(std::vector<FullTickerData> rows);

// Why ADD of `symbol` is refused, or nothing when it may be added: the combined
// stream could not carry the longer list (the strip would drop symbols).
inline constexpr const char* kStreamFull =
    "The live stream carries no more symbols: REMOVE one to add another.";
std::optional<std::string> add_refusal(const std::vector<std::string>& watch_list, const std::string& symbol);

// ADD: appends a valid symbol that is not on the list yet and that the stream can
// still carry; false otherwise.
bool add_symbol(std::vector<std::string>& watch_list, const std::string& symbol);

// REMOVE is offered while the list has more than one symbol.
bool can_remove(const std::vector<std::string>& watch_list);

// REMOVE: drops `symbol`. When it was the chart symbol, the result names the symbol
// the chart switches to (the one now at its position, or the first when it was
// last). The scroll offset is kept inside the shorter list.
struct Removal {
    bool removed = false;
    std::optional<std::string> select;
};
Removal remove_symbol(std::vector<std::string>& watch_list, const std::string& symbol,
                      const std::string& chart_symbol, int& scroll_offset);

} // namespace TickerLogic
