// The execution pass: one tick over 50 running strategies of 20 blocks each (scripts
// compiled once, no order placed), and one script run that places an order through
// the paper simulation of a real client.
#include "core/accounts.h"
#include "exchange/binance_client.h"
#include "strategy/lua_script_engine.h"
#include "strategy/script_generator.h"
#include "strategy/strategy_executor.h"
#include "strategy/strategy_order_callback.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// A market with one price and no filled orders; nothing is ever placed.
class QuietMarket final : public StrategyMarket {
public:
    void refresh_ticker_snapshot() override {}
    double strategy_price(const std::string&) override { return 25000.0; }
    std::vector<Order> unhandled_fills(const std::string&) override { return {}; }
    bool read_only() override { return false; }
    std::optional<Order> place_order(const std::string&, const std::string&, double, double, const std::string&,
                                     uint64_t, double, double, int64_t) override
    {
        Order o;
        o.orderId = 1;
        return o;
    }
    void mark_order_handled(const std::string&, int64_t, const std::string&) override {}
    std::vector<Order> find_orders(const std::string&, const std::vector<int64_t>&) override { return {}; }
};

// 20 blocks: 10 variable updates, 5 conditions that never hold (each guarding an
// order) and 5 waits.
std::vector<AlgoBlock> twenty_blocks()
{
    std::vector<AlgoBlock> blocks;
    for (int i = 0; i < 20; ++i) {
        AlgoBlock b;
        if (i % 4 == 0) {
            b.type = BlockType::IF;
            b.p1 = 0;  // CURRENT PRICE
            b.op = 1;  // <
            b.p2 = 4;  // VALUE
            b.m_val = 1.0;
            AlgoBlock order;
            order.type = BlockType::SIGNAL;
            order.s_t = 1;
            order.s_a_t = 1;
            order.s_a_v = 0.001;
            b.children = {order};
        } else if (i % 4 == 1) {
            b.type = BlockType::WAIT;
            b.w_m = 1;
            b.w_t = 100;
        } else {
            b.type = BlockType::VAR;
            b.c_s = "x";
            b.cv_s = 0; // CURRENT PRICE
            b.cv_m = true;
            b.cv_o = 2; // *
            b.cv_mt = 1;
            b.cv_v = 1.001;
        }
        blocks.push_back(b);
    }
    return blocks;
}

void BM_ExecutionTick50Strategies(benchmark::State& state)
{
    NodeChainEditor editor;
    LuaScriptEngine engine;
    engine.init();
    SystemStrategyClock clock;
    StrategyExecutor executor(editor, engine, clock);
    executor.set_log_appender([](const std::string&, const std::string&, const std::string&) {});
    QuietMarket market;
    for (int i = 0; i < 50; ++i) {
        AlgoWindow s;
        s.title = "STRATEGY " + std::to_string(i + 1);
        s.l_f_i = 3; // NONE: one run per tick
        StrategyVariable x;
        copy_to_text_buffer(x.n, "x");
        s.vars = {x};
        s.blocks = twenty_blocks();
        s.running = true;
        editor.strategies.push_back(s);
    }
    for (AlgoWindow& s : editor.strategies)
        executor.on_strategy_run_toggled(s, true);
    executor.run_strategies(market); // the first pass writes the START lines
    for (auto _ : state)
        executor.run_strategies(market);
}
BENCHMARK(BM_ExecutionTick50Strategies)->Unit(benchmark::kMicrosecond);

// A script run that places a limit order in a paper account: the engine, the order
// callback, the simulation and the account file's save. The order list is emptied
// every 200 runs (outside the timing) so it does not grow without bound.
void BM_RunPlacingAPaperOrder(benchmark::State& state)
{
    BinanceClient client;
    Account account;
    account.name = "strategy_exec_bench_" + std::to_string(::getpid());
    account.testnet = true;
    client.set_account(account);
    client.wait_account_loaded(std::chrono::seconds(60));
    BinanceStrategyMarket market(client);
    std::vector<AlgoWindow> strategies(1);
    strategies[0].title = "BENCH";

    LuaScriptEngine engine;
    engine.init();
    engine.set_order_callback(order_callback_for(market, strategies));
    engine.compile_script("BENCH", "order('BUY', 0.001, 100)");
    engine.set_order_context("BTCUSDT", nullptr, 0, "BENCH", 1, nullptr);
    engine.update_market_data("BTCUSDT", 25000.0, 0.0);
    engine.set_order_globals(0, 0, 0);
    int runs = 0;
    for (auto _ : state) {
        if (!engine.execute_compiled("BENCH"))
            state.SkipWithError("the run failed");
        if (++runs % 200 == 0) {
            state.PauseTiming();
            client.clear_testnet_orders();
            client.reset_testnet_assets();
            state.ResumeTiming();
        }
    }
    for (const char* suffix : {"_test.bin", "_test.bin.tmp"})
        std::filesystem::remove(GetExeDirectory() + account.name + suffix);
}
BENCHMARK(BM_RunPlacingAPaperOrder)->Unit(benchmark::kMicrosecond);

} // namespace
