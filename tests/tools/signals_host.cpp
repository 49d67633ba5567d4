// Hosts the SIGNALS window in a real window for tests/window/signals_window_test.sh.
// A feeder thread publishes engine signals on a real engine's bus (as engine
// workers do) and feeds candles to a run detector, so the window shows both logs
// filling while it is drawn. The window is titled "Signals Host" and fills a
// 1280x800 screen; closing it the window system's way ends the program with 0.
//
// Standard output: "ready" after the first frames, "signals <n>" once n signals
// have been published. Publishing starts only once a file named "publish" appears
// in the working directory, so the test sees the empty logs however fast frames run.
#include "prism/barman_engine.h"
#include "prism/engine.h"
#include "tests/tools/host_window.h"
#include "ui/ui_style.h"
#include "windows/prism/prism_window.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

constexpr double kMaxRunSeconds = 240.0; // a forgotten host ends itself
constexpr int kSignals = 60;

Prism::PrismSignal make_signal(int i)
{
    static const char* symbols[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT"};
    Prism::PrismSignal s;
    s.symbol = symbols[i % 3];
    s.tf = Prism::tf_at(i % 7);
    s.direction = i % 2 ? Prism::Direction::Long : Prism::Direction::Short;
    s.valid = i % 3 != 2;
    s.entry_type = i % 4 ? "continuation" : "reversal";
    s.price = 30000.0 + 10.0 * i;
    s.score = 40.0 + i % 15;
    s.bars_ago = i % 3;
    for (int c = 0; c < Prism::kCheckCount; ++c)
        s.checks[c].passed = s.valid || c != i % 8;
    if (!s.valid)
        s.checks[i % 8].reason = "Score below threshold";
    return s;
}

// Rising and falling 5-minute bars of one symbol; each new direction ends a run.
void feed_runs(Prism::BarmanEngine& barman)
{
    double price = 100.0;
    for (int i = 0; i < 40; ++i) {
        const bool up = (i / 3) % 2 == 0;
        const double open = price;
        price += up ? 1.0 : -1.0;
        barman.on_new_candle("BNBUSDT", Prism::Timeframe::Min5,
                             Prism::StoredCandle{300'000LL * (i + 1), open, std::max(open, price) + 0.5,
                                                 std::min(open, price) - 0.5, price, 10.0});
    }
}

} // namespace

int main()
{
    Prism::Engine engine;
    Prism::BarmanEngine barman;
    PrismWindow window;
    window.init(&engine, &barman);
    AppState state;

    GLFWwindow* gl_window = HostWindow::open("Signals Host");
    if (!gl_window)
        return 3;
    UIStyle::apply_theme(1.0f);

    std::atomic<bool> stop{false};
    std::thread feeder; // started when the test asks, after it has seen the empty logs
    int frame = 0;
    while (HostWindow::running(gl_window, kMaxRunSeconds)) {
        HostWindow::begin_frame();
        window.render(state);
        HostWindow::end_frame(gl_window, ImVec4(0.106f, 0.114f, 0.137f, 1.0f));
        if (++frame == 30) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
        if (frame >= 30 && !feeder.joinable() && std::filesystem::exists("publish")) {
            feeder = std::thread([&] {
                feed_runs(barman);
                for (int i = 0; i < kSignals && !stop; ++i) {
                    engine.bus().publish(make_signal(i));
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                std::printf("signals %d\n", kSignals);
                std::fflush(stdout);
            });
        }
    }
    stop = true;
    if (feeder.joinable())
        feeder.join();
    window.subscription.unsubscribe();
    return HostWindow::close(gl_window) ? 0 : 4;
}
