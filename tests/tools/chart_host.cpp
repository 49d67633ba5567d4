// Hosts the candlestick chart in a real window, fed through the exchange client by
// the local test exchange, for tests/window/chart_test.sh. The window is titled
// "Chart Host" and fills a 1280x800 screen; closing it the window system's way ends
// the program with status 0.
//
// Standard output, one line per event:
//   ready <candles> <price plot width> <price plot height>   after the first frames
//   view <x min> <x max>                                    whenever the time range moves
//   candles <count>                                         after older history arrived
#include "exchange/binance_client.h"
#include "exchange/symbol_rules.h"
#include "ui/ui_style.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_exchange.h"
#include "tests/tools/host_window.h"
#include "windows/market/chart_view.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr const char* kSymbol = "BTCUSDT";
constexpr const char* kInterval = "1h";
constexpr int64_t kHourMs = 3'600'000;
constexpr int kServedCandles = 1500;
constexpr double kMaxRunSeconds = 240.0; // a forgotten host ends itself

// Hourly candles up to the last closed hour: a slow wave with noise, both rising and
// falling bars, and volumes that vary.
std::vector<Candle> generated_candles()
{
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const int64_t newest = (now / kHourMs - 1) * kHourMs;
    std::vector<Candle> out;
    double close = 30000.0;
    uint32_t seed = 12345;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (double)(seed >> 8) / (double)(1u << 24) - 0.5;
    };
    for (int i = 0; i < kServedCandles; ++i) {
        const double open = close;
        close = open + 120.0 * std::sin(i * 0.05) + 160.0 * noise();
        const double high = std::max(open, close) + 40.0 * (noise() + 0.6);
        const double low = std::min(open, close) - 40.0 * (noise() + 0.6);
        const double volume = 200.0 + 150.0 * std::sin(i * 0.13) + 100.0 * (noise() + 0.5);
        out.push_back(Candle{newest - (int64_t)(kServedCandles - 1 - i) * kHourMs, open, high, low, close, volume});
    }
    return out;
}

// Older candles than the chart's first, prepended; the chart's scroll-left callback.
void load_older(BinanceClient& client, std::vector<Candle>& chart)
{
    bool answered = false;
    std::vector<Candle> page = client.fetch_older_klines(kSymbol, kInterval, chart.front().open_time - 1, answered);
    std::vector<Candle> older;
    for (const Candle& c : page)
        if (c.open_time < chart.front().open_time)
            older.push_back(c);
    if (older.empty())
        return;
    chart.insert(chart.begin(), older.begin(), older.end());
    std::printf("candles %zu\n", chart.size());
    std::fflush(stdout);
}

} // namespace

int main()
{
    TestSupport::TestCa ca;
    TestSupport::TestExchange exchange(ca.issue_localhost_cert());
    exchange.set_klines(kSymbol, kInterval, generated_candles());

    BinanceClient client;
    ExchangeEndpoints endpoints;
    endpoints.rest_host = endpoints.ws_host = "localhost";
    endpoints.rest_port = endpoints.ws_port = exchange.port();
    endpoints.ca_file = ca.cert_file();
    client.configure_endpoints(endpoints);
    std::vector<Candle> candles = client.fetch_rest_klines(kSymbol, kInterval, 0, 0);
    if (candles.empty()) {
        std::fprintf(stderr, "no candles from the test exchange\n");
        return 2;
    }

    GLFWwindow* window = HostWindow::open("Chart Host");
    if (!window)
        return 3;

    ChartViewer chart;
    bool reset_view = false;
    double view_span = 0.0;
    float ratios[2] = {0.75f, 0.25f};
    double shown_min = 0.0, shown_max = 0.0;
    int frame = 0;
    const auto on_scroll_left = [&] { load_older(client, candles); };

    while (HostWindow::running(window, kMaxRunSeconds)) {
        HostWindow::begin_frame();

        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->Pos);
        ImGui::SetNextWindowSize(viewport->Size);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, UIStyle::global.window_bg);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("Market Chart", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        chart.render(kSymbol, candles, kInterval, (float)candles.back().close, {}, on_scroll_left, reset_view,
                     view_span, ratios, nullptr);
        ImGui::End();
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor();

        HostWindow::end_frame(window, ImVec4(0.0f, 0.0f, 0.0f, 1.0f));

        if (++frame == 30)
            std::printf("ready %zu %.0f %.0f\n", candles.size(), chart.plot_size[0], chart.plot_size[1]);
        if (frame >= 30 && (chart.limits[0] != shown_min || chart.limits[1] != shown_max)) {
            shown_min = chart.limits[0];
            shown_max = chart.limits[1];
            std::printf("view %.3f %.3f\n", shown_min, shown_max);
        }
        std::fflush(stdout);
    }
    const bool closed = HostWindow::close(window);
    exchange.stop();
    return closed ? 0 : 4;
}
