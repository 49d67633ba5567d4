// The fill pass of simulated limit orders, run once per ticker message, with
// 1,000 and 10,000 active orders; the document a fill's save builds; and what a
// strategy order costs its caller on a 20,000-order paper account (the caller holds
// the strategy list meanwhile), alone and until the file holds it.
#include "exchange/binance_client.h"
#include "exchange/paper_files.h"
#include "exchange/paper_trading.h"

#include "core/accounts.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>

namespace {

constexpr int64_t kNow = 1'700'000'000'000;

// `n` active BUY orders with targets between 50 and 99.99, spread over `symbols`
// symbols; the first symbol is "BTCUSDT".
Paper::PaperBook book_with_orders(int n, int symbols)
{
    Paper::PaperBook b;
    b.usdt = 1e12;
    for (int i = 0; i < n; ++i) {
        Paper::OrderRequest r;
        r.symbol = "BTCUSDT";
        if (i % symbols != 0) {
            r.symbol = "S";
            r.symbol.append(std::to_string(i % symbols)).append("USDT");
        }
        r.side = "BUY";
        r.amount = 0.01;
        r.price = 50.0 + (i % 5000) * 0.01;
        r.strategy_name = "Grid";
        Paper::place_limit_order(b.ref(), r, kNow);
    }
    return b;
}

// Every order is on the ticker's symbol; the price crosses none of them (the
// usual message).
void BM_FillPassNoFill(benchmark::State& state)
{
    auto b = book_with_orders(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) {
        auto r = Paper::fill_orders(b.ref(), "BTCUSDT", 120.0f);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FillPassNoFill)->Arg(1000)->Arg(10000);

// The orders are spread over 50 symbols: the index limits the pass to the ticker's.
void BM_FillPassSpreadOver50Symbols(benchmark::State& state)
{
    auto b = book_with_orders(static_cast<int>(state.range(0)), 50);
    for (auto _ : state) {
        auto r = Paper::fill_orders(b.ref(), "BTCUSDT", 120.0f);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FillPassSpreadOver50Symbols)->Arg(1000)->Arg(10000);

// One order of the symbol fills per message (re-armed outside the timing).
void BM_FillPassOneFill(benchmark::State& state)
{
    auto b = book_with_orders(static_cast<int>(state.range(0)), 1);
    // Only the newest order has a target of 99.99 or more once the others are lowered.
    for (size_t i = 1; i < b.orders.size(); ++i)
        b.orders[i].target_price = 60.0;
    b.orders[0].target_price = 100.0;
    for (auto _ : state) {
        auto r = Paper::fill_orders(b.ref(), "BTCUSDT", 99.0f);
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        b.orders[0].active = true;
        b.orders[0].filled = false;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FillPassOneFill)->Arg(1000)->Arg(10000);

// The whole client call for a message that fills nothing: account lock, identity
// check, pass.
void BM_ClientFillPassNoFill(benchmark::State& state)
{
    const std::string name = "paper_fill_bench_" + std::to_string(state.range(0));
    BinanceClient client;
    Account account;
    account.name = name;
    account.testnet = true;
    client.set_account(account);
    client.wait_account_loaded(std::chrono::seconds(60));
    {
        auto b = book_with_orders(static_cast<int>(state.range(0)), 1);
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.orders = std::move(b.orders);
        client.rebuild_order_index();
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(client.fill_paper_orders("BTCUSDT", 120.0f));
    state.SetItemsProcessed(state.iterations());
    std::remove((GetExeDirectory() + name + "_test.bin").c_str());
}
BENCHMARK(BM_ClientFillPassNoFill)->Arg(1000)->Arg(10000);

// What a fill's save builds under the account lock: the whole paper document.
void BM_PaperDocumentText(benchmark::State& state)
{
    auto b = book_with_orders(static_cast<int>(state.range(0)), 1);
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = PaperFiles::paper_state_text(b.usdt, b.balances, b.orders);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PaperDocumentText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A paper account with `n` resting orders, as the strategies would have left it.
struct PaperAccountBench {
    explicit PaperAccountBench(int n) : name("paper_order_bench_" + std::to_string(n))
    {
        Account account;
        account.name = name;
        account.testnet = true;
        client.set_account(account);
        client.wait_account_loaded(std::chrono::seconds(60));
        auto b = book_with_orders(n, 1);
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.usdt = 1e12;
        client.orders = std::move(b.orders);
        client.rebuild_order_index();
    }
    ~PaperAccountBench()
    {
        client.wait_paper_saved(client.paper_save_ticket(), std::chrono::seconds(60));
        std::remove((GetExeDirectory() + name + "_test.bin").c_str());
    }
    // A limit BUY that rests (no market price is known), as a strategy places it.
    bool order() { return client.place_limit_order("BTCUSDT", "BUY", 0.01, 60.0, "Grid", 1, 1.0, kNaN, 0); }

    const std::string name;
    BinanceClient client;
    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
};

// What the strategy pass waits for per order: the simulation and the capture of
// the state under the account lock; the file is written by the writer thread.
void BM_StrategyOrderCaller(benchmark::State& state)
{
    PaperAccountBench account(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(account.order());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StrategyOrderCaller)->Arg(20000)->Unit(benchmark::kMillisecond);

// One order until the file holds it (format, write, sync): what every order cost
// the pass, under the strategy list, when each save was written in place.
void BM_StrategyOrderUntilOnDisk(benchmark::State& state)
{
    PaperAccountBench account(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        account.order();
        account.client.wait_paper_saved(account.client.paper_save_ticket(), std::chrono::seconds(60));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StrategyOrderUntilOnDisk)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A pass placing 10 orders, then waiting (without the list) until they are on disk:
// the queued saves coalesce, so the pass pays for about two writes, not ten.
void BM_StrategyPassOfTenOrders(benchmark::State& state)
{
    PaperAccountBench account(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i)
            account.order();
        account.client.wait_paper_saved(account.client.paper_save_ticket(), std::chrono::seconds(60));
    }
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_StrategyPassOfTenOrders)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
