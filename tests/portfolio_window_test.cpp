// ctest-libs: windows test_support
// The portfolio: cards shown, pending sums, values exact to the cent and the
// stacked bar as tables; drawn headless: a paper account's cards and clipped
// history, deferred cancels, RESET and CLEAR asked first, the history's columns
// at first use, and a live account's waiting state while its reads run.
#include "windows/market/portfolio_logic.h"
#include "windows/market/portfolio_window.h"
#include "windows/market/order_table.h"
#include "tests/support/headless_imgui.h"
#include "tests/support/app_font.h"
#include "tests/support/table_columns.h"
#include "ui/confirm_dialog.h"
#include "ui/ui_style.h"
#include "core/accounts.h"
#include "core/atomic_file.h"
#include "core/data_directory.h"
#include "tests/support/drawn_vertices.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdio>
#include <filesystem>

using namespace PortfolioLogic;

namespace {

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

    EXPECT_EQ(card_value("USDT", 15.0, 0.0f), 15.0);
    EXPECT_EQ(card_value("BTC", 2.0, 0.0f), std::nullopt);

    EXPECT_EQ(OrderTable::status_of(orders[0]), OrderTable::Status::Pending);
    EXPECT_EQ(OrderTable::status_of(orders[2]), OrderTable::Status::Filled);
    EXPECT_EQ(OrderTable::status_of(order(9, "X", "BUY", 1, false)), OrderTable::Status::Cancelled);
}

// Values are exact to the cent of the price the exchange sent, however large.
TEST(PortfolioLogic, CardValuesAreExactToTheCent)
{
    struct Case {
        const char* asset;
        double amount;
        float price;
        const char* shown;
    };
    const Case cases[] = {
        {"BTC", 10000.0, 95947.72f, "$ 959477200.00"},
        {"BTC", 10000.03, 89000.0f, "$ 890002670.00"},
        {"BTC", 0.1, 30000.0f, "$ 3000.00"},
        {"ETH", 3.5, 3456.78f, "$ 12098.73"},
        {"PEPE", 123456789.0, 0.00001234f, "$ 1523.46"},
        {"USDT", 10000.07, 0.0f, "$ 10000.07"},
        {"USDT", 123456789.01, 1.0f, "$ 123456789.01"},
    };
    for (const auto& c : cases) {
        const auto value = card_value(c.asset, c.amount, c.price);
        ASSERT_TRUE(value.has_value()) << c.asset;
        EXPECT_EQ(value_text(*value), c.shown) << c.asset << " " << c.amount;
    }
    EXPECT_DOUBLE_EQ(decimal_price(95947.72f), 95947.72);
    EXPECT_DOUBLE_EQ(decimal_price(0.00001234f), 0.00001234);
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
        std::remove((GetExeDirectory() + "portfolio_test_paper_test.bin").c_str());
    }
    void paper_account()
    {
        Account a;
        a.name = "portfolio_test_paper";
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
    // The window rectangles are stored for the next start.
    EXPECT_GT(state.portfolio_rect[2], 0.0f);
    EXPECT_GT(state.order_history_rect[0], state.portfolio_rect[0]);
    // Clipped: a few dozen rows are built, not 5,000.
    EXPECT_LT(ui.draw_data()->TotalVtxCount, 60000);

    // A click on a card expands it.
    ImGuiWindow* assets = ui.find_window("ASSETS");
    ASSERT_NE(assets, nullptr);
    ui.click(ImVec2(assets->Pos.x + 200, assets->Pos.y + 36 + 30), [&] { draw(); });
    EXPECT_EQ(window.expanded.count("BTC"), 1u);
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

} // namespace
