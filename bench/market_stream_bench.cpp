// The market stream's network-thread cost: parsing real-shaped kline, ticker
// and depth messages, and parse + dispatch into a client subscribed to 50
// symbols (items/s = messages per second). Then the order book: applying a
// 100-level diff to a 5000-level side pair, plain and through the sync.
#include "exchange/binance_client.h"
#include "exchange/market_stream.h"
#include "exchange/order_book_sync.h"
#include "exchange/stream_messages.h"
#include "exchange/stream_target.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSymbols = 50;

std::string symbol_name(int i)
{
    return i == 0 ? "BTCUSDT" : "SYM" + std::to_string(100 + i) + "USDT";
}

std::string lower(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string price(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.8f", v);
    return buf;
}

std::string kline_message(const std::string& symbol, int64_t t, bool closed)
{
    return R"({"stream":")" + lower(symbol) + R"(@kline_1m","data":{"e":"kline","E":1700000001234,"s":")" + symbol +
           R"(","k":{"t":)" + std::to_string(t) + R"(,"T":)" + std::to_string(t + 59999) + R"(,"s":")" + symbol +
           R"(","i":"1m","f":3286381001,"L":3286381107,"o":"37250.01000000","c":"37251.20000000","h":"37255.00000000","l":"37249.99000000","v":"12.34567000","n":107,"x":)" +
           (closed ? "true" : "false") +
           R"(,"q":"459876.12345670","V":"6.12345000","Q":"228123.45678900","B":"0"}}})";
}

std::string ticker_message(const std::string& symbol)
{
    return R"({"stream":")" + lower(symbol) + R"(@ticker","data":{"e":"24hrTicker","E":1700000001234,"s":")" + symbol +
           R"(","p":"-123.45000000","P":"-0.330","w":"37300.12345678","x":"37373.45000000","c":"37250.00000000","Q":"0.01234000","b":"37249.99000000","B":"3.45600000","a":"37250.00000000","A":"1.23400000","o":"37373.45000000","h":"37600.00000000","l":"37000.00000000","v":"23456.78900000","q":"874563210.12345678","O":1699913601234,"C":1700000001234,"F":3285000000,"L":3286381107,"n":1381108}})";
}

// A 100 ms depth diff of the size the exchange sends for a busy pair: 20 rows a side.
std::string depth_message(int64_t first, int64_t last)
{
    std::string bids, asks;
    for (int i = 0; i < 20; ++i) {
        bids += std::string(i ? "," : "") + "[\"" + price(37249.99 - i * 0.01) + "\",\"" + price(0.001 * (i % 7)) + "\"]";
        asks += std::string(i ? "," : "") + "[\"" + price(37250.00 + i * 0.01) + "\",\"" + price(0.002 * (i % 5)) + "\"]";
    }
    return R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1700000001234,"s":"BTCUSDT","U":)" +
           std::to_string(first) + R"(,"u":)" + std::to_string(last) + R"(,"b":[)" + bids + R"(],"a":[)" + asks +
           "]}}";
}

void BM_Parse(benchmark::State& state, const std::string& text)
{
    StreamMessages::Message m;
    for (auto _ : state) {
        benchmark::DoNotOptimize(StreamMessages::parse(text, m));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_Parse, kline, kline_message("BTCUSDT", 1700000040000, false));
BENCHMARK_CAPTURE(BM_Parse, ticker, ticker_message("BTCUSDT"));
BENCHMARK_CAPTURE(BM_Parse, depth20, depth_message(1001, 1005));

// A client with no network (a closed local port), chart BTCUSDT 1h, a live
// account, 50 subscribed symbols, and 200 chart candles.
struct DispatchRig {
    BinanceClient client;
    MarketStream stream{client};
    DispatchRig()
    {
        ExchangeEndpoints local;
        local.rest_host = local.ws_host = "127.0.0.1";
        local.rest_port = local.ws_port = 1;
        local.timeouts.connect = local.timeouts.io = std::chrono::milliseconds(200);
        local.stream.retry_pause = std::chrono::milliseconds(10);
        client.configure_endpoints(local);
        std::vector<std::string> watch;
        for (int i = 0; i < kSymbols; ++i)
            watch.push_back(symbol_name(i));
        client.set_watch_list(watch);
        client.hooks.enqueue_1m_candle = [](const std::string&, double, double, double, double, double, int64_t) {};
        client.hooks.notify_data_changed = [] {};
        {
            std::lock_guard<std::mutex> lock(client.history_mutex);
            for (int i = 0; i < 200; ++i)
                client.history.push_back(Candle{1699280000000 + i * 3600000LL, 1, 2, 0.5, 1.5, 10});
        }
        stream.use_subscription(client.compose_stream_target());
    }
    ~DispatchRig() { client.running = false; }
};

void run_dispatch(benchmark::State& state, DispatchRig& rig, const std::vector<std::string>& messages)
{
    size_t i = 0;
    for (auto _ : state) {
        if (!rig.stream.handle_message(messages[i]))
            state.SkipWithError("dispatch failed");
        if (++i == messages.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DispatchKline(benchmark::State& state)
{
    DispatchRig rig;
    std::vector<std::string> messages;
    for (int i = 0; i < kSymbols; ++i) // forming bars, and one closed bar a symbol (to the bridge hook)
        messages.push_back(kline_message(symbol_name(i), 1700000040000, i % 10 == 0));
    run_dispatch(state, rig, messages);
}
BENCHMARK(BM_DispatchKline);

void BM_DispatchTicker(benchmark::State& state)
{
    DispatchRig rig;
    std::vector<std::string> messages;
    for (int i = 0; i < kSymbols; ++i)
        messages.push_back(ticker_message(symbol_name(i)));
    run_dispatch(state, rig, messages);
}
BENCHMARK(BM_DispatchTicker);

void BM_DispatchDepth(benchmark::State& state)
{
    DispatchRig rig;
    rig.client.ob_active = true;
    const uint64_t generation = rig.client.order_book_sync.reset("BTCUSDT", true);
    DepthSnapshot snapshot{1000, {}, {}};
    for (int i = 0; i < 5000; ++i) {
        snapshot.bids.push_back({37249.99 - i * 0.01, 1.0});
        snapshot.asks.push_back({37250.00 + i * 0.01, 1.0});
    }
    if (rig.client.order_book_sync.deliver_snapshot("BTCUSDT", generation, snapshot))
        rig.client.order_book_sync.drain();
    // Contiguous ids; once the list wraps the diffs are old and dropped by the consumer,
    // which runs on the pool, not on the thread measured here.
    std::vector<std::string> messages;
    for (int64_t id = 1001, i = 0; i < 4096; ++i, id += 5)
        messages.push_back(depth_message(id, id + 4));
    run_dispatch(state, rig, messages);
}
BENCHMARK(BM_DispatchDepth);

// A 5000-level book and two 100-level diffs that undo each other's inserts and
// removals (so the book keeps its size): 50 quantity changes, 25 new levels and
// 25 removed ones per side.
struct BookRig {
    OrderBookData book;
    DepthDiff a, b;
    BookRig()
    {
        for (int i = 0; i < 5000; ++i) {
            book.bids[1000.0 - i * 0.01] = 1.0;
            book.asks[1000.01 + i * 0.01] = 1.0;
        }
        auto fill = [](std::vector<DepthLevel>& out, double best, double step, bool forward) {
            for (int i = 0; i < 50; ++i)
                out.push_back({best + step * (i * 40), forward ? 2.0 : 1.0});     // quantity changes
            for (int i = 0; i < 25; ++i)
                out.push_back({best + step * (i * 40 + 5.5), forward ? 3.0 : 0.0}); // new, then removed
            for (int i = 0; i < 25; ++i)
                out.push_back({best + step * (i * 40 + 7), forward ? 0.0 : 1.0});   // removed, then back
        };
        fill(a.bids, 1000.0, -0.01, true);
        fill(a.asks, 1000.01, 0.01, true);
        fill(b.bids, 1000.0, -0.01, false);
        fill(b.asks, 1000.01, 0.01, false);
    }
};

void BM_ApplyDiff100Into5000(benchmark::State& state)
{
    BookRig rig;
    bool flip = false;
    for (auto _ : state) {
        const DepthDiff& d = flip ? rig.b : rig.a;
        apply_depth_levels(rig.book.bids, d.bids, OrderBookSync::kMaxLevels);
        apply_depth_levels(rig.book.asks, d.asks, OrderBookSync::kMaxLevels);
        flip = !flip;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["levels"] = static_cast<double>(rig.book.bids.size());
}
BENCHMARK(BM_ApplyDiff100Into5000);

// The same through the sync with its checks and locks (the diff copy included).
void BM_SyncApplyDiff100Into5000(benchmark::State& state)
{
    BookRig rig;
    int64_t update_id = 0;
    OrderBookSync sync(rig.book, update_id, [](const OrderBookSync::SnapshotRequest&) { return true; });
    const uint64_t generation = sync.reset("BTCUSDT", false);
    DepthSnapshot snapshot{1000, {}, {}};
    for (const auto& [p, q] : rig.book.bids)
        snapshot.bids.push_back({p, q});
    for (const auto& [p, q] : rig.book.asks)
        snapshot.asks.push_back({p, q});
    if (sync.deliver_snapshot("BTCUSDT", generation, snapshot))
        sync.drain();
    rig.a.symbol = rig.b.symbol = "BTCUSDT";
    int64_t id = 1001;
    bool flip = false;
    for (auto _ : state) {
        DepthDiff d = flip ? rig.b : rig.a;
        d.first_update_id = d.final_update_id = id++;
        if (sync.push_diff(std::move(d)))
            sync.drain();
        flip = !flip;
    }
    if (sync.stats().diffs_applied != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("diffs were not applied");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncApplyDiff100Into5000);

} // namespace
