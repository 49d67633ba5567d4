// ctest-libs: strategy
// The order callback: which simulated order a script's order becomes, the answered
// order marked handled, and the budget credit of a sale when, and by what, it fills:
// never more than the quantity of the order it answers.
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
    StrategyOrderResult order(const std::string& side, double amount, double price, int64_t parent = 0,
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
    market.orders = {FakeStrategyMarket::filled(5, "BUY", 100, 2)};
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

// A sale credits only what it sells back of a BUY it answers: one that answers nothing,
// answers a SELL or answers an order that is gone sold nothing the strategy bought
// (the script API charged it to the budget instead).
TEST_F(OrderCallbackTest, ASaleOfNothingBoughtCreditsNothing)
{
    const struct {
        const char* what;
        int64_t parent;
    } cases[] = {{"answers nothing", 0}, {"answers a SELL", 6}, {"answers an order that is gone", 99}};
    for (const auto& c : cases) {
        market.orders = {FakeStrategyMarket::filled(6, "SELL", 100, 1)};
        market.handled.clear();
        for (const double price : {0.0, 110.0}) { // a market sale fills at once, a limit later
            EXPECT_EQ(order("SELL", 1, price, c.parent), StrategyOrderOutcome::Placed) << c.what;
            market.fill(last_id());
            settle();
        }
        EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0) << c.what;
        EXPECT_TRUE(strategies[0].pending_sales.empty()) << c.what;
        EXPECT_EQ(market.handled.size(), c.parent != 0 ? 2u : 0u) << c.what; // what it answered is still marked
    }
}

TEST_F(OrderCallbackTest, AMarketSaleCreditsAtOnceAtItsFillPrice)
{
    market.orders = {FakeStrategyMarket::filled(5, "BUY", 100, 2)};
    const StrategyOrderResult result = order("SELL", 2, 0, 5);
    EXPECT_EQ(market.placed.back().price, 0.0); // a market order
    EXPECT_DOUBLE_EQ(result.filled_at, 25000.0); // it says it traded, and at what price
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0 + 2 * 25000.0);
    settle();
    EXPECT_TRUE(strategies[0].pending_sales.empty());
    EXPECT_DOUBLE_EQ(order("SELL", 1, 30000, 5).filled_at, 0.0); // a limit that rests
}

// min(sold, bought) x fill price for a USDT budget, min(sold, bought) for an ASSET one:
// a sale larger than the order it answers hands back no more than that order bought.
TEST_F(OrderCallbackTest, ASaleCreditsAtMostTheQuantityItAnswers)
{
    const struct {
        double bought, sold, fill;
        int unit;
        double credit;
    } cases[] = {
        {1.0, 2.0, 110.0, 0, 110.0},  // twice the answered amount: only the amount answered
        {0.001, 0.01, 95000, 0, 95.0}, // a fixed oversized sale
        {2.0, 0.5, 110.0, 0, 55.0},   // a partial answer: what it sold
        {1.0, 3.0, 110.0, 1, 1.0},    // an ASSET budget counts the quantity
        {1.0, 1.0, 120.0, 0, 120.0},  // the profit on the answered quantity comes back
    };
    for (const auto& c : cases) {
        strategies[1].sb_r = 0.0;
        strategies[1].sb_t = c.unit;
        market.orders = {FakeStrategyMarket::filled(5, "BUY", 100, c.bought, "OWNER")};
        order("SELL", c.sold, c.fill, 5);
        market.fill(last_id());
        settle();
        EXPECT_NEAR(strategies[1].sb_r, c.credit, 1e-9) << c.bought << " bought, " << c.sold << " sold";
        EXPECT_TRUE(strategies[1].pending_sales.empty());
    }
}

// Sales of one answered order share its quantity, whenever each fills.
TEST_F(OrderCallbackTest, TheSalesOfOneAnsweredOrderShareItsQuantity)
{
    market.orders = {FakeStrategyMarket::filled(5, "BUY", 100, 1, "OWNER")};
    strategies[1].sb_r = 0.0;
    order("SELL", 0.75, 0, 5); // a market sale: fills at once, at 25000
    const int64_t rest = (order("SELL", 0.75, 30000, 5), last_id());
    EXPECT_DOUBLE_EQ(strategies[1].sb_r, 0.75 * 25000);
    settle(); // between runs: the settled sale stays while the other one waits
    market.fill(rest);
    settle();
    EXPECT_DOUBLE_EQ(strategies[1].sb_r, 0.75 * 25000 + 0.25 * 30000);
    EXPECT_TRUE(strategies[1].pending_sales.empty());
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
    market.orders.insert(market.orders.begin(), FakeStrategyMarket::filled(6, "BUY", 100, 1));
    order("SELL", 0.5, 50, 6, "ASSET");
    market.fill(last_id());
    settle();
    EXPECT_DOUBLE_EQ(strategies[2].sb_r, 100.5);
    market.orders.insert(market.orders.begin(), FakeStrategyMarket::filled(7, "BUY", 100, 1));
    order("SELL", 1, 50, 7);
    strategies[0].sb_a = false;
    market.fill(last_id());
    settle();
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0);
    market.orders.insert(market.orders.begin(), FakeStrategyMarket::filled(8, "BUY", 100, 1));
    order("SELL", 1, 50, 8);
    market.orders.insert(market.orders.begin(), FakeStrategyMarket::filled(9, "BUY", 100, 1));
    order("SELL", 1, 50, 9, "UNKNOWN");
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

// A refused answer leaves its parent to be answered again; on a live account nothing
// can be sent, so the parent is handled (or every pass would answer it again).
TEST_F(OrderCallbackTest, RefusedAndLiveOrdersWaitForNothingAndOnlyTheLiveOneHandlesItsParent)
{
    market.orders = {FakeStrategyMarket::filled(5, "BUY", 100, 1)};
    market.accept = false;
    EXPECT_EQ(order("SELL", 1, 100, 5), StrategyOrderOutcome::Refused);
    EXPECT_TRUE(strategies[0].pending_sales.empty());
    EXPECT_TRUE(market.handled.empty());
    EXPECT_FALSE(market.find("BTCUSDT", 5)->handled);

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
