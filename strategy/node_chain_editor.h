#pragma once
// The strategies of the current account and what the editor, the trading desk and the
// execution thread decide about them. No drawing here: the canvas and the panels live
// in a view class under windows/strategy/ that works on this object.
//
// ---- Lock order (the one order for strategy code; other files point here) ----------
//   NodeChainEditor::strategies_mutex   (the strategy list guard)
//     -> the Lua engine's lock           (a script run holds it throughout)
//       -> BinanceClient::account_mutex  (the order callback takes it inside a run)
//         -> BinanceClient::ticker_mutex
// A thread holding a later lock never takes an earlier one. Code holding the client's
// account or ticker lock never calls into the editor or the Lua engine. The run-log
// file locks (StrategyFiles: its upkeep lock, then its log lock), the strategies file's
// locks (StrategyFiles: its file lock, then its stamps lock), the accounts-cache lock,
// the strategies writer's lock (StrategiesWriter) and the run-log thread's lock
// (RunLogLoader) are leaves: nothing else is taken and nothing is called out while they
// are held. The run-log thread holds no lock while it reads; it takes the strategy list
// guard alone to put what it read in place. The writer's thread takes no lock of this
// order: it writes the texts that saves copied under the strategy list guard.
// exec_mutex is held only around the execution thread's wait on exec_cv, never while
// a pass runs or together with the strategy list guard.
#include "strategy/run_log_loader.h"
#include "strategy/strategies_writer.h"
#include "strategy/strategy_checks.h"
#include "strategy/strategy_model.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class StrategyFiles;

class NodeChainEditor {
public:
    // ---- The strategy list and its guard ------------------------------------------
    //
    // strategies_mutex guards `strategies`, every strategy in it, `loaded`, `account`
    // and `shared_col_w`. Holders:
    //  - the UI thread, around each frame's use of the list (the workspace and its
    //    panels, the trading desk, confirmation actions) and around loading and saving;
    //  - the execution thread, around the schedules and each strategy's runs (script
    //    runs, run-log writes, commands), let go between two runs while another thread
    //    waits. The order callback runs inside a script run of the pass and so writes
    //    `sb_r` under the guard the pass already holds, without taking it.
    // Structural changes of the list (add, duplicate, delete, reorder, reload) happen
    // only on the UI thread. Recursive, so operations that take the guard themselves
    // (loading, saving) can be called by code that already holds it. It is the first
    // lock of the lock order above.
    //
    // A pass lets the guard go between two script runs whenever another thread waits
    // for it (guard_wanted), so the window waits at most for one run, never for a pass.
    mutable std::recursive_mutex strategies_mutex;
    std::unique_lock<std::recursive_mutex> lock_strategies() const
    {
        std::unique_lock<std::recursive_mutex> lock(strategies_mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            guard_waiters_.fetch_add(1);
            lock.lock();
            guard_waiters_.fetch_sub(1);
        }
        return lock;
    }
    // Another thread waits in lock_strategies.
    bool guard_wanted() const { return guard_waiters_.load() > 0; }

    std::vector<AlgoWindow> strategies; // guarded by strategies_mutex; tab order
    bool loaded = false;                // guarded by strategies_mutex
    bool select_tab = true;             // UI thread only
    std::string account;                // guarded by strategies_mutex

    // Icon texture ids (plain GL names; the view turns them into ImGui ids). UI thread.
    uint32_t tex_signal = 0, tex_wait = 0, tex_cmd = 0, tex_if = 0, tex_copy = 0, tex_duplicate = 0,
             tex_lock = 0, tex_del = 0, tex_in = 0, tex_out = 0, tex_settings = 0, tex_code = 0, tex_var = 0;

    float shared_col_w = 0.0f; // guarded by strategies_mutex; stored in the strategies file

    // ---- Execution thread control (driven by the execution thread's own unit) ------
    std::thread exec_thread;
    std::atomic<bool> exec_running{false}; // the execution thread shall run
    std::atomic<bool> data_changed{false}; // new market data or fills since the last pass
    std::condition_variable exec_cv;       // wakes the execution thread
    std::mutex exec_mutex;                 // held only around the wait on exec_cv
    int last_schedule_minute = -1;         // execution thread only

    // Index path of a block whose deletion was confirmed; the next canvas pass carries it
    // out. UI thread only.
    std::vector<int32_t> pending_delete_path;

    // ---- Decisions (strategy_checks.h) ----------------------------------------------------
    static bool has_logic_errors(const AlgoWindow& window) { return ::has_logic_errors(window); }
    static bool has_logic_errors_recursive(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window,
                                           bool in_prism, bool in_barman)
    {
        return ::has_logic_errors_recursive(blocks, window, in_prism, in_barman);
    }

    // ---- Persistence (each takes strategies_mutex itself) --------------------------------

    NodeChainEditor();
    // Writes the saves still waiting, then joins the writer thread.
    ~NodeChainEditor();
    NodeChainEditor(const NodeChainEditor&) = delete;
    NodeChainEditor& operator=(const NodeChainEditor&) = delete;

    // The UI scale the layout values are in; main keeps it equal to the UI kit's scale.
    float ui_scale = 1.0f;
    // The files to use; null means StrategyFiles::global(). Set before first use.
    StrategyFiles* files = nullptr;
    // Writes one strategies file (account, text) on the writer thread; null means the file
    // store's save_strategies. Set before first use (tests slow it down or count writes).
    StrategiesWriter::WriteFn write_file;
    // Taken with every save's copy of the list (under the guard); what it returns runs on
    // the writer thread before that save is written. main makes it wait until the
    // account file holds what was asked of it before the copy (StrategyMarket::
    // await_saved_through), so a remaining budget on disk never counts a sale the
    // account's file does not hold. Set before first use.
    using SaveBarrier = std::function<std::function<void()>()>;
    SaveBarrier save_barrier;
    // What went wrong at the last load, one line each (every damaged value, strategy,
    // block and run log), for the workspace to list until the user dismisses it; empty
    // when it was clean.
    std::vector<std::string> load_notices; // guarded by strategies_mutex

    // Hands the strategies of `account` to the writer thread; nothing for an empty
    // account. A copy of the list is taken and numbered under the guard; the scripts and
    // the text are made on the writer thread, and the call never waits for the disk.
    void save_all_strategies(const std::string& account);
    // The same for the editor's own account, taken under the same hold of the guard as
    // the list, so the list of one account never lands in another account's file.
    void save();
    // Why the last write of the editor's account failed; "" when it succeeded. Saves
    // after a failure try again.
    std::string save_problem() const;
    // Why the editor's account's strategies file is not written at all, as the window
    // says it ("" when it is): it could not be read (no permission, an I/O error, a
    // folder in its place), or it is damaged and no copy of it could be kept. Nothing
    // is saved over it, and none of the account's strategies starts (each carries the
    // reason in AlgoWindow::store_problem), until a load reads it.
    std::string file_problem() const;
    // A strategy added to the list (a new one, a duplicate) cannot be stored either
    // while file_problem() says so: it gets the reason and does not start. Guard held.
    void mark_if_not_stored_locked(AlgoWindow& window) const;
    // The title of the stand-in a file that is not written is shown with when nothing
    // of it could be read.
    static constexpr const char* kFileNotReadTitle = "FILE NOT READ";
    // Whether `strategies` stand in for an account's own list: the default strategy of no
    // account, or the tab of a file that could not be read. What refers to the account's
    // strategies by title (the selected tab in app_state.txt) ignores them. Guard held.
    bool shows_stand_in_locked() const { return (loaded && account.empty()) || stand_in_; }
    // Moves what the file store said while saving (a strategies file another program
    // changed, kept aside) into load_notices. Guard held; the UI thread, each frame.
    void collect_file_notices_locked();
    // Returns once every save handed over before the call is on disk.
    void flush() { writer_.flush(); }
    // Shutdown: stops the run-log reading, then flush() and joins the writer thread; a
    // later load or save starts them again. Never under the strategy list guard (the
    // run-log thread may be waiting for it).
    void stop_writer()
    {
        run_logs_.stop();
        writer_.stop();
    }
    // Replaces `strategies` by the stored ones; leaves the list as it is when nothing could
    // be read. A damaged file is copied aside first, so the next save cannot destroy what
    // this load could not read. Waits for the account's pending saves. The run logs follow
    // on the run-log thread (below).
    void load_all_strategies(const std::string& account);
    // After a load, each strategy's run log is read from the end of its file on a thread
    // of its own and put below what the strategy logged since the load (newest first, at
    // most the newest 500 entries). This returns once that is done (tests, benchmarks).
    void wait_for_run_logs() { run_logs_.wait_idle(); }

    // Gives orders that carry a strategy name but no id the id paired with that name
    // (the exchange client's migrate_order_strategy_ids).
    using OrderIdMigration = std::function<void(const std::vector<std::pair<std::string, uint64_t>>&)>;
    // Makes `strategies` hold the strategies of `account`, saving the previous account's
    // first. Called every frame; does nothing while the account is unchanged. The file is
    // read (after the account's pending saves are written), and `migrate` is called,
    // without the guard held (unless the caller holds it); the list is replaced in one
    // step under it.
    void ensure_loaded_for_account(const std::string& account, const std::vector<std::string>& watch_list,
                                   const OrderIdMigration& migrate = {});

private:
    struct StoredStrategies {
        bool found = false; // something could be read
        std::vector<AlgoWindow> strategies;
        float shared_col_w = 0.0f;
        std::vector<std::string> notices;
        std::string file_problem; // see file_problem(); "" when the file may be written
    };
    // A strategy whose run log is to be read: its runtime id, its title and how many
    // records had been appended to its log when the list was read.
    struct LogToRead {
        int64_t id = 0;
        std::string title;
        uint64_t appends = 0;
    };
    // Starts reading the run logs of the list just loaded for `account`; guard held.
    void start_reading_run_logs_locked(const std::string& account);
    // The run-log thread's job: reads each log's tail and merges it under the guard,
    // unless a newer load has replaced the list (`generation`).
    void read_run_logs(std::stop_token stop, uint64_t generation, const std::string& account,
                       const std::vector<LogToRead>& logs);
    // Reads the strategies of `account` with their run logs, after the account's pending
    // saves are on disk; touches no member but the file store and the writer, so it runs
    // without the guard.
    StoredStrategies read_stored(const std::string& account);
    // Hands `list` (not the editor's list) to the writer as the strategies of `account`.
    void save_list(const std::string& account, const std::vector<AlgoWindow>& list, float col_w);
    // Puts the load's finding about whether `account`'s file may be written in place,
    // marking the strategies of `list` that cannot be stored. Guard held.
    void set_file_problem_locked(const std::string& account, const std::string& problem,
                                 std::vector<AlgoWindow>& list);
    // The editor's list as it is stored (without run logs). Guard held.
    std::vector<AlgoWindow> stored_copy_locked();
    // Builds the strategies JSON of `list` (scripts regenerated) on the writer thread.
    StrategiesWriter::TextFn text_builder(std::vector<AlgoWindow> list, float col_w,
                                          std::function<void()> before = {}) const;
    // Numbers the editor's list as the next save of `target` under `lock` (the guard),
    // then hands it to the writer after releasing it.
    void save_locked(std::unique_lock<std::recursive_mutex> lock, const std::string& target);
    StrategyFiles& file_store();

    mutable std::atomic<int> guard_waiters_{0}; // threads blocked in lock_strategies
    bool stand_in_ = false;    // guarded by strategies_mutex; `strategies` is the FILE NOT READ stand-in
    uint64_t save_number_ = 0; // guarded by strategies_mutex; numbers the saves in list order
    uint64_t load_generation_ = 0; // guarded by strategies_mutex; counts the lists loaded
    // Accounts whose strategies file is never written, with the reason (file_problem()):
    // set by each load of the account. Guarded by strategies_mutex.
    std::map<std::string, std::string> unwritable_;
    StrategiesWriter writer_;
    // Last members: destroyed (and joined) first, while what their threads use still exists.
    RunLogLoader run_logs_;
};

// The process-wide editor, built before main runs and never destroyed.
extern NodeChainEditor node_chain_editor;
