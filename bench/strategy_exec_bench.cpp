// The execution pass: one tick over 50 running strategies of 20 blocks each (scripts
// compiled once, no order placed), one script run that places an order through the
// paper simulation of a real client, and a pass of a strategy answering 1,000 filled
// SELLs with a market BUY each, with and without a strategy budget: the difference is
// what charging an order costs a pass.
#include "core/accounts.h"
#include "exchange/binance_client.h"
#include "strategy/lua_script_engine.h"
#include "strategy/script_generator.h"
#include "strategy/strategy_budget.h"
#include "strategy/strategy_executor.h"
#include "strategy/strategy_files.h"
#include "strategy/strategy_order_callback.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

namespace {

// A market with one price and no filled orders; nothing is ever placed.
class QuietMarket final : public StrategyMarket {
public:
    void refresh_ticker_snapshot() override {}
    double strategy_price(const std::string&) override { return 25000.0; }
    std::vector<Order> unhandled_fills(const std::string&) override { return {}; }
    bool read_only() override { return false; }
    // Taken at once, filled at the price.
    std::optional<Order> place_order(const StrategyOrderRequest&) override
    {
        Order o;
        o.orderId = 1;
        o.filled = true;
        o.price = 25000.0;
        return o;
    }
    void mark_order_handled(const std::string&, int64_t, const std::string&) override {}
    std::vector<Order> find_orders(const std::string&, const std::vector<int64_t>&) override { return {}; }
    std::optional<std::vector<Order>> account_orders(const std::string&) override { return std::vector<Order>{}; }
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

// One script run placing a market BUY of 0.0001 BTC through the order callback into a
// market that fills it at once: state.range(0) 1 with a strategy budget (the order is
// valued at the live price and charged), 0 without. The difference is what charging
// an order costs.
void BM_RunPlacingAnOrder(benchmark::State& state)
{
    QuietMarket market;
    std::vector<AlgoWindow> strategies(1);
    AlgoWindow& s = strategies[0];
    s.title = "BENCH";
    s.strategy_id = 1;
    s.sb_a = state.range(0) != 0;
    s.sb_v = s.sb_r = 1e15;
    LuaScriptEngine engine;
    engine.init();
    engine.set_order_callback(order_callback_for(market, strategies));
    engine.set_price_callback(price_callback_for(market));
    engine.compile_script("BENCH", "order('BUY', 0.0001, 0)");
    StrategyBudget budget(s);
    engine.set_budget_context(&budget, 0, 1);
    engine.set_order_context("BTCUSDT", nullptr, 0, "BENCH", 1, nullptr);
    engine.update_market_data("BTCUSDT", 25000.0, 0.0);
    engine.set_order_globals(0, 0, 0);
    for (auto _ : state) {
        if (!engine.execute_compiled("BENCH"))
            state.SkipWithError("the run failed");
    }
}
BENCHMARK(BM_RunPlacingAnOrder)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// RACE answers each of 1,000 filled SELLs with a market BUY of 0.0001 BTC at 95,000 in
// one pass, as the execution thread runs it (the pass's saves included: the account
// file once, and the strategies file when a budget moved), on a paper account of a
// real client whose price the benchmark sets. state.range(0): 1 with a budget of
// 1,000,000 USDT (every order charged), 0 without.
void BM_PassAnswering1000Sells(benchmark::State& state)
{
    constexpr int kSells = 1000;
    const bool charged = state.range(0) != 0;
    const std::string dir = std::filesystem::temp_directory_path().string() + "/strategy_exec_bench_" +
                            std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(dir);
    StrategyFiles files(dir, "key", [](const std::string&) { return true; });
    BinanceClient client;
    ExchangeEndpoints local; // nothing reaches a real host
    local.rest_host = local.ws_host = "127.0.0.1";
    local.rest_port = local.ws_port = 1;
    local.stream.fresh = std::chrono::hours(1);
    client.configure_endpoints(local);
    client.stream_state = StreamState::Live;
    Account account;
    account.name = "strategy_exec_bench_race_" + std::to_string(::getpid());
    account.testnet = true;
    client.set_account(account);
    client.wait_account_loaded(std::chrono::seconds(60));
    {
        std::lock_guard<std::mutex> lock(client.ticker_mutex);
        TickerData& t = client.tickers["BTCUSDT"];
        t.last_price = 95000.0;
        t.connection = client.ticker_connection;
        t.received = std::chrono::steady_clock::now();
    }
    BinanceStrategyMarket market(client, std::chrono::milliseconds(0));
    NodeChainEditor editor;
    editor.files = &files;
    LuaScriptEngine engine;
    engine.init();
    engine.set_order_callback(order_callback_for(market, editor.strategies));
    engine.set_price_callback(price_callback_for(market));
    SystemStrategyClock clock;
    StrategyExecutor executor(editor, engine, clock);
    executor.set_script_source([](const AlgoWindow& s) { return s.script; });
    editor.ensure_loaded_for_account(account.name, {"BTCUSDT"});
    {
        auto guard = editor.lock_strategies();
        AlgoWindow race;
        race.title = "RACE";
        race.strategy_id = 4242;
        race.side = 1;  // answers filled SELLs
        race.l_f_i = 0; // ALL ORDERS
        race.sb_a = charged;
        race.sb_v = 1e6;
        race.script = "order('BUY', 0.0001, 0, false)";
        editor.strategies = {race};
        editor.strategies[0].running = true;
        executor.on_strategy_run_toggled(editor.strategies[0], true);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto _ : state) {
        state.PauseTiming();
        client.clear_testnet_orders();
        client.reset_testnet_assets();
        for (int i = 0; i < kSells; ++i)
            client.create_order("BTCUSDT", "SELL", 0.0001, 0.0, "", 0, nan, nan, 0);
        market.refresh_ticker_snapshot();
        client.wait_paper_saves(std::chrono::seconds(60));
        state.ResumeTiming();
        executor.run_strategies(market);
    }
    state.counters["per_order"] = benchmark::Counter(static_cast<double>(kSells),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    executor.stop_all_strategies();
    editor.stop_writer();
    client.wait_paper_saves(std::chrono::seconds(60));
    for (const auto& entry : std::filesystem::directory_iterator(GetExeDirectory())) {
        if (entry.path().filename().string().rfind(account.name, 0) == 0)
            std::filesystem::remove(entry.path());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PassAnswering1000Sells)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace
