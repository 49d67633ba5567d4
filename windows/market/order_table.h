#pragma once
// The order rows that the trading desk and the portfolio's history share: the
// status of an order and the cells of one table row (time with its date tooltip
// and handled mark, side, price, amount, strategy and status, the cancel button).
#include "exchange/binance_client.h"

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OrderTable {

enum class Status { Pending, Filled, Cancelled };

// Pending while active (open), else filled when executed, else cancelled.
Status status_of(const Order& order);

// The quantity of an order still open: its amount less what filled (the whole
// amount where the fill is not known).
double open_amount(const Order& order);

// The Amount cell: the original quantity, or "filled / original" where part of it
// filled ("0.4 / 1", said in words in the tooltip: "0.4 of 1 filled").
struct AmountCell {
    std::string text;
    std::string tooltip; // "" when the text says it all
};
AmountCell amount_cell(const Order& order);

// The Price cell: at least the symbol's `decimals` (PriceDecimals; -1 while none
// are known) and the order's own where it has more, so an order placed at
// 0.00001234 keeps them after the symbol's tick grew.
const char* price_text(double price, int decimals);
// The price decimals of `symbol` (PriceDecimals::of: its trading rules, asked for
// without waiting, or its price texts'), -1 while neither is known.
int price_decimals(BinanceClient& client, const std::string& symbol);

// "HH:MM:SS" and "DD.MM.YYYY" of a time in ms, in local time; thread-safe.
void format_time(int64_t ms, char* time_text, size_t time_size, char* date_text, size_t date_size);

struct RowStyle {
    bool asset_column = false;     // an "Asset" column after "Time" (the portfolio's history)
    bool bracketed_strategy = false; // "[name]" on the status's line, else the name then 4 px later the status
    const char* cancel_tooltip = nullptr;
};

// x scale: the cell padding of WinUI::begin_styled_table, which both order tables use.
inline constexpr float kCellPaddingX = 8.0f;

// One column of an order table. `width` is its content width (without cell
// padding): the widest text it shows in the current font. A stretching column
// takes what is left, and needs at least `width` to show its widest status.
struct Column {
    const char* name;
    float width = 0.0f;
    bool stretch = false;
};

// The columns for `style`, measured with the current font and scale: the time with
// its handled mark, the sides, 8-decimal prices and amounts, the longest status
// (after a sample strategy name in the history) and the cancel button.
std::vector<Column> columns(const RowStyle& style);
// TableSetupColumn for each, in order.
void setup_columns(const std::vector<Column>& columns);
// The width a table needs to show every column whole: contents, the cell padding
// on both sides of each column, the table's outer padding and a vertical scrollbar.
float fitting_width(const std::vector<Column>& columns, float cell_padding_x, float scrollbar);

// Draws the cells of `order`, starting where the cursor stands in the row's first
// cell (the caller opened the row, moved to column 0 and pushed the order's id).
// The price has `price_decimals` (see price_text); a cell too narrow for its text
// ends in "…" with the whole text in its tooltip. The cancel button is offered for
// a pending order when `can_cancel`. Returns true when it was pressed.
bool draw_cells(const Order& order, bool can_cancel, const RowStyle& style, int price_decimals = -1);

} // namespace OrderTable
