// Strategy core: the script of a 200-block strategy, saving and loading 100 strategies
// of 50 blocks (JSON, container, scrambling, atomic file) next to a plain write and read
// of the same number of bytes, and parsing 10,000 run-log lines.
#include "numbered_strategy.h"
#include "strategy/node_chain_editor.h"
#include "strategy/run_log_parser.h"
#include "strategy/script_generator.h"
#include "strategy/strategy_files.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// A chain of `count` blocks of every kind, IF bodies holding a few blocks each.
std::vector<AlgoBlock> make_blocks(int count)
{
    // Built in groups: one condition block, then up to four children inside it. made counts the
    // condition too, so 200 yields 40 top-level blocks of 4 children each. When count is not a
    // multiple of 5, the last group has fewer children.
    std::vector<AlgoBlock> out;
    int made = 0;
    while (made < count) {
        AlgoBlock cond;
        // made is read before the increment, at 0, 5, 10, 15, …, so p1 is 5 for the groups
        // starting at 0, 15, 30 and 0 for the rest.
        cond.p1 = made % 3 == 0 ? 5 : 0;
        cond.b_tf = 1;
        cond.b_cnt = 3;
        ++made;
        for (int k = 0; k < 4 && made < count; ++k, ++made) {
            AlgoBlock b;
            // The child type cycles through the enum values 1 to 4.
            b.type = static_cast<BlockType>(1 + k % 4);
            b.c_s = "x";
            b.s_p_m = true;
            b.s_p_v = 1.5;
            b.cv_m = true;
            b.cv_mt = 1;
            b.cv_v = 20;
            cond.children.push_back(b);
        }
        out.push_back(cond);
    }
    return out;
}

AlgoWindow make_strategy(int index, int blocks)
{
    AlgoWindow w = numbered_strategy(index);
    w.blocks = make_blocks(blocks);
    // Twenty entries keyed by consecutive millisecond stamps give every strategy a nonempty obl
    // map to save and load.
    for (int i = 0; i < 20; ++i)
        w.obl[1765600000000 + i] = {100.0 + i, 101.0 + i};
    return w;
}

// Each call creates a new folder with a random suffix; the calling benchmark removes it when done.
std::filesystem::path bench_dir()
{
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / ("zelkmar_strategy_bench_" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    return dir;
}

void BM_GenerateScript200Blocks(benchmark::State& state)
{
    // One fixed 200-block strategy is generated from scratch in every iteration.
    AlgoWindow w = make_strategy(1, 200);
    for (auto _ : state)
        benchmark::DoNotOptimize(ScriptGenerator::generate(w.blocks, w));
}
BENCHMARK(BM_GenerateScript200Blocks)->Unit(benchmark::kMicrosecond);

// Save then load 100 strategies of 50 blocks for a scrambled (live) account.
void BM_SaveLoad100Strategies(benchmark::State& state)
{
    const auto dir = bench_dir();
    // The predicate returns false for every name passed to it.
    StrategyFiles files(dir.string() + "/", "ZELKMAR_VARNOLUX_KEY_", [](const std::string&) { return false; });
    NodeChainEditor editor;
    editor.files = &files;
    for (int i = 0; i < 100; ++i)
        editor.strategies.push_back(make_strategy(i, 50));
    size_t bytes = 0;
    for (auto _ : state) {
        // Each timed iteration is a full save followed by a full load, so the reported time covers
        // both.
        editor.save_all_strategies("live");
        editor.load_all_strategies("live");
        // The size is read after every save and reported once, as the baseline uses it.
        bytes = std::filesystem::file_size(dir / "strategies" / "strategies_live.bin");
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveLoad100Strategies)->Unit(benchmark::kMillisecond);

// The baseline: the same number of bytes written and read plainly.
void BM_PlainWriteRead(benchmark::State& state)
{
    const auto dir = bench_dir();
    NodeChainEditor editor;
    StrategyFiles files(dir.string() + "/", "K", [](const std::string&) { return false; });
    editor.files = &files;
    for (int i = 0; i < 100; ++i)
        editor.strategies.push_back(make_strategy(i, 50));
    editor.save_all_strategies("live");
    // The payload matches the saved file's byte count, filled with 'x', so the plain path moves
    // exactly as many bytes.
    const std::string payload(std::filesystem::file_size(dir / "strategies" / "strategies_live.bin"), 'x');
    const auto path = dir / "plain.bin";
    for (auto _ : state) {
        // The temporary stream is closed when the statement ends, so the file is complete before
        // it is opened for reading.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << payload;
        std::ifstream in(path, std::ios::binary);
        std::string back{std::istreambuf_iterator<char>(in), {}};
        benchmark::DoNotOptimize(back);
    }
    state.counters["file_bytes"] = static_cast<double>(payload.size());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PlainWriteRead)->Unit(benchmark::kMillisecond);

void BM_Parse10000LogLines(benchmark::State& state)
{
    const std::string arrow = "\xE2\x86\x92";
    const std::vector<std::string> kinds = {
        "14.12.2026 10:00:00 | 101.20 (+0.12%)",
        arrow + " open order SELL [new] | 0.5 | 101.20 (-3.10 USDT)",
        arrow + " ORDER [7] set LEVEL 100.00 " + arrow + " 101.00",
        "[BARMAN] ETH 5m SHORT 3 UUDDDUDUDU M: 2.0% | V: 2.5%",
        "--- START 14.12.2026 10:00:00 ---",
        "set_var x = 5",
    };
    std::vector<std::string> lines;
    // 10,000 lines cycle through the six kinds: the first four appear 1,667 times and the last two
    // 1,666 times.
    for (int i = 0; i < 10000; ++i)
        lines.push_back(kinds[i % kinds.size()]);
    for (auto _ : state) {
        // Every line is parsed again in every iteration, and each result is kept so the parse is
        // not dropped.
        for (const std::string& line : lines)
            benchmark::DoNotOptimize(parse_log_line_into_segments(line));
    }
}
BENCHMARK(BM_Parse10000LogLines)->Unit(benchmark::kMillisecond);

} // namespace
