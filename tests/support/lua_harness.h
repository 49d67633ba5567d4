#pragma once
// A LuaScriptEngine with recording order, run-log and command callbacks and a fake
// signal source, for tests that drive scripts without the exchange client.
#include "strategy/lua_script_engine.h"
#include "strategy/strategy_budget.h"
#include "tests/support/fake_signal_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace TestSupport {

struct PlacedOrder {
    std::string symbol, side;
    double amount = 0, price = 0;
    std::string title;
    uint64_t strategy_id = 0;
    int64_t parent_id = 0;
    double base = 0, level = 0;
    double fill_at = 0, charged = 0;
};

class LuaHarness : public ::testing::Test {
protected:
    LuaHarness()
    {
        engine.set_signal_source(&signals);
        EXPECT_TRUE(engine.init());
        engine.set_order_callback([this](const StrategyOrderRequest& r) {
            placed.push_back({r.symbol, r.side, r.amount, r.price, r.title, r.strategy_id, r.parent_id, r.base,
                              r.level, r.fill_at, r.charged});
            return outcome;
        });
        engine.set_run_log_callback([this](const std::string& line) { lines.push_back(line); });
        engine.set_cmd_callback([this](const std::string& c, const std::string& t) {
            commands.push_back(c + " " + t);
            return cmd_refusal;
        });
        context_without_order();
        engine.update_market_data("BTCUSDT", 25000.0, 0.0);
    }

    // Compiles the script under `title` and runs it once; the run's result.
    bool run(const std::string& script, const std::string& title = "S")
    {
        engine.compile_script(title, script);
        return engine.execute_compiled(title);
    }

    void context_without_order()
    {
        engine.set_order_context("BTCUSDT", nullptr, 0, "S", 7, &signal_time);
        engine.set_order_globals(0, 0, 0);
    }
    // The order at `index` of `orders` becomes the current one.
    void context_with_order(size_t index)
    {
        engine.set_order_context("BTCUSDT", &orders, static_cast<int32_t>(index), "S", 7, &signal_time);
        engine.set_order_globals(orders[index].price, orders[index].amount, 0);
    }
    static StrategyTempOrder buy_order(int64_t id, double price, double amount)
    {
        return {id, "BUY", price, amount, 0.0, 0.0};
    }
    // The strategy budget of the runs: `unit` 0 USDT, 1 ASSET, of `value` with
    // `remaining` left (read back from wallet.sb_r), switched on or off; the order budget
    // counted in `order_asset` (0 USDT, 1 ASSET), `order_unit` (0 %, 1 NUM).
    void set_budget(int unit, double value, double remaining, bool active = true, int order_asset = 0,
                    int order_unit = 0)
    {
        wallet.sb_t = unit;
        wallet.sb_v = value;
        wallet.sb_r = remaining;
        wallet.sb_a = active;
        engine.set_budget_context(&budget, order_asset, order_unit);
    }

    AlgoWindow wallet; // the budget's strategy
    StrategyBudget budget{wallet};

    FakeSignalSource signals;
    LuaScriptEngine engine;
    StrategyOrderResult outcome; // placed, resting
    std::vector<PlacedOrder> placed;
    std::vector<std::string> lines;
    std::vector<std::string> commands;
    std::string cmd_refusal; // what the command callback answers ("" takes the command)
    std::vector<StrategyTempOrder> orders;
    int64_t signal_time = 1000;
};

} // namespace TestSupport
