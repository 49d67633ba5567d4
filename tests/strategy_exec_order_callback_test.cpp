// ctest-libs: strategy
// The order callback: which simulated order a script's order becomes, the answered
// order marked handled, and the budget credit of a sale.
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

    FakeStrategyMarket market;
    std::vector<AlgoWindow> strategies;
};

TEST_F(OrderCallbackTest, PlacesTheOrderMarksTheParentAndCreditsASale)
{
    market.orders = {FakeStrategyMarket::filled(5, "BUY", 100, 1)};
    EXPECT_EQ(order("SELL", 2, 110, 5), StrategyOrderOutcome::Placed);
    ASSERT_EQ(market.placed.size(), 1u);
    EXPECT_EQ(market.placed[0].parent_id, 5);
    EXPECT_EQ(market.handled, (std::vector<int64_t>{5}));
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 320.0);

    // A BUY never credits; no parent: nothing marked.
    EXPECT_EQ(order("BUY", 1, 100), StrategyOrderOutcome::Placed);
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 320.0);
    EXPECT_EQ(market.handled.size(), 1u);
}

TEST_F(OrderCallbackTest, TheParentsStrategyOwnsTheCredit)
{
    market.orders = {FakeStrategyMarket::filled(5, "BUY", 100, 1, "OWNER")};
    order("SELL", 1, 50, 5);
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0);
    EXPECT_DOUBLE_EQ(strategies[1].sb_r, 150.0);

    // An asset budget counts the amount; a budget switched off gets nothing.
    order("SELL", 0.5, 50, 0, "ASSET");
    EXPECT_DOUBLE_EQ(strategies[2].sb_r, 100.5);
    strategies[0].sb_a = false;
    order("SELL", 1, 50);
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0);
    order("SELL", 1, 50, 0, "UNKNOWN");
}

TEST_F(OrderCallbackTest, AnUnpricedSaleIsValuedAtTheTickerAndAWorthlessOneCreditsNothing)
{
    order("SELL", 2, 0);
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0 + 2 * 25000.0);
    EXPECT_EQ(market.placed.back().price, 0.0); // a market order

    market.prices.clear();
    order("SELL", 2, 0);
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0 + 2 * 25000.0);
}

TEST_F(OrderCallbackTest, RefusedAndLiveOrdersCreditNothingButTheParentIsHandled)
{
    market.orders = {FakeStrategyMarket::filled(5, "BUY", 100, 1)};
    market.accept = false;
    EXPECT_EQ(order("SELL", 1, 100, 5), StrategyOrderOutcome::Refused);
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0);

    market.live = true;
    market.placed.clear();
    market.handled.clear();
    EXPECT_EQ(order("SELL", 1, 100, 5), StrategyOrderOutcome::ReadOnly);
    EXPECT_TRUE(market.placed.empty());
    EXPECT_EQ(market.handled, (std::vector<int64_t>{5}));
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0);
}

} // namespace
