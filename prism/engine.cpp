#include "prism/engine.h"

#include "prism/symbol_pipeline.h"
#include "prism/symbol_state.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace Prism {

namespace {

// One queued bar; the symbol is the ring's own, the closed flag is implied.
struct RingBar {
    Timeframe tf = Timeframe::Min5;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
    int64_t time_ms = 0;
};

// Bounded single-consumer ring. Producers are serialised by the engine's
// symbol-map mutex; the one consumer is the owning worker and takes no lock.
// The write index is published (release or stronger) after the slot is written; the read
// index is published (release) only after the slot was copied out.
class CandleRing {
public:
    static constexpr uint64_t kMask = Engine::kRingSlots - 1;
    static_assert((Engine::kRingSlots & kMask) == 0, "ring size must be a power of two");

    // Producer side (symbol-map mutex held). False when the ring is full.
    bool push(const RingBar& bar) {
        const uint64_t w = write_.load(std::memory_order_relaxed);
        const uint64_t next = (w + 1) & kMask;
        if (read_.load(std::memory_order_acquire) == next) return false;
        slots_[w] = bar;
        // seq_cst (not just release): pairs with the idle worker's announcement, see WorkerWake.
        write_.store(next, std::memory_order_seq_cst);
        return true;
    }

    bool empty() const { return read_.load(std::memory_order_relaxed) == write_.load(std::memory_order_seq_cst); }

    // Consumer side (owning worker only).
    bool pop(RingBar& out) {
        const uint64_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return false;
        out = slots_[r];
        read_.store((r + 1) & kMask, std::memory_order_release);
        return true;
    }

private:
    alignas(64) std::atomic<uint64_t> write_{0};
    alignas(64) std::atomic<uint64_t> read_{0};
    alignas(64) std::array<RingBar, Engine::kRingSlots> slots_{};
};

// Everything the engine keeps for one symbol. Shared-owned: a worker or a history
// feed keeps the slot alive after remove_symbol erased it from the map.
struct SymbolSlot {
    SymbolSlot(const std::string& name, ResolvedConfig resolved)
        : symbol(name), hash(Engine::fnv1a32(name)), state(std::make_unique<SymbolState>()) {
        state->symbol = name;
        state->config = std::move(resolved);
    }

    const std::string symbol;
    const uint32_t hash;                  // FNV-1a-32 of the symbol, for worker ownership
    std::mutex state_mutex;               // the per-symbol exclusion (see engine.h)
    std::unique_ptr<SymbolState> state;   // guarded by state_mutex
    CandleRing ring;                      // writes under the symbol-map mutex
    uint64_t dropped = 0;                 // symbol-map mutex
    std::atomic<bool> removed{false};     // set under the symbol-map mutex when erased
};

using SlotPtr = std::shared_ptr<SymbolSlot>;

constexpr std::chrono::microseconds kSpinBeforeSleep{50};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// A worker's doorbell. A busy worker is never signalled: a producer rings only
// while the worker has announced that it is about to sleep. The announcement and
// the producer's ring write are sequentially consistent, so either the worker's
// last look at its rings sees the new bar, or the producer sees the announcement
// and bumps the counter, which the worker's wait tests under the mutex.
struct WorkerWake {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<uint64_t> seq{0};        // bumped under mutex
    std::atomic<bool> sleeping{false};
};

} // namespace

struct Engine::Impl {
    explicit Impl(EngineConfig cfg) : config(cfg) {}

    std::mutex lifecycle_mutex;                 // start/stop, threads, worker_count
    std::vector<std::thread> threads;           // lifecycle_mutex
    std::atomic<bool> running{false};
    std::atomic<int> worker_count{0};           // fixed by start; 0 while stopped

    mutable std::mutex map_mutex;               // the symbol-map mutex
    EngineConfig config;                        // map_mutex
    std::unordered_map<std::string, SlotPtr> slots;  // map_mutex
    std::atomic<uint64_t> map_generation{0};    // bumped under map_mutex on add/remove
    std::atomic<uint64_t> config_generation{0}; // bumped under map_mutex on reconfigure
    uint64_t dropped_total = 0;                 // map_mutex

    std::array<WorkerWake, kMaxWorkers> wakes;

    SignalBus bus;  // declared last: destroyed first, after the workers are joined

    SlotPtr find(const std::string& symbol) const {
        std::lock_guard<std::mutex> lock(map_mutex);
        const auto it = slots.find(symbol);
        return it == slots.end() ? nullptr : it->second;
    }

    // Producer side, after the bar is in the ring.
    void ring_bell(int worker) {
        WorkerWake& w = wakes[static_cast<size_t>(worker)];
        if (!w.sleeping.load(std::memory_order_seq_cst)) return;
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            w.seq.fetch_add(1, std::memory_order_relaxed);
        }
        w.cv.notify_one();
    }

    bool has_pending(const std::vector<SlotPtr>& owned, uint64_t owned_generation) const {
        // A symbol added since the owned list was built counts as pending work.
        return map_generation.load(std::memory_order_seq_cst) != owned_generation ||
               std::any_of(owned.begin(), owned.end(), [](const SlotPtr& s) { return !s->ring.empty(); });
    }

    // Worker side, after a pass that found nothing: sleeps up to kIdleWait unless
    // a bar arrived meanwhile or the engine stops. A worker that was just busy
    // first looks again for a few microseconds: while a producer streams bars, this
    // saves a sleep and a wake-up (two system calls) per bar.
    void wait_idle(int worker, const std::vector<SlotPtr>& owned, uint64_t owned_generation, bool was_busy) {
        if (was_busy) {
            const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
            do {
                if (has_pending(owned, owned_generation)) return;
                cpu_relax();
            } while (std::chrono::steady_clock::now() < until);
        }
        WorkerWake& w = wakes[static_cast<size_t>(worker)];
        const uint64_t seen = w.seq.load(std::memory_order_seq_cst);
        w.sleeping.store(true, std::memory_order_seq_cst);
        if (!has_pending(owned, owned_generation)) {
            std::unique_lock<std::mutex> lock(w.mutex);
            w.cv.wait_for(lock, kIdleWait, [&] {
                return w.seq.load(std::memory_order_relaxed) != seen || !running.load(std::memory_order_acquire);
            });
        }
        w.sleeping.store(false, std::memory_order_relaxed);
    }

    void worker_loop(int index, int count);
};

void Engine::Impl::worker_loop(int index, int count) {
    std::vector<SlotPtr> owned;
    uint64_t owned_generation = ~uint64_t{0};
    EngineConfig cfg;
    uint64_t cfg_generation = ~uint64_t{0};
    RingBar bar;
    bool was_busy = false;

    while (running.load(std::memory_order_acquire)) {
        // The owned list and the config copy are refreshed only when they changed,
        // so a pass costs no allocation and no map look-up per symbol.
        const uint64_t map_gen = map_generation.load(std::memory_order_acquire);
        const uint64_t conf_gen = config_generation.load(std::memory_order_acquire);
        if (map_gen != owned_generation || conf_gen != cfg_generation) {
            std::lock_guard<std::mutex> lock(map_mutex);
            owned.clear();
            for (const auto& [name, slot] : slots)
                if (static_cast<int>(slot->hash % static_cast<uint32_t>(count)) == index) owned.push_back(slot);
            cfg = config;
            owned_generation = map_generation.load(std::memory_order_relaxed);
            cfg_generation = config_generation.load(std::memory_order_relaxed);
        }

        bool took_any = false;
        for (const SlotPtr& slot : owned) {
            for (int k = 0; k < kBatchSize; ++k) {
                if (slot->removed.load(std::memory_order_acquire)) break;
                if (!slot->ring.pop(bar)) break;
                took_any = true;
                PrismSignal signal;
                {
                    std::lock_guard<std::mutex> lock(slot->state_mutex);
                    signal = symbol_pipeline_run(*slot->state, bar.tf, bar.open, bar.high, bar.low, bar.close,
                                                 bar.volume, bar.time_ms, cfg);
                }
                bus.publish(signal);  // outside every engine lock
            }
        }
        if (!took_any) wait_idle(index, owned, owned_generation, was_busy);
        was_busy = took_any;
    }
}

// ---------------------------------------------------------------------------
// Engine
// ---------------------------------------------------------------------------

Engine::Engine(EngineConfig config) : impl_(std::make_unique<Impl>(config)) {}

Engine::~Engine() { stop(); }

uint32_t Engine::fnv1a32(std::string_view bytes) {
    uint32_t h = 2166136261u;
    for (const char c : bytes) {
        h ^= static_cast<uint8_t>(c);
        h *= 16777619u;
    }
    return h;
}

int Engine::owner_of(std::string_view symbol, int workers) {
    if (workers <= 1) return 0;
    return static_cast<int>(fnv1a32(symbol) % static_cast<uint32_t>(workers));
}

int Engine::clamp_workers(int32_t requested) { return std::clamp<int32_t>(requested, 1, kMaxWorkers); }

void Engine::start() {
    std::lock_guard<std::mutex> lifecycle(impl_->lifecycle_mutex);
    if (impl_->running.load(std::memory_order_acquire)) return;
    int count = 1;
    {
        std::lock_guard<std::mutex> lock(impl_->map_mutex);
        count = clamp_workers(impl_->config.workers);
    }
    impl_->worker_count.store(count, std::memory_order_release);
    impl_->running.store(true, std::memory_order_release);
    impl_->threads.clear();
    impl_->threads.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        impl_->threads.emplace_back([impl = impl_.get(), i, count] { impl->worker_loop(i, count); });
}

void Engine::stop() {
    std::lock_guard<std::mutex> lifecycle(impl_->lifecycle_mutex);
    if (!impl_->running.load(std::memory_order_acquire)) return;
    impl_->running.store(false, std::memory_order_release);
    impl_->worker_count.store(0, std::memory_order_release);
    for (WorkerWake& w : impl_->wakes) {
        { std::lock_guard<std::mutex> lock(w.mutex); }  // a worker between its test and its wait sees the flag
        w.cv.notify_all();
    }
    for (std::thread& t : impl_->threads) t.join();
    impl_->threads.clear();
}

bool Engine::running() const { return impl_->running.load(std::memory_order_acquire); }

void Engine::add_symbol(const std::string& symbol, const SymbolConfig& overrides) {
    EngineConfig cfg;
    uint64_t cfg_generation = 0;
    {
        std::lock_guard<std::mutex> lock(impl_->map_mutex);
        if (impl_->slots.count(symbol)) return;
        cfg = impl_->config;
        cfg_generation = impl_->config_generation.load(std::memory_order_relaxed);
    }
    // The slot (a few hundred KB) is built outside the map mutex so that producers
    // are not held up; a racing add of the same symbol keeps the first slot.
    auto slot = std::make_shared<SymbolSlot>(symbol, resolve_config(cfg, overrides));
    std::lock_guard<std::mutex> lock(impl_->map_mutex);
    if (impl_->slots.count(symbol)) return;
    if (impl_->config_generation.load(std::memory_order_relaxed) != cfg_generation)
        slot->state->config = resolve_config(impl_->config, overrides);  // reconfigured meanwhile
    impl_->slots.emplace(symbol, std::move(slot));
    impl_->map_generation.fetch_add(1, std::memory_order_seq_cst);
}

void Engine::remove_symbol(const std::string& symbol) {
    SlotPtr doomed;  // its last owner may be this thread: destroyed after the mutex is released
    std::lock_guard<std::mutex> lock(impl_->map_mutex);
    const auto it = impl_->slots.find(symbol);
    if (it == impl_->slots.end()) return;
    doomed = std::move(it->second);
    doomed->removed.store(true, std::memory_order_release);
    impl_->slots.erase(it);
    impl_->map_generation.fetch_add(1, std::memory_order_seq_cst);
}

void Engine::set_symbol_config(const std::string& symbol, const SymbolConfig& overrides) {
    SlotPtr slot;
    ResolvedConfig resolved;
    {
        std::lock_guard<std::mutex> lock(impl_->map_mutex);
        const auto it = impl_->slots.find(symbol);
        if (it == impl_->slots.end()) return;
        slot = it->second;
        resolved = resolve_config(impl_->config, overrides);
    }
    std::lock_guard<std::mutex> lock(slot->state_mutex);
    slot->state->config = std::move(resolved);
}

void Engine::set_watchlist(const std::vector<SymbolEntry>& entries) {
    std::unordered_set<std::string> fresh;
    std::vector<std::string> stale;
    {
        std::lock_guard<std::mutex> lock(impl_->map_mutex);
        std::unordered_set<std::string> named;
        for (const SymbolEntry& e : entries) {
            named.insert(e.symbol);
            if (!impl_->slots.count(e.symbol)) fresh.insert(e.symbol);
        }
        for (const auto& [name, slot] : impl_->slots)
            if (!named.count(name)) stale.push_back(name);
    }
    for (const std::string& s : stale) remove_symbol(s);
    for (const SymbolEntry& e : entries) {
        if (fresh.count(e.symbol))
            add_symbol(e.symbol, e.config);
        else
            set_symbol_config(e.symbol, e.config);
    }
}

void Engine::on_candle(const Candle& candle) {
    if (!candle.closed) return;
    const RingBar bar{candle.tf, candle.open, candle.high, candle.low, candle.close, candle.volume, candle.time_ms};
    int owner = -1;
    {
        std::lock_guard<std::mutex> lock(impl_->map_mutex);
        const auto it = impl_->slots.find(candle.symbol);
        if (it == impl_->slots.end()) return;
        SymbolSlot& slot = *it->second;
        if (!slot.ring.push(bar)) {
            ++slot.dropped;
            ++impl_->dropped_total;
        }
        const int workers = impl_->worker_count.load(std::memory_order_acquire);
        if (workers > 0) owner = static_cast<int>(slot.hash % static_cast<uint32_t>(workers));
    }
    // Also after a drop: the owner should drain the full ring.
    if (owner >= 0) impl_->ring_bell(owner);
}

void Engine::on_history(const std::string& symbol, Timeframe tf, std::span<const Candle> bars) {
    SlotPtr slot;
    EngineConfig cfg;
    {
        std::lock_guard<std::mutex> lock(impl_->map_mutex);
        const auto it = impl_->slots.find(symbol);
        if (it == impl_->slots.end()) return;
        slot = it->second;
        cfg = impl_->config;
    }
    if (bars.empty()) return;
    std::lock_guard<std::mutex> lock(slot->state_mutex);
    symbol_pipeline_feed_history(*slot->state, tf, bars.data(), bars.size(), cfg);
}

SignalBus& Engine::bus() { return impl_->bus; }

SymbolSnapshot Engine::snapshot(const std::string& symbol) const {
    SymbolSnapshot snap;
    const SlotPtr slot = impl_->find(symbol);
    if (!slot) return snap;
    std::lock_guard<std::mutex> lock(slot->state_mutex);
    const SymbolState& s = *slot->state;
    snap.symbol = s.symbol;
    snap.pipeline_state = s.pipeline_state;
    snap.last_signal = s.last_signal;
    snap.has_signal = s.has_signal;
    snap.last_score = s.has_signal ? s.last_signal.score : 0.0;
    snap.regime = s.regime.regime;
    snap.run_count = s.run_count;
    return snap;
}

std::optional<ResolvedConfig> Engine::resolved_config(const std::string& symbol) const {
    const SlotPtr slot = impl_->find(symbol);
    if (!slot) return std::nullopt;
    std::lock_guard<std::mutex> lock(slot->state_mutex);
    return slot->state->config;
}

EngineReport Engine::status() const {
    EngineReport report;
    report.running = impl_->running.load(std::memory_order_acquire);
    std::vector<SlotPtr> slots;
    {
        std::lock_guard<std::mutex> lock(impl_->map_mutex);
        slots.reserve(impl_->slots.size());
        report.symbol_dropped.reserve(impl_->slots.size());
        for (const auto& [name, slot] : impl_->slots) {
            slots.push_back(slot);
            report.symbol_dropped.push_back(slot->dropped);
        }
        report.dropped_bars = impl_->dropped_total;
    }
    report.symbols.reserve(slots.size());
    for (const SlotPtr& slot : slots) {
        SymbolPipelineStatus st;
        {
            std::lock_guard<std::mutex> lock(slot->state_mutex);
            const SymbolState& s = *slot->state;
            st.symbol = s.symbol;
            st.pipeline_state = s.pipeline_state;
            for (int i = 0; i < kTimeframeCount; ++i) st.tf_ready[static_cast<size_t>(i)] = s.indicators[static_cast<size_t>(i)].ready;
            st.run_count = s.run_count;
            st.last_signal_ms = s.has_signal ? s.last_signal.time_ms : 0;
        }
        if (st.pipeline_state == kPipelineRunning)
            ++report.ready_symbols;
        else
            ++report.other_symbols;
        report.symbols.push_back(std::move(st));
    }
    return report;
}

std::vector<std::string> Engine::active_symbols() const {
    std::lock_guard<std::mutex> lock(impl_->map_mutex);
    std::vector<std::string> out;
    out.reserve(impl_->slots.size());
    for (const auto& [name, slot] : impl_->slots) out.push_back(name);
    return out;
}

void Engine::reconfigure(const EngineConfig& config) {
    std::lock_guard<std::mutex> lock(impl_->map_mutex);
    impl_->config = config;
    impl_->config_generation.fetch_add(1, std::memory_order_release);
}

EngineConfig Engine::config() const {
    std::lock_guard<std::mutex> lock(impl_->map_mutex);
    return impl_->config;
}

} // namespace Prism
