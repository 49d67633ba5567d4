// The bridge's two busy paths: the live kline road (enqueue -> I/O thread ->
// resample -> store flush) and the start-up bootstrap of the watch list, one
// thread per symbol, against a fetcher that answers at once.
#include "prism/prism_bridge.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t kStart = 1'710'028'800'000;  // 2024-03-10 00:00 UTC

std::vector<std::string> symbols(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("SYM" + std::to_string(i) + "USDT");
    return out;
}

// 64 symbols, one closed minute each per iteration; an iteration ends when the
// last symbol's bar is in the store.
void BM_EnqueueResampleFlush(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::string> names = symbols(n);
    TempDir dir;
    PrismBridge bridge;
    bridge.data_dir = dir.dir();
    bridge.init_bare(names);
    bridge.start_io(KlineFetcher{});

    int64_t open = kStart;
    for (auto _ : state) {
        for (const std::string& s : names) bridge.enqueue_1m_candle(s, 100.0, 101.0, 99.0, 100.5, 3.0, open + kMinute - 1);
        while (bridge.store.last_close_ms(names.back(), Prism::Timeframe::Min1) != open + kMinute)
            std::this_thread::yield();
        open += kMinute;
    }
    state.SetItemsProcessed(state.iterations() * n);
    bridge.shutdown();
}
BENCHMARK(BM_EnqueueResampleFlush)->Arg(64)->UseRealTime();

// 500 candles per timeframe, made once; the fetcher only copies them.
class InstantFetcher {
public:
    InstantFetcher() {
        for (Prism::Timeframe tf : Prism::kAllTimeframes) {
            const int64_t period = Prism::tf_ms(tf);
            const int64_t newest = (kStart + 1000 * 86'400'000LL) / period * period - period;
            std::vector<Candle>& page = pages_[Prism::tf_label(tf)];
            for (int i = 499; i >= 0; --i) {
                const double p = 100.0 + (i % 13);
                page.push_back(Candle{newest - i * period, p, p + 1.5, p - 1.0, p + 0.5 * ((i % 3) - 1), 10.0 + i % 7});
            }
        }
    }
    KlineFetcher fn() const {
        return [this](const std::string&, const std::string& label, int64_t, int64_t) { return pages_.at(label); };
    }

private:
    std::map<std::string, std::vector<Candle>> pages_;
};

void BM_StartupBootstrap(benchmark::State& state) {
    const std::vector<std::string> names = symbols(static_cast<int>(state.range(0)));
    const InstantFetcher fetcher;
    const KlineFetcher fetch = fetcher.fn();
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        auto bridge = std::make_unique<PrismBridge>();
        bridge->data_dir = dir.dir();
        bridge->bootstrap_pause = std::chrono::milliseconds(0);  // the 20 ms pauses would only add 140 ms
        bridge->init_bare(names);
        state.ResumeTiming();

        std::vector<std::thread> threads;
        for (const std::string& s : names) threads.emplace_back([&, s] { bridge->sync_bootstrap_symbol(s, fetch); });
        for (std::thread& t : threads) t.join();

        state.PauseTiming();
        bridge->shutdown();
        bridge.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StartupBootstrap)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
