/*
 * Provides the logic behind a strategy editor window: block layout and hit tests on a canvas,
 * dropdown option lists and label colours, order filtering and profit statistics, log text
 * selection, tab reordering and strategy duplication. Every layout walker builds on block_height,
 * adding block heights from a starting y and stepping into an IF's children one kRow below the
 * IF's top. The hit tests return a BlockPath, a chain of indices from the top-level list down.
 * placed_by links orders to a strategy for run_log_orders and run_stats, and stats_rows turns
 * RunStats into display rows using budget_in_usdt. The only shared state touched here is
 * AlgoWindow::next_id, which duplicate_of advances, along with a call to generate_strategy_id.
 */
#include "windows/strategy/editor_logic.h"

#include "strategy/script_generator.h"
#include "ui/win_ui.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

namespace EditorLogic {

namespace {

// option_list appends these two entries, and label_style matches them by substring, so any label
// containing either stem is coloured amber.
const char* const kBarmanEntries[] = {"BARMAN MOVE (%)", "BARMAN VOLATILITY (%)"};

void append(std::vector<const char*>& out, std::initializer_list<const char*> items)
{
    out.insert(out.end(), items.begin(), items.end());
}

// Only variables whose name() is non-empty are offered, in the order of w.vars, and always after
// the fixed entries.
void append_variables(const AlgoWindow& w, std::vector<const char*>& out)
{
    for (const StrategyVariable& v : w.vars) {
        if (!v.name().empty())
            out.push_back(v.n);
    }
}

// The column starts 6 units past the indent for depth and ends 6 units short of the right edge;
// with g.s = 1 and depth 2 it spans origin_x + 2*kIndent + 6 to origin_x + width - 6.
bool over_block_column(float mouse_x, const CanvasGeometry& g, int depth)
{
    return mouse_x >= g.origin_x + kIndent * g.s * float(depth) + 6.0f * g.s &&
           mouse_x <= g.origin_x + g.width - 6.0f * g.s;
}

// Any w.side other than 1 maps to side_names[0], so the order's side text is compared with one of
// just two names.
bool same_side(const Order& order, const AlgoWindow& w)
{
    return order.side == side_names[w.side == 1 ? 1 : 0];
}

} // namespace

// An IF's height is its header row plus its foot plus the heights of all its children, found
// recursively; a SIGNAL with s_t of 0, 1 or 2 takes three rows; everything else takes one row.
// Example: an IF holding a CMD and such a SIGNAL measures (kRow + kIfFoot + kRow + 3*kRow) * s.
float block_height(const AlgoBlock& block, float s)
{
    switch (block.type) {
    case BlockType::IF: {
        float h = kRow * s + kIfFoot * s;
        for (const AlgoBlock& child : block.children)
            h += block_height(child, s);
        return h;
    }
    case BlockType::SIGNAL:
        return (block.s_t >= 0 && block.s_t <= 2 ? 3.0f : 1.0f) * kRow * s;
    default:
        return kRow * s;
    }
}

// Any value outside the five listed types falls back to white.
Rgb marker_colour(BlockType type)
{
    switch (type) {
    case BlockType::IF: return {0.78f, 0.31f, 0.75f};
    case BlockType::SIGNAL: return {0.29f, 0.56f, 0.85f};
    case BlockType::WAIT: return {0.91f, 0.63f, 0.13f};
    case BlockType::CMD: return {0.18f, 0.80f, 0.44f};
    case BlockType::VAR: return {0.4235f, 0.2157f, 0.8745f};
    }
    return {1.0f, 1.0f, 1.0f};
}

// Here y is a block's top relative to origin_y, and it grows by each skipped block's height. A
// block is hit when the mouse is in its column and within 2 units above or below it, so
// neighbouring blocks' zones overlap and the earlier block wins.
std::optional<BlockPath> drop_path(const std::vector<AlgoBlock>& list, const CanvasGeometry& g, float mouse_x,
                                   float mouse_y, float y, int depth, const BlockPath& parent)
{
    const float s = g.s;
    for (size_t i = 0; i < list.size(); ++i) {
        const AlgoBlock& block = list[i];
        const float top = g.origin_y + y;
        const float h = block_height(block, s);
        const bool over = over_block_column(mouse_x, g, depth) && mouse_y >= top - 2.0f * s &&
                          mouse_y <= top + h + 2.0f * s;
        if (!over) {
            y += h;
            continue;
        }
        BlockPath path = parent;
        const auto index = static_cast<int32_t>(i);
        if (block.type != BlockType::IF) {
            // Example: with top 40 and h 20, mouse_y 55 is at or past the midpoint 50, so the path
            // ends in index + 1 and the drop lands after the block; mouse_y 45 lands before it.
            path.push_back(index + (mouse_y >= top + h / 2.0f ? 1 : 0));
            return path;
        }
        // On an IF's header row, the upper half means before the IF ([index]) and the lower half
        // means first child ([index, 0]).
        if (mouse_y < top + kRow * s) {
            path.push_back(index);
            if (mouse_y >= top + kRow * s / 2.0f)
                path.push_back(0);
            return path;
        }
        path.push_back(index);
        // The children start one row below the IF's top, one level deeper in indent.
        if (auto inner = drop_path(block.children, g, mouse_x, mouse_y, y + kRow * s, depth + 1, path))
            return inner;
        // The body was hit but no child was, so the IF's foot or empty space below its children
        // was hit; -1 is appended after the IF's index.
        path.push_back(-1);
        return path;
    }
    // When nothing is hit, the top level gives the end of the list and nested levels give nullopt,
    // which lets the enclosing IF append its own -1.
    if (depth == 0)
        return BlockPath{static_cast<int32_t>(list.size())};
    return std::nullopt;
}

std::optional<BlockPath> highlighted_if(const std::vector<AlgoBlock>& list, const CanvasGeometry& g, float mouse_x,
                                        float mouse_y)
{
    // Walks down while the mouse is inside an IF; the last one entered is the innermost.
    std::optional<BlockPath> found;
    const std::vector<AlgoBlock>* level = &list;
    BlockPath path;
    float y = kFirstTop * g.s;
    int depth = 0;
    for (bool descended = true; descended;) {
        descended = false;
        float top = y;
        for (size_t i = 0; i < level->size(); ++i) {
            const AlgoBlock& b = (*level)[i];
            const float h = block_height(b, g.s);
            // The zone starts 2 units left of the marker, 8 units past the indent, so it is a
            // little narrower than over_block_column's 6-unit inset.
            const float marker_x = g.origin_x + kIndent * g.s * float(depth) + 8.0f * g.s;
            const float t = g.origin_y + top;
            if (b.type == BlockType::IF && mouse_x >= marker_x - 2.0f * g.s &&
                mouse_x <= g.origin_x + g.width - 6.0f * g.s && mouse_y >= t - 2.0f * g.s &&
                mouse_y <= t + h + 2.0f * g.s) {
                path.push_back(static_cast<int32_t>(i));
                found = path;
                level = &b.children;
                // The next pass scans the children from one row below this IF's top; top and y
                // stay relative to origin_y.
                y = top + kRow * g.s;
                ++depth;
                descended = true;
                // Breaking out restarts the scan on the child list; the outer loop stops after a
                // full pass finds no IF under the mouse.
                break;
            }
            top += h;
        }
    }
    return found;
}

namespace {

// top is read and written: it moves past every block above y, so a recursive call resumes from the
// right place. y uses the same frame as kFirstTop * s, with no origin_y added. A path comes back
// only when y falls on a block's first row.
std::optional<BlockPath> delete_row_in(const std::vector<AlgoBlock>& list, float s, float y, float& top, BlockPath& path)
{
    for (size_t i = 0; i < list.size(); ++i) {
        const AlgoBlock& b = list[i];
        const float h = block_height(b, s);
        if (y < top || y >= top + h) {
            top += h;
            continue;
        }
        path.push_back(static_cast<int32_t>(i));
        if (y < top + kRow * s)
            return path;
        if (b.type != BlockType::IF)
            return std::nullopt; // a lower row of a taller block
        float child_top = top + kRow * s;
        return delete_row_in(b.children, s, y, child_top, path); // nullopt: the IF's foot
    }
    return std::nullopt;
}

} // namespace

std::optional<BlockPath> delete_row_path(const std::vector<AlgoBlock>& blocks, float s, float y)
{
    float top = kFirstTop * s;
    BlockPath path;
    return delete_row_in(blocks, s, y, top, path);
}

// Only top-level blocks are measured. first is the first block whose bottom reaches view_top, and
// last is one past the last block whose top is at or above view_bottom. Example: start 10, heights
// 20, 20, 20, view 35..45: block 0 ends at 30 and is skipped; first = 1 with first_top 30; block 1
// is taken and y becomes 50 > 45, so last = 2.
VisibleRange visible_blocks(const std::vector<AlgoBlock>& blocks, float s, float view_top, float view_bottom)
{
    VisibleRange r;
    float y = kFirstTop * s;
    size_t i = 0;
    while (i < blocks.size() && y + block_height(blocks[i], s) < view_top) {
        y += block_height(blocks[i], s);
        ++i;
    }
    r.first = i;
    r.first_top = y;
    while (i < blocks.size() && y <= view_bottom) {
        y += block_height(blocks[i], s);
        ++i;
    }
    r.last = i;
    return r;
}

// The output has the list's fixed entries, then PRISM PRICE where allowed, then the two BARMAN
// entries for four lists, then the named variables. Example: SignalPrice with in_prism and
// in_barman gives CURRENT PRICE, ORDER PRICE, LEVEL, PRISM PRICE, BARMAN MOVE (%), BARMAN
// VOLATILITY (%), then the variables. VarName gets variables only.
void option_list(Options list, const AlgoWindow& w, bool in_prism, bool in_barman, std::vector<const char*>& out)
{
    out.clear();
    switch (list) {
    case Options::IfLeft:
        append(out, {"CURRENT PRICE", "ORDER PRICE", "ORDER AMOUNT", "LEVEL", "PRISM", "BARMAN", "STRAT BUDGET",
                     "ORDER BUDGET"});
        break;
    case Options::IfRight:
        append(out, {"CURRENT PRICE", "ORDER PRICE", "ORDER AMOUNT", "LEVEL", "VALUE", "STRAT BUDGET", "ORDER BUDGET"});
        break;
    case Options::VarSource:
        append(out, {"CURRENT PRICE", "ORDER PRICE", "ORDER AMOUNT", "BASE", "LEVEL", "STRAT BUDGET", "ORDER BUDGET"});
        break;
    case Options::SignalPrice:
        append(out, {"CURRENT PRICE", "ORDER PRICE", "LEVEL"});
        if (in_prism)
            out.push_back("PRISM PRICE");
        break;
    case Options::SignalAmount:
        append(out, {"ORDER AMOUNT", "VALUE", "ORDER BUDGET"});
        break;
    case Options::WaitPrice:
        append(out, {"CURRENT PRICE", "VALUE"});
        if (in_prism)
            out.push_back("PRISM PRICE");
        break;
    case Options::VarName:
        break;
    }
    const bool barman_entries = in_barman && (list == Options::IfLeft || list == Options::IfRight ||
                                              list == Options::VarSource || list == Options::SignalPrice);
    if (barman_entries)
        append(out, {kBarmanEntries[0], kBarmanEntries[1]});
    append_variables(w, out);
}

// Index 0 is SELF, and index i + 1 is strategies[i], matching cmd_target_index. The c_str pointers
// are only good while those titles are neither changed nor moved.
void cmd_targets(const std::vector<AlgoWindow>& strategies, std::vector<const char*>& out)
{
    out.clear();
    out.push_back("SELF");
    for (const AlgoWindow& s : strategies)
        out.push_back(s.title.c_str());
}

// The first title match wins, so among strategies that share a title the later ones are never
// picked; cmd_target_shared reports that case. An unknown title gives -1.
int cmd_target_index(const std::vector<AlgoWindow>& strategies, const std::string& target)
{
    if (target == "SELF")
        return 0;
    for (size_t i = 0; i < strategies.size(); ++i) {
        if (strategies[i].title == target)
            return static_cast<int>(i) + 1;
    }
    return -1;
}

// True only when at least two strategies carry the title; SELF never counts as shared.
bool cmd_target_shared(const std::vector<AlgoWindow>& strategies, const std::string& target)
{
    if (target == "SELF")
        return false;
    return std::count_if(strategies.begin(), strategies.end(),
                         [&](const AlgoWindow& s) { return s.title == target; }) > 1;
}

// Example: an empty title gives "-- (missing)", and "A" gives "A (missing)".
std::string missing_label(const std::string& title)
{
    return (title.empty() ? std::string("--") : title) + " (missing)";
}

// The order of the checks matters: named coloured labels come first, then the plain set, which
// gets a default style; any other label, such as a variable name, falls through to purple.
LabelStyle label_style(std::string_view label)
{
    static const std::set<std::string_view> plain = {
        "RUN", "STOP", "SELF", "PRICE", "TIME", "OPEN SELL ORDER", "OPEN BUY ORDER", "SET LEVEL", "--", "LONG",
        "SHORT", "5m", "15m", "30m", "1h", "4h", "1d", ">", "<", "=", ">=", "<=", "+", "-", "*", "/",
        "\xD0\xB2\xD0\x82\xE2\x80\x9C", "%", "val"};
    constexpr Rgb blue{0.29f, 0.56f, 0.85f}, purple{0.686f, 0.447f, 0.922f}, green{0.07f, 0.72f, 0.53f},
        amber{0.91f, 0.63f, 0.13f};
    if (label == "BASE" || label == "ORDER PRICE" || label == "ORDER AMOUNT" || label == "LEVEL")
        return {true, blue};
    if (label == "STRAT BUDGET" || label == "ORDER BUDGET")
        return {true, purple};
    if (label == "VALUE")
        return {true, green};
    if (label == "CURRENT PRICE" || label == "BARMAN" || label == "PRISM" || label == "PRISM PRICE" ||
        label.find("BARMAN MOVE") != std::string_view::npos ||
        label.find("BARMAN VOLATILITY") != std::string_view::npos)
        return {true, amber};
    if (plain.count(label) != 0)
        return {};
    return {true, purple};
}

double round8(double value)
{
    // Example: 0.123456789 becomes 12345678.9 after scaling, rounds to 12345679 and comes back as
    // 0.12345679.
    return std::round(value * 1e8) / 1e8; // std::round rounds halves away from zero
}

float clamp_pane(float value, float min, float max, bool* changed)
{
    // The upper bound is applied before the lower one, so if min exceeds max the result is min.
    // The changed output is optional and reports whether the value moved.
    float v = value;
    if (v > max)
        v = max;
    if (v < min)
        v = min;
    if (changed != nullptr)
        *changed = v != value;
    return v;
}

float canvas_height_with_script(float space, float script_h, float splitter, float spacing, float s)
{
    // Example: space 600, script 200, splitter 4, spacing 8 and s 1 give 388; the canvas never
    // drops below 50 * s.
    return std::max(50.0f * s, space - script_h - (splitter + spacing));
}

bool placed_by(const Order& order, const AlgoWindow& w)
{
    // Ids decide whenever both sides have one, even if the names differ; otherwise names are
    // compared, and an empty order name never matches.
    if (order.strategy_id != 0 && w.strategy_id != 0)
        return order.strategy_id == w.strategy_id;
    return !order.strategy_name.empty() && order.strategy_name == w.title;
}

// Only orders on symbol are kept, in their input order. With s_i_o set, filled orders whose side
// differs from w's are kept when l_f_i allows: 0 takes all, 1 takes names found in l_f_s, 2 takes
// unnamed orders, and any other value takes none. Without s_i_o, the orders placed_by w are kept.
std::vector<Order> run_log_orders(const std::vector<Order>& orders, const AlgoWindow& w, const std::string& symbol)
{
    std::vector<Order> rows;
    for (const Order& o : orders) {
        if (o.symbol != symbol)
            continue;
        bool take = false;
        if (w.s_i_o) {
            if (o.filled && !same_side(o, w)) {
                switch (w.l_f_i) {
                case 0: take = true; break;
                case 1: take = w.l_f_s.count(o.strategy_name) != 0; break;
                case 2: take = o.strategy_name.empty(); break;
                default: take = false; break;
                }
            }
        } else {
            take = placed_by(o, w);
        }
        if (take)
            rows.push_back(o);
    }
    return rows;
}

OrderTableWidths order_table_widths(const std::function<float(std::string_view)>& width)
{
    auto widest = [&](std::initializer_list<std::string_view> texts) {
        float w = 0.0f;
        for (std::string_view t : texts)
            w = std::max(w, width(t));
        // Each column is the widest of its header and samples, rounded up plus one; example: 31.2
        // becomes 33.
        return std::ceil(w) + 1.0f;
    };
    OrderTableWidths widths;
    // A follow-up row's time carries an arrow ("→ ").
    widths.time = widest({"Time", "00:00:00", "\xE2\x86\x92 00:00:00"});
    widths.side = widest({"Side", "SELL", "BUY"});
    widths.done = widest({"Done", "\xE2\x9C\x93"});
    return widths;
}

const Order* follow_up_of(const std::vector<Order>& orders, const Order& parent)
{
    // The first order naming parent as its parent on the same symbol is taken; the pointer refers
    // into orders and is only good while the vector is unchanged.
    auto it = std::find_if(orders.begin(), orders.end(), [&](const Order& o) {
        return o.parent_order_id == parent.orderId && o.symbol == parent.symbol;
    });
    return it == orders.end() ? nullptr : &*it;
}

// Only filled, inactive, uncanceled orders placed_by w count. A buy strategy adds price * amount
// for each BUY and never counts wins. A sell strategy needs each SELL's parent price; the map
// holds every order, of any owner or state, and emplace keeps the first entry on a duplicate key.
// Example: parent at 10, sold at 12, amount 3 gives 6, a win.
RunStats run_stats(const std::vector<Order>& orders, const AlgoWindow& w)
{
    RunStats stats;
    const bool buy = w.side == 1;
    std::map<std::pair<std::string, int64_t>, double> prices; // (symbol, id) -> price
    if (!buy) {
        for (const Order& o : orders)
            prices.emplace(std::make_pair(o.symbol, o.orderId), o.price);
    }
    for (const Order& o : orders) {
        if (!placed_by(o, w) || !o.filled || o.active || o.canceled)
            continue;
        double value = 0.0;
        bool win = false;
        if (buy) {
            if (o.side != "BUY")
                continue;
            value = o.price * o.amount;
        } else {
            if (o.side != "SELL" || o.parent_order_id < 1)
                continue;
            auto parent = prices.find(std::make_pair(o.symbol, o.parent_order_id));
            if (parent == prices.end())
                continue;
            value = (o.price - parent->second) * o.amount;
            win = value >= 0.0;
        }
        auto add = [&](PnlColumn& c) {
            c.sum += value;
            ++c.trades;
            c.wins += win ? 1 : 0;
            if (!buy && o.symbol == w.ticker) { // the coin a budget in the asset counts
                c.sold += o.amount;
                c.proceeds += o.price * o.amount;
            }
        };
        add(stats.all_time);
        // The session column only takes orders at or after pnl_ss, and only when pnl_ss is at
        // least 1.
        if (w.pnl_ss >= 1 && o.time >= w.pnl_ss)
            add(stats.session);
    }
    return stats;
}

std::optional<double> budget_in_usdt(const AlgoWindow& w, const PnlColumn& c)
{
    // Gives nothing unless sb_a is set and sb_v is positive and finite. With sb_t 0, sb_v is
    // returned as is; with sb_t 1, it is priced at the average sale price, proceeds / sold.
    // Example: sb_v 2, proceeds 300, sold 3 gives 200.
    if (!w.sb_a || !(w.sb_v > 0.0) || !std::isfinite(w.sb_v))
        return std::nullopt;
    if (w.sb_t == 0)
        return w.sb_v;
    if (w.sb_t != 1 || !(c.sold > 0.0))
        return std::nullopt;
    const double value = w.sb_v * (c.proceeds / c.sold);
    return std::isfinite(value) && value > 0.0 ? std::optional<double>(value) : std::nullopt;
}

std::vector<StatRow> stats_rows(const RunStats& stats, const AlgoWindow& w)
{
    const bool buy = w.side == 1;
    // Column 0 is the session and column 1 is all time; the row lambda fills both cells, calling
    // value once for each.
    const PnlColumn* cols[2] = {&stats.session, &stats.all_time};
    const auto text = [](const char* format, double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, format, v);
        return std::string(buf);
    };
    const auto result_tone = [](bool good) { return good ? StatTone::Gain : StatTone::Loss; };
    std::vector<StatRow> rows;
    rows.push_back({buy ? "BUY STATS" : "PnL", StatTone::Title, {"SESSION", "ALL TIME"}, {StatTone::Label, StatTone::Label}});
    // A column without trades shows "-" in the title grey.
    const auto row = [&](const char* label, auto&& value) {
        StatRow r;
        r.label = label;
        for (int i = 0; i < 2; ++i)
            value(*cols[i], r.text[i], r.tone[i]);
        rows.push_back(std::move(r));
    };
    const auto none = [](std::string& t, StatTone& tone) {
        t = "-";
        tone = StatTone::Title;
    };
    if (buy) {
        row("Spent", [&](const PnlColumn& c, std::string& t, StatTone& tone) {
            t = text("%.2f USDT", c.sum);
            tone = StatTone::Neutral;
        });
    } else {
        row("Profit", [&](const PnlColumn& c, std::string& t, StatTone& tone) {
            t = text("%+.2f USDT", c.sum);
            tone = c.trades == 0 ? StatTone::Title : result_tone(c.sum >= 0.0);
        });
        // A USDT profit against the budget in USDT: a coin budget is valued first.
        if (w.sb_a && w.sb_v > 0.0 && (w.sb_t == 0 || w.sb_t == 1)) {
            row("vs Budget", [&](const PnlColumn& c, std::string& t, StatTone& tone) {
                const std::optional<double> budget = budget_in_usdt(w, c);
                if (c.trades == 0 || !budget)
                    return none(t, tone);
                // Example: a sum of 10 against a budget of 200 prints "+5.00%".
                t = text("%+.2f%%", c.sum / *budget * 100.0);
                tone = result_tone(c.sum >= 0.0);
            });
        }
    }
    row("Trades", [&](const PnlColumn& c, std::string& t, StatTone& tone) {
        t = std::to_string(c.trades);
        tone = StatTone::Neutral;
    });
    if (!buy) {
        row("Win rate", [&](const PnlColumn& c, std::string& t, StatTone& tone) {
            if (c.trades == 0)
                return none(t, tone);
            // Example: 3 wins in 4 trades prints "75%" as a gain; exactly 50% also counts as a
            // gain.
            const double ratio = double(c.wins) / c.trades;
            t = text("%.0f%%", ratio * 100.0);
            tone = result_tone(ratio >= 0.5);
        });
    }
    row("Avg/trade", [&](const PnlColumn& c, std::string& t, StatTone& tone) {
        if (c.trades == 0)
            return none(t, tone);
        const double avg = c.sum / c.trades;
        t = text(buy ? "%.2f USDT" : "%+.2f USDT", avg);
        tone = buy ? StatTone::Neutral : result_tone(avg >= 0.0);
    });
    return rows;
}

std::optional<Selection> normalised_selection(const LogPos& a, const LogPos& b)
{
    // A negative coordinate on either end means there is no selection; equal positions give an
    // empty one.
    if (a.line < 0 || a.character < 0 || b.line < 0 || b.character < 0)
        return std::nullopt;
    const bool a_first = a.line < b.line || (a.line == b.line && a.character <= b.character);
    return a_first ? Selection{a, b} : Selection{b, a};
}

std::string selected_log_text(const std::vector<LogEntry>& log, const LogPos& anchor, const LogPos& cursor)
{
    auto sel = normalised_selection(anchor, cursor);
    if (!sel || log.empty())
        return {};
    // The end line is clamped to the last entry, and characters are clamped to each line's length
    // as byte offsets. A start line past the log leaves the loop empty. Example: lines "abc" and
    // "defg", from (0,1) to (1,2), give "bc\nde".
    const int last = std::min(sel->end.line, static_cast<int>(log.size()) - 1);
    std::string out;
    for (int line = sel->start.line; line <= last; ++line) {
        const std::string& text = log[static_cast<size_t>(line)].text;
        const size_t from = line == sel->start.line ? std::min<size_t>(size_t(sel->start.character), text.size()) : 0;
        const size_t to = line == sel->end.line ? std::min<size_t>(size_t(sel->end.character), text.size()) : text.size();
        if (line != sel->start.line)
            out += '\n';
        if (to > from)
            out.append(text, from, to - from);
    }
    return out;
}

int character_at(std::string_view text, float x, const std::function<float(std::string_view)>& width)
{
    if (x <= 0.0f)
        return 0;
    size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte sets the step: below 0xC0 one byte (continuation bytes included), then 2,
        // 3 or 4 bytes, so a cut never splits a well-formed UTF-8 character.
        const size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const size_t end = std::min(text.size(), at + len);
        const float end_x = width(text.substr(0, end));
        if (end_x >= x) {
            const float start_x = width(text.substr(0, at));
            // The closer edge wins, and ties go left. Example: "ab" at 10 per character with x 14:
            // the end of "b" is at 20 and its start at 10, and 4 <= 6 gives 1. An x past the text
            // gives its size.
            return static_cast<int>(x - start_x <= end_x - x ? at : end);
        }
        at = end;
    }
    return static_cast<int>(text.size());
}

int line_at(float y, float line_height, size_t lines)
{
    if (lines == 0 || line_height <= 0.0f)
        return 0;
    // Example: line height 10 and 3 lines; y 25 gives 2, y 45 is clamped to 2, and a negative y
    // gives 0.
    const int line = static_cast<int>(std::floor(y / line_height));
    return std::clamp(line, 0, static_cast<int>(lines) - 1);
}

std::optional<std::vector<size_t>> reordered_tabs(const std::vector<TabRecord>& records,
                                                  const std::vector<int64_t>& list_ids)
{
    // Gives nothing unless there is one record per listed id and every record has been placed.
    if (records.size() != list_ids.size())
        return std::nullopt;
    for (const TabRecord& r : records) {
        if (!r.placed)
            return std::nullopt;
    }
    std::vector<TabRecord> sorted = records;
    // The stable sort keeps record order for equal x, so a tie never counts as a move.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TabRecord& a, const TabRecord& b) { return a.x < b.x; });
    bool same = true;
    for (size_t i = 0; i < sorted.size(); ++i)
        same = same && sorted[i].id == list_ids[i];
    if (same)
        return std::nullopt;
    std::vector<size_t> order;
    // The result lists each record's index in the new left-to-right order.
    for (const TabRecord& r : sorted)
        order.push_back(r.index);
    return order;
}

AlgoWindow duplicate_of(const AlgoWindow& source, size_t number)
{
    // Blocks, variables and settings are copied; the rest of the function resets identity and run
    // state so the copy starts stopped, with an empty log and no orders, selection or pending
    // move.
    AlgoWindow copy = source;
    // The post-increment advances the shared counter on every call, even if the copy is thrown
    // away.
    copy.id = AlgoWindow::next_id++;
    copy.title = "STRATEGY " + std::to_string(number);
    copy.name_buf[0] = '\0';
    copy.delete_requested = false;
    copy.duplicate_requested = false;
    copy.strategy_id = generate_strategy_id();
    // Its own id, title and orders: what the file held damaged of the source's is no part
    // of it.
    copy.refused.erase("strategy_id");
    copy.refused.erase("title");
    copy.refused.erase("obl");
    copy.running = false;
    copy.run_log.clear();
    copy.pnl_ss = 0;
    copy.lp_t = 0;
    copy.run_start_ms = 0;
    copy.run_stop_ms = 0;
    copy.last_tick_price = 0.0;
    copy.obl.clear();
    copy.selected_orders.clear();
    copy.l_f_s.clear();
    copy.log_sel_start = {};
    copy.log_sel_end = {};
    copy.log_selecting = false;
    copy.move_pending = false;
    copy.move_src_path.clear();
    copy.move_dst_path.clear();
    copy.run_reason.clear();
    copy.start_fired_minute = -1;
    copy.stop_fired_minute = -1;
    copy.stop_hold = -1; // the source's stop, not the copy's
    copy.schedule_refusal.clear();
    // The source's sales credit the source's budget, not the copy's as well; and the
    // copy's schedule has not refilled its budget yet.
    copy.pending_sales.clear();
    copy.pending_buys.clear();
    copy.sb_last = 0; // the orders its budget counted are the source's
    copy.restarted_by.clear();
    copy.sb_refill = -1;
    copy.pass_repeat = {};
    copy.run_repeat = {};
    copy.price_wait = PriceWait::None;
    return copy;
}

std::string ellipsized(std::string_view text, float max_width, const std::function<float(std::string_view)>& width)
{
    // The cut itself is left to WinUI::cut_to_width, with "..." as the marker.
    return WinUI::cut_to_width(text, max_width, width, "...");
}

std::string display_symbol(std::string_view symbol)
{
    // The suffix is cut only when something remains, and the match is case-sensitive: "BTCUSDT"
    // gives "BTC", while "USDT" stays "USDT".
    if (symbol.size() > 4 && (symbol.ends_with("USDT") || symbol.ends_with("BUSD")))
        symbol.remove_suffix(4);
    return std::string(symbol);
}

std::string clean_variable_name(std::string_view text)
{
    std::string out;
    // Only the first 63 input bytes are read. Letters and underscores are kept, and digits only
    // once something is kept. Example: "9a-b1" gives "ab1".
    for (size_t i = 0; i < text.size() && i < 63; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isalpha(c) || c == '_' || (std::isdigit(c) && !out.empty()))
            out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string clean_time_text(std::string_view text)
{
    std::string out;
    // Only the first 15 bytes are read, keeping digits and colons; example: "12h:30m" gives
    // "12:30".
    for (size_t i = 0; i < text.size() && i < 15; ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == ':')
            out.push_back(text[i]);
    }
    return out;
}

std::string script_without_metadata(const std::string& script)
{
    const size_t at = script.find(kMetadataMarker);
    // Everything before the first marker is kept, and the whole script when there is none.
    return at == std::string::npos ? script : script.substr(0, at);
}

std::string remaining_text(double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    std::string text = buf;
    // Trailing zeros go only after a decimal point, and then a bare point goes too: 1.250000 gives
    // "1.25", and 3.000000 gives "3".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    // What a budget spent to the last unit leaves after rounding (0.0003 - 3 x 0.0001).
    return text == "-0" ? "0" : text;
}

std::string frozen_reason(bool running, std::string_view what)
{
    // Example: running with what "edit" gives "Stop the strategy to edit".
    return std::string(running ? "Stop" : "Unlock") + " the strategy to " + std::string(what);
}

} // namespace EditorLogic
