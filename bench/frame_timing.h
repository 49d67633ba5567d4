#pragma once
// Times headless ImGui frames (NewFrame, `draw`, Render) for a benchmark. Two
// frames run untimed first, so windows have settled their size and layout. The
// counters say what the last frame asks of a renderer: its vertices and the
// thousands of pixels its triangles fill (each layer counted), which a software
// renderer pays for on top of the time measured here.
#include "tests/support/drawn_vertices.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

// The last frame's vertices and filled pixels (in thousands) as the benchmark's counters.
inline void count_drawn(benchmark::State& state)
{
    const ImDrawData* data = ImGui::GetDrawData();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    state.counters["vertices"] = data->TotalVtxCount;
    state.counters["kpixels"] = covered_pixels(data, ImRect(0.0f, 0.0f, display.x, display.y)) / 1000.0;
}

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
    count_drawn(state);
}
