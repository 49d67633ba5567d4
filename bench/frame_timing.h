#pragma once
// Times headless ImGui frames (NewFrame, `draw`, Render) for a benchmark. Two
// frames run untimed first, so windows have settled their size and layout.
#include <benchmark/benchmark.h>
#include <imgui.h>

template <class Draw>
void run_frames(benchmark::State& state, Draw&& draw)
{
    auto frame = [&] {
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    };
    frame();
    frame();
    for (auto _ : state) {
        frame();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
}
