#include "strategy/strategy_executor.h"

#include "core/number_text.h"
#include "strategy/block_tree.h"
#include "strategy/run_log_history.h"
#include "strategy/script_generator.h"
#include "strategy/strategy_budget.h"
#include "strategy/strategy_checks.h"
#include "strategy/strategy_files.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

namespace {

constexpr double kUnsetBuyBase = 0.0;

constexpr int32_t kNoOrders = 3; // the order filter NONE: one run per pass, answering nothing

// "0.4 s", "59.9 s", "12 min 5 s", "3 h 20 min".
std::string duration_text(int64_t ms)
{
    char text[64];
    if (ms < 60'000)
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(std::max<int64_t>(ms, 0)) / 1000.0);
    else if (ms < 3'600'000)
        std::snprintf(text, sizeof text, "%lld min %lld s", static_cast<long long>(ms / 60'000),
                      static_cast<long long>(ms / 1000 % 60));
    else
        std::snprintf(text, sizeof text, "%lld h %lld min", static_cast<long long>(ms / 3'600'000),
                      static_cast<long long>(ms / 60'000 % 60));
    return text;
}

// What a [REPEAT] line adds when the folded passes' figures moved: the last ones that
// differed from the lines written, so the summary shows where they went.
std::string moved_figures_text(const std::vector<std::string>& last_figures, const std::vector<std::string>& written)
{
    for (size_t i = 0; i < last_figures.size() && i < written.size(); ++i) {
        if (last_figures[i] != written[i])
            return "; the figures moved, the last: " + last_figures[i];
    }
    return {};
}

// Who started or stopped a strategy, appended to its START or END line.
constexpr std::string_view kSchedulePrefix = " | SCHEDULE (";
std::string schedule_reason(std::string_view time_text)
{
    return std::string(kSchedulePrefix) + std::string(time_text) + ")";
}
constexpr const char* kUserReason = " | USER";
constexpr std::string_view kRunByPrefix = " | RUN BY ";
constexpr std::string_view kStopByPrefix = " | STOP BY ";
std::string command_reason(bool run, const std::string& asker)
{
    return std::string(run ? kRunByPrefix : kStopByPrefix) + asker;
}
// " | RUN BY STORM" as "RUN BY STORM".
std::string_view reason_words(std::string_view reason)
{
    constexpr std::string_view separator = " | ";
    return reason.starts_with(separator) ? reason.substr(separator.size()) : reason;
}

// The run-log line of a pass that cannot run a strategy, and its cause.
struct PriceWaitLine {
    PriceWait wait;
    std::string line;
};
PriceWaitLine price_wait_line(PriceFeed feed, const AlgoWindow& s, double price,
                              std::optional<std::chrono::milliseconds> silent)
{
    switch (feed) {
    case PriceFeed::Connecting: return {PriceWait::StreamConnecting, "[NO PRICE] connecting"};
    case PriceFeed::Reconnecting: return {PriceWait::StreamReconnecting, "[NO PRICE] reconnecting"};
    case PriceFeed::Live: break;
    }
    if (price > 0.0)
        return {PriceWait::None, {}};
    if (silent)
        return {PriceWait::SymbolSilent, "[NO PRICE] " + s.ticker + ": its price stopped coming (the last came " +
                                             duration_text(silent->count()) + " ago)"};
    return {PriceWait::NoSymbolPrice, "[NO PRICE] " + s.ticker + ": waiting for a live price (is it on the watch list?)"};
}

// A skip says why an order was not placed; its figures (the amount, the price, the
// budget) move with the price while the reason stays. Two skips with the same words
// and other figures are the same skip.
bool is_skip_line(std::string_view line)
{
    return line.starts_with("[SIGNAL SKIP] ");
}

bool same_skip(std::string_view a, std::string_view b)
{
    const auto figure = [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digit_a = a[i] >= '0' && a[i] <= '9';
        const bool digit_b = b[j] >= '0' && b[j] <= '9';
        if (digit_a && digit_b) { // a figure on both sides: skip both, whatever they read
            while (i < a.size() && figure(a[i]))
                ++i;
            while (j < b.size() && figure(b[j]))
                ++j;
            continue;
        }
        if (a[i] != b[j])
            return false;
        ++i, ++j;
    }
    return i == a.size() && j == b.size();
}

} // namespace

bool same_pass_lines(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        if (!is_skip_line(a[i]) || !is_skip_line(b[i]) || !same_skip(a[i], b[i]))
            return false;
    }
    return true;
}

StrategyExecutor::StrategyExecutor(NodeChainEditor& editor, LuaScriptEngine& engine, const StrategyClock& clock)
    : editor_(editor), engine_(engine), clock_(clock),
      append_log_([&editor](const std::string& account, const std::string& title, const std::string& line) {
          (editor.files ? *editor.files : StrategyFiles::global()).append_log(account, title, line);
      }),
      script_source_([](const AlgoWindow& s) { return ScriptGenerator::generate(s.blocks, s); }),
      save_([&editor] { editor.save(); })
{
}

StrategyExecutor::~StrategyExecutor()
{
    // Only a thread this executor started is stopped: the process-wide executor may
    // be destroyed after the editor it refers to (their order across files is not
    // defined), and it must not touch it then.
    if (started_)
        stop_execution_thread();
}

// ---- The thread -------------------------------------------------------------------------

void StrategyExecutor::start_execution_thread(StrategyMarket& market)
{
    if (editor_.exec_running.exchange(true))
        return;
    started_ = true;
    editor_.exec_thread = std::thread([this, &market] { execution_loop(market); });
}

void StrategyExecutor::stop_execution_thread()
{
    {
        // Under exec_mutex, so the thread cannot miss the change between its check and its wait.
        std::lock_guard<std::mutex> lock(editor_.exec_mutex);
        editor_.exec_running = false;
    }
    editor_.exec_cv.notify_all();
    if (editor_.exec_thread.joinable())
        editor_.exec_thread.join();
    started_ = false;
}

void StrategyExecutor::notify_data_changed()
{
    editor_.data_changed = true;
    editor_.exec_cv.notify_one();
}

void StrategyExecutor::execution_loop(StrategyMarket& market)
{
    while (editor_.exec_running) {
        {
            std::unique_lock<std::mutex> lock(editor_.exec_mutex);
            const auto deadline = std::chrono::steady_clock::now() + kTick;
            editor_.exec_cv.wait_until(lock, deadline,
                                       [this] { return !editor_.exec_running || editor_.data_changed; });
            if (!editor_.exec_running)
                return;
            editor_.data_changed = false;
        }
        market.refresh_ticker_snapshot();
        run_strategies(market);
    }
}

// ---- One pass ----------------------------------------------------------------------------

void StrategyExecutor::run_strategies(StrategyMarket& market)
{
    const int64_t now = clock_.now_ms();
    std::vector<int64_t> ids; // the runtime ids of the list, in list order
    bool budget_moved = false;
    {
        auto guard = editor_.lock_strategies();
        // Nothing runs before every budget holds what the account's file says it spent.
        if (!catch_up_budgets_locked(market, budget_moved)) {
            guard.unlock();
            save_budgets(market, budget_moved);
            return;
        }
        std::tm local{};
        if (clock_.local_time(now, local))
            apply_schedules(now, local);
        ids.reserve(editor_.strategies.size());
        for (const AlgoWindow& s : editor_.strategies)
            ids.push_back(s.id);
    }
    // Whether prices are live is asked once per pass: every strategy of the pass sees
    // the same answer.
    const PriceFeed feed = market.price_feed();
    // The guard is taken for one strategy's runs at a time and let go between two runs
    // whenever the window waits for it (run_strategy), so the window waits at most for
    // one run. Meanwhile the UI may change the list: each strategy is looked up again by
    // its runtime id.
    for (const int64_t id : ids) {
        // A window that asked while the last strategy ran has the guard first: a mutex
        // let go goes mostly to the thread that let it go, taking it again at once.
        yield_to_waiters();
        auto guard = editor_.lock_strategies();
        AlgoWindow* s = find_strategy(id);
        if (!s)
            continue;
        if (s->running && !s->script.empty()) {
            budget_moved |= run_strategy(guard, id, market, now, feed);
        } else if (!s->running) {
            // Nothing restarted it for a while: the series is over; say how long it was.
            if (s->run_repeat.count > 0 && now - s->run_repeat.last_ms >= kRunRepeatQuiet.count())
                write_run_repeat_summary(*s);
            if (!s->restarted_by.empty() && now - s->restarted_ms >= kRestartShown.count())
                s->restarted_by.clear();
        }
    }
    save_budgets(market, budget_moved);
}

void StrategyExecutor::save_budgets(StrategyMarket& market, bool budget_moved)
{
    // A remaining budget goes on across starts and restarts, so what the pass spent or
    // was credited is saved (on the editor's writer thread): a restart must not find
    // more than was left. The strategies file is written only once the account file
    // holds the pass's orders (the writer waits for them, see main), so it never counts
    // a sale the account's file does not hold; orders the account's file holds and the
    // strategies file does not count yet are counted again after a restart
    // (catch_up_budgets).
    if (budget_moved && save_)
        save_();
    // The pass's orders reach the account file (one coalesced write) before the next
    // pass, and without the guard, so the UI never waits for the disk.
    market.await_saved();
    if (budget_moved)
        editor_.flush();
}

AlgoWindow* StrategyExecutor::find_strategy(int64_t id)
{
    for (AlgoWindow& s : editor_.strategies) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

bool StrategyExecutor::catch_up_budgets_locked(StrategyMarket& market, bool& budget_moved)
{
    std::vector<AlgoWindow*> behind;
    for (AlgoWindow& s : editor_.strategies) {
        if (s.sb_caught_up)
            continue;
        // A budget switched off counts nothing; switched on later, it starts afresh.
        if (s.sb_a)
            behind.push_back(&s);
        else
            s.sb_caught_up = true;
    }
    if (behind.empty())
        return true;
    const std::optional<std::vector<Order>> orders = market.account_orders(editor_.account);
    if (!orders)
        return false; // the client has not read this account's orders yet
    for (const BudgetCatchUp& c : catch_up_budgets(editor_.strategies, behind, *orders)) {
        AlgoWindow& s = *c.strategy;
        // What has filled of it comes in now, as it did when it was placed.
        StrategyBudget(s).settle_between_runs(market);
        const char* unit = s.sb_t == 1 ? "" : " USDT";
        if (c.missing != 0) {
            write_single_line(s, "[BUDGET] order " + std::to_string(c.missing) +
                                     ", the last this budget was charged for, is not in the account's file: the "
                                     "program ended before it was saved, so it was never placed; what it was "
                                     "charged stays spent");
        }
        if (c.orders > 0 || c.sales > 0) {
            std::string line = "[BUDGET] the account's file holds ";
            if (c.orders > 0)
                line += std::to_string(c.orders) + (c.orders == 1 ? " order" : " orders") + " of this strategy (" +
                        NumberText::amount(c.charged) + unit + " charged)";
            if (c.orders > 0 && c.sales > 0)
                line += " and ";
            if (c.sales > 0)
                line += std::to_string(c.sales) + (c.sales == 1 ? " sale" : " sales") + " answering its buys";
            line += " placed after its remaining budget was last saved: counted now, " +
                    std::string(NumberText::amount(s.sb_r)) + unit + " left";
            write_single_line(s, line);
            budget_moved = true;
        }
    }
    for (AlgoWindow* s : behind)
        s->sb_caught_up = true;
    return true;
}

void StrategyExecutor::apply_schedules(int64_t, const std::tm& local)
{
    const int minute = local.tm_hour * 60 + local.tm_min;
    if (minute == editor_.last_schedule_minute)
        return;
    // A one-shot schedule remembers the day with the minute, so it fires again tomorrow.
    const int64_t minute_stamp = local_minute_stamp(local);
    for (AlgoWindow& s : editor_.strategies)
        apply_schedule(s, minute, minute_stamp);
    editor_.last_schedule_minute = minute;
}

void StrategyExecutor::apply_schedule(AlgoWindow& s, int m, int64_t minute_stamp)
{
    const int start = time_to_minutes(buffer_text(s.start_at));
    const int stop = time_to_minutes(buffer_text(s.stop_at));
    // A stop by the user holds until the next START AT after it. A stop stamped later
    // than now (a damaged file, a clock that was ahead) counts from now, so it ends at
    // the next START AT too.
    if (s.stop_hold > minute_stamp)
        s.stop_hold = minute_stamp;
    const bool held = s.stop_hold >= 0 && (start < 0 || minute_stamp < next_stamp_at(s.stop_hold, start));
    if (s.start_at_active && s.stop_at_active) {
        if (start < 0 || stop < 0) {
            // No window without both times: nothing starts or stops by it. At a START AT
            // that reads, the refusal says why (the Run button's checks refuse it).
            if (m == start && !s.running && !held)
                schedule_start(s, m == start, minute_stamp);
            return;
        }
        // A window that wraps past midnight when start >= stop; equal times: all day.
        const bool belongs_running = start < stop ? (start <= m && m < stop) : (m >= start || m < stop);
        if (belongs_running && !s.running && !held)
            schedule_start(s, m == start, minute_stamp);
        else if (!belongs_running && s.running)
            set_running(s, false, schedule_reason(buffer_text(s.stop_at)));
    } else if (s.start_at_active) {
        if (m == start && !s.running && !held && s.start_fired_minute != minute_stamp) {
            schedule_start(s, true, minute_stamp);
            s.start_fired_minute = static_cast<int32_t>(minute_stamp);
        }
    } else if (s.stop_at_active) {
        if (m == stop && s.running && s.stop_fired_minute != minute_stamp) {
            set_running(s, false, schedule_reason(buffer_text(s.stop_at)));
            s.stop_fired_minute = minute_stamp;
        }
    }
}

void StrategyExecutor::schedule_start(AlgoWindow& s, bool at_start_at, int64_t minute_stamp)
{
    // The Run button's checks hold for the schedule too. A refusal is said once per
    // reason, not at every minute the window asks again.
    const RunVerdict verdict = run_verdict(s, editor_.strategies);
    if (verdict != RunVerdict::MayRun) {
        const std::string line = "[SCHEDULE] START AT " + std::string(buffer_text(s.start_at)) +
                                 " refused: " + run_refusal_reason(s, verdict);
        if (line != s.schedule_refusal)
            write_single_line(s, line);
        s.schedule_refusal = line;
        return;
    }
    s.schedule_refusal.clear();
    // The budget starts afresh once per window, at its START AT; a start later inside
    // the window (after a STOP SELF, or the first after the program started) goes on
    // with what remains.
    if (at_start_at && s.sb_refill != minute_stamp) {
        refill_budget(s);
        s.sb_refill = minute_stamp;
        s.pnl_ss = clock_.now_ms(); // and so does its statistics session
    }
    set_running(s, true, schedule_reason(buffer_text(s.start_at)));
}

void StrategyExecutor::set_running(AlgoWindow& s, bool run, std::string reason)
{
    s.run_reason = std::move(reason);
    s.running = run;
    toggled(s, run);
}

void StrategyExecutor::refill_budget(AlgoWindow& s) const
{
    StrategyBudget(s).refill(clock_.now_ms());
}

std::vector<StrategyTempOrder> StrategyExecutor::orders_to_answer(const AlgoWindow& s, StrategyMarket& market) const
{
    std::vector<StrategyTempOrder> answered;
    if (s.l_f_i == kNoOrders)
        return answered;
    for (const Order& order : market.unhandled_fills(s.ticker)) {
        if (!answers_order(s, order))
            continue;
        StrategyTempOrder t{order.orderId, order.side, order.price, order.amount, 0.0, 0.0};
        if (auto it = s.obl.find(order.orderId); it != s.obl.end()) {
            t.base = it->second.base;
            t.level = it->second.level;
        } else {
            t.base = t.level = order.side == "BUY" ? kUnsetBuyBase : LuaScriptEngine::kUnsetSellBase;
        }
        answered.push_back(std::move(t));
    }
    return answered;
}

void StrategyExecutor::write_start(AlgoWindow& s, double price, int64_t now)
{
    s.run_start_ms = now;
    std::string start_line = "--- START " + format_run_log_time(clock_, now) + s.run_reason + " ---";
    RunRepeat& r = s.run_repeat;
    r.start_ms = now;
    r.start_price = price;
    if (r.holding)
        r.start_line = std::move(start_line);
    else
        put_single_line(s, start_line);
    s.run_reason.clear();
    std::map<std::string, double> initial;
    for (const StrategyVariable& v : s.vars) {
        if (!v.name().empty())
            initial[std::string(v.name())] = v.v;
    }
    engine_.initialize_strategy_vars(s.title, initial);
}

void StrategyExecutor::yield_to_waiters() const
{
    // Until the waiters hold it (they stop counting as such then). Bounded: a guard this
    // thread still held further out would never let them in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (editor_.guard_wanted() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

void StrategyExecutor::let_waiters_in(std::unique_lock<std::recursive_mutex>& guard)
{
    if (!editor_.guard_wanted())
        return;
    guard.unlock();
    yield_to_waiters();
    guard.lock();
}

void StrategyExecutor::write_open_pass(AlgoWindow& s)
{
    if (open_pass_.id != s.id || open_pass_.lines.empty())
        return;
    write_pass(s, open_pass_.price, open_pass_.now, std::move(open_pass_.lines), open_pass_.placed_order);
    open_pass_.lines.clear();
    open_pass_.placed_order = false;
}

bool StrategyExecutor::run_strategy(std::unique_lock<std::recursive_mutex>& guard, int64_t id, StrategyMarket& market,
                                    int64_t now, PriceFeed feed)
{
    AlgoWindow* s = find_strategy(id);
    const double remaining = s->sb_r;
    // A run held back lasts one pass: a second one shows it is no quick restart.
    if (s->run_repeat.holding && s->run_start_ms != 0)
        release_held_run(*s);
    const double price = feed == PriceFeed::Live ? market.strategy_price(s->ticker) : 0.0;
    // The run's START line comes first, also when it cannot run yet for want of a price.
    if (s->run_start_ms == 0)
        write_start(*s, price, now);
    const auto silent = price > 0.0 ? std::nullopt : market.price_silent_for(s->ticker);
    if (PriceWaitLine wait = price_wait_line(feed, *s, price, silent); wait.wait != PriceWait::None) {
        // Nothing runs on a price that is not live: a frozen price would trade at what
        // the market was minutes ago. Said once per wait, not on every pass.
        if (s->price_wait != wait.wait)
            write_single_line(*s, wait.line);
        s->price_wait = wait.wait;
        return false;
    }
    s->price_wait = PriceWait::None;
    std::vector<StrategyTempOrder> orders = orders_to_answer(*s, market);
    StrategyBudget(*s).settle_between_runs(market);
    bool budget_moved = s->sb_r != remaining;

    // What the runs log waits in open_pass_ until they are over: one tick block. A stop
    // between two runs (the window's, while the guard is let go) writes it first.
    open_pass_ = OpenPass{id, price, now, {}, false};
    std::vector<PendingCommand> commands;
    const std::string title = s->title;
    const std::string ticker = s->ticker;
    const int64_t run_start = s->run_start_ms;
    const size_t runs = s->l_f_i == kNoOrders ? 1 : orders.size();
    for (size_t i = 0; i < runs; ++i) {
        if (i > 0) {
            let_waiters_in(guard);
            s = find_strategy(id);
            // Stopped, restarted, renamed or moved to another symbol meanwhile: the rest
            // of its runs belongs to a run that is over.
            if (!s || !s->running || s->run_start_ms != run_start || s->title != title || s->ticker != ticker)
                break;
        }
        engine_.set_run_log_callback([this](const std::string& line) { open_pass_.lines.push_back(line); });
        // A start passes the Run button's checks; a refused command is logged by the run.
        engine_.set_cmd_callback([this, s, &commands](const std::string& command, const std::string& target) {
            std::string refusal;
            if (command_target(*s, command, target, refusal))
                commands.push_back({command, target});
            return refusal;
        });
        StrategyBudget budget(*s);
        const double before = s->sb_r;
        const uint64_t placed = engine_.orders_placed();
        engine_.set_budget_context(&budget, s->ob_t, effective_order_budget_unit(*s));
        engine_.update_market_data(s->ticker, price, 0.0);
        if (s->l_f_i == kNoOrders) {
            engine_.set_order_context(s->ticker, nullptr, 0, s->title, s->strategy_id, &s->lp_t);
            engine_.set_order_globals(0.0, 0.0, s->ob_v);
        } else {
            engine_.set_order_context(s->ticker, &orders, static_cast<int32_t>(i), s->title, s->strategy_id,
                                      &s->lp_t);
            engine_.set_order_globals(orders[i].price, orders[i].amount, s->ob_v);
        }
        engine_.execute_compiled(s->title);
        // The context points into `orders`, `budget` and the strategy, which may go
        // before the next run.
        engine_.set_order_context(ticker, nullptr, 0, title, 0, nullptr);
        engine_.set_budget_context(nullptr, 0, 0);
        engine_.set_run_log_callback({});
        engine_.set_cmd_callback({});
        if (s->l_f_i != kNoOrders)
            s->obl[orders[i].order_id] = {orders[i].base, orders[i].level};
        open_pass_.placed_order |= engine_.orders_placed() != placed;
        budget_moved |= s->sb_r != before;
    }
    if (s) {
        write_open_pass(*s);
        // A run the window stopped (or restarted) between two runs: its user's word
        // holds over what its own runs asked for itself before.
        if (!s->running || s->run_start_ms != run_start)
            std::erase_if(commands, [&](const PendingCommand& c) { return c.target == "SELF" || c.target == title; });
        // Starts and stops asked for by the runs take effect now that no run holds the
        // engine lock; after the tick block, whose lines were produced before them.
        apply_commands(*s, commands);
    }
    open_pass_ = OpenPass{};
    return budget_moved;
}

AlgoWindow* StrategyExecutor::command_target(AlgoWindow& s, const std::string& command, const std::string& target,
                                             std::string& refusal) const
{
    refusal.clear();
    // SELF is the strategy whose script runs, whatever other strategies are called.
    if (target == "SELF")
        return &s;
    const std::string head = "[CMD REFUSED] " + std::string(command == "RUN" ? "RUN " : "STOP ") + target + ": ";
    // A target that was gone is not another strategy that took its title since.
    if (names_missing_target(s.blocks, target)) {
        refusal = head + "the strategy it named is gone; choose a target";
        return nullptr;
    }
    AlgoWindow* found = nullptr;
    for (AlgoWindow& other : editor_.strategies) {
        if (other.title != target)
            continue;
        // Never one of them by list order: the one meant cannot be told.
        if (found) {
            refusal = head + "two strategies have this title";
            return nullptr;
        }
        found = &other;
    }
    if (!found) {
        refusal = head + "no strategy has this name";
        return nullptr;
    }
    if (command != "RUN" || found->running)
        return found;
    // The user's STOP holds against every start but the user's own.
    if (found->stop_hold >= 0) {
        refusal = head + "stopped by the user";
        return nullptr;
    }
    if (const RunVerdict verdict = run_verdict(*found, editor_.strategies); verdict != RunVerdict::MayRun) {
        refusal = head + run_refusal_reason(*found, verdict);
        return nullptr;
    }
    return found;
}

void StrategyExecutor::apply_commands(AlgoWindow& s, const std::vector<PendingCommand>& commands)
{
    const std::string self = s.title; // `s` itself may be stopped below
    for (const PendingCommand& c : commands) {
        // An earlier command of the same run may have stopped a strategy this one starts.
        std::string refusal;
        AlgoWindow* target = command_target(s, c.command, c.target, refusal);
        if (!target) {
            write_single_line(s, refusal);
            continue;
        }
        const bool run = c.command == "RUN";
        if (run && target != &s) {
            // It keeps restarting it: the target shows as running meanwhile.
            target->restarted_by = self;
            target->restarted_ms = clock_.now_ms();
        }
        if (target->running != run)
            set_running(*target, run, command_reason(run, self));
    }
}

// ---- Start and stop -------------------------------------------------------------------------

void StrategyExecutor::on_strategy_run_toggled(AlgoWindow& s, bool start)
{
    // The user's start or stop: not the schedule's, whatever reason a start by the
    // schedule left unsaid (it is said with the first pass that has a price).
    s.run_reason = kUserReason;
    s.restarted_by.clear();
    if (start) {
        // Only the user's Run gives the whole budget back (and lifts a STOP hold).
        refill_budget(s);
    } else {
        // The user's stop holds: another strategy's RUN is refused, and the schedule
        // starts it again only at its next START AT. Saved, so a restart keeps it too.
        set_user_hold(s);
    }
    toggled(s, start);
    if (save_)
        save_();
}

void StrategyExecutor::hold_stop(AlgoWindow& s)
{
    if (s.running)
        return;
    write_run_repeat_summary(s);
    // The trader's STOP is in the strategy's own log, as a stop of a running one is
    // (its END line): here it had ended between two restarts, so nothing else says it.
    std::string line = "--- STOP " + format_run_log_time(clock_, clock_.now_ms()) + kUserReason + ": held";
    if (!s.restarted_by.empty())
        line += ", RUN BY " + s.restarted_by + " is refused";
    write_single_line(s, line + " ---");
    s.restarted_by.clear();
    set_user_hold(s);
    if (save_)
        save_();
}

void StrategyExecutor::set_user_hold(AlgoWindow& s) const
{
    std::tm local{};
    const int64_t now = clock_.now_ms();
    s.stop_hold = clock_.local_time(now, local) ? local_minute_stamp(local) : std::max<int64_t>(now / 60'000, 0);
}

void StrategyExecutor::toggled(AlgoWindow& s, bool start)
{
    const int64_t now = clock_.now_ms();
    if (start) {
        // A run another strategy or the schedule started is watched: it may repeat the
        // last such run (held back until it shows whether it does) or become the one
        // later runs are compared with. The user's start ends a series of repeats.
        RunRepeat& r = s.run_repeat;
        r.start_line.clear();
        r.has_pass = false;
        r.pass_lines.clear();
        if (s.run_reason.starts_with(kRunByPrefix) || s.run_reason.starts_with(kSchedulePrefix)) {
            r.watching = true;
            r.holding = r.known;
            r.start_reason = s.run_reason;
        } else {
            write_run_repeat_summary(s);
            r.known = r.watching = r.holding = false;
        }
        s.stop_hold = -1;
        // What runs is generated from the blocks now, never a text read from a file.
        if (script_source_)
            s.script = script_source_(s);
        engine_.compile_script(s.title, s.script);
        s.last_tick_price = 0.0;
        s.run_start_ms = 0;
        s.run_stop_ms = 0;
        s.lp_t = now; // only signal events after the start count
        s.log_sel_start = LogPos{};
        s.log_sel_end = LogPos{};
        s.log_selecting = false;
        // The statistics session goes with the budget: it starts afresh with the
        // trader's Run or at a window's START AT (schedule_start); another strategy's
        // RUN and the schedule's restart inside its window continue it (a strategy
        // restarted on every pass or minute would otherwise always read a session of 0).
        const bool restart = s.run_reason.starts_with(kRunByPrefix) || s.run_reason.starts_with(kSchedulePrefix);
        if (!restart || s.pnl_ss < 1)
            s.pnl_ss = now;
        s.pass_repeat = PassRepeat{};
        s.price_wait = PriceWait::None;
    } else {
        // A stop between two runs of a pass (the window's, while the pass lets it in):
        // what the runs before it logged comes before its END line.
        write_open_pass(s);
        write_repeat_summary(s);
        s.run_stop_ms = now;
        if (!fold_held_run(s, now))
            put_single_line(s, "--- END " + format_run_log_time(clock_, now) + s.run_reason + " ---");
        s.run_reason.clear();
        engine_.clear_strategy_vars(s.title);
    }
}

void StrategyExecutor::recompile(AlgoWindow& s)
{
    if (!s.running)
        return;
    if (script_source_)
        s.script = script_source_(s);
    engine_.compile_script(s.title, s.script);
}

void StrategyExecutor::stop_all_strategies()
{
    {
        auto guard = editor_.lock_strategies();
        for (AlgoWindow& s : editor_.strategies) {
            if (s.running) {
                toggled(s, false); // not the user's stop: the schedules go on after a restart
                s.running = false;
            }
            write_run_repeat_summary(s); // runs counted since the last one written
        }
    }
    // Without the guard: the save takes it to build its text, then hands the text to the
    // editor's writer thread.
    if (save_)
        save_();
}

void StrategyExecutor::follow_account(const std::string& account, const std::vector<std::string>& watch_list,
                                      const NodeChainEditor::OrderIdMigration& migrate)
{
    bool other_account = false;
    {
        auto guard = editor_.lock_strategies();
        other_account = editor_.loaded && editor_.account != account;
    }
    if (other_account)
        stop_all_strategies();
    editor_.ensure_loaded_for_account(account, watch_list, migrate);
}

// ---- Run log ---------------------------------------------------------------------------------

void StrategyExecutor::append_to_file(const AlgoWindow& s, const std::string& line)
{
    if (append_log_)
        append_log_(editor_.account, s.title, line);
}

void StrategyExecutor::write_single_line(AlgoWindow& s, const std::string& line)
{
    // What was held back or counted happened before this line; a run with a line of
    // its own is no repeat.
    if (s.run_repeat.holding)
        release_held_run(s);
    else
        write_run_repeat_summary(s);
    s.run_repeat.watching = false;
    put_single_line(s, line);
}

void StrategyExecutor::put_single_line(AlgoWindow& s, const std::string& line)
{
    s.run_log.insert(s.run_log.begin(), parse_log_line_into_segments(line));
    append_to_file(s, line);
    // START and END lines alone do not cut the log at its cap, but they do not grow it
    // without end either (a strategy restarted again and again, its runs all different).
    if (s.run_log.size() > 2 * kRunLogCap)
        trim_run_log(s.run_log, kRunLogCap, kRunLogCap);
}

void StrategyExecutor::write_pass(AlgoWindow& s, double price, int64_t now, std::vector<std::string> lines,
                                  bool placed_order)
{
    if (RunRepeat& r = s.run_repeat; r.watching) {
        // A run that repeats another writes one pass at most and places no order
        // (every order shows at once). Held back, that pass waits with the run.
        if (placed_order || r.has_pass) {
            release_held_run(s);
            r.watching = false;
        } else {
            r.has_pass = true;
            r.pass_price = price;
            r.pass_ms = now;
            r.pass_lines = lines;
            if (r.holding)
                return;
        }
    }
    PassRepeat& r = s.pass_repeat;
    // A pass that placed an order is always written: every order shows in the log,
    // however alike two of them read. A refused or skipped one placed nothing: passes
    // that repeat it fold like any other (it is retried on every pass), also when only
    // its figures moved with the price ("Insufficient Budget! Req: ...").
    if (!placed_order && !r.lines.empty() && same_pass_lines(lines, r.lines)) {
        if (r.count == 0)
            r.first_ms = now;
        ++r.count;
        r.last_ms = now;
        r.last_price = price;
        if (lines != r.lines)
            r.last_figures = std::move(lines);
        else
            r.last_figures.clear();
        // A condition that holds for hours still shows now and then that it does.
        if (now - r.first_ms >= kRepeatSummaryEvery.count())
            write_repeat_summary(s);
        return;
    }
    write_repeat_summary(s);
    write_tick_block(s, price, now, lines);
    r.lines = std::move(lines);
    r.written_ms = now;
}

void StrategyExecutor::write_repeat_summary(AlgoWindow& s)
{
    PassRepeat& r = s.pass_repeat;
    if (r.count == 0)
        return;
    std::string line = "[REPEAT] " + std::to_string(r.count) + (r.count == 1 ? " pass" : " passes") +
                       " repeated the lines of " + format_run_log_time(clock_, r.written_ms) + " over " +
                       duration_text(r.last_ms - r.first_ms);
    line += moved_figures_text(r.last_figures, r.lines);
    r.count = 0;
    r.last_figures.clear();
    write_tick_block(s, r.last_price, r.last_ms, {line});
}

void StrategyExecutor::release_held_run(AlgoWindow& s)
{
    RunRepeat& r = s.run_repeat;
    if (!r.holding)
        return;
    r.holding = false;
    write_run_repeat_summary(s);
    if (!r.start_line.empty())
        put_single_line(s, r.start_line);
    r.start_line.clear();
    if (r.has_pass) {
        write_tick_block(s, r.pass_price, r.pass_ms, r.pass_lines);
        s.pass_repeat.lines = r.pass_lines; // later passes fold against it
        s.pass_repeat.written_ms = r.pass_ms;
    }
}

bool StrategyExecutor::fold_held_run(AlgoWindow& s, int64_t now)
{
    RunRepeat& r = s.run_repeat;
    const bool stopped_by_script = s.run_reason.starts_with(kStopByPrefix);
    if (r.holding && stopped_by_script && r.start_reason == r.last_start_reason &&
        s.run_reason == r.last_end_reason && r.has_pass == r.last_has_pass &&
        same_pass_lines(r.pass_lines, r.last_lines)) {
        if (r.count == 0)
            r.first_ms = now;
        ++r.count;
        r.last_ms = now;
        r.last_price = r.has_pass ? r.pass_price : r.start_price;
        if (r.pass_lines != r.last_lines)
            r.last_figures = r.pass_lines;
        else
            r.last_figures.clear();
        r.holding = r.watching = false;
        // A restart that goes on for hours still shows now and then that it does.
        if (now - r.first_ms >= kRepeatSummaryEvery.count())
            write_run_repeat_summary(s);
        return true;
    }
    // Written (after the runs counted before it); a run a script started and ended,
    // with one pass at most and no order, is the one later runs are compared with.
    write_run_repeat_summary(s);
    r.known = r.watching && stopped_by_script;
    if (r.known) {
        r.last_start_reason = r.start_reason;
        r.last_end_reason = s.run_reason;
        r.last_has_pass = r.has_pass;
        r.last_lines = r.pass_lines;
        r.written_ms = s.run_start_ms != 0 ? r.start_ms : now;
    }
    release_held_run(s);
    r.watching = false;
    return false;
}

void StrategyExecutor::write_run_repeat_summary(AlgoWindow& s)
{
    RunRepeat& r = s.run_repeat;
    if (r.count == 0)
        return;
    std::string line = "[REPEAT] " + std::to_string(r.count) + (r.count == 1 ? " run" : " runs") + " (" +
                       std::string(reason_words(r.last_start_reason)) + ", " +
                       std::string(reason_words(r.last_end_reason)) + ") repeated the run of " +
                       format_run_log_time(clock_, r.written_ms) + " over " + duration_text(r.last_ms - r.first_ms);
    line += moved_figures_text(r.last_figures, r.last_lines);
    r.count = 0;
    r.last_figures.clear();
    write_tick_block(s, r.last_price, r.last_ms, {line});
}

void StrategyExecutor::write_tick_block(AlgoWindow& s, double price, int64_t now,
                                        const std::vector<std::string>& lines)
{
    const double change = s.last_tick_price > 0.0 ? (price - s.last_tick_price) / s.last_tick_price * 100.0 : 0.0;
    char header[512]; // a change of any size fits
    std::snprintf(header, sizeof header, "%s | %s (%+.2f%%)", format_run_log_time(clock_, now).c_str(),
                  NumberText::price(price), change);
    s.last_tick_price = price;

    std::vector<LogEntry> block;
    block.reserve(lines.size() + 1);
    block.push_back(parse_log_line_into_segments(header));
    append_to_file(s, header);
    for (const std::string& line : lines) {
        block.push_back(parse_log_line_into_segments(line));
        append_to_file(s, line);
    }
    s.run_log.insert(s.run_log.begin(), std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
    trim_run_log(s.run_log, kRunLogCap, kRunLogCap);
}

// ---- Process-wide objects -----------------------------------------------------------------------

namespace {
const SystemStrategyClock system_clock_instance;
} // namespace

LuaScriptEngine g_lua;
StrategyExecutor strategy_executor(node_chain_editor, g_lua, system_clock_instance);
