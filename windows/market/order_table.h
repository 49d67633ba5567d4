#pragma once
// The order rows that the trading desk and the portfolio's history share: the
// status of an order and the cells of one table row (time with its date tooltip
// and handled mark, side, price, amount, strategy and status, the cancel button).
#include "exchange/binance_client.h"

#include <imgui.h>

#include <cstdint>

namespace OrderTable {

enum class Status { Pending, Filled, Cancelled };

// Pending while active (open), else filled when executed, else cancelled.
Status status_of(const Order& order);

// "HH:MM:SS" and "DD.MM.YYYY" of a time in ms, in local time; thread-safe.
void format_time(int64_t ms, char* time_text, size_t time_size, char* date_text, size_t date_size);

struct RowStyle {
    bool asset_column = false;     // an "Asset" column after "Time" (the portfolio's history)
    bool bracketed_strategy = false; // "[name]" on the status's line, else the name then 4 px later the status
    const char* cancel_tooltip = nullptr;
};

// Draws the cells of `order`, starting where the cursor stands in the row's first
// cell (the caller opened the row, moved to column 0 and pushed the order's id). The cancel button is offered for a pending order when
// `can_cancel`. Returns true when it was pressed.
bool draw_cells(const Order& order, bool can_cancel, const RowStyle& style);

} // namespace OrderTable
