// The local model's answer speed with a real tokeniser (llama.cpp's SentencePiece
// vocabulary) on the advice question of 80 candles at today's prices, at 1, 2 and 4
// compute threads and 0 (the default):
// - tokens per second while the answer streams (first piece to last), and
// - the time from a request to its first text (choosing the prompt that fits,
//   decoding it, the first token).
// "Test" is the test model's size (2 layers of width 64: the bridge's and llama.cpp's
// own overhead); "Medium" is 60 M parameters in F32 (8 layers of width 512), a small
// stand-in for a real model, whose answers are cut after kMediumPieces tokens.
#include "advice/advice_prompt.h"
#include "advice/ai_bridge.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_llama_model.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr int kMediumPieces = 64;

std::vector<std::string> advice_prompts()
{
    std::vector<Candle> candles;
    for (int i = 0; i < 80; ++i) {
        const double base = 64000.0 + 37.5 * i;
        candles.push_back(Candle{int64_t(i) * 3600000, base, base + 120.4, base - 95.2, base + 30.1, 12.0});
    }
    return AdvicePrompt::candidates("BTCUSDT", "1h", candles);
}

struct Timing {
    int pieces = 0;
    double to_first = 0.0;  // seconds from the request to the first piece
    double streaming = 0.0; // seconds from the first piece to the last
};

class Bench {
public:
    Bench(bool medium, int threads)
    {
        TinyLlamaModel::Options options;
        options.vocabulary_file = TinyLlamaModel::kSpmVocabulary;
        if (medium) {
            options.embd = 512;
            options.feed_forward = 1536;
            options.layers = 8;
            options.heads = 8;
        }
        if (!TinyLlamaModel::write(dir.file("model.gguf"), options) || !bridge.init(dir.file("model.gguf"), threads))
            throw std::runtime_error("the benchmark model did not load");
    }
    // Runs one answer until it ends, or until `max_pieces` have come.
    Timing answer(const std::vector<std::string>& prompts, int max_pieces)
    {
        Timing t;
        bool ended = false;
        std::chrono::steady_clock::time_point first, last;
        const auto start = std::chrono::steady_clock::now();
        bridge.generate(prompts, [&](const std::string& piece) {
            std::lock_guard lock(mutex);
            if (piece.empty()) {
                ended = true;
            } else {
                last = std::chrono::steady_clock::now();
                if (t.pieces++ == 0)
                    first = last;
            }
            changed.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ended || t.pieces >= max_pieces; });
        }
        bridge.stop();
        t.to_first = std::chrono::duration<double>(first - start).count();
        t.streaming = std::chrono::duration<double>(last - first).count();
        return t;
    }

    TempDir dir;
    AIBridge bridge;
    std::mutex mutex;
    std::condition_variable changed;
};

// One loaded bridge per model and thread count.
Bench& bench(bool medium, int threads)
{
    static std::map<std::pair<bool, int>, std::unique_ptr<Bench>> benches;
    auto& b = benches[{medium, threads}];
    if (!b)
        b = std::make_unique<Bench>(medium, threads);
    return *b;
}

void tokens_per_second(benchmark::State& state, bool medium)
{
    const auto prompts = advice_prompts();
    int64_t tokens = 0;
    int64_t answers = 0;
    for (auto _ : state) {
        ++answers;
        const Timing t = bench(medium, int(state.range(0))).answer(prompts, medium ? kMediumPieces : INT_MAX);
        tokens += t.pieces - 1; // the first piece starts the clock
        state.SetIterationTime(t.streaming);
    }
    state.SetItemsProcessed(tokens);
    state.counters["tokens_per_answer"] = double(tokens) / double(answers);
}

void time_to_first_text(benchmark::State& state, bool medium)
{
    const auto prompts = advice_prompts();
    for (auto _ : state)
        state.SetIterationTime(bench(medium, int(state.range(0))).answer(prompts, 1).to_first);
}

void BM_TestModelTokensPerSecond(benchmark::State& state) { tokens_per_second(state, false); }
void BM_TestModelTimeToFirstText(benchmark::State& state) { time_to_first_text(state, false); }
void BM_MediumModelTokensPerSecond(benchmark::State& state) { tokens_per_second(state, true); }
void BM_MediumModelTimeToFirstText(benchmark::State& state) { time_to_first_text(state, true); }

#define ADVICE_BENCH(name) \
    BENCHMARK(name)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)
ADVICE_BENCH(BM_TestModelTokensPerSecond);
ADVICE_BENCH(BM_TestModelTimeToFirstText);
ADVICE_BENCH(BM_MediumModelTokensPerSecond)->Iterations(3);
ADVICE_BENCH(BM_MediumModelTimeToFirstText)->Iterations(3);

} // namespace
