// Seeds a testnet account's strategies for the real-window tests, through the same
// code the application uses.
//   strategy_tool seed DATA_DIR ACCOUNT   two strategies; the first has nested blocks,
//                                         variables and a run log of 500 lines (125
//                                         tick blocks of a header and three lines)
//   strategy_tool blocks DATA_DIR ACCOUNT TITLE   prints the stored block count of TITLE
//   strategy_tool app-state PATH INDEX TITLE   an app_state.txt selecting account INDEX,
//                                         the Strategies tab and the strategy TITLE
#include "core/app_state.h"
#include "strategy/block_tree.h"
#include "strategy/script_generator.h"
#include "strategy/strategy_files.h"
#include "strategy/strategy_json.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

AlgoBlock make(BlockType type)
{
    AlgoBlock b;
    b.type = type;
    return b;
}

std::vector<AlgoWindow> seeded()
{
    AlgoWindow a;
    a.title = "NESTED";
    a.strategy_id = 1001;
    a.side = 0;
    a.show_s = true;
    StrategyVariable v;
    copy_to_text_buffer(v.n, "qty");
    a.vars.push_back(v);
    AlgoBlock outer = make(BlockType::IF);
    outer.p1 = 0;
    outer.p2 = 4;
    outer.m_val = 50000;
    AlgoBlock inner = make(BlockType::IF);
    inner.p1 = 4; // PRISM
    AlgoBlock signal = make(BlockType::SIGNAL);
    signal.s_t = 0;
    inner.children = {signal, make(BlockType::WAIT)};
    AlgoBlock var = make(BlockType::VAR);
    var.c_s = "qty";
    outer.children = {inner, var};
    a.blocks = {make(BlockType::WAIT), outer, make(BlockType::CMD)};
    a.script = ScriptGenerator::generate(a.blocks, a);

    AlgoWindow b;
    b.title = "SECOND";
    b.strategy_id = 1002;
    b.side = 1;
    b.show_set = true;
    b.set_h = 330.0f;
    b.sb_a = true;
    b.sb_v = 250;
    b.sb_r = 120.5;
    b.vars.push_back(v);
    StrategyVariable unnamed;
    b.vars.push_back(unnamed);
    b.script = ScriptGenerator::generate(b.blocks, b);
    return {a, b};
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "seed" && argc == 4) {
        std::string dir = argv[2];
        if (!dir.empty() && dir.back() != '/')
            dir += '/';
        StrategyFiles files(dir, "unused", [](const std::string&) { return true; });
        const std::vector<AlgoWindow> list = seeded();
        if (!files.save_strategies(argv[3], strategies_to_json_text(list, 0.0f, 1.0f)))
            return 1;
        for (int b = 0; b < 125; ++b) {
            char header[64];
            std::snprintf(header, sizeof header, "14.12.2026 12:%02d:%02d | 50000.00 (+0.10%%)", b / 60, b % 60);
            files.append_log(argv[3], "NESTED", header);
            for (int i = 0; i < 3; ++i)
                files.append_log(argv[3], "NESTED", "tick " + std::to_string(b) + " line " + std::to_string(i));
        }
        return 0;
    }
    if (cmd == "blocks" && argc == 5) {
        std::string dir = argv[2];
        if (!dir.empty() && dir.back() != '/')
            dir += '/';
        StrategyFiles files(dir, "unused", [](const std::string&) { return true; });
        const StrategiesRead read = strategies_from_json_text(files.load_strategies(argv[3]).text, 1.0f);
        for (const AlgoWindow& w : read.strategies) {
            if (w.title == argv[4]) {
                std::printf("%zu\n", count_blocks_recursive(w.blocks));
                return 0;
            }
        }
        return 1;
    }
    if (cmd == "app-state" && argc == 5) {
        AppState state;
        state.active_account = std::atoi(argv[3]);
        state.active_tab = 1;
        state.selected_strategy = argv[4];
        return SaveAppStateTo(argv[2], state, 1.0f) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: strategy_tool seed DATA_DIR ACCOUNT | blocks DATA_DIR ACCOUNT TITLE | app-state PATH INDEX TITLE\n");
    return 2;
}
