// CPU time of one frame of the signal-engine tab's windows, built headlessly
// (ImGui context with a font atlas, no GL): NewFrame, the window, Render.
//   BM_SignalsFrame    SIGNALS with 5,000 signals fed (the log keeps its newest 200)
//                      and an active asset + status filter, at each detail level
//   BM_BarmanFrame     SIGNALS on the BARMAN tab with 500 runs and a direction filter
//   BM_SettingsFrame   PRISM SETTINGS with 64 symbol rows and GLOBAL, all open
//   BM_SettingsLongList PRISM SETTINGS with a watch list of 10,000 symbols, rows closed
//   BM_SettingsFirstFrame  bind to an account and draw the first frame: a watch
//                      list of 10,000 symbols, and a 2 GB (sparse) parameter file;
//                      counter peak_rss_mb is the process's peak so far
#include "bench/frame_timing.h"
#include "bench/headless_context.h"
#include "windows/prism/prism_settings_window.h"
#include "windows/prism/prism_window.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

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

void BM_SettingsLongList(benchmark::State& state)
{
    HeadlessContext context;
    PrismSettingsWindow window;
    std::vector<std::string> symbols;
    for (int i = 0; i < 10'000; ++i)
        symbols.push_back(symbol(i));
    window.model.bind("", "", symbols);
    AppState app;
    app.prism_settings_rect = {900, 60, 400, 1000};
    run_frames(state, [&] { window.render(app); });
}
BENCHMARK(BM_SettingsLongList)->Unit(benchmark::kMicrosecond);

double peak_rss_mb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Arg 0: 10,000 watch-list symbols and no file; arg 1: 64 symbols and a 2 GB file
// with a valid header (set aside unread at every bind, so it is made anew each time).
void BM_SettingsFirstFrame(benchmark::State& state)
{
    HeadlessContext context;
    const bool big_file = state.range(0) == 1;
    std::vector<std::string> symbols;
    for (int i = 0; i < (big_file ? 64 : 10'000); ++i)
        symbols.push_back(symbol(i));
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("prism_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "bench_prism_cfg.bin").string();
    AppState app;
    app.prism_settings_rect = {900, 60, 400, 1000};
    for (auto _ : state) {
        state.PauseTiming();
        if (big_file) {
            std::filesystem::remove_all(dir); // the copies set aside by the last bind
            std::filesystem::create_directories(dir);
            std::ofstream(path, std::ios::binary) << std::string("FCRP\x01\0\0\0", 8);
            std::filesystem::resize_file(path, uintmax_t(2) << 30);
        }
        PrismSettingsWindow window;
        window.data_dir = dir.string() + "/";
        state.ResumeTiming();
        window.init(big_file ? "bench" : "", symbols);
        ImGui::NewFrame();
        window.render(app);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    std::filesystem::remove_all(dir);
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_SettingsFirstFrame)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
