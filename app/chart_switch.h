#pragma once
// The chart's symbol and interval changes (the chart header's interval buttons, a
// click on a ticker-bar symbol) and its request for older history at the left edge.
// A change is stored in AppState and the active account, then handed to the exchange
// client on a detached thread; at most one hand-over runs at a time, and a change
// asked for meanwhile is dropped whole (the user clicks again).
//
// The class holds no exchange or GUI types: main wires the client, the files and the
// thread start in through ChartSwitchDeps, and tests wire stand-ins.
#include "core/accounts.h"
#include "core/app_state.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ChartSwitchDeps {
    std::function<void(const AppState&)> save_app_state;            // SaveAppState
    std::function<std::vector<Account>()> load_accounts;            // LoadAccountsEncrypted
    std::function<bool(const std::vector<Account>&)> save_accounts; // SaveAccountsEncrypted
    // Runs the task on a detached thread; false when no thread could be started.
    std::function<bool(std::function<void()>)> start_detached;
    // The exchange client's chart: its symbol and interval (copied under its chart
    // lock), the switch, and the older-history page.
    std::function<std::pair<std::string, std::string>()> chart_selection;
    std::function<void(const std::string& symbol, const std::string& interval)> sync_history;
    // Hands the older-history page to a worker and returns at once.
    std::function<bool(unsigned count)> load_more_history_left;
    // Names the exchange accepts; a change naming anything else is dropped. Unset: all pass.
    std::function<bool(const std::string&)> is_valid_symbol;
    std::function<bool(const std::string&)> is_valid_interval;
};

class ChartSwitch {
public:
    // Candles asked for when the chart reaches its left edge.
    static constexpr unsigned kScrollLeftCount = 200;

    // `state` and `reset_view` belong to the UI thread; `is_syncing` is shared with the
    // hand-over threads. All three outlive this object.
    ChartSwitch(AppState& state, bool& reset_view, std::atomic<bool>& is_syncing, ChartSwitchDeps deps);

    // UI thread.
    void change_interval(const std::string& interval);
    void on_symbol_change(const std::string& symbol);
    void on_chart_scroll_left();

    // Bodies of the hand-over threads: switch the client, then let the next change in.
    void interval_sync_task(const std::string& interval);
    void symbol_sync_task(const std::string& symbol);

private:
    bool valid_symbol(const std::string& symbol) const;
    bool valid_interval(const std::string& interval) const;
    // Stores `change` into the active account and saves the list (no active account: nothing).
    void store_in_active_account(const std::function<void(Account&)>& change);
    // Starts the hand-over; when no thread can be started it runs here, so is_syncing
    // never stays set and the client still follows AppState.
    void hand_over(const std::function<void()>& task);

    AppState& state_;
    bool& reset_view_;
    std::atomic<bool>& is_syncing_;
    ChartSwitchDeps deps_;
};
