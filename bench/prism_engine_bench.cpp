// End-to-end engine benchmarks: bars queued with on_candle, run through the real
// pipeline by the workers and published to a counting subscriber.
//
//   BM_EngineThroughput/<symbols>/<workers>   one producer streams 64 bars per symbol;
//       bars/s and the producer's time per on_candle (enq_ns)
//   BM_EngineMinuteBurst/<symbols>/<workers>  what one minute of live data brings at
//       worst (all seven timeframes close at once: 7 bars per symbol); bars/s and
//       enqueue-to-publish latency p50/p99 per bar
//   BM_EngineDrain/<symbols>/<workers>        bars queued while stopped, then drained:
//       the workers' own throughput
// All report the bars that full rings dropped.
#include "prism/engine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace Prism;

namespace {

using Clock = std::chrono::steady_clock;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

constexpr size_t kStamps = 1024;        // per-symbol slots for in-flight bars (more than a ring holds)
constexpr size_t kPregenerated = 4096;  // bars per symbol, reused cyclically

// A warmed-up engine with its subscriber, kept between benchmark runs (stopped
// while not measured) so that the long warm-up happens once per configuration.
struct Rig {
    std::unique_ptr<Engine> engine;
    Subscription subscription;
    std::vector<std::string> symbols;
    std::unordered_map<std::string, size_t> index;
    std::vector<std::vector<Candle>> bars;       // pregenerated live bars per symbol
    std::vector<uint64_t> next_seq;              // per symbol; bench thread only
    // Per symbol and slot: enqueue time (bench thread) and latency (owning worker).
    std::vector<std::array<int64_t, kStamps>> enqueued;
    std::vector<std::array<int64_t, kStamps>> latency;
    std::atomic<uint64_t> published{0};
    // The bench thread sleeps until the subscriber has counted up to `target`.
    std::atomic<uint64_t> target{~uint64_t{0}};
    std::mutex done_mutex;
    std::condition_variable done_cv;

    Rig(int symbol_count, int workers) {
        EngineConfig cfg;
        cfg.workers = workers;
        engine = std::make_unique<Engine>(cfg);
        std::mt19937_64 rng(static_cast<uint64_t>(symbol_count) * 131 + static_cast<uint64_t>(workers));
        std::uniform_real_distribution<double> step(-0.01, 0.01);
        std::uniform_real_distribution<double> wick(0.0, 0.004);
        auto make_bar = [&](const std::string& sym, Timeframe tf, double& price, int64_t time) {
            Candle c;
            c.symbol = sym;
            c.tf = tf;
            c.open = price;
            c.close = price * (1.0 + step(rng));
            c.high = std::max(c.open, c.close) * (1.0 + wick(rng));
            c.low = std::min(c.open, c.close) * (1.0 - wick(rng));
            c.volume = 100.0 + 1000.0 * wick(rng);
            c.time_ms = time;
            price = c.close;
            return c;
        };
        for (int s = 0; s < symbol_count; ++s) {
            std::string sym(1, 'S');
            sym += std::to_string(s);
            sym += "USDT";
            symbols.push_back(sym);
            index[sym] = static_cast<size_t>(s);
            engine->add_symbol(sym);
            double price = 100.0;
            for (Timeframe tf : kAllTimeframes) {
                std::vector<Candle> history;
                for (int k = 0; k < 320; ++k) history.push_back(make_bar(sym, tf, price, (k + 1) * tf_ms(tf)));
                engine->on_history(sym, tf, history);
            }
            std::vector<Candle> live;
            for (size_t k = 0; k < kPregenerated; ++k) live.push_back(make_bar(sym, kAllTimeframes[k % 7], price, 0));
            bars.push_back(std::move(live));
        }
        next_seq.assign(symbols.size(), 1);
        enqueued.resize(symbols.size());
        latency.resize(symbols.size());
        subscription = engine->bus().subscribe({}, [this](const PrismSignal& s) {
            const auto it = index.find(s.symbol);
            if (it != index.end()) {
                const size_t slot = static_cast<size_t>(s.time_ms) % kStamps;
                latency[it->second][slot] = now_ns() - enqueued[it->second][slot];
            }
            if (published.fetch_add(1, std::memory_order_acq_rel) + 1 == target.load(std::memory_order_acquire)) {
                std::lock_guard<std::mutex> lock(done_mutex);
                done_cv.notify_one();
            }
        });
    }

    ~Rig() {
        engine->stop();
        subscription.unsubscribe();
    }

    // Queues `per_symbol` bars for every symbol, round robin; the bar's time is its
    // per-symbol sequence number, which keys its time stamps.
    uint64_t enqueue(int per_symbol) {
        for (int k = 0; k < per_symbol; ++k)
            for (size_t s = 0; s < symbols.size(); ++s) {
                const uint64_t seq = next_seq[s]++;
                Candle c = bars[s][seq % kPregenerated];
                c.time_ms = static_cast<int64_t>(seq);
                enqueued[s][seq % kStamps] = now_ns();
                engine->on_candle(c);
            }
        return static_cast<uint64_t>(per_symbol) * symbols.size();
    }

    void wait_published() {
        std::unique_lock<std::mutex> lock(done_mutex);
        done_cv.wait(lock, [&] { return published.load(std::memory_order_acquire) >= target.load(); });
    }

    // Latencies of the last `per_symbol` bars of every symbol.
    void collect(int per_symbol, std::vector<int64_t>& out) {
        for (size_t s = 0; s < symbols.size(); ++s)
            for (int k = 1; k <= per_symbol; ++k) out.push_back(latency[s][(next_seq[s] - static_cast<uint64_t>(k)) % kStamps]);
    }
};

Rig& rig_for(int symbols, int workers) {
    static std::map<std::pair<int, int>, std::unique_ptr<Rig>> rigs;
    auto& slot = rigs[{symbols, workers}];
    if (!slot) slot = std::make_unique<Rig>(symbols, workers);
    return *slot;
}

double percentile_us(std::vector<int64_t>& v, double p) {
    if (v.empty()) return 0.0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return static_cast<double>(v[k]) / 1000.0;
}

void run(benchmark::State& state, int per_symbol, bool with_latency) {
    const int symbols = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    Rig& rig = rig_for(symbols, workers);
    const uint64_t dropped_before = rig.engine->status().dropped_bars;
    rig.engine->start();
    std::vector<int64_t> latencies;
    uint64_t bars = 0;
    int64_t enqueue_ns = 0;
    for (auto _ : state) {
        rig.target.store(rig.published.load(std::memory_order_acquire) +
                         static_cast<uint64_t>(per_symbol) * static_cast<uint64_t>(symbols));
        const int64_t t0 = now_ns();
        rig.enqueue(per_symbol);
        enqueue_ns += now_ns() - t0;
        rig.wait_published();
        bars += static_cast<uint64_t>(per_symbol) * static_cast<uint64_t>(symbols);
        if (with_latency) rig.collect(per_symbol, latencies);
    }
    rig.engine->stop();
    state.counters["bars/s"] = benchmark::Counter(static_cast<double>(bars), benchmark::Counter::kIsRate);
    // Time the one producer spent in on_candle, per bar: the ceiling of bars/s.
    state.counters["enq_ns"] = bars ? static_cast<double>(enqueue_ns) / static_cast<double>(bars) : 0.0;
    state.counters["dropped"] = static_cast<double>(rig.engine->status().dropped_bars - dropped_before);
    if (with_latency) {
        state.counters["p50_us"] = percentile_us(latencies, 0.50);
        state.counters["p99_us"] = percentile_us(latencies, 0.99);
    }
}

void BM_EngineThroughput(benchmark::State& state) { run(state, 64, false); }
void BM_EngineMinuteBurst(benchmark::State& state) { run(state, 7, true); }

// Bars queued while the workers are stopped, then drained: what the workers alone
// can do, without the one producer in the way.
void BM_EngineDrain(benchmark::State& state) {
    const int symbols = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    const int per_symbol = std::min(1000, 32768 / symbols);
    Rig& rig = rig_for(symbols, workers);
    const uint64_t dropped_before = rig.engine->status().dropped_bars;
    uint64_t bars = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.target.store(rig.published.load(std::memory_order_acquire) +
                         static_cast<uint64_t>(per_symbol) * static_cast<uint64_t>(symbols));
        rig.enqueue(per_symbol);
        state.ResumeTiming();
        rig.engine->start();
        rig.wait_published();
        state.PauseTiming();
        rig.engine->stop();
        state.ResumeTiming();
        bars += static_cast<uint64_t>(per_symbol) * static_cast<uint64_t>(symbols);
    }
    state.counters["bars/s"] = benchmark::Counter(static_cast<double>(bars), benchmark::Counter::kIsRate);
    state.counters["dropped"] = static_cast<double>(rig.engine->status().dropped_bars - dropped_before);
}

void grid(benchmark::internal::Benchmark* b) {
    for (int symbols : {4, 64, 512})
        for (int workers : {1, 2, 4, 8}) b->Args({symbols, workers});
    b->ArgNames({"symbols", "workers"})->UseRealTime()->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_EngineThroughput)->Apply(grid);
BENCHMARK(BM_EngineMinuteBurst)->Apply(grid);
BENCHMARK(BM_EngineDrain)->Apply(grid);
