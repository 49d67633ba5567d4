// ctest-libs: strategy
// ctest-labels: tsan asan
// The execution pass with an injected clock and a fake exchange: schedules, runs per
// filled order, tick blocks and the run-log cap, script commands, start and stop
// bookkeeping, and the thread's wake-up and shutdown.
#include "strategy/script_generator.h"
#include "strategy/strategy_checks.h"
#include "strategy/strategy_executor.h"
#include "strategy/strategy_files.h"
#include "strategy/strategy_json.h"
#include "strategy/run_log_parser.h"
#include "strategy/strategy_order_callback.h"
#include "tests/support/fake_strategy_market.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <chrono>
#include <set>
#include <thread>
#include <tuple>

namespace {

using TestSupport::FakeStrategyClock;
using TestSupport::FakeStrategyMarket;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class ExecPassTest : public ::testing::Test {
protected:
    ExecPassTest() : executor(editor, engine, clock)
    {
        engine.init();
        engine.set_order_callback(order_callback_for(market, editor.strategies));
        editor.account = "acc";
        executor.set_log_appender([this](const std::string& account, const std::string& title,
                                         const std::string& line) { file.push_back(account + "/" + title + ": " + line); });
        clock.set(0, 12, 0);
        // These tests write Lua directly; the generator's own path is tested below.
        executor.set_script_source([](const AlgoWindow& s) { return s.script; });
        executor.set_saver({});
    }

    AlgoWindow& add(const std::string& title, const std::string& script, int filter = 3, int side = 0)
    {
        AlgoWindow s;
        s.title = title;
        s.script = script;
        s.l_f_i = filter;
        s.side = side;
        editor.strategies.push_back(s);
        return editor.strategies.back();
    }
    AlgoWindow& strategy(size_t i) { return editor.strategies[i]; }
    void start(size_t i)
    {
        strategy(i).running = true;
        executor.on_strategy_run_toggled(strategy(i), true);
    }
    void stop(size_t i)
    {
        strategy(i).running = false;
        executor.on_strategy_run_toggled(strategy(i), false);
    }
    void pass() { executor.run_strategies(market); }
    // The window, on its own thread, asks for the strategy list guard once the pass
    // has placed `orders` orders; the pass goes on meanwhile, once the window waits.
    // `in_guard` runs with the guard held. Join the thread after the pass.
    std::thread window_asks_after(size_t orders, std::function<void()> in_guard)
    {
        auto asks = std::make_shared<std::atomic<bool>>(false);
        market.on_place = [this, orders, asks] {
            if (market.placed.size() != orders)
                return;
            *asks = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!editor.guard_wanted() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        };
        return std::thread([this, asks, in_guard = std::move(in_guard)] {
            while (!*asks)
                std::this_thread::yield();
            auto guard = editor.lock_strategies();
            in_guard();
        });
    }
    // The lines written to the strategy's log file, in the order written.
    std::vector<std::string> log_of(size_t i)
    {
        const std::string prefix = "acc/" + strategy(i).title + ": ";
        std::vector<std::string> out;
        for (const std::string& line : file) {
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line.substr(prefix.size()));
        }
        return out;
    }

    NodeChainEditor editor;
    LuaScriptEngine engine;
    FakeStrategyClock clock;
    FakeStrategyMarket market;
    StrategyExecutor executor;
    std::vector<std::string> file;
};

TEST(ExecTimeTexts, TimeToMinutesAndTheRunLogTime)
{
    const struct {
        const char* text;
        int minutes;
    } cases[] = {{"00:00", 0}, {"23:59", 1439}, {"22:00", 1320}, {"6:5", 365}, {"24:00", -1},
                 {"12:60", -1}, {"-1:00", -1}, {"12", -1}, {"", -1}, {"ab:cd", -1}, {" 9:05", -1},
                 {"9:05 ", -1}, {"+9:05", -1}, {"9: 5", -1}, {"09:05pm", -1}, {"009:05", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(time_to_minutes(c.text), c.minutes) << c.text;
    FakeStrategyClock clock;
    clock.set(45, 7, 8);
    EXPECT_EQ(format_run_log_time(clock, clock.now_ms() + 9999), "15.02.2026 07:08:09");
}

TEST_F(ExecPassTest, WindowAcrossMidnightRunsFromStartToStopAndUndoesManualChanges)
{
    AlgoWindow& s = add("NIGHT", "log('tick')");
    copy_to_text_buffer(s.start_at, "22:00");
    copy_to_text_buffer(s.stop_at, "06:00");
    s.start_at_active = s.stop_at_active = true;

    const struct {
        int day, hour, minute;
        bool running;
    } steps[] = {{0, 12, 0, false}, {0, 21, 59, false}, {0, 22, 0, true},   {1, 0, 30, true},
                 {1, 5, 59, true},  {1, 6, 0, false},   {1, 12, 0, false}};
    for (const auto& step : steps) {
        clock.set(step.day, step.hour, step.minute);
        pass();
        EXPECT_EQ(strategy(0).running, step.running) << step.hour << ":" << step.minute;
    }

    // The user's stop at 23:00 holds until the next START AT (22:00 the next day), not
    // only to the next minute; a manual start at 12:00 is undone at the next minute.
    clock.set(1, 23, 0);
    pass();
    EXPECT_TRUE(strategy(0).running);
    stop(0);
    const struct {
        int day, hour, minute;
        bool running;
    } held[] = {{1, 23, 1, false}, {2, 3, 0, false}, {2, 12, 0, false}, {2, 21, 59, false}, {2, 22, 0, true}};
    for (const auto& step : held) {
        clock.set(step.day, step.hour, step.minute);
        pass();
        EXPECT_EQ(strategy(0).running, step.running) << step.day << " " << step.hour << ":" << step.minute;
    }
    EXPECT_EQ(strategy(0).stop_hold, -1); // the start ended the hold
    clock.set(3, 12, 0);
    pass();
    start(0);
    clock.set(3, 12, 1);
    pass();
    EXPECT_FALSE(strategy(0).running);

    // Stopped at 03:00 inside the window, the hold ends at 22:00 the same day; a stop by
    // the schedule or by stop-all holds nothing.
    clock.set(4, 2, 0);
    pass();
    EXPECT_TRUE(strategy(0).running);
    clock.set(4, 3, 0);
    stop(0);
    clock.set(4, 21, 59);
    pass();
    EXPECT_FALSE(strategy(0).running);
    clock.set(4, 22, 0);
    pass();
    EXPECT_TRUE(strategy(0).running);
    executor.stop_all_strategies();
    EXPECT_EQ(strategy(0).stop_hold, -1);
    clock.set(4, 22, 1);
    pass();
    EXPECT_TRUE(strategy(0).running);

    const auto lines = log_of(0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "--- START 01.01.2026 22:00:00 | SCHEDULE (22:00) ---");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "--- END 02.01.2026 06:00:00 | SCHEDULE (06:00) ---"),
              lines.end());
}

// A stored hold later than now was never a stop the user made before now (a damaged
// file, or a clock that was ahead): it holds until the next START AT, not for ever, and
// the largest stamp a file can hold is no exception.
TEST_F(ExecPassTest, AHoldStampedInTheFutureEndsAtTheNextStartAt)
{
    AlgoWindow& s = add("NIGHT", "log('tick')");
    copy_to_text_buffer(s.start_at, "22:00");
    copy_to_text_buffer(s.stop_at, "06:00");
    s.start_at_active = s.stop_at_active = true;
    std::tm local{};
    clock.set(400, 0, 0);
    ASSERT_TRUE(clock.local_time(clock.now_ms(), local));
    for (const int64_t stored : {local_minute_stamp(local), std::numeric_limits<int64_t>::max()}) {
        SCOPED_TRACE(stored);
        editor.last_schedule_minute = -1;
        strategy(0).stop_hold = stored;
        // Inside the window from 23:00 on: held until 22:00 the next day.
        for (const auto& [day, hour, minute, running] : {std::tuple{0, 23, 0, false}, {1, 21, 59, false},
                                                          {1, 22, 0, true}}) {
            clock.set(day, hour, minute);
            pass();
            EXPECT_EQ(strategy(0).running, running) << day << " " << hour << ":" << minute;
        }
        executor.stop_all_strategies();
    }
}

// Who starts a strategy decides its budget: only the user's Run and the schedule's
// START AT set the remaining budget to the budget value; every other start goes on
// with what remains. A STOP by the user holds against every start but the user's own
// Run, and against the schedule until its next START AT. The START line names who.
TEST_F(ExecPassTest, WhoStartsAStrategyDecidesItsBudgetItsSessionAndAUserStopHolds)
{
    // T: a USDT budget of 100 of which 40 remain, and a statistics session that began
    // earlier; with `window`, 09:00 to 17:00 daily.
    constexpr int64_t kEarlierSession = 1000;
    const auto make_t = [this](bool window) {
        editor.strategies.clear();
        file.clear();
        editor.last_schedule_minute = -1; // as after a program start
        AlgoWindow& t = add("T", "log('t')");
        t.sb_a = true;
        t.sb_v = 100.0;
        t.sb_r = 40.0;
        t.pnl_ss = kEarlierSession;
        copy_to_text_buffer(t.start_at, "09:00");
        copy_to_text_buffer(t.stop_at, "17:00");
        t.start_at_active = t.stop_at_active = window;
    };
    // The user ran and stopped T at that time; 40 remain.
    const auto user_stop_at = [this](int hour, int minute) {
        clock.set(0, hour, minute);
        start(0);
        stop(0);
        strategy(0).sb_r = 40.0;
    };
    const struct {
        const char* how;
        std::function<void(bool hold)> act;
        bool running[2]; // without, with a hold
        double remaining[2];
        const char* started_by;
        // A new statistics session (from now) when it runs, or the one it had goes on:
        // the session starts when the budget starts afresh.
        bool new_session;
    } rows[] = {
        {"the user's Run",
         [&](bool hold) {
             make_t(false);
             if (hold)
                 user_stop_at(11, 0);
             clock.set(0, 12, 0);
             start(0);
             pass();
         },
         {true, true}, {100, 100}, " | USER", true},
        {"another strategy's RUN",
         [&](bool hold) {
             make_t(false);
             if (hold)
                 user_stop_at(11, 0);
             add("ASKER", "cmd('RUN', 'T')");
             clock.set(0, 12, 0);
             start(1);
             pass();
             pass(); // T comes first in the list: it runs in the next pass
         },
         {true, false}, {40, 40}, " | RUN BY ASKER", false},
        {"the schedule at START AT",
         [&](bool hold) {
             make_t(true);
             if (hold)
                 user_stop_at(8, 30); // before the START AT: it ends there
             clock.set(0, 9, 0);
             pass();
         },
         {true, true}, {100, 100}, " | SCHEDULE (09:00)", true},
        {"the schedule inside a window it already ran in",
         [&](bool hold) {
             make_t(true);
             clock.set(0, 9, 0);
             pass(); // started at its START AT
             strategy(0).sb_r = 40.0; // then spent 60
             if (hold) {
                 stop(0);
             } else { // stopped by a script, as a STOP SELF does
                 add("STOPPER", "cmd('STOP', 'T')");
                 start(1);
                 pass();
                 stop(1);
             }
             clock.set(0, 9, 1);
             pass();
         },
         {true, false}, {40, 40}, " | SCHEDULE (09:00)", false},
        {"the first start after the program starts",
         [&](bool hold) {
             make_t(true);
             if (hold)
                 user_stop_at(11, 0); // stored in the file
             strategy(0).running = false;
             clock.set(0, 12, 0);
             pass();
         },
         {true, false}, {40, 40}, " | SCHEDULE (09:00)", false},
    };
    for (const auto& row : rows) {
        for (const bool hold : {false, true}) {
            SCOPED_TRACE(std::string(row.how) + (hold ? ", after a user's STOP" : ""));
            row.act(hold);
            EXPECT_EQ(strategy(0).running, row.running[hold]);
            EXPECT_DOUBLE_EQ(strategy(0).sb_r, row.remaining[hold]);
            const auto t = log_of(0);
            const auto start_line = std::find_if(t.rbegin(), t.rend(), [](const std::string& l) {
                return l.rfind("--- START ", 0) == 0;
            });
            if (row.running[hold]) {
                ASSERT_NE(start_line, t.rend());
                EXPECT_EQ(start_line->substr(start_line->size() - 4 - std::strlen(row.started_by)),
                          std::string(row.started_by) + " ---");
                EXPECT_EQ(strategy(0).stop_hold, -1); // a start ends the hold
                // A window's session began at its START AT (09:00), not at each restart
                // inside it (a STOP SELF restarted every minute would read a session of 0).
                const int64_t went_on =
                    std::string(row.how).find("inside") != std::string::npos ? clock.now_ms() - 60'000 : kEarlierSession;
                EXPECT_EQ(strategy(0).pnl_ss, row.new_session ? clock.now_ms() : went_on);
            } else {
                EXPECT_GE(strategy(0).stop_hold, 0);
            }
        }
    }
    // The user's STOP confirmed just after a script had stopped it holds all the same.
    make_t(false);
    add("ASKER", "cmd('RUN', 'T')");
    executor.hold_stop(strategy(0));
    start(1);
    pass();
    pass();
    EXPECT_FALSE(strategy(0).running);
    // No END line for a strategy that had ended; the trader's STOP says it holds.
    EXPECT_EQ(log_of(0), (std::vector<std::string>{"--- STOP 01.01.2026 12:00:00 | USER: held ---"}));
    // The refused RUN said why in the asking strategy's log.
    make_t(false);
    user_stop_at(11, 0);
    add("ASKER", "cmd('RUN', 'T')");
    start(1);
    pass();
    EXPECT_EQ(log_of(1).back(), "[CMD REFUSED] RUN T: stopped by the user");
}

// The schedule reads only real times of day: an empty or unreadable START AT or STOP AT
// while ticked keeps the strategy from starting by Run or by the schedule, and says why.
TEST_F(ExecPassTest, ScheduleTimesThatAreNotTimesStartNothing)
{
    const struct {
        const char* start_at;
        const char* stop_at;
        bool ticked;
        const char* refusal; // "" when it may run
    } cases[] = {
        {"", "17:00", true, "START AT: Empty while ticked. A time of day from 00:00 to 23:59 (hours:minutes)."},
        {"25:00", "17:00", true,
         "START AT: Not a time of day: \"25:00\". A time of day from 00:00 to 23:59 (hours:minutes)."},
        {"09:05", "7pm", true,
         "STOP AT: Not a time of day: \"7pm\". A time of day from 00:00 to 23:59 (hours:minutes)."},
        {"9:5", "17:00", true, ""},
        {"09:05", "17:00", true, ""},
        {"", "", false, ""}, // not ticked: nothing to read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start_at) + " - " + c.stop_at);
        editor.strategies.clear();
        file.clear();
        AlgoWindow& s = add("DAY", "log('tick')");
        copy_to_text_buffer(s.start_at, c.start_at); // as a file holds them
        copy_to_text_buffer(s.stop_at, c.stop_at);
        s.start_at_active = s.stop_at_active = c.ticked;
        EXPECT_EQ(refused_number_field(s), c.refusal);
        EXPECT_EQ(may_run(s, editor.strategies), *c.refusal == '\0');
        for (const int minute : {4, 5, 6}) {
            clock.set(0, 9, minute);
            pass();
        }
        clock.set(0, 12, 0);
        pass();
        EXPECT_EQ(strategy(0).running, c.ticked && *c.refusal == '\0');
    }
    // A START AT that reads, beside a STOP AT that does not, says why at its minute.
    editor.strategies.clear();
    file.clear();
    AlgoWindow& s = add("DAY", "log('tick')");
    copy_to_text_buffer(s.start_at, "09:05");
    copy_to_text_buffer(s.stop_at, "7pm");
    s.start_at_active = s.stop_at_active = true;
    clock.set(1, 9, 5);
    pass();
    EXPECT_EQ(log_of(0), (std::vector<std::string>{"[SCHEDULE] START AT 09:05 refused: STOP AT: Not a time of day: "
                                                   "\"7pm\". A time of day from 00:00 to 23:59 (hours:minutes)."}));
}

// While the market stream is not delivering, prices are not live: a pass runs no script
// and places nothing, and says so once per outage, not once per pass.
TEST_F(ExecPassTest, NoPassTradesWhileTheStreamIsLost)
{
    add("BUYER", "order('BUY', 0.001, 0)");
    start(0);
    pass();
    ASSERT_EQ(market.placed.size(), 1u);
    market.feed = PriceFeed::Reconnecting; // the ticker still holds the price from before
    for (int i = 0; i < 20; ++i) {
        clock.now += 100;
        pass();
    }
    EXPECT_EQ(market.placed.size(), 1u);
    auto lines = log_of(0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[NO PRICE] reconnecting"), 1);
    EXPECT_EQ(lines.back(), "[NO PRICE] reconnecting");
    EXPECT_TRUE(waits_for_price(strategy(0)));
    EXPECT_STREQ(run_button_tooltip(strategy(0), editor.strategies),
                 "Stop. Waiting for a live price: the market stream is reconnecting");

    market.feed = PriceFeed::Live;
    pass();
    EXPECT_EQ(market.placed.size(), 2u);
    EXPECT_FALSE(waits_for_price(strategy(0)));
    market.feed = PriceFeed::Reconnecting; // the next outage says so again
    pass();
    pass();
    lines = log_of(0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[NO PRICE] reconnecting"), 2);
}

// A symbol whose own price stopped coming, with the stream live: the pass runs no
// script and says why once, with how long ago the last price came; no fallback price.
// A market order refused because its price went meanwhile says so, never "at 0".
TEST_F(ExecPassTest, APriceThatStoppedComingIsNamedAndNothingTrades)
{
    add("FROZ", "order('BUY', 0.0001, 0)");
    start(0);
    market.prices.clear();
    market.silent["BTCUSDT"] = std::chrono::milliseconds(6200);
    pass();
    pass();
    EXPECT_TRUE(market.placed.empty());
    EXPECT_EQ(log_of(0), (std::vector<std::string>{"--- START 01.01.2026 12:00:00 | USER ---",
                                                   "[NO PRICE] BTCUSDT: its price stopped coming (the last came 6.2 s ago)"}));
    EXPECT_STREQ(run_button_tooltip(strategy(0), editor.strategies),
                 "Stop. Waiting for a live price: the symbol's price stopped coming");

    // Live again; then it goes between the snapshot and the order.
    market.silent.clear();
    market.prices["BTCUSDT"] = 25000.0;
    pass();
    ASSERT_EQ(market.placed.size(), 1u);
    market.accept = false;
    market.gone.insert("BTCUSDT");
    pass();
    EXPECT_EQ(log_of(0).back(), "[SIGNAL SKIP] Order refused: BUY 0.0001 at market: no live price for BTCUSDT");
    market.gone.clear();
    pass();
    EXPECT_EQ(log_of(0).back(), "[SIGNAL SKIP] Order refused: BUY 0.0001 at market");
}

// An answer the exchange refuses answered nothing (the stream lost between the pass's
// price check and its order, or a balance short): the fill stays to be answered by a
// later pass, once, instead of being marked handled and never sold.
TEST_F(ExecPassTest, ARefusedAnswerLeavesTheFillToALaterPass)
{
    add("SELLER", "order('SELL', order_amount, 0)", 0, 0);
    market.orders = {FakeStrategyMarket::filled(1, "BUY", 100, 0.004)};
    start(0);
    market.accept = false;
    pass();
    pass();
    ASSERT_EQ(market.placed.size(), 2u); // tried in each pass
    EXPECT_FALSE(market.find("BTCUSDT", 1)->handled);
    EXPECT_EQ(log_of(0).back().rfind("[SIGNAL SKIP] Order refused: SELL 0.004", 0), 0u) << log_of(0).back();

    market.accept = true;
    pass();
    pass();
    ASSERT_EQ(market.placed.size(), 3u); // answered once
    EXPECT_EQ(market.placed.back().parent_id, 1);
    EXPECT_TRUE(market.find("BTCUSDT", 1)->handled);
}

// The Run confirmation says what a start answers at once (old fills nobody answered),
// and the first pass answers exactly those.
TEST_F(ExecPassTest, TheRunNoteSaysWhatTheFirstPassAnswers)
{
    AlgoWindow& s = add("SELLER", "order('SELL', order_amount, 0)", 0, 0); // ALL ORDERS; answers BUYs
    s.strategy_id = 5;
    Order own_answer = FakeStrategyMarket::filled(4, "BUY", 100, 1, "SELLER");
    own_answer.strategy_id = 5;
    own_answer.parent_order_id = 9;
    Order answered = FakeStrategyMarket::filled(5, "BUY", 100, 1);
    answered.handled = true;
    market.orders = {FakeStrategyMarket::filled(1, "BUY", 100, 0.004), FakeStrategyMarket::filled(2, "BUY", 100, 0.005),
                     FakeStrategyMarket::filled(3, "BUY", 100, 0.002), own_answer, answered,
                     FakeStrategyMarket::filled(6, "SELL", 100, 1),
                     FakeStrategyMarket::filled(7, "BUY", 100, 1, "", "ETHUSDT")};
    EXPECT_EQ(answered_at_start_note(s, market.orders), "It will answer 3 filled BUY orders, 0.011 BTC, now.");
    s.l_f_i = 2; // MANUAL ONLY: the same three
    EXPECT_EQ(answered_at_start_note(s, market.orders), "It will answer 3 filled BUY orders, 0.011 BTC, now.");
    s.l_f_i = 3; // NONE answers nothing
    EXPECT_EQ(answered_at_start_note(s, market.orders), "");
    s.l_f_i = 0;
    start(0);
    pass();
    double sold = 0.0;
    for (const auto& p : market.placed)
        sold += p.amount;
    EXPECT_EQ(market.placed.size(), 3u);
    EXPECT_NEAR(sold, 0.011, 1e-12);
    EXPECT_EQ(answered_at_start_note(s, market.orders), ""); // answered now
    market.orders.push_back(FakeStrategyMarket::filled(8, "BUY", 100, 0.5));
    EXPECT_EQ(answered_at_start_note(s, market.orders), "It will answer 1 filled BUY order, 0.5 BTC, now.");
}

// The stream is live again with its first message, while the other symbols' tickers
// still hold the prices from before the outage: prices count as live only once the
// stream has delivered for the settle time.
TEST(PriceFeedGateTest, PricesAreLiveOnceTheStreamHasDeliveredForTheSettleTime)
{
    using std::chrono::milliseconds;
    PriceFeedGate gate(milliseconds(2000));
    const PriceFeedGate::Clock::time_point t0{};
    const struct {
        StreamState state;
        int at_ms;
        PriceFeed feed;
    } steps[] = {
        {StreamState::Connecting, 0, PriceFeed::Connecting},     {StreamState::Live, 100, PriceFeed::Connecting},
        {StreamState::Live, 2099, PriceFeed::Connecting},        {StreamState::Live, 2100, PriceFeed::Live},
        {StreamState::Reconnecting, 9000, PriceFeed::Reconnecting}, {StreamState::Live, 9500, PriceFeed::Reconnecting},
        {StreamState::Live, 11500, PriceFeed::Live},             {StreamState::Live, 60000, PriceFeed::Live},
    };
    for (const auto& step : steps)
        EXPECT_EQ(gate.observe(step.state, t0 + milliseconds(step.at_ms)), step.feed) << step.at_ms;
}

// A remaining budget goes on across starts, so a pass that moved it saves it.
TEST_F(ExecPassTest, APassThatMovesABudgetSavesIt)
{
    int saves = 0;
    AlgoWindow& s = add("BUYER", "if price > 30000 then order('BUY', 0.001, 0) end");
    s.sb_a = true;
    s.sb_v = 100.0;
    start(0);
    executor.set_saver([&] { ++saves; });
    pass();
    EXPECT_EQ(saves, 0);
    market.prices["BTCUSDT"] = 40000.0;
    pass();
    EXPECT_EQ(saves, 1);
    EXPECT_DOUBLE_EQ(strategy(0).sb_r, 60.0);

    // And on disk when the pass ends, as its order is: a crash right after must not give
    // back at the next start what that order spent (saves are otherwise a quarter second
    // apart).
    TempDir dir;
    StrategyFiles files(dir.dir(), "key", [](const std::string&) { return true; });
    editor.files = &files;
    executor.set_saver([this] { editor.save(); });
    const auto stored_remaining = [&] {
        const StrategiesRead read = strategies_from_json_text(files.load_strategies("acc").text, 1.0f);
        return read.strategies.empty() ? -1.0 : read.strategies[0].sb_r;
    };
    pass(); // 20 left
    EXPECT_DOUBLE_EQ(stored_remaining(), 20.0);
    strategy(0).sb_r = 100.0;
    pass(); // 60 left
    EXPECT_DOUBLE_EQ(stored_remaining(), 60.0);
    editor.stop_writer(); // the saves use `files`, which ends with this test
}

TEST_F(ExecPassTest, EqualStartAndStopRunAllDay)
{
    AlgoWindow& s = add("ALLDAY", "");
    copy_to_text_buffer(s.start_at, "09:30");
    copy_to_text_buffer(s.stop_at, "09:30");
    s.start_at_active = s.stop_at_active = true;
    for (int hour : {0, 9, 12, 23}) {
        clock.set(0, hour, 31);
        pass();
        EXPECT_TRUE(strategy(0).running) << hour;
    }
}

TEST_F(ExecPassTest, OneShotSchedulesFireOncePerDay)
{
    AlgoWindow& s = add("MORNING", "log('x')");
    copy_to_text_buffer(s.start_at, "08:00");
    s.start_at_active = true;

    clock.set(0, 8, 0);
    pass();
    EXPECT_TRUE(strategy(0).running);
    stop(0);
    editor.last_schedule_minute = -1; // even when the minute is looked at again
    pass();
    EXPECT_FALSE(strategy(0).running) << "fired twice on one day";
    clock.set(0, 8, 1);
    pass();
    EXPECT_FALSE(strategy(0).running);

    clock.set(1, 8, 0);
    pass();
    EXPECT_TRUE(strategy(0).running) << "did not fire the next day";

    // A stop-only schedule likewise.
    AlgoWindow& t = add("EVENING", "");
    copy_to_text_buffer(t.stop_at, "20:00");
    t.stop_at_active = true;
    for (int day : {1, 2}) {
        start(1);
        clock.set(day, 19, 59);
        pass();
        clock.set(day, 20, 0);
        pass();
        EXPECT_FALSE(strategy(1).running) << day;
    }
}

TEST_F(ExecPassTest, FilterNoneRunsOncePerPassWithZeroOrderValues)
{
    add("NONE", "log(order_price .. ' ' .. order_amount .. ' ' .. level .. ' ' .. base .. ' ' .. price)");
    market.orders = {FakeStrategyMarket::filled(1, "BUY", 100, 1)};
    start(0);
    pass();
    market.prices["BTCUSDT"] = 25100.0;
    pass();
    const auto lines = log_of(0);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "--- START 01.01.2026 12:00:00 | USER ---");
    EXPECT_EQ(lines[1], "01.01.2026 12:00:00 | 25000.00 (+0.00%)");
    EXPECT_EQ(lines[2], "0.0 0.0 0.0 0.0 25000.0");
    EXPECT_EQ(lines[4], "0.0 0.0 0.0 0.0 25100.0");
    // In memory newest first, a tick block as a whole: its header, then its lines.
    const auto& mem = strategy(0).run_log;
    ASSERT_EQ(mem.size(), 5u);
    EXPECT_EQ(mem[0].text, lines[3]);
    EXPECT_EQ(mem[1].text, lines[4]);
    EXPECT_EQ(mem[4].text, lines[0]);
}

TEST_F(ExecPassTest, TwoFilledOrdersRunTwiceUnderOneTickHeader)
{
    add("SELLER", "log(order_price .. ' x ' .. order_amount) set_base(order_price * 2)", 0, 0);
    market.orders = {FakeStrategyMarket::filled(11, "BUY", 100, 1), FakeStrategyMarket::filled(12, "BUY", 200, 2),
                     FakeStrategyMarket::filled(13, "SELL", 300, 3), // the wrong side
                     FakeStrategyMarket::filled(14, "BUY", 400, 4, "", "ETHUSDT")};
    market.orders[1].handled = false;
    start(0);
    pass();
    auto lines = log_of(0);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "01.01.2026 12:00:00 | 25000.00 (+0.00%)");
    EXPECT_EQ(lines[2], "100.0 x 1.0");
    EXPECT_EQ(lines[3], "\xE2\x86\x92 ORDER [11] set BASE 200.00");
    EXPECT_EQ(lines[4], "200.0 x 2.0");
    EXPECT_EQ(lines[5], "\xE2\x86\x92 ORDER [12] set BASE 400.00");
    EXPECT_EQ(strategy(0).obl.at(11), (BaseLevel{200.0, 0.0}));
    EXPECT_EQ(strategy(0).obl.at(12), (BaseLevel{400.0, 0.0}));

    // The next pass sees the stored BASE (set_base is then ignored) and the change
    // against the last tick header's price.
    market.prices["BTCUSDT"] = 25250.0;
    pass();
    lines = log_of(0);
    EXPECT_EQ(lines[6], "01.01.2026 12:00:00 | 25250.00 (+1.00%)");
    EXPECT_EQ(lines.size(), 9u);
}

TEST_F(ExecPassTest, FiltersChooseWhichFilledOrdersAreAnswered)
{
    market.orders = {FakeStrategyMarket::filled(1, "SELL", 10, 1, "A"), FakeStrategyMarket::filled(2, "SELL", 20, 1),
                     FakeStrategyMarket::filled(3, "SELL", 30, 1, "B")};
    // BY STRATEGY answers the strategies ticked in the window's filter, and only those.
    const struct {
        int filter;
        std::set<std::string> ticked;
        std::vector<std::string> prices;
    } cases[] = {{0, {}, {"10.0", "20.0", "30.0"}},
                 {1, {"A"}, {"10.0"}},
                 {1, {"A", "B"}, {"10.0", "30.0"}},
                 {1, {}, {}},
                 {2, {}, {"20.0"}}};
    for (const auto& c : cases) {
        editor.strategies.clear();
        file.clear();
        add("A", "log(order_price)", c.filter, 1).l_f_s = c.ticked; // a BUY strategy answers filled SELLs
        start(0);
        pass();
        auto lines = log_of(0);
        lines.erase(lines.begin(), lines.begin() + std::min<size_t>(2, lines.size())); // START and the header
        EXPECT_EQ(lines, c.prices) << c.filter << " " << c.ticked.size();
    }
}

TEST_F(ExecPassTest, TickBlocksOnlyForPassesWithLinesAndTheLogKeepsTheNewest500)
{
    add("QUIET", "if price > 30000 then log('high') end");
    start(0);
    pass();
    pass();
    EXPECT_EQ(log_of(0).size(), 1u); // START only
    EXPECT_EQ(strategy(0).last_tick_price, 0.0);

    editor.strategies.clear();
    add("LOUD", "local n = get_var('n') set_var('n', n + 1) for i = 1, 120 do log(n .. ' line ' .. i) end");
    start(0);
    for (int i = 0; i < 5; ++i)
        pass();
    EXPECT_EQ(strategy(0).run_log.size(), StrategyExecutor::kRunLogCap);
    EXPECT_EQ(strategy(0).run_log[0].text, "01.01.2026 12:00:00 | 25000.00 (+0.00%)");
    EXPECT_EQ(strategy(0).run_log[1].text, "4.0 line 1");
    EXPECT_EQ(strategy(0).run_log[120].text, "4.0 line 120");
    EXPECT_EQ(log_of(0).size(), 1 + 5 * 121u);

    // START and END lines alone do not cut it.
    for (int i = 0; i < 3; ++i) {
        stop(0);
        start(0);
        strategy(0).script = "";
        pass();
    }
    EXPECT_EQ(strategy(0).run_log.size(), StrategyExecutor::kRunLogCap + 3);
    // Nor do they grow it without end (a strategy started and stopped again and again).
    for (int i = 0; i < 1200; ++i) {
        stop(0);
        start(0);
    }
    EXPECT_LE(strategy(0).run_log.size(), 2 * StrategyExecutor::kRunLogCap);
    EXPECT_EQ(strategy(0).run_log[0].text.rfind("--- END ", 0), 0u); // the newest stay
}

TEST_F(ExecPassTest, RepeatingPassesWriteNothingUntilTheirLinesChange)
{
    add("SKIPPER", "if price < 30000 then log('[SIGNAL SKIP] waiting') else log('high') end");
    start(0);
    pass(); // 12:00:00.000 writes its block
    // Five passes with the same lines: the tick header's time and price aside.
    for (int i = 1; i <= 5; ++i) {
        clock.now += 100;
        market.prices["BTCUSDT"] = 25000.0 + i;
        pass();
    }
    EXPECT_EQ(log_of(0).size(), 3u);

    clock.now += 100;
    market.prices["BTCUSDT"] = 31000.0;
    pass();
    const std::vector<std::string> expected = {
        "--- START 01.01.2026 12:00:00 | USER ---",
        "01.01.2026 12:00:00 | 25000.00 (+0.00%)",
        "[SIGNAL SKIP] waiting",
        "01.01.2026 12:00:00 | 25005.00 (+0.02%)", // the last repeat's time and price
        "[REPEAT] 5 passes repeated the lines of 01.01.2026 12:00:00 over 0.4 s",
        "01.01.2026 12:00:00 | 31000.00 (+23.98%)",
        "high",
    };
    EXPECT_EQ(log_of(0), expected);
    // Memory holds the same blocks, newest first, each in its own order.
    std::vector<std::string> memory;
    for (const LogEntry& e : strategy(0).run_log)
        memory.push_back(e.text);
    EXPECT_EQ(memory, (std::vector<std::string>{expected[5], expected[6], expected[3], expected[4], expected[1],
                                                 expected[2], expected[0]}));

    // Repeats still open when the strategy stops are summed up before its END; a
    // condition that holds for hours is summed up at least every hour.
    clock.now += 100;
    pass();
    stop(0);
    EXPECT_EQ(log_of(0).end()[-2], "[REPEAT] 1 pass repeated the lines of 01.01.2026 12:00:00 over 0.0 s");
    EXPECT_EQ(log_of(0).back().rfind("--- END ", 0), 0u);
    start(0);
    pass();
    const size_t after_start = log_of(0).size(); // the first pass of a run always writes
    EXPECT_EQ(log_of(0).back(), "high");
    for (int minute = 1; minute <= 61; ++minute) {
        clock.now += 60'000;
        pass();
    }
    EXPECT_EQ(log_of(0).size(), after_start + 2);
    EXPECT_EQ(log_of(0).back(), "[REPEAT] 61 passes repeated the lines of 01.01.2026 12:00:00 over 1 h 0 min");
}

TEST_F(ExecPassTest, AStrategyNeverAnswersItsOwnChildOrdersButAnswersItsTickOrders)
{
    // A SELL strategy (answers filled BUYs) whose block opens a BUY: each answer is a
    // BUY that would be answered again, without end.
    AlgoWindow& s = add("CHAIN", "order('BUY', order_amount, order_price)", 0, 0);
    s.strategy_id = 77;
    market.orders = {FakeStrategyMarket::filled(1, "BUY", 100, 1)}; // a manual BUY
    start(0);
    for (int i = 0; i < 5; ++i) {
        pass();
        for (Order& o : market.orders) { // every open order fills at once
            if (o.active)
                market.fill(o.orderId);
        }
    }
    ASSERT_EQ(market.placed.size(), 1u);
    EXPECT_EQ(market.placed[0].parent_id, 1);
    ASSERT_EQ(market.orders.size(), 2u);
    EXPECT_TRUE(market.orders[0].filled);
    EXPECT_FALSE(market.orders[0].handled); // not answered, but still there for its tables

    // An order it placed from a tick (no parent) is answered, as buy-then-sell needs;
    // a child order of an older run with only the name to tell is skipped too.
    editor.strategies.clear();
    market.placed.clear();
    AlgoWindow& t = add("BOTH", "order('SELL', order_amount, order_price * 1.01)", 1, 0);
    t.strategy_id = 88;
    t.l_f_s = {"BOTH"}; // BY STRATEGY, ticking its own orders
    Order tick = FakeStrategyMarket::filled(20, "BUY", 100, 1, "BOTH");
    tick.strategy_id = 88;
    Order child = FakeStrategyMarket::filled(21, "BUY", 100, 1, "BOTH");
    child.strategy_id = 88;
    child.parent_order_id = 7;
    Order unnamed_child = FakeStrategyMarket::filled(22, "BUY", 100, 1, "BOTH");
    unnamed_child.parent_order_id = 7;
    Order other_strategy = FakeStrategyMarket::filled(23, "BUY", 100, 1, "BOTH");
    other_strategy.strategy_id = 99; // an older strategy of the same title
    other_strategy.parent_order_id = 7;
    market.orders = {tick, child, unnamed_child, other_strategy};
    start(0);
    pass();
    std::vector<int64_t> parents;
    for (const auto& p : market.placed)
        parents.push_back(p.parent_id);
    EXPECT_EQ(parents, (std::vector<int64_t>{20, 23}));
}

TEST_F(ExecPassTest, StartAndStopBookkeeping)
{
    add("S", "log('x')");
    clock.set(0, 9, 0);
    start(0);
    EXPECT_EQ(strategy(0).lp_t, clock.now_ms());
    EXPECT_EQ(strategy(0).pnl_ss, clock.now_ms());
    EXPECT_EQ(strategy(0).run_start_ms, 0);
    stop(0); // before any pass: END without START
    EXPECT_EQ(log_of(0), (std::vector<std::string>{"--- END 01.01.2026 09:00:00 | USER ---"}));
    EXPECT_EQ(strategy(0).run_log.size(), 1u);
    pass();
    EXPECT_EQ(log_of(0).size(), 1u);

    // Without a price a started strategy writes its START line, then says once that it
    // waits, and shows as waiting, not as running.
    market.prices.clear();
    start(0);
    pass();
    pass();
    EXPECT_EQ(log_of(0), (std::vector<std::string>{"--- END 01.01.2026 09:00:00 | USER ---",
                                                   "--- START 01.01.2026 09:00:00 | USER ---",
                                                   "[NO PRICE] BTCUSDT: waiting for a live price (is it on the watch list?)"}));
    EXPECT_TRUE(waits_for_price(strategy(0)));
    EXPECT_STREQ(run_button_tooltip(strategy(0), editor.strategies),
                 "Stop. Waiting for a live price: is the symbol on the watch list?");
    market.prices["BTCUSDT"] = 10.0;
    pass();
    EXPECT_EQ(log_of(0).size(), 5u);
    EXPECT_EQ(log_of(0)[3].rfind("01.01.2026 09:00:00 | 10.00 (+0.00%)", 0), 0u) << log_of(0)[3];
    EXPECT_FALSE(waits_for_price(strategy(0)));
    EXPECT_STREQ(run_button_tooltip(strategy(0), editor.strategies), "Stop");
}

TEST_F(ExecPassTest, TheScriptIsCompiledOnlyWhenTheStrategyStartsAndFromItsBlocks)
{
    executor.set_script_source([](const AlgoWindow& s) { return "log('generated for " + s.title + "')"; });
    add("S", "log('stored text')");
    start(0);
    EXPECT_EQ(strategy(0).script, "log('generated for S')");
    strategy(0).script = "log('edited while running')";
    pass();
    EXPECT_EQ(log_of(0).back(), "generated for S");
}

TEST(ExecStart, ByDefaultTheScriptIsGeneratedFromTheBlocks)
{
    NodeChainEditor editor;
    LuaScriptEngine engine;
    FakeStrategyClock clock;
    engine.init();
    StrategyExecutor executor(editor, engine, clock);
    AlgoWindow s;
    s.script = "log('tampered text from a file')";
    AlgoBlock var;
    var.type = BlockType::VAR;
    var.c_s = "x";
    var.c_v_pt = 1;
    var.c_v_pv = 2.5;
    s.blocks = {var};
    s.running = true;
    executor.on_strategy_run_toggled(s, true);
    EXPECT_EQ(s.script, ScriptGenerator::generate(s.blocks, s));
    EXPECT_EQ(s.script.find("tampered"), std::string::npos);
    EXPECT_TRUE(engine.has_compiled(s.title));
}

TEST_F(ExecPassTest, VariablesAndBudgetAreSeededOnTheFirstPass)
{
    AlgoWindow& s = add("S", "log(get_var('x') .. ' ' .. strat_budget) set_var('x', get_var('x') + 1)");
    StrategyVariable v;
    copy_to_text_buffer(v.n, "x");
    v.v = 5;
    s.vars = {v, StrategyVariable{}};
    s.sb_v = 300;
    s.sb_r = 1;
    start(0);
    pass();
    pass();
    const auto lines = log_of(0);
    EXPECT_EQ(lines[2], "5.0 300.0");
    EXPECT_EQ(lines[4], "6.0 300.0");
    stop(0);
    start(0);
    pass();
    EXPECT_EQ(log_of(0).back(), "5.0 300.0");
}

TEST_F(ExecPassTest, ScriptCommandsTakeEffectAfterTheRunWithoutDeadlock)
{
    add("A", "log('a') cmd('RUN', 'B') cmd('STOP', 'SELF') cmd('RUN', 'NOBODY')");
    add("B", "log('b')");
    start(0);
    pass(); // would deadlock if a command re-entered the engine inside the run
    EXPECT_FALSE(strategy(0).running);
    EXPECT_TRUE(strategy(1).running);
    const auto a = log_of(0);
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[2], "a");
    EXPECT_EQ(a[3], "[CMD REFUSED] RUN NOBODY: no strategy has this name");
    EXPECT_EQ(a[4], "--- END 01.01.2026 12:00:00 | STOP BY A ---");
    // B was started by A and ran in the same pass, after A; its START line says so.
    EXPECT_EQ(log_of(1), (std::vector<std::string>{"--- START 01.01.2026 12:00:00 | RUN BY A ---",
                                                    "01.01.2026 12:00:00 | 25000.00 (+0.00%)", "b"}));
    EXPECT_TRUE(engine.has_compiled("B"));
}

// A script's RUN passes the Run button's checks; a refused start says why in the log
// of the strategy that asked, and the target stays stopped.
TEST_F(ExecPassTest, AScriptStartsOnlyWhatTheRunButtonWouldStart)
{
    AlgoBlock incomplete;
    incomplete.type = BlockType::IF;
    incomplete.p1 = -1;
    const struct {
        const char* what;
        std::function<void(AlgoWindow&)> spoil;
        const char* reason;
    } cases[] = {
        {"duplicate title", [this](AlgoWindow&) { add("T", ""); }, "two strategies have this title"},
        {"incomplete logic", [&](AlgoWindow& t) { t.blocks = {incomplete}; }, "Incomplete logic blocks on canvas"},
        {"bad variables", [](AlgoWindow& t) { t.vars.resize(1); }, "Duplicate or empty variable names"},
        {"fine", [](AlgoWindow&) {}, nullptr},
    };
    for (const auto& c : cases) {
        editor.strategies.clear();
        file.clear();
        add("ASKER", "cmd('RUN', 'T')");
        add("T", "log('t')");
        c.spoil(strategy(1));
        start(0);
        pass();
        EXPECT_EQ(strategy(1).running, c.reason == nullptr) << c.what;
        const auto asker = log_of(0);
        if (c.reason)
            EXPECT_EQ(asker.back(), std::string("[CMD REFUSED] RUN T: ") + c.reason) << c.what;
        else
            EXPECT_EQ(asker.size(), 1u) << c.what; // START only: nothing to say
    }
}

// SELF is the strategy whose script runs, whatever other strategies are called; a
// command naming a title that two strategies share is refused, never sent to one of
// them by list order.
TEST_F(ExecPassTest, SelfIsItselfAndASharedTitleIsNeverGuessed)
{
    add("STORM", ""); // a stopped tab renamed to the running one's title, first in the list
    add("STORM", "log('pass') cmd('STOP', 'SELF')");
    start(1);
    pass();
    EXPECT_FALSE(strategy(1).running);
    EXPECT_EQ(log_of(1).back(), "--- END 01.01.2026 12:00:00 | STOP BY STORM ---");
    EXPECT_FALSE(strategy(0).running);

    const struct {
        const char* script;
        const char* refusal;
    } cases[] = {
        {"cmd('STOP', 'X')", "[CMD REFUSED] STOP X: two strategies have this title"},
        {"cmd('RUN', 'X')", "[CMD REFUSED] RUN X: two strategies have this title"},
    };
    for (const auto& c : cases) {
        editor.strategies.clear();
        file.clear();
        add("X", "log('x')");
        add("X", "log('x')");
        add("ASKER", c.script);
        start(0); // one of the two runs
        start(2);
        pass();
        EXPECT_TRUE(strategy(0).running) << c.script;
        EXPECT_FALSE(strategy(1).running) << c.script;
        EXPECT_EQ(log_of(2).back(), c.refusal);
    }
}

// A strategy that another's RUN restarts on every pass, and that stops itself each time,
// shows as running between the restarts; two seconds without one, it shows stopped.
TEST_F(ExecPassTest, AStrategyAnotherKeepsRestartingShowsAsRunning)
{
    add("STORM", "cmd('RUN', 'BUYER')");
    add("BUYER", "cmd('STOP', 'SELF')");
    start(0);
    for (int i = 0; i < 5; ++i) {
        clock.now += 100;
        pass();
        EXPECT_FALSE(strategy(1).running); // it stopped itself in the same pass
        EXPECT_TRUE(shows_running(strategy(1)));
        EXPECT_EQ(strategy(1).restarted_by, "STORM");
    }
    stop(0);
    clock.now += 1900;
    pass();
    EXPECT_TRUE(shows_running(strategy(1)));
    clock.now += 200;
    pass();
    EXPECT_FALSE(shows_running(strategy(1)));
    // The user's stop of it ends it at once, and holds.
    start(0);
    pass();
    EXPECT_TRUE(shows_running(strategy(1)));
    executor.hold_stop(strategy(1));
    EXPECT_FALSE(shows_running(strategy(1)));
    pass();
    EXPECT_FALSE(shows_running(strategy(1)));
    EXPECT_EQ(log_of(0).back(), "[CMD REFUSED] RUN BUYER: stopped by the user");
}

// The schedule starts only what the Run button could start; it says why not once.
TEST_F(ExecPassTest, TheScheduleStartsOnlyWhatTheRunButtonWouldStart)
{
    AlgoWindow& s = add("DAY", "log('tick')");
    copy_to_text_buffer(s.start_at, "09:00");
    copy_to_text_buffer(s.stop_at, "17:00");
    s.start_at_active = s.stop_at_active = true;
    AlgoBlock incomplete;
    incomplete.type = BlockType::IF;
    incomplete.p1 = -1;
    s.blocks = {incomplete};
    for (int minute = 0; minute < 3; ++minute) {
        clock.set(0, 9, minute);
        pass();
    }
    EXPECT_FALSE(strategy(0).running);
    EXPECT_EQ(log_of(0), (std::vector<std::string>{"[SCHEDULE] START AT 09:00 refused: Incomplete logic blocks on canvas"}));
    strategy(0).blocks.clear(); // mended: the next minute starts it
    strategy(0).ticker = "XRPUSDT"; // no price yet: no START line, so no reason said yet
    clock.set(0, 9, 3);
    pass();
    EXPECT_TRUE(strategy(0).running);
    stop(0); // the user's stop is not the schedule's
    EXPECT_EQ(log_of(0).back(), "--- END 01.01.2026 09:03:00 | USER ---");
}

// Every order a run placed shows in the log, however alike: passes that placed one are
// never folded into a "[REPEAT]" line.
TEST_F(ExecPassTest, EveryPlacedOrderShowsInTheRunLog)
{
    add("STORM", "order('BUY', 1, 100)");
    start(0);
    for (int i = 0; i < 5; ++i) {
        clock.now += 100;
        pass();
    }
    const auto lines = log_of(0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "\xE2\x86\x92 open order BUY [new] | 1 | 100.00"), 5);
    EXPECT_EQ(market.placed.size(), 5u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("[REPEAT]"), std::string::npos) << line;

    // A skip placed nothing: repeats of it fold as before.
    market.accept = false;
    for (int i = 0; i < 5; ++i) {
        clock.now += 100;
        pass();
    }
    market.accept = true;
    clock.now += 100;
    pass();
    const auto after = log_of(0);
    EXPECT_EQ(std::count(after.begin(), after.end(), "[SIGNAL SKIP] Order refused: BUY 1 at 100.00"), 1);
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [](const std::string& l) { return l.rfind("[REPEAT] 4 passes", 0) == 0; }),
              1);
}

// A BUY strategy with a 100 USDT budget buying 0.0005 at the current price on every
// update, at a price that moves on every pass. Once the budget is spent each pass skips
// with other figures ("Req: 32.50..."): those passes fold into a count, so an hour of
// waiting writes a few lines, and the orders stay in the window.
TEST_F(ExecPassTest, ABudgetSpentAtAMovingPriceWaitsQuietlyAndKeepsItsOrdersInView)
{
    AlgoWindow& s = add("BUYER", "order('BUY', 0.0005, 0, false)", 3, 1);
    s.sb_a = true;
    s.sb_v = 100.0;
    double price = 65000.0;
    const auto next_pass = [&](int64_t ms) {
        clock.now += ms;
        price += (clock.now / ms) % 2 ? 1.37 : -1.0; // never twice the same figures
        market.prices["BTCUSDT"] = price;
        pass();
    };
    start(0);
    for (int i = 0; i < 10; ++i)
        next_pass(100);
    const auto is_order = [](const std::string& line) { return line.find(" open order BUY ") != std::string::npos; };
    std::vector<std::string> lines = log_of(0);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_order), 3); // 3 x 32.5 USDT
    EXPECT_EQ(market.placed.size(), 3u);

    size_t bytes_before = 0;
    for (const std::string& line : lines)
        bytes_before += line.size();
    for (int second = 0; second < 3600; ++second) // one hour, a pass a second
        next_pass(1000);
    lines = log_of(0);
    size_t bytes = 0;
    for (const std::string& line : lines)
        bytes += line.size();
    EXPECT_LE(bytes - bytes_before, 512u) << lines.back(); // a summary an hour: about 4 KB a day
    EXPECT_EQ(lines.end()[-1].rfind("[REPEAT] ", 0), 0u);
    EXPECT_NE(lines.end()[-1].find("the figures moved, the last: [SIGNAL SKIP] Insufficient Budget! Req: "),
              std::string::npos)
        << lines.end()[-1];
    int shown = 0;
    for (const LogEntry& e : strategy(0).run_log)
        shown += is_order(e.text) ? 1 : 0;
    EXPECT_EQ(shown, 3);

    // Lines that do not fold push older ones out of the window; the order lines stay.
    AlgoWindow& loud = add("LOUD", "local n = get_var('n') set_var('n', n + 1) "
                                   "if n < 2 then order('BUY', 1, 0) end log('tick ' .. n)");
    start(1);
    for (int i = 0; i < 700; ++i)
        next_pass(100);
    std::vector<std::string> memory;
    for (const LogEntry& e : loud.run_log)
        memory.push_back(e.text);
    EXPECT_EQ(std::count_if(memory.begin(), memory.end(), is_order), 2);
    EXPECT_EQ(memory[0].substr(0, 10), "01.01.2026"); // the newest block is at the top, whole
    EXPECT_EQ(memory[1], "tick 699.0");
    EXPECT_LE(memory.size(), StrategyExecutor::kRunLogCap + 4); // the orders with their headers
    // Each kept order keeps the header of its pass above it.
    for (size_t i = StrategyExecutor::kRunLogCap; i < memory.size(); ++i) {
        if (is_order(memory[i])) {
            EXPECT_TRUE(is_run_log_tick_header(memory[i - 1])) << memory[i - 1];
        }
    }
}

// A strategy that another restarts on every pass (STORM runs BUYER, which buys once
// and stops itself): the budget binds, and once it is spent the runs repeat each other
// (skips whatever their figures): an hour of them writes a few lines, not a START, a
// tick block and an END a pass. So does a restarted strategy that logs nothing, whose
// START and END lines alone must not grow the window's log either.
TEST_F(ExecPassTest, AStrategyRestartedOnEveryPassKeepsItsLogSmallAndItsBudget)
{
    const struct {
        const char* what;
        const char* script;
        size_t orders;
    } rows[] = {
        {"a buyer whose budget runs out", "order('BUY', 0.001, 0, false) cmd('STOP', 'SELF')", 4},
        {"a strategy that logs nothing", "cmd('STOP', 'SELF')", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        editor.strategies.clear();
        file.clear();
        market.placed.clear();
        add("STORM", "cmd('RUN', 'BUYER')");
        AlgoWindow& buyer = add("BUYER", row.script, 3, 1);
        buyer.sb_a = true;
        buyer.sb_v = 100.0;
        start(1);
        start(0);
        double price = 25000.0;
        const auto passes = [&](int count) {
            for (int i = 0; i < count; ++i) {
                clock.now += 500;
                price += i % 2 ? 0.37 : -0.3; // the skips' figures move
                market.prices["BTCUSDT"] = price;
                pass();
            }
        };
        const auto bytes = [&] {
            size_t n = 0;
            for (const std::string& line : log_of(1))
                n += line.size();
            return n;
        };
        passes(120); // a minute
        EXPECT_EQ(market.placed.size(), row.orders);
        EXPECT_LE(market.placed.size() * 0.001 * 25000.0, 100.0 + 1.0);
        const size_t after_a_minute = bytes();
        passes(7200); // an hour
        EXPECT_EQ(market.placed.size(), row.orders);
        EXPECT_LE(bytes() - after_a_minute, 600u) << log_of(1).back();
        EXPECT_LE(strategy(1).run_log.size(), 40u);
        EXPECT_EQ(log_of(1).back().rfind("[REPEAT] ", 0), 0u) << log_of(1).back(); // at least hourly

        // STORM stopped: two minutes without a restart sum up the runs counted since.
        stop(0);
        const size_t before_quiet = log_of(1).size();
        passes(250);
        ASSERT_EQ(log_of(1).size(), before_quiet + 2);
        EXPECT_NE(log_of(1).back().find(" runs (RUN BY STORM, STOP BY BUYER) repeated the run of "), std::string::npos)
            << log_of(1).back();

        // The user's Run ends the series: what was counted since is written before it.
        const size_t before_run = log_of(1).size();
        if (!strategy(1).running)
            start(1);
        pass();
        const auto lines = log_of(1);
        const auto user_start = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(before_run), lines.end(),
                                             [](const std::string& l) { return l.ends_with(" | USER ---"); });
        ASSERT_NE(user_start, lines.end());
        EXPECT_NE(user_start[-1].find(" runs (RUN BY STORM, STOP BY BUYER) repeated the run of "), std::string::npos)
            << user_start[-1];
    }

    // The schedule starting again, every minute of its window, a strategy that stops
    // itself: a day of it writes its first run and a summary an hour.
    editor.strategies.clear();
    file.clear();
    AlgoWindow& daily = add("DAILY", "log('[SIGNAL SKIP] nothing to do ' .. price) cmd('STOP', 'SELF')");
    copy_to_text_buffer(daily.start_at, "00:00");
    copy_to_text_buffer(daily.stop_at, "23:59");
    daily.start_at_active = daily.stop_at_active = true;
    editor.last_schedule_minute = -1;
    clock.set(1, 0, 0);
    for (int minute = 0; minute < 23 * 60; ++minute) {
        clock.now += 60'000;
        market.prices["BTCUSDT"] = 25000.0 + minute % 7;
        pass();
    }
    size_t day_bytes = 0;
    for (const std::string& line : log_of(0))
        day_bytes += line.size();
    EXPECT_LE(day_bytes, 8192u) << log_of(0).back();
    EXPECT_NE(log_of(0).back().find(" runs (SCHEDULE (00:00), STOP BY DAILY) repeated the run of "), std::string::npos)
        << log_of(0).back();

    // A run held back to see whether it repeats the last one, that goes on instead, is
    // written by its second pass, though it logs nothing: its START is not kept back
    // any longer, and the runs counted before it come first.
    editor.strategies.clear();
    file.clear();
    add("STORM", "cmd('RUN', 'LONG')");
    add("LONG", "if price < 30000 then cmd('STOP', 'SELF') end");
    market.prices["BTCUSDT"] = 25000.0;
    start(0);
    for (int i = 0; i < 5; ++i) {
        clock.now += 1000;
        pass();
    }
    EXPECT_EQ(log_of(1).size(), 2u); // the first run whole; the next ones counted
    market.prices["BTCUSDT"] = 31000.0;
    clock.now += 1000;
    pass(); // held
    EXPECT_TRUE(strategy(1).running);
    clock.now += 1000;
    pass();
    const auto lines = log_of(1);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3].rfind("[REPEAT] 4 runs (RUN BY STORM, STOP BY LONG) repeated the run of ", 0), 0u) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("--- START ") && lines[4].ends_with(" | RUN BY STORM ---")) << lines[4];
}

// Skips fold whatever their figures; lines of other kinds only word for word.
TEST(ExecRepeats, WhichPassesRepeatTheLastOne)
{
    using Lines = std::vector<std::string>;
    EXPECT_TRUE(same_pass_lines({"[SIGNAL SKIP] Insufficient Budget! Req: 47.890996, Avail: 2.1 USDT"},
                                {"[SIGNAL SKIP] Insufficient Budget! Req: 48.5, Avail: 2.1 USDT"}));
    EXPECT_FALSE(same_pass_lines({"[SIGNAL SKIP] Insufficient Budget! Req: 47.8, Avail: 2.1 USDT"},
                                 {"[SIGNAL SKIP] Order refused: BUY 1 at 100.00"}));
    EXPECT_FALSE(same_pass_lines(Lines{"tick 1"}, Lines{"tick 2"}));
    EXPECT_FALSE(same_pass_lines(Lines{"[SIGNAL SKIP] a 1"}, Lines{"[SIGNAL SKIP] a 1", "x"}));
    EXPECT_TRUE(same_pass_lines(Lines{"x", "[SIGNAL SKIP] a 1.5"}, Lines{"x", "[SIGNAL SKIP] a 20"}));
}

TEST_F(ExecPassTest, StopAllStopsEveryRunningStrategyAndSaves)
{
    int saves = 0;
    executor.set_saver([&] { ++saves; });
    add("A", "log('a')");
    add("B", "log('b')");
    add("C", "log('c')");
    start(0);
    start(2);
    saves = 0; // each start by the user saved
    executor.stop_all_strategies();
    EXPECT_FALSE(strategy(0).running || strategy(1).running || strategy(2).running);
    EXPECT_EQ(log_of(0).back().rfind("--- END", 0), 0u);
    EXPECT_TRUE(log_of(1).empty());
    EXPECT_EQ(saves, 1);
}

TEST_F(ExecPassTest, AnAccountSwitchStopsTheStrategiesOfThePreviousAccount)
{
    TempDir dir;
    StrategyFiles files(dir.dir(), "key", [](const std::string&) { return true; });
    editor.files = &files;
    executor.set_saver([this] { editor.save(); });
    executor.set_log_appender([&files](const std::string& a, const std::string& t, const std::string& l) {
        files.append_log(a, t, l);
    });
    executor.follow_account("first", {"BTCUSDT"}, {});
    {
        auto guard = editor.lock_strategies();
        ASSERT_EQ(editor.strategies.size(), 1u); // a new account gets one strategy
        editor.strategies[0].script = "log('x')";
        start(0);
    }
    pass();
    executor.follow_account("first", {"BTCUSDT"}, {}); // unchanged: nothing happens
    EXPECT_TRUE(strategy(0).running);

    executor.follow_account("second", {"ETHUSDT"}, {});
    EXPECT_EQ(editor.account, "second");
    EXPECT_FALSE(strategy(0).running);
    const auto first_log = files.load_log("first", "STRATEGY 1").records;
    editor.stop_writer(); // the saves and the run-log reads use `files`, which ends with this test
    ASSERT_FALSE(first_log.empty());
    EXPECT_EQ(first_log.back().rfind("--- END ", 0), 0u);
}

TEST_F(ExecPassTest, ErrorsInOneScriptLeaveTheOthersRunning)
{
    add("BAD", "log('before') error('boom')");
    add("GOOD", "log('fine')");
    start(0);
    start(1);
    testing::internal::CaptureStderr();
    pass();
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Lua Runtime Error [BAD]: ", 0), 0u);
    EXPECT_EQ(log_of(0).back(), "before");
    EXPECT_EQ(log_of(1).back(), "fine");
}

TEST_F(ExecPassTest, TheThreadWakesOnDataChangesAndStopsPromptly)
{
    add("S", "log('x')");
    start(0);
    executor.start_execution_thread(market);
    executor.start_execution_thread(market); // a second start does nothing
    const auto wait_for = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    EXPECT_TRUE(wait_for([&] { return market.refreshes.load() >= 1; }));
    const int before = market.refreshes.load();
    executor.notify_data_changed();
    EXPECT_TRUE(wait_for([&] { return market.refreshes.load() > before; }));
    {
        // The UI thread's view of a running log: under the guard.
        auto guard = editor.lock_strategies();
        EXPECT_FALSE(strategy(0).run_log.empty());
    }
    const auto t0 = std::chrono::steady_clock::now();
    executor.stop_execution_thread();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_FALSE(editor.exec_thread.joinable());
}

TEST_F(ExecPassTest, TheUiChangesTheListWhileThePassesRun)
{
    executor.set_log_appender([](const std::string&, const std::string&, const std::string&) {});
    executor.start_execution_thread(market);
    for (int i = 0; i < 300; ++i) {
        auto guard = editor.lock_strategies(); // what the UI thread holds around its use
        if (i % 3 == 2 && !editor.strategies.empty()) {
            editor.strategies.erase(editor.strategies.begin());
        } else {
            AlgoWindow s;
            s.title = std::to_string(i);
            s.script = "log('x') cmd('STOP', '" + std::to_string(i - 1) + "')";
            editor.strategies.push_back(s);
            editor.strategies.back().running = true;
            executor.on_strategy_run_toggled(editor.strategies.back(), true);
        }
        guard.unlock();
        executor.notify_data_changed();
        if (i % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    executor.stop_execution_thread();
    EXPECT_GT(market.refreshes.load(), 0);
}

} // namespace

namespace {

// RACE answers 3000 filled SELLs with a market BUY each. The window takes the strategy
// list guard while the pass runs (every frame does) and the trader presses STOP: the
// window has it before the pass ends, and no order follows the press but the one a
// run was placing as it came.
TEST_F(ExecPassTest, AStopDuringALongPassTakesEffectBeforeTheNextOrder)
{
    add("RACE", "order('BUY', 0.001, 0)", /*filter=*/0, /*side=*/1);
    for (int64_t id = 1; id <= 3000; ++id)
        market.orders.push_back(FakeStrategyMarket::filled(id, "SELL", 25000.0, 0.001));
    start(0);
    size_t placed_at_press = 0;
    std::thread window = window_asks_after(10, [&] {
        placed_at_press = market.placed.size();
        stop(0); // the trader's STOP
    });
    pass();
    window.join();
    EXPECT_LT(placed_at_press, 3000u) << "the window waited for the whole pass";
    EXPECT_LE(market.placed.size(), placed_at_press + 1);
    EXPECT_FALSE(strategy(0).running);
    // Every order placed is in the log, before the END line of the stop.
    const std::vector<std::string> lines = log_of(0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("--- END ", 0), 0u) << lines.back();
    const auto orders = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("open order BUY") != std::string::npos;
    });
    EXPECT_EQ(static_cast<size_t>(orders), market.placed.size());
}

// Twenty strategies run once each in a pass. The window asks for the strategy list
// guard while the first one places its order: it has it before the next strategy
// runs, not once the pass is over (a mutex let go goes mostly to the thread that let it
// go when that one takes it again at once).
TEST_F(ExecPassTest, TheWindowWaitsForOneStrategysRunsNotForThePass)
{
    constexpr size_t kStrategies = 20;
    for (size_t i = 0; i < kStrategies; ++i) {
        add("S" + std::to_string(i), "order('BUY', 0.001, 0)");
        start(i);
    }
    size_t placed_when_in = 0;
    std::thread window = window_asks_after(1, [&] { placed_when_in = market.placed.size(); });
    pass();
    window.join();
    EXPECT_EQ(market.placed.size(), kStrategies);
    EXPECT_LE(placed_when_in, 2u) << "the window waited for " << placed_when_in << " strategies' runs";
}

// The window adds strategies between two runs of a long pass (the list is moved in
// memory): the pass finds its strategy again and answers every order, in one tick block.
TEST_F(ExecPassTest, TheListChangingBetweenTwoRunsOfAPassIsFollowed)
{
    add("RACE", "order('BUY', 0.001, 0)", /*filter=*/0, /*side=*/1);
    for (int64_t id = 1; id <= 300; ++id)
        market.orders.push_back(FakeStrategyMarket::filled(id, "SELL", 25000.0, 0.001));
    start(0);
    std::thread window = window_asks_after(10, [&] {
        for (int i = 0; i < 64; ++i)
            add("NEW " + std::to_string(i), "log('x')");
    });
    pass();
    window.join();
    EXPECT_EQ(market.placed.size(), 300u);
    const std::vector<std::string> lines = log_of(0);
    const auto headers = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(" | 25000.00 (") != std::string::npos;
    });
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(strategy(0).obl.size(), 300u);
}

// Strategies read again after a crash: the account's file holds orders their stored
// remaining budgets do not count yet. Before anything runs, each budget counts them
// as they were counted when placed, and says so in its run log.
TEST_F(ExecPassTest, ABudgetReadAgainCountsTheOrdersItsSaveDidNotHoldYet)
{
    constexpr int64_t kSince = 1'000;
    const auto order = [](int64_t id, const std::string& side, uint64_t strategy, double charged, int64_t parent = 0) {
        Order o = FakeStrategyMarket::filled(id, side, 100.0, 1.0);
        o.strategy_id = strategy;
        o.charged = charged;
        o.parent_order_id = parent;
        o.time = kSince + id;
        return o;
    };
    AlgoWindow& buyer = add("BUYER", "log('x')");
    buyer.strategy_id = 7;
    buyer.sb_a = true;
    buyer.sb_v = 1000.0;
    buyer.sb_r = 800.0; // as saved after order 20
    buyer.sb_since = kSince;
    buyer.sb_last = 20;
    add("SELLER", "log('x')").strategy_id = 8;
    // Newest first, as the account's file holds them.
    market.orders = {
        order(26, "SELL", 8, kNaN, 24), // SELLER's sale of BUYER's BUY 24: credits BUYER 100
        order(25, "BUY", 7, 100.0),     // counted now
        order(24, "BUY", 7, 100.0),     // counted now
        order(20, "BUY", 7, 100.0),     // held by the save already
        order(19, "BUY", 9, 100.0),     // another strategy's
    };
    Order before_budget = order(21, "BUY", 7, 100.0);
    before_budget.time = kSince - 1; // paid by an earlier budget
    market.orders.insert(market.orders.begin() + 3, before_budget);

    market.orders_ready = false; // the client still reads the account's file: nothing runs
    start(1);
    const AlgoWindow& buyer_now = strategy(0);
    pass();
    EXPECT_TRUE(file.empty());
    market.orders_ready = true;
    pass();
    // 800 less the two BUYs, and the sale of one of them filled: 100 back.
    EXPECT_DOUBLE_EQ(buyer_now.sb_r, 700.0);
    EXPECT_EQ(buyer_now.sb_last, 26);
    EXPECT_EQ(log_of(0), (std::vector<std::string>{
                             "[BUDGET] the account's file holds 2 orders of this strategy (200 USDT charged) and 1 "
                             "sale answering its buys placed after its remaining budget was last saved: counted "
                             "now, 700 USDT left"}));
    pass(); // counted once
    EXPECT_DOUBLE_EQ(buyer_now.sb_r, 700.0);
}

// The newest order a saved budget counted is missing from the account's file (the
// program ended before the file was written): its charge stays spent, and the run log
// says so. An order older than what the file keeps is not looked for.
TEST_F(ExecPassTest, AnOrderChargedButNeverSavedIsSaidAndStaysSpent)
{
    for (const int64_t last : {30, 5}) {
        editor.strategies.clear();
        file.clear();
        AlgoWindow& s = add("S", "log('x')");
        s.strategy_id = 7;
        s.sb_a = true;
        s.sb_v = 1000.0;
        s.sb_r = 900.0;
        s.sb_since = 1;
        s.sb_last = last;
        market.orders = {FakeStrategyMarket::filled(20, "BUY", 100.0, 1.0),
                         FakeStrategyMarket::filled(10, "BUY", 100.0, 1.0)};
        pass();
        EXPECT_DOUBLE_EQ(s.sb_r, 900.0);
        const std::vector<std::string> expected =
            last == 30 ? std::vector<std::string>{"[BUDGET] order 30, the last this budget was charged for, is not in "
                                                  "the account's file: the program ended before it was saved, so it "
                                                  "was never placed; what it was charged stays spent"}
                       : std::vector<std::string>{};
        EXPECT_EQ(log_of(0), expected) << last;
    }
}

// A budget saved before budgets said which orders they counted (no sb_last) takes no
// sale of its history for one it has not counted.
TEST_F(ExecPassTest, ABudgetFromAnOlderFileTakesNoSaleOfItsHistory)
{
    AlgoWindow& s = add("OLD", "log('x')");
    s.strategy_id = 7;
    s.sb_a = true;
    s.sb_v = 1000.0;
    s.sb_r = 400.0;
    s.sb_since = 1;
    Order bought = FakeStrategyMarket::filled(10, "BUY", 100.0, 1.0, "OLD");
    bought.strategy_id = 7;
    bought.time = 10;
    Order sold = FakeStrategyMarket::filled(11, "SELL", 100.0, 1.0);
    sold.parent_order_id = 10;
    market.orders = {sold, bought};
    pass();
    EXPECT_DOUBLE_EQ(strategy(0).sb_r, 400.0);
    EXPECT_TRUE(strategy(0).pending_sales.empty());
    EXPECT_TRUE(log_of(0).empty());
}

// What waits to come back to a remaining budget, and the newest order it counted, are
// in the strategies file: a restart resumes the remaining budget exactly.
TEST(BudgetPersistence, WhatWaitsToComeBackSurvivesARestart)
{
    AlgoWindow s;
    s.title = "S";
    s.strategy_id = 7;
    s.sb_a = true;
    s.sb_v = 1000.0;
    s.sb_r = 640.5;
    s.sb_since = 1234;
    s.sb_last = 99;
    s.pending_sales = {{"BTCUSDT", 98, 90, 0.5, false, 0.0}, {"BTCUSDT", 97, 90, 0.5, true, 0.25}};
    s.pending_buys = {{"ETHUSDT", 99, 2.0, 3100.25}};
    const StrategiesRead read = strategies_from_json_text(strategies_to_json_text({s}, 0.0f, 1.0f), 1.0f);
    ASSERT_EQ(read.strategies.size(), 1u);
    const AlgoWindow& back = read.strategies[0];
    EXPECT_TRUE(read.notices.empty()) << read.notices.front();
    EXPECT_EQ(back.sb_last, 99);
    EXPECT_EQ(back.pending_sales, s.pending_sales);
    EXPECT_EQ(back.pending_buys, s.pending_buys);
    EXPECT_DOUBLE_EQ(back.sb_r, 640.5);
}

} // namespace
