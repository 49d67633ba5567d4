// ctest-libs: strategy
// ctest-labels: tsan asan
// The Lua engine: compiled chunks per title, error lines, the sandbox, the limits
// that stop endless or greedy scripts, variables and concurrent use.
#include "strategy/lua_script_engine.h"
#include "tests/support/lua_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using TestSupport::LuaHarness;

class LuaEngineTest : public LuaHarness {};

std::string captured_stderr_of(const std::function<void()>& work)
{
    testing::internal::CaptureStderr();
    work();
    return testing::internal::GetCapturedStderr();
}

// A title that was never compiled fails quietly. A second compile of "A" with a missing closing
// parenthesis writes a line that starts with the compile-error prefix, and the first chunk stays
// stored, so running "A" still logs "first".
TEST_F(LuaEngineTest, CompiledChunksAreKeptPerTitleAndAFailedCompileKeepsTheOldOne)
{
    // Running a title with no stored chunk returns false and must write nothing to stderr.
    std::string err = captured_stderr_of([&] { EXPECT_FALSE(engine.execute_compiled("never")); });
    EXPECT_EQ(err, "");

    engine.compile_script("A", "log('first')");
    err = captured_stderr_of([&] { engine.compile_script("A", "log('second'"); });
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the prefix and names the title in brackets.
    EXPECT_EQ(err.rfind("Lua Compile Error [A]: ", 0), 0u) << err;
    EXPECT_TRUE(engine.execute_compiled("A"));
    EXPECT_EQ(lines, (std::vector<std::string>{"first"}));

    // A strategy that never compiled runs nothing, silently.
    err = captured_stderr_of([&] { engine.compile_script("B", "if then"); });
    // The failed compile of "B" stored nothing, so the run that follows finds no chunk and stays
    // silent.
    EXPECT_NE(err, "");
    err = captured_stderr_of([&] { EXPECT_FALSE(engine.execute_compiled("B")); });
    EXPECT_EQ(err, "");
}

TEST_F(LuaEngineTest, RuntimeErrorsWriteOneLineNamingTheStrategyAndKeepEarlierEffects)
{
    const std::string err = captured_stderr_of([&] {
        EXPECT_FALSE(run("log('before')\nundefined_function()", "STRATEGY 1"));
    });
    EXPECT_EQ(err.rfind("Lua Runtime Error [STRATEGY 1]: [string \"STRATEGY 1\"]:2:", 0), 0u) << err;
    // Exactly one newline: the report is a single line with no traceback appended.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"before"}));
}

// Each error value is turned into one stderr line after the "[S]" prefix, which run uses when it
// is given no title. Numbers are converted to text, and any other non-string becomes "(error
// object is a … value)". The table whose __tostring loops forever must give the same text as a
// plain table, so the engine does not call __tostring on error objects.
TEST_F(LuaEngineTest, ErrorValuesOfAnyTypeBecomeALine)
{
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"error({code = 1})", "(error object is a table value)"},
        {"error(setmetatable({}, {__tostring = function() while true do end end}))",
         "(error object is a table value)"},
        {"error(42)", "42"},
        {"error(nil)", "(error object is a nil value)"},
        {"error(true)", "(error object is a boolean value)"},
    };
    for (const auto& c : cases) {
        const std::string err = captured_stderr_of([&] { EXPECT_FALSE(run(c.script)); });
        EXPECT_EQ(err, std::string("Lua Runtime Error [S]: ") + c.message + "\n") << c.script;
    }
}

// Each script either calls a global that is absent or indexes a library that is absent, so every
// error text contains Lua's "attempt to". The ('x'):match case reaches string functions through
// the string metatable, and it fails too, so the pattern functions are gone from the string table
// itself.
TEST_F(LuaEngineTest, SandboxOffersNoFilesProcessesOrCodeLoading)
{
    const char* unavailable[] = {
        "os.execute('true')", "io.open('/etc/passwd')", "require('os')", "load('return 1')()",
        "dofile('/etc/passwd')", "loadfile('/etc/passwd')", "print('x')", "package.loadlib('x', 'y')",
        "debug.getinfo(1)",
        // Pattern matching runs in C, out of the instruction budget's reach.
        "string.find(string.rep('a', 5000), '.-.-.-.-.-.-.-.-b')", "('x'):match('x')", "string.gsub('a', 'a', 'b')",
        "string.gmatch('a', 'a')",
    };
    for (const char* script : unavailable) {
        const std::string err = captured_stderr_of([&] { EXPECT_FALSE(run(script)) << script; });
        EXPECT_NE(err.find("attempt to"), std::string::npos) << script << ": " << err;
    }
    // What scripts may use is there.
    EXPECT_TRUE(run("assert(math.floor(2.5) == 2 and string.format('%d', 3) == '3' and table.concat({1,2}) == '12'"
                    " and utf8.char(65) == 'A' and pcall(error) == false)"));
}

TEST_F(LuaEngineTest, PrecompiledChunksAreRefused)
{
    // A bytecode chunk starts with the escape character and "Lua".
    const std::string bytecode = std::string("\x1bLua\x54\x00", 6) + std::string(64, '\x01');
    // Lua's own text for a refused binary chunk must appear, and no chunk may be stored under
    // "bin".
    const std::string err = captured_stderr_of([&] { engine.compile_script("bin", bytecode); });
    EXPECT_NE(err.find("attempt to load a binary chunk"), std::string::npos) << err;
    EXPECT_FALSE(engine.has_compiled("bin"));
}

TEST_F(LuaEngineTest, EndlessScriptsAreStoppedEvenWhenTheyCatchTheError)
{
    // 200,000 instructions per run, and 64u << 20 = 67,108,864 bytes of memory.
    engine.set_limits({.instructions_per_run = 200'000, .memory_bytes = 64u << 20});
    // These loops cover several forms: a bare loop; a pcall that tries to swallow the stop error,
    // which must still end the run; a tail call that never grows the stack; and a counted loop
    // that allocates.
    const char* endless[] = {
        "while true do end",
        "while true do pcall(function() while true do end end) end",
        "local function f() return f() end f()",
        "for i = 1, math.maxinteger do local t = {} end",
    };
    for (const char* script : endless) {
        const std::string err = captured_stderr_of([&] { EXPECT_FALSE(run(script)) << script; });
        EXPECT_NE(err.find("Lua Runtime Error [S]: "), std::string::npos) << script;
    }
    // The budget is per run: the next run starts afresh.
    EXPECT_TRUE(run("local n = 0 for i = 1, 1000 do n = n + i end"));
}

// Loops inside C functions and error handlers run where no instruction hook
// reaches: each of these hung the engine before their work was charged first.
TEST_F(LuaEngineTest, NoEscapeThroughCFunctionsOrErrorHandlers)
{
    // Each expects the engine's "script stopped" text rather than a plain Lua error, so the large
    // counts (2^53 elements moved or shifted, 2^40 repeats or indexes, 30 sorts of 300,000 items)
    // are judged before the C function starts its loop.
    const char* escapes[] = {
        // The handler of an error raised by the hook runs with hooks off.
        "xpcall(function() while true do end end, function() while true do end end)",
        "table.move({}, 1, 2^53, 1)",
        "string.rep('', 2^40)",
        "local t = {} for i = 1, 300000 do t[i] = (i * 7919) % 300000 end"
        " for k = 1, 30 do table.sort(t, k % 2 == 0 and function(a, b) return a > b end or nil) end",
        "table.insert(setmetatable({}, {__len = function() return 2^53 end}), 1, 0)",
        "table.concat({}, '', 2, 2^40)",
    };
    for (const char* script : escapes) {
        const std::string err = captured_stderr_of([&] { EXPECT_FALSE(run(script)) << script; });
        EXPECT_NE(err.find("script stopped"), std::string::npos) << script << ": " << err;
    }
    // Guarded functions still work, and a handler still runs for ordinary errors.
    EXPECT_TRUE(run("local t = {3, 1, 2} table.sort(t) table.insert(t, 1, 0) table.remove(t, 1)"
                    " log(table.concat(table.move(t, 1, 3, 1, {}), ',') .. string.rep('ab', 2, '-'))"
                    " local ok, m = xpcall(error, function(e) return 'handled ' .. e end, 'x') log(m)"));
    EXPECT_EQ(lines, (std::vector<std::string>{"1,2,3ab-ab", "handled x"}));
}

// The time limit holds where the instruction count does not tell: scripts whose
// single instructions are long, and a budget too large to matter.
TEST_F(LuaEngineTest, EveryRunHasATimeLimit)
{
    // An instruction budget of 2^62 is never reached, so only the 50 ms limit can end these runs.
    engine.set_limits({.instructions_per_run = uint64_t(1) << 62, .memory_bytes = 64u << 20,
                       .time_per_run = std::chrono::milliseconds(50)});
    const char* slow[] = {
        "while true do end",
        "while true do pcall(function() while true do end end) end",
        "local s = string.rep('x', 2^22) while true do local u = s .. 'y' end",
    };
    for (const char* script : slow) {
        const std::string err = captured_stderr_of([&] { EXPECT_FALSE(run(script)) << script; });
        EXPECT_NE(err.find("ran longer than 50 ms"), std::string::npos) << script << ": " << err;
    }
    // The time limit is per run: a short run right after the stopped ones succeeds.
    EXPECT_TRUE(run("log('next run')"));
    EXPECT_EQ(lines.back(), "next run");
}

TEST_F(LuaEngineTest, GlobalTableMetamethodsCannotBreakTheEngineOutsideARun)
{
    engine.set_limits({.instructions_per_run = 100'000, .memory_bytes = 64u << 20});
    // Metamethods on the global table that fail or never return: the engine's own
    // writes between runs must not run them (an error there could not be caught).
    EXPECT_TRUE(run("symbol = nil price = nil level = nil"
                    " setmetatable(_G, {__newindex = function() error('no') end,"
                    " __index = function() while true do end end})"));
    // These writes happen outside a run. The values show up in the next run, so they reach _G
    // without calling the metamethods.
    engine.update_market_data("BTCUSDT", 1.5, 0);
    engine.set_order_globals(1, 2, 3);
    // The metatable is removed first so that reading the globals does not enter the __index loop.
    // The third argument of set_order_globals appears as order_budget, formatted as the float
    // "3.0".
    EXPECT_TRUE(run("setmetatable(_G, nil) log(symbol .. ' ' .. price .. ' ' .. order_budget)"));
    EXPECT_EQ(lines.back(), "BTCUSDT 1.5 3.0");
}

TEST_F(LuaEngineTest, FinalizersAreRefusedAndTheCollectorIsRestartedAfterARun)
{
    // The interpreter runs finalizers with hooks off: one that never returned could
    // not be stopped, so scripts cannot make any.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run("setmetatable({}, {__gc = function() while true do end end})"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("__gc is not available"), std::string::npos);
    // Metatables without __gc, here one with __index, are still allowed.
    EXPECT_TRUE(run("local t = setmetatable({}, {__index = function() return 7 end}) log(t.x)"));
    EXPECT_EQ(lines.back(), "7");
    testing::internal::CaptureStderr();
    // A metatable protected by __metatable still refuses setmetatable; only the error text is
    // thrown away.
    EXPECT_FALSE(run("local t = setmetatable({}, {__metatable = 'locked'}) setmetatable(t, {})"));
    testing::internal::GetCapturedStderr();

    // A script stops the collector. The next run sees it running again, so the engine restarts it
    // after each run.
    EXPECT_TRUE(run("collectgarbage('stop')"));
    EXPECT_TRUE(run("log(tostring(collectgarbage('isrunning')))"));
    EXPECT_EQ(lines.back(), "true");
}

TEST_F(LuaEngineTest, MemoryIsCappedAndTheStateStaysUsable)
{
    // 8u << 20 = 8,388,608 bytes of memory. A 64 MiB string cannot fit, and a table of ten million
    // entries outgrows the cap. At least one of the two runs must fail with the allocator's "not
    // enough memory".
    engine.set_limits({.instructions_per_run = 10'000'000, .memory_bytes = 8u << 20});
    const std::string err = captured_stderr_of([&] {
        EXPECT_FALSE(run("local s = string.rep('x', 64 * 1024 * 1024)"));
        EXPECT_FALSE(run("big = {} for i = 1, 10000000 do big[i] = i end"));
    });
    EXPECT_NE(err.find("not enough memory"), std::string::npos) << err;
    // big may still hold the part of the table built before the failure. Clearing it and
    // collecting lets a later run work in the same state.
    EXPECT_TRUE(run("big = nil collectgarbage() log('ok')"));
    EXPECT_EQ(lines.back(), "ok");
}

TEST_F(LuaEngineTest, GlobalsAreSharedBetweenScriptsAndMarketValuesAreSet)
{
    // Both titles run in one state: a global set by "A" is read by "B". volume was given as 0 and
    // prints as "0.0".
    EXPECT_TRUE(run("shared_value = 5", "A"));
    engine.update_market_data("ETHUSDT", 3000.5, 0);
    EXPECT_TRUE(run("log(symbol .. ' ' .. price .. ' ' .. volume .. ' ' .. shared_value)", "B"));
    EXPECT_EQ(lines.back(), "ETHUSDT 3000.5 0.0 5");
}

TEST_F(LuaEngineTest, OrderGlobalsComeFromTheCurrentOrderOrAreZero)
{
    // Only the third argument of set_budget shows up here, as strat_budget 250.0. With no order,
    // level and base are zero.
    set_budget(0, 1000.0, 250.0);
    context_without_order();
    EXPECT_TRUE(run("log(level .. ' ' .. base .. ' ' .. strat_budget)"));
    EXPECT_EQ(lines.back(), "0.0 0.0 250.0");

    // The log maps the fields of this order: price 100, amount 2, base 9999999 and level 120.
    orders = {{5, "SELL", 100.0, 2.0, 9999999.0, 120.0}};
    context_with_order(0);
    EXPECT_TRUE(run("log(order_price .. ' ' .. order_amount .. ' ' .. level .. ' ' .. base)"));
    EXPECT_EQ(lines.back(), "100.0 2.0 120.0 9999999.0");

    // No budget context: nothing to spend.
    engine.set_budget_context(nullptr, 0, 0);
    engine.set_order_globals(0, 0, 0);
    EXPECT_TRUE(run("log(strat_budget)"));
    EXPECT_EQ(lines.back(), "0.0");
}

// The harness's buy_order makes order 11. Under that order set_var writes a per-order value over
// the seeded one. Seeding again, clearing order 11, or clearing the title each brings get_var back
// to the seed, or to 0.0 once nothing is seeded.
TEST_F(LuaEngineTest, VariablesAreSeededClearedAndDroppedPerOrder)
{
    engine.initialize_strategy_vars("S", {{"x", 1.5}});
    orders = {buy_order(11, 10, 1)};
    context_with_order(0);
    EXPECT_TRUE(run("set_var('x', 9) log(get_var('x'))"));
    EXPECT_EQ(lines.back(), "9.0");

    // Seeding again drops the per-order values as well.
    engine.initialize_strategy_vars("S", {{"x", 2.0}});
    EXPECT_TRUE(run("log(get_var('x'))"));
    EXPECT_EQ(lines.back(), "2.0");

    EXPECT_TRUE(run("set_var('x', 9)"));
    engine.clear_order_var("S", 11);
    EXPECT_TRUE(run("log(get_var('x'))"));
    EXPECT_EQ(lines.back(), "2.0");

    // An empty title is ignored, so after clear_strategy_vars the name "x" is unknown and get_var
    // returns 0.0.
    engine.initialize_strategy_vars("", {{"x", 5.0}}); // no title: nothing
    engine.clear_strategy_vars("S");
    EXPECT_TRUE(run("log(get_var('x'))"));
    EXPECT_EQ(lines.back(), "0.0");
}

TEST_F(LuaEngineTest, AfterShutdownNothingRuns)
{
    engine.compile_script("A", "log('x')");
    // After shutdown, execute_compiled and execute return false and update_market_data has no
    // effect. init builds a new state with no stored chunks, so "A" must be compiled again.
    engine.shutdown();
    EXPECT_FALSE(engine.execute_compiled("A"));
    EXPECT_FALSE(engine.execute("log('x')"));
    engine.update_market_data("BTCUSDT", 1, 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(engine.init()); // a fresh state
    EXPECT_FALSE(engine.execute_compiled("A"));
}

TEST_F(LuaEngineTest, ExecuteRunsATextOnceAndReportsErrors)
{
    EXPECT_TRUE(engine.execute("log('once')"));
    // execute uses the prefix "Lua Error: " with no title. Level 0 adds no position, so the whole
    // line is "boom".
    const std::string err = captured_stderr_of([&] { EXPECT_FALSE(engine.execute("error('boom', 0)")); });
    EXPECT_EQ(err, "Lua Error: boom\n");
}

TEST_F(LuaEngineTest, ClearingVariablesFromOtherThreadsWhileScriptsRun)
{
    engine.set_run_log_callback({});
    engine.compile_script("S", "for i = 1, 50 do set_var('v' .. i, i) end");
    std::atomic<bool> stop{false};
    // Another thread keeps clearing variables and compiling another title while the main thread
    // runs "S" 300 times. Every run must still succeed, and the ctest labels run this test under
    // the thread and address sanitizers.
    std::thread clearer([&] {
        while (!stop) {
            engine.clear_order_var("S", 1);
            engine.clear_strategy_vars("S");
            engine.compile_script("T", "local x = 1");
        }
    });
    for (int i = 0; i < 300; ++i)
        EXPECT_TRUE(engine.execute_compiled("S"));
    stop = true;
    clearer.join();
}

} // namespace
