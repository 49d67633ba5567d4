#pragma once
// The decisions of the strategy workspace, apart from its drawing (no ImGui here):
// block geometry, drop positions, the option lists of the block controls and their
// colour coding, the panel layout, the run log's orders, statistics and text
// selection, the tab order and the settings' text cleaning.
#include "exchange/binance_client.h"
#include "strategy/block_tree.h"
#include "strategy/strategy_model.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace EditorLogic {

struct Rgb {
    float r, g, b;
    bool operator==(const Rgb&) const = default;
};

// ---- Block geometry (pixels at scale s) ---------------------------------------------
inline constexpr float kRow = 28.0f;
inline constexpr float kIndent = 24.0f;
inline constexpr float kMarker = 16.0f;
inline constexpr float kFirstTop = 6.0f;
inline constexpr float kIfFoot = 14.0f;

float block_height(const AlgoBlock& block, float s);
Rgb marker_colour(BlockType type);

// Where a drop at (mouse_x, mouse_y) puts a block in `list`, whose first block's top
// is `y` below the canvas origin. An empty result: the mouse is over no block of a
// nested list (the caller appends to the enclosing IF's body). At depth 0 there is
// always a result.
struct CanvasGeometry {
    float origin_x, origin_y, width, s;
};
std::optional<BlockPath> drop_path(const std::vector<AlgoBlock>& list, const CanvasGeometry& g, float mouse_x,
                                   float mouse_y, float y, int depth = 0, const BlockPath& parent = {});

// Of the IF blocks whose outline rectangles hold the mouse, the innermost one's path.
std::optional<BlockPath> highlighted_if(const std::vector<AlgoBlock>& list, const CanvasGeometry& g, float mouse_x,
                                        float mouse_y);

// The block whose delete row (its first row) holds `y` (canvas coordinates, the first
// block's top at kFirstTop): at most one, since rows meet without overlapping.
std::optional<BlockPath> delete_row_path(const std::vector<AlgoBlock>& blocks, float s, float y);

// First and one-past-last top-level block that intersect the visible band
// [view_top, view_bottom] (canvas coordinates), and the top of the first one.
struct VisibleRange {
    size_t first = 0, last = 0;
    float first_top = 0.0f;
};
VisibleRange visible_blocks(const std::vector<AlgoBlock>& blocks, float s, float view_top, float view_bottom);

// ---- Option lists -----------------------------------------------------------------------
enum class Options {
    IfLeft, IfRight, VarSource, SignalPrice, SignalAmount, WaitPrice, VarName,
};
// The labels of a list in a context; the pointers stay valid while the strategy's
// variables are unchanged.
void option_list(Options list, const AlgoWindow& window, bool in_prism, bool in_barman,
                 std::vector<const char*>& out);
// "SELF", then every title of `strategies` in list order.
void cmd_targets(const std::vector<AlgoWindow>& strategies, std::vector<const char*>& out);
// The target's place in cmd_targets; -1 when no strategy has that title.
int cmd_target_index(const std::vector<AlgoWindow>& strategies, const std::string& target);
// True when more than one strategy has the title: a command naming it is refused when it
// runs, so the block shows the target in red instead of as the first of them.
bool cmd_target_shared(const std::vector<AlgoWindow>& strategies, const std::string& target);
// How a reference to a strategy title that no strategy has is shown: "NAME (missing)",
// "-- (missing)" for an empty title.
std::string missing_label(const std::string& title);

// The colour coding of list labels: prefixed with "● " and coloured, or plain white.
struct LabelStyle {
    bool coded = false;
    Rgb colour{1.0f, 1.0f, 1.0f};
};
LabelStyle label_style(std::string_view label);

// round(value x 10^8) / 10^8, halves away from zero.
double round8(double value);

// ---- Panel layout ------------------------------------------------------------------------
// The settings pane height: at most `max`, then at least `min` (the lower bound wins).
// Returns the clamped height; `changed` tells whether a bound applied.
float clamp_pane(float value, float min, float max, bool* changed = nullptr);
// The canvas height when the script pane is shown.
float canvas_height_with_script(float space, float script_h, float splitter, float spacing, float s);

// ---- Run log --------------------------------------------------------------------------
// Whether the order belongs to the strategy: by strategy id where both carry one, else
// by title (ids are never reused, titles are).
bool placed_by(const Order& order, const AlgoWindow& window);
// The orders of the table: Input mode the filled opposite-side orders the filter lets
// through, Output mode the strategy's own orders; in the client's order.
std::vector<Order> run_log_orders(const std::vector<Order>& orders, const AlgoWindow& window,
                                  const std::string& symbol);

// The content widths (cell padding excluded, as tables take them) of the orders
// table's fixed columns: their widest texts, headers included, so none is cut.
struct OrderTableWidths {
    float time = 0.0f, side = 0.0f, done = 0.0f;
};
OrderTableWidths order_table_widths(const std::function<float(std::string_view)>& width);

// The first order in `orders` that answers `parent`: same symbol (an answer is
// placed on its parent's symbol, and ids are unique per symbol only) and a parent
// id equal to its id. Null when none.
const Order* follow_up_of(const std::vector<Order>& orders, const Order& parent);

struct PnlColumn {
    double sum = 0.0; // USDT: a SELL strategy's profit, a BUY strategy's spending
    int trades = 0;
    int wins = 0;
    double sold = 0.0;     // SELL: the coins the counted sales of the strategy's own symbol sold
    double proceeds = 0.0; // SELL: what they sold for, in USDT
};
struct RunStats {
    PnlColumn session, all_time;
};
// A SELL's result is measured against its parent of the same symbol.
RunStats run_stats(const std::vector<Order>& orders, const AlgoWindow& window);

// The strategy budget in USDT as a column's figures value it: a USDT budget as it
// is, a budget in the asset at the mean price of the column's sales of that asset
// (the prices its profit was made at). Nothing without a budget, without sales to price a coin
// budget by, or for a budget unit the program does not know.
std::optional<double> budget_in_usdt(const AlgoWindow& window, const PnlColumn& column);

// The statistics pane as text, row by row: a label and the SESSION and ALL TIME
// texts, each with the colour it is drawn in.
enum class StatTone { Title, Label, Neutral, Gain, Loss };
struct StatRow {
    std::string label;
    StatTone label_tone = StatTone::Label;
    std::string text[2];
    StatTone tone[2] = {StatTone::Neutral, StatTone::Neutral};
};
std::vector<StatRow> stats_rows(const RunStats& stats, const AlgoWindow& window);

// The selection normalised to start <= end; nullopt when none (a coordinate negative).
struct Selection {
    LogPos start, end;
};
std::optional<Selection> normalised_selection(const LogPos& anchor, const LogPos& cursor);
// The selected text of the lines, joined by "\n"; the end is cut at the last line.
std::string selected_log_text(const std::vector<LogEntry>& log, const LogPos& anchor, const LogPos& cursor);
// The character position of `x` pixels into `text` (the nearer boundary of the code
// point under x); `width` measures a prefix of the text.
int character_at(std::string_view text, float x, const std::function<float(std::string_view)>& width);
// The line under a y offset (already relative to the first line's top), clamped.
int line_at(float y, float line_height, size_t lines);

// ---- Workspace ------------------------------------------------------------------------
struct TabRecord {
    size_t index = 0;
    float x = 0.0f;
    int64_t id = 0;
    bool placed = false; // the tab has an item rectangle (false on its first frame)
};
// The new list order (indexes into the list) when the tabs' x order differs from the
// list, else nullopt. Tabs without a rectangle (just appeared) stop any reordering.
std::optional<std::vector<size_t>> reordered_tabs(const std::vector<TabRecord>& records,
                                                  const std::vector<int64_t>& list_ids);
// The copy that "duplicate" makes of a strategy, titled "STRATEGY <number>".
AlgoWindow duplicate_of(const AlgoWindow& source, size_t number);
// `text` cut on a character boundary and ended with "..." so that it is at most
// `max_width` wide (`width` measures a text); the whole text when it fits.
std::string ellipsized(std::string_view text, float max_width, const std::function<float(std::string_view)>& width);
// "BTCUSDT" -> "BTC", "ETHBUSD" -> "ETH", "USDT" -> "USDT".
std::string display_symbol(std::string_view symbol);

// ---- Settings text ---------------------------------------------------------------------
// Letters and "_" stay, digits only after some kept character; at most 63 bytes read.
std::string clean_variable_name(std::string_view text);
// Only digits and ":" of the first 15 bytes.
std::string clean_time_text(std::string_view text);
// The script text up to the METADATA line (the whole text when there is none).
std::string script_without_metadata(const std::string& script);
// "%.6f" without trailing zeros and a bare point.
std::string remaining_text(double value);

// ---- Disabled controls -----------------------------------------------------------------
// Why a running or locked strategy's controls cannot act, and what frees them:
// "Stop the strategy to <what>" while it runs, else "Unlock the strategy to <what>".
std::string frozen_reason(bool running, std::string_view what);

} // namespace EditorLogic
