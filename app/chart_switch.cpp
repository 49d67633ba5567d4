/*
 * Applies a chart symbol or interval change. The change is checked against the optional
 * validators, then the shared is_syncing flag is claimed with a compare-exchange. The choice is
 * written into AppState and the active account, and the client sync runs through hand_over. The
 * sync tasks clear the flag when the client call returns, so a change that arrives while it is set
 * is dropped, not queued.
 */
#include "app/chart_switch.h"

ChartSwitch::ChartSwitch(AppState& state, bool& reset_view, std::atomic<bool>& is_syncing, ChartSwitchDeps deps)
    : state_(state), reset_view_(reset_view), is_syncing_(is_syncing), deps_(std::move(deps))
{
}

bool ChartSwitch::valid_symbol(const std::string& symbol) const
{
    // An unset validator lets every name through, so a ChartSwitchDeps left empty accepts any
    // symbol.
    return !deps_.is_valid_symbol || deps_.is_valid_symbol(symbol);
}

bool ChartSwitch::valid_interval(const std::string& interval) const
{
    return !deps_.is_valid_interval || deps_.is_valid_interval(interval);
}

void ChartSwitch::change_interval(const std::string& interval)
{
    if (interval == state_.interval || !valid_interval(interval))
        return;
    bool idle = false;
    // The flag is claimed before AppState changes, so a dropped change leaves AppState, the
    // account file and the client all on the previous selection.
    if (!is_syncing_.compare_exchange_strong(idle, true))
        return; // a switch is still being handed over: drop this one whole
    state_.interval = interval;
    if (deps_.save_app_state)
        deps_.save_app_state(state_);
    store_in_active_account([&](Account& account) { account.interval = interval; });
    hand_over([this, interval] { interval_sync_task(interval); });
}

void ChartSwitch::on_symbol_change(const std::string& symbol)
{
    if (symbol == state_.symbol || !valid_symbol(symbol))
        return;
    bool idle = false;
    if (!is_syncing_.compare_exchange_strong(idle, true))
        return;
    state_.symbol = symbol;
    if (deps_.save_app_state)
        deps_.save_app_state(state_);
    reset_view_ = true;
    store_in_active_account([&](Account& account) { account.symbol = symbol; });
    hand_over([this, symbol] { symbol_sync_task(symbol); });
}

void ChartSwitch::on_chart_scroll_left()
{
    if (deps_.load_more_history_left)
        deps_.load_more_history_left(kScrollLeftCount); // queued; the chart shows the page when it arrives
}

void ChartSwitch::interval_sync_task(const std::string& interval)
{
    // Keeps the client's current symbol and switches only the interval; the flag is cleared even
    // when the client hooks are unset, so the next change is never blocked.
    if (deps_.sync_history && deps_.chart_selection)
        deps_.sync_history(deps_.chart_selection().first, interval);
    is_syncing_.store(false, std::memory_order_release);
}

void ChartSwitch::symbol_sync_task(const std::string& symbol)
{
    if (deps_.sync_history && deps_.chart_selection)
        deps_.sync_history(symbol, deps_.chart_selection().second);
    is_syncing_.store(false, std::memory_order_release);
}

void ChartSwitch::store_in_active_account(const std::function<void(Account&)>& change)
{
    if (!deps_.load_accounts || !deps_.save_accounts)
        return;
    std::vector<Account> accounts = deps_.load_accounts();
    const int index = state_.active_account;
    // An active_account of -1, or one past the end of the list, stores nothing in any account.
    if (index < 0 || index >= static_cast<int>(accounts.size()))
        return;
    change(accounts[index]);
    deps_.save_accounts(accounts);
}

void ChartSwitch::hand_over(const std::function<void()>& task)
{
    bool started = false;
    try {
        started = deps_.start_detached && deps_.start_detached(task);
    } catch (...) {
        started = false;
    }
    if (!started)
        task(); // the client's switch itself is quick; its refill runs on the client's own thread
}
