// Cost of the per-candle pipeline and of warming a symbol up from history.
#include "prism/symbol_pipeline.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace Prism;

namespace {

// Bars fed per timeframe when warming a symbol; also the per-timeframe factor in the
// items-processed counts below.
constexpr size_t kHistoryBars = 600;
// Number of independent symbol states that BM_FeedHistory_64Symbols warms in each timed iteration.
constexpr int kSymbols = 64;

// The same seed always yields the same bars. unit() keeps the top 53 bits of a 64-bit draw and
// scales them by 2^-53, giving a double in [0, 1). Each close moves by less than 1 either way, and
// high and low extend the open-close body by up to 0.5.
std::vector<Candle> random_walk(uint64_t seed, Timeframe tf, size_t n) {
    std::mt19937_64 g(seed);
    auto unit = [&] { return static_cast<double>(g() >> 11) * 0x1.0p-53; };
    std::vector<Candle> bars;
    double close = 100.0;
    for (size_t k = 0; k < n; ++k) {
        Candle c;
        c.tf = tf;
        c.open = close;
        // The floor of 1.0 keeps prices positive however long the walk drifts down.
        close = std::max(1.0, close + (unit() - 0.5) * 2.0);
        c.close = close;
        c.high = std::max(c.open, c.close) + unit() * 0.5;
        c.low = std::min(c.open, c.close) - unit() * 0.5;
        c.volume = 5.0 + unit();
        // Times start one period in, e.g. k = 0 gives tf_ms(tf), so no bar has time zero and bars
        // are exactly one period apart.
        c.time_ms = static_cast<int64_t>(k + 1) * tf_ms(tf);
        bars.push_back(c);
    }
    return bars;
}

// Built once on first use, one series per entry of kAllTimeframes with seeds 100 + i, so every
// benchmark and every iteration feeds identical history indexed in timeframe order.
const std::vector<std::vector<Candle>>& history() {
    static const auto h = [] {
        std::vector<std::vector<Candle>> v;
        for (int i = 0; i < kTimeframeCount; ++i)
            v.push_back(random_walk(100 + i, kAllTimeframes[i], kHistoryBars));
        return v;
    }();
    return h;
}

// The config is resolved before any history is fed, so the warm-up runs under the same override as
// the live bars that follow.
std::unique_ptr<SymbolState> warmed_state(const SymbolConfig& over, const EngineConfig& ec) {
    auto s = std::make_unique<SymbolState>();
    s->symbol = "BTCUSDT";
    s->config = resolve_config(ec, over);
    for (int i = 0; i < kTimeframeCount; ++i)
        symbol_pipeline_feed_history(*s, kAllTimeframes[i], history()[i].data(), kHistoryBars, ec);
    return s;
}

// Live 15-minute bars on a warm symbol. `over` decides whether an entry is active.
void run_live(benchmark::State& st, const SymbolConfig& over, bool expect_entry) {
    // One default EngineConfig serves both the warm-up and every live call.
    const EngineConfig ec;
    auto s = warmed_state(over, ec);
    const auto live = random_walk(7, Timeframe::Min15, 4096);
    size_t k = 0;
    int64_t with_entry = 0;
    for (auto _ : st) {
        // Masking with 4095 wraps over the 4,096 bars, so bar 0 is replayed after bar 4095 while
        // the symbol's state keeps its history.
        const Candle& c = live[k++ & 4095];
        PrismSignal sig = symbol_pipeline_run(*s, c.tf, c.open, c.high, c.low, c.close, c.volume, c.time_ms, ec);
        with_entry += sig.direction != Direction::None;
        benchmark::DoNotOptimize(sig);
    }
    st.SetItemsProcessed(st.iterations());
    st.counters["entry_share"] = static_cast<double>(with_entry) / static_cast<double>(st.iterations());
    // Checks that the override had its intended effect: an entry seen when none was expected, or
    // none seen when one was, fails the run.
    if ((with_entry > 0) != expect_entry) st.SkipWithError("entry state not as intended");
}

} // namespace

// A channel band wider than any move never flips again: no entry, no scoring.
static void BM_PipelineRun_NoEntry(benchmark::State& st) {
    SymbolConfig over;
    over.k_atr = 1e9;
    run_live(st, over, false);
}
BENCHMARK(BM_PipelineRun_NoEntry);

// Entries that never expire: every bar goes through M5, M6 and M7.
static void BM_PipelineRun_ActiveEntry(benchmark::State& st) {
    SymbolConfig over;
    over.max_bars = 1'000'000'000;
    run_live(st, over, true);
}
BENCHMARK(BM_PipelineRun_ActiveEntry);

// One symbol's start-up history: 600 bars on each of the seven timeframes.
static void BM_FeedHistory_600x7(benchmark::State& st) {
    const EngineConfig ec;
    auto s = std::make_unique<SymbolState>();
    for (auto _ : st) {
        // The reset happens outside timing; the config has to be set again after it because the
        // fresh state replaces the old one.
        st.PauseTiming();
        *s = SymbolState{};
        s->config = resolve_config(ec, {});
        st.ResumeTiming();
        for (int i = 0; i < kTimeframeCount; ++i)
            symbol_pipeline_feed_history(*s, kAllTimeframes[i], history()[i].data(), kHistoryBars, ec);
        benchmark::DoNotOptimize(s->indicators);
    }
    // Each iteration feeds kTimeframeCount × 600 bars, 4,200 with seven timeframes.
    st.SetItemsProcessed(st.iterations() * kTimeframeCount * static_cast<int64_t>(kHistoryBars));
}
BENCHMARK(BM_FeedHistory_600x7)->Unit(benchmark::kMicrosecond);

// The start-up goal: 64 symbols x 7 timeframes x 600 bars on one core.
static void BM_FeedHistory_64Symbols(benchmark::State& st) {
    const EngineConfig ec;
    std::vector<std::unique_ptr<SymbolState>> states;
    for (int k = 0; k < kSymbols; ++k) states.push_back(std::make_unique<SymbolState>());
    for (auto _ : st) {
        st.PauseTiming();
        // All 64 states go back to cold before the clock restarts, so every timed pass warms from
        // nothing.
        for (auto& s : states) {
            *s = SymbolState{};
            s->config = resolve_config(ec, {});
        }
        st.ResumeTiming();
        for (auto& s : states)
            for (int i = 0; i < kTimeframeCount; ++i)
                symbol_pipeline_feed_history(*s, kAllTimeframes[i], history()[i].data(), kHistoryBars, ec);
        // Marks memory as read so the stores into the states count as observable work.
        benchmark::ClobberMemory();
    }
    // Items per iteration: 64 × 7 × 600 = 268,800 bars.
    st.SetItemsProcessed(st.iterations() * kSymbols * kTimeframeCount * static_cast<int64_t>(kHistoryBars));
}
BENCHMARK(BM_FeedHistory_64Symbols)->Unit(benchmark::kMillisecond);
