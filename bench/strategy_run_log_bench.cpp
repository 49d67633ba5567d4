// Run logs at load: what reading a strategy's run log costs the thread that loads the
// strategies (the UI thread), how long until its newest lines are in the strategy's log,
// and the process's peak memory meanwhile. Files: a 300 MB log of ordinary tick blocks
// (its first load also splits it), the same log once split, and 30 hostile records of
// 1 MiB (a run-detector history of a million candles, a million blank-separated words).
#include "core/accounts.h"
#include "strategy/node_chain_editor.h"
#include "strategy/strategy_files.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr const char* kKey = "ZELKMAR_VARNOLUX_KEY_";
constexpr const char* kAccount = "live"; // scrambled records

std::filesystem::path bench_dir()
{
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / ("zelkmar_run_log_bench_" + std::to_string(rd()));
    std::filesystem::create_directories(dir / "strategies" / "logs");
    return dir;
}

void put_record(std::string& out, std::string line)
{
    const uint32_t n = static_cast<uint32_t>(line.size());
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((n >> (8 * i)) & 0xFF);
    XorData(line, kKey);
    out += line;
}

// Writes `total` bytes of whole records made by `chunk` (a run of whole records).
void write_log(const std::string& path, const std::string& chunk, uint64_t total)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (uint64_t written = 0; written < total; written += chunk.size())
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

std::string ordinary_chunk()
{
    std::string chunk;
    for (int b = 0; chunk.size() < (4u << 20); ++b) {
        char header[64];
        std::snprintf(header, sizeof header, "14.12.2026 %02d:%02d:%02d | 95%03d.50 (+0.%02d%%)", b / 3600 % 24,
                      b / 60 % 60, b % 60, b % 1000, b % 100);
        put_record(chunk, header);
        put_record(chunk, "[SIGNAL SKIP] Insufficient Budget! Req: 95.000000, Avail: 12.500000 USDT");
        put_record(chunk, "\xE2\x86\x92 open order BUY [new] | 0.001 | 95000.00 (+0.00 USDT)");
    }
    return chunk;
}

std::string hostile_chunk()
{
    std::string chunk;
    for (int i = 0; i < 30; ++i) {
        std::string line = i % 2 ? "[BARMAN] ETH 5m LONG 3 " + std::string(kMaxLogRecordBytes - 100, 'U')
                                 : "[BARMAN] ETH 5m LONG 3 UUD" + std::string(kMaxLogRecordBytes - 100, ' ');
        put_record(chunk, std::move(line));
    }
    return chunk;
}

// The process's peak resident memory in MiB since the last reset_peak_memory().
double peak_memory_mib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

void reset_peak_memory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double ms_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// One load of the strategy "T" whose log `make_log` writes before each iteration.
void load_log(benchmark::State& state, const std::function<void(const std::string&)>& make_log, bool split_first)
{
    const auto dir = bench_dir();
    StrategyFiles files(dir.string() + "/", kKey, [](const std::string&) { return false; });
    files.save_strategies(kAccount, R"({"strategies":[{"title":"T","strategy_id":1}]})");
    const std::string path = files.log_path(kAccount, "T");
    double ui_ms = 0, shown_ms = 0, peak = 0, entries = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        make_log(path);
        if (split_first)
            files.read_log_tail(kAccount, "T", 1000, 64);
        bytes = static_cast<double>(std::filesystem::file_size(path));
        NodeChainEditor editor;
        editor.files = &files;
        reset_peak_memory();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        editor.ensure_loaded_for_account(kAccount, {});
        ui_ms = ms_since(start);
        editor.wait_for_run_logs();
        shown_ms = ms_since(start);
        state.PauseTiming();
        peak = peak_memory_mib();
        entries = static_cast<double>(editor.strategies[0].run_log.size());
        for (auto& f : std::filesystem::directory_iterator(dir / "strategies" / "logs"))
            std::filesystem::remove(f.path());
        state.ResumeTiming();
    }
    state.counters["ui_thread_ms"] = ui_ms;
    state.counters["lines_shown_ms"] = shown_ms;
    state.counters["peak_rss_MiB"] = peak;
    state.counters["log_MB"] = bytes / 1e6;
    state.counters["entries"] = entries;
    std::filesystem::remove_all(dir);
}

void BM_LoadRunLog300MB(benchmark::State& state)
{
    const std::string chunk = ordinary_chunk();
    load_log(state, [&](const std::string& path) { write_log(path, chunk, 300'000'000); }, false);
}
BENCHMARK(BM_LoadRunLog300MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadRunLog300MBAfterItsSplit(benchmark::State& state)
{
    const std::string chunk = ordinary_chunk();
    load_log(state, [&](const std::string& path) { write_log(path, chunk, 300'000'000); }, true);
}
BENCHMARK(BM_LoadRunLog300MBAfterItsSplit)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadRunLog30HostileMebibyteRecords(benchmark::State& state)
{
    const std::string chunk = hostile_chunk();
    load_log(state, [&](const std::string& path) { write_log(path, chunk, chunk.size()); }, false);
}
BENCHMARK(BM_LoadRunLog30HostileMebibyteRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
