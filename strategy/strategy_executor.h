#pragma once
// The strategy execution thread and everything that starts or stops a strategy.
//
// The thread wakes every 100 ms, or at once when the exchange client reports new
// market data or fills, and makes one pass over the editor's strategies: once per
// local minute it applies the daily START AT / STOP AT schedules; then every running
// strategy's compiled script runs once per filled, unhandled order it answers (or
// once without an order for the filter NONE). Each pass writes the run log: START and
// END lines and tick blocks (a header with the price and its change, then the script's
// lines), newest first in memory and appended to the strategy's log file. A pass
// whose script lines repeat the last written ones (skips whatever their figures), and
// that placed no order, writes nothing; a "[REPEAT]" block sums such passes up later,
// at the latest after an hour, so a strategy that waits writes a few lines an hour.
// The memory keeps the newest 500 entries and the order lines before them. A running
// strategy without a live price for its symbol, or while the market stream is not
// delivering, does not run; it says so once with a "[NO PRICE]" line and shows as
// waiting. BY STRATEGY answers the orders of the strategies ticked in `l_f_s`.
//
// Locks (the order is documented at NodeChainEditor::strategies_mutex): a pass holds
// the strategy list guard for the schedules and then for one strategy's runs at a
// time, letting it go between two runs whenever another thread waits for it (the
// window, each frame), so the window waits for one run at most, and a STOP pressed
// meanwhile takes effect before the strategy's next run (the lines of its runs so far
// are written before its END line). It takes the Lua engine's lock for each script
// operation; script commands that start or stop a strategy are recorded during the run
// and applied after the strategy's runs, when the engine lock is free again. A start
// passes the Run button's checks first; a refused command writes why in the asking
// strategy's run log.
//
// Every budget moves through StrategyBudget (strategy_budget.h): the script API charges
// orders, the order callback books sales for the budget that paid for the BUY they
// answer, and each pass settles a strategy's waiting sales and BUYs before its runs.
// The remaining budget is set to the budget value only by the user's Run and at the
// schedule's START AT; every other start goes on with what remains, and a pass that
// moved it saves it. After the strategies are read, no strategy runs before every
// budget has counted the orders of the account's file its saved remainder does not
// hold yet (catch_up_budgets), each saying so in its run log.
//
// Script commands: SELF is the strategy whose script runs; a title must name exactly
// one strategy. A strategy that another's RUN restarts again and again shows as running
// between the restarts (AlgoWindow::restarted_by, kept for kRestartShown).
//
// Who started a strategy is on its START line: " | USER", " | SCHEDULE (09:00)" or
// " | RUN BY <strategy>"; END lines likewise (" | STOP BY <strategy>"). A strategy that
// another restarts again and again, each run like the last (started by a RUN, ended by
// a STOP, no order placed), writes its first run whole and then a "[REPEAT] N runs"
// line, at the latest every hour and two minutes after the last restart, instead of a
// START, a tick block and an END each. The schedule restarting, every minute of its
// window, a strategy that stops itself is counted the same way.
#include "strategy/lua_script_engine.h"
#include "strategy/node_chain_editor.h"
#include "strategy/strategy_clock.h"
#include "strategy/strategy_market.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class StrategyExecutor {
public:
    // Appends one line to a strategy's log file (account, strategy title, line); by
    // default to the editor's strategy files.
    using LogAppender = std::function<void(const std::string&, const std::string&, const std::string&)>;
    // The script a strategy runs, made when it starts; by default generated from its
    // blocks (ScriptGenerator), never the text that was read from a file.
    using ScriptSource = std::function<std::string(const AlgoWindow&)>;
    // Saves the current account's strategies; by default NodeChainEditor::save.
    using Saver = std::function<void()>;

    // The newest run-log entries kept in memory after a tick block.
    static constexpr size_t kRunLogCap = 500;
    static constexpr std::chrono::milliseconds kTick{100};
    // A pass whose script lines repeat the last written ones word for word writes
    // nothing; one line sums such passes up when the lines change, when the strategy
    // stops, and at the latest after this long.
    static constexpr std::chrono::milliseconds kRepeatSummaryEvery{std::chrono::hours(1)};
    // Runs counted for a strategy that nothing has restarted for this long are summed
    // up: what restarted it has stopped (longer than the schedule's minute).
    static constexpr std::chrono::milliseconds kRunRepeatQuiet{std::chrono::minutes(2)};
    // A stopped strategy that another's RUN restarted this recently shows as running
    // (AlgoWindow::restarted_by): a loop that restarts it on every pass, each run
    // stopping itself, would make its button flip between Run and Stop under the cursor.
    static constexpr std::chrono::milliseconds kRestartShown{std::chrono::seconds(2)};

    StrategyExecutor(NodeChainEditor& editor, LuaScriptEngine& engine, const StrategyClock& clock);
    ~StrategyExecutor();
    StrategyExecutor(const StrategyExecutor&) = delete;
    StrategyExecutor& operator=(const StrategyExecutor&) = delete;

    // Wiring; before the thread starts.
    void set_log_appender(LogAppender append) { append_log_ = std::move(append); }
    void set_script_source(ScriptSource source) { script_source_ = std::move(source); }
    void set_saver(Saver save) { save_ = std::move(save); }

    // Starts the thread once (`market` must outlive it); stop joins it.
    void start_execution_thread(StrategyMarket& market);
    void stop_execution_thread();
    // Any thread: wakes the execution thread for a pass now (no lock taken).
    void notify_data_changed();

    // One pass: schedules, then the runs of every running strategy. Takes the guard.
    void run_strategies(StrategyMarket& market);

    // The bookkeeping of the user's start or stop (the Run/Stop buttons); the caller
    // holds the guard and has set (or sets right after) `running`. A start compiles the
    // script generated from the blocks, sets the remaining budget to the budget value
    // and ends a STOP hold; a stop writes the END line, clears the script variables and
    // holds: another strategy's RUN is refused until the user's next Run, and a
    // schedule starts it again only at its next START AT. Both are saved. Not to be
    // called from inside a script run (it takes the engine lock).
    void on_strategy_run_toggled(AlgoWindow& strategy, bool start);
    // The user's STOP of a strategy that is already stopped (a script or its schedule
    // stopped it while the confirmation was open, or between two restarts by another
    // strategy): no END line, but one "--- STOP <time> | USER: held ... ---" line in its
    // own log and the hold of the user's stop, saved. Guard held.
    void hold_stop(AlgoWindow& strategy);
    // A running strategy's script, made again from its blocks (a rename elsewhere
    // changed the title one of its CMD blocks names). Guard held; not inside a run.
    void recompile(AlgoWindow& strategy);
    // Stops every running strategy, then saves the account's strategies. Takes the guard.
    void stop_all_strategies();
    // Makes the editor hold the strategies of `account` (every frame; nothing while it
    // does). The running strategies of the account they replace are stopped first, with
    // their END lines: they must not go on running against another account.
    void follow_account(const std::string& account, const std::vector<std::string>& watch_list,
                        const NodeChainEditor::OrderIdMigration& migrate);

private:
    struct PendingCommand {
        std::string command;
        std::string target;
    };

    void execution_loop(StrategyMarket& market);
    void apply_schedules(int64_t now, const std::tm& local);
    void apply_schedule(AlgoWindow& s, int minute, int64_t minute_stamp);
    // A start or stop by the schedule or a command; `reason` names who, on the START or
    // END line.
    void set_running(AlgoWindow& s, bool run, std::string reason);
    // A start by the schedule: only when the Run button could start the strategy. At
    // its START AT minute (`at_start_at`) it sets the remaining budget to the budget
    // value, once per window.
    void schedule_start(AlgoWindow& s, bool at_start_at, int64_t minute_stamp);
    // The remaining budget back to the budget value.
    void refill_budget(AlgoWindow& s) const;
    // Marks the user's stop of `s` now (stop_hold).
    void set_user_hold(AlgoWindow& s) const;
    // The bookkeeping of any start or stop (schedules, commands, stop-all, the user's).
    void toggled(AlgoWindow& s, bool start);
    // The strategy a script's command acts on: SELF is `s` itself; a title must name
    // exactly one strategy; a start of a stopped one passes the Run button's checks and
    // the user's hold. Null, with `refusal` saying why, when the command is refused.
    // Guard held.
    AlgoWindow* command_target(AlgoWindow& s, const std::string& command, const std::string& target,
                               std::string& refusal) const;
    // One strategy's runs of the pass, the guard held (and let go between two runs when
    // the window waits for it). Whether the remaining budget moved.
    bool run_strategy(std::unique_lock<std::recursive_mutex>& guard, int64_t id, StrategyMarket& market, int64_t now,
                      PriceFeed feed);
    // The START line of a run's first pass; seeds the script variables.
    void write_start(AlgoWindow& s, double price, int64_t now);
    // Lets the threads waiting for the strategy list guard (the window, each frame) have
    // it, then takes it again.
    void let_waiters_in(std::unique_lock<std::recursive_mutex>& guard);
    // Without the guard: waits (briefly) until the threads waiting for it have it.
    void yield_to_waiters() const;
    AlgoWindow* find_strategy(int64_t id);
    // Before any strategy runs after a load: every budget counts the orders of the
    // account's file its stored remainder does not hold yet (catch_up_budgets), with a
    // line in its run log. False while the client does not hold the account's orders.
    bool catch_up_budgets_locked(StrategyMarket& market, bool& budget_moved);
    // After a pass: the account file, then the remaining budgets when they moved.
    void save_budgets(StrategyMarket& market, bool budget_moved);
    // Writes the lines the runs of the open pass logged so far, when it is `s`'s.
    void write_open_pass(AlgoWindow& s);
    std::vector<StrategyTempOrder> orders_to_answer(const AlgoWindow& s, StrategyMarket& market) const;
    void apply_commands(AlgoWindow& s, const std::vector<PendingCommand>& commands);

    // Run-log writes: memory (newest first) and file (chronological). A single line
    // first writes what a held run or counted runs left unwritten; put_single_line
    // writes only the line.
    void write_single_line(AlgoWindow& s, const std::string& line);
    void put_single_line(AlgoWindow& s, const std::string& line);
    // Writes the run held back (RunRepeat): the runs counted before it, its START line
    // and its pass.
    void release_held_run(AlgoWindow& s);
    // At a run's stop: counts a held run that repeats the last one written (true), or
    // writes it and makes it the one later runs are compared with (false).
    bool fold_held_run(AlgoWindow& s, int64_t now);
    void write_run_repeat_summary(AlgoWindow& s);
    void write_pass(AlgoWindow& s, double price, int64_t now, std::vector<std::string> lines, bool placed_order);
    void write_repeat_summary(AlgoWindow& s);
    void write_tick_block(AlgoWindow& s, double price, int64_t now, const std::vector<std::string>& lines);
    void append_to_file(const AlgoWindow& s, const std::string& line);

    NodeChainEditor& editor_;
    LuaScriptEngine& engine_;
    const StrategyClock& clock_;
    LogAppender append_log_;
    ScriptSource script_source_;
    Saver save_;
    bool started_ = false; // this executor started the thread (caller of start/stop)

    // The runs of one strategy going on in the pass: their lines wait to be written as
    // one tick block after them. Guarded by the strategy list guard.
    struct OpenPass {
        int64_t id = 0; // the strategy's runtime id; 0: none
        double price = 0.0;
        int64_t now = 0;
        std::vector<std::string> lines;
        bool placed_order = false;
    };
    OpenPass open_pass_;
};

// Whether a pass's script lines repeat an earlier pass's: word for word, except that a
// skip ("[SIGNAL SKIP] ...") repeats one with the same words whatever its figures.
bool same_pass_lines(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The process-wide executor over `node_chain_editor` and `g_lua`.
extern StrategyExecutor strategy_executor;
extern LuaScriptEngine g_lua;
