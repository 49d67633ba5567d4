#pragma once
// The "TRADING DESK" window of the market tab: the chart symbol's strategies with
// their run/stop buttons, the account's orders on that symbol (a click selects one
// for the chart's overlay; pending ones can be cancelled), and the manual order
// entry of the local simulation (BUY/SELL, price, amount, a percentage slider,
// "OPEN ORDER"), usable on testnet accounts only. Its layout, entry fields and
// selection live in AppState. One instance, the global `strategies_window`; UI
// thread only.
#include "core/app_state.h"
#include "exchange/binance_client.h"
#include "strategy/node_chain_editor.h"
#include "ui/press_latch.h"
#include "windows/market/desk_logic.h"

#include <functional>
#include <string>
#include <vector>

// What the desk calls out to; main wires them. Unset ones are skipped.
struct DeskActions {
    // The execution thread's bookkeeping of a start or stop; called with the strategy
    // list guard held, right after `running` was flipped.
    std::function<void(AlgoWindow&, bool)> run_toggled;
    // The user's STOP of a strategy that a script or its schedule stopped while the
    // confirmation was open: it holds as if it had stopped it (guard held).
    std::function<void(AlgoWindow&)> stop_held;
    // Makes sure the editor holds the account's strategies (account name, watch list).
    std::function<void(const std::string&, const std::vector<std::string>&)> ensure_loaded;
    // Whether the accounts list holds any account: with none active, the desk then
    // says to choose one rather than to add one.
    std::function<bool()> accounts_exist;
};

class StrategiesWindow {
public:
    void render(BinanceClient& client, AppState& app_state, NodeChainEditor& editor, const DeskActions& actions);

    // The text of the last "OPEN ORDER": what was placed (once the account file holds
    // it), or why nothing was.
    const std::string& last_outcome() const { return last_outcome_; }

    // What a press on the run button of the strategy with runtime id `id` does, by what
    // the button showed when the press began (`stopping`: Stop), never by what the
    // strategy did since: a Stop stops it, or, when a script or its schedule stopped it
    // meanwhile, holds it (stop_held); a Run starts it only while it is stopped and may
    // run. False when nothing changed.
    static bool toggle_run(NodeChainEditor& editor, int64_t id, bool stopping, const DeskActions& actions);

    // The first-use width (current font and scale): the orders table shows every column whole.
    static float default_width();

private:
    void collect(BinanceClient& client, NodeChainEditor& editor, const std::string& symbol);
    void draw_strategy_list(AppState& app_state, NodeChainEditor& editor, const DeskActions& actions, float height);
    void draw_splitter(AppState& app_state, float space);
    void draw_order_table(BinanceClient& client, AppState& app_state, bool testnet, float height);
    // `why_not`: why the entry cannot be used, shown on hover while `testnet` is false.
    void draw_order_entry(BinanceClient& client, AppState& app_state, const std::string& symbol, bool testnet,
                          const char* why_not);
    void open_order(BinanceClient& client, AppState& app_state, const std::string& symbol,
                    const DeskLogic::EntryCheck& check);
    // Clears what the entry's texts no longer belong to after an account switch or a
    // change of the chart symbol.
    void follow_scope(AppState& app_state, const std::string& account, const std::string& symbol);
    void settle_outcome(BinanceClient& client);
    void draw_outcome_line(BinanceClient& client);
    void draw_no_account(const char* text);

    // Per-frame copies, taken under one short lock each.
    std::vector<DeskLogic::DeskStrategy> strategies_;
    std::vector<Order> symbol_orders_;
    std::vector<Order> rows_;

    DeskLogic::EntryScope scope_; // the account and chart symbol of the previous frame
    DeskLogic::PressGate gate_;   // OPEN ORDER takes one press per order
    WinUI::PressLatch<bool> run_press_; // the strategies' run buttons, by runtime id: true is Stop
    int last_tab_ = -1;        // AppState::order_side of the previous frame
    double slider_pct_ = 0.0;  // the slider's position
    std::string prefilled_text_; // the market price written into the price field; "" when none
    std::string last_outcome_;
    std::string done_outcome_;  // what last_outcome_ becomes once the order is saved
    uint64_t pending_save_ = 0; // the save ticket of the order placed last; 0 when none is awaited
};
