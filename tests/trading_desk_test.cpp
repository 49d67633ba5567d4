// ctest-libs: windows test_support
// The trading desk: the order filter, heights, insufficient check, slider and
// the entry's verdict (market, limit or refused with a reason, live prices, refused
// pastes, the symbol's tick and step), what an account or symbol change clears and
// the one-press gate as tables;
// drawn headless: the run gate shared with the editor, confirmations that act on
// what they asked about, row selection, paper orders placed from the entry and
// reported once saved, bad entries refused, pasted texts kept as pasted, a typed
// price that the market price never replaces, the entry across symbol changes, an
// account switch, a double click and a refused paste, an amount never carried to
// another coin, what is booked is what is shown, orders while the stream is lost,
// no account, and the orders table's columns at first use.
#include "core/number_text.h"
#include "windows/market/desk_logic.h"
#include "windows/market/trading_desk.h"
#include "tests/support/headless_imgui.h"
#include "tests/support/restart_loop.h"
#include "tests/support/table_columns.h"
#include "tests/support/app_font.h"
#include "tests/support/disabled_look.h"
#include "tests/support/drawn_text.h"
#include "tests/support/drawn_vertices.h"
#include "windows/market/market_colors.h"
#include "ui/ui_style.h"
#include "core/accounts.h"
#include "core/data_directory.h"
#include "ui/confirm_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

using namespace DeskLogic;

namespace {

Order order(int64_t id, const char* side, bool active, bool filled, const char* strategy = "")
{
    Order o;
    o.orderId = id;
    o.symbol = "BTCUSDT";
    o.side = side;
    o.active = active;
    o.filled = filled;
    o.canceled = !active && !filled;
    o.strategy_name = strategy;
    o.amount = 1.0;
    o.price = 100.0;
    o.time = 1700000000000 + id;
    return o;
}

std::vector<int64_t> ids(const std::vector<Order>& orders)
{
    std::vector<int64_t> out;
    for (const auto& o : orders)
        out.push_back(o.orderId);
    return out;
}

TEST(DeskLogic, OrderFilterPerStrategy)
{
    const std::vector<Order> orders = {
        order(9, "BUY", true, false),           // pending: always listed
        order(8, "SELL", false, true, "Other"), // a filled sell: answered by buy strategies
        order(7, "BUY", false, true, "Other"),  // a filled buy: answered by sell strategies
        order(6, "BUY", false, true, "Grid"),   // tagged
        order(5, "SELL", false, false, "Other"), // cancelled, another's: never listed
        order(4, "SELL", false, false, "Grid"), // cancelled but tagged
        // The trader's own orders: listed whatever the strategies answer (a filled
        // manual BUY once vanished beside a buy strategy).
        order(3, "BUY", false, true),
        order(2, "SELL", false, false),
    };
    const DeskStrategy buy{1, "Grid", 1, false, true, "", "", ""};
    const DeskStrategy sell{2, "Dip", 0, false, true, "", "", ""};
    EXPECT_EQ(ids(table_orders(orders, {})), (std::vector<int64_t>{9, 8, 7, 6, 5, 4, 3, 2}));
    EXPECT_EQ(ids(table_orders(orders, {buy})), (std::vector<int64_t>{9, 8, 6, 4, 3, 2}));
    EXPECT_EQ(ids(table_orders(orders, {sell})), (std::vector<int64_t>{9, 7, 6, 3, 2}));
    // The first strategy's matches in order, then the second's not yet listed.
    EXPECT_EQ(ids(table_orders(orders, {buy, sell})), (std::vector<int64_t>{9, 8, 6, 4, 3, 2, 7}));
}

TEST(DeskLogic, Heights)
{
    struct Case {
        float space, stored;
        bool strategies, rows;
        float list;
        bool splitter;
        float table;
    };
    const Case cases[] = {
        {400, 120, true, true, 276, true, 120},
        {400, 0, true, true, 276, true, 120},   // unset: 120
        {400, 10, true, true, 336, true, 60},   // at least 60
        {400, 900, true, true, 40, true, 356},  // at most space - 44
        {400, 120, true, false, 400, false, 0},
        {400, 120, false, true, 0, false, 400},
        {30, 120, false, true, 0, false, 60},
        {400, 120, false, false, 0, false, 0},
    };
    for (const auto& c : cases) {
        const auto h = layout_heights(c.space, c.stored, c.strategies, c.rows, 1.0f);
        EXPECT_FLOAT_EQ(h.list, c.list) << c.space << " " << c.stored;
        EXPECT_EQ(h.splitter, c.splitter);
        EXPECT_FLOAT_EQ(h.table, c.table) << c.space << " " << c.stored;
    }
    EXPECT_FLOAT_EQ(dragged_table_height(120, 30, 400, 1), 90);  // dragging down shrinks the table
    EXPECT_FLOAT_EQ(dragged_table_height(120, 100, 400, 1), 60);
    EXPECT_FLOAT_EQ(dragged_table_height(120, -500, 400, 1), 356);
}

TEST(DeskLogic, InsufficientSliderAndOrderKind)
{
    struct Case {
        int side;
        double amount, price, usdt, free;
        bool insufficient;
    };
    const Case cases[] = {
        {kBuy, 1, 100, 50, 0, true},
        {kBuy, 0.5, 100, 50, 0, false},
        {kBuy, 0.5000001, 100, 50, 0, true},
        {kSell, 2, 0, 0, 2, false},
        {kSell, 2.000001, 0, 0, 2, true},
        {kSell, 2.00000001, 0, 0, 2, true},           // a digit over is over: never booked for the balance
        {kSell, 2.0 * (1.0 + 5e-13), 0, 0, 2, false}, // rounding noise is within the simulation's tolerance
    };
    for (const auto& c : cases)
        EXPECT_EQ(insufficient(c.side, c.amount, c.price, c.usdt, c.free), c.insufficient) << c.amount;

    // 100 % of any balance is always payable, 50 % of 2 writes 1.
    for (double free : {2.0, 0.1, 0.3, 1.0 / 3.0, 0.123456789, 7e-9, 12345.678901234}) {
        const double a = slider_amount(slider_max(kSell, 0, 0, free), 1.0);
        EXPECT_FALSE(insufficient(kSell, a, 0, 0, free)) << free;
        EXPECT_LE(a, free);
    }
    for (double usdt : {50.0, 1000.0, 33.33, 0.1}) {
        for (double price : {30001.25, 0.00012345, 3.0}) {
            const double a = slider_amount(slider_max(kBuy, price, usdt, 0), 1.0);
            EXPECT_FALSE(insufficient(kBuy, a, price, usdt, 0)) << usdt << " at " << price;
        }
    }
    EXPECT_DOUBLE_EQ(slider_amount(slider_max(kSell, 0, 0, 2.0), 0.5), 1.0);
    EXPECT_DOUBLE_EQ(slider_max(kBuy, 0, 100, 0), 0.0);
    EXPECT_DOUBLE_EQ(slider_position(1.5, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(slider_position(3.0, 2.0), 1.5); // not clamped

    EXPECT_EQ(order_kind(1, 0), OrderKind::Market);
    EXPECT_EQ(order_kind(1, 100), OrderKind::Limit);
    EXPECT_EQ(order_kind(0, 0), OrderKind::None);
    EXPECT_EQ(order_kind(-1, 100), OrderKind::None);
    EXPECT_EQ(free_of({{"BTC", 1, 0}, {"ETH", 2, 0}, {"BTC", 3, 0}}, "BTC"), 3.0);
    EXPECT_EQ(free_of({}, "BTC"), 0.0);
}

// The entry of BTCUSDT with 10,000 USDT and 1 BTC free; the market at `market` (0: not known yet).
EntryInput entry(int side, const char* price, const char* amount, double market)
{
    EntryInput in;
    in.side = side;
    in.price_text = price;
    in.amount_text = amount;
    in.market_price = market;
    in.usdt = 10000.0;
    in.free = 1.0;
    in.asset = "BTC";
    in.symbol = "BTCUSDT";
    return in;
}

TEST(DeskLogic, TheEntryTakesOnlyPlainNumbersAndSaysWhyNot)
{
    struct Case {
        const char* price;
        const char* amount;
        int side;
        double market;
        OrderKind kind;
        bool price_bad, amount_bad;
        const char* reason; // a part of it
    };
    // 10,000 USDT and 1 BTC free; the market at 95,000 (0: not known yet).
    const Case cases[] = {
        {"0", "0.01", kBuy, 95000, OrderKind::Market, false, false, ""},
        {"0.00", "0.01", kBuy, 95000, OrderKind::Market, false, false, ""},
        {"90000", "0.01", kBuy, 95000, OrderKind::Limit, false, false, ""},
        {"90000.", ".5", kSell, 95000, OrderKind::Limit, false, false, ""},
        // Texts that are not plain decimals, and negative prices, never become a market order.
        {"-100", "0.01", kBuy, 95000, OrderKind::None, true, false, "Price must not be negative"},
        {"90000..5", "0.01", kBuy, 95000, OrderKind::None, true, false, "Not a plain number: 90000..5"},
        {"+5", "0.01", kBuy, 95000, OrderKind::None, true, false, "Not a plain number: +5"},
        {"2*3", "0.01", kBuy, 95000, OrderKind::None, true, false, "Not a plain number: 2*3"},
        {"1e5", "0.01", kBuy, 95000, OrderKind::None, true, false, "Not a plain number: 1e5"},
        {" 5", "0.01", kBuy, 95000, OrderKind::None, true, false, "Not a plain number:  5"},
        {".", "0.01", kBuy, 95000, OrderKind::None, true, false, "Not a plain number: ."},
        {"", "0.01", kBuy, 95000, OrderKind::None, true, false, "Enter a price"},
        // Amounts: zero, negative, unreadable, empty, beyond the funds.
        {"90000", "0", kBuy, 95000, OrderKind::None, false, true, "above 0"},
        {"90000", "0.000", kBuy, 95000, OrderKind::None, false, true, "above 0"},
        {"90000", "-5", kBuy, 95000, OrderKind::None, false, true, "Amount must be above 0"},
        {"90000", "1..", kBuy, 95000, OrderKind::None, false, true, "Not a plain number: 1.."},
        {"90000", "1e-5", kBuy, 95000, OrderKind::None, false, true, "Not a plain number: 1e-5"},
        {"90000", "1,5", kBuy, 95000, OrderKind::None, false, true, "Not a plain number: 1,5"},
        {"90000", "", kBuy, 95000, OrderKind::None, false, true, "Enter an amount"},
        {"90000", "99999999999999999999", kBuy, 95000, OrderKind::None, false, false, "Not enough USDT"},
        {"0", "2", kSell, 95000, OrderKind::None, false, false, "Not enough BTC"},
        {"0", "1", kSell, 95000, OrderKind::Market, false, false, ""},
        // A market order needs the symbol's own price to be judged and priced.
        {"0", "0.01", kBuy, 0, OrderKind::None, false, false, "No price for BTCUSDT yet"},
        {"", "0.01", kBuy, 0, OrderKind::None, true, false, "No price for BTCUSDT yet"},
        {"", "", kBuy, 0, OrderKind::None, true, true, "No price for BTCUSDT yet"},
        {"90000", "0.01", kBuy, 0, OrderKind::Limit, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("price '") + c.price + "' amount '" + c.amount + "'");
        const EntryCheck e = check_entry(entry(c.side, c.price, c.amount, c.market));
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.price_bad, c.price_bad);
        EXPECT_EQ(e.amount_bad, c.amount_bad);
        EXPECT_NE(e.reason.find(c.reason), std::string::npos) << e.reason;
        EXPECT_EQ(e.kind == OrderKind::None, !e.reason.empty()) << e.reason;
    }
}

// Nothing is placed on a price that is not live, nor on a text a refused paste left
// behind; a limit order waits for live prices and may be placed.
TEST(DeskLogic, NoMarketOrderWithoutALivePriceAndNoOrderOnARefusedPaste)
{
    const std::string too_long = "Too long to paste: 36 characters\nThe field takes at most 31.";
    struct Case {
        const char* price;
        const char* not_live;
        std::string price_refusal, amount_refusal;
        OrderKind kind;
        const char* reason;
    };
    const Case cases[] = {
        {"0", "reconnecting", "", "", OrderKind::None, "No live price: reconnecting"},
        {"0", "connecting", "", "", OrderKind::None, "No live price: connecting"},
        {"", "reconnecting", "", "", OrderKind::None, "No live price: reconnecting"},
        {"96000", "reconnecting", "", "", OrderKind::Limit, ""},
        {"0", "", "", too_long, OrderKind::None, "Amount: Too long to paste: 36 characters\nEdit the field"},
        {"96000", "", too_long, "", OrderKind::None, "Price: Too long to paste: 36 characters\nEdit the field"},
        {"0", "", "", "", OrderKind::Market, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.price) + " / " + c.not_live + " / " + c.amount_refusal);
        EntryInput in = entry(kBuy, c.price, "0.01", 95985.75);
        in.not_live = c.not_live;
        in.price_refusal = c.price_refusal;
        in.amount_refusal = c.amount_refusal;
        const EntryCheck e = check_entry(in);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.reason.rfind(c.reason, 0), 0u) << e.reason;
    }
    // With the stream live, a symbol whose own price stopped coming says so, not "yet".
    for (const char* price : {"0", ""}) {
        EntryInput in = entry(kBuy, price, "0.01", 0.0);
        in.price_silent_s = 6.4;
        EXPECT_EQ(check_entry(in).reason, "No live price for BTCUSDT: its price stopped coming 6 s ago") << price;
        EXPECT_EQ(check_entry(in).kind, OrderKind::None);
    }
    EXPECT_EQ(price_not_live(StreamState::Live), "");
    EXPECT_EQ(price_not_live(StreamState::Connecting), "connecting");
    EXPECT_EQ(price_not_live(StreamState::Reconnecting), "reconnecting");
}

// What is booked is what the field shows: a price on the symbol's tick, an amount on
// its step, once its trading rules are known; before that no digit past the 8 shown.
// Once a BUY at 0.000011115 on a tick of 0.00000001 was booked at 1.1115e-05 (1,111.5
// USDT reserved) and shown as 0.00001111.
TEST(DeskLogic, APriceOffTheTickOrAnAmountOffTheStepIsRefused)
{
    const SymbolInfo pepe{0.00000001, 1.0, 8, 0}; // tick 0.00000001, whole coins
    const SymbolInfo btc{0.01, 0.00001, 2, 5};
    const SymbolInfo halves{0.5, 0.001, 1, 3};
    struct Case {
        std::optional<SymbolInfo> rules;
        const char* price;
        const char* amount;
        OrderKind kind;
        const char* reason;
    };
    const Case cases[] = {
        {pepe, "0.000011115", "100000000", OrderKind::None, "Price must be a multiple of the tick 0.00000001"},
        {pepe, "0.00001111", "100000000", OrderKind::Limit, ""},
        {pepe, "0.0000111100", "100000000", OrderKind::Limit, ""}, // trailing zeros are no finer
        {pepe, "0.00001111", "1000.5", OrderKind::None, "Amount must be a multiple of the step 1"},
        {btc, "95000.005", "0.01", OrderKind::None, "Price must be a multiple of the tick 0.01"},
        {btc, "95000.01", "0.000011", OrderKind::None, "Amount must be a multiple of the step 0.00001"},
        {btc, "95000.01", "0.01000", OrderKind::Limit, ""},
        {btc, "0", "0.000011", OrderKind::None, "Amount must be a multiple of the step 0.00001"},
        {btc, "0", "0.00001", OrderKind::Market, ""}, // a market order has no price of its own to check
        {halves, "100.3", "1", OrderKind::None, "Price must be a multiple of the tick 0.5"},
        {halves, "100.5", "1", OrderKind::Limit, ""},
        {halves, "101", "1", OrderKind::Limit, ""},
        {std::nullopt, "0.000011115", "1", OrderKind::None, "Price has more decimals than the 8 shown"},
        {std::nullopt, "95000.01", "0.123456789", OrderKind::None, "Amount has more decimals than the 8 shown"},
        {std::nullopt, "0.00001111", "0.12345678", OrderKind::Limit, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.price) + " x " + c.amount);
        EntryInput in = entry(kBuy, c.price, c.amount, 95000.0);
        in.usdt = 1e12;
        in.rules = c.rules;
        const EntryCheck e = check_entry(in);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.reason, c.reason);
        EXPECT_EQ(e.price_bad, std::string(c.reason).starts_with("Price"));
        EXPECT_EQ(e.amount_bad, std::string(c.reason).starts_with("Amount"));
    }

    // A limit is judged as soon as it is typed, before any amount, and the slider
    // sizes against it, flagged or not: never against the market.
    struct Typed {
        const char* price;
        bool price_bad;
        const char* reason;
        double cost_price;
    };
    for (const Typed& t : {Typed{"95000.005", true, "Price must be a multiple of the tick 0.01", 95000.005},
                           Typed{"50000", false, "Enter an amount", 50000.0},
                           Typed{"0", false, "Enter an amount", 95000.0}}) {
        SCOPED_TRACE(t.price);
        EntryInput in = entry(kBuy, t.price, "", 95000.0);
        in.rules = btc;
        const EntryCheck e = check_entry(in);
        EXPECT_EQ(e.price_bad, t.price_bad);
        EXPECT_EQ(e.reason, t.reason);
        EXPECT_DOUBLE_EQ(e.cost_price, t.cost_price);
        EXPECT_DOUBLE_EQ(slider_max(kBuy, e.cost_price, in.usdt, in.free), in.usdt / t.cost_price);
    }

    EXPECT_EQ(step_text(decimal_step(0.00000001, 8)), "0.00000001");
    EXPECT_EQ(step_text(decimal_step(0.5, 1)), "0.5");
    EXPECT_EQ(step_text(decimal_step(10.0, 0)), "10");
    EXPECT_EQ(decimal_step(0.0, 0), DecimalStep{}); // no usable step: the 8 decimals shown
    EXPECT_TRUE(on_step("1230", decimal_step(10.0, 0)));
    EXPECT_FALSE(on_step("1235", decimal_step(10.0, 0)));
    // The slider writes whole steps, never more than there is.
    EXPECT_DOUBLE_EQ(slider_amount(2.7, 1.0, decimal_step(0.5, 1)), 2.5);
    EXPECT_EQ(NumberText::plain(slider_amount(1.2345678, 1.0, decimal_step(0.00001, 5))), std::string("1.23456"));
    EXPECT_EQ(NumberText::plain(slider_amount(3.0, 0.1, decimal_step(0.001, 3))), std::string("0.3"));
    // A free balance with the paper account's rounding noise: 100 % is what the funds
    // check takes, not one step less (it once gave 0.04566 while 0.04567 was accepted).
    const double noisy = 12.34567 - 12.3; // 0.04566999999999943
    const double all = slider_amount(noisy, 1.0, decimal_step(0.00001, 5));
    EXPECT_EQ(NumberText::plain(all), std::string("0.04567"));
    EXPECT_FALSE(insufficient(kSell, all, 0.0, 0.0, noisy));
    const double usdt = noisy * 95000.0;
    EXPECT_FALSE(insufficient(kBuy, slider_amount(slider_max(kBuy, 95000.0, usdt, 0.0), 1.0, decimal_step(0.00001, 5)),
                              95000.0, usdt, 0.0));
    EXPECT_EQ(NumberText::plain(slider_amount(0.0456699, 1.0, decimal_step(0.00001, 5))), std::string("0.04566"));
}

// The entry's texts belong to the account and symbol they were typed for; one press
// is one order.
TEST(DeskLogic, ScopeChangesAndThePressGate)
{
    EntryScope scope;
    const struct {
        const char* account;
        const char* symbol;
        bool account_changed, symbol_changed;
    } steps[] = {
        {"A", "BTCUSDT", false, false}, // the first frame takes note
        {"A", "BTCUSDT", false, false},
        {"A", "FOOUSDT", false, true},
        {"A", "BTCUSDT", false, true},
        {"B", "BTCUSDT", true, false},
        {"A", "ETHUSDT", true, true},
        {"", "ETHUSDT", true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.account) + " " + step.symbol);
        const EntryScope::Change change = scope.update(step.account, step.symbol);
        EXPECT_EQ(change.account, step.account_changed);
        EXPECT_EQ(change.symbol, step.symbol_changed);
    }

    PressGate gate(0.3);
    EXPECT_TRUE(gate.open(0.0));
    gate.pressed(10.0);
    EXPECT_FALSE(gate.open(10.12)); // the second click of a double click
    EXPECT_FALSE(gate.open(20.0));  // no outcome shown yet, however long it takes
    gate.outcome_shown();
    EXPECT_TRUE(gate.open(20.0));
    gate.pressed(30.0);
    gate.outcome_shown(); // a quick outcome still holds the double click's second press
    EXPECT_FALSE(gate.open(30.12));
    EXPECT_TRUE(gate.open(30.3));
    gate.pressed(40.0);
    gate.reset(); // another account: its entry starts afresh
    EXPECT_TRUE(gate.open(40.01));
}

// ---- Drawn ------------------------------------------------------------------------

class DeskDrawn : public testing::Test {
protected:
    DeskDrawn() : DeskDrawn(HeadlessImGui::Options{ImVec2(1280, 800), 1.0f / 60.0f, {}}) {}
    explicit DeskDrawn(const HeadlessImGui::Options& options) : ui(options)
    {
        actions.run_toggled = [this](AlgoWindow& s, bool run) { toggles.push_back({s.title, run}); };
        state.desk_rect = {100, 100, 420, 560};
        WinUI::ConfirmDialog::instance().save_state = [](const AppState&) {};
    }
    ~DeskDrawn() override
    {
        client.wait_background_idle(std::chrono::seconds(10));
        client.wait_paper_saves(std::chrono::seconds(10)); // the file written once read
        std::remove((GetExeDirectory() + paper_name() + "_test.bin").c_str());
        std::remove((GetExeDirectory() + paper_name() + "_b_test.bin").c_str());
        WinUI::ConfirmDialog::instance().open = false;
    }
    // Each test runs in a process of its own, beside the others: each its own file.
    static std::string paper_name() { return "desk_test_paper_" + std::to_string(::getpid()); }
    void paper_account()
    {
        Account a;
        a.name = paper_name();
        a.testnet = true;
        client.set_account(a);
        EXPECT_TRUE(client.wait_account_loaded(std::chrono::seconds(30))); // its file is read off this thread
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.usdt = 1000.0;
        client.balances = {{"BTC", 2.0, 0.0}};
        client.orders = {order(3, "BUY", true, false), order(2, "SELL", false, true), order(1, "BUY", false, true)};
        client.orders[0].target_price = 100.0;
        client.rebuild_order_index();
    }
    // The market of `symbol` at `price` as the stream delivers it: its ticker (with
    // the decimals its price texts carried), the chart's last price when it is the
    // chart symbol, and the stream in `stream`.
    void market(double price, const std::string& symbol = "BTCUSDT", StreamState stream = StreamState::Live,
                int text_decimals = 2)
    {
        {
            std::lock_guard<std::mutex> lock(client.ticker_mutex);
            TickerData& ticker = client.tickers[symbol];
            ticker.last_price = price;
            ticker.price_decimals = text_decimals;
            ticker.connection = client.ticker_connection; // over the connection open now
            ticker.received = std::chrono::steady_clock::now();
        }
        if (client.chart_selection().first == symbol)
            client.last_price = price;
        client.stream_state = stream;
    }
    AlgoWindow& add_strategy(const char* title, int side, bool broken)
    {
        AlgoWindow w;
        w.title = title;
        w.side = side;
        w.ticker = "BTCUSDT";
        if (broken) {
            AlgoBlock b;
            b.p1 = -1; // an operand not chosen
            w.blocks.push_back(b);
        }
        editor.strategies.push_back(std::move(w));
        return editor.strategies.back();
    }
    void draw() { desk.render(client, state, editor, actions); }
    // The outcome once the account file holds the order (it says so only then).
    std::string settled_outcome()
    {
        // Until the file holds the order the desk says it is saving; a writer quicker
        // than the frame may have written it already.
        if (desk.last_outcome() != "Saving the order...") {
            EXPECT_EQ(client.paper_save_state(client.paper_save_ticket()), PaperSaveQueue::State::Saved)
                << "said \"" << desk.last_outcome() << "\" before the file held the order";
        }
        EXPECT_EQ(client.wait_paper_saved(client.paper_save_ticket(), std::chrono::seconds(30)),
                  PaperSaveQueue::State::Saved);
        ui.frame([&] { draw(); });
        const std::string outcome = desk.last_outcome();
        past_double_click();
        return outcome;
    }
    // Frames past a double click's time (0.3 s): a next press is a press of its own.
    void past_double_click() { ui.frames(20, [&] { draw(); }); }
    void expect_first_use_columns_hold();
    // Whether OPEN ORDER can be pressed (drawn in the BUY side's colour, not the
    // kit's disabled face), seen with the mouse away.
    bool open_enabled(ImVec2 open_at)
    {
        ui.mouse_move(ImVec2(5, 5));
        ui.frame([&] { draw(); });
        const ImRect band(window()->Pos.x, open_at.y - 10, window()->Pos.x + window()->Size.x, open_at.y + 10);
        return drawn_within(ui.draw_data(), ImGui::ColorConvertFloat4ToU32(MarketColors::kBull), band);
    }
    // The tooltip OPEN ORDER shows on hover, without blanks.
    std::string open_tooltip(ImVec2 open_at)
    {
        ui.mouse_move(open_at);
        ui.frames(2, [&] { draw(); }); // a tooltip is measured in its first frame and drawn from the next
        std::string text;
        for (ImGuiWindow* w : ui.context()->Windows)
            if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip))
                text = drawn_text(w);
        ui.mouse_move(ImVec2(5, 5));
        return text;
    }
    size_t order_count()
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        return client.orders.size();
    }
    ImGuiWindow* window() const { return ui.find_window("TRADING DESK"); }
    // Where the mouse hovers the desk's item `label` (found by moving over the window's middle column).
    ImVec2 locate(const char* label)
    {
        ImGuiWindow* w = window();
        const ImVec2 at =
            ui.find_by_hover(w->GetID(label), w->Pos.x + w->Size.x / 2, w->Pos.y, w->Pos.y + w->Size.y, [&] { draw(); });
        if (at.x == 0.0f)
            ADD_FAILURE() << label << " not found";
        return at;
    }
    // The run button of strategy row `k`.
    ImVec2 run_button(int k) const
    {
        return ImVec2(window()->Pos.x + window()->Size.x - 7 - 12, window()->Pos.y + 36 + 1 + 30 * k + 14);
    }

    HeadlessImGui ui;
    BinanceClient client;
    NodeChainEditor editor;
    StrategiesWindow desk;
    AppState state;
    DeskActions actions;
    std::vector<std::pair<std::string, bool>> toggles;
};

// The desk's background is painted once: its header, its strategy list and its orders
// table are of its colour and paint none of their own (each layer costs a software
// renderer).
TEST_F(DeskDrawn, TheBackgroundIsPaintedOnce)
{
    paper_account();
    market(100.0);
    add_strategy("SELLER", 0, false);
    add_strategy("BUYER", 1, false);
    ui.frames(3, [&] { draw(); });
    const ImGuiWindow* w = window();
    ASSERT_NE(w, nullptr);
    const ImRect area = w->Rect();
    // Once, under all of it (what else is drawn is what the desk shows).
    expect_background_painted_once(ui.draw_data(), area, ImGui::ColorConvertFloat4ToU32(UIStyle::global.window_bg));
}

// The desk's run button over the restart loop (STORM restarts BUYER on every other pass,
// BUYER stops itself): it shows Stop throughout, and presses at random moments stop
// BUYER under the user's hold, never start it.
TEST_F(DeskDrawn, APressOnAStrategyAnotherKeepsRestartingStopsIt)
{
    paper_account(); // without an account the desk lists no strategy
    TestSupport::RestartLoop loop(editor);
    actions.run_toggled = [&](AlgoWindow& w, bool run) { loop.run_toggled(w, run); };
    actions.stop_held = [&](AlgoWindow& w) { loop.stop_held(w); };
    std::mt19937 random(20260612);
    for (int trial = 0; trial < 16; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        loop.reset();
        state.dont_ask_stop = trial % 2 == 0;
        ui.frame([&] { draw(); });
        loop.press_at_random(ui, run_button(0), random, [&] { draw(); });
        loop.expect_stopped_by_the_user();
    }
}

TEST_F(DeskDrawn, TheRunGateIsTheEditorsAndStopsActAtOnceWhenAsked)
{
    paper_account();
    add_strategy("Broken", 1, true);
    add_strategy("Good", 0, false).running = true;
    state.dont_ask_stop = true;
    ui.frames(2, [&] { draw(); });

    ui.click(run_button(0), [&] { draw(); }); // disabled: incomplete logic
    EXPECT_TRUE(toggles.empty());
    EXPECT_FALSE(WinUI::ConfirmDialog::instance().open);
    ui.mouse_move(run_button(0));
    ui.frame([&] { draw(); });
    EXPECT_TRUE(ui.tooltip_visible());

    ui.click(run_button(1), [&] { draw(); }); // running, "don't ask" ticked: stops at once
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0], (std::pair<std::string, bool>{"Good", false}));
    EXPECT_FALSE(editor.strategies[1].running);

    // Starting asks; the confirmation finds the strategy by its id and acts only
    // when its state is still the one asked about.
    ui.click(run_button(1), [&] { draw(); });
    ASSERT_TRUE(WinUI::ConfirmDialog::instance().open);
    EXPECT_EQ(WinUI::ConfirmDialog::instance().params.title, "RUN STRATEGY?");
    // It says what the strategy answers the moment it starts: the filled BUY no strategy answered.
    EXPECT_EQ(WinUI::ConfirmDialog::instance().params.message, "It will answer 1 filled BUY order, 1 BTC, now.");
    editor.strategies[1].running = true; // a schedule started it meanwhile
    WinUI::ConfirmDialog::instance().params.on_confirm();
    EXPECT_EQ(toggles.size(), 1u);
    EXPECT_TRUE(editor.strategies[1].running);
    EXPECT_FALSE(StrategiesWindow::toggle_run(editor, editor.strategies[0].id, false, actions)); // gate holds
    WinUI::ConfirmDialog::instance().open = false;

    // Stopping a strategy with a daily window says the stop holds until its next start.
    state.dont_ask_stop = false;
    copy_to_text_buffer(editor.strategies[1].start_at, "09:05");
    editor.strategies[1].start_at_active = editor.strategies[1].stop_at_active = true;
    ui.frames(2, [&] { draw(); });
    ui.click(run_button(1), [&] { draw(); });
    ASSERT_TRUE(WinUI::ConfirmDialog::instance().open);
    EXPECT_EQ(WinUI::ConfirmDialog::instance().params.title, "STOP STRATEGY?");
    EXPECT_EQ(WinUI::ConfirmDialog::instance().params.message,
              "It stays stopped until the schedule's next START AT (09:05), or until Run. "
              "Other strategies' RUN cannot start it.");
    WinUI::ConfirmDialog::instance().open = false;
}

// "Don't ask anymore" spares the question for starts that only start: a strategy that
// answers a filled order the moment it starts trades at once, so it asks all the same
// (without offering the box again), and says what it will answer.
TEST_F(DeskDrawn, ARunThatTradesAtOnceAsksThoughNotToAskIsTicked)
{
    paper_account(); // order 1: a filled BUY nothing answered
    add_strategy("Seller", 0, false);
    add_strategy("Quiet", 0, false).l_f_i = 3; // NONE: answers nothing
    state.dont_ask_run = true;
    ui.frames(2, [&] { draw(); });

    ui.click(run_button(1), [&] { draw(); });
    EXPECT_FALSE(WinUI::ConfirmDialog::instance().open);
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0], (std::pair<std::string, bool>{"Quiet", true}));

    ui.click(run_button(0), [&] { draw(); });
    ASSERT_TRUE(WinUI::ConfirmDialog::instance().open);
    const auto& asked = WinUI::ConfirmDialog::instance().params;
    EXPECT_EQ(asked.title, "RUN STRATEGY?");
    EXPECT_EQ(asked.message, "It will answer 1 filled BUY order, 1 BTC, now.");
    EXPECT_FALSE(asked.show_dont_ask);
    EXPECT_EQ(toggles.size(), 1u); // nothing started before the answer
    asked.on_confirm();
    ASSERT_EQ(toggles.size(), 2u);
    EXPECT_EQ(toggles[1], (std::pair<std::string, bool>{"Seller", true}));
    WinUI::ConfirmDialog::instance().open = false;
}

TEST_F(DeskDrawn, RowsSelectAndPaperOrdersArePlaced)
{
    paper_account();
    add_strategy("Dip", 0, false); // a sell strategy: pending orders and filled buys
    market(200.0);
    ui.frames(2, [&] { draw(); });
    EXPECT_STREQ(state.order_price_text, "200.00"); // prefilled from the market

    // The table lists orders 3 and 1; a click on the first row selects it, another clears it.
    ImGuiWindow* w = window();
    const float space = w->Size.y - 36 - 186; // the entry and its outcome line below
    const float table_top = w->Pos.y + 36 + 1 + (space - 120 - 4) + 4;
    const ImVec2 first_row(w->Pos.x + 60, table_top + ImGui::GetTextLineHeight() + 4 + 8);
    ui.click(first_row, [&] { draw(); });
    EXPECT_EQ(state.selected_order_id, 3);
    EXPECT_EQ(state.selected_order_symbol, "BTCUSDT");
    ui.click(first_row, [&] { draw(); });
    EXPECT_EQ(state.selected_order_id, 0);
    EXPECT_EQ(state.selected_order_symbol, "");
    // Another symbol's order 3 selected (ids repeat across symbols): this row is not
    // it, so a click selects this one rather than clearing.
    state.selected_order_id = 3;
    state.selected_order_symbol = "ETHUSDT";
    ui.click(first_row, [&] { draw(); });
    EXPECT_EQ(state.selected_order_id, 3);
    EXPECT_EQ(state.selected_order_symbol, "BTCUSDT");
    ui.click(first_row, [&] { draw(); });
    EXPECT_EQ(state.selected_order_id, 0);

    // BUY 1 at 0 (market) with 1000 USDT; then a limit SELL; then an unpayable BUY.
    std::strcpy(state.order_price_text, "0");
    std::strcpy(state.order_amount_text, "1");
    ui.frame([&] { draw(); });
    const ImVec2 open_button = locate("OPEN ORDER");
    ui.click(open_button, [&] { draw(); });
    EXPECT_EQ(settled_outcome(), "BUY market order executed");
    state.order_side = 1;
    std::strcpy(state.order_price_text, "250");
    ui.frames(2, [&] { draw(); });
    ui.click(open_button, [&] { draw(); });
    EXPECT_EQ(settled_outcome(), "SELL limit order placed");
    // A limit the market has already crossed trades at once, at the market's price.
    std::strcpy(state.order_price_text, "150");
    ui.frames(2, [&] { draw(); });
    ui.click(open_button, [&] { draw(); });
    EXPECT_EQ(settled_outcome(), "SELL limit order filled at 200.00");
    state.order_side = 0;
    std::strcpy(state.order_price_text, "250");
    std::strcpy(state.order_amount_text, "100");
    ui.frames(2, [&] { draw(); });
    ui.click(open_button, [&] { draw(); }); // disabled: 100 x 250 > the USDT left
    EXPECT_EQ(desk.last_outcome(), "SELL limit order filled at 200.00");
    std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
    EXPECT_EQ(client.orders.size(), 6u);
}

TEST_F(DeskDrawn, ABadEntryIsRefusedWithItsReasonAndNeverBecomesAMarketOrder)
{
    paper_account();
    market(95000.0);
    std::strcpy(state.order_price_text, "0");
    std::strcpy(state.order_amount_text, "0.01");
    ui.frames(2, [&] { draw(); });
    const ImVec2 open_button = locate("OPEN ORDER");
    const size_t before = order_count();

    for (const char* price : {"-100", "90000..5", ""}) {
        SCOPED_TRACE(price);
        std::strcpy(state.order_price_text, price);
        ui.frames(2, [&] { draw(); });
        ui.click(open_button, [&] { draw(); });
        EXPECT_EQ(order_count(), before);
        ui.frame([&] { draw(); });
        EXPECT_TRUE(ui.tooltip_visible()); // the reason, on the disabled button
    }
    std::strcpy(state.order_price_text, "90000");
    for (const char* amount : {"0", "-5", "1.."}) {
        SCOPED_TRACE(amount);
        std::strcpy(state.order_amount_text, amount);
        ui.frames(2, [&] { draw(); });
        ui.click(open_button, [&] { draw(); });
        EXPECT_EQ(order_count(), before);
    }

}

// A pasted text stays in the field as pasted: "1e-5" once became "15" and sold 15 BTC.
TEST_F(DeskDrawn, APastedNumberStaysAsPastedAndPlacesNothing)
{
    paper_account();
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.balances = {{"BTC", 100.0, 0.0}};
    }
    market(95000.0);
    state.order_side = 1; // SELL
    ui.frames(2, [&] { draw(); });
    const ImVec2 open_button = locate("OPEN ORDER");
    const ImVec2 price_field = locate("##op_price");
    const ImVec2 amount_field = locate("##op_amount");
    const size_t before = order_count();

    struct Field {
        char* text;
        ImVec2 at;
        char* other;
        const char* other_text; // readable: only the pasted field is at fault
    };
    const Field fields[] = {{state.order_amount_text, amount_field, state.order_price_text, "0"},
                            {state.order_price_text, price_field, state.order_amount_text, "0.01"}};
    for (const Field& f : fields) {
        for (const char* pasted : {"1e-5", "1,5", "-0.5"}) {
            SCOPED_TRACE(std::string(f.text == state.order_price_text ? "price " : "amount ") + pasted);
            std::strcpy(f.other, f.other_text);
            f.text[0] = '\0';
            ui.click(f.at, [&] { draw(); });
            ui.paste(pasted, [&] { draw(); });
            ui.frame([&] { draw(); });
            EXPECT_STREQ(f.text, pasted);
            ui.click(open_button, [&] { draw(); });
            EXPECT_EQ(order_count(), before);
            ui.frame([&] { draw(); });
            EXPECT_TRUE(ui.tooltip_visible()); // the reason, on the disabled button
            EXPECT_STREQ(f.text, pasted);
        }
    }
    // The same entry typed plainly is placed.
    std::strcpy(state.order_price_text, "0");
    state.order_amount_text[0] = '\0';
    ui.click(amount_field, [&] { draw(); });
    ui.paste("0.00001", [&] { draw(); });
    ui.frame([&] { draw(); });
    ui.click(open_button, [&] { draw(); });
    EXPECT_EQ(settled_outcome(), "SELL market order executed");
    std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
    ASSERT_EQ(client.orders.size(), before + 1);
    EXPECT_DOUBLE_EQ(client.orders.front().amount, 0.00001);
}

// The slider at 100 % writes what is there, to the digit, also for a balance of a
// cheap coin in the hundreds of millions: a text rounded up past it is refused.
TEST_F(DeskDrawn, TheSliderSellsAWholeLargeBalance)
{
    paper_account();
    const double free = 810372771.47487851; // 10,000 USDT of a coin at 0.00001234
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.balances = {{"BTC", free, 0.0}};
    }
    market(0.00001234);
    state.order_side = 1;
    state.order_amount_text[0] = '\0';
    ui.frames(2, [&] { draw(); });
    std::strcpy(state.order_price_text, "0"); // after the market's prefill: a market order
    const ImVec2 slider = locate("##asset_slider");
    ui.mouse_move(slider);
    ui.mouse_button(0, true);
    ui.frame([&] { draw(); });
    ui.mouse_move(ImVec2(slider.x + 1000.0f, slider.y)); // past its right end: 100 %
    ui.frames(2, [&] { draw(); });
    ui.mouse_button(0, false);
    ui.frame([&] { draw(); });

    const NumberText::PlainReading amount = NumberText::read_plain(state.order_amount_text);
    ASSERT_EQ(amount.state, NumberText::PlainReading::Number) << state.order_amount_text;
    EXPECT_LE(amount.value, free) << state.order_amount_text;
    EXPECT_GT(amount.value, free - 1e-6) << state.order_amount_text;
    ui.click(locate("OPEN ORDER"), [&] { draw(); });
    EXPECT_EQ(settled_outcome(), "SELL market order executed");
}

// A paste the one-line field would have to join ("1\n5" read as "15") is not taken.
TEST_F(DeskDrawn, APasteTheFieldWouldJoinIsNotTaken)
{
    paper_account();
    market(95000.0);
    ui.frames(2, [&] { draw(); });
    std::strcpy(state.order_amount_text, "2");
    ui.click(locate("##op_amount"), [&] { draw(); });
    ui.paste("1\n5", [&] { draw(); });
    ui.frame([&] { draw(); });
    EXPECT_STREQ(state.order_amount_text, "2");
    ui.paste("0.5\r\n", [&] { draw(); }); // a copied cell: its line break ends it
    ui.frame([&] { draw(); });
    EXPECT_STREQ(state.order_amount_text, "20.5");

    // A paste longer than the field holds would delete the selection and insert
    // nothing: "20.5" with "5" selected would become "20.", another number.
    ui.press_key(ImGuiKey_End, [&] { draw(); });
    ui.modifiers(false, true, false);
    ui.press_key(ImGuiKey_LeftArrow, [&] { draw(); });
    ui.modifiers(false, false, false);
    ui.paste("0.123456789012345678901234567890123456789", [&] { draw(); });
    ui.frame([&] { draw(); });
    EXPECT_STREQ(state.order_amount_text, "20.5");
    ui.paste("7", [&] { draw(); }); // the selection was kept: a paste that fits replaces it
    ui.frame([&] { draw(); });
    EXPECT_STREQ(state.order_amount_text, "20.7");
}

// The market price fills the price field once, and never over what the user typed.
TEST_F(DeskDrawn, APriceTypedBeforeTheFirstTickerSurvivesIt)
{
    paper_account();
    market(0.0); // no market price yet
    ui.frames(2, [&] { draw(); });
    EXPECT_STREQ(state.order_price_text, "");
    ui.click(locate("##op_price"), [&] { draw(); });
    ui.type_text("90000");
    ui.frame([&] { draw(); });
    ui.click(ImVec2(5, 5), [&] { draw(); }); // leaves the field
    market(95000.0);
    ui.frames(3, [&] { draw(); });
    EXPECT_STREQ(state.order_price_text, "90000");

    // Another chart symbol: its price field is filled from its own market, over the
    // price typed for the last one.
    market(3000.0, "ETHUSDT");
    client.set_chart_selection("ETHUSDT", "15m");
    ui.frames(2, [&] { draw(); });
    EXPECT_STREQ(state.order_price_text, "3000.00");
}

// An order only at a price the trader saw, for the symbol and the account on screen,
// one per press. Each row: what the trader does, then the field texts, whether OPEN
// ORDER can be pressed (and why not), and the orders the row placed. Once, a price
// stayed behind for a symbol without one (FOOUSDT bought at BTC's price), an account
// switch kept the other account's entry, a double click bought twice and a paste too
// long for the amount field left the old amount, unsaid, to be ordered.
TEST_F(DeskDrawn, AnOrderOnlyForTheSymbolAndAccountOnScreenOnePerPress)
{
    paper_account();
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.usdt = 10000.0;
    }
    market(95657.72);
    market(3012.5, "ETHUSDT"); // FOOUSDT is not listed: no price ever comes
    ui.frames(2, [&] { draw(); });
    // Found anew in each row: the entry sits lower beside an orders table.
    ImVec2 open_at = locate("OPEN ORDER");
    const auto press = [&] { ui.click(open_at, [&] { draw(); }); };
    const auto chart = [&](const char* symbol) { client.set_chart_selection(symbol, "15m"); };
    const auto settle = [&] {
        EXPECT_TRUE(client.wait_paper_saves(std::chrono::seconds(30)));
        past_double_click();
    };
    Account other;
    other.name = paper_name() + "_b";
    other.testnet = true;

    struct Row {
        const char* what;
        std::function<void()> act;
        const char* price;
        const char* amount;
        bool enabled;
        const char* why_not; // OPEN ORDER's tooltip while it cannot be pressed, without blanks
        size_t placed;
    };
    const auto type_amount = [&] { std::strcpy(state.order_amount_text, "0.01"); };
    const Row rows[] = {
        {"an amount typed on BTCUSDT", type_amount, "95657.72", "0.01", true, "", 0},
        {"to ETHUSDT, a listed symbol: 0.01 BTC is not 0.01 ETH", [&] { chart("ETHUSDT"); }, "3012.50", "", false,
         "Enteranamount", 0},
        {"typed again on ETHUSDT", type_amount, "3012.50", "0.01", true, "", 0},
        {"to FOOUSDT, not listed, and a press", [&] { chart("FOOUSDT"); ui.frame([&] { draw(); }); press(); }, "",
         "", false, "NopriceforFOOUSDTyet", 0},
        {"back to BTCUSDT, typed again",
         [&] {
             chart("BTCUSDT");
             ui.frame([&] { draw(); });
             type_amount();
         },
         "95657.72", "0.01", true, "", 0},
        {"two clicks 120 ms apart",
         [&] {
             press();
             ui.frames(4, [&] { draw(); });
             press();
             settle();
         },
         "95657.72", "0.01", true, "", 1},
        {"a press of its own once the outcome shows", [&] { press(); settle(); }, "95657.72", "0.01", true, "", 1},
        {"another account",
         [&] {
             client.set_account(other);
             EXPECT_TRUE(client.wait_account_loaded(std::chrono::seconds(30)));
         },
         "95657.72", "", false, "Enteranamount", 0},
        {"a paste too long for the amount over 0.001, and a press",
         [&] {
             std::strcpy(state.order_amount_text, "0.001");
             ui.click(locate("##op_amount"), [&] { draw(); });
             ui.modifiers(true, false, false);
             ui.press_key(ImGuiKey_A, [&] { draw(); });
             ui.modifiers(false, false, false);
             ui.paste("0.0020000000000000000000000000000001", [&] { draw(); });
             press();
         },
         "95657.72", "0.001", false, "Amount:Toolongtopaste:36characters", 0},
        {"the amount edited", [&] {
             ui.click(locate("##op_amount"), [&] { draw(); });
             ui.press_key(ImGuiKey_End, [&] { draw(); });
             ui.type_text("5");
             ui.frame([&] { draw(); });
         },
         "95657.72", "0.0015", true, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string account = client.account_name();
        const size_t before = order_count();
        open_at = locate("OPEN ORDER");
        row.act();
        ui.frames(2, [&] { draw(); });
        EXPECT_STREQ(state.order_price_text, row.price);
        EXPECT_STREQ(state.order_amount_text, row.amount);
        open_at = locate("OPEN ORDER");
        EXPECT_EQ(open_enabled(open_at), row.enabled);
        if (!row.enabled) {
            const std::string why = open_tooltip(open_at);
            EXPECT_EQ(why.rfind(row.why_not, 0), 0u) << why;
        }
        // The orders of the account on screen: a new one has none of its own yet.
        EXPECT_EQ(order_count(), (client.account_name() == account ? before : 0) + row.placed);
    }
}

// An amount is counted in the coin of the symbol it was typed for: a symbol change
// empties it, as it empties the price, and the trader types it again. Once SELL 200
// typed on XRP (red: no XRP) read SELL 200 BTC after a click on BTC, about 19.5
// million USDT, with OPEN ORDER enabled; a new paper account holds enough for it.
TEST_F(DeskDrawn, AnAmountTypedForOneCoinIsNeverOrderedInAnother)
{
    paper_account();
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.usdt = 10000.0;
        client.balances = {{"BTC", 10000.0, 0.0}, {"ETH", 10000.0, 0.0}};
    }
    market(97500.0);
    market(2.2812, "XRPUSDT", StreamState::Live, 4);
    market(3012.5, "ETHUSDT");
    market(0.00001234, "PEPEUSDT", StreamState::Live, 8);
    const struct {
        const char* from;
        int side;
        const char* amount;
        const char* to;
        const char* price_after;
    } changes[] = {
        {"XRPUSDT", 1, "200", "BTCUSDT", "97500.00"},
        {"ETHUSDT", 0, "0.005", "BTCUSDT", "97500.00"},
        {"BTCUSDT", 0, "0.005", "PEPEUSDT", "0.00001234"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        client.set_chart_selection(c.from, "15m");
        state.order_side = c.side;
        ui.frames(2, [&] { draw(); });
        std::strcpy(state.order_amount_text, c.amount);
        ui.frames(2, [&] { draw(); });
        client.set_chart_selection(c.to, "15m");
        ui.frames(2, [&] { draw(); });
        EXPECT_STREQ(state.order_amount_text, "");
        EXPECT_STREQ(state.order_price_text, c.price_after);
        const ImVec2 open_at = locate("OPEN ORDER");
        EXPECT_FALSE(open_enabled(open_at));
        EXPECT_EQ(open_tooltip(open_at), "Enteranamount");
        const size_t before = order_count();
        ui.click(open_at, [&] { draw(); });
        EXPECT_EQ(order_count(), before);
    }
}

// Once the symbol's trading rules are read, a price off its tick is refused with the
// reason, and an order on it is booked for exactly what the field shows.
TEST_F(DeskDrawn, WhatIsBookedIsWhatTheFieldsShow)
{
    paper_account();
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.usdt = 10000.0;
    }
    {
        std::lock_guard<std::mutex> lock(client.symbol_info_mutex);
        client.symbol_info_cache["PEPEUSDT"] = SymbolInfo{0.00000001, 1.0, 8, 0};
    }
    client.set_chart_selection("PEPEUSDT", "15m");
    market(0.00001234, "PEPEUSDT", StreamState::Live, 8);
    ui.frames(2, [&] { draw(); });
    std::strcpy(state.order_price_text, "0.000011115");
    std::strcpy(state.order_amount_text, "100000000");
    ui.frames(2, [&] { draw(); });
    const ImVec2 open_at = locate("OPEN ORDER");
    EXPECT_FALSE(open_enabled(open_at));
    EXPECT_EQ(open_tooltip(open_at), "Pricemustbeamultipleofthetick0.00000001");
    const size_t before = order_count();
    ui.click(open_at, [&] { draw(); });
    EXPECT_EQ(order_count(), before);

    std::strcpy(state.order_price_text, "0.00001111");
    ui.frames(2, [&] { draw(); });
    EXPECT_TRUE(open_enabled(open_at));
    ui.click(open_at, [&] { draw(); });
    EXPECT_EQ(settled_outcome(), "BUY limit order placed");
    std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
    ASSERT_EQ(client.orders.size(), before + 1);
    EXPECT_EQ(client.orders.front().price, 0.00001111);
    EXPECT_EQ(client.orders.front().amount, 100000000.0);
    EXPECT_DOUBLE_EQ(client.usdt, 10000.0 - 1111.0);
}

// While the stream is lost every price is the last one received: a market order
// once filled at the price from before a two-minute outage. OPEN ORDER says why it
// takes no market order; a limit is placed and rests; no price is filled in.
TEST_F(DeskDrawn, WhileTheStreamIsLostNoMarketOrderAndALimitRests)
{
    paper_account();
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.usdt = 10000.0;
    }
    market(95985.75);
    ui.frames(2, [&] { draw(); });
    const ImVec2 open_at = locate("OPEN ORDER");
    market(95985.75, "BTCUSDT", StreamState::Reconnecting);
    std::strcpy(state.order_price_text, "0");
    std::strcpy(state.order_amount_text, "0.01");
    const size_t before = order_count();
    ui.frames(2, [&] { draw(); });
    EXPECT_FALSE(open_enabled(open_at));
    EXPECT_EQ(open_tooltip(open_at), "Noliveprice:reconnecting") ;
    ui.click(open_at, [&] { draw(); });
    EXPECT_EQ(order_count(), before);

    // A limit above the frozen price would have bought at once; it rests instead.
    std::strcpy(state.order_price_text, "96100");
    ui.frames(2, [&] { draw(); });
    EXPECT_TRUE(open_enabled(open_at));
    EXPECT_EQ(open_tooltip(open_at).rfind("Noliveprice:reconnecting", 0), 0u);
    ui.click(open_at, [&] { draw(); });
    EXPECT_EQ(settled_outcome(), "BUY limit order placed");
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        ASSERT_EQ(client.orders.size(), before + 1);
        EXPECT_TRUE(client.orders.front().active);
        EXPECT_DOUBLE_EQ(client.usdt, 10000.0 - 0.01 * 96100.0); // reserved at its limit
    }

    // Another symbol meanwhile: its last price is not live, so none is filled in.
    market(3012.5, "ETHUSDT", StreamState::Reconnecting);
    client.set_chart_selection("ETHUSDT", "15m");
    ui.frames(2, [&] { draw(); });
    EXPECT_STREQ(state.order_price_text, "");
    EXPECT_EQ(open_tooltip(open_at), "Noliveprice:reconnecting");
    market(3012.5, "ETHUSDT", StreamState::Live);
    ui.frames(2, [&] { draw(); });
    EXPECT_STREQ(state.order_price_text, "3012.50");

    // A price the trader tried to paste meanwhile is theirs to edit: the live price,
    // once back, does not fill it in behind the refusal.
    market(95985.75, "BTCUSDT", StreamState::Reconnecting);
    client.set_chart_selection("BTCUSDT", "15m");
    ui.frames(2, [&] { draw(); });
    ui.click(locate("##op_price"), [&] { draw(); });
    ui.paste(std::string(40, '9').c_str(), [&] { draw(); });
    ui.click(ImVec2(5, 5), [&] { draw(); });
    market(96075.34, "BTCUSDT", StreamState::Live);
    ui.frames(2, [&] { draw(); });
    EXPECT_STREQ(state.order_price_text, "");
    EXPECT_EQ(open_tooltip(open_at).rfind("Price:Toolongtopaste:40characters", 0), 0u);
}

// A symbol whose own ticker stopped coming while the stream delivers others (its book
// and candles among them): no market order, the refusal says the price stopped
// coming, and the filled-in price is dimmed, with the same words on hover.
TEST_F(DeskDrawn, ASymbolWhosePriceStoppedComingTakesNoMarketOrderAndSaysSo)
{
    paper_account();
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.usdt = 10000.0;
    }
    market(95985.75);
    ui.frames(2, [&] { draw(); });
    ASSERT_STREQ(state.order_price_text, "95985.75");
    const ImVec2 open_at = locate("OPEN ORDER");
    const ImVec2 price_at = locate("##op_price");
    std::strcpy(state.order_amount_text, "0.01");
    {
        std::lock_guard<std::mutex> lock(client.ticker_mutex);
        client.tickers["BTCUSDT"].received = std::chrono::steady_clock::now() - std::chrono::milliseconds(6400);
    }
    client.stream_state = StreamState::Live; // the connection delivers: only BTCUSDT's ticker is silent
    ui.frames(2, [&] { draw(); });
    EXPECT_TRUE(open_enabled(open_at)) << "a limit at the filled-in price may still rest";
    std::strcpy(state.order_price_text, "0");
    ui.frames(2, [&] { draw(); });
    EXPECT_FALSE(open_enabled(open_at));
    EXPECT_EQ(open_tooltip(open_at), "NolivepriceforBTCUSDT:itspricestoppedcoming6sago");
    const size_t before = order_count();
    ui.click(open_at, [&] { draw(); });
    EXPECT_EQ(order_count(), before);

    // The filled-in price, kept, is dimmed and says why.
    std::strcpy(state.order_price_text, "95985.75");
    ui.mouse_move(price_at);
    ui.frames(2, [&] { draw(); });
    std::string tip;
    for (ImGuiWindow* w : ui.context()->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip))
            tip = drawn_text(w);
    EXPECT_EQ(tip.rfind("NolivepriceforBTCUSDT:itspricestoppedcoming6sago", 0), 0u) << tip;
    ui.mouse_move(ImVec2(5, 5));
}

// The ticker map keeps a symbol's last price after its stream is gone (it left the
// watch list, or the connection was lost and the new one has not sent it yet). Such
// a price is what the market traded at then: it is not filled in, and no market
// order takes it, until the symbol's own ticker comes over the open connection.
TEST_F(DeskDrawn, APriceFromAStreamThatIsGoneIsNeitherFilledInNorTraded)
{
    paper_account();
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.usdt = 10000.0;
    }
    market(3012.5, "ETHUSDT");
    market(95657.72);
    client.tickers_follow_connection(false, {}); // a new connection: nothing of it has come yet
    market(95700.0);                             // but BTCUSDT's first ticker
    ui.frames(2, [&] { draw(); });
    EXPECT_STREQ(state.order_price_text, "95700.00");
    client.set_chart_selection("ETHUSDT", "15m");
    ui.frames(2, [&] { draw(); });
    std::strcpy(state.order_amount_text, "0.01");
    ui.frames(2, [&] { draw(); });
    EXPECT_STREQ(state.order_price_text, "");
    const ImVec2 open_at = locate("OPEN ORDER");
    EXPECT_FALSE(open_enabled(open_at));
    EXPECT_EQ(open_tooltip(open_at), "NopriceforETHUSDTyet");
    std::strcpy(state.order_price_text, "0"); // a market order
    ui.frames(2, [&] { draw(); });
    EXPECT_EQ(open_tooltip(open_at), "NopriceforETHUSDTyet");
    const size_t before = order_count();
    ui.click(open_at, [&] { draw(); });
    EXPECT_EQ(order_count(), before);
    EXPECT_FALSE(client.create_order("ETHUSDT", "BUY", 0.01, 0.0, "", 0, NAN, NAN, 0)) << "at 3012.50, from before";

    state.order_price_text[0] = '\0';
    market(3020.25, "ETHUSDT");
    ui.frames(2, [&] { draw(); });
    EXPECT_STREQ(state.order_price_text, "3020.25");
}

// The field is filled with exactly the last price, at the symbol's precision: never
// rounded to 2 decimals, never a digit a float would have made up.
TEST_F(DeskDrawn, TheMarketPriceIsPrefilledExactly)
{
    paper_account();
    const struct {
        double price;
        int text_decimals; // of the exchange's price texts; -1: none seen yet
        const char* field;
    } cases[] = {
        {2.2612, 4, "2.2612"},       {2.261, 4, "2.2610"},         {2.2612, -1, "2.2612"},
        {0.00001234, 8, "0.00001234"}, {96627.49, 2, "96627.49"},  {131072.37, 2, "131072.37"},
        {119545235.32, 2, "119545235.32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        state.order_price_text[0] = '\0';
        state.order_price_prefilled = false;
        market(c.price, "BTCUSDT", StreamState::Live, c.text_decimals);
        ui.frame([&] { draw(); });
        EXPECT_STREQ(state.order_price_text, c.field);
        EXPECT_EQ(NumberText::read_plain(state.order_price_text).value, c.price);
    }
}

TEST_F(DeskDrawn, WithoutAnAccountTheDeskSendsToSettingsAndEntersNothing)
{
    add_strategy("Good", 0, false);
    market(200.0);
    std::strcpy(state.order_price_text, "0");
    std::strcpy(state.order_amount_text, "1");
    // With no account at all it says to add one; with accounts but none active (none
    // chosen, or a damaged layout file withheld it), to choose one: adding another
    // would make a duplicate.
    for (const bool accounts_exist : {false, true}) {
        SCOPED_TRACE(accounts_exist);
        actions.accounts_exist = [accounts_exist] { return accounts_exist; };
        ui.frames(2, [&] { draw(); });
        const std::string text = drawn_text(window());
        EXPECT_EQ(text.find("Noaccountyet:addoneinSettings") != std::string::npos, !accounts_exist) << text;
        EXPECT_EQ(text.find("Noaccountisactive:chooseoneinSettings") != std::string::npos, accounts_exist) << text;
    }
    ui.click(run_button(0), [&] { draw(); }); // no strategy row to start
    EXPECT_TRUE(toggles.empty());
    EXPECT_FALSE(WinUI::ConfirmDialog::instance().open);
    ImGuiWindow* w = window();
    ui.click(ImVec2(w->Pos.x + w->Size.x / 2, w->Pos.y + w->Size.y - 80), [&] { draw(); }); // where OPEN ORDER is
    EXPECT_EQ(desk.last_outcome(), "");
    EXPECT_EQ(order_count(), 0u);
}

// Whatever keeps the desk's controls from acting (no account, a live account, an
// entry that does not read), hovering one says why.
TEST_F(DeskDrawn, EveryDisabledControlSaysWhyOnHover)
{
    add_strategy("Broken", 1, true);
    struct Case {
        const char* what;
        std::function<void()> set_up;
    };
    Account live;
    live.name = "desk_test_live";
    const Case cases[] = {
        {"no account", [] {}},
        {"a live account", [&] { client.set_account(live); }},
        {"a paper account, no amount", [&] { paper_account(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set_up();
        ui.frames(2, [&] { draw(); });
        const HoverSweep sweep = sweep_hover(ui, window()->Rect(), 6.0f, [&] { draw(); });
        EXPECT_GE(sweep.disabled_count(), 1);
        for (const ImVec2& at : sweep.silent_disabled())
            ADD_FAILURE() << "a disabled control at " << at.x << ", " << at.y << " says nothing";
    }
}

// A blocked run button and a refused OPEN ORDER wear the kit's face, not their green;
// the run button's hand-drawn icon fades with them. A live account's entry is disabled
// as a whole, a readable entry included.
TEST_F(DeskDrawn, ControlsThatCannotActWearTheKitsDisabledLook)
{
    paper_account();
    add_strategy("Broken", 1, true);
    market(200.0);
    std::strcpy(state.order_price_text, "0");
    std::strcpy(state.order_amount_text, "0");
    ui.frames(2, [&] { draw(); });
    const ImVec2 open_at = locate("OPEN ORDER");
    const auto open_band = [&] {
        return ImRect(window()->Pos.x, open_at.y - 20, window()->Pos.x + window()->Size.x, open_at.y + 20);
    };
    const ImVec2 run_at = run_button(0);
    const ImRect run_area(run_at.x - 16, run_at.y - 16, run_at.x + 16, run_at.y + 16);
    ui.mouse_move(ImVec2(5, 5));
    ui.frame([&] { draw(); });
    const ImDrawData* drawn = ui.draw_data();
    EXPECT_TRUE(drawn_within(drawn, disabled_face(), run_area));
    EXPECT_FALSE(drawn_within(drawn, faded(UIStyle::chart.bull), run_area));
    EXPECT_TRUE(drawn_within(drawn, faded(ImVec4(0, 0, 0, 1)), run_area)); // the play icon
    EXPECT_TRUE(drawn_within(drawn, disabled_face(), open_band()));
    EXPECT_FALSE(drawn_within(drawn, faded(MarketColors::kBull), open_band()));

    Account live;
    live.name = "desk_test_live";
    client.set_account(live);
    std::strcpy(state.order_amount_text, "1"); // readable, yet a live account enters nothing
    ui.frames(2, [&] { draw(); });
    EXPECT_TRUE(drawn_within(ui.draw_data(), disabled_face(), open_band()));
    EXPECT_FALSE(drawn_within(ui.draw_data(), faded(MarketColors::kBull), open_band()));
}

// At first use every column of the orders table holds its widest text whole.
TEST_F(DeskDrawn, AtFirstUseEveryColumnShowsItsWidestText)
{
    expect_first_use_columns_hold();
}

// The same with the font the application draws with.
class DeskDrawnAppFont : public DeskDrawn {
protected:
    DeskDrawnAppFont() : DeskDrawn(AppFont::options()) {}
};

TEST_F(DeskDrawnAppFont, AtFirstUseEveryColumnShowsItsWidestText)
{
    if (AppFont::bytes().empty())
        GTEST_SKIP() << "resources.dat is not built (target resource_pack)";
    expect_first_use_columns_hold();
}

void DeskDrawn::expect_first_use_columns_hold()
{
    paper_account();
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.orders[0].amount = 0.12345678;
        client.orders[0].price = 0.00012345;
        client.orders[1].handled = true;
        client.orders[2].canceled = true;
        client.orders[2].filled = false;
        client.rebuild_order_index();
    }
    state.desk_rect = AppState{}.desk_rect; // first use
    ui.frames(3, [&] { draw(); });
    ImGuiTable* table = TableColumns::find("##orders_history");
    ASSERT_NE(table, nullptr);
    const auto cells = TableColumns::cells(*table);
    ASSERT_EQ(cells.size(), 6u);
    auto text = [](const char* t) { return ImGui::CalcTextSize(t).x; };
    const float pad = ImGui::GetStyle().FramePadding.x;
    const float widest[6] = {
        text("23:59:59") + 4 + text("\xE2\x9C\x93"),
        std::max(text("SELL"), text("Side")),
        std::max({text(UIStyle::fmt_price(123456.78)), text(UIStyle::fmt_price(0.00012345)), text("Price")}),
        std::max({text(UIStyle::fmt_amount(0.12345678)), text("Amount")}),
        std::max({text("CANCELLED"), text("PENDING"), text("Strategy/Status")}),
        text("CANCEL") + 2 * pad,
    };
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_GE(cells[i].width + 0.5f, widest[i]) << "column " << i;
        EXPECT_TRUE(cells[i].visible) << "column " << i;
    }
}

TEST_F(DeskDrawn, ALiveAccountCannotEnterOrders)
{
    Account live;
    live.name = "desk_test_live";
    client.set_account(live);
    std::strcpy(state.order_amount_text, "1");
    ui.frames(2, [&] { draw(); });
    ImGuiWindow* w = window();
    ui.click(ImVec2(w->Pos.x + w->Size.x / 2, w->Pos.y + w->Size.y - 62), [&] { draw(); }); // where OPEN ORDER is
    EXPECT_EQ(desk.last_outcome(), "");
    EXPECT_TRUE(ui.tooltip_visible()); // "Only available for testnet accounts"
}

} // namespace
