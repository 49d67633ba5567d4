#pragma once
// The portfolio tab: "ASSETS", one card per balance of the active account (amount,
// price, value, a stacked bar of free, pending-sell and pending-buy amounts, and
// the pending orders when expanded), and "ORDER HISTORY", the account's orders in
// a clipped table, followed on request by the older orders kept beside its file.
// On a testnet account both carry "[LOCAL SIMULATION]" with RESET and CLEAR, each
// asked first through the confirmation dialog. While the account's balances and
// orders are being read off the UI thread the spinner shows; a damaged account
// file is said in red with the name of its kept copy. One instance, the global
// `portfolio_window`; UI thread only.
#include "core/app_state.h"
#include "exchange/binance_client.h"
#include "exchange/older_orders.h"
#include "ui/spinner.h"
#include "windows/market/portfolio_logic.h"

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class PortfolioWindow {
public:
    void render(AppState& app_state, BinanceClient& client);

    // The history's first-use width (current font and scale): every column shows whole.
    static float history_default_width();

    std::set<std::string> expanded; // assets whose cards are expanded
    WinUI::SpinnerStrip loading_strip; // "loading.png", set once by main

private:
    struct Card {
        Balance balance;
        PortfolioLogic::PendingOrders pending;
    };

    void render_assets(AppState& app_state, BinanceClient& client, bool testnet);
    void render_history(AppState& app_state, BinanceClient& client, bool testnet);
    void draw_card(BinanceClient& client, const Card& card);
    // What a card's legend rows share: whether the card is expanded, the x its line
    // starts at, and the price decimals of its pair for the orders it lists.
    struct Legend {
        bool expanded = false;
        float line_x = 0.0f;
        int price_decimals = -1;
    };
    void legend_row(const Legend& legend, const ImVec4& colour, const std::string& amount_text, const char* label,
                    const std::vector<Order>& orders, bool not_last) const;
    bool draw_read_state(BinanceClient& client) const; // true: nothing else to draw
    // A live account's "read 14:02" (", reading again..." while it is); "" before any read.
    static std::string read_age_text(BinanceClient& client);
    // The order history's: when its list was last read whole, and a read running or cut
    // short, or waiting long (`waiting`) for the exchange's request limit.
    static std::string history_age_text(BinanceClient& client, std::optional<std::chrono::seconds> waiting,
                                        std::optional<int64_t> banned_until);
    void draw_read_age(const char* title, const std::string& text) const; // in a live header, on the right
    static void draw_file_notice(BinanceClient& client); // a damaged account file and where it is kept
    void draw_older_footer(BinanceClient& client, const OlderOrders::Status& older);
    // Below the table, across the window: which older parts could not be read.
    static float older_problem_height(const OlderOrders::Status& older);
    static void draw_older_problem(const OlderOrders::Status& older);
    static void ask_reset(BinanceClient& client);
    static void ask_clear(BinanceClient& client);

    int last_frame_ = -2;         // the frame last drawn: a gap means the tab was just opened
    std::string read_age_;        // this frame's read_age_text (live accounts)
    std::string history_age_;     // this frame's history_age_text (live accounts)
    std::string weight_wait_;     // this frame's reason a read waits long ("" when none)
    std::string ban_;             // this frame's ban of this address by the exchange ("" when none)
    std::vector<Card> cards_;     // reused each frame
    std::vector<Order> visible_;  // the history rows of one clipper step
    OlderOrders older_;           // the history's older orders, read when asked for
    std::vector<std::pair<std::string, int64_t>> cancel_; // (symbol, id) cancels confirmed without a dialog this frame
};
