// Candle store: save and load of prism.bin next to a plain write and read of a
// file of the same size, merging a REST batch into a full block, and the chart's
// read of the newest 300 bars. "ratio_*" counters are store throughput divided by
// the baseline's (1.0 = as fast as the plain file).
#include "prism/prism_store.h"

#include "core/atomic_file.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Prism;

namespace {

constexpr int64_t kT0 = 1'700'000'040'000;
constexpr int kCandles = 600;

std::vector<StoredCandle> make_candles(int64_t first_ms, int64_t step_ms, int count)
{
    std::vector<StoredCandle> out(count);
    for (int i = 0; i < count; ++i) {
        double px = 100.0 + (i % 97) * 0.25;
        out[i] = StoredCandle{first_ms + i * step_ms, px, px + 1.5, px - 1.25, px + 0.5, 1000.0 + i};
    }
    return out;
}

std::string symbol_name(int i) { return "SYM" + std::to_string(i) + "USDT"; }

void fill(PrismStore& store, int symbols)
{
    for (int s = 0; s < symbols; ++s)
        for (Timeframe tf : kAllTimeframes)
            store.put_history(symbol_name(s), tf, make_candles(kT0, tf_ms(tf), kCandles));
}

// A scratch folder removed when the program ends.
struct ScratchDir {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("prism_store_bench_" + std::to_string(::getpid()));
    ScratchDir() { std::filesystem::create_directories(dir); }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::string bench_dir()
{
    static ScratchDir scratch;
    return scratch.dir.string() + "/";
}

// A saved store of the given size, shared by the benchmarks of that size.
struct SavedStore {
    PrismStore store;
    std::string path;
    size_t bytes = 0;
};

SavedStore& saved(int symbols)
{
    static std::map<int, std::unique_ptr<SavedStore>> cache;
    auto& slot = cache[symbols];
    if (!slot) {
        slot = std::make_unique<SavedStore>();
        fill(slot->store, symbols);
        slot->path = bench_dir() + "prism_" + std::to_string(symbols) + ".bin";
        slot->store.save(slot->path);
        slot->bytes = std::filesystem::file_size(slot->path);
    }
    return *slot;
}

void plain_write(const std::string& path, const std::vector<char>& bytes, bool sync)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    AtomicFile::write_all(fd, std::string_view(bytes.data(), bytes.size()));
    if (sync)
        ::fsync(fd);
    ::close(fd);
}

void plain_read(const std::string& path, std::vector<char>& into)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t got = 0;
    while (got < into.size()) {
        ssize_t n = ::read(fd, into.data() + got, into.size() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(into.data());
}

double seconds_of(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times the store operation and its plain-file baseline on alternate turns, so both
// see the same page cache and machine load. The benchmark's own time is the store's;
// the counters give both throughputs and their ratio.
void paired(benchmark::State& state, size_t bytes, const std::function<void()>& store_op,
            const std::vector<std::pair<const char*, std::function<void()>>>& baselines)
{
    double store_s = 0;
    std::vector<double> base_s(baselines.size(), 0.0);
    bool store_first = true;
    for (auto _ : state) {
        double t = 0;
        if (store_first)
            t = seconds_of(store_op);
        for (size_t i = 0; i < baselines.size(); ++i)
            base_s[i] += seconds_of(baselines[i].second);
        if (!store_first)
            t = seconds_of(store_op);
        store_first = !store_first;
        store_s += t;
        state.SetIterationTime(t);
    }
    const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    state.counters["store_MB/s"] = total / store_s / 1e6;
    for (size_t i = 0; i < baselines.size(); ++i) {
        state.counters[std::string(baselines[i].first) + "_MB/s"] = total / base_s[i] / 1e6;
        state.counters[std::string("ratio_") + baselines[i].first] = base_s[i] / store_s;
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

void Args(benchmark::internal::Benchmark* b)
{
    b->Arg(4)->Arg(50)->Arg(400)->ArgName("symbols")->Unit(benchmark::kMillisecond)->UseManualTime();
}

} // namespace

// Save goes through a temporary file that is fsynced and renamed into place; the
// baselines write the same number of bytes with and without an fsync.
static void BM_SaveVsPlainWrite(benchmark::State& state)
{
    SavedStore& s = saved(static_cast<int>(state.range(0)));
    const std::vector<char> bytes(s.bytes, 'x');
    const std::string out = s.path + ".out";
    const std::string plain = s.path + ".plain";
    paired(state, s.bytes, [&] { s.store.save(out); },
           {{"plain_fsync", [&] { plain_write(plain, bytes, true); }},
            {"plain", [&] { plain_write(plain, bytes, false); }}});
}
BENCHMARK(BM_SaveVsPlainWrite)->Apply(Args);

// Load into a fresh store, as at start-up, against reading the same file into a buffer.
static void BM_LoadVsPlainRead(benchmark::State& state)
{
    SavedStore& s = saved(static_cast<int>(state.range(0)));
    std::vector<char> buffer(s.bytes);
    paired(state, s.bytes,
           [&] {
               PrismStore store;
               benchmark::DoNotOptimize(store.load(s.path));
           },
           {{"plain", [&] { plain_read(s.path, buffer); }}});
}
BENCHMARK(BM_LoadVsPlainRead)->Apply(Args);

// Load over a store that already holds the same keys: the blocks' memory is
// recycled, which separates the decoding cost from fresh page faults.
static void BM_ReloadVsPlainRead(benchmark::State& state)
{
    SavedStore& s = saved(static_cast<int>(state.range(0)));
    std::vector<char> buffer(s.bytes);
    PrismStore store;
    paired(state, s.bytes, [&] { benchmark::DoNotOptimize(store.load(s.path)); },
           {{"plain", [&] { plain_read(s.path, buffer); }}});
}
BENCHMARK(BM_ReloadVsPlainRead)->Apply(Args);

// A REST page of 500 bars, the newer half of it new, into a block of 600.
static void BM_MergeAndTrim500IntoFullBlock(benchmark::State& state)
{
    const CandleBlock full{"BTCUSDT", Timeframe::Min1, 0, make_candles(kT0, 60'000, kCandles)};
    const auto batch = make_candles(kT0 + 350 * 60'000, 60'000, 500);
    for (auto _ : state) {
        state.PauseTiming();
        CandleBlock block = full;
        state.ResumeTiming();
        PrismStore::merge_and_trim(block, batch);
        benchmark::DoNotOptimize(block.last_ms);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch.size()));
}
BENCHMARK(BM_MergeAndTrim500IntoFullBlock)->Unit(benchmark::kMicrosecond);

// The chart's read of the newest 300 bars from a store of 50 symbols.
static void BM_GetLastN300(benchmark::State& state)
{
    SavedStore& s = saved(50);
    const std::string symbol = symbol_name(17);
    for (auto _ : state) {
        auto candles = s.store.get_last_n(symbol, Timeframe::Min15, 300);
        benchmark::DoNotOptimize(candles.data());
    }
}
BENCHMARK(BM_GetLastN300)->Unit(benchmark::kMicrosecond);
