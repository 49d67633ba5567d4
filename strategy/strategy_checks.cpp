/*
 * Decides whether a strategy may be run and builds the texts the UI shows about that decision.
 * run_verdict checks a fixed sequence of conditions and returns the first one that fails;
 * run_refusal_reason and run_button_tooltip turn that verdict into words. The block checks walk
 * the block tree through IF children. They carry down whether the walk is inside an IF whose left
 * operand is kPrismOperand or kBarmanOperand, because that changes the variable bases that operand
 * indexes count from. The remaining functions build the notes for a manual run or stop, and count
 * the filled orders a strategy would answer when it starts.
 */
#include "strategy/strategy_checks.h"

#include "core/number_text.h"
#include "exchange/binance_client.h"
#include "exchange/paper_trading.h"
#include "strategy/block_tree.h"
#include "strategy/stored_damage.h"
#include "strategy/strategy_clock.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string_view>

namespace {

// Fixed list entries that need a budget switched on.
bool needs_missing_budget(int32_t index, int32_t strat_budget_index, int32_t order_budget_index,
                          const AlgoWindow& w)
{
    // The caller passes the two index values because they differ between operand lists. IF left
    // operands use 6 and 7, while IF right operands and VAR sources use 5 and 6.
    return (index == strat_budget_index && !w.sb_a) || (index == order_budget_index && !w.ob_a);
}

int named_variable_count(const AlgoWindow& w)
{
    // Only variables with a non-empty name are counted, so an unnamed variable does not widen the
    // valid range. With three variables, one of them unnamed, an operand at base + 2 already
    // counts as past the end.
    int n = 0;
    for (const StrategyVariable& v : w.vars)
        n += v.name().empty() ? 0 : 1;
    return n;
}

// An operand that points past the last variable of its list: a variable that was
// renamed away or deleted left it behind.
bool past_variables(int32_t index, int base, const AlgoWindow& w)
{
    // An index below base selects a fixed list entry and always passes this check.
    return index >= base + named_variable_count(w);
}

bool is_named_variable(const AlgoWindow& w, std::string_view name)
{
    // An empty name never matches. A VAR block with an empty target therefore counts as referring
    // to a missing variable.
    if (name.empty())
        return false;
    for (const StrategyVariable& v : w.vars) {
        if (v.name() == name)
            return true;
    }
    return false;
}

// A reference to a variable that is gone: an operand past the last variable (one that
// was deleted left it behind) or a VAR block whose target names no variable (deleted:
// "--"; never chosen: "SELF").
bool refers_past_variables(const AlgoBlock& b, const AlgoWindow& w, bool in_prism, bool in_barman)
{
    // The bases depend on being inside a prism or barman IF, so the same operand index can be
    // valid at the top level and past the end inside one.
    const VariableBases base = variable_bases(in_prism, in_barman);
    switch (b.type) {
    case BlockType::IF:
        // An IF whose left operand is the prism or barman marker has no variable operands to check
        // here.
        if (b.p1 != kPrismOperand && b.p1 != kBarmanOperand)
            return past_variables(b.p1, base.if_left, w) || past_variables(b.p2, base.if_right, w);
        return false;
    case BlockType::SIGNAL:
        // Only signal types 0 and 1 carry price and amount operands. Other signal types never
        // refer past the variables.
        return (b.s_t == 0 || b.s_t == 1) &&
               (past_variables(b.s_p_t, base.signal_price, w) || past_variables(b.s_a_t, base.signal_amount, w));
    case BlockType::WAIT:
        return b.w_m == 0 && past_variables(b.w_p_s, base.wait_price, w);
    case BlockType::VAR:
        // Three cases fail. The target names no variable; the value type is 0 and its source
        // points past the list; or the modifier is on with mode 0 and its operand points past the
        // list.
        return !is_named_variable(w, b.c_s) || (b.c_v_pt == 0 && past_variables(b.cv_s, base.var_source, w)) ||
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
        // -1 marks an operand never chosen. The operator must be 0 through 4. A chosen operand may
        // still need a budget that is switched off.
        return b.op < 0 || b.op > 4 || b.p1 == -1 || b.p2 == -1 || needs_missing_budget(b.p1, 6, 7, w) || needs_missing_budget(b.p2, 5, 6, w);
    case BlockType::SIGNAL:
        // Signal types other than 0 and 1 have no operand fields to complete.
        if (b.s_t != 0 && b.s_t != 1)
            return false;
        // Amount type 2 needs the order budget to be switched on.
        return b.s_p_t == -1 || b.s_a_t == -1 || (b.s_a_t == 2 && !w.ob_a);
    case BlockType::WAIT:
        return b.w_m == 0 && b.w_p_s == -1;
    case BlockType::VAR:
        // A value-type-0 source must be chosen, and must not need a budget that is off; the same
        // rule holds for a mode-0 modifier below.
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
    // A field is collected only when it is shown. A hidden field holding a stale or refused value
    // therefore never blocks a run. Fields without an explicit range are checked against
    // kValueRange.
    const auto add = [&out](bool shown, const char* key, const char* label, double value,
                            const NumberRange& range = kValueRange) {
        if (shown)
            out.push_back({key, label, value, range});
    };
    switch (b.type) {
    case BlockType::IF:
        // A barman IF with timeframe 6 shows no bar count, so its count is not checked.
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
    // A reason recorded under the field's key wins over re-checking the stored value.
    if (auto it = refused.find(key); it != refused.end())
        return std::string(label) + ": " + it->second.reason;
    const std::string stored = stored_value_refusal(value, range);
    // An empty result means the field is acceptable; any reason gets the label prepended.
    return stored.empty() ? stored : std::string(label) + ": " + stored;
}

std::string refused_in_blocks(const std::vector<AlgoBlock>& blocks, bool has_variables)
{
    // One vector is reused across blocks and cleared for each block, to avoid reallocating.
    std::vector<ShownNumber> shown;
    for (const AlgoBlock& b : blocks) {
        shown.clear();
        shown_numbers(b, has_variables, shown);
        for (const ShownNumber& n : shown) {
            // The first refusal wins, in depth-first tree order: a block's own fields come first,
            // then its IF children, then its later siblings.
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
        // A variable fails when typed_name is set, when its name is empty, or when its name
        // repeats an earlier one. seen holds views into the names, which stay valid while w is
        // unchanged.
        if (v.typed_name || v.name().empty() || !seen.insert(v.name()).second)
            return false;
    }
    return true;
}

bool missing_variable_in(const std::vector<AlgoBlock>& blocks, const AlgoWindow& w, bool in_prism, bool in_barman)
{
    for (const AlgoBlock& b : blocks) {
        if (refers_past_variables(b, w, in_prism, in_barman))
            return true;
        // The prism and barman flags are inherited by all descendants once an IF sets them.
        if (b.type == BlockType::IF &&
            missing_variable_in(b.children, w, in_prism || b.p1 == kPrismOperand, in_barman || b.p1 == kBarmanOperand))
            return true;
    }
    return false;
}

bool missing_cmd_target_in(const std::vector<AlgoBlock>& blocks, const std::vector<AlgoWindow>& list)
{
    for (const AlgoBlock& b : blocks) {
        // A CMD block fails when c_miss is set, or when its target is not "SELF" and names no
        // strategy in the list.
        if (b.type == BlockType::CMD && (b.c_miss || (b.c_s != "SELF" && !names_strategy(list, b.c_s))))
            return true;
        if (b.type == BlockType::IF && missing_cmd_target_in(b.children, list))
            return true;
    }
    return false;
}

// The l_f_i value for the filter by ticked strategies. Every title in l_f_s must then exist in the
// list.
constexpr int32_t kByStrategyFilter = 1;

std::string damage_refusal(const AlgoWindow& window)
{
    // Only the first damage is described, followed by a count of the rest. For example, three
    // damages add "; 2 more are marked red".
    const std::vector<StoredDamage> damage = strategy_damage(window);
    if (damage.empty())
        return {};
    std::string text = damage.front().text();
    // The text of the unreadable key advises leaving the strategy as it is. Damage located in a
    // block advises mending or deleting that block.
    if (holds_stored_damage(window.refused, kUnreadableKey))
        text += ". It stays in the file as it is until the strategy is deleted";
    else if (damage.front().where.find("block") != std::string::npos)
        text += ". Mend it or delete the block";
    else
        text += ". Mend it";
    if (damage.size() > 1)
        text += "; " + std::to_string(damage.size() - 1) + " more " + (damage.size() == 2 ? "is" : "are") +
                " marked red";
    return text;
}

const char* verdict_tooltip(RunVerdict verdict)
{
    switch (verdict) {
    // The tooltip texts; run_refusal_reason strips their "Error: " prefix to reuse them as
    // reasons.
    case RunVerdict::MayRun: return "Run";
    case RunVerdict::NotStored: return "Error: The strategies file cannot be written";
    case RunVerdict::DamagedValue: return "Error: The strategies file gave a value its field cannot show";
    case RunVerdict::DuplicateTitle: return "Error: Strategy name already exists";
    case RunVerdict::EmptyTitle: return "Error: Strategy name is empty";
    case RunVerdict::BadVariableNames: return "Error: Duplicate or empty variable names";
    case RunVerdict::RefusedNumber: return "Error: A number field holds a value it refuses";
    case RunVerdict::MissingVariable: return "Error: A block uses a variable that is gone";
    case RunVerdict::IncompleteLogic: return "Error: Incomplete logic blocks on canvas";
    case RunVerdict::MissingCmdTarget: return "Error: A CMD block names a strategy that does not exist";
    case RunVerdict::MissingFilterStrategy: return "Error: The order filter names a strategy that does not exist";
    }
    return "Run";
}

} // namespace

bool has_logic_errors_recursive(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window, bool in_prism,
                                bool in_barman)
{
    for (const AlgoBlock& b : blocks) {
        if (block_has_error(b, window) || refers_past_variables(b, window, in_prism, in_barman))
            return true;
        // Children are checked only for an IF, with the prism and barman flags inherited as in
        // missing_variable_in.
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
    const struct {
        const char* key;
        const char* label;
        std::string_view stored;
        bool active;
    } times[] = {{"start_at", "START AT", buffer_text(w.start_at), w.start_at_active},
                 {"stop_at", "STOP AT", buffer_text(w.stop_at), w.stop_at_active}};
    for (const auto& t : times) {
        // A recorded refused text wins over the schedule check. schedule_time_refusal also
        // receives whether the time is active.
        if (auto it = w.refused.find(t.key); it != w.refused.end())
            return std::string(t.label) + ": " + it->second.reason;
        if (std::string reason = schedule_time_refusal(t.stored, t.active); !reason.empty())
            return std::string(t.label) + ": " + reason;
    }
    for (const StrategyVariable& v : w.vars) {
        // The label is kept in a std::string so that its c_str pointer stays valid through the
        // call.
        const std::string label = "Variable " + std::string(v.name());
        std::string reason = field_refusal(v.refused, "vb", label.c_str(), v.v, kValueRange);
        if (!reason.empty())
            return reason;
    }
    // Block fields tied to variables are shown only when at least one variable is named, so they
    // are checked only then.
    return refused_in_blocks(w.blocks, named_variable_count(w) > 0);
}

// The order of checks decides which verdict is shown when several hold. For example, two untitled
// strategies report DuplicateTitle, not EmptyTitle, because empty titles compare equal first.
RunVerdict run_verdict(const AlgoWindow& window, const std::vector<AlgoWindow>& list)
{
    if (!window.store_problem.empty())
        return RunVerdict::NotStored;
    if (strategy_is_damaged(window))
        return RunVerdict::DamagedValue;
    for (const AlgoWindow& other : list) {
        // Comparing ids keeps a strategy from matching its own title.
        if (other.id != window.id && other.title == window.title)
            return RunVerdict::DuplicateTitle;
    }
    if (window.title.empty())
        return RunVerdict::EmptyTitle;
    if (!variables_named_and_unique(window))
        return RunVerdict::BadVariableNames;
    if (!refused_number_field(window).empty())
        return RunVerdict::RefusedNumber;
    if (uses_missing_variable(window))
        return RunVerdict::MissingVariable;
    if (has_logic_errors(window))
        return RunVerdict::IncompleteLogic;
    if (missing_cmd_target_in(window.blocks, list))
        return RunVerdict::MissingCmdTarget;
    // The filter fails when the by-strategy filter has names recorded as missing, or when a ticked
    // title names no strategy in the list.
    if (window.l_f_i == kByStrategyFilter &&
        (!window.l_f_miss.empty() ||
         std::any_of(window.l_f_s.begin(), window.l_f_s.end(),
                     [&](const std::string& title) { return !names_strategy(list, title); })))
        return RunVerdict::MissingFilterStrategy;
    return RunVerdict::MayRun;
}

std::string run_refusal_reason(const AlgoWindow& window, RunVerdict verdict)
{
    if (verdict == RunVerdict::MayRun)
        return {};
    if (verdict == RunVerdict::RefusedNumber)
        return refused_number_field(window);
    if (verdict == RunVerdict::NotStored)
        return window.store_problem;
    if (verdict == RunVerdict::DamagedValue)
        return damage_refusal(window);
    // Other verdicts reuse the tooltip text without its "Error: " prefix. EmptyTitle, for example,
    // gives "Strategy name is empty".
    std::string_view text = verdict_tooltip(verdict);
    constexpr std::string_view prefix = "Error: ";
    if (text.starts_with(prefix))
        text.remove_prefix(prefix.size());
    return std::string(text);
}

bool uses_missing_variable(const AlgoWindow& window)
{
    return missing_variable_in(window.blocks, window, false, false);
}

bool names_strategy(const std::vector<AlgoWindow>& list, const std::string& title)
{
    return std::any_of(list.begin(), list.end(), [&](const AlgoWindow& w) { return w.title == title; });
}

bool orders_without_limit(const AlgoWindow& window)
{
    constexpr int32_t kNoOrderFilter = 3; // NONE: a run on every pass
    // True only when the budget is off, the filter is kNoOrderFilter, and a SIGNAL of type 0 or 1
    // appears anywhere in the tree.
    if (window.sb_a || window.l_f_i != kNoOrderFilter)
        return false;
    // A std::function lets the lambda call itself. It looks into the children of every block, not
    // only IF blocks.
    std::function<bool(const std::vector<AlgoBlock>&)> orders = [&](const std::vector<AlgoBlock>& blocks) {
        return std::any_of(blocks.begin(), blocks.end(), [&](const AlgoBlock& b) {
            return (b.type == BlockType::SIGNAL && (b.s_t == 0 || b.s_t == 1)) || orders(b.children);
        });
    };
    return orders(window.blocks);
}

std::string manual_run_note(const AlgoWindow& window, int minute)
{
    std::string note;
    if (orders_without_limit(window))
        note = "No budget: it orders at every pass until you press STOP.";
    // The window check needs both times active and a known minute. A negative minute, as
    // local_minute_of_day_now returns on failure, skips it.
    if (window.start_at_active && window.stop_at_active && minute >= 0) {
        const int start = time_to_minutes(buffer_text(window.start_at));
        const int stop = time_to_minutes(buffer_text(window.stop_at));
        // When start is not below stop, the window wraps past midnight. With start 1320 and stop
        // 360, minute 30 is inside because 30 < 360. Equal start and stop make every minute
        // inside.
        const bool inside = start < stop ? (start <= minute && minute < stop) : (minute >= start || minute < stop);
        // A negative result from time_to_minutes means the time could not be read, and no window
        // note is given.
        if (start >= 0 && stop >= 0 && !inside)
            note += std::string(note.empty() ? "" : "\n") + "It is outside its daily window (START AT " + std::string(buffer_text(window.start_at)) +
                   ", STOP AT " + std::string(buffer_text(window.stop_at)) +
                   "): the schedule stops it again at the next minute.";
    }
    std::function<bool(const std::vector<AlgoBlock>&)> has_wait = [&](const std::vector<AlgoBlock>& blocks) {
        return std::any_of(blocks.begin(), blocks.end(),
                           [&](const AlgoBlock& b) { return b.type == BlockType::WAIT || has_wait(b.children); });
    };
    if (has_wait(window.blocks))
        note += std::string(note.empty() ? "" : "\n") +
                "WAIT blocks do not pause: the blocks after them run at once, in the same pass.";
    return note;
}

int local_minute_of_day_now()
{
    const SystemStrategyClock clock;
    std::tm local{};
    // -1 when the local time cannot be had; callers then skip the window note.
    if (!clock.local_time(clock.now_ms(), local))
        return -1;
    // Minutes since local midnight, 0 through 1439.
    return local.tm_hour * 60 + local.tm_min;
}

std::string manual_stop_note(const AlgoWindow& window)
{
    constexpr const char* kNoCommand = "Other strategies' RUN cannot start it; only Run does.";
    // Without an active START AT that can be read, only the short text is given.
    if (!window.start_at_active || time_to_minutes(buffer_text(window.start_at)) < 0)
        return kNoCommand;
    const std::string at(buffer_text(window.start_at));
    return "It stays stopped until the schedule's next START AT (" + at + "), or until Run. " +
           "Other strategies' RUN cannot start it.";
}

bool answers_order(const AlgoWindow& w, const Order& order)
{
    // Side 0 answers BUY orders; any other side answers SELL orders.
    if (order.side != (w.side == 0 ? "BUY" : "SELL"))
        return false;
    bool passes = false;
    // Filter values other than 0, kByStrategyFilter and 2 (NONE) answer nothing.
    switch (w.l_f_i) {
    case 0: passes = true; break;                                           // ALL ORDERS
    case kByStrategyFilter: passes = w.l_f_s.count(order.strategy_name) != 0; break; // the ticked strategies
    case 2: passes = order.strategy_name.empty(); break;                    // MANUAL ONLY
    default: return false;                                                  // NONE
    }
    if (!passes)
        return false;
    // An order without a parent passes. An order answering another order passes only when this
    // strategy did not place it. The owner is matched by persistent id when the order has one,
    // otherwise by title.
    if (order.parent_order_id == 0)
        return true;
    const bool own = order.strategy_id != 0 ? order.strategy_id == w.strategy_id : order.strategy_name == w.title;
    return !own;
}

std::string answered_at_start_note(const AlgoWindow& w, const std::vector<Order>& orders)
{
    int count = 0;
    double quantity = 0.0;
    for (const Order& o : orders) {
        // Only filled, not yet handled orders of the strategy's ticker are counted. Non-finite
        // amounts add to the count but not to the quantity.
        if (o.symbol != w.ticker || !o.filled || o.handled || !answers_order(w, o))
            continue;
        ++count;
        if (std::isfinite(o.amount))
            quantity += o.amount;
    }
    if (count == 0)
        return {};
    const char* side = w.side == 0 ? "BUY" : "SELL";
    return "It will answer " + std::to_string(count) + " filled " + side + (count == 1 ? " order, " : " orders, ") +
           NumberText::amount(quantity) + " " + Paper::base_asset(w.ticker) + ", now.";
}

const char* price_wait_text(const AlgoWindow& window)
{
    switch (window.price_wait) {
    case PriceWait::None: return "";
    case PriceWait::NoSymbolPrice: return "Waiting for a live price: is the symbol on the watch list?";
    case PriceWait::SymbolSilent: return "Waiting for a live price: the symbol's price stopped coming";
    case PriceWait::StreamConnecting: return "Waiting for a live price: the market stream is connecting";
    case PriceWait::StreamReconnecting: return "Waiting for a live price: the market stream is reconnecting";
    }
    return "";
}

const char* run_button_tooltip(const AlgoWindow& window, const std::vector<AlgoWindow>& list)
{
    if (waits_for_price(window)) {
        // A thread_local buffer keeps the returned pointer valid until the next call of this
        // branch on the same thread. Each branch has a buffer of its own.
        thread_local std::string text;
        text = std::string("Stop. ") + price_wait_text(window);
        return text.c_str();
    }
    if (window.running)
        return "Stop";
    // Shown as running while not running itself: another strategy's RUN keeps restarting it.
    if (shows_running(window)) {
        thread_local std::string text;
        text = "Stop: " + window.restarted_by + "'s RUN keeps restarting it";
        return text.c_str();
    }
    const RunVerdict verdict = run_verdict(window, list);
    // These three verdicts carry reasons specific to the strategy, so the tooltip shows the full
    // reason instead of the fixed text.
    if (verdict == RunVerdict::RefusedNumber || verdict == RunVerdict::DamagedValue ||
        verdict == RunVerdict::NotStored) {
        thread_local std::string text;
        text = "Error: " + run_refusal_reason(window, verdict);
        return text.c_str();
    }
    return verdict_tooltip(verdict);
}
