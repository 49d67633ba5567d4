// ctest-libs: strategy test_support
// ctest-labels: tsan asan
// A run log read back from its file shows what the live log showed: tick blocks with
// their header on top, newest block first, and lines logged while it is read on top.
#include "strategy/node_chain_editor.h"
#include "strategy/run_log_history.h"
#include "strategy/strategy_executor.h"
#include "strategy/strategy_files.h"
#include "tests/support/fake_strategy_market.h"
#include "tests/support/stored_strategies.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using TestSupport::FakeStrategyClock;
using TestSupport::FakeStrategyMarket;

// Reduces entries to their texts so that expected logs can be written as plain string lists.
std::vector<std::string> texts(const std::vector<LogEntry>& log)
{
    std::vector<std::string> out;
    for (const LogEntry& e : log)
        out.push_back(e.text);
    return out;
}

// Two tick headers; in the cases below each one starts a block.
const char* const kHeader1 = "01.01.2026 12:00:00 | 100.00 (+0.00%)";
const char* const kHeader2 = "01.01.2026 12:00:01 | 101.00 (+1.00%)";

// The file stores oldest first. run_log_from_records reverses the order of blocks but keeps the
// lines inside each block in order, with the header on top.
TEST(RunLogHistory, BlocksAreReversedNotLines)
{
    const struct {
        const char* name;
        std::vector<std::string> records; // as in the file, oldest first
        // The most entries returned; cutting happens after reordering, so the oldest shown lines
        // go first.
        size_t cap;
        std::vector<std::string> shown; // newest first
    } cases[] = {
        {"a run",
         {"--- START x ---", kHeader1, "a", "b", kHeader2, "c", "--- END y ---"},
         10,
         {"--- END y ---", kHeader2, "c", kHeader1, "a", "b", "--- START x ---"}},
        {"lines read without their header stay in order at the bottom",
         {"a", "b", kHeader2, "c"},
         10,
         {kHeader2, "c", "a", "b"}},
        {"a line after END belongs to no block", {"--- END y ---", "z", kHeader1, "a"}, 10, {kHeader1, "a", "z", "--- END y ---"}},
        {"the cap cuts in the order shown", {kHeader1, "a", "b", kHeader2, "c"}, 4, {kHeader2, "c", kHeader1, "a"}},
        {"a waiting-for-price note is a block of its own",
         {kHeader1, "a", "[NO PRICE] X: waiting", kHeader2, "c"},
         10,
         {kHeader2, "c", "[NO PRICE] X: waiting", kHeader1, "a"}},
        {"empty", {}, 5, {}},
    };
    // Each case is independent; the function works on the given records only.
    for (const auto& c : cases)
        EXPECT_EQ(texts(run_log_from_records(c.records, c.cap)), c.shown) << c.name;
}

// Drives one stored strategy through the executor on the live editor, so later tests can compare a
// reloaded editor with it.
class RunLogReloadTest : public ::testing::Test {
protected:
    // Members are constructed in declaration order, and executor is declared last, so live, engine
    // and clock already exist when it is built from them.
    RunLogReloadTest() : executor(live, engine, clock)
    {
        // The script engine is set up before any run reaches the executor.
        engine.init();
        clock.set(0, 12, 0);
        // The executor runs each window's own script text as stored on it.
        executor.set_script_source([](const AlgoWindow& s) { return s.script; });
        executor.set_saver({});
        live.files = &files;
        live.account = "live"; // scrambled records
        // Stores a record with this title and id under "live", so a reloading editor finds one
        // strategy to attach the log to.
        EXPECT_TRUE(files.save_strategies("live", stored_strategies_text({{{"title", "R 1"}, {"strategy_id", 7}}})));
        AlgoWindow s;
        s.title = "R 1";
        s.l_f_i = 3;
        // A different number of lines per pass, each naming the pass's price.
        s.script = "for i = 1, 1 + math.floor(price) % 4 do log('line ' .. i .. ' at ' .. price) end";
        live.strategies.push_back(s);
        // The price starts at 100 and each pass adds 1 before running, so the first pass sees 101.
        market.prices["BTCUSDT"] = 100.0;
    }

    // Switches the strategy on, runs the given passes, then switches it off. The tests expect the
    // log to gain a START line first and an END line last.
    void run(StrategyExecutor& ex, NodeChainEditor& editor, int passes)
    {
        AlgoWindow& s = editor.strategies[0];
        s.running = true;
        ex.on_strategy_run_toggled(s, true);
        for (int i = 0; i < passes; ++i) {
            market.prices["BTCUSDT"] += 1.0;
            // Each pass advances the fake clock by 1000, so headers from different passes carry
            // different times.
            clock.now += 1000;
            ex.run_strategies(market);
        }
        s.running = false;
        ex.on_strategy_run_toggled(s, false);
    }

    TempDir tmp;
    StrategyFiles files{tmp.dir(), "ZELKMAR_VARNOLUX_KEY_", [](const std::string& a) { return a == "paper"; }};
    NodeChainEditor live;
    LuaScriptEngine engine;
    FakeStrategyClock clock;
    FakeStrategyMarket market;
    StrategyExecutor executor;
};

TEST_F(RunLogReloadTest, AReloadedLogIsTheLiveLogLineByLine)
{
    run(executor, live, 3);
    // Averaging 2.5 lines plus a header per pass, 200 passes give far more than 500 lines, so the
    // kept log ends inside a block.
    run(executor, live, 200); // past the 500 lines kept, cut inside a block
    const std::vector<LogEntry>& shown = live.strategies[0].run_log;
    ASSERT_GE(shown.size(), 500u);

    NodeChainEditor reloaded;
    reloaded.files = &files;
    // Strategies load at once while run logs load in the background; wait_for_run_logs blocks
    // until they arrive.
    reloaded.ensure_loaded_for_account("live", {});
    reloaded.wait_for_run_logs();
    const std::vector<LogEntry>& read = reloaded.strategies[0].run_log;
    // The reload keeps exactly 500 lines, the same cut as the live log.
    ASSERT_EQ(read.size(), 500u);
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_EQ(read[i], shown[i]) << "line " << i << ": " << read[i].text << " / " << shown[i].text;
    // Newest block first: the END of the last run sits at the top, above its last tick header.
    EXPECT_EQ(read[0].text.rfind("--- END ", 0), 0u);
    EXPECT_TRUE(is_run_log_tick_header(read[1].text));
}

TEST_F(RunLogReloadTest, LinesLoggedWhileTheLogIsReadStayOnTopOnce)
{
    run(executor, live, 5);
    const std::vector<LogEntry> before = live.strategies[0].run_log;

    NodeChainEditor reloaded;
    reloaded.files = &files;
    // A second executor bound to the reloaded editor, so lines can be logged while its run log is
    // still being read.
    StrategyExecutor again(reloaded, engine, clock);
    again.set_script_source([](const AlgoWindow& s) { return s.script; });
    again.set_saver({});
    reloaded.ensure_loaded_for_account("live", {});
    // The stored record was made only from a title and an id, so the script is copied from the
    // live window.
    reloaded.strategies[0].script = live.strategies[0].script;
    {
        auto guard = reloaded.lock_strategies(); // as the UI thread does, racing the reader
        run(again, reloaded, 1);
    }
    reloaded.wait_for_run_logs();
    const std::vector<LogEntry>& read = reloaded.strategies[0].run_log;
    ASSERT_GT(read.size(), before.size());
    // The number of lines this one run added; they must sit above everything read back.
    const size_t fresh = read.size() - before.size();
    EXPECT_EQ(read[0].text.rfind("--- END ", 0), 0u);
    // START is the oldest fresh line, so it ends up at the bottom of the fresh part.
    EXPECT_EQ(read[fresh - 1].text.rfind("--- START ", 0), 0u);
    // The part below the fresh lines must equal the old log exactly, so nothing is lost or
    // duplicated.
    EXPECT_EQ(std::vector<LogEntry>(read.begin() + static_cast<std::ptrdiff_t>(fresh), read.end()), before);
}

TEST_F(RunLogReloadTest, TheLoadingThreadNeverWaitsForTheLog)
{
    run(executor, live, 5);
    NodeChainEditor reloaded;
    reloaded.files = &files;
    {
        // Held as the UI thread holds it during a frame: the log can only arrive later.
        auto guard = reloaded.lock_strategies();
        reloaded.ensure_loaded_for_account("live", {});
        // While the lock is held the background reader cannot place the log, yet loading already
        // returned with the strategies in place.
        EXPECT_TRUE(reloaded.strategies[0].run_log.empty());
    }
    reloaded.wait_for_run_logs();
    EXPECT_EQ(reloaded.strategies[0].run_log, live.strategies[0].run_log);
}

} // namespace
