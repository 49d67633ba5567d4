// ctest-libs: strategy
// The order callback: which simulated order a script's order becomes, the answered
// order marked handled, and the budget credit of a sale when, and by what, it fills.
#include "strategy/strategy_order_callback.h"
#include "tests/support/fake_strategy_market.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using TestSupport::FakeStrategyMarket;

class OrderCallbackTest : public ::testing::Test {
protected:
    OrderCallbackTest()
    {
        strategies.resize(3);
        strategies[0].title = "CALLER";
        strategies[1].title = "OWNER";
        strategies[2].title = "ASSET";
        for (AlgoWindow& s : strategies) {
            s.sb_a = true;
            s.sb_r = 100.0;
        }
        strategies[2].sb_t = 1;
    }
    StrategyOrderOutcome order(const std::string& side, double amount, double price, int64_t parent = 0,
                               const std::string& title = "CALLER")
    {
        return on_strategy_order(market, strategies, "BTCUSDT", side, amount, price, title, 9, parent, 1.0, 2.0);
    }
    // The id of the order placed last.
    int64_t last_id() const { return market.orders.front().orderId; }
    void settle()
    {
        for (AlgoWindow& s : strategies)
            settle_sale_credits(s, market);
    }

    FakeStrategyMarket market;
    std::vector<AlgoWindow> strategies;
};

TEST_F(OrderCallbackTest, ASaleCreditsItsFillOnlyWhenItFills)
{
    market.orders = {FakeStrategyMarket::filled(5, "BUY", 100, 1)};
    EXPECT_EQ(order("SELL", 2, 110, 5), StrategyOrderOutcome::Placed);
    ASSERT_EQ(market.placed.size(), 1u);
    EXPECT_EQ(market.placed[0].parent_id, 5);
    EXPECT_EQ(market.handled, (std::vector<int64_t>{5}));
    const int64_t sale = last_id();

    // Open: nothing yet, however many passes settle.
    settle();
    settle();
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0);

    // Filled above its limit: the fill price counts, once.
    market.fill(sale, 112.0);
    settle();
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0 + 2 * 112.0);
    settle();
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0 + 2 * 112.0);
    EXPECT_TRUE(strategies[0].pending_sales.empty());

    // A BUY never credits; no parent: nothing marked.
    EXPECT_EQ(order("BUY", 1, 100), StrategyOrderOutcome::Placed);
    market.fill(last_id());
    settle();
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0 + 2 * 112.0);
    EXPECT_EQ(market.handled.size(), 1u);
}

TEST_F(OrderCallbackTest, CancelledOrVanishedSalesCreditNothing)
{
    order("SELL", 1, 110);
    market.orders.front().active = false;
    market.orders.front().canceled = true;
    order("SELL", 1, 120);
    market.orders.erase(market.orders.begin()); // cleared from the account
    settle();
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0);
    EXPECT_TRUE(strategies[0].pending_sales.empty());
}

TEST_F(OrderCallbackTest, AMarketSaleCreditsAtOnceAtItsFillPrice)
{
    order("SELL", 2, 0);
    EXPECT_EQ(market.placed.back().price, 0.0); // a market order
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0 + 2 * 25000.0);
    EXPECT_TRUE(strategies[0].pending_sales.empty());
}

TEST_F(OrderCallbackTest, TheParentsStrategyOwnsTheCreditInItsUnit)
{
    market.orders = {FakeStrategyMarket::filled(5, "BUY", 100, 1, "OWNER")};
    order("SELL", 1, 50, 5);
    market.fill(last_id());
    settle();
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0);
    EXPECT_DOUBLE_EQ(strategies[1].sb_r, 150.0);

    // An asset budget counts the filled amount; a budget switched off gets nothing,
    // also when it was switched off while the sale waited.
    order("SELL", 0.5, 50, 0, "ASSET");
    market.fill(last_id());
    settle();
    EXPECT_DOUBLE_EQ(strategies[2].sb_r, 100.5);
    order("SELL", 1, 50);
    strategies[0].sb_a = false;
    market.fill(last_id());
    settle();
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0);
    order("SELL", 1, 50);
    order("SELL", 1, 50, 0, "UNKNOWN");
    EXPECT_TRUE(strategies[0].pending_sales.empty());
}

TEST_F(OrderCallbackTest, TheParentIsKnownByItsSymbolAndId)
{
    // Id 5 exists for ETHUSDT (owned by OWNER) and BTCUSDT (manual).
    market.orders = {FakeStrategyMarket::filled(5, "BUY", 100, 1, "OWNER", "ETHUSDT"),
                     FakeStrategyMarket::filled(5, "BUY", 100, 1, "", "BTCUSDT")};
    order("SELL", 1, 0, 5);
    EXPECT_FALSE(market.find("ETHUSDT", 5)->handled);
    EXPECT_TRUE(market.find("BTCUSDT", 5)->handled);
    EXPECT_DOUBLE_EQ(strategies[1].sb_r, 100.0);
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0 + 25000.0);
}

TEST_F(OrderCallbackTest, RefusedAndLiveOrdersWaitForNothingButTheParentIsHandled)
{
    market.orders = {FakeStrategyMarket::filled(5, "BUY", 100, 1)};
    market.accept = false;
    EXPECT_EQ(order("SELL", 1, 100, 5), StrategyOrderOutcome::Refused);
    EXPECT_TRUE(strategies[0].pending_sales.empty());

    market.live = true;
    market.placed.clear();
    market.handled.clear();
    EXPECT_EQ(order("SELL", 1, 100, 5), StrategyOrderOutcome::ReadOnly);
    EXPECT_TRUE(market.placed.empty());
    EXPECT_EQ(market.handled, (std::vector<int64_t>{5}));
    EXPECT_TRUE(strategies[0].pending_sales.empty());
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0);
}

} // namespace
