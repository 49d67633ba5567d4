// CPU time of one headless frame of the Strategies tab at 1920 x 1080: a strategy of
// 200 blocks (nested IFs every tenth block) with its script pane shown, a 500-line
// run log, and a client holding 2,000 orders on the strategy's symbol. And the saving
// thread's (the UI thread's) CPU time of one save of 5 such strategies; the writer
// thread's work is not counted. The frame's counters: its vertices and filled pixels.
#include "bench/frame_timing.h"
#include "bench/headless_context.h"
#include "strategy/run_log_parser.h"
#include "strategy/script_generator.h"
#include "ui/ui_style.h"
#include "windows/strategy/node_chain_editor_view.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

AlgoWindow big_strategy()
{
    AlgoWindow w;
    w.title = "BENCH";
    w.strategy_id = 7;
    w.show_s = true;
    StrategyVariable v;
    copy_to_text_buffer(v.n, "qty");
    w.vars.push_back(v);
    const BlockType kinds[] = {BlockType::SIGNAL, BlockType::WAIT, BlockType::CMD, BlockType::VAR};
    int made = 0;
    while (made < 200) {
        AlgoBlock cond;
        cond.type = BlockType::IF;
        ++made;
        for (int k = 0; k < 9 && made < 200; ++k, ++made) {
            AlgoBlock b;
            b.type = kinds[k % 4];
            cond.children.push_back(b);
        }
        w.blocks.push_back(cond);
    }
    for (int i = 0; i < 500; ++i)
        w.run_log.push_back(parse_log_line_into_segments("[12:00:" + std::to_string(10 + i % 50) + "] tick " +
                                                         std::to_string(i) + " price 50000.00 (+0.10%)"));
    w.script = ScriptGenerator::generate(w.blocks, w);
    return w;
}

void BM_StrategiesTabFrame(benchmark::State& st)
{
    HeadlessContext ui(ImVec2(700, 500));
    global_scale = 1.0f;
    NodeChainEditor editor;
    editor.strategies = {big_strategy()};
    BinanceClient client;
    for (int i = 0; i < 2000; ++i) {
        Order o;
        o.orderId = i + 1;
        o.symbol = "BTCUSDT";
        o.side = i % 2 ? "SELL" : "BUY";
        o.price = 50000 + i;
        o.amount = 0.01;
        o.filled = true;
        o.strategy_id = i % 3 == 0 ? 7 : 0;
        o.parent_order_id = i % 2 ? i : 0;
        client.orders.push_back(o);
    }
    NodeChainEditorView view(editor, {});
    AppState state;
    state.selected_strategy = "BENCH";
    for (auto _ : st) {
        ImGui::NewFrame();
        view.render(&client, state);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    count_drawn(st);
}
BENCHMARK(BM_StrategiesTabFrame)->Unit(benchmark::kMicrosecond);

void BM_SaveFiveStrategiesOf200Blocks(benchmark::State& st)
{
    NodeChainEditor editor;
    editor.write_file = [](const std::string&, const std::string& text) {
        benchmark::DoNotOptimize(text.data());
        return true;
    };
    for (int i = 0; i < 5; ++i) {
        AlgoWindow w = big_strategy();
        w.title = "BENCH " + std::to_string(i);
        w.strategy_id = 100 + static_cast<uint64_t>(i);
        editor.strategies.push_back(std::move(w));
    }
    editor.account = "bench";
    editor.loaded = true;
    for (auto _ : st)
        editor.save();
    editor.flush();
}
BENCHMARK(BM_SaveFiveStrategiesOf200Blocks)->Unit(benchmark::kMicrosecond);

} // namespace
