// ctest-libs: strategy
// The order callback: which simulated order a script's order becomes, the answered
// order marked handled, and the budget credit of a sale: only to the budget that paid
// for the BUY it answers, when, and by what, it fills, never more than the quantity of
// that BUY and never above the budget value.
#include "strategy/strategy_budget.h"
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
        uint64_t id = 9;
        for (AlgoWindow& s : strategies) {
            s.strategy_id = id++;
            s.sb_a = true;
            s.sb_v = 1000.0;
            s.sb_r = 100.0;
            s.sb_since = kBudgetSince;
        }
        strategies[2].sb_t = 1;
    }
    StrategyOrderResult order(const std::string& side, double amount, double price, int64_t parent = 0,
                               const std::string& title = "CALLER", uint64_t strategy_id = 9)
    {
        StrategyOrderRequest r;
        r.symbol = "BTCUSDT";
        r.side = side;
        r.amount = amount;
        r.price = price;
        r.title = title;
        r.strategy_id = strategy_id;
        r.parent_id = parent;
        r.base = 1.0;
        r.level = 2.0;
        return on_strategy_order(market, strategies, r);
    }
    // A filled BUY that strategy `payer` (index; -1 none) placed after its budget started.
    static Order bought(int64_t id, double price, double amount, int payer, const std::string& symbol = "BTCUSDT")
    {
        Order o = FakeStrategyMarket::filled(id, "BUY", price, amount, payer < 0 ? "" : "P", symbol);
        o.strategy_id = payer < 0 ? 0 : 9 + static_cast<uint64_t>(payer);
        o.time = kBudgetSince + 500;
        return o;
    }
    // The id of the order placed last.
    int64_t last_id() const { return market.orders.front().orderId; }
    void settle()
    {
        for (AlgoWindow& s : strategies)
            StrategyBudget(s).settle_between_runs(market);
    }

    static constexpr int64_t kBudgetSince = 1'000'000;
    FakeStrategyMarket market;
    std::vector<AlgoWindow> strategies;
};

TEST_F(OrderCallbackTest, ASaleCreditsItsFillOnlyWhenItFills)
{
    market.orders = {bought(5, 100, 2, 0)};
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
    market.orders = {bought(5, 100, 2, 0)};
    order("SELL", 1, 110, 5);
    market.orders.front().active = false;
    market.orders.front().canceled = true;
    order("SELL", 1, 120, 5);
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
        Order sold = FakeStrategyMarket::filled(6, "SELL", 100, 1);
        sold.strategy_id = 9;
        sold.time = kBudgetSince + 1;
        market.orders = {sold};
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
    market.orders = {bought(5, 100, 0.002, 0)};
    const StrategyOrderResult result = order("SELL", 0.002, 0, 5);
    EXPECT_EQ(market.placed.back().price, 0.0); // a market order
    EXPECT_DOUBLE_EQ(result.filled_at, 25000.0); // it says it traded, and at what price
    EXPECT_EQ(result.order_id, last_id());
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0 + 0.002 * 25000.0);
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
        market.orders = {bought(5, 100, c.bought, 1)};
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
    market.orders = {bought(5, 100, 0.01, 1)};
    strategies[1].sb_r = 0.0;
    order("SELL", 0.0075, 0, 5); // a market sale: fills at once, at 25000
    const int64_t rest = (order("SELL", 0.0075, 30000, 5), last_id());
    EXPECT_DOUBLE_EQ(strategies[1].sb_r, 0.0075 * 25000);
    settle(); // between runs: the settled sale stays while the other one waits
    market.fill(rest);
    settle();
    EXPECT_DOUBLE_EQ(strategies[1].sb_r, 0.0075 * 25000 + 0.0025 * 30000);
    EXPECT_TRUE(strategies[1].pending_sales.empty());
}

// Only the budget that paid for the answered BUY is credited: the seller's own, another
// strategy's, or nobody's when no budget paid (a manual BUY, one placed while the
// budget was off or before it was refilled); never above the budget value.
TEST_F(OrderCallbackTest, OnlyTheBudgetThatPaidForTheAnsweredBuyIsCredited)
{
    const struct {
        const char* what;
        int payer;            // the strategy that placed the BUY (index), -1 manual
        int64_t placed_after; // ms after the payer's budget started (negative: before)
        bool payer_budget_on;
        double payer_left;
        int credited; // index of the strategy credited, -1 nobody
        double credited_to;
    } cases[] = {
        {"the seller's own budget", 0, 500, true, 100, 0, 100 + 0.001 * 95000},
        {"another strategy's budget", 1, 500, true, 100, 1, 100 + 0.001 * 95000},
        {"credited up to the budget value at most", 1, 500, true, 950, 1, 1000},
        {"a manual BUY", -1, 500, true, 100, -1, 0},
        {"placed before the budget was refilled", 1, -500, true, 100, -1, 0},
        {"its budget switched off", 1, 500, false, 100, -1, 0},
    };
    for (const auto& c : cases) {
        for (AlgoWindow& s : strategies)
            s.sb_r = 100.0;
        if (c.payer >= 0) {
            strategies[static_cast<size_t>(c.payer)].sb_a = c.payer_budget_on;
            strategies[static_cast<size_t>(c.payer)].sb_r = c.payer_left;
        }
        Order buy = bought(5, 95000, 0.001, c.payer);
        buy.time = kBudgetSince + c.placed_after;
        // The seller answered it: the client writes the seller's title into a manual one.
        buy.strategy_name = c.payer < 0 ? "CALLER" : buy.strategy_name;
        market.orders = {buy};
        order("SELL", 0.002, 95000, 5); // twice what it answers
        market.fill(last_id());
        settle();
        for (size_t i = 0; i < 2; ++i) {
            const double expected = static_cast<int>(i) == c.credited ? c.credited_to
                                    : static_cast<int>(i) == c.payer ? c.payer_left
                                                                       : 100.0;
            EXPECT_NEAR(strategies[i].sb_r, expected, 1e-9) << c.what << ": " << strategies[i].title;
            EXPECT_LE(strategies[i].sb_r, strategies[i].sb_v) << c.what;
        }
        for (AlgoWindow& s : strategies)
            s.sb_a = true;
    }
}

TEST_F(OrderCallbackTest, TheParentIsKnownByItsSymbolAndId)
{
    // Id 5 exists for ETHUSDT (paid by OWNER) and BTCUSDT (paid by CALLER).
    market.orders = {bought(5, 100, 0.001, 1, "ETHUSDT"), bought(5, 100, 0.001, 0, "BTCUSDT")};
    order("SELL", 0.001, 0, 5);
    EXPECT_FALSE(market.find("ETHUSDT", 5)->handled);
    EXPECT_TRUE(market.find("BTCUSDT", 5)->handled);
    EXPECT_DOUBLE_EQ(strategies[1].sb_r, 100.0);
    EXPECT_DOUBLE_EQ(strategies[0].sb_r, 100.0 + 25.0);
}

// A refused answer leaves its parent to be answered again; on a live account nothing
// can be sent, so the parent is handled (or every pass would answer it again).
TEST_F(OrderCallbackTest, RefusedAndLiveOrdersWaitForNothingAndOnlyTheLiveOneHandlesItsParent)
{
    market.orders = {bought(5, 100, 1, 0)};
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

// A BUY charged at its limit that fills lower gives the difference back when it fills;
// one that is cancelled gives nothing back; a refill forgets what waited.
TEST_F(OrderCallbackTest, ABuyThatFillsUnderItsChargeGetsTheDifferenceBack)
{
    AlgoWindow& s = strategies[0];
    StrategyBudget budget(s);
    order("BUY", 0.002, 30000);
    const int64_t rests = last_id();
    budget.charge(60.0);
    budget.placed("BUY", "BTCUSDT", rests, 0.002, 30000.0, 0.0);
    order("BUY", 0.001, 30000);
    const int64_t cancelled = last_id();
    budget.charge(30.0);
    budget.placed("BUY", "BTCUSDT", cancelled, 0.001, 30000.0, 0.0);
    EXPECT_DOUBLE_EQ(s.sb_r, 10.0);
    market.find("BTCUSDT", cancelled)->active = false;
    market.find("BTCUSDT", cancelled)->canceled = true;
    settle();
    EXPECT_DOUBLE_EQ(s.sb_r, 10.0);
    ASSERT_EQ(s.pending_buys.size(), 1u);
    market.fill(rests, 26000.0);
    settle();
    EXPECT_DOUBLE_EQ(s.sb_r, 10.0 + 0.002 * 4000.0);
    EXPECT_TRUE(s.pending_buys.empty());

    budget.placed("BUY", "BTCUSDT", 77, 1.0, 100.0, 0.0);
    budget.refill(kBudgetSince + 10);
    EXPECT_DOUBLE_EQ(s.sb_r, 1000.0);
    EXPECT_TRUE(s.pending_buys.empty());
    EXPECT_EQ(s.sb_since, kBudgetSince + 10);
}

} // namespace
