// ctest-libs: strategy
// ctest-labels: asan
// The script functions: orders and budgets, BASE and LEVEL, variables, commands,
// waits and the signal-engine reads, against fake callbacks and a fake signal source.
#include "strategy/lua_script_engine.h"
#include "tests/support/lua_harness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Prism::Direction;
using Prism::Timeframe;
using TestSupport::LuaHarness;

class LuaApiTest : public LuaHarness {
protected:
    // A USDT strategy budget of `value`, active, with `remaining` left; the order
    // budget in percent of it, counted in USDT.
    void usdt_budget(double value, double remaining)
    {
        set_budget(0, value, remaining);
        engine.set_order_globals(0, 0, 0);
    }
};

TEST_F(LuaApiTest, BudgetPercentOfTheStrategyBudgetBecomesAQuantity)
{
    usdt_budget(1000.0, 1000.0);
    EXPECT_TRUE(run("order('BUY', 10, 25000, true)"));
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_DOUBLE_EQ(placed[0].amount, 0.004);
    EXPECT_DOUBLE_EQ(wallet.sb_r, 900.0);
    EXPECT_EQ(lines.back(), "\xE2\x86\x92 open order BUY [new] | 0.004 | 25000.00");
    EXPECT_EQ(placed[0].symbol, "BTCUSDT");
    EXPECT_EQ(placed[0].title, "S");
    EXPECT_EQ(placed[0].strategy_id, 7u);
    EXPECT_EQ(placed[0].parent_id, 0);

    // Rounded down to 6 decimals: 100 USDT at 30000 is 0.003333.
    EXPECT_TRUE(run("order('BUY', 10, 30000, true)"));
    EXPECT_DOUBLE_EQ(placed.back().amount, 0.003333);
}

// ORDER BUDGET in % is that share of the strategy budget's value, whatever asset the
// order budget is counted in: a quantity of the order's asset worth it at the live price
// the order is charged at and fills at.
TEST_F(LuaApiTest, AShareOfTheStrategyBudgetIsThatShareOfItsValue)
{
    const struct {
        const char* what;
        int unit;         // strategy budget: 0 USDT, 1 ASSET
        double value;     // of the strategy budget
        double percent;   // ORDER BUDGET
        int order_asset;  // ORDER BUDGET counted in: 0 USDT, 1 ASSET
        double live;      // the live price
        double quantity;  // the order's, in its asset
        double charge;    // taken from the strategy budget, in its unit
    } cases[] = {
        {"1000 USDT, 10 % in DOT at 8.43", 0, 1000.0, 10.0, 1, 8.43, 100.0 / 8.43, 100.0},
        {"1000 USDT, 10 % in DOGE at 0.384", 0, 1000.0, 10.0, 1, 0.384, 100.0 / 0.384, 100.0},
        {"1000 USDT, 10 % in BTC at 95000", 0, 1000.0, 10.0, 1, 95000.0, 100.0 / 95000.0, 100.0},
        {"1000 USDT, 10 % in USDT at 95000", 0, 1000.0, 10.0, 0, 95000.0, 100.0 / 95000.0, 100.0},
        {"0.01 BTC, 50 % in USDT at 95000", 1, 0.01, 50.0, 0, 95000.0, 0.005, 0.005},
        {"0.01 BTC, 50 % in BTC at 95000", 1, 0.01, 50.0, 1, 95000.0, 0.005, 0.005},
    };
    constexpr double kStep = 1e-6; // a quantity bought with USDT is rounded down to it
    for (const auto& c : cases) {
        placed.clear();
        set_budget(c.unit, c.value, c.value, true, c.order_asset, 0);
        engine.update_market_data("BTCUSDT", c.live, 0.0);
        EXPECT_TRUE(run("order('BUY', " + std::to_string(c.percent) + ", 0, true)")) << c.what;
        ASSERT_EQ(placed.size(), 1u) << c.what << ": " << lines.back();
        EXPECT_LE(placed[0].amount, c.quantity + 1e-12) << c.what;
        EXPECT_GT(placed[0].amount, c.quantity - kStep) << c.what;
        // A USDT budget is charged at the live price the order fills at, never more than its share.
        if (c.unit == 0) {
            EXPECT_DOUBLE_EQ(placed[0].fill_at, c.live) << c.what;
        }
        const double charge = c.value - wallet.sb_r;
        EXPECT_DOUBLE_EQ(placed[0].charged, charge) << c.what;
        EXPECT_LE(charge, c.charge + 1e-9) << c.what;
        EXPECT_GT(charge, c.charge - kStep * c.live) << c.what;
    }
    // Without a live price the order is not placed (what it answers waits for a later pass).
    placed.clear();
    set_budget(0, 1000.0, 1000.0, true, 1, 0);
    engine.update_market_data("BTCUSDT", 0.0, 0.0);
    EXPECT_TRUE(run("order('BUY', 10, 0, true)"));
    EXPECT_TRUE(placed.empty());
    EXPECT_EQ(lines.back(), "[SIGNAL SKIP] No current price for BTCUSDT: a market BUY cannot be valued for the budget");
    EXPECT_DOUBLE_EQ(wallet.sb_r, 1000.0);
}

TEST_F(LuaApiTest, BudgetCheckSkipsWithItsLineAndHasATolerance)
{
    usdt_budget(1000.0, 100.0);
    EXPECT_TRUE(run("order('BUY', 1, 200, false)"));
    EXPECT_TRUE(placed.empty());
    EXPECT_EQ(lines.back(), "[SIGNAL SKIP] Insufficient Budget! Req: 200.000000, Avail: 100.000000 USDT");
    EXPECT_DOUBLE_EQ(wallet.sb_r, 100.0);

    // 100.0000000005 against 100 passes and leaves about -5e-10.
    EXPECT_TRUE(run("order('BUY', 1.0000000000050, 100, false)"));
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_NEAR(wallet.sb_r, -5e-10, 1e-12);

    // An asset budget counts the amount.
    set_budget(1, 10.0, 0.5, true, 1, 1);
    EXPECT_TRUE(run("order('BUY', 0.75, 20, false)"));
    EXPECT_EQ(lines.back(), "[SIGNAL SKIP] Insufficient Budget! Req: 0.750000, Avail: 0.500000 ASSET");

    // A budget switched off checks nothing and is not touched.
    set_budget(0, 10.0, 0.5, false);
    EXPECT_TRUE(run("order('BUY', 5, 100, false) order('SELL', 5, 100, false)"));
    EXPECT_EQ(placed.size(), 3u);
    EXPECT_DOUBLE_EQ(wallet.sb_r, 0.5);
}

// An order is charged at the price it will fill at, never less: the paper exchange
// fills a SELL under the market at once, at the market, so a sale "a little under the
// market, to be sure" is charged the market; a BUY over the market fills lower and is
// charged its limit (the difference comes back at the fill). The same price turns a
// USDT order budget into a quantity. The live price is 25000.
TEST_F(LuaApiTest, AnOrderIsChargedWhatItWillFillAt)
{
    const struct {
        const char* what;
        const char* script;
        int unit;        // strategy budget: 0 USDT, 1 ASSET
        int order_asset; // order budget: 0 USDT, 1 ASSET (in NUM)
        double quantity; // placed
        double charge;   // taken from the budget of 100000
    } cases[] = {
        {"SELL under the market", "order('SELL', 0.001, 250)", 0, 0, 0.001, 25.0},
        {"SELL over the market", "order('SELL', 0.001, 30000)", 0, 0, 0.001, 30.0},
        {"SELL at the market", "order('SELL', 0.001)", 0, 0, 0.001, 25.0},
        {"BUY under the market", "order('BUY', 0.001, 20000)", 0, 0, 0.001, 20.0},
        {"BUY over the market", "order('BUY', 0.001, 30000)", 0, 0, 0.001, 30.0},
        {"BUY at the market", "order('BUY', 0.001)", 0, 0, 0.001, 25.0},
        {"ASSET budget, SELL under the market", "order('SELL', 0.001, 250)", 1, 0, 0.001, 0.001},
        {"ASSET budget, BUY over the market", "order('BUY', 0.001, 30000)", 1, 0, 0.001, 0.001},
        {"USDT order budget, SELL under the market", "order('SELL', 50, 250, true)", 0, 0, 0.002, 50.0},
        {"USDT order budget, BUY under the market", "order('BUY', 50, 20000, true)", 0, 0, 0.0025, 50.0},
        {"USDT order budget, BUY over the market", "order('BUY', 60, 30000, true)", 0, 0, 0.002, 60.0},
        {"USDT order budget, market SELL", "order('SELL', 50, 0, true)", 0, 0, 0.002, 50.0},
        {"ASSET order budget, SELL under the market", "order('SELL', 0.003, 250, true)", 0, 1, 0.003, 75.0},
        {"USDT order budget, ASSET strategy budget", "order('SELL', 50, 250, true)", 1, 0, 0.002, 0.002},
    };
    for (const auto& c : cases) {
        placed.clear();
        set_budget(c.unit, 100000.0, 100000.0, true, c.order_asset, 1);
        EXPECT_TRUE(run(c.script)) << c.what;
        ASSERT_EQ(placed.size(), 1u) << c.what;
        EXPECT_NEAR(placed[0].amount, c.quantity, 1e-12) << c.what;
        EXPECT_NEAR(100000.0 - wallet.sb_r, c.charge, 1e-9) << c.what;
    }

    // DUMP: 0.001 at the market - 99 % on 100 USDT sells four times, not a hundred.
    set_budget(0, 100.0, 100.0);
    placed.clear();
    EXPECT_TRUE(run("for i = 1, 100 do order('SELL', 0.001, price * 0.01) end"));
    EXPECT_EQ(placed.size(), 4u);
    EXPECT_EQ(lines.back(), "[SIGNAL SKIP] Insufficient Budget! Req: 25.000000, Avail: 0.000000 USDT");
}

// A budget caps what a strategy opens on either side: a SELL is charged like a BUY
// (amount x price, or the amount for an ASSET budget), but for the part that sells back
// what the BUY it answers bought; the sales of one answered BUY share its amount.
TEST_F(LuaApiTest, SalesAreChargedButForWhatTheyAnswer)
{
    const StrategyTempOrder sold{6, "SELL", 100.0, 1.0, 0.0, 0.0};
    const struct {
        const char* what;
        std::vector<StrategyTempOrder> answered; // empty: the sale answers nothing
        const char* script;
        int unit; // 0 USDT, 1 ASSET
        double remaining;
        size_t placed;
        double left;
    } cases[] = {
        {"answers nothing", {}, "order('SELL', 0.001, 50000)", 0, 100, 1, 50},
        {"over the budget", {}, "order('SELL', 0.003, 50000)", 0, 100, 0, 100},
        {"an ASSET budget", {}, "order('SELL', 0.0001, 50000) order('SELL', 0.0001, 50000) "
                                "order('SELL', 0.0001, 50000) order('SELL', 0.0001, 50000)", 1, 0.0003, 3, 0},
        {"answers a BUY", {buy_order(5, 100.0, 2.0)}, "order('SELL', 2, 110)", 0, 100, 1, 100},
        {"sells more than it answers", {buy_order(5, 100.0, 2.0)}, "order('SELL', 2.5, 30000)", 0, 20000, 1, 5000},
        {"two sales share the answer", {buy_order(5, 100.0, 2.0)},
         "order('SELL', 1.5, 30000) order('SELL', 1.5, 30000)", 0, 30000, 2, 0},
        {"answers a SELL", {sold}, "order('SELL', 1, 30000)", 0, 30000, 1, 0},
    };
    for (const auto& c : cases) {
        placed.clear();
        orders = c.answered;
        set_budget(c.unit, 100000.0, c.remaining, true, 0, 1);
        if (orders.empty())
            context_without_order();
        else
            context_with_order(0);
        EXPECT_TRUE(run(c.script)) << c.what;
        EXPECT_EQ(placed.size(), c.placed) << c.what;
        EXPECT_NEAR(wallet.sb_r, c.left, 1e-9) << c.what;
        if (c.placed == 0) {
            EXPECT_EQ(lines.back(), "[SIGNAL SKIP] Insufficient Budget! Req: 150.000000, Avail: 100.000000 USDT");
        }
        if (c.unit == 1) { // spent to the last unit: nothing left, not "-0"
            EXPECT_EQ(lines.back(), "[SIGNAL SKIP] Insufficient Budget! Req: 0.000100, Avail: 0.000000 ASSET");
        }
    }
}

// A BUY charged at a limit over the market fills at the market: the difference comes
// back with the fill, at once or when it fills later; never above the budget value.
TEST_F(LuaApiTest, ABuyOverTheMarketGetsTheDifferenceBackAtItsFill)
{
    usdt_budget(100.0, 100.0);
    outcome = StrategyOrderResult(StrategyOrderOutcome::Placed, 25000.0, 77);
    EXPECT_TRUE(run("order('BUY', 0.002, 30000)"));
    EXPECT_NEAR(wallet.sb_r, 100.0 - 0.002 * 25000.0, 1e-9);
    EXPECT_TRUE(wallet.pending_buys.empty());

    // Resting: it waits for its fill (the executor settles it each pass).
    outcome = StrategyOrderResult(StrategyOrderOutcome::Placed, 0.0, 78);
    EXPECT_TRUE(run("order('BUY', 0.001, 20000)"));
    EXPECT_NEAR(wallet.sb_r, 30.0, 1e-9);
    ASSERT_EQ(wallet.pending_buys.size(), 1u);
    EXPECT_EQ(wallet.pending_buys[0].order_id, 78);
    EXPECT_DOUBLE_EQ(wallet.pending_buys[0].charged_price, 20000.0);
    outcome = StrategyOrderOutcome::Placed;
}

// A fill that costs more than was charged takes the difference from what is left,
// down to nothing, never below.
TEST_F(LuaApiTest, AFillThatCostsMoreThanItsChargeTakesTheDifference)
{
    const struct {
        double fill;
        double left;
    } cases[] = {{30000.0, 0.0}, {40000.0, 0.0}, {27000.0, 3.0}, {20000.0, 10.0}};
    for (const auto& c : cases) {
        usdt_budget(100.0, 30.0); // 25 charged for 0.001 at the live 25000: 5 left
        outcome = StrategyOrderResult(StrategyOrderOutcome::Placed, c.fill, 80);
        EXPECT_TRUE(run("order('BUY', 0.001, 0)"));
        EXPECT_NEAR(wallet.sb_r, c.left, 1e-9) << c.fill;
    }
    outcome = StrategyOrderOutcome::Placed;
}

TEST_F(LuaApiTest, AMarketOrderNeedsALivePriceToBeValued)
{
    usdt_budget(1000.0, 650.0);
    // Without a current price nothing that needs one is placed, and the line says why.
    engine.update_market_data("BTCUSDT", 0.0, 0.0);
    for (const char* script : {"order('BUY', 0.01, 0, false)", "order('SELL', 10, 0, true)"}) {
        EXPECT_TRUE(run(script)) << script;
        EXPECT_EQ(lines.back(), std::string("[SIGNAL SKIP] No current price for BTCUSDT: a market ") +
                                    (script[7] == 'B' ? "BUY" : "SELL") + " cannot be valued for the budget");
    }
    // A sale under the market fills at the market: without it, it cannot be valued.
    EXPECT_TRUE(run("order('SELL', 0.01, 100)"));
    EXPECT_EQ(lines.back(), "[SIGNAL SKIP] No current price for BTCUSDT: a SELL cannot be valued for the budget");
    // A BUY fills at its limit at most: its limit values it.
    EXPECT_TRUE(run("order('BUY', 0.01, 100)"));
    EXPECT_EQ(placed.size(), 1u);
    EXPECT_DOUBLE_EQ(wallet.sb_r, 649.0);
    // A market order that no budget values goes to the exchange client, which prices it.
    set_budget(0, 1000.0, 650.0, false);
    EXPECT_TRUE(run("order('BUY', 0.01, 0, false) order('SELL', 0.01)"));
    EXPECT_EQ(placed.size(), 3u);
}

TEST_F(LuaApiTest, RefusedOrdersGiveTheirBudgetBackAndSayWhy)
{
    usdt_budget(1000.0, 1000.0);
    outcome = StrategyOrderOutcome::ReadOnly;
    EXPECT_TRUE(run("order('BUY', 1, 100, false)"));
    EXPECT_EQ(placed.size(), 1u); // the callback decides; it marks the parent handled
    EXPECT_DOUBLE_EQ(wallet.sb_r, 1000.0);
    EXPECT_EQ(lines.back(), "[SIGNAL SKIP] Live account is read-only: BUY 1 not sent");

    outcome = StrategyOrderOutcome::Refused;
    EXPECT_TRUE(run("order('BUY', 2, 100, false)"));
    EXPECT_DOUBLE_EQ(wallet.sb_r, 1000.0);
    EXPECT_EQ(lines.back(), "[SIGNAL SKIP] Order refused: BUY 2 at 100.00");
}

TEST_F(LuaApiTest, UntradeableValuesNeverReachTheCallbackOrTheBudget)
{
    usdt_budget(1000.0, 1000.0);
    for (const char* script : {"order('BUY', 0/0, 100)", "order('BUY', 1, 0/0)", "order('BUY', -1, 100)",
                               "order('BUY', 1/0, 100)", "order('BUY', 0, 100)", "order('BUY', 1, 1/0)",
                               "order('BUY', 1, -100)", "order('SELL', 1, -0.5)"}) {
        EXPECT_TRUE(run(script)) << script;
        EXPECT_EQ(lines.back().rfind("[SIGNAL SKIP] Invalid order", 0), 0u) << script;
    }
    EXPECT_TRUE(placed.empty());
    EXPECT_DOUBLE_EQ(wallet.sb_r, 1000.0);
}

TEST_F(LuaApiTest, SellAnsweringAnOrderShowsItsProfitAndCarriesParentBaseAndLevel)
{
    orders = {buy_order(42, 100.0, 2.0)};
    context_with_order(0);
    EXPECT_TRUE(run("set_base(99) set_level(150) order('SELL', 2, 110)"));
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].parent_id, 42);
    EXPECT_DOUBLE_EQ(placed[0].base, 99.0);
    EXPECT_DOUBLE_EQ(placed[0].level, 150.0);
    EXPECT_EQ(lines.back(), "\xE2\x86\x92 open order SELL [new] | 2 | 110.00 (+20.00 USDT)");

    // Without a price the global price counts: 2 x 25000 - 200.
    EXPECT_TRUE(run("order('SELL', 2)"));
    EXPECT_EQ(lines.back(), "\xE2\x86\x92 open order SELL [new] | 2 | 0.00000000 (+49800.00 USDT)");

    // An order that traded when placed says so, at its fill price, which the profit uses.
    outcome = StrategyOrderResult(StrategyOrderOutcome::Placed, 112.0);
    EXPECT_TRUE(run("order('SELL', 2, 110)"));
    EXPECT_EQ(lines.back(), "\xE2\x86\x92 open order SELL [filled at 112.00] | 2 | 110.00 (+24.00 USDT)");
    // A price is written with every decimal it has, as the exchange sent it (an XRP
    // fill at 2.2612 once read "filled at 2.26"), never rounded to 2.
    outcome = StrategyOrderResult(StrategyOrderOutcome::Placed, 2.2612);
    EXPECT_TRUE(run("order('SELL', 2, 2.2608)"));
    EXPECT_EQ(lines.back().rfind("\xE2\x86\x92 open order SELL [filled at 2.2612] | 2 | 2.2608 (", 0), 0u)
        << lines.back();
    outcome = StrategyOrderOutcome::Placed;

    // No answered order: no profit, parent 0, BASE and LEVEL as the globals hold them.
    context_without_order();
    EXPECT_TRUE(run("base = 'x' order('SELL', 1, 90)"));
    EXPECT_EQ(lines.back(), "\xE2\x86\x92 open order SELL [new] | 1 | 90.00");
    EXPECT_EQ(placed.back().parent_id, 0);
    EXPECT_TRUE(std::isnan(placed.back().base));
    EXPECT_DOUBLE_EQ(placed.back().level, 0.0);
}

TEST_F(LuaApiTest, BaseIsSetOnceAndLevelMovesBeyondItsTolerance)
{
    orders = {buy_order(5, 100.0, 1.0), {6, "SELL", 100.0, 1.0, 9999999.0, 9999999.0}};
    context_with_order(0);
    EXPECT_TRUE(run("set_base(101) set_base(102) log(base)"));
    EXPECT_EQ(lines, (std::vector<std::string>{"\xE2\x86\x92 ORDER [5] set BASE 101.00", "101.0"}));
    EXPECT_DOUBLE_EQ(orders[0].base, 101.0);

    lines.clear();
    EXPECT_TRUE(run("set_level(0.000000005) set_level(120) log(level)"));
    EXPECT_EQ(lines, (std::vector<std::string>{"\xE2\x86\x92 ORDER [5] set LEVEL 0.00000000 \xE2\x86\x92 120.00",
                                               "120.0"}));

    // A SELL order's unset BASE is seven nines.
    lines.clear();
    context_with_order(1);
    EXPECT_TRUE(run("set_base(50) set_base(60)"));
    EXPECT_EQ(lines, (std::vector<std::string>{"\xE2\x86\x92 ORDER [6] set BASE 50.00"}));

    // Without an order both do nothing.
    lines.clear();
    context_without_order();
    EXPECT_TRUE(run("set_base(1) set_level(2)"));
    EXPECT_TRUE(lines.empty());
}

TEST_F(LuaApiTest, OrderVariablesShadowStrategyVariablesForThatOrderOnly)
{
    engine.initialize_strategy_vars("S", {{"x", 3.0}});
    orders = {buy_order(1, 10, 1), buy_order(2, 10, 1)};
    context_with_order(0);
    EXPECT_TRUE(run("log(get_var('x')) set_var('x', 8) log(get_var('x')) log(get_var('missing'))"));
    context_with_order(1);
    EXPECT_TRUE(run("log(get_var('x'))"));
    context_without_order();
    EXPECT_TRUE(run("set_var('x', 4) log(get_var('x'))"));
    context_with_order(0);
    EXPECT_TRUE(run("log(get_var('x'))"));
    EXPECT_EQ(lines, (std::vector<std::string>{"3.0", "8.0", "0.0", "3.0", "4.0", "8.0"}));
}

TEST_F(LuaApiTest, ArgumentChecksEndTheRun)
{
    const char* bad[] = {"wait(1.5)", "wait('x')", "order(1)", "set_var('x')", "cmd('RUN')", "barman('LONG', '5m', 1.5)",
                         "wait_until_price('x')"};
    for (const char* script : bad) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(run(script + std::string(" log('after')"))) << script;
        EXPECT_NE(testing::internal::GetCapturedStderr(), "") << script;
    }
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(run("wait(500) wait_until_price(price * 1.01) log(42) log(tostring(is_valid(0/0)) .. ' ' .."
                    " tostring(is_valid(1)))"));
    EXPECT_EQ(lines, (std::vector<std::string>{"42", "false true"}));
}

// Run-log lines are held outside the state until the pass ends, so they count
// against the memory cap: a script cannot pile up text beyond it, even with pcall.
TEST_F(LuaApiTest, LogTextCountsAgainstTheMemoryCap)
{
    engine.set_limits({.instructions_per_run = 10'000'000, .memory_bytes = 4u << 20});
    for (const char* script : {"local s = string.rep('x', 100000) for i = 1, 1000 do log(s) end",
                               "local s = string.rep('x', 100000) for i = 1, 1000 do pcall(log, s) end"}) {
        lines.clear();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(run(script)) << script;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("run-log text"), std::string::npos) << script;
        size_t bytes = 0;
        for (const std::string& line : lines)
            bytes += line.size();
        EXPECT_LE(bytes, size_t(4u << 20)) << script;
        EXPECT_GT(bytes, size_t(1u << 20)) << script; // the cap, not something smaller, stopped it
    }
    // The count is per run.
    EXPECT_TRUE(run("log(string.rep('y', 1000000))"));
    EXPECT_EQ(lines.back().size(), 1'000'000u);
}

TEST_F(LuaApiTest, CommandsGoToTheCallback)
{
    EXPECT_TRUE(run("cmd('RUN', 'OTHER') cmd('STOP', 'SELF')"));
    EXPECT_EQ(commands, (std::vector<std::string>{"RUN OTHER", "STOP SELF"}));
    EXPECT_TRUE(lines.empty());

    // A refused command is logged by the run, which goes on.
    cmd_refusal = "[CMD REFUSED] RUN OTHER: why";
    EXPECT_TRUE(run("cmd('RUN', 'OTHER') log('after')"));
    EXPECT_EQ(lines, (std::vector<std::string>{"[CMD REFUSED] RUN OTHER: why", "after"}));
}

TEST_F(LuaApiTest, PrismIsTrueOncePerNewSignal)
{
    signals.set_signal("BTCUSDT", Direction::Long, 5000);
    EXPECT_TRUE(run("log(tostring(prism('SHORT'))) log(tostring(prism('LONG'))) log(tostring(prism('LONG')))"));
    EXPECT_EQ(lines, (std::vector<std::string>{"false", "true", "false"}));
    EXPECT_EQ(signal_time, 5000);

    // Not newer than the strategy's start, or not valid: false.
    lines.clear();
    signals.set_signal("BTCUSDT", Direction::Short, 900);
    EXPECT_TRUE(run("log(tostring(prism('SHORT')))"));
    signals.set_signal("BTCUSDT", Direction::Short, 6000);
    signals.snapshots["BTCUSDT"].last_signal.valid = false;
    EXPECT_TRUE(run("log(tostring(prism('SHORT')))"));
    EXPECT_EQ(lines, (std::vector<std::string>{"false", "false"}));

    // Without a stored time, no newness test.
    engine.set_order_context("BTCUSDT", nullptr, 0, "S", 7, nullptr);
    signals.set_signal("BTCUSDT", Direction::Long, 10);
    EXPECT_TRUE(run("log(tostring(prism('LONG'))) log(tostring(prism('LONG')))"));
    EXPECT_EQ(lines.back(), "true");
}

TEST_F(LuaApiTest, SignalReadersUseTheGivenSymbolOrTheStrategys)
{
    signals.set_signal("ETHUSDT", Direction::Short, 1, 3000.0);
    signals.snapshots["ETHUSDT"].regime = Prism::Regime::Ranging;
    EXPECT_TRUE(run("log(prism_score('ETHUSDT') .. ' ' .. prism_direction('ETHUSDT') .. ' ' .."
                    " tostring(prism_quality('ETHUSDT')) .. ' ' .. prism_atr('ETHUSDT') .. ' ' .."
                    " prism_regime('ETHUSDT') .. ' ' .. prism_entry_price('ETHUSDT') .. ' ' .. prism_sl('ETHUSDT'))"));
    EXPECT_EQ(lines.back(), "61.0 SHORT true 2.5 RANGING 3000.0 2700.0");
    // The strategy's symbol has no signal.
    EXPECT_TRUE(run("log(prism_score() .. ' ' .. prism_direction('') .. ' ' .. tostring(prism_quality()) .. ' ' .."
                    " prism_regime() .. ' ' .. prism_price())"));
    EXPECT_EQ(lines.back(), "0.0 NONE false TRENDING 0.0");
    engine.update_market_data("ETHUSDT", 1, 0);
    EXPECT_TRUE(run("log(prism_sl())"));
    EXPECT_EQ(lines.back(), "2700.0");
}

TEST_F(LuaApiTest, BarmanReportsNewRunsOnceAndFillsItsFields)
{
    signals.runs[{"BTCUSDT", Timeframe::Min15, Direction::Long}] = {3, 2000, 1.25, 2.5};
    EXPECT_TRUE(run("log(tostring(barman('LONG', '15m', 4)) .. ' ' .. tostring(barman.MOVE))"));
    EXPECT_EQ(lines.back(), "false nil");
    lines.clear();
    EXPECT_TRUE(run("local a = barman('LONG', '15m', 3) local b = barman('LONG', '15m', 3)"
                    " log(tostring(a) .. ' ' .. tostring(b) .. ' ' .. barman.MOVE .. ' ' .. barman.VOLATILITY)"));
    EXPECT_EQ(lines, (std::vector<std::string>{"[BARMAN] BTC 15m LONG 3 UUD M: 1.2% | V: 2.5%",
                                               "true false 1.25 2.5"}));
    EXPECT_EQ(signal_time, 2000);
}

TEST_F(LuaApiTest, BarmanAnyChoosesTheNewestTimeframe)
{
    signals.runs[{"BTCUSDT", Timeframe::Min5, Direction::Short}] = {4, 3000, 1.0, 1.0};
    signals.runs[{"BTCUSDT", Timeframe::Hour1, Direction::Short}] = {2, 4000, 3.0, 4.0};
    EXPECT_TRUE(run("log(tostring(barman('SHORT', 'ANY', 0)) .. ' ' .. barman.MOVE)"));
    EXPECT_EQ(lines, (std::vector<std::string>{"[BARMAN] BTC ANY (1h) SHORT M: 3.0% | V: 4.0%", "true 3.0"}));

    // Equal times keep the shorter timeframe.
    lines.clear();
    signal_time = 0;
    signals.runs[{"BTCUSDT", Timeframe::Min5, Direction::Short}].time_ms = 4000;
    EXPECT_TRUE(run("barman('SHORT', 'ANY', 0)"));
    EXPECT_EQ(lines, (std::vector<std::string>{"[BARMAN] BTC ANY (5m) SHORT M: 1.0% | V: 1.0%"}));
}

TEST_F(LuaApiTest, ACallbackThatThrowsEndsTheRunAsALuaError)
{
    engine.set_cmd_callback([](const std::string&, const std::string&) -> std::string {
        throw std::runtime_error("cmd failed");
    });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run("cmd('RUN', 'SELF') log('after')"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cmd failed"), std::string::npos);
    EXPECT_TRUE(lines.empty());
}

} // namespace
