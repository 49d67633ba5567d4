// CPU time of one headless frame (ImGui context with a font atlas, no GL) of each
// window of the market and portfolio tabs at 1920 x 1080 with a realistic load:
// the ticker bar with 40 symbols, the asset picker with 600 pairs and a search
// text, the trading desk with 1,000 orders on the chart symbol, and the portfolio
// with 40 assets and 10,000 orders in its history.
#include "windows/market/portfolio_window.h"
#include "windows/market/ticker_bar.h"
#include "windows/market/trading_desk.h"
#include "bench/frame_timing.h"
#include "bench/headless_context.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds the names of the test pairs, for example i = 7 gives "A007USDT"; every index up to 999
// fits the 16-byte buffer.
std::string symbol_name(int i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "A%03dUSDT", i);
    return buf;
}

// Ids run downward while time grows with the id, so a larger i is an older order. Each order is
// exactly one of active, filled or canceled: every tenth index is active; of the rest, those
// divisible by 3 are canceled (i = 3) and the others filled (i = 1).
Order make_order(int64_t id, const std::string& symbol, int i)
{
    Order o;
    o.orderId = id;
    o.symbol = symbol;
    o.side = i % 2 ? "SELL" : "BUY";
    o.price = 30000.0 + i;
    o.amount = 0.001 * (1 + i % 7);
    o.time = 1700000000000 + id * 1000;
    o.active = i % 10 == 0;
    o.filled = !o.active && i % 3 != 0;
    o.canceled = !o.active && !o.filled;
    o.handled = i % 5 == 0;
    o.strategy_name = i % 4 == 0 ? "Grid" : "";
    return o;
}

void fill_tickers(BinanceClient& client, int count)
{
    // The tickers are written under the client's ticker mutex, as they would be while a stream is
    // running.
    std::lock_guard<std::mutex> lock(client.ticker_mutex);
    for (int i = 0; i < count; ++i)
        client.tickers[symbol_name(i)] = TickerData{100.0f + i, (float)(i % 9) - 4.0f};
}

void BM_TickerBarFrame(benchmark::State& state)
{
    HeadlessContext context(ImVec2(700, 500));
    BinanceClient client;
    AppState app;
    // Clears the default watch list so the bar shows exactly the 40 generated symbols, A000USDT to
    // A039USDT.
    app.watch_list.clear();
    for (int i = 0; i < 40; ++i)
        app.watch_list.push_back(symbol_name(i));
    client.set_watch_list(app.watch_list);
    fill_tickers(client, 40);
    TickerBar bar;
    run_frames(state, [&] { bar.render(client, app, {}); });
}
BENCHMARK(BM_TickerBarFrame)->Unit(benchmark::kMicrosecond);

void BM_AssetPickerFrame(benchmark::State& state)
{
    HeadlessContext context(ImVec2(700, 500));
    BinanceClient client;
    AppState app;
    TickerBar bar;
    // A list already loaded: 600 pairs, the search "A1" keeping 100 of them.
    for (int i = 0; i < 600; ++i)
        bar.assets.push_back(FullTickerData{symbol_name(i), 1.0f + i, (float)(i % 11) - 5.0f});
    bar.loaded = true;
    bar.picker_open = true;
    std::strcpy(bar.search, "a1");
    run_frames(state, [&] { bar.render(client, app, {}); });
    // Waits at most one second for the client's background work to go idle before the locals are
    // destroyed.
    client.wait_background_idle(std::chrono::seconds(1));
}
BENCHMARK(BM_AssetPickerFrame)->Unit(benchmark::kMicrosecond);

void BM_TradingDeskFrame(benchmark::State& state)
{
    HeadlessContext context(ImVec2(700, 500));
    BinanceClient client;
    AppState app;
    app.desk_rect = {60, 60, 420, 900};
    NodeChainEditor editor;
    for (const char* title : {"Grid", "Dip"}) {
        AlgoWindow w;
        w.title = title;
        // Trace: "Grid" starts with 'G' and gets side 1; "Dip" gets side 0.
        w.side = title[0] == 'G' ? 1 : 0;
        editor.strategies.push_back(std::move(w));
    }
    {
        // Orders and balances change under the recursive account mutex. rebuild_order_index runs
        // after all pushes and inside the same lock, so the index matches the finished list.
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        // 1,000 orders on the chart symbol, ids 100000 down to 99001.
        for (int i = 0; i < 1000; ++i)
            client.orders.push_back(make_order(100000 - i, "BTCUSDT", i));
        client.rebuild_order_index();
        client.usdt = 1000.0;
        client.balances = {{"BTC", 2.0, 0.0}};
    }
    client.last_price = 30000.0f;
    StrategiesWindow desk;
    const DeskActions actions;
    run_frames(state, [&] { desk.render(client, app, editor, actions); });
}
BENCHMARK(BM_TradingDeskFrame)->Unit(benchmark::kMicrosecond);

void BM_PortfolioFrame(benchmark::State& state)
{
    HeadlessContext context(ImVec2(700, 500));
    BinanceClient client;
    AppState app;
    app.portfolio_rect = {60, 60, 500, 1000};
    app.order_history_rect = {600, 60, 900, 1000};
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        for (int i = 0; i < 40; ++i)
            client.balances.push_back(Balance{symbol_name(i).substr(0, 4), 1.0 + i, i % 3 ? 0.5 : 0.0});
        for (int i = 0; i < 10000; ++i)
            client.orders.push_back(make_order(100000 - i, symbol_name(i % 40), i));
        client.rebuild_order_index();
    }
    fill_tickers(client, 40);
    PortfolioWindow window;
    run_frames(state, [&] { window.render(app, client); });
}
BENCHMARK(BM_PortfolioFrame)->Unit(benchmark::kMicrosecond);

} // namespace
