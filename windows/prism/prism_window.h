#pragma once
// The "SIGNALS" window: the log of the engine's signals (tab "PRISM") and the
// log of the run detector's candle runs (tab "BARMAN"), each with filters, and
// three detail levels for the PRISM log. Its rectangle, tab, level and filters
// live in AppState (so they are remembered per account).
//
// Threads: on_signal runs on engine worker threads and only touches `log`
// (its own short lock); everything else is the UI thread's.
#include "core/app_state.h"
#include "prism/barman_engine.h"
#include "prism/engine.h"
#include "prism/signal_bus.h"
#include "windows/prism/signal_log.h"

#include <cstdint>
#include <functional>

class PrismWindow {
public:
    // Subscribes to every signal of the engine's bus and remembers the run detector
    // whose runs render() takes. A null engine subscribes nothing.
    void init(Prism::Engine* engine, Prism::BarmanEngine* barman);
    // Engine worker threads.
    void on_signal(const Prism::PrismSignal& signal);
    void render(AppState& state);

    // "loading.png": written by main after it loads the textures; 0 = not loaded.
    uint32_t loading_tex = 0;
    int loading_tex_w = 0;
    int loading_tex_h = 0;

    // Seconds since the epoch; replaced by tests.
    std::function<int64_t()> now_s;

    SignalsView::SignalLog log;
    SignalsView::RunLog runs; // UI thread
    Prism::Subscription subscription;

private:
    int64_t now() const;
    void render_header(AppState& state);
    void render_prism(const AppState& state);
    void render_barman(const AppState& state);
    bool filter_combo(const char* id, const char* const* items, int count, int& index, float width);
    bool asset_combo(std::string& filter, float width);

    Prism::BarmanEngine* barman_ = nullptr;
    uint64_t seen_version_ = 0;
    SignalsView::SignalList signals_; // the UI thread's copy of the log, oldest first
};
