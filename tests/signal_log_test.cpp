// ctest-libs: windows
// ctest-labels: tsan asan
// The signals window's data: the duplicate rule and the caps of both logs, the
// filters as tables, the asset list, the line texts, and workers adding while
// the UI thread takes snapshots.
#include "windows/prism/signal_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace SignalsView;
using Prism::Direction;
using Prism::Timeframe;

namespace {

// A valid signal passes every check; an invalid one fails only check index 2, with a fixed reason,
// so two invalid signals differ only by symbol, timeframe or direction.
Prism::PrismSignal signal(const std::string& symbol, Timeframe tf, Direction dir, bool valid)
{
    Prism::PrismSignal s;
    s.symbol = symbol;
    s.tf = tf;
    s.direction = dir;
    s.valid = valid;
    for (int i = 0; i < Prism::kCheckCount; ++i)
        s.checks[i].passed = valid || i != 2;
    if (!valid)
        s.checks[2].reason = "Score below threshold";
    s.entry_type = "continuation";
    return s;
}

// "S12" (built with snprintf: GCC 12 warns falsely on numbered("S", i)).
std::string numbered(const char* prefix, int i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%d", prefix, i);
    return buf;
}

// With seen at 0 the snapshot copies the whole log, so its size is the number of logged entries.
size_t logged(const SignalLog& log)
{
    SignalList list;
    uint64_t seen = 0;
    log.snapshot(seen, list);
    return list.size();
}

TEST(SignalLog, DuplicateRule)
{
    const auto failing = signal("BTCUSDT", Timeframe::Min5, Direction::Long, false);
    auto other_reason = failing;
    other_reason.checks[3].reason = "changed";
    other_reason.checks[3].passed = false;
    struct Case {
        const char* what;
        Prism::PrismSignal second;
        int64_t after_s;
        bool logged;
    };
    // Each case runs in a fresh log after the failing signal at t = 1000; an identical failure is
    // suppressed below 600 s (599 s) and logged from 600 s.
    const Case cases[] = {
        {"same failure 599 s later", failing, 599, false},
        {"same failure 600 s later", failing, 600, true},
        {"same failure on 15m", signal("BTCUSDT", Timeframe::Min15, Direction::Long, false), 1, true},
        {"same failure of another symbol", signal("ETHUSDT", Timeframe::Min5, Direction::Long, false), 1, true},
        {"reason of check 4 differs", other_reason, 1, true},
        {"a passing signal", signal("BTCUSDT", Timeframe::Min5, Direction::Long, true), 1, true},
        {"no direction", signal("BTCUSDT", Timeframe::Min5, Direction::None, true), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignalLog log;
        ASSERT_TRUE(log.add(failing, 1000));
        EXPECT_EQ(log.add(c.second, 1000 + c.after_s), c.logged);
        EXPECT_EQ(log.size(), c.logged ? 2u : 1u);
    }
    // A passing entry never suppresses a failing one; a failure without direction never enters.
    SignalLog log;
    // No direction keeps a signal out whether it passed or failed, and a passing entry does not
    // suppress the failing one after it.
    EXPECT_FALSE(log.add(signal("BTCUSDT", Timeframe::Min5, Direction::None, false), 0));
    ASSERT_TRUE(log.add(signal("BTCUSDT", Timeframe::Min5, Direction::Long, true), 0));
    EXPECT_TRUE(log.add(failing, 1));
}

TEST(SignalLog, CapsKeepTheNewest)
{
    SignalLog log;
    // 201 entries against a cap of 200: S0, the oldest, is dropped.
    for (int i = 0; i < 201; ++i)
        log.add(signal(numbered("S", i), Timeframe::Min5, Direction::Long, true), i);
    SignalList list;
    uint64_t seen = 0;
    ASSERT_TRUE(log.snapshot(seen, list));
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list.front()->signal.symbol, "S1");
    EXPECT_EQ(list.back()->signal.symbol, "S200");
    // The first snapshot updated seen, so with no add since, it reports no change.
    EXPECT_FALSE(log.snapshot(seen, list)); // unchanged: nothing copied

    RunLog runs;
    std::vector<Prism::BarmanSignal> batch(501);
    for (int i = 0; i < 501; ++i)
        batch[i].length = i % 10 + 1, batch[i].symbol = numbered("R", i);
    runs.add(batch, 5);
    // 501 runs against a cap of 500 drop R0; received holds the time given to add.
    ASSERT_EQ(runs.entries().size(), 500u);
    EXPECT_EQ(runs.entries().front().run.symbol, "R1");
    EXPECT_EQ(runs.entries().front().received, 5);
}

TEST(SignalFilters, SignalTable)
{
    const SignalLogEntry long_pass{signal("BTCUSDT", Timeframe::Min5, Direction::Long, true), 0};
    const SignalLogEntry short_fail{signal("ETHUSDT", Timeframe::Hour1, Direction::Short, false), 0};
    struct Case {
        Filters f;
        Level level;
        bool long_pass;
        bool short_fail;
    };
    // Filters are text, timeframe index, direction index (1 long, 2 short) and a result index (1
    // passed, 2 failed); at Info only passed signals show, at Trace failed ones too.
    const Case cases[] = {
        {{}, Level::Debug, true, true},
        {{}, Level::Info, true, false},        // INF shows passed signals only
        {{"", 0, 0, 2}, Level::Info, false, false},
        {{"", 0, 0, 2}, Level::Trace, false, true},
        {{"", 0, 0, 1}, Level::Trace, true, false},
        {{"btc", 0, 0, 0}, Level::Debug, true, false}, // upper-cased, part of the display name
        {{"T", 0, 0, 0}, Level::Debug, true, true},
        {{"USDT", 0, 0, 0}, Level::Debug, false, false}, // the display name has no "USDT"
        {{"", 2, 0, 0}, Level::Debug, true, false},      // index 2: 5m
        {{"", 5, 0, 0}, Level::Debug, false, true},      // index 5: 1h
        {{"", 0, 1, 0}, Level::Debug, true, false},
        {{"", 0, 2, 0}, Level::Debug, false, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(signal_shown(long_pass, cases[i].f, cases[i].level), cases[i].long_pass);
        EXPECT_EQ(signal_shown(short_fail, cases[i].f, cases[i].level), cases[i].short_fail);
    }
}

TEST(SignalFilters, RunsAssetListAndNewestFirst)
{
    BarmanLogEntry run{Prism::BarmanSignal{"SOLUSDT", Timeframe::Min15, Direction::Short, 4, 0, {}, 1.0, 2.0}, 0};
    EXPECT_TRUE(run_shown(run, {}));
    // "so" upper-cased matches SOL, index 3 its 15m timeframe, 2 its short direction.
    EXPECT_TRUE(run_shown(run, {"so", 3, 2, 0}));
    EXPECT_FALSE(run_shown(run, {"", 0, 1, 0}));
    EXPECT_FALSE(run_shown(run, {"", 2, 0, 0}));

    SignalList signals;
    for (const char* s : {"ETHUSDT", "BTCUSDT", "ETHUSDT"})
        signals.push_back(std::make_shared<const SignalLogEntry>(
            SignalLogEntry{signal(s, Timeframe::Min5, Direction::Long, true), 0}));
    std::deque<BarmanLogEntry> runs = {run, BarmanLogEntry{{"BNBUSDT"}, 0}};
    // Names from both lists, without USDT, once each and sorted.
    EXPECT_EQ(asset_names(signals, runs), (std::vector<std::string>{"BNB", "BTC", "ETH", "SOL"}));
    // Indices of the matching signals, newest (last added) first: ETH at 2 and 0.
    EXPECT_EQ(shown_signals(signals, {"ETH", 0, 0, 0}, Level::Debug), (std::vector<int>{2, 0}));
}

TEST(SignalLines, DetailTexts)
{
    auto s = signal("BTCUSDT", Timeframe::Min5, Direction::Long, false);
    s.score = 38.25;
    s.price = 0.0123;
    s.bars_ago = 1;
    s.regime = Prism::Regime::Ranging;
    s.components = {10, 20, 30, 40, 50};
    Detail d = signal_detail(s, Level::Debug);
    // 38.25 prints with one decimal as 38.2; the failed check index 2 is shown as check#3.
    EXPECT_EQ(d.grey, "  score=38.2  ");
    EXPECT_EQ(d.red, "check#3: Score below threshold");
    d = signal_detail(s, Level::Trace);
    // At Trace the components, a short regime, the price to six places and the bar count are grey,
    // and no red line is made.
    EXPECT_EQ(d.grey, "  score=38.2 [M:10 E:20 R:30 A:40 EA:50] reg=RA type=continuation prc=0.012300 bars=1");
    EXPECT_TRUE(d.red.empty());
    s.valid = true;
    s.price = 30123.456;
    d = signal_detail(s, Level::Debug);
    // A passing signal shows the regime in full and the price as given, 30123.456.
    EXPECT_EQ(d.grey, "  score=38.2  regime=RANGE  type=continuation  price=30123.456  bars=1"); // not rounded to 2
    // A failed signal without a failed check names none.
    s.valid = false;
    s.checks = {};
    for (auto& c : s.checks)
        c.passed = true;
    // With every check passed the index is -1 and the reason unknown.
    EXPECT_EQ(signal_detail(s, Level::Debug).red, "check#-1: unknown");

    // Length 4 starts at 6 and 10 at 0; 0 gives 9 rather than 10, so the start stays on the
    // squares.
    EXPECT_EQ(run_bracket_start(4), 6);
    EXPECT_EQ(run_bracket_start(10), 0);
    EXPECT_EQ(run_bracket_start(0), 9); // a damaged length stays on the squares
}

// Workers add while the UI thread takes snapshots; every snapshot is a whole log.
TEST(SignalLog, WorkersAndTheUiThread)
{
    SignalLog log;
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    // Four workers add 500 signals each, alternating passing and failing, so far more than
    // kMaxEntries are logged and the cap must hold under contention.
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&log, w] {
            for (int i = 0; i < 500; ++i)
                log.add(signal(numbered("S", w), Timeframe::Min5, Direction::Long, i % 2 == 0), i);
        });
    std::thread ui([&] {
        SignalList list;
        uint64_t seen = 0;
        // Snapshots keep running until every worker has finished, so they overlap all the adds;
        // each must be within the cap and hold only whole entries.
        while (!done.load()) {
            log.snapshot(seen, list);
            ASSERT_LE(list.size(), SignalLog::kMaxEntries);
            for (const auto& e : list)
                ASSERT_FALSE(e->signal.symbol.empty());
        }
    });
    for (auto& t : workers)
        t.join();
    // Set only after all workers joined, so the UI thread sees the last adds too.
    done = true;
    ui.join();
    // 1000 passing adds alone exceed the cap, so the final log is exactly full.
    EXPECT_EQ(logged(log), SignalLog::kMaxEntries);
}

} // namespace
