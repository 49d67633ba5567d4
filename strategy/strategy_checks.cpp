#include "strategy/strategy_checks.h"

#include "strategy/block_tree.h"

#include <set>
#include <string_view>

namespace {

// Fixed list entries that need a budget switched on.
bool needs_missing_budget(int32_t index, int32_t strat_budget_index, int32_t order_budget_index,
                          const AlgoWindow& w)
{
    return (index == strat_budget_index && !w.sb_a) || (index == order_budget_index && !w.ob_a);
}

int named_variable_count(const AlgoWindow& w)
{
    int n = 0;
    for (const StrategyVariable& v : w.vars)
        n += v.name().empty() ? 0 : 1;
    return n;
}

// An operand that points past the last variable of its list: a variable that was
// renamed away or deleted left it behind.
bool past_variables(int32_t index, int base, const AlgoWindow& w)
{
    return index >= base + named_variable_count(w);
}

bool refers_past_variables(const AlgoBlock& b, const AlgoWindow& w, bool in_prism, bool in_barman)
{
    const VariableBases base = variable_bases(in_prism, in_barman);
    switch (b.type) {
    case BlockType::IF:
        if (b.p1 != kPrismOperand && b.p1 != kBarmanOperand)
            return past_variables(b.p1, base.if_left, w) || past_variables(b.p2, base.if_right, w);
        return false;
    case BlockType::SIGNAL:
        return (b.s_t == 0 || b.s_t == 1) &&
               (past_variables(b.s_p_t, base.signal_price, w) || past_variables(b.s_a_t, base.signal_amount, w));
    case BlockType::WAIT:
        return b.w_m == 0 && past_variables(b.w_p_s, base.wait_price, w);
    case BlockType::VAR:
        return (b.c_v_pt == 0 && past_variables(b.cv_s, base.var_source, w)) ||
               (b.cv_m && b.cv_mt == 0 && past_variables(b.cv_mv, base.var_source, w));
    case BlockType::CMD:
        return false;
    }
    return false;
}

bool block_has_error(const AlgoBlock& b, const AlgoWindow& w)
{
    switch (b.type) {
    case BlockType::IF:
        // Operator and timeframe indexes outside their tables come only from damaged files.
        if (b.p1 == kPrismOperand)
            return false;
        if (b.p1 == kBarmanOperand)
            return b.b_tf < 0 || b.b_tf > 6;
        return b.op < 0 || b.op > 4 || b.p1 == -1 || b.p2 == -1 || needs_missing_budget(b.p1, 6, 7, w) || needs_missing_budget(b.p2, 5, 6, w);
    case BlockType::SIGNAL:
        if (b.s_t != 0 && b.s_t != 1)
            return false;
        return b.s_p_t == -1 || b.s_a_t == -1 || (b.s_a_t == 2 && !w.ob_a);
    case BlockType::WAIT:
        return b.w_m == 0 && b.w_p_s == -1;
    case BlockType::VAR:
        if (b.c_s == "--")
            return true;
        if (b.c_v_pt == 0 && (b.cv_s == -1 || needs_missing_budget(b.cv_s, 5, 6, w)))
            return true;
        if (b.cv_m && (b.cv_o < 0 || b.cv_o > 3))
            return true;
        return b.cv_m && b.cv_mt == 0 && (b.cv_mv == -1 || needs_missing_budget(b.cv_mv, 5, 6, w));
    case BlockType::CMD:
        return false;
    }
    return false;
}

// A number field as the run gate sees it.
struct ShownNumber {
    const char* key; // the file key of its value, also of its refused text
    const char* label;
    double value;
    NumberRange range;
};

// The number fields a block shows for its kind and mode, as the block editor draws them.
void shown_numbers(const AlgoBlock& b, bool has_variables, std::vector<ShownNumber>& out)
{
    const auto add = [&out](bool shown, const char* key, const char* label, double value,
                            const NumberRange& range = kValueRange) {
        if (shown)
            out.push_back({key, label, value, range});
    };
    switch (b.type) {
    case BlockType::IF:
        if (b.p1 == kBarmanOperand)
            add(b.b_tf != 6, "b_cnt", "IF BARMAN bars", b.b_cnt, kBarmanRunRange);
        else if (b.p1 != kPrismOperand)
            add(b.p2 == 4 || b.mod, "m_val", b.p2 == 4 ? "IF value" : "IF change", b.m_val);
        break;
    case BlockType::SIGNAL:
        if (b.s_t == 0 || b.s_t == 1) {
            add(b.s_p_m, "s_p_v", "SIGNAL price change", b.s_p_v);
            add(b.s_a_t == 1, "s_a_v", "SIGNAL amount", b.s_a_v);
            add(b.s_a_t == 0 && b.s_a_m, "s_a_v_m", "SIGNAL amount change", b.s_a_v_m);
        } else if (b.s_t == 2) {
            add(b.lvl_b_m, "lvl_b_v", "SIGNAL base change", b.lvl_b_v);
            add(b.lvl_s_m, "lvl_s_v", "SIGNAL level change", b.lvl_s_v);
        }
        break;
    case BlockType::WAIT:
        add(b.w_m == 1, "w_t", "WAIT ms", b.w_t, kWaitMsRange);
        add(b.w_m != 1 && b.w_p_s != 0, "w_p_v", "WAIT price", b.w_p_v);
        add(b.w_m != 1 && b.w_p_s == 0 && b.w_p_m, "w_p_v_m", "WAIT price change", b.w_p_v_m);
        break;
    case BlockType::VAR:
        add(has_variables && b.c_v_pt == 1, "c_v_pv", "VAR value", b.c_v_pv);
        add(has_variables && b.c_v_pt != 1 && b.cv_m && b.cv_mt != 0, "cv_v", "VAR change", b.cv_v);
        break;
    case BlockType::CMD:
        break;
    }
}

// "<label>: <reason>" for a field holding a refused text or a stored value it refuses.
std::string field_refusal(const RefusedTexts& refused, const char* key, const char* label, double value,
                          const NumberRange& range)
{
    if (auto it = refused.find(key); it != refused.end())
        return std::string(label) + ": " + it->second.reason;
    const std::string stored = stored_value_refusal(value, range);
    return stored.empty() ? stored : std::string(label) + ": " + stored;
}

std::string refused_in_blocks(const std::vector<AlgoBlock>& blocks, bool has_variables)
{
    std::vector<ShownNumber> shown;
    for (const AlgoBlock& b : blocks) {
        shown.clear();
        shown_numbers(b, has_variables, shown);
        for (const ShownNumber& n : shown) {
            std::string reason = field_refusal(b.refused, n.key, n.label, n.value, n.range);
            if (!reason.empty())
                return reason;
        }
        if (b.type == BlockType::IF) {
            std::string reason = refused_in_blocks(b.children, has_variables);
            if (!reason.empty())
                return reason;
        }
    }
    return {};
}

bool variables_named_and_unique(const AlgoWindow& w)
{
    std::set<std::string_view> seen;
    for (const StrategyVariable& v : w.vars) {
        if (v.name().empty() || !seen.insert(v.name()).second)
            return false;
    }
    return true;
}

} // namespace

bool has_logic_errors_recursive(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window, bool in_prism,
                                bool in_barman)
{
    for (const AlgoBlock& b : blocks) {
        if (block_has_error(b, window) || refers_past_variables(b, window, in_prism, in_barman))
            return true;
        if (b.type == BlockType::IF && !b.children.empty()) {
            const bool child_prism = in_prism || b.p1 == kPrismOperand;
            const bool child_barman = in_barman || b.p1 == kBarmanOperand;
            if (has_logic_errors_recursive(b.children, window, child_prism, child_barman))
                return true;
        }
    }
    return false;
}

bool has_logic_errors(const AlgoWindow& window)
{
    return has_logic_errors_recursive(window.blocks, window, false, false);
}

std::string refused_number_field(const AlgoWindow& w)
{
    const struct {
        const char* key;
        const char* label;
        double value;
    } budgets[] = {{"sb_v", "STRAT BUDGET", w.sb_v}, {"ob_v", "ORDER BUDGET", w.ob_v}};
    for (const auto& b : budgets) {
        std::string reason = field_refusal(w.refused, b.key, b.label, b.value, kBudgetRange);
        if (!reason.empty())
            return reason;
    }
    for (const char* key : {"start_at", "stop_at"}) {
        if (auto it = w.refused.find(key); it != w.refused.end())
            return std::string(key == std::string_view("start_at") ? "START AT" : "STOP AT") + ": " +
                   it->second.reason;
    }
    for (const StrategyVariable& v : w.vars) {
        const std::string label = "Variable " + std::string(v.name());
        std::string reason = field_refusal(v.refused, "vb", label.c_str(), v.v, kValueRange);
        if (!reason.empty())
            return reason;
    }
    return refused_in_blocks(w.blocks, named_variable_count(w) > 0);
}

RunVerdict run_verdict(const AlgoWindow& window, const std::vector<AlgoWindow>& list)
{
    for (const AlgoWindow& other : list) {
        if (other.id != window.id && other.title == window.title)
            return RunVerdict::DuplicateTitle;
    }
    if (window.title.empty())
        return RunVerdict::EmptyTitle;
    if (!variables_named_and_unique(window))
        return RunVerdict::BadVariableNames;
    if (!refused_number_field(window).empty())
        return RunVerdict::RefusedNumber;
    if (has_logic_errors(window))
        return RunVerdict::IncompleteLogic;
    return RunVerdict::MayRun;
}

const char* run_button_tooltip(const AlgoWindow& window, const std::vector<AlgoWindow>& list)
{
    if (waits_for_price(window))
        return "Stop. Waiting for a live price: is the symbol on the watch list?";
    if (window.running)
        return "Stop";
    switch (run_verdict(window, list)) {
    case RunVerdict::MayRun: return "Run";
    case RunVerdict::DuplicateTitle: return "Error: Strategy name already exists";
    case RunVerdict::EmptyTitle: return "Error: Strategy name is empty";
    case RunVerdict::BadVariableNames: return "Error: Duplicate or empty variable names";
    case RunVerdict::RefusedNumber: {
        thread_local std::string text;
        text = "Error: " + refused_number_field(window);
        return text.c_str();
    }
    case RunVerdict::IncompleteLogic: return "Error: Incomplete logic blocks on canvas";
    }
    return "Run";
}
