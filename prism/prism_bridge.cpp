#include "prism/prism_bridge.h"

#include "core/candle_gate.h"
#include "prism/candle_gaps.h"
#include "core/data_directory.h"
#include "core/wall_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <system_error>

using Prism::Timeframe;

namespace {


// A REST candle that can be stored: it passes the candle gate and opens on the
// timeframe's grid.
bool usable_rest_candle(const Candle& c, int64_t period) {
    return c.open_time > 0 && c.open_time % period == 0 && CandleGate::admit(c);
}

// A fetcher is the client's code; whatever goes wrong in it counts as "no candles".
std::vector<Candle> call_fetcher(const KlineFetcher& fetcher, const std::string& symbol, const std::string& label,
                                 int64_t start_ms) {
    try {
        return fetcher(symbol, label, start_ms, 0);
    } catch (...) {
        return {};
    }
}

Prism::Candle engine_candle(const std::string& symbol, Timeframe tf, const Prism::StoredCandle& s) {
    Prism::Candle c;
    c.symbol = symbol;
    c.tf = tf;
    c.open = s.open;
    c.high = s.high;
    c.low = s.low;
    c.close = s.close;
    c.volume = s.volume;
    c.time_ms = s.time_ms;
    c.closed = true;
    return c;
}

} // namespace

PrismBridge::PrismBridge() : now_ms(wall_clock_ms) {}

PrismBridge::~PrismBridge() { shutdown(); }

// ---- Lifecycle -------------------------------------------------------------------

void PrismBridge::init_bare(const std::vector<std::string>& symbols) {
    if (engine) return;
    bin_path = (data_dir.empty() ? GetExeDirectory() : data_dir) + "prism.bin";
    if (!store.load(bin_path)) std::printf("[PrismBridge] prism.bin not found or invalid \xE2\x80\x94 will create fresh\n");

    engine = std::make_unique<Prism::Engine>(config);
    for (const std::string& symbol : symbols) {
        {
            std::lock_guard<std::mutex> lock(resample_mutex);
            if (resample.size() >= kMaxFollowed && !resample.count(symbol)) break;
            resample[symbol] = SymbolResample{};
        }
        engine->add_symbol(symbol, Prism::SymbolConfig{});
    }
    engine->start();
    barman.init(&store);
}

void PrismBridge::start_io(KlineFetcher fetcher) {
    {
        std::lock_guard<std::mutex> lock(fetch_mutex);
        fetch = std::move(fetcher);
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
    if (shut_down || running.load(std::memory_order_acquire)) return;
    running.store(true, std::memory_order_release);
    store.flush_pending();
    save_store();
    try {
        io_thread = std::thread(&PrismBridge::io_thread_fn, this);
    } catch (const std::system_error&) {
        running.store(false, std::memory_order_release);  // klines keep being dropped
        std::fprintf(stderr, "[PrismBridge] cannot start the I/O thread\n");
    }
}

void PrismBridge::init(const std::vector<std::string>& symbols, KlineFetcher fetcher) {
    init_bare(symbols);
    {
        std::lock_guard<std::mutex> lock(bootstrap_mutex);
        bootstrap_queue.insert(bootstrap_queue.end(), symbols.begin(), symbols.end());
    }
    start_io(std::move(fetcher));
}

void PrismBridge::shutdown() {
    {
        std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
        shut_down = true;
        if (running.exchange(false, std::memory_order_acq_rel)) {
            // Taking the queue's lock orders the flag before the I/O thread's next
            // look at it, so the wake-up below cannot fall between its check and its wait.
            { std::lock_guard<std::mutex> lock(pending_mutex); }
            pending_cv.notify_all();
            if (io_thread.joinable()) io_thread.join();
        }
    }
    if (engine) engine->stop();
}

void PrismBridge::save_store() { store.save(bin_path); }

KlineFetcher PrismBridge::current_fetcher() const {
    std::lock_guard<std::mutex> lock(fetch_mutex);
    return fetch;
}

// ---- The kline queue and the I/O thread -------------------------------------------

void PrismBridge::enqueue_1m_candle(const std::string& symbol, double open, double high, double low, double close,
                                    double volume, int64_t close_ms) {
    if (!CandleGate::admit(open, high, low, close, volume)) return;
    std::lock_guard<std::mutex> lock(pending_mutex);
    // Checked under the queue's lock: once the I/O thread has decided to exit on
    // an empty queue, nothing can slip in behind its last pass.
    if (!running.load(std::memory_order_acquire)) return;
    pending.push_back(PendingCandle1m{symbol, Prism::Kline1m{open, high, low, close, volume, close_ms}});
    pending_cv.notify_one();
}

void PrismBridge::io_thread_fn() {
    auto last_save = std::chrono::steady_clock::now();
    for (;;) {
        bool exit_now = false;
        {
            std::unique_lock<std::mutex> lock(pending_mutex);
            const auto deadline = std::chrono::steady_clock::now() + io_wake;
            pending_cv.wait_until(lock, deadline, [this] {
                return !running.load(std::memory_order_acquire) || !pending.empty() || wake_requested;
            });
            wake_requested = false;
            exit_now = !running.load(std::memory_order_acquire) && pending.empty();
        }
        if (exit_now) break;

        apply_params_if_changed();
        process_queue();
        run_queued_bootstraps();
        store.flush_pending();
        const auto now = std::chrono::steady_clock::now();
        if (now - last_save >= save_interval) {
            save_store();
            last_save = now;
        }
        if (!running.load(std::memory_order_acquire)) break;
    }
    // Last pass: whatever is still queued goes to the store and to disk.
    process_queue();
    store.flush_pending();
    save_store();
}

void PrismBridge::process_queue() {
    std::vector<PendingCandle1m> taken;
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        taken.swap(pending);
    }
    for (const PendingCandle1m& k : taken) fold_1m_candle(k.symbol, k.kline);
}

void PrismBridge::run_queued_bootstraps() {
    std::vector<std::string> queued;
    {
        std::lock_guard<std::mutex> lock(bootstrap_mutex);
        queued.swap(bootstrap_queue);
    }
    if (queued.empty()) return;
    // Engine state for the new symbols is built here, not on the thread that listed them.
    for (const std::string& symbol : queued) engine->add_symbol(symbol, overrides_for(symbol));
    const KlineFetcher fetcher = current_fetcher();
    for (const std::string& symbol : queued) {
        if (!running.load(std::memory_order_acquire)) break;  // the rest is dropped
        sync_bootstrap_symbol(symbol, fetcher);
    }
}

// ---- Parameters ---------------------------------------------------------------------

void PrismBridge::set_params(Prism::EngineParams given) {
    if (!engine) return;
    auto shared = std::make_shared<const Prism::EngineParams>(std::move(given));
    {
        std::lock_guard<std::mutex> lock(params_mutex);
        params = shared;
        params_changed = true;
    }
    {
        // Checked under the queue's lock, as the I/O thread checks before it exits.
        std::lock_guard<std::mutex> lock(pending_mutex);
        if (running.load(std::memory_order_acquire)) {
            wake_requested = true;
            pending_cv.notify_one();
            return;
        }
    }
    apply_params_if_changed();
}

void PrismBridge::apply_params_if_changed() {
    std::shared_ptr<const Prism::EngineParams> taken;
    {
        std::lock_guard<std::mutex> lock(params_mutex);
        if (!params_changed) return;
        params_changed = false;
        taken = params;
    }
    if (taken) apply_params(*taken);
}

void PrismBridge::apply_params(const Prism::EngineParams& p) {
    engine->reconfigure(p.config);
    // Resolved symbol parameters follow a reconfiguration only at their next set_symbol_config.
    for (const std::string& symbol : engine->active_symbols()) engine->set_symbol_config(symbol, p.for_symbol(symbol));
}

Prism::SymbolConfig PrismBridge::overrides_for(const std::string& symbol) {
    std::lock_guard<std::mutex> lock(params_mutex);
    return params ? params->for_symbol(symbol) : Prism::SymbolConfig{};
}

// ---- Resampling -------------------------------------------------------------------

void PrismBridge::on_1m_candle(const std::string& symbol, double open, double high, double low, double close,
                               double volume, int64_t t, bool closed) {
    if (closed) fold_1m_candle(symbol, Prism::Kline1m{open, high, low, close, volume, t});
}

void PrismBridge::fold_1m_candle(const std::string& symbol, const Prism::Kline1m& kline) {
    if (!engine) return;
    std::vector<Prism::CompletedBar> finished;
    {
        std::lock_guard<std::mutex> lock(resample_mutex);
        const auto it = resample.find(symbol);
        if (it == resample.end()) return;
        it->second.fold(kline, finished);
    }
    for (const Prism::CompletedBar& done : finished) {
        push_tf_candle(symbol, done.tf, done.bar, done.time_ms);
        store.append_candle(symbol, done.tf, Prism::to_stored(done));
    }
}

void PrismBridge::push_tf_candle(const std::string& symbol, Timeframe tf, const TfBar& bar, int64_t time_ms) {
    if (!engine) return;
    const Prism::CompletedBar done{tf, bar, time_ms};
    {
        const std::shared_ptr<FeedState> fed = feed_state(symbol);
        const int i = Prism::tf_index(tf);
        std::lock_guard<std::mutex> lock(fed->mutex);
        // A bar the engine already has (a bootstrap replayed it from REST) would
        // be counted twice by its indicators.
        if (time_ms > fed->given_until[i]) {
            engine->on_candle(Prism::to_engine_candle(symbol, done));
            fed->given_until[i] = time_ms;
        }
    }
    barman.on_new_candle(symbol, tf, Prism::to_stored(done));
}

void PrismBridge::set_watchlist(const std::vector<std::string>& symbols) {
    if (!engine) return;
    std::vector<std::string> fresh;
    {
        std::lock_guard<std::mutex> lock(resample_mutex);
        for (const std::string& symbol : symbols) {
            if (resample.size() >= kMaxFollowed) break;
            if (resample.count(symbol)) continue;
            resample.emplace(symbol, SymbolResample{});
            fresh.push_back(symbol);
        }
    }
    if (fresh.empty()) return;
    {
        std::lock_guard<std::mutex> lock(bootstrap_mutex);
        bootstrap_queue.insert(bootstrap_queue.end(), fresh.begin(), fresh.end());
    }
    std::lock_guard<std::mutex> lock(pending_mutex);
    wake_requested = true;
    pending_cv.notify_one();
}

// ---- Bootstrap --------------------------------------------------------------------

bool PrismBridge::sync_bootstrap_symbol(const std::string& symbol, const KlineFetcher& fetcher) {
    const int64_t now = now_ms ? now_ms() : wall_clock_ms();
    // The 1-minute block first: bars of the other timeframes that its missing
    // minutes went into were folded short and are read again.
    std::optional<int64_t> minute_gap;
    bool complete = true;
    for (Timeframe tf : Prism::kAllTimeframes) {
        const int64_t period = Prism::tf_ms(tf);
        const int64_t newest_end = now / period * period;
        std::optional<int64_t> after = missing_after(symbol, tf, newest_end);
        if (tf == Timeframe::Min1) {
            minute_gap = after;
        } else if (minute_gap) {
            const int64_t touched = *minute_gap / period * period;  // end of the last whole bar before the gap
            if (touched < newest_end) after = after ? std::min(*after, touched) : touched;
        }
        if (after) {
            int64_t reached = 0;
            fetch_gap(symbol, tf, Prism::tf_label(tf), *after, fetcher, &reached);
            note_answered(symbol, tf, reached);
            if (tf == Timeframe::Min1) complete = !missing_after(symbol, tf, newest_end);
        }
        feed_store_to_engine(symbol, tf);
        if (bootstrap_pause.count() > 0) std::this_thread::sleep_for(bootstrap_pause);
    }
    barman.init(&store);
    return complete;
}

std::optional<int64_t> PrismBridge::missing_after(const std::string& symbol, Timeframe tf, int64_t newest_end) {
    int64_t known = 0;
    {
        std::lock_guard<std::mutex> lock(answered_mutex);
        const auto it = answered.find(symbol);
        if (it != answered.end()) known = it->second[Prism::tf_index(tf)];
    }
    return Prism::first_missing(store.get(symbol, tf), Prism::tf_ms(tf), newest_end, known,
                                static_cast<size_t>(kGapFillMaxBars), Prism::PrismStore::kWarmCount);
}

void PrismBridge::note_answered(const std::string& symbol, Timeframe tf, int64_t time_ms) {
    if (time_ms <= 0) return;
    std::lock_guard<std::mutex> lock(answered_mutex);
    int64_t& known = answered[symbol][Prism::tf_index(tf)];  // value-initialised: zeros
    known = std::max(known, time_ms);
}

int32_t PrismBridge::fetch_gap(const std::string& symbol, Timeframe tf, const std::string& label,
                               int64_t last_close_ms, const KlineFetcher& fetcher, int64_t* reached_ms) {
    if (reached_ms) *reached_ms = 0;
    if (!fetcher) return 0;
    const int64_t period = Prism::tf_ms(tf);
    const int64_t now = now_ms ? now_ms() : wall_clock_ms();
    const int64_t open_bar = now / period * period;  // open time of the bar still in progress

    // An empty block asks for the newest bars (start 0). Otherwise refetch the
    // newest stored bar and everything after it, but reach back no further than
    // kGapFillMaxBars: older bars would be trimmed from the block anyway.
    // Nothing has closed since the newest stored bar: no gap, no request (a stream
    // that reconnects often must not re-fetch every timeframe of the watch list).
    if (last_close_ms >= open_bar) return 0;
    int64_t start = 0;
    if (last_close_ms > period) start = std::max(last_close_ms - period, open_bar - kGapFillMaxBars * period);
    if (start < 0) start = 0;

    int32_t stored = 0;
    for (;;) {
        const std::vector<Candle> page = call_fetcher(fetcher, symbol, label, start);
        std::vector<Prism::StoredCandle> bars;
        bars.reserve(page.size());
        int64_t newest_open = INT64_MIN;
        for (const Candle& c : page) {
            if (!usable_rest_candle(c, period)) continue;
            bars.push_back(Prism::StoredCandle{c.open_time + period, c.open, c.high, c.low, c.close, c.volume});
            newest_open = std::max(newest_open, c.open_time);
        }
        if (bars.empty()) break;
        store.put_history(symbol, tf, bars);
        stored += static_cast<int32_t>(bars.size());
        if (reached_ms) *reached_ms = std::max(*reached_ms, newest_open + period);

        if (start == 0) break;                // that was the newest page
        const int64_t next = newest_open + period;
        if (next <= start) break;             // the page did not move forward
        if (next >= open_bar) break;          // caught up: the next bar is still open
        start = next;
    }
    return stored;
}

bool PrismBridge::engine_follows(const std::string& symbol) const {
    const std::vector<std::string> symbols = engine->active_symbols();
    return std::find(symbols.begin(), symbols.end(), symbol) != symbols.end();
}

std::shared_ptr<PrismBridge::FeedState> PrismBridge::feed_state(const std::string& symbol) {
    std::lock_guard<std::mutex> lock(feed_map_mutex);
    std::shared_ptr<FeedState>& slot = feed_states[symbol];
    if (!slot) slot = std::make_shared<FeedState>();
    return slot;
}

void PrismBridge::feed_store_to_engine(const std::string& symbol, Timeframe tf) {
    // A symbol the engine does not know would take nothing in, yet count as replayed.
    if (!engine || !engine_follows(symbol)) return;
    const std::shared_ptr<FeedState> fed = feed_state(symbol);
    const int i = Prism::tf_index(tf);

    // Held while the engine takes the bars, so a live bar of the I/O thread cannot
    // slip in between the decision and the hand-over.
    std::lock_guard<std::mutex> lock(fed->mutex);
    const std::vector<Prism::StoredCandle> stored = store.get(symbol, tf);

    // Only what is newer than anything the engine has been given, the first replay
    // included: live bars may have reached it before (a first bootstrap that found
    // nothing), and a re-bootstrap after a stream restart must neither recount old
    // bars nor republish old signals.
    std::vector<Prism::Candle> bars;
    bars.reserve(stored.size());
    for (const Prism::StoredCandle& s : stored)
        if (s.time_ms > fed->given_until[i]) bars.push_back(engine_candle(symbol, tf, s));
    if (bars.empty()) return;

    const size_t live = std::min(kLiveReplayBars, bars.size());
    const size_t history = bars.size() - live;
    if (history > 0) engine->on_history(symbol, tf, std::span<const Prism::Candle>(bars.data(), history));
    for (size_t k = history; k < bars.size(); ++k) engine->on_candle(bars[k]);

    for (const Prism::Candle& c : bars) fed->given_until[i] = std::max(fed->given_until[i], c.time_ms);
}

double PrismBridge::last_score(const std::string& symbol) const {
    return engine ? engine->snapshot(symbol).last_score : 0.0;
}
