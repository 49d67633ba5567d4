// ctest-libs: windows test_support
// The portfolio: cards shown, pending sums, values and the stacked bar as tables;
// drawn headless: a paper account's cards and clipped history, deferred cancels,
// and a live account's waiting state while its reads run.
#include "windows/market/portfolio_logic.h"
#include "windows/market/portfolio_window.h"
#include "windows/market/order_table.h"
#include "tests/support/headless_imgui.h"
#include "core/accounts.h"
#include "core/data_directory.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdio>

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

    EXPECT_EQ(card_value("USDT", 15.0, 0.0f), 15.0f);
    EXPECT_EQ(card_value("BTC", 2.0, 0.0f), std::nullopt);
    EXPECT_EQ(card_value("BTC", 0.1, 30000.0f), static_cast<float>(0.1 * 30000.0f));

    EXPECT_EQ(OrderTable::status_of(orders[0]), OrderTable::Status::Pending);
    EXPECT_EQ(OrderTable::status_of(orders[2]), OrderTable::Status::Filled);
    EXPECT_EQ(OrderTable::status_of(order(9, "X", "BUY", 1, false)), OrderTable::Status::Cancelled);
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
    PortfolioDrawn() : ui(HeadlessImGui::Options{ImVec2(1280, 800), 1.0f / 60.0f, {}}) {}
    ~PortfolioDrawn() override
    {
        client.wait_background_idle(std::chrono::seconds(10));
        std::remove((GetExeDirectory() + "portfolio_test_paper_test.bin").c_str());
    }
    void paper_account()
    {
        Account a;
        a.name = "portfolio_test_paper";
        a.testnet = true;
        client.set_account(a);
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
