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
// file lock (StrategyFiles) and the accounts-cache lock are leaves: nothing is taken
// and nothing is called out while they are held. exec_mutex is held only around the
// execution thread's wait on exec_cv, never while a pass runs or together with the
// strategy list guard.
#include "strategy/strategy_model.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class NodeChainEditor {
public:
    // ---- The strategy list and its guard ------------------------------------------
    //
    // strategies_mutex guards `strategies`, every strategy in it, `loaded`, `account`
    // and `shared_col_w`. Holders:
    //  - the UI thread, around each frame's use of the list (the workspace and its
    //    panels, the trading desk, confirmation actions) and around loading and saving;
    //  - the execution thread, around each pass (schedules, script runs, run-log
    //    writes, commands). The order callback runs inside a script run of the pass and
    //    so writes `sb_r` under the guard the pass already holds, without taking it.
    // Structural changes of the list (add, duplicate, delete, reorder, reload) happen
    // only on the UI thread. Recursive, so operations that take the guard themselves
    // (loading, saving) can be called by code that already holds it. It is the first
    // lock of the lock order above.
    mutable std::recursive_mutex strategies_mutex;
    std::unique_lock<std::recursive_mutex> lock_strategies() const
    {
        return std::unique_lock<std::recursive_mutex>(strategies_mutex);
    }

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
};

// The process-wide editor, built before main runs and never destroyed.
extern NodeChainEditor node_chain_editor;
