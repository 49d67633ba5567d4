// The local model's answer speed on the tiny test model: generated tokens per second
// over whole answers, and the time from a request to its first piece (prompt decode
// and first token). The figures show the bridge's and llama.cpp's own overhead; a
// real model is slower by its size.
#include "advice/ai_bridge.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_llama_model.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

class Bench {
public:
    explicit Bench(int threads)
    {
        TinyLlamaModel::write(dir.file("model.gguf"));
        if (!bridge.init(dir.file("model.gguf"), threads))
            throw std::runtime_error("the tiny model did not load");
    }
    // Runs one answer; returns its number of text pieces (tokens) and the time to the first.
    std::pair<int, double> answer(const std::string& prompt, bool stop_after_first)
    {
        int pieces = 0;
        bool ended = false;
        std::chrono::steady_clock::time_point first;
        const auto start = std::chrono::steady_clock::now();
        bridge.generate(prompt, [&](const std::string& piece) {
            std::lock_guard lock(mutex);
            if (piece.empty())
                ended = true;
            else if (pieces++ == 0)
                first = std::chrono::steady_clock::now();
            changed.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ended || (stop_after_first && pieces > 0); });
        }
        bridge.stop();
        return {pieces, std::chrono::duration<double>(first - start).count()};
    }

    TempDir dir;
    AIBridge bridge;
    std::mutex mutex;
    std::condition_variable changed;
};

// One loaded bridge per thread count (0: the library's default).
Bench& bench(int threads)
{
    static std::map<int, std::unique_ptr<Bench>> benches;
    auto& b = benches[threads];
    if (!b)
        b = std::make_unique<Bench>(threads);
    return *b;
}

void BM_AnswerTokensPerSecond(benchmark::State& state)
{
    int64_t tokens = 0;
    for (auto _ : state)
        tokens += bench(int(state.range(0))).answer("Hello", false).first;
    state.SetItemsProcessed(tokens);
}
BENCHMARK(BM_AnswerTokensPerSecond)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prompt of state.range(0) tokens (letters; two tokens go to the start and the space);
// state.range(1) threads.
void BM_TimeToFirstPiece(benchmark::State& state)
{
    const std::string prompt(size_t(state.range(0) - 2), 'a');
    for (auto _ : state)
        state.SetIterationTime(bench(int(state.range(1))).answer(prompt, true).second);
}
BENCHMARK(BM_TimeToFirstPiece)->ArgsProduct({{7, 400}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
