// The world map's hot paths: reading the real countries file (parse, ear
// clipping, shared-edge arcs) as the loader does once, and one map frame built
// headlessly (ImGui context with a font atlas, no GL) at 1920 x 1080, at the fit
// zoom and at the largest zoom.
#include "windows/world/world_window.h"
#include "world/map_data.h"

#include "bench/headless_context.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read_data(const char* name)
{
    const auto path = std::filesystem::path(__FILE__).parent_path() / "../tests/data/natural-earth" / name;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string& countries_text()
{
    static const std::string text = read_data("ne_110m_admin_0_countries.geojson");
    return text;
}

const std::string& cities_text()
{
    static const std::string text = read_data("ne_110m_populated_places.geojson");
    return text;
}

void BM_LoadCountries(benchmark::State& state)
{
    size_t arcs = 0;
    for (auto _ : state) {
        const CountryMap map = parse_countries(countries_text());
        arcs = map.arcs.size();
        benchmark::DoNotOptimize(arcs);
    }
    state.counters["arcs"] = (double)arcs;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)countries_text().size());
}
BENCHMARK(BM_LoadCountries)->Unit(benchmark::kMillisecond);

// Arg 0: the fit zoom; arg 1: zoom 10 over Europe. A city is selected, so the
// info panel is drawn too.
void BM_MapFrame(benchmark::State& state)
{
    HeadlessContext context(ImVec2(1000, 500));
    WorldWindow window(WorldWindow::Download::Later);
    window.map.load_from_text(countries_text(), cities_text());
    window.selected_city = 0;
    AppState app_state;
    auto frame = [&] {
        ImGui::NewFrame();
        window.render(app_state);
        ImGui::Render();
    };
    frame();
    if (state.range(0) == 1) {
        window.view.zoom = 10.0f;
        const MapVec paris = window.view.project(48.86, 2.35, {});
        window.view.pan = {window.view.pan.x - paris.x + 960.0f, window.view.pan.y - paris.y + 500.0f};
    }
    frame();
    for (auto _ : state) {
        frame();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    state.counters["zoom"] = window.view.zoom;
    state.counters["vertices"] = (double)ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_MapFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
