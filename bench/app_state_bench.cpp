// Reading app_state.txt at start-up: a file as the writer writes it, the same with
// two lines lost, the longest file the writer makes (4,096 stored rectangles)
// whole and damaged, and 10,000 lines of junk after a whole file; and the same for
// a file of version 13, the layout users' files still have (every rectangle count
// near the damage is aligned).
#include "core/app_state.h"
#include "../tests/support/app_state_v13.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

AppState Layout(int stored_rects)
{
    AppState s;
    s.chart_span = 86400;
    s.ob_width = 310.5f;
    s.selected_strategy = "Grid bot";
    for (int i = 0; i < stored_rects; ++i)
        s.rect_list.push_back({static_cast<float>(i), 2, 300, 400});
    s.settings_rect = {1, 2, 300, 400};
    s.desk_rect = {1200, 60, 520, 700};
    s.market_rect = {48, 60, 1100, 650};
    s.active_account = 0;
    return s;
}

// The text without its `line`-th line (1-based).
std::string Without(const std::string& text, int line)
{
    size_t from = 0;
    for (int i = 1; i < line; ++i)
        from = text.find('\n', from) + 1;
    return text.substr(0, from) + text.substr(text.find('\n', from) + 1);
}

void Read(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        AppState s;
        AppStateReadReport report;
        AppStateFromText(text, s, &report);
        benchmark::DoNotOptimize(s.active_account);
    }
}

void BM_ReadWhole(benchmark::State& state) { Read(state, AppStateToText(Layout(0), 1.0f)); }
void BM_ReadTwoLinesLost(benchmark::State& state)
{
    Read(state, Without(Without(AppStateToText(Layout(0), 1.0f), 4), 3));
}
void BM_ReadLongestWhole(benchmark::State& state) { Read(state, AppStateToText(Layout(kMaxStoredRects), 1.0f)); }
void BM_ReadLongestTwoLinesLost(benchmark::State& state)
{
    Read(state, Without(Without(AppStateToText(Layout(kMaxStoredRects), 1.0f), 2000), 5));
}
void BM_ReadJunkTail(benchmark::State& state)
{
    std::string text = AppStateToText(Layout(0), 1.0f);
    for (int i = 0; i < 10000; ++i)
        text += "1 2 3 4\n";
    Read(state, text);
}

void BM_ReadOlderWhole(benchmark::State& state) { Read(state, AppStateV13Text(Layout(0), 1.0f)); }
void BM_ReadOlderTwoLinesLost(benchmark::State& state)
{
    Read(state, Without(Without(AppStateV13Text(Layout(0), 1.0f), 4), 3));
}
void BM_ReadOlderLongestWhole(benchmark::State& state) { Read(state, AppStateV13Text(Layout(kMaxStoredRects), 1.0f)); }
void BM_ReadOlderLongestTwoLinesLost(benchmark::State& state)
{
    Read(state, Without(Without(AppStateV13Text(Layout(kMaxStoredRects), 1.0f), 2000), 5));
}
void BM_ReadOlderJunkTail(benchmark::State& state)
{
    std::string text = AppStateV13Text(Layout(0), 1.0f);
    for (int i = 0; i < 10000; ++i)
        text += "1 2 3 4\n";
    Read(state, text);
}

} // namespace

BENCHMARK(BM_ReadWhole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadTwoLinesLost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadLongestWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLongestTwoLinesLost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJunkTail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOlderWhole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadOlderTwoLinesLost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadOlderLongestWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOlderLongestTwoLinesLost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOlderJunkTail)->Unit(benchmark::kMillisecond);
