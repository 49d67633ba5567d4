// CPU time of one chart frame built headlessly (ImGui context with a font atlas,
// no GL): NewFrame, the chart window with the mouse over the price pane, Render.
#include "bench/frame_timing.h"
#include "bench/headless_context.h"
#include "windows/market/chart_view.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kIv = 60.0;

std::vector<Candle> make_candles(int count)
{
    std::vector<Candle> out;
    out.reserve(count);
    const double newest = 1'700'000'000.0 - std::fmod(1'700'000'000.0, kIv);
    for (int i = 0; i < count; ++i) {
        const double t = newest - (count - 1 - i) * kIv;
        const double mid = 30000.0 + 500.0 * std::sin(i * 0.01) + 40.0 * std::sin(i * 0.7);
        const bool rising = (i * 7919) % 3 != 0;
        out.push_back(Candle{(int64_t)(t * 1000.0), rising ? mid - 5 : mid + 5, mid + 12, mid - 11,
                             rising ? mid + 5 : mid - 5, 10.0 + (i * 31) % 17});
    }
    return out;
}

void BM_ChartFrame(benchmark::State& state)
{
    const int visible = (int)state.range(0);
    HeadlessContext context(ImVec2(900, 400));
    const std::vector<Candle> candles = make_candles(visible + 100);
    ChartViewer chart;
    bool reset_view = true;
    double view_span = (visible + 5) * kIv; // a reset shows this many bars incl. 5 empty ones on the right
    float ratios[2] = {0.75f, 0.25f};
    const float price = (float)candles.back().close;
    run_frames(state, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1920, 1080));
        ImGui::Begin("Market Chart", nullptr, ImGuiWindowFlags_NoDecoration);
        chart.render("BTCUSDT", candles, "1m", price, {}, {}, reset_view, view_span, ratios, nullptr);
        ImGui::End();
    });
    state.counters["slice"] = (double)chart.xs.size();
    state.SetComplexityN(visible);
}

BENCHMARK(BM_ChartFrame)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

} // namespace
