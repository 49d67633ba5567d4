// CPU time of one frame of the signal-engine tab's windows, built headlessly
// (ImGui context with a font atlas, no GL): NewFrame, the window, Render.
//   BM_SignalsFrame    SIGNALS with 5,000 signals fed (the log keeps its newest 200)
//                      and an active asset + status filter, at each detail level
//   BM_BarmanFrame     SIGNALS on the BARMAN tab with 500 runs and a direction filter
//   BM_SettingsFrame   PRISM SETTINGS with 64 symbol rows and GLOBAL, all open
#include "bench/frame_timing.h"
#include "bench/headless_context.h"
#include "windows/prism/prism_settings_window.h"
#include "windows/prism/prism_window.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string symbol(int i)
{
    static const char* bases[] = {"BTC", "ETH", "BNB", "SOL", "XRP", "ADA", "DOGE", "AVAX"};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%dUSDT", bases[i % 8], i / 8);
    return buf;
}

void BM_SignalsFrame(benchmark::State& state)
{
    HeadlessContext context;
    PrismWindow window;
    int64_t now = 1'700'000'000;
    window.now_s = [&now] { return now; };
    for (int i = 0; i < 5000; ++i) {
        Prism::PrismSignal s;
        s.symbol = symbol(i % 16);
        s.tf = Prism::tf_at(i % 7);
        s.direction = i % 3 ? Prism::Direction::Long : Prism::Direction::Short;
        s.valid = i % 4 == 0;
        s.entry_type = "continuation";
        s.price = 30000.0 + i;
        s.score = 40.0 + i % 20;
        for (int c = 0; c < Prism::kCheckCount; ++c)
            s.checks[c] = {s.valid || c != i % 8, s.valid ? "" : "Score below threshold " + std::to_string(i)};
        window.on_signal(s);
        ++now;
    }
    AppState app;
    app.prism_rect = {40, 60, 1200, 900};
    app.prism_log_level = static_cast<int>(state.range(0));
    app.prism_asset_filter = "BTC";
    app.prism_status_filter = 2;
    run_frames(state, [&] { window.render(app); });
}
BENCHMARK(BM_SignalsFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_BarmanFrame(benchmark::State& state)
{
    HeadlessContext context;
    PrismWindow window;
    std::vector<Prism::BarmanSignal> runs(500);
    for (int i = 0; i < 500; ++i) {
        runs[i].symbol = symbol(i % 16);
        runs[i].tf = Prism::tf_at(i % 7);
        runs[i].direction = i % 2 ? Prism::Direction::Long : Prism::Direction::Short;
        runs[i].length = i % 10 + 1;
        for (int k = 0; k < 10; ++k)
            runs[i].pattern[k] = uint8_t(1 + (i + k) % 2);
    }
    window.runs.add(runs, 1'700'000'000);
    AppState app;
    app.prism_rect = {40, 60, 1200, 900};
    app.barman_view = true;
    app.barman_dir_filter = 1;
    run_frames(state, [&] { window.render(app); });
}
BENCHMARK(BM_BarmanFrame)->Unit(benchmark::kMicrosecond);

void BM_SettingsFrame(benchmark::State& state)
{
    HeadlessContext context;
    PrismSettingsWindow window;
    std::vector<std::string> symbols;
    for (int i = 0; i < 64; ++i)
        symbols.push_back(symbol(i));
    window.model.bind("", "", symbols); // no file: an unsafe name binds none
    window.model.global_row.open = true;
    for (const std::string& s : symbols)
        window.model.row(s).open = true;
    window.model.cfg.symbol(symbols[3]).k_atr = 1.4;
    AppState app;
    app.prism_settings_rect = {900, 60, 400, 1000};
    run_frames(state, [&] { window.render(app); });
}
BENCHMARK(BM_SettingsFrame)->Unit(benchmark::kMicrosecond);

} // namespace
