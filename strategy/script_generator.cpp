/*
 * Turns a tree of editor blocks into Lua source, followed by a marker line that carries the blocks
 * and window settings as JSON. block_to_lua_lines walks the tree depth first. It emits one or two
 * lines per block, plus an end line after each IF's children. It also passes down whether the code
 * is inside a prism or barman condition, because that shifts which operand indices mean
 * prism_price() or the barman fields. An operand index picks from a fixed list followed by the
 * window's named variables, which get_active_var_lua resolves. generate joins the lines and
 * appends the metadata.
 */
#include "strategy/script_generator.h"

#include "strategy/lua_text.h"
#include "strategy/strategy_json.h"

#include <array>

namespace {

// Index 6, ANY, is the timeframe whose count if_header replaces with 0.
constexpr std::array<std::string_view, 7> kTimeframes = {"5m", "15m", "30m", "1h", "4h", "1d", "ANY"};
constexpr std::array<std::string_view, 5> kCompare = {">", "<", "==", ">=", "<="};
constexpr std::array<std::string_view, 4> kArithmetic = {"+", "-", "*", "/"};

// Only the table's size is used, so indices read from blocks are checked before any lookup.
template <size_t N> bool in_table(const std::array<std::string_view, N>&, int index)
{
    return index >= 0 && static_cast<size_t>(index) < N;
}

std::string indent(int depth)
{
    // Four spaces per level; a negative depth gives no indent.
    return std::string(static_cast<size_t>(depth > 0 ? depth : 0) * 4, ' ');
}

std::string_view sign_text(int sign)
{
    // Sign 0 adds, and any other sign subtracts.
    return sign == 0 ? " + " : " - ";
}

// X with a modifier: NUM "(X S v)", percent "(X S X * v/100)".
std::string with_modifier(const std::string& x, int sign, double amount, int unit)
{
    std::string out = "(" + x;
    out += sign_text(sign);
    // Unit 0 is a percentage: "price" with sign 1 and amount 5 gives "(price - price * 0.05)",
    // with 0.05 written by lua_number_text. Any other unit gives "(price - 5)".
    if (unit == 0)
        out += x + " * " + lua_number_text(amount / 100.0);
    else
        out += lua_number_text(amount);
    return out + ")";
}

// An operand list: fixed entries first, then (inside BARMAN) the two BARMAN entries,
// then the variables. `fixed` holds the texts of the fixed head ("" for an entry the
// caller renders itself).
std::string list_operand(const AlgoWindow& w, int index, std::initializer_list<std::string_view> fixed,
                         bool in_barman)
{
    // With two fixed entries inside barman, index 2 is barman.MOVE, 3 is barman.VOLATILITY and 4
    // is the first variable. Outside barman, index 2 is already the first variable.
    const int head = static_cast<int>(fixed.size());
    if (index >= 0 && index < head)
        return std::string(fixed.begin()[index]);
    if (in_barman) {
        if (index == head)
            return "barman.MOVE";
        if (index == head + 1)
            return "barman.VOLATILITY";
        return get_active_var_lua(w, index - head - 2);
    }
    return get_active_var_lua(w, index - head);
}

std::string if_left(const AlgoBlock& b, const AlgoWindow& w, bool in_barman)
{
    return list_operand(w, b.p1,
                        {"price", "order_price", "order_amount", "level", "", "", "strat_budget", "order_budget"},
                        in_barman);
}

std::string if_right(const AlgoBlock& b, const AlgoWindow& w, bool in_barman)
{
    constexpr int kValue = 4;
    // Index 4 is a plain number, and a modifier is never applied to it.
    if (b.p2 == kValue)
        return lua_number_text(b.m_val);
    std::string text = list_operand(
        w, b.p2, {"price", "order_price", "order_amount", "level", "", "strat_budget", "order_budget"}, in_barman);
    return b.mod ? with_modifier(text, b.m_op, b.m_val, b.m_u) : text;
}

std::string if_header(const AlgoBlock& b, const AlgoWindow& w, bool in_barman)
{
    // Any non-zero p_dir means SHORT.
    const std::string_view direction = b.p_dir != 0 ? "SHORT" : "LONG";
    // A prism or barman condition replaces the whole comparison, so op and the right operand are
    // not used.
    if (b.p1 == kPrismOperand)
        return "if prism('" + std::string(direction) + "') then";
    if (b.p1 == kBarmanOperand) {
        if (!in_table(kTimeframes, b.b_tf))
            return "if false then"; // a timeframe no editor offers: the body never runs
        // ANY passes a count of 0; timeframe 3 with count 2 gives barman('LONG', '1h', 2).
        const int count = b.b_tf == 6 ? 0 : b.b_cnt;
        return "if barman('" + std::string(direction) + "', '" + std::string(kTimeframes[b.b_tf]) + "', " +
               std::to_string(count) + ") then";
    }
    if (!in_table(kCompare, b.op))
        return "if false then"; // an operator no editor offers: the body never runs
    return "if " + if_left(b, w, in_barman) + " " + std::string(kCompare[b.op]) + " " + if_right(b, w, in_barman) +
           " then";
}

std::string signal_price(const AlgoBlock& b, const AlgoWindow& w, bool in_prism, bool in_barman)
{
    // Inside a prism condition, index 3 is prism_price(), which moves the barman entries and
    // variables one place later.
    std::string text = in_prism ? list_operand(w, b.s_p_t, {"price", "order_price", "level", "prism_price()"}, in_barman)
                                : list_operand(w, b.s_p_t, {"price", "order_price", "level"}, in_barman);
    return b.s_p_m ? with_modifier(text, b.s_p_o, b.s_p_v, b.s_p_u) : text;
}

std::string signal_amount(const AlgoBlock& b, const AlgoWindow& w)
{
    // 0 is the order amount, optionally modified; 1 is a fixed number; 2 is the order budget; 3
    // and up are the variables, starting with the first.
    switch (b.s_a_t) {
    case 0: return b.s_a_m ? with_modifier("order_amount", b.s_a_o, b.s_a_v_m, b.s_a_u) : "order_amount";
    case 1: return lua_number_text(b.s_a_v);
    case 2: return "order_budget";
    default: return get_active_var_lua(w, b.s_a_t - 3);
    }
}

std::string set_level_lines(const AlgoBlock& b, const std::string& pad)
{
    std::string base = b.lvl_b_s != 0 ? "order_price" : "price";
    if (b.lvl_b_m)
        base = with_modifier(base, b.lvl_b_o, b.lvl_b_v, b.lvl_b_u);
    // Source 0 is price, 1 is order_price, and any other value reuses the base, modifier included.
    std::string level = b.lvl_s_s == 0 ? "price" : (b.lvl_s_s == 1 ? "order_price" : base);
    if (b.lvl_s_m) {
        // A percentage shift of price moves by a share of its distance to the base: sign 0 and
        // value 50 give price + (price - base) * 0.5.
        if (b.lvl_s_s == 0 && b.lvl_s_u == 0) // a distance from the base, scaled
            level = "price" + std::string(sign_text(b.lvl_s_o)) + "(price - " + base + ") * " +
                    lua_number_text(b.lvl_s_v / 100.0);
        else
            level = with_modifier(level, b.lvl_s_o, b.lvl_s_v, b.lvl_s_u);
    }
    // set_base is emitted before set_level, each on its own line.
    return pad + "set_base(" + base + ")\n" + pad + "set_level(" + level + ")";
}

std::string signal_line(const AlgoBlock& b, const AlgoWindow& w, const std::string& pad, bool in_prism,
                        bool in_barman)
{
    // Signal type 2 sets the base and level instead of placing an order.
    if (b.s_t == 2)
        return set_level_lines(b, pad);
    // Type 0 sells and 1 buys. The last argument is true only when the amount is order_budget.
    return pad + "order(" + (b.s_t == 0 ? "'SELL'" : "'BUY'") + ", " + signal_amount(b, w) + ", " +
           signal_price(b, w, in_prism, in_barman) + ", " + (b.s_a_t == 2 ? "true" : "false") + ")";
}

std::string wait_line(const AlgoBlock& b, const AlgoWindow& w, const std::string& pad, bool in_prism)
{
    // Mode 1 waits a time; every other mode waits for a price.
    if (b.w_m == 1)
        return pad + "wait(" + std::to_string(b.w_t) + ")";
    std::string price;
    if (b.w_p_s == 0)
        price = b.w_p_m ? with_modifier("price", b.w_p_o, b.w_p_v_m, b.w_p_u) : "price";
    else if (b.w_p_s == 1)
        price = lua_number_text(b.w_p_v);
    else if (in_prism)
        price = b.w_p_s == 2 ? "prism_price()" : get_active_var_lua(w, b.w_p_s - 3);
    else
        price = get_active_var_lua(w, b.w_p_s - 2);
    return pad + "wait_until_price(" + price + ")";
}

std::string var_source_lua(const AlgoWindow& w, int index, bool in_barman)
{
    return list_operand(w, index,
                        {"price", "order_price", "order_amount", "base", "level", "strat_budget", "order_budget"},
                        in_barman);
}

std::string var_value(const AlgoBlock& b, const AlgoWindow& w, bool in_barman)
{
    // Type 1 sets a constant and ignores the source and modifier.
    if (b.c_v_pt == 1)
        return lua_number_text(b.c_v_pv);
    std::string value = var_source_lua(w, b.cv_s, in_barman);
    // An operator outside the table drops the modifier and leaves the plain source.
    if (!b.cv_m || !in_table(kArithmetic, b.cv_o))
        return value;
    const bool operand_is_value = b.cv_mt != 0;
    // A percentage value scales the source. With value 10: + gives value * 1.1, - gives value *
    // 0.9, * gives value * 0.1 and / gives value / 0.1.
    if (operand_is_value && b.cv_u == 0) {
        const double x = b.cv_v / 100.0;
        switch (b.cv_o) {
        case 0: return "(" + value + " * " + lua_number_text(1.0 + x) + ")";
        case 1: return "(" + value + " * " + lua_number_text(1.0 - x) + ")";
        case 2: return "(" + value + " * " + lua_number_text(x) + ")";
        default: return "(" + value + " / " + lua_number_text(x) + ")";
        }
    }
    // Otherwise the operand is the number as given, or another source from the same list.
    const std::string operand = operand_is_value ? lua_number_text(b.cv_v) : var_source_lua(w, b.cv_mv, in_barman);
    return "(" + value + " " + std::string(kArithmetic[b.cv_o]) + " " + operand + ")";
}

} // namespace

std::string_view barman_timeframe_label(int index)
{
    // An index outside the table gives an empty view.
    return in_table(kTimeframes, index) ? kTimeframes[index] : std::string_view();
}

std::string get_active_var_lua(const AlgoWindow& window, int k)
{
    // k counts only variables that have a name: with vars named "a", "" and "b", k 1 gives the
    // get_var call for "b". A negative k, or one past the named count, falls back to
    // get_var('--').
    if (k >= 0) {
        int seen = 0;
        for (const StrategyVariable& v : window.vars) {
            if (v.name().empty())
                continue;
            if (seen++ == k)
                return "get_var(" + lua_quote(v.name()) + ")";
        }
    }
    return "get_var('--')";
}

void ScriptGenerator::block_to_lua_lines(const AlgoBlock& b, int depth, std::vector<Line>& out,
                                         const AlgoWindow& w, bool in_prism, bool in_barman)
{
    const std::string pad = indent(depth);
    switch (b.type) {
    case BlockType::IF: {
        out.emplace_back(pad + if_header(b, w, in_barman), BlockType::IF);
        // The flags only accumulate, so an IF nested inside a prism or barman condition keeps that
        // context.
        const bool child_prism = in_prism || b.p1 == kPrismOperand;
        const bool child_barman = in_barman || b.p1 == kBarmanOperand;
        for (const AlgoBlock& child : b.children)
            block_to_lua_lines(child, depth + 1, out, w, child_prism, child_barman);
        out.emplace_back(pad + "end", BlockType::IF);
        break;
    }
    case BlockType::SIGNAL:
        // A signal type outside 0 to 2 emits no line.
        if (b.s_t >= 0 && b.s_t <= 2)
            out.emplace_back(signal_line(b, w, pad, in_prism, in_barman), BlockType::SIGNAL);
        break;
    case BlockType::WAIT:
        out.emplace_back(wait_line(b, w, pad, in_prism), BlockType::WAIT);
        break;
    case BlockType::CMD:
        // c_t 0 is RUN and any other value is STOP; the target name goes through lua_quote.
        out.emplace_back(pad + "cmd('" + (b.c_t == 0 ? "RUN" : "STOP") + "', " + lua_quote(b.c_s) + ")",
                         BlockType::CMD);
        break;
    case BlockType::VAR:
        // The variable's name is taken from c_s, the same field CMD uses for its target.
        out.emplace_back(pad + "set_var(" + lua_quote(b.c_s) + ", " + var_value(b, w, in_barman) + ")",
                         BlockType::VAR);
        break;
    }
}

std::vector<ScriptGenerator::Line> ScriptGenerator::generate_lines(const std::vector<AlgoBlock>& blocks,
                                                                   const AlgoWindow& window)
{
    std::vector<Line> lines;
    for (const AlgoBlock& b : blocks)
        block_to_lua_lines(b, 0, lines, window, false, false);
    return lines;
}

// settings_h is stored as a double, next to the window's other fields.
std::string ScriptGenerator::metadata_json(const std::vector<AlgoBlock>& blocks, const AlgoWindow& w)
{
    nlohmann::json block_list = nlohmann::json::array();
    for (const AlgoBlock& b : blocks)
        block_list.push_back(block_to_json(b));
    nlohmann::json meta = {
        {"blocks", std::move(block_list)},
        {"ob_a", w.ob_a}, {"ob_t", w.ob_t}, {"ob_u", w.ob_u}, {"ob_v", w.ob_v},
        {"sb_a", w.sb_a}, {"sb_t", w.sb_t}, {"sb_v", w.sb_v},
        {"settings_h", static_cast<double>(w.set_h)}, {"show_settings", w.show_set},
        {"side", w.side}, {"ticker", w.ticker}, {"title", w.title},
    };
    return dump_compact(meta);
}

std::string ScriptGenerator::generate(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window)
{
    std::string script;
    // Each line's text is in first; the block type in second is not written.
    for (const Line& line : generate_lines(blocks, window)) {
        script += line.first;
        script += '\n';
    }
    // A blank line separates the code from the marker line, which holds the JSON on the same line
    // as the marker.
    script += '\n';
    script += kMetadataMarker;
    script += ' ';
    script += metadata_json(blocks, window);
    script += '\n';
    return script;
}
