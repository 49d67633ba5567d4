// ctest-libs: windows test_support
// The portfolio: cards shown, pending sums, values exact to the cent and the
// stacked bar as tables; drawn headless: a paper account's cards and clipped
// history, deferred cancels, RESET and CLEAR asked first, the history's columns
// at first use, and a live account's waiting state while its reads run.
#include "windows/market/portfolio_logic.h"
#include "windows/market/portfolio_window.h"
#include "windows/market/market_colors.h"
#include "windows/market/order_table.h"
#include "tests/support/headless_imgui.h"
#include "tests/support/app_font.h"
#include "tests/support/table_columns.h"
#include "tests/support/drawn_text.h"
#include "tests/support/drawn_vertices.h"
#include "tests/support/exchange_fixture.h"
#include "ui/confirm_dialog.h"
#include "ui/ui_style.h"
#include "core/accounts.h"
#include "core/atomic_file.h"
#include "core/data_directory.h"
#include "core/wall_clock.h"
#include "windows/accounts/account_read_text.h"
#include "tests/support/drawn_text.h"
#include "tests/support/drawn_vertices.h"
#include "exchange/paper_files.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <filesystem>

using namespace PortfolioLogic;

namespace {

using Clock = std::chrono::steady_clock;

const ImVec4 kBullColour(0.07f, 0.72f, 0.53f, 1.0f);
const ImVec4 kGreyText(0.6f, 0.6f, 0.6f, 1.0f);

Order order(int64_t id, const char* symbol, const char* side, double amount, bool active, bool filled = false)
{
    Order o;
    o.orderId = id;
    o.symbol = symbol;
    o.side = side;
    o.amount = amount;
    o.price = 10.0;
    o.active = active;
    o.filled = filled;
    o.canceled = !active && !filled;
    o.time = 1700000000000 + id;
    return o;
}

TEST(PortfolioLogic, CardsPendingSumsAndValues)
{
    EXPECT_FALSE(card_shown({"BTC", 0.0, 0.0}));
    EXPECT_TRUE(card_shown({"USDT", 0.0, 0.0}));
    EXPECT_TRUE(card_shown({"BTC", 0.0, 1e-9}));

    const std::vector<Order> orders = {order(1, "BTCUSDT", "SELL", 1.0, true), order(2, "BTCUSDT", "BUY", 0.5, true),
                                       order(3, "BTCUSDT", "SELL", 7.0, false, true), order(4, "ETHUSDT", "SELL", 2.0, true),
                                       order(5, "BTCUSDT", "SELL", 0.25, true)};
    const auto p = pending_for(orders, "BTCUSDT");
    EXPECT_DOUBLE_EQ(p.sell, 1.25);
    EXPECT_DOUBLE_EQ(p.buy, 0.5);
    ASSERT_EQ(p.sells.size(), 2u);
    EXPECT_EQ(p.sells[1].orderId, 5); // list order
    const auto all = pending_by_pair(orders);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_DOUBLE_EQ(all.at("BTCUSDT").sell, 1.25);
    EXPECT_DOUBLE_EQ(all.at("ETHUSDT").sell, 2.0);

    EXPECT_EQ(card_value("USDT", 15.0, 0.0), 15.0);
    EXPECT_EQ(card_value("BTC", 2.0, 0.0), std::nullopt);

    EXPECT_EQ(OrderTable::status_of(orders[0]), OrderTable::Status::Pending);
    EXPECT_EQ(OrderTable::status_of(orders[2]), OrderTable::Status::Filled);
    EXPECT_EQ(OrderTable::status_of(order(9, "X", "BUY", 1, false)), OrderTable::Status::Cancelled);
}

// A paper account's USDT lives apart from its balances: it gets a card all the same,
// with what its pending BUY orders hold at their limits as locked; a balance list
// that carries USDT itself keeps that card alone.
TEST(PortfolioLogic, APaperAccountsUsdtGetsACard)
{
    std::vector<Order> orders = {order(1, "BTCUSDT", "BUY", 0.5, true), order(2, "ETHUSDT", "BUY", 2.0, true),
                                 order(3, "BTCUSDT", "SELL", 1.0, true),
                                 order(4, "BTCUSDT", "BUY", 9.0, false, true)};
    orders[0].target_price = 30000.0;
    orders[1].target_price = 2000.0;
    const auto usdt = paper_usdt_balance(1000.0, {{"BTC", 2.0, 1.0}}, orders);
    ASSERT_TRUE(usdt.has_value());
    EXPECT_EQ(usdt->asset, "USDT");
    EXPECT_DOUBLE_EQ(usdt->free, 1000.0);
    EXPECT_DOUBLE_EQ(usdt->locked, 0.5 * 30000.0 + 2.0 * 2000.0); // the pending BUYs only
    EXPECT_TRUE(card_shown(*usdt));
    EXPECT_EQ(total_text(*usdt), "20000");
    EXPECT_TRUE(card_shown(*paper_usdt_balance(0.0, {}, {}))); // even at 0, as a live account's USDT
    EXPECT_EQ(paper_usdt_balance(1000.0, {{"USDT", 5.0, 0.0}}, orders), std::nullopt);
}

// Values are exact to the cent of the price the exchange sent, however large, and
// never show digits a double does not hold.
TEST(PortfolioLogic, CardValuesAreExactToTheCent)
{
    struct Case {
        const char* asset;
        double amount;
        double price;
        const char* shown;
    };
    const Case cases[] = {
        {"BTC", 10000.0, 95947.72, "$ 959477200.00"},
        {"BTC", 10000.03, 89000.0, "$ 890002670.00"},
        {"BTC", 0.1, 30000.0, "$ 3000.00"},
        {"ETH", 3.5, 3456.78, "$ 12098.73"},
        {"PEPE", 123456789.0, 0.00001234, "$ 1523.46"},
        {"BIG", 1.0, 119545235.32, "$ 119545235.32"}, // a float made it 119545232
        {"BIG", 123456789012345678.12345678, 119545235.32, "$ 1.47586708943325e+25"},
        {"USDT", 10000.07, 0.0, "$ 10000.07"},
        {"USDT", 123456789.01, 1.0, "$ 123456789.01"},
    };
    for (const auto& c : cases) {
        const auto value = card_value(c.asset, c.amount, c.price);
        ASSERT_TRUE(value.has_value()) << c.asset;
        EXPECT_EQ(value_text(*value), c.shown) << c.asset << " " << c.amount;
    }
}

// The first line's texts never run into each other: a longer text pushes the next right.
TEST(PortfolioLogic, CardLineKeepsItsTextsApart)
{
    struct Case {
        const char* what;
        CardTexts widths;
        float right, scale;
        CardLine line;
    };
    const Case cases[] = {
        {"short texts at their places", {21, 70, 28, 84}, 360, 1, {70, 180, 276}},
        {"a long amount pushes the price", {21, 112, 28, 84}, 360, 1, {70, 190, 276}},
        {"a long name pushes the amount", {80, 70, 28, 84}, 360, 1, {88, 180, 276}},
        {"the price reaches the value", {21, 70, 49, 84}, 250, 1, {70, 180, 237}},
        {"scaled", {21, 70, 28, 84}, 720, 2, {140, 360, 636}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CardLine got = card_line(c.widths, c.right, 8.0f, c.scale);
        EXPECT_FLOAT_EQ(got.amount_x, c.line.amount_x);
        EXPECT_FLOAT_EQ(got.price_x, c.line.price_x);
        EXPECT_FLOAT_EQ(got.value_x, c.line.value_x);
    }
}

// Rows show what filled: the filled part beside the original where they differ,
// and a partly filled order ties only what is still open.
TEST(OrderRows, WhatFilledIsShown)
{
    const double unknown = std::nan("");
    struct Case {
        const char* what;
        bool active;
        double amount, executed;
        const char* text;
        const char* tooltip;
        double open;
    };
    const Case cases[] = {
        {"open, partly filled", true, 0.2, 0.05, "0.05 / 0.2", "0.05 of 0.2 filled, 0.15 still open", 0.15},
        {"cancelled after a partial fill", false, 1.0, 0.4, "0.4 / 1", "0.4 of 1 filled", 0.6},
        {"filled whole", false, 1.0, 1.0, "1", "", 0.0},
        {"cancelled, nothing filled", false, 1.0, 0.0, "1", "", 1.0},
        {"open, nothing filled", true, 0.2, 0.0, "0.2", "", 0.2},
        {"paper order: fill not known", true, 0.2, unknown, "0.2", "", 0.2},
        {"a huge amount keeps its decimal", false, 250000000.1, 98765432.1, "98765432.1 / 250000000.1",
         "98765432.1 of 250000000.1 filled", 151234568.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Order o = order(1, "XRPUSDT", "SELL", c.amount, c.active);
        o.executed = c.executed;
        const auto cell = OrderTable::amount_cell(o);
        EXPECT_EQ(cell.text, c.text);
        EXPECT_EQ(cell.tooltip, c.tooltip);
        EXPECT_NEAR(OrderTable::open_amount(o), c.open, 1e-9);
    }

    Order partly = order(1, "XRPUSDT", "SELL", 0.2, true);
    partly.executed = 0.05;
    const auto pending = pending_for({partly, order(2, "XRPUSDT", "SELL", 1.0, true)}, "XRPUSDT");
    EXPECT_NEAR(pending.sell, 1.15, 1e-12);

    // Prices at the symbol's precision, and an order's own decimals where it has more
    // (placed before the tick grew); without any known precision its own alone.
    EXPECT_STREQ(OrderTable::price_text(2.4567, 4), "2.4567");
    EXPECT_STREQ(OrderTable::price_text(42000.5, 2), "42000.50");
    EXPECT_STREQ(OrderTable::price_text(0.00001234, 4), "0.00001234");
    EXPECT_STREQ(OrderTable::price_text(8.1234, -1), "8.1234");
}

TEST(PortfolioLogic, BarSegments)
{
    struct Seg {
        BarSegment::Kind kind;
        float x0, x1;
        bool left, right;
    };
    struct Case {
        double free, sell, buy;
        std::vector<Seg> segments;
    };
    // 104 px wide, 2 px gaps.
    const Case cases[] = {
        {2, 1, 1, {{BarSegment::Free, 0, 50, true, false}, {BarSegment::Sell, 52, 77, false, false},
                   {BarSegment::Buy, 79, 104, false, true}}},
        {1, 0, 0, {{BarSegment::Free, 0, 104, true, true}}},
        {0, 1, 3, {{BarSegment::Sell, 0, 25.5f, true, false}, {BarSegment::Buy, 27.5f, 104, false, true}}},
        {1, 0.0005, 0, {{BarSegment::Free, 0, 103.948f, true, true}}}, // a share of 0.05 % is not shown
        {0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        const auto got = bar_segments(c.free, c.sell, c.buy, 104.0f, 2.0f);
        ASSERT_EQ(got.size(), c.segments.size()) << c.free << " " << c.sell << " " << c.buy;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, c.segments[i].kind);
            EXPECT_NEAR(got[i].x0, c.segments[i].x0, 0.01f);
            EXPECT_NEAR(got[i].x1, c.segments[i].x1, 0.01f);
            EXPECT_EQ(got[i].round_left, c.segments[i].left);
            EXPECT_EQ(got[i].round_right, c.segments[i].right);
        }
    }
}

class PortfolioDrawn : public testing::Test {
protected:
    PortfolioDrawn() : PortfolioDrawn(HeadlessImGui::Options{ImVec2(1280, 800), 1.0f / 60.0f, {}}) {}
    explicit PortfolioDrawn(const HeadlessImGui::Options& options) : ui(options) {}
    ~PortfolioDrawn() override
    {
        client.wait_background_idle(std::chrono::seconds(10));
        client.wait_paper_saves(std::chrono::seconds(10)); // the file written once read
        std::remove((GetExeDirectory() + paper_name() + "_test.bin").c_str());
    }
    // Each test runs in a process of its own, beside the others: each its own file.
    static std::string paper_name() { return "portfolio_test_paper_" + std::to_string(::getpid()); }
    void paper_account()
    {
        Account a;
        a.name = paper_name();
        a.testnet = true;
        client.set_account(a);
        EXPECT_TRUE(client.wait_account_loaded(std::chrono::seconds(30))); // its file is read off this thread
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.usdt = 1000.0;
        client.balances = {{"BTC", 2.0, 1.0}, {"DOGE", 0.0, 0.0}, {"ETH", 1.0, 0.0}};
        client.orders.clear();
        for (int i = 0; i < 5000; ++i)
            client.orders.push_back(order(10000 - i, i % 2 ? "ETHUSDT" : "BTCUSDT", i % 3 ? "SELL" : "BUY", 1.0,
                                          i < 3, i >= 3));
        client.rebuild_order_index();
    }
    void draw() { window.render(state, client); }
    void expect_first_use_history_columns_hold();
    size_t order_count()
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        return client.orders.size();
    }

    HeadlessImGui ui;
    BinanceClient client;
    PortfolioWindow window;
    AppState state;
};

TEST_F(PortfolioDrawn, APaperAccountShowsItsCardsAndAClippedHistory)
{
    paper_account();
    ui.frames(2, [&] { draw(); });
    ASSERT_TRUE(ui.window_active("ASSETS"));
    ASSERT_TRUE(ui.window_active("ORDER HISTORY"));
    // Side by side at their first-use places, which are not stored (only a place the user gives is).
    EXPECT_GT(ui.find_window("ORDER HISTORY")->Pos.x, ui.find_window("ASSETS")->Pos.x);
    EXPECT_EQ(state.portfolio_rect, kUnsetRect);
    EXPECT_EQ(state.order_history_rect, kUnsetRect);
    // Clipped: a few dozen rows are built, not 5,000.
    EXPECT_LT(ui.draw_data()->TotalVtxCount, 60000);
    // The USDT of the simulation has its card first, as a live account's USDT balance has one.
    const std::string cards = drawn_text(ui.find_window("ASSETS"));
    ASSERT_NE(cards.find("USDT"), std::string::npos) << cards;
    EXPECT_LT(cards.find("USDT"), cards.find("BTC")) << cards;
    EXPECT_NE(cards.find("$1000.00"), std::string::npos) << cards;

    // A click on a card expands it (the first, USDT's, like any other).
    ImGuiWindow* assets = ui.find_window("ASSETS");
    ASSERT_NE(assets, nullptr);
    ui.click(ImVec2(assets->Pos.x + 200, assets->Pos.y + 36 + 30), [&] { draw(); });
    EXPECT_EQ(window.expanded, (std::set<std::string>{"USDT"}));
}

TEST_F(PortfolioDrawn, CancelsWithoutAskingWaitUntilTheTableIsDrawn)
{
    paper_account();
    state.dont_ask_cancel = true;
    state.order_history_rect = {460.0f, 70.0f, 800.0f, 400.0f}; // every column at its width
    ui.frames(2, [&] { draw(); });
    ImGuiWindow* history = ui.find_window("ORDER HISTORY");
    ASSERT_NE(history, nullptr);
    // The newest order is pending; its CANCEL sits in the last column of the first row.
    // (header 36, separator, the table's header row, then the row's middle)
    ui.click(ImVec2(history->Pos.x + history->Size.x - 30, history->Pos.y + 65), [&] { draw(); });
    std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
    EXPECT_FALSE(client.orders[0].active);
    EXPECT_TRUE(client.orders[0].canceled);
    EXPECT_TRUE(client.orders[1].active);
}

// Exchange ids are unique per symbol only: a CANCEL cancels its own row's order,
// not the first order of any symbol with that id.
TEST_F(PortfolioDrawn, ACancelHitsOnlyItsRowsSymbolWhenIdsRepeat)
{
    auto& dialog = WinUI::ConfirmDialog::instance();
    dialog.save_state = [](const AppState&) {};
    for (const bool dont_ask : {true, false}) {
        SCOPED_TRACE(dont_ask ? "at once" : "confirmed");
        paper_account();
        {
            std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
            ASSERT_EQ(client.orders[0].symbol, "BTCUSDT");
            ASSERT_EQ(client.orders[1].symbol, "ETHUSDT");
            client.orders[0].orderId = client.orders[1].orderId; // both pending
            client.rebuild_order_index();
        }
        state.dont_ask_cancel = dont_ask;
        state.order_history_rect = {460.0f, 70.0f, 800.0f, 400.0f};
        ui.frames(2, [&] { draw(); });
        ImGuiWindow* history = ui.find_window("ORDER HISTORY");
        ASSERT_NE(history, nullptr);
        // The second row's CANCEL: one row (text line and its cell padding) below the first's.
        const float row = ImGui::GetTextLineHeight() + 4.0f;
        ui.click(ImVec2(history->Pos.x + history->Size.x - 30, history->Pos.y + 65 + row), [&] { draw(); });
        if (!dont_ask) {
            ASSERT_TRUE(dialog.open);
            dialog.params.on_confirm();
            dialog.open = false;
        }
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        EXPECT_TRUE(client.orders[0].active);
        EXPECT_FALSE(client.orders[1].active);
        EXPECT_TRUE(client.orders[1].canceled);
    }
}

// RESET and CLEAR wipe a paper account: both ask first, and act only when confirmed.
TEST_F(PortfolioDrawn, ResetAndClearAskFirst)
{
    paper_account();
    auto& dialog = WinUI::ConfirmDialog::instance();
    dialog.save_state = [](const AppState&) {};
    state.portfolio_rect = {60.0f, 70.0f, 400.0f, 400.0f};
    state.order_history_rect = {500.0f, 70.0f, 700.0f, 400.0f};
    ui.frames(2, [&] { draw(); });
    struct Case {
        const char* window;
        const char* title;
    };
    for (const Case c : {Case{"ASSETS", "RESET PAPER BALANCES?"}, Case{"ORDER HISTORY", "DELETE ORDER HISTORY?"}}) {
        SCOPED_TRACE(c.window);
        ImGuiWindow* w = ui.find_window(c.window);
        ASSERT_NE(w, nullptr);
        dialog.open = false;
        // The header button: 60 x 24, 10 px from the right edge, in the 36 px header.
        ui.click(ImVec2(w->Pos.x + w->Size.x - 40, w->Pos.y + 20), [&] { draw(); });
        ASSERT_TRUE(dialog.open);
        EXPECT_EQ(dialog.params.title, c.title);
        EXPECT_TRUE(WinUI::ConfirmDialog::is_destructive_label(dialog.params.confirm_label));
        EXPECT_FALSE(dialog.params.show_dont_ask);
        {
            std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
            EXPECT_EQ(client.usdt, 1000.0); // nothing happened yet
            EXPECT_EQ(client.orders.size(), 5000u);
        }
    }
    // The last question (CLEAR) confirmed: only the orders go.
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.usdt = 5.0;
    }
    dialog.params.on_confirm();
    EXPECT_EQ(order_count(), 0u);
    std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
    EXPECT_EQ(client.usdt, 5.0);
    dialog.open = false;
}

TEST_F(PortfolioDrawn, AtFirstUseEveryHistoryColumnShowsItsWidestText)
{
    expect_first_use_history_columns_hold();
}

// The same with the font the application draws with.
class PortfolioDrawnAppFont : public PortfolioDrawn {
protected:
    PortfolioDrawnAppFont() : PortfolioDrawn(AppFont::options()) {}
};

TEST_F(PortfolioDrawnAppFont, AtFirstUseEveryHistoryColumnShowsItsWidestText)
{
    if (AppFont::bytes().empty())
        GTEST_SKIP() << "resources.dat is not built (target resource_pack)";
    expect_first_use_history_columns_hold();
}

void PortfolioDrawn::expect_first_use_history_columns_hold()
{
    paper_account();
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.orders[0].strategy_name = "STRATEGY 1";
        client.orders[0].handled = true;
    }
    ui.frames(3, [&] { draw(); });
    ImGuiTable* table = TableColumns::find("##orders_content");
    ASSERT_NE(table, nullptr);
    const auto cells = TableColumns::cells(*table);
    ASSERT_EQ(cells.size(), 7u);
    auto text = [](const char* t) { return ImGui::CalcTextSize(t).x; };
    const float pad = ImGui::GetStyle().FramePadding.x;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float widest[7] = {
        text("23:59:59") + 4 + text("\xE2\x9C\x93"),
        std::max(text("Asset"), text("DOGE")),
        std::max(text("SELL"), text("Side")),
        std::max({text(UIStyle::fmt_price(123456.78)), text(UIStyle::fmt_price(0.00012345)), text("Price")}),
        std::max({text(UIStyle::fmt_amount(0.12345678)), text("Amount")}),
        text("[STRATEGY 1]") + gap + text("CANCELLED"),
        text("CANCEL") + 2 * pad,
    };
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_GE(cells[i].width + 0.5f, widest[i]) << "column " << i;
        EXPECT_TRUE(cells[i].visible) << "column " << i;
    }
}

// A long amount ends before the price column begins: "1.47" never reads ".47".
TEST_F(PortfolioDrawn, ALongAmountDoesNotRunIntoThePrice)
{
    paper_account();
    {
        std::lock_guard<std::mutex> lock(client.ticker_mutex);
        client.tickers["BTCUSDT"] = TickerData{1.47, 2.0f, -1, client.ticker_connection, Clock::now()};
    }
    const ImU32 white = ImGui::GetColorU32(ImGuiCol_Text);
    for (const double amount : {123456789012.34, 12345678.12345678, 250000000.1, 98765432.1}) {
        SCOPED_TRACE(amount);
        {
            std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
            client.balances = {{"BTC", amount, 0.0}};
            client.orders.clear();
        }
        ui.frames(2, [&] { draw(); });
        ImGuiWindow* assets = ui.find_window("ASSETS");
        ASSERT_NE(assets, nullptr);
        const ImRect price = vertices_within(ui.draw_data(), ImGui::GetColorU32(kBullColour), assets->Rect());
        ASSERT_FALSE(price.IsInverted());
        // The card's first line, across the window.
        const ImRect line(assets->Pos.x, price.Min.y, assets->Pos.x + assets->Size.x, price.Max.y);
        const ImRect amount_text = vertices_within(ui.draw_data(), white, line);
        ASSERT_FALSE(amount_text.IsInverted());
        EXPECT_LT(amount_text.Max.x, price.Min.x);
        const ImRect value = vertices_within(ui.draw_data(), ImGui::GetColorU32(kGreyText), line);
        ASSERT_FALSE(value.IsInverted());
        EXPECT_LT(price.Max.x, value.Min.x);
    }
}

// A card's price shows at its symbol's precision (here the decimals of the
// exchange's texts: a card asks for no rules), and while the stream is down the
// price and the value it makes are dimmed like the ticker's; so are prices kept
// from an earlier connection that the open one does not stream, and prices that
// stopped coming while the stream delivers others.
TEST_F(PortfolioDrawn, CardPricesKeepTheirDecimalsAndDimWhileTheStreamIsDown)
{
    paper_account();
    {
        std::lock_guard<std::mutex> lock(client.ticker_mutex);
        client.tickers["BTCUSDT"] = TickerData{96627.5, 2.0f, 2, client.ticker_connection, Clock::now()};
        client.tickers["ETHUSDT"] = TickerData{2.2612, 2.0f, 4, client.ticker_connection, Clock::now()};
    }
    const auto texts = [&] { return drawn_text(ui.find_window("ASSETS")); };
    ImVec4 dim_bull = kBullColour, dim_grey = kGreyText;
    dim_bull.w *= MarketColors::kStaleAlpha;
    dim_grey.w *= MarketColors::kStaleAlpha;
    const struct {
        const char* what;
        StreamState stream;
        bool stopped;        // the pairs' own tickers stopped coming 6 s ago, the stream live
        bool new_connection; // one that has not streamed these pairs
        bool stale;
    } cases[] = {
        {"live", StreamState::Live, false, false, false},
        {"reconnecting", StreamState::Reconnecting, false, false, true},
        {"their own prices stopped coming", StreamState::Live, true, false, true},
        {"kept from an earlier connection", StreamState::Live, false, true, true},
    };
    for (const auto& c : cases) {
        client.stream_state = c.stream;
        if (c.stopped) {
            std::lock_guard<std::mutex> lock(client.ticker_mutex);
            for (auto& [pair, ticker] : client.tickers)
                ticker.received = Clock::now() - std::chrono::seconds(6);
        }
        if (c.new_connection)
            client.tickers_follow_connection(false, {});
        const bool stale = c.stale;
        SCOPED_TRACE(c.what);
        ui.frames(2, [&] { draw(); });
        for (const char* shown : {"96627.50", "2.2612"})
            EXPECT_NE(texts().find(shown), std::string::npos) << shown << " in " << texts();
        const ImRect assets = ui.find_window("ASSETS")->Rect();
        // (the bars keep their colours: only texts are looked at)
        EXPECT_EQ(glyphs_of(ui.draw_data(), ImGui::GetColorU32(kBullColour), assets).empty(), stale);
        EXPECT_EQ(glyphs_of(ui.draw_data(), ImGui::GetColorU32(dim_bull), assets).empty(), !stale);
        EXPECT_EQ(glyphs_of(ui.draw_data(), ImGui::GetColorU32(dim_grey), assets).empty(), !stale);
    }
}

// A history cell too narrow for its amount ends in "…" inside the cell, and the
// whole value shows when it is hovered.
TEST_F(PortfolioDrawn, ACutHistoryCellEndsInsideItAndShowsTheWholeValueWhenHovered)
{
    paper_account();
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.orders[0].amount = 250000000.123456; // "250000000.123456": wider than the column
        client.orders[1].amount = 1.0;
    }
    state.order_history_rect = {460.0f, 70.0f, 800.0f, 400.0f};
    ui.frames(3, [&] { draw(); });
    ImGuiWindow* history = ui.find_window("ORDER HISTORY");
    ImGuiTable* table = TableColumns::find("##orders_content");
    ASSERT_NE(history, nullptr);
    ASSERT_NE(table, nullptr);
    const ImGuiTableColumn& amount = table->Columns[4];
    ASSERT_LT(amount.WorkMaxX - amount.WorkMinX, ImGui::CalcTextSize("250000000.123456").x);

    const float row = ImGui::GetTextLineHeight() + 4.0f;
    const float first_row_y = history->Pos.y + 65; // as the cancel tests click
    const ImU32 white = ImGui::GetColorU32(ImGuiCol_Text);
    // From the cell's start to the next column's text: a text that ran on would show there.
    const ImRect cell(amount.WorkMinX, first_row_y - row / 2 + 1, table->Columns[5].WorkMinX, first_row_y + row / 2 - 1);
    const ImRect text = vertices_within(ui.draw_data(), white, cell);
    ASSERT_FALSE(text.IsInverted());
    EXPECT_LE(text.Max.x, amount.WorkMaxX + 0.5f);

    const float cell_x = amount.WorkMinX + 10.0f;
    ui.mouse_move(ImVec2(cell_x, first_row_y));
    ui.frames(2, [&] { draw(); });
    EXPECT_TRUE(ui.tooltip_visible());
    ui.mouse_move(ImVec2(cell_x, first_row_y + row)); // "1" fits: nothing to show
    ui.frames(2, [&] { draw(); });
    EXPECT_FALSE(ui.tooltip_visible());
}

// A paper file that did not read whole is said in red above the cards, naming the
// copy kept of it; a sound one says nothing.
TEST_F(PortfolioDrawn, ADamagedPaperFileIsSaidWithItsKeptCopy)
{
    const std::string name = "portfolio_test_damaged";
    const std::string path = GetExeDirectory() + name + "_test.bin";
    ASSERT_TRUE(AtomicFile::write(path, R"({"balances": [{"asset": "BTC", "free": 1.0, "locked": 0.0}], "orders": [{)"));
    Account a;
    a.name = name;
    a.testnet = true;
    client.set_account(a);
    ASSERT_TRUE(client.wait_account_loaded(std::chrono::seconds(30)));
    ASSERT_TRUE(client.wait_paper_saves(std::chrono::seconds(30)));
    const std::string notice = client.account_file_notice();
    const ImU32 red = ImGui::ColorConvertFloat4ToU32(UIStyle::kProblemText);
    ui.frames(2, [&] { draw(); });
    ImGuiWindow* assets = ui.find_window("ASSETS");
    ASSERT_NE(assets, nullptr);
    const ImRect said = vertices_of(ui.draw_data(), red);
    ASSERT_FALSE(said.IsInverted());
    EXPECT_TRUE(assets->Rect().Contains(said));
    EXPECT_NE(notice.find(name + "_test.bin.damaged-"), std::string::npos) << notice;

    // Read again, the file is whole: no line.
    client.set_account(a);
    ASSERT_TRUE(client.wait_account_loaded(std::chrono::seconds(30)));
    ui.frames(2, [&] { draw(); });
    EXPECT_TRUE(vertices_of(ui.draw_data(), red).IsInverted());
    client.wait_background_idle(std::chrono::seconds(10));
    for (const auto& entry : std::filesystem::directory_iterator(GetExeDirectory())) {
        if (entry.path().filename().string().rfind(name + "_test.bin", 0) == 0)
            std::filesystem::remove(entry.path());
    }
}

// Older parts that could not be read: a line below the history, across the window,
// names the first three whole and how many more; hovered, it lists them all. An
// account whose orders are all in parts shows the row to read them once.
TEST_F(PortfolioDrawn, TheOlderOrdersProblemLineNamesEveryBadPart)
{
    const std::string name = "portfolio_test_parts_" + std::to_string(::getpid());
    const std::string file = GetExeDirectory() + name + "_test.bin";
    ASSERT_TRUE(AtomicFile::write(file, PaperFiles::paper_state_text(5.0, {{"BTC", 1.0, 0.0}}, {})));
    std::vector<std::string> parts;
    for (int i = 1; i <= 4; ++i) {
        parts.push_back(name + "_test.bin.older-2024010" + std::to_string(i) + "T000000Z");
        ASSERT_TRUE(AtomicFile::write(GetExeDirectory() + parts.back(), "not a part of any account file"));
    }
    Account a;
    a.name = name;
    a.testnet = true;
    client.set_account(a);
    ASSERT_TRUE(client.wait_account_loaded(std::chrono::seconds(30)));
    state.order_history_rect = {460.0f, 70.0f, 560.0f, 400.0f};
    ui.frames(2, [&] { draw(); });
    const ImGuiWindow* history = ui.find_window("ORDER HISTORY");
    ASSERT_NE(history, nullptr);
    // No order of its own: the row to read more is the table's only row, drawn once.
    const std::string before = drawn_text(history);
    EXPECT_EQ(before.find("OLDERORDERS"), before.rfind("OLDERORDERS")) << before;

    // OLDER ORDERS sits in the status column of the row after the orders: found by its tooltip.
    const float x = history->Pos.x + history->Size.x - 140.0f;
    auto hovered_tip = [&] {
        for (const ImGuiWindow* w : ui.context()->Windows)
            if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active)
                return drawn_text(w);
        return std::string();
    };
    ImVec2 button;
    for (float y = history->Pos.y + 40.0f; y < history->Pos.y + 200.0f && button.y == 0.0f; y += 2.0f) {
        ui.mouse_move(ImVec2(x, y));
        ui.frame([&] { draw(); });
        if (hovered_tip().find("olderfile") != std::string::npos)
            button = ImVec2(x, y);
    }
    ASSERT_GT(button.y, 0.0f) << "no OLDER ORDERS button";
    for (size_t i = 0; i < parts.size(); ++i) {
        ui.click(button, [&] { draw(); });
        ASSERT_TRUE(client.wait_background_idle(std::chrono::seconds(10)));
        ui.frames(2, [&] { draw(); });
    }

    const std::string drawn = drawn_text(history);
    // Newest first: the parts of the 4th, 3rd and 2nd are named, the 1st counted.
    for (int i = 4; i >= 2; --i)
        EXPECT_NE(drawn.find("\"" + parts[i - 1] + "\""), std::string::npos) << parts[i - 1] << " in " << drawn;
    EXPECT_NE(drawn.find("and1morefilecouldnotberead."), std::string::npos) << drawn;
    const ImRect said = vertices_of(ui.draw_data(), ImGui::ColorConvertFloat4ToU32(UIStyle::kProblemText));
    ASSERT_FALSE(said.IsInverted());
    EXPECT_TRUE(history->Rect().Contains(said));

    ui.mouse_move(ImVec2(said.Min.x + 20.0f, said.Min.y + 4.0f));
    ui.frames(2, [&] { draw(); });
    for (const std::string& part : parts)
        EXPECT_NE(hovered_tip().find(part), std::string::npos) << part;

    client.wait_background_idle(std::chrono::seconds(10));
    client.wait_paper_saves(std::chrono::seconds(10));
    for (const auto& entry : std::filesystem::directory_iterator(GetExeDirectory()))
        if (entry.path().filename().string().rfind(name + "_test.bin", 0) == 0)
            std::filesystem::remove(entry.path());
}

TEST_F(PortfolioDrawn, ALiveAccountWaitsForItsReadsWithTheSpinner)
{
    window.loading_strip = {42, 8 * 34, 34};
    client.account_read_state = AccountReadState::Loading;
    ui.frame([&] { draw(); });
    ASSERT_EQ(ui.images().size(), 1u);
    client.account_read_state = AccountReadState::Done;
    ui.frame([&] { draw(); });
    EXPECT_TRUE(ui.images().empty());
}

// A live account against the local test exchange.
class PortfolioLive : public TestSupport::ExchangeFixture {
protected:
    ~PortfolioLive() override { client->wait_background_idle(std::chrono::seconds(10)); }
    void draw() { window.render(state, *client); }
    // The texts the ASSETS window drew in one frame (the GUI's log of a window is
    // handed to the clipboard when the window ends).
    std::string assets_texts()
    {
        std::string captured;
        ui.io().SetClipboardTextFn = [](void* user, const char* text) { *static_cast<std::string*>(user) = text; };
        ui.io().ClipboardUserData = &captured;
        ui.frame([&] {
            ImGui::LogToClipboard();
            draw();
        });
        ui.io().SetClipboardTextFn = nullptr;
        return captured;
    }
    size_t account_reads() const { return exchange->requests_to("/api/v3/account").size(); }
    // Chooses a live account with the test exchange's keys and lets its first read end.
    void use_live_account(const std::string& name)
    {
        Account live;
        live.name = name;
        live.api_key = TestSupport::TestExchange::kApiKey;
        live.api_secret = TestSupport::TestExchange::kApiSecret;
        client->set_account(live);
        ASSERT_TRUE(client->wait_background_idle(std::chrono::seconds(20)));
    }
    void age_read(std::chrono::steady_clock::duration d)
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        ASSERT_TRUE(client->orders_read_time.has_value());
        client->orders_read_time->steady -= d;
    }

    HeadlessImGui ui;
    PortfolioWindow window;
    AppState state;
};

// The portfolio says when a live account was read, and opening the tab reads it
// again once that is more than a minute ago; the cards stay while it reads.
TEST_F(PortfolioLive, SaysWhenTheAccountWasReadAndReadsAgainWhenOpened)
{
    exchange->set_balances({{"BTC", "250000000.10000000", "0.00000000"}, {"USDT", "15.00000000", "0.00000000"}});
    ASSERT_NO_FATAL_FAILURE(use_live_account("portfolio_live"));
    ASSERT_EQ(client->account_read_state.load(), AccountReadState::Done);
    int64_t read_ms = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        read_ms = client->balances_read_time->wall_ms;
    }
    const std::string texts = assets_texts();
    EXPECT_NE(texts.find(AccountReadText::read_time(read_ms, read_ms)), std::string::npos) << texts;
    EXPECT_NE(texts.find("250000000.1"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("250000000.09"), std::string::npos) << texts;

    auto other_tab = [&] { ui.frame(nullptr); };
    ui.frames(3, [&] { draw(); });
    other_tab();
    ui.frame([&] { draw(); }); // opened again within the minute
    ASSERT_TRUE(client->wait_background_idle(std::chrono::seconds(20)));
    EXPECT_EQ(account_reads(), 1u);

    age_read(2 * BinanceClient::kRereadAge);
    ui.frames(2, [&] { draw(); }); // still open: not asked again
    ASSERT_TRUE(client->wait_background_idle(std::chrono::seconds(20)));
    EXPECT_EQ(account_reads(), 1u);

    window.loading_strip = {42, 8 * 34, 34};
    exchange->script("/api/v3/account", TestSupport::Action::hold());
    other_tab();
    ui.frame([&] { draw(); }); // opened: read again
    ASSERT_TRUE(exchange->wait_until([&] { return exchange->held_count() == 1; }));
    const std::string reading = assets_texts();
    EXPECT_NE(reading.find("reading again"), std::string::npos) << reading;
    EXPECT_NE(reading.find("250000000.1"), std::string::npos) << reading; // the cards stay
    EXPECT_TRUE(ui.images().empty()); // no spinner in their place
    exchange->release_all();
    ASSERT_TRUE(client->wait_background_idle(std::chrono::seconds(20)));
    EXPECT_EQ(account_reads(), 2u);
    EXPECT_EQ(exchange->requests_to("/api/v3/openOrders").size(), 2u);
    EXPECT_EQ(client->account_read_state.load(), AccountReadState::Done);
}

// Amounts show as the exchange sent them, every digit; one too long for the card's
// line is cut with "…" and shows whole when hovered.
TEST_F(PortfolioLive, AmountsShowAsTheExchangeSentThem)
{
    exchange->set_balances({{"BTC", "50000000.12345678", "100.00000000"},
                            {"DOGE", "123456789012345678.12345678", "0.00000000"},
                            {"ETH", "0.00100000", "0.00000000"}});
    ASSERT_NO_FATAL_FAILURE(use_live_account("portfolio_live_amounts"));
    state.portfolio_rect = {60.0f, 70.0f, 600.0f, 500.0f};
    ui.frames(2, [&] { draw(); });
    const std::string texts = assets_texts();
    for (const char* shown : {"50000100.12345678", "50000000.12345678", "123456789012345678.12345678", "0.001"})
        EXPECT_NE(texts.find(shown), std::string::npos) << shown << " in " << texts;
    for (const char* rounded : {"50000100.1234568", "e+17", "0.00100000"})
        EXPECT_EQ(texts.find(rounded), std::string::npos) << rounded << " in " << texts;

    // Narrow: the long amount is cut inside its line, and hovering it shows it whole.
    {
        std::lock_guard<std::mutex> lock(client->ticker_mutex);
        client->tickers["DOGEUSDT"] = TickerData{0.25f, 1.0f, -1, client->ticker_connection, Clock::now()};
    }
    ui.frame([&] {
        ImGui::SetWindowSize("ASSETS", ImVec2(300.0f, 500.0f)); // the user narrows it
        draw();
    });
    ui.frames(2, [&] { draw(); });
    ImGuiWindow* assets = ui.find_window("ASSETS");
    ASSERT_NE(assets, nullptr);
    ASSERT_LT(assets->Size.x, 310.0f);
    const std::string narrow = assets_texts();
    EXPECT_EQ(narrow.find("DOGE 123456789012345678.12345678"), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("\xE2\x80\xA6"), std::string::npos) << narrow;
    const ImRect price = vertices_within(ui.draw_data(), ImGui::GetColorU32(kBullColour), assets->Rect());
    ASSERT_FALSE(price.IsInverted()); // DOGE's price, on the cut line
    EXPECT_LT(price.Max.x, assets->Pos.x + assets->Size.x);
    const ImVec2 amount_spot(assets->Pos.x + 10.0f + PortfolioLogic::kAmountX + 20.0f, (price.Min.y + price.Max.y) / 2);
    ui.mouse_move(amount_spot);
    ui.frames(2, [&] { draw(); });
    EXPECT_TRUE(ui.tooltip_visible());
}

// A read again that the exchange cuts short keeps the whole list read before, and
// the history's header says when that was and that the read again stopped.
TEST_F(PortfolioLive, AReadAgainCutShortKeepsTheHistoryAndSaysSo)
{
    exchange->set_balances({{"SOL", "3.00000000", "0.00000000"}});
    exchange->set_all_orders("BTCUSDT", {TestSupport::OrderRow::of(1, "BTCUSDT", "BUY", "FILLED", 1000, "10.0", "1.0")});
    exchange->set_all_orders("ETHUSDT", {TestSupport::OrderRow::of(2, "ETHUSDT", "BUY", "FILLED", 2000, "10.0", "1.0")});
    exchange->set_all_orders("SOLUSDT", {TestSupport::OrderRow::of(3, "SOLUSDT", "BUY", "FILLED", 3000, "10.0", "1.0")});
    ASSERT_NO_FATAL_FAILURE(use_live_account("portfolio_live_history"));
    int64_t read_ms = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        ASSERT_TRUE(client->orders_read_time.has_value());
        read_ms = client->orders_read_time->wall_ms;
    }
    auto history_text = [&] {
        ImGuiWindow* history = ui.find_window("ORDER HISTORY");
        return history ? drawn_text(history) : std::string();
    };
    ui.frames(2, [&] { draw(); });
    const std::string read = AccountReadText::read_time(read_ms, read_ms);
    std::string shown = history_text();
    auto filled_rows = [](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find("FILLED"); at != std::string::npos; at = text.find("FILLED", at + 1))
            ++n;
        return n;
    };
    ASSERT_EQ(filled_rows(shown), 3u) << shown;

    age_read(2 * BinanceClient::kRereadAge);
    exchange->script("/api/v3/allOrders", TestSupport::Action::rate_limited(429, "30"));
    ui.frame(nullptr);
    ui.frame([&] { draw(); }); // opened again: read again, cut short at its first list
    ASSERT_TRUE(client->wait_background_idle(std::chrono::seconds(20)));
    ASSERT_EQ(client->account_read_state.load(), AccountReadState::RateLimited);
    ui.frames(2, [&] { draw(); });
    shown = history_text();
    EXPECT_EQ(filled_rows(shown), 3u) << shown;
    std::string mark = read + ", read again cut short";
    mark.erase(std::remove(mark.begin(), mark.end(), ' '), mark.end()); // the drawn text has no blanks
    EXPECT_NE(shown.find(mark), std::string::npos) << shown;
}

// A first read held back long for the exchange's request limit shows what it has
// read, the open orders first, and says why it waits, in both windows.
TEST_F(PortfolioLive, AReadHeldBackForTheLimitShowsItsListsAndSaysWhy)
{
    // 200 in ten seconds, stated with the trading rules: the account, the open orders
    // and BTCUSDT's history take what account reads may; ETHUSDT's waits.
    exchange->set_weight_limit(200, std::chrono::seconds(10));
    exchange->set_symbol_rules("BTCUSDT", "0.01000000", "0.00001000");
    exchange->set_balances({{"USDT", "15.00000000", "0.00000000"}});
    exchange->set_open_orders({TestSupport::OrderRow::of(7, "SOLUSDT", "SELL", "NEW", 5000, "150.0", "1.0")});
    exchange->set_all_orders("BTCUSDT", {TestSupport::OrderRow::of(1, "BTCUSDT", "BUY", "FILLED", 1000, "10.0", "1.0")});
    Account live;
    live.name = "portfolio_live_wait";
    live.api_key = TestSupport::TestExchange::kApiKey;
    live.api_secret = TestSupport::TestExchange::kApiSecret;
    // The reads fall early in a window, so that the one held back waits long.
    TestSupport::TestExchange::wait_for_window_start(std::chrono::seconds(10), std::chrono::milliseconds(1200));
    client->set_account(live);
    for (int i = 0; i < 500 && !AccountReadText::said_wait(client->account_weight_wait(), std::chrono::steady_clock::now());
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(AccountReadText::said_wait(client->account_weight_wait(), std::chrono::steady_clock::now()));

    state.order_history_rect = {480.0f, 70.0f, 900.0f, 400.0f};
    ui.frames(2, [&] { draw(); });
    const std::string assets = assets_texts();
    EXPECT_NE(assets.find("Waiting for the exchange's request limit: "), std::string::npos) << assets;
    EXPECT_NE(assets.find("of 200 used in the last 10 seconds"), std::string::npos) << assets;
    ImGuiWindow* history = ui.find_window("ORDER HISTORY");
    ASSERT_NE(history, nullptr);
    const std::string shown = drawn_text(history); // without blanks
    EXPECT_NE(shown.find("reading(2of3lists),waiting"), std::string::npos) << shown;
    EXPECT_NE(shown.find("fortherequestlimit"), std::string::npos) << shown;
    EXPECT_NE(shown.find("PENDING"), std::string::npos) << shown; // the open order
    EXPECT_NE(shown.find("FILLED"), std::string::npos) << shown;  // BTCUSDT's history
    client->set_account(Account{});
}

// A ban of this address by the exchange is said where the waits are said, with
// when it ends, in place of a retry that cannot come before it.
TEST_F(PortfolioLive, ABanIsSaidWithWhenItEnds)
{
    exchange->set_symbol_rules("BTCUSDT", "0.01000000", "0.00001000");
    exchange->script("/api/v3/account", TestSupport::Action::rate_limited(418, "7200"));
    ASSERT_NO_FATAL_FAILURE(use_live_account("portfolio_live_ban"));
    const auto pause = client->request_pause();
    ASSERT_TRUE(pause.has_value());
    EXPECT_EQ(pause->status, 418);

    state.order_history_rect = {480.0f, 70.0f, 900.0f, 400.0f};
    ui.frames(2, [&] { draw(); });
    const std::string assets = assets_texts();
    EXPECT_LE(pause->exchange_until_ms, pause->until_ms);
    const std::string said = AccountReadText::ban(pause->exchange_until_ms, pause->until_ms, wall_clock_ms());
    EXPECT_NE(assets.find(said.substr(0, said.find(" ("))), std::string::npos) << assets;
    EXPECT_EQ(assets.find("Retrying"), std::string::npos) << assets;
    ImGuiWindow* history = ui.find_window("ORDER HISTORY");
    ASSERT_NE(history, nullptr);
    const std::string shown = drawn_text(history); // without blanks
    EXPECT_NE(shown.find("notfullyread,bannedbytheexchangeuntil"), std::string::npos) << shown;
    EXPECT_EQ(account_reads(), 1u); // nothing more is asked while it lasts
}

// Order prices follow the symbol's trading rules once they are read.
TEST_F(PortfolioLive, PricesTakeTheSymbolsPrecisionFromItsRules)
{
    exchange->set_symbol_rules("XRPUSDT", "0.00010000", "0.10000000");
    int decimals = -1;
    for (int i = 0; i < 500 && decimals < 0; ++i) {
        decimals = OrderTable::price_decimals(*client, "XRPUSDT");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(decimals, 4);
    EXPECT_STREQ(OrderTable::price_text(2.4567, decimals), "2.4567");
}

} // namespace
