#pragma once
// The bridge between the exchange client and the signal engine, and the owner of
// the engine, the candle store and the run detector.
//
// It folds the closed 1-minute klines of the followed symbols into bars of the
// seven timeframes and hands every finished bar to the engine, the run detector
// and the store; it bootstraps a symbol by filling the gaps of its stored history
// over REST and replaying that history into the engine; and it runs the I/O
// thread that drains the kline queue, bootstraps newly followed symbols and saves
// "prism.bin".
//
// Threads: the UI thread (init_bare, set_watchlist, shutdown), the network thread
// (start_io, enqueue_1m_candle), the client's bootstrap threads and the I/O thread
// (sync_bootstrap_symbol, several at once), the I/O thread (everything else).
//
// Locks. Each guards the members named beside it. None of the bridge's own locks
// is held while another of them is taken, except a symbol's feed lock, which is
// held while bars are handed to the engine (and so around the engine's locks):
//   resample_mutex   resample; nothing is called out while it is held
//   pending_mutex    pending (with pending_cv); also orders enqueue against the
//                    I/O thread's decision to exit
//   bootstrap_mutex  bootstrap_queue
//   fetch_mutex      fetch
//   lifecycle_mutex  io_thread, shut_down (held while the I/O thread is joined)
//   feed_map_mutex   feed_states (the map, not the states)
//   answered_mutex   answered
//   params_mutex     params, params_changed; nothing is called out while it is held
//   FeedState::mutex one symbol's record of what the engine has been given; order:
//                    feed lock -> engine locks -> run detector -> store
#include "core/candle.h"
#include "prism/barman_engine.h"
#include "prism/engine.h"
#include "prism/prism_config_store.h"
#include "prism/prism_store.h"
#include "prism/prism_types.h"
#include "prism/resampler.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class PrismBridge {
public:
    using TfBar = Prism::TfBar;
    using SymbolResample = Prism::SymbolResample;

    // One closed 1-minute kline waiting for the I/O thread.
    struct PendingCandle1m {
        std::string symbol;
        Prism::Kline1m kline;
    };

    // Bars of each timeframe a bootstrap replays as live bars; the older ones go in as history.
    static constexpr size_t kLiveReplayBars = 30;
    // A gap fill never asks for bars further back than this many bars.
    static constexpr int64_t kGapFillMaxBars = 600;
    // Most symbols the bridge follows: each costs the engine a few hundred KB, and
    // the combined stream carries far fewer than this anyway.
    static constexpr size_t kMaxFollowed = 256;

    PrismBridge();
    ~PrismBridge();  // shutdown()
    PrismBridge(const PrismBridge&) = delete;
    PrismBridge& operator=(const PrismBridge&) = delete;

    // Once, at start-up: loads the store, creates and starts the engine, follows
    // the symbols and rebuilds the run detector. A second call does nothing.
    void init_bare(const std::vector<std::string>& symbols);
    // Stores the fetcher, saves the store and starts the I/O thread (once).
    void start_io(KlineFetcher fetcher);
    // init_bare, a queued bootstrap of every symbol, then start_io.
    void init(const std::vector<std::string>& symbols, KlineFetcher fetcher);
    // Queues one closed 1-minute kline; dropped unless the I/O thread runs.
    void enqueue_1m_candle(const std::string& symbol, double open, double high, double low, double close,
                           double volume, int64_t close_ms);
    // Follows the listed symbols that are new (up to kMaxFollowed in all) and queues
    // them for the I/O thread, which it wakes: that thread builds their engine state
    // and bootstraps them, so the caller (the UI thread) never waits for either.
    // Symbols are never unfollowed.
    void set_watchlist(const std::vector<std::string>& symbols);
    // The user's parameters for the engine: the engine-wide values and every
    // symbol's overrides, also for symbols followed later. Cheap for the caller
    // (the UI thread): the I/O thread hands them to the engine at its next pass;
    // before it runs they are handed over here (nothing else changes the engine's
    // symbols then), and only to the symbols the engine follows.
    void set_params(Prism::EngineParams params);
    // Fills the gaps of every timeframe over REST and replays the stored history
    // into the engine, on the calling thread; then rebuilds the run detector. A gap
    // is any bar missing after the newest one the exchange has been asked for: a
    // hole an outage of the stream left, the bars since the newest stored one, and
    // the older bars of a block not yet warm (see first_missing); bars of the other
    // timeframes that the missing minutes went into are read again too. Returns
    // true when no 1-minute bar is missing any more (false: ask again later).
    bool sync_bootstrap_symbol(const std::string& symbol, const KlineFetcher& fetcher);
    // Stops the I/O thread after its last pass (drain, flush, save), then the
    // engine's workers. A second call only stops the engine again (a no-op).
    void shutdown();

    // Resampling of one kline (t: its close time); the I/O thread's work.
    void on_1m_candle(const std::string& symbol, double open, double high, double low, double close,
                      double volume, int64_t t, bool closed);
    // Hands one finished bar to the engine (unless it has been given that bar
    // already) and to the run detector.
    void push_tf_candle(const std::string& symbol, Prism::Timeframe tf, const TfBar& bar, int64_t time_ms);
    // Drains the kline queue in arrival order.
    void process_queue();
    // Fetches the bars missing after last_close_ms into the store, page by page;
    // returns the number of bars stored, and the newest stored bar's time in
    // `reached_ms` (0: none). Asks nothing when no bar has closed since.
    int32_t fetch_gap(const std::string& symbol, Prism::Timeframe tf, const std::string& label,
                      int64_t last_close_ms, const KlineFetcher& fetcher, int64_t* reached_ms = nullptr);
    // Replays the stored bars newer than any the engine has been given: the older
    // ones as history, the newest 30 as live bars.
    void feed_store_to_engine(const std::string& symbol, Prism::Timeframe tf);
    // The last score of the symbol's snapshot; 0 without an engine.
    double last_score(const std::string& symbol) const;

    bool io_running() const { return running.load(std::memory_order_acquire); }

    // ---- Settings: written before init_bare / start_io, read-only afterwards ----
    // Folder of "prism.bin", ending in "/"; empty: GetExeDirectory().
    std::string data_dir;
    // Wall clock in ms since the epoch; bounds how far back a gap fill reaches.
    std::function<int64_t()> now_ms;
    // Pause after each timeframe of a bootstrap (spreads the REST requests).
    std::chrono::milliseconds bootstrap_pause{20};
    // Time between two saves of the running I/O thread (steady clock).
    std::chrono::milliseconds save_interval{60'000};
    // The I/O thread wakes at least this often.
    std::chrono::milliseconds io_wake{500};

    // ---- Members other components use directly ----
    std::unique_ptr<Prism::Engine> engine;  // empty until init_bare, never replaced
    Prism::EngineConfig config;             // the running engine's parameters; never changed
    Prism::PrismStore store;
    Prism::BarmanEngine barman;
    std::string bin_path;                   // data_dir + "prism.bin", set by init_bare

private:
    // What the engine has been given of one symbol, per timeframe index.
    struct FeedState {
        std::mutex mutex;
        std::array<int64_t, Prism::kTimeframeCount> given_until{};  // newest bar time handed over
    };

    // Folds one closed kline and hands the bars it finishes on (on_1m_candle's work).
    void fold_1m_candle(const std::string& symbol, const Prism::Kline1m& kline);
    void io_thread_fn();
    void run_queued_bootstraps();
    KlineFetcher current_fetcher() const;
    std::shared_ptr<FeedState> feed_state(const std::string& symbol);
    bool engine_follows(const std::string& symbol) const;
    void save_store();
    // The bar time after which bars of the block are missing up to `newest_end`
    // (Prism::first_missing), or nothing.
    std::optional<int64_t> missing_after(const std::string& symbol, Prism::Timeframe tf, int64_t newest_end);
    // The exchange answered for the block's bars up to `time_ms`.
    void note_answered(const std::string& symbol, Prism::Timeframe tf, int64_t time_ms);
    // Hands the newest parameters to the engine when they changed since the last time.
    void apply_params_if_changed();
    void apply_params(const Prism::EngineParams& params);
    Prism::SymbolConfig overrides_for(const std::string& symbol);

    std::mutex resample_mutex;
    std::unordered_map<std::string, SymbolResample> resample;  // resample_mutex

    mutable std::mutex fetch_mutex;
    KlineFetcher fetch;  // fetch_mutex

    std::mutex lifecycle_mutex;  // orders start_io against shutdown
    bool shut_down = false;      // lifecycle_mutex; stopped for good
    std::thread io_thread;       // lifecycle_mutex
    std::atomic<bool> running{false};

    std::mutex bootstrap_mutex;
    std::vector<std::string> bootstrap_queue;  // bootstrap_mutex

    std::mutex pending_mutex;
    std::condition_variable pending_cv;
    std::vector<PendingCandle1m> pending;  // pending_mutex
    bool wake_requested = false;           // pending_mutex; new symbols wait in bootstrap_queue

    std::mutex params_mutex;
    std::shared_ptr<const Prism::EngineParams> params;  // params_mutex; null: the engine's own
    bool params_changed = false;                         // params_mutex

    std::mutex feed_map_mutex;
    std::unordered_map<std::string, std::shared_ptr<FeedState>> feed_states;  // feed_map_mutex

    // Per symbol and timeframe index: the newest bar time the exchange has answered
    // for in this process; bars still missing before it do not exist there.
    std::mutex answered_mutex;  // leaf
    std::unordered_map<std::string, std::array<int64_t, Prism::kTimeframeCount>> answered;  // answered_mutex
};
