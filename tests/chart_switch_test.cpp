// ctest-libs: app
// ctest-labels: tsan
// Symbol and interval changes of the chart and its older-history request, with the
// client, the files and the thread start replaced by recording stand-ins.
#include "app/chart_switch.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// Fixture that builds a ChartSwitch over its own fields. state, reset_view and is_syncing are
// handed to the switch by reference, and each dependency from deps() reads or writes a field here,
// so a test can read back what the switch saved, queued and asked of the client.
class ChartSwitchTest : public ::testing::Test {
protected:
    // Two accounts with the second one active, so a test can see that only accounts[1] takes the
    // new symbol or interval while accounts[0] keeps what it had.
    ChartSwitchTest()
    {
        state.symbol = "BTCUSDT";
        state.interval = "15m";
        accounts = {Account{}, Account{}};
        accounts[0].name = "first";
        accounts[1].name = "second";
        // Index into accounts. WithoutAnActiveAccountOnlyAppStateIsSaved shows that -1, and 2
        // (past the end of this two-entry list), both mean there is no account to update.
        state.active_account = 1;
    }

    ChartSwitchDeps deps()
    {
        ChartSwitchDeps d;
        d.save_app_state = [this](const AppState& s) { saved_states.push_back(s); };
        d.load_accounts = [this] { return accounts; };
        // Replaces the stored list and counts the writes, and always reports success.
        d.save_accounts = [this](const std::vector<Account>& list) {
            accounts = list;
            ++account_saves;
            return true;
        };
        // Queues the task for run_pending() instead of starting a thread, so a test can look at
        // the state between the hand-over and the client switch. Returning false sends the switch
        // down its no-thread path, where AThreadThatCannotStartStillHandsTheSwitchOver expects the
        // client synced at once and is_syncing cleared.
        d.start_detached = [this](std::function<void()> task) {
            if (!thread_start_works)
                return false;
            pending.push_back(std::move(task)); // held until the test lets it run
            return true;
        };
        // Locked because, in RealThreadsHandOverOneSwitchAtATime, this and sync_history run on the
        // started threads while the test thread reads client_selection after the joins.
        d.chart_selection = [this] {
            std::lock_guard<std::mutex> lock(client_mutex);
            return client_selection;
        };
        // Logs the sync and moves the client to it, so a later symbol change reads back the
        // interval the client now holds.
        d.sync_history = [this](const std::string& symbol, const std::string& interval) {
            std::lock_guard<std::mutex> lock(client_mutex);
            syncs.emplace_back(symbol, interval);
            client_selection = {symbol, interval};
        };
        d.load_more_history_left = [this](unsigned n) {
            scroll_requests.push_back(n);
            return true;
        };
        // A symbol is any non-empty name without '/', so "../BTCUSDT" and "" are refused. Only
        // four intervals are known, so "2h" is refused.
        d.is_valid_symbol = [](const std::string& s) { return !s.empty() && s.find('/') == std::string::npos; };
        d.is_valid_interval = [](const std::string& i) { return i == "1m" || i == "15m" || i == "1h" || i == "4h"; };
        return d;
    }

    // Moves the queue out before running it, so a task that queues another does not grow the
    // vector being iterated. A task queued that way waits for the next call.
    void run_pending()
    {
        auto tasks = std::move(pending);
        // A moved-from vector is valid but has an unspecified size, so it is cleared before new
        // tasks are pushed.
        pending.clear();
        for (auto& task : tasks)
            task();
    }

    AppState state;
    bool reset_view = false;
    // Atomic because the hand-over task clears it on its own thread in the real-thread test, while
    // the test thread reads it in change_interval.
    std::atomic<bool> is_syncing{false};
    std::vector<Account> accounts;
    std::vector<AppState> saved_states;
    int account_saves = 0;
    bool thread_start_works = true;
    std::vector<std::function<void()>> pending;
    std::mutex client_mutex;
    std::pair<std::string, std::string> client_selection{"BTCUSDT", "15m"}; // client_mutex
    std::vector<std::pair<std::string, std::string>> syncs;                 // client_mutex
    std::vector<unsigned> scroll_requests;
};

// change_interval saves the app state once, writes only the active account, leaves reset_view
// clear, and sets is_syncing with one task queued. The client sees the change only when that task
// runs, and running it clears is_syncing.
TEST_F(ChartSwitchTest, IntervalChangeIsStoredAndHandedToTheClient)
{
    ChartSwitch chart(state, reset_view, is_syncing, deps());
    chart.change_interval("1h");

    EXPECT_EQ(state.interval, "1h");
    ASSERT_EQ(saved_states.size(), 1u);
    EXPECT_EQ(saved_states[0].interval, "1h");
    EXPECT_EQ(account_saves, 1);
    EXPECT_EQ(accounts[1].interval, "1h");
    EXPECT_EQ(accounts[0].interval, "15m");
    EXPECT_FALSE(reset_view);
    EXPECT_TRUE(is_syncing.load());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(syncs.empty()); // the client is switched on the thread, not here

    run_pending();
    EXPECT_EQ(syncs, (std::vector<std::pair<std::string, std::string>>{{"BTCUSDT", "1h"}}));
    EXPECT_FALSE(is_syncing.load());
}

// The client is synced with the new symbol and with the interval read from chart_selection ("4h"),
// not with state.interval ("15m").
TEST_F(ChartSwitchTest, SymbolChangeResetsTheViewAndKeepsTheClientsInterval)
{
    client_selection = {"BTCUSDT", "4h"};
    ChartSwitch chart(state, reset_view, is_syncing, deps());
    chart.on_symbol_change("ETHUSDT");

    EXPECT_EQ(state.symbol, "ETHUSDT");
    EXPECT_TRUE(reset_view);
    ASSERT_EQ(saved_states.size(), 1u);
    EXPECT_EQ(saved_states[0].symbol, "ETHUSDT");
    EXPECT_EQ(accounts[1].symbol, "ETHUSDT");
    run_pending();
    EXPECT_EQ(syncs, (std::vector<std::pair<std::string, std::string>>{{"ETHUSDT", "4h"}}));
    EXPECT_FALSE(is_syncing.load());
}

TEST_F(ChartSwitchTest, RequestsForTheCurrentValueOrAnUnknownNameAreIgnored)
{
    ChartSwitch chart(state, reset_view, is_syncing, deps());
    chart.change_interval("15m");
    chart.on_symbol_change("BTCUSDT");
    chart.change_interval("2h");
    chart.on_symbol_change("../BTCUSDT");
    chart.on_symbol_change("");

    EXPECT_EQ(state.symbol, "BTCUSDT");
    EXPECT_EQ(state.interval, "15m");
    EXPECT_TRUE(saved_states.empty());
    EXPECT_EQ(account_saves, 0);
    EXPECT_TRUE(pending.empty());
    EXPECT_FALSE(reset_view);
    EXPECT_FALSE(is_syncing.load());
}

// While is_syncing is still set by the first change, the two later changes leave the state, the
// saves, the accounts and the queue as they were; they are not kept for later. After the task has
// run, the same symbol change is accepted and syncs with "1h", the interval the client then holds.
TEST_F(ChartSwitchTest, AChangeWhileASwitchIsHandedOverIsDroppedWhole)
{
    ChartSwitch chart(state, reset_view, is_syncing, deps());
    chart.change_interval("1h");
    ASSERT_EQ(pending.size(), 1u);
    const auto accounts_after_first = accounts;

    chart.on_symbol_change("ETHUSDT");
    chart.change_interval("4h");
    EXPECT_EQ(state.symbol, "BTCUSDT");
    EXPECT_EQ(state.interval, "1h");
    EXPECT_EQ(saved_states.size(), 1u);
    EXPECT_EQ(account_saves, 1);
    EXPECT_EQ(accounts, accounts_after_first);
    EXPECT_FALSE(reset_view);
    EXPECT_EQ(pending.size(), 1u);

    run_pending();
    chart.on_symbol_change("ETHUSDT"); // accepted once the first hand-over is done
    EXPECT_EQ(state.symbol, "ETHUSDT");
    run_pending();
    EXPECT_EQ(syncs, (std::vector<std::pair<std::string, std::string>>{{"BTCUSDT", "1h"}, {"ETHUSDT", "1h"}}));
}

TEST_F(ChartSwitchTest, WithoutAnActiveAccountOnlyAppStateIsSaved)
{
    // Each pass clears is_syncing and runs the queued task, so the next pass's change is not
    // dropped as one made during a hand-over.
    for (int index : {-1, 2}) {
        state.active_account = index;
        state.interval = "15m";
        is_syncing = false;
        account_saves = 0;
        ChartSwitch chart(state, reset_view, is_syncing, deps());
        chart.change_interval("1h");
        EXPECT_EQ(state.interval, "1h") << index;
        EXPECT_EQ(account_saves, 0) << index;
        run_pending();
    }
}

// Whether start_detached returns false or throws, the sync runs on the calling thread and
// is_syncing ends clear, so a later change is not blocked.
TEST_F(ChartSwitchTest, AThreadThatCannotStartStillHandsTheSwitchOver)
{
    thread_start_works = false;
    ChartSwitch chart(state, reset_view, is_syncing, deps());
    chart.change_interval("1h");
    EXPECT_FALSE(is_syncing.load());
    EXPECT_EQ(syncs, (std::vector<std::pair<std::string, std::string>>{{"BTCUSDT", "1h"}}));

    auto throwing = deps();
    throwing.start_detached = [](std::function<void()>) -> bool { throw std::runtime_error("no threads"); };
    // chart2 works on the same state and client, which the first call left on "1h", hence the
    // expected {"ETHUSDT", "1h"}.
    ChartSwitch chart2(state, reset_view, is_syncing, std::move(throwing));
    chart2.on_symbol_change("ETHUSDT");
    EXPECT_FALSE(is_syncing.load());
    EXPECT_EQ(syncs.back(), (std::pair<std::string, std::string>{"ETHUSDT", "1h"}));
}

TEST_F(ChartSwitchTest, ScrollLeftAsksForOlderCandles)
{
    ChartSwitch chart(state, reset_view, is_syncing, deps());
    chart.on_chart_scroll_left();
    EXPECT_EQ(scroll_requests, std::vector<unsigned>{ChartSwitch::kScrollLeftCount});
    // The count is pinned at 200 bars.
    EXPECT_EQ(ChartSwitch::kScrollLeftCount, 200u);
}

// With real threads: every accepted change reaches the client, in order, and clicks
// made while one is handed over are lost rather than mixed in.
TEST_F(ChartSwitchTest, RealThreadsHandOverOneSwitchAtATime)
{
    std::vector<std::thread> threads;
    auto d = deps();
    // Runs each hand-over on a real std::thread; the threads are joined only after all 200
    // changes.
    d.start_detached = [&threads](std::function<void()> task) {
        threads.emplace_back(std::move(task));
        return true;
    };
    ChartSwitch chart(state, reset_view, is_syncing, std::move(d));
    const std::vector<std::string> intervals = {"1m", "1h", "4h", "15m"};
    std::vector<std::string> accepted;
    // Each step picks an interval from the cycle, and every pick differs from the one the previous
    // step asked for. A change counts as accepted only if state.interval moved; those made while a
    // thread still has is_syncing set are dropped. For example, the first "1m" replaces "15m" and
    // is accepted.
    for (int i = 0; i < 200; ++i) {
        const std::string& next = intervals[i % intervals.size()];
        const std::string before = state.interval;
        chart.change_interval(next);
        if (state.interval != before)
            accepted.push_back(next);
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(is_syncing.load());
    std::lock_guard<std::mutex> lock(client_mutex);
    // Each accepted change must produce exactly one sync, in the same order, and the client must
    // end on the last accepted interval.
    ASSERT_EQ(syncs.size(), accepted.size());
    for (size_t i = 0; i < syncs.size(); ++i)
        EXPECT_EQ(syncs[i].second, accepted[i]);
    EXPECT_EQ(client_selection.second, state.interval);
}

} // namespace
