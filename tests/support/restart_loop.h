#pragma once
// The restart loop of a window test: STORM runs cmd('RUN', 'BUYER') on every other
// pass; BUYER (a 100 USDT budget) buys 0.001 BTC and stops itself. BUYER comes first in
// the list, so between passes it is running after one pass and stopped after the next:
// its running flag flips under the cursor, as it does in the real window. The passes
// run on the test's thread between frames, with a fake clock and exchange; the windows
// under test call run_toggled and stop_held as main wires them.
#include "strategy/strategy_executor.h"
#include "strategy/strategy_order_callback.h"
#include "tests/support/fake_strategy_market.h"
#include "tests/support/headless_imgui.h"
#include "ui/confirm_dialog.h"
#include "windows/strategy/editor_logic.h"

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace TestSupport {

class RestartLoop {
public:
    explicit RestartLoop(NodeChainEditor& editor) : editor_(editor), executor_(editor, engine_, clock_)
    {
        engine_.init();
        engine_.set_order_callback(order_callback_for(market_, editor_.strategies));
        executor_.set_script_source([](const AlgoWindow& s) { return s.script; });
        executor_.set_saver({});
        executor_.set_log_appender([this](const std::string&, const std::string& title, const std::string& line) {
            if (title == "BUYER")
                buyer_log.push_back(line);
            else
                storm_log.push_back(line);
        });
        clock_.set(0, 12, 0);
        market_.clock = &clock_;
    }

    // BUYER stopped, STORM started by the user; nothing run yet.
    void reset()
    {
        auto guard = editor_.lock_strategies();
        AlgoWindow buyer;
        buyer.title = "BUYER";
        buyer.strategy_id = 101;
        buyer.side = 1;
        buyer.l_f_i = 3; // NONE
        buyer.sb_a = true;
        buyer.sb_v = buyer.sb_r = 100.0;
        buyer.script = "order('BUY', 0.001, 0, false) cmd('STOP', 'SELF')";
        AlgoWindow storm;
        storm.title = "STORM";
        storm.strategy_id = 102;
        storm.l_f_i = 3;
        storm.script = "local n = get_var('n') set_var('n', n + 1) if n % 2 == 0 then cmd('RUN', 'BUYER') end";
        editor_.strategies = {buyer, storm};
        buyer_log.clear();
        storm_log.clear();
        market_.placed.clear();
        market_.orders.clear();
        editor_.strategies[1].running = true;
        executor_.on_strategy_run_toggled(editor_.strategies[1], true);
    }

    void pass()
    {
        clock_.now += 100;
        executor_.run_strategies(market_);
    }

    // What main wires into the windows.
    void run_toggled(AlgoWindow& s, bool run) { executor_.on_strategy_run_toggled(s, run); }
    void stop_held(AlgoWindow& s) { executor_.hold_stop(s); }

    AlgoWindow& buyer() { return editor_.strategies[0]; }
    // A START line of BUYER that says the user started it.
    bool user_started_buyer() const
    {
        for (const std::string& line : buyer_log) {
            if (line.rfind("--- START ", 0) == 0 && line.ends_with(" | USER ---"))
                return true;
        }
        return false;
    }
    // What BUYER bought, in USDT.
    double bought() const
    {
        double sum = 0.0;
        for (const auto& p : market_.placed)
            sum += p.title == "BUYER" ? p.amount * 25000.0 : 0.0;
        return sum;
    }

    // One press of BUYER's Run/Stop button at `at` at random moments of the loop: passes
    // (each followed by a frame of `draw`) before the press, while it is held and after;
    // a STOP question, if one is asked, confirmed a few passes later.
    void press_at_random(HeadlessImGui& ui, ImVec2 at, std::mt19937& random, const std::function<void()>& draw)
    {
        const auto some = [&](int most) { return std::uniform_int_distribution<int>(0, most)(random); };
        const auto passes = [&](int n) {
            for (int i = 0; i < n; ++i) {
                pass();
                ui.frame(draw);
            }
        };
        auto& dialog = WinUI::ConfirmDialog::instance();
        dialog.open = false;
        ui.mouse_move(ImVec2(5, 5));
        passes(3 + some(4));
        ui.mouse_move(at);
        passes(some(2));
        ui.mouse_button(0, true);
        passes(1 + some(3));
        ui.mouse_button(0, false);
        passes(1 + some(2));
        if (dialog.open) {
            EXPECT_EQ(dialog.params.title, "STOP STRATEGY?");
            passes(some(3)); // the question stays open for a few passes
            dialog.params.on_confirm();
            dialog.open = false;
        }
        passes(4);
    }
    // BUYER stopped under the user's hold, never started by the user, within its budget;
    // STORM's RUN refused. The press is one line of the user's stop in BUYER's own log
    // (its END line, or the hold's line when it had ended), and BUYER's SESSION
    // statistics went on across STORM's restarts: every buy counts.
    void expect_stopped_by_the_user()
    {
        EXPECT_FALSE(buyer().running);
        EXPECT_GE(buyer().stop_hold, 0);
        EXPECT_FALSE(user_started_buyer());
        EXPECT_LE(bought(), 100.0);
        ASSERT_FALSE(storm_log.empty());
        EXPECT_EQ(storm_log.back(), "[CMD REFUSED] RUN BUYER: stopped by the user");
        const auto user_stop = [](const std::string& line) {
            return (line.starts_with("--- STOP ") || line.starts_with("--- END ")) &&
                   line.find(" | USER") != std::string::npos;
        };
        EXPECT_EQ(std::count_if(buyer_log.begin(), buyer_log.end(), user_stop), 1);
        const EditorLogic::RunStats stats = EditorLogic::run_stats(market_.orders, buyer());
        EXPECT_GE(stats.all_time.trades, 1);
        EXPECT_EQ(stats.session.trades, stats.all_time.trades);
    }

    std::vector<std::string> buyer_log, storm_log;

private:
    NodeChainEditor& editor_;
    LuaScriptEngine engine_;
    FakeStrategyClock clock_;
    FakeStrategyMarket market_;
    StrategyExecutor executor_;
};

} // namespace TestSupport
