#pragma once
// The multi-symbol analysis engine: one pipeline state and one bar ring per
// registered symbol, and a small pool of workers that run the per-bar pipeline
// and publish every result on the engine's signal bus.
//
// Threads: producers (the bridge's I/O thread, bootstrap threads) call on_candle
// and on_history; workers drain the rings; the UI and script threads take
// snapshots and replace per-symbol parameters.
//
// Locks, in the only order in which two may ever be held together:
//   1. lifecycle mutex      start/stop, the worker threads
//   2. symbol-map mutex     the symbol map, every ring write, the engine config,
//                           drop counters; held only for look-ups and ring writes
//   3. per-symbol mutex     the symbol's pipeline state: a pipeline run, a history
//                           feed, a parameter replacement and a snapshot/status copy
//                           of one symbol exclude each other
// No code takes the symbol-map mutex while it holds a per-symbol mutex, and no
// code holds the map mutex while it waits for a per-symbol mutex either: slots are
// shared-owned, so a look-up copies the slot's handle and lets the map go first.
// Each worker's wake mutex is a leaf: held only to bump or wait on its counter.
// Nothing is held while a signal is published, so a subscriber may call any
// member except stop() (a worker cannot join itself) and the destructor.
#include "prism/prism_types.h"
#include "prism/signal_bus.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Prism {

// status(): the vocabulary's report plus the bars that full rings refused.
struct EngineReport : EngineStatus {
    uint64_t dropped_bars = 0;            // since construction, removed symbols included
    std::vector<uint64_t> symbol_dropped; // per entry of `symbols`, same order
};

class Engine {
public:
    static constexpr uint64_t kRingSlots = 1024;   // holds at most kRingSlots - 1 pending bars
    static constexpr int kBatchSize = 16;          // bars of one symbol per pass
    static constexpr int kMaxWorkers = 16;
    static constexpr std::chrono::milliseconds kIdleWait{5};

    explicit Engine(EngineConfig config = EngineConfig{});
    ~Engine();  // stops; subscriptions to bus() must have ended before
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Starts EngineConfig::workers threads (clamped to 1..16); no-op while running.
    void start();
    // Stops and joins the workers; queued bars stay for the next start.
    void stop();
    bool running() const;

    // A symbol already registered keeps its resolved parameters.
    void add_symbol(const std::string& symbol, const SymbolConfig& overrides = SymbolConfig{});
    void remove_symbol(const std::string& symbol);
    // Replaces the resolved parameters only; indicators, entries and regime stay.
    void set_symbol_config(const std::string& symbol, const SymbolConfig& overrides);
    // Registers exactly the listed symbols: removes the others, adds the new ones
    // (first entry's overrides) and re-resolves the known ones (last entry's).
    void set_watchlist(const std::vector<SymbolEntry>& entries);

    // Queues one finished bar for its symbol's worker. Bars that are not closed or
    // belong to no registered symbol are ignored; a full ring drops the bar and
    // counts it (status().dropped_bars).
    void on_candle(const Candle& candle);
    // Warms the symbol up with past bars of `tf`, oldest first, on this thread.
    void on_history(const std::string& symbol, Timeframe tf, std::span<const Candle> bars);

    SignalBus& bus();
    SymbolSnapshot snapshot(const std::string& symbol) const;  // empty for an unknown symbol
    // The parameters the symbol runs with; nothing for an unknown symbol.
    std::optional<ResolvedConfig> resolved_config(const std::string& symbol) const;
    EngineReport status() const;
    std::vector<std::string> active_symbols() const;
    // Replaces the engine-wide parameters; resolved per-symbol parameters change
    // at their next set_symbol_config, a new worker count at the next start.
    void reconfigure(const EngineConfig& config);
    EngineConfig config() const;

    // Ownership of symbols by workers: FNV-1a-32 of the symbol's bytes mod n.
    static uint32_t fnv1a32(std::string_view bytes);
    static int owner_of(std::string_view symbol, int workers);
    static int clamp_workers(int32_t requested);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Prism
