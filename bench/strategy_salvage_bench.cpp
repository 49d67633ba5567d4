// Reading a damaged strategies text: N strategies of a few blocks, each with one stray
// "[" in it (so none reads whole, and each piece runs to the next strategy's start),
// next to the same N strategies undamaged, the same text with a stray "]" after its
// first strategy, and with a NUL in every other strategy's opening key (each of those
// is read past its opening). The time per strategy stays flat as N grows (complexity O(N)).
#include "numbered_strategy.h"
#include "strategy/script_generator.h"
#include "strategy/strategy_json.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

AlgoWindow make_strategy(int index)
{
    AlgoWindow w = numbered_strategy(index);
    AlgoBlock cond;
    AlgoBlock wait;
    wait.type = BlockType::WAIT;
    cond.children = {wait};
    AlgoBlock cmd;
    cmd.type = BlockType::CMD;
    w.blocks = {cond, cmd};
    w.obl[1765600000000 + index] = {100.0, 101.0};
    w.script = ScriptGenerator::generate(w.blocks, w);
    return w;
}

std::string strategies_text(int count)
{
    std::vector<AlgoWindow> list;
    for (int i = 0; i < count; ++i)
        list.push_back(make_strategy(i));
    return strategies_to_json_text(list, 0.0f, 1.0f);
}

// A "[" put just after each strategy's "vars" key: its list then never closes.
std::string with_stray_brackets(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 100);
    size_t from = 0;
    for (size_t at = text.find("\"vars\":"); at != std::string::npos; at = text.find("\"vars\":", at + 1)) {
        out.append(text, from, at + 7 - from);
        out += '[';
        from = at + 7;
    }
    out.append(text, from, std::string::npos);
    return out;
}

// 500 to 8,000 strategies, 2,000 among them.
void sizes(benchmark::internal::Benchmark* b)
{
    for (int n : {500, 1000, 2000, 4000, 8000})
        b->Arg(n);
}

void read_text(benchmark::State& state, const std::string& text)
{
    size_t loaded = 0;
    for (auto _ : state) {
        const StrategiesRead read = strategies_from_json_text(text, 1.0f);
        loaded = read.strategies.size();
        benchmark::DoNotOptimize(loaded);
    }
    state.SetComplexityN(state.range(0));
    state.counters["loaded"] = static_cast<double>(loaded);
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

void BM_ReadStrategiesEachWithAStrayBracket(benchmark::State& state)
{
    read_text(state, with_stray_brackets(strategies_text(static_cast<int>(state.range(0)))));
}
BENCHMARK(BM_ReadStrategiesEachWithAStrayBracket)
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ReadWholeStrategies(benchmark::State& state)
{
    read_text(state, strategies_text(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ReadWholeStrategies)->Apply(sizes)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_ReadStrategiesWithAStrayBracketAfterTheFirst(benchmark::State& state)
{
    std::string text = strategies_text(static_cast<int>(state.range(0)));
    text.insert(text.find("{\"l_c_w\":", 1 + text.find("{\"l_c_w\":")) - 1, "]");
    read_text(state, text);
}
BENCHMARK(BM_ReadStrategiesWithAStrayBracketAfterTheFirst)
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ReadStrategiesEveryOtherWithADamagedOpening(benchmark::State& state)
{
    std::string text = strategies_text(static_cast<int>(state.range(0)));
    size_t k = 0;
    for (size_t at = text.find("{\"l_c_w\":"); at != std::string::npos; at = text.find("{\"l_c_w\":", at + 1)) {
        if (k++ % 2 == 1)
            text[at + 4] = '\0';
    }
    read_text(state, text);
}
BENCHMARK(BM_ReadStrategiesEveryOtherWithADamagedOpening)
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
