// ctest-libs: exchange
// The local order simulation on a plain account: price resolution, funds checks,
// limit fills, cancels, clearing, reset, ids and strategy tags.
#include "exchange/paper_files.h"
#include "exchange/paper_trading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>

namespace {

using Paper::MarketPriceSources;
using Paper::OrderRequest;
using Paper::PaperBook;

constexpr int64_t kNow = 1'700'000'000'000;

PaperBook book_with(double usdt, std::vector<Balance> balances = {})
{
    PaperBook b;
    b.usdt = usdt;
    b.balances = std::move(balances);
    return b;
}

OrderRequest request(const std::string& symbol, const std::string& side, double amount, double price = 0.0)
{
    OrderRequest r;
    r.symbol = symbol;
    r.side = side;
    r.amount = amount;
    r.price = price;
    return r;
}

const Balance* balance(const PaperBook& b, const std::string& asset)
{
    for (const auto& x : b.balances) {
        if (x.asset == asset)
            return &x;
    }
    return nullptr;
}

// The whole state as text: a cheap "nothing changed" comparison.
std::string snapshot(const PaperBook& b)
{
    return PaperFiles::paper_state_text(b.usdt, b.balances, b.orders);
}

// ---- Market price resolution ----------------------------------------------------

struct PriceCase {
    const char* name;
    double argument;
    MarketPriceSources sources;
    std::optional<double> expected;
};

TEST(PaperPrice, ResolutionOrder)
{
    const double nan = std::nan("");
    const double inf = INFINITY;
    const PriceCase cases[] = {
        {"argument wins", 5.0, {true, 10.0, 11.0, 12.0}, 5.0},
        {"chart last price next", 0.0, {true, 10.0, 11.0, 12.0}, 10.0},
        {"negative argument means market", -1.0, {true, 10.0, 11.0, 12.0}, 10.0},
        {"ticker when no last price", 0.0, {true, 0.0, 11.0, 12.0}, 11.0},
        {"chart close last", 0.0, {true, 0.0, std::nullopt, 12.0}, 12.0},
        {"other symbol ignores chart last price", 0.0, {false, 10.0, 11.0, std::nullopt}, 11.0},
        {"other symbol never uses chart close", 0.0, {false, 10.0, std::nullopt, 12.0}, std::nullopt},
        {"nothing known", 0.0, {true, 0.0, std::nullopt, std::nullopt}, std::nullopt},
        {"zero ticker is skipped", 0.0, {true, 0.0, 0.0, 12.0}, 12.0},
        {"NaN argument refused", nan, {true, 10.0, 11.0, 12.0}, std::nullopt},
        {"infinite argument refused", inf, {true, 10.0, 11.0, 12.0}, std::nullopt},
        {"NaN chart close skipped", 0.0, {true, 0.0, std::nullopt, nan}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Paper::resolve_market_price(c.argument, c.sources), c.expected);
    }
}

TEST(PaperPrice, BaseAsset)
{
    EXPECT_EQ(Paper::base_asset("BTCUSDT"), "BTC");
    EXPECT_EQ(Paper::base_asset("1000SATSUSDT"), "1000SATS");
    EXPECT_EQ(Paper::base_asset("USDT"), "USDT");
    EXPECT_EQ(Paper::base_asset("ETHBTC"), "ETHBTC");
}

// ---- Funds checks and refusals, for market and limit orders -------------------------

enum class Kind { Market, Limit };

bool submit(Kind kind, PaperBook& b, OrderRequest r, double price)
{
    if (kind == Kind::Market)
        return Paper::execute_market_order(b.ref(), r, price, kNow);
    r.price = price;
    return Paper::place_limit_order(b.ref(), r, kNow);
}

struct ToleranceCase {
    const char* name;
    const char* side;
    double amount;
    bool accepted;
};

// An order over the balance is refused unless only the rounding noise of the
// arithmetic that made it is over; what is accepted is booked for exactly the
// amount asked. Once 1e-7 units over passed and was booked for the balance: 11.6
// USDT of a coin at 116,049,592.77 sold that the trader never typed.
TEST(PaperFunds, ToleranceEdges)
{
    // USDT 100 and 1.0 BTC free; price 50, so an amount of 2 costs exactly 100.
    const double noise = 1.0 + 5e-13; // a relative 5e-13 over: rounding, not a typed digit
    const ToleranceCase cases[] = {
        {"buy exactly all", "BUY", 2.0, true},
        {"buy over by rounding noise", "BUY", 2.0 * noise, true},
        {"buy over by 1e-9 units", "BUY", 100.00000005 / 50.0, false},
        {"buy over by more", "BUY", 100.0000002 / 50.0, false},
        {"sell exactly all", "SELL", 1.0, true},
        {"sell over by rounding noise", "SELL", noise, true},
        {"sell over by 5e-8 units", "SELL", 1.00000005, false},
        {"sell over by more", "SELL", 1.0000002, false},
        {"sell far over", "SELL", 1.1, false},
    };
    for (Kind kind : {Kind::Market, Kind::Limit}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kind == Kind::Market ? " (market)" : " (limit)"));
            PaperBook b = book_with(100.0, {{"BTC", 1.0, 0.0}});
            const std::string before = snapshot(b);
            ASSERT_EQ(submit(kind, b, request("BTCUSDT", c.side, c.amount), 50.0), c.accepted);
            if (!c.accepted) {
                EXPECT_EQ(snapshot(b), before);
                continue;
            }
            ASSERT_EQ(b.orders.size(), 1u);
            EXPECT_EQ(b.orders[0].amount, c.amount) << "booked for what was asked";
            const bool buy = std::string(c.side) == "BUY";
            const Balance* btc = balance(b, "BTC");
            if (buy) {
                EXPECT_EQ(b.usdt, 0.0); // spent or reserved, never below 0
                EXPECT_EQ(btc->free, kind == Kind::Market ? 1.0 + c.amount : 1.0);
            } else {
                EXPECT_EQ(btc->free, 0.0);
                EXPECT_EQ(btc->locked, kind == Kind::Limit ? c.amount : 0.0);
                EXPECT_DOUBLE_EQ(b.usdt, kind == Kind::Market ? 100.0 + 50.0 * c.amount : 100.0);
            }
        }
    }
    // The coin: 1e-7 units over its balance is refused, not booked for the balance.
    PaperBook coin = book_with(0.0, {{"BTC", 1.0, 0.0}});
    EXPECT_FALSE(Paper::execute_market_order(coin.ref(), request("BTCUSDT", "SELL", 1.0000001), 116049592.77, kNow));
    EXPECT_TRUE(coin.orders.empty());
}

TEST(PaperFunds, RefusalsLeaveEverythingAsItWas)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        OrderRequest r;
        double price;
    };
    const Case cases[] = {
        {"lower-case side", request("BTCUSDT", "sell", 0.5), 50.0},
        {"unknown side", request("BTCUSDT", "HOLD", 0.5), 50.0},
        {"empty side", request("BTCUSDT", "", 0.5), 50.0},
        {"zero amount", request("BTCUSDT", "BUY", 0.0), 50.0},
        {"negative amount", request("BTCUSDT", "SELL", -1.0), 50.0},
        {"NaN amount", request("BTCUSDT", "BUY", nan), 50.0},
        {"infinite amount", request("BTCUSDT", "SELL", INFINITY), 50.0},
        {"zero price", request("BTCUSDT", "BUY", 0.5), 0.0},
        {"negative price", request("BTCUSDT", "BUY", 0.5), -50.0},
        {"NaN price", request("BTCUSDT", "SELL", 0.5), nan},
        {"infinite price", request("BTCUSDT", "SELL", 0.5), INFINITY},
        {"cost overflows", request("BTCUSDT", "BUY", 1e300), 1e300},
        {"asset without a balance row", request("SOLUSDT", "SELL", 0.5), 50.0},
        {"symbol that fails the gate", request("btc/usdt", "BUY", 0.5), 50.0},
        {"empty symbol", request("", "BUY", 0.5), 50.0},
    };
    for (Kind kind : {Kind::Market, Kind::Limit}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kind == Kind::Market ? " (market)" : " (limit)"));
            PaperBook b = book_with(100.0, {{"BTC", 1.0, 0.0}});
            const std::string before = snapshot(b);
            EXPECT_FALSE(submit(kind, b, c.r, c.price));
            EXPECT_EQ(snapshot(b), before);
        }
    }
}

TEST(PaperFunds, TinyOrdersOverAnEmptyBalanceAreRefused)
{
    PaperBook b = book_with(0.0, {{"BTC", 0.0, 0.0}});
    EXPECT_FALSE(Paper::execute_market_order(b.ref(), request("BTCUSDT", "BUY", 1e-9), 50.0, kNow));
    EXPECT_FALSE(Paper::place_limit_order(b.ref(), request("BTCUSDT", "SELL", 5e-8, 50.0), kNow));
    EXPECT_TRUE(b.orders.empty());
}

TEST(PaperMarket, BuyOfNewAssetAppendsBalanceAndRecordsOrder)
{
    PaperBook b = book_with(1000.0);
    OrderRequest r = request("SOLUSDT", "BUY", 2.0);
    r.strategy_name = "S";
    r.strategy_id = 7;
    r.base = 1.5;
    r.parent_order_id = 42;
    ASSERT_TRUE(Paper::execute_market_order(b.ref(), r, 25.0, kNow));
    EXPECT_DOUBLE_EQ(b.usdt, 950.0);
    ASSERT_NE(balance(b, "SOL"), nullptr);
    EXPECT_DOUBLE_EQ(balance(b, "SOL")->free, 2.0);
    const Order& o = b.orders.at(0);
    EXPECT_EQ(o.orderId, kNow);
    EXPECT_EQ(o.time, kNow);
    EXPECT_EQ(o.price, 25.0);
    EXPECT_EQ(o.target_price, 0.0);
    EXPECT_TRUE(o.filled);
    EXPECT_FALSE(o.active || o.canceled || o.handled);
    EXPECT_EQ(o.strategy_name, "S");
    EXPECT_EQ(o.strategy_id, 7u);
    EXPECT_EQ(o.base, 1.5);
    EXPECT_TRUE(std::isnan(o.level));
    EXPECT_EQ(o.parent_order_id, 42);
    EXPECT_EQ(b.order_index.at("SOLUSDT"), std::vector<size_t>{0});
}

// ---- Limit fills --------------------------------------------------------------------

struct FillCase {
    const char* side;
    double target;
    double ticker;
    bool fills;
};

TEST(PaperLimit, FillsAtAboveAndBelowTargetOnBothSides)
{
    const FillCase cases[] = {
        {"BUY", 100.0, 100.0, true},  {"BUY", 100.0, 99.0, true},   {"BUY", 100.0, 101.0, false},
        {"SELL", 100.0, 100.0, true}, {"SELL", 100.0, 101.0, true}, {"SELL", 100.0, 99.0, false},
        {"BUY", 0.1, 0.1, true},      {"SELL", 0.1, 0.1, true},
        // A strategy's computed target (0.1 x 1.1 is 0.11000000000000001) is reached at 0.11.
        {"SELL", 0.1 * 1.1, 0.11, true}, {"BUY", 0.11, 0.1 * 1.1, true},
        // A cent apart above 131072, where a float holds no cents: not reached.
        {"BUY", 131072.37, 131072.38, false}, {"SELL", 131072.38, 131072.37, false},
        {"BUY", 119545235.32, 119545235.33, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.side) + " target " + std::to_string(c.target) + " ticker " +
                     std::to_string(c.ticker));
        const double usdt = 1e9;
        PaperBook b = book_with(usdt, {{"ETH", 5.0, 0.0}});
        OrderRequest r = request("BTCUSDT", c.side, 2.0, c.target);
        r.strategy_name = "S";
        if (std::string(c.side) == "SELL")
            r.symbol = "ETHUSDT";
        // Placed against a market it could not trade at: it rests matched, and the
        // price passed through its limit when a ticker reaches it.
        const double away = std::string(c.side) == "BUY" ? c.target * 2.0 : c.target / 2.0;
        ASSERT_TRUE(Paper::place_limit_order(b.ref(), r, kNow, away));
        ASSERT_FALSE(b.orders.at(0).unmatched);
        const double usdt_after_place = b.usdt;

        const auto result = Paper::fill_orders(b.ref(), r.symbol, c.ticker);
        const Order& o = b.orders.at(0);
        EXPECT_EQ(result.filled, c.fills ? 1u : 0u);
        EXPECT_EQ(o.filled, c.fills);
        EXPECT_EQ(o.active, !c.fills);
        if (!c.fills) {
            EXPECT_EQ(b.usdt, usdt_after_place);
            continue;
        }
        EXPECT_EQ(result.tags, (std::vector<Paper::OrderTag>{{"S", o.orderId}}));
        EXPECT_EQ(o.price, c.target);
        if (std::string(c.side) == "BUY") {
            // The USDT was reserved at placement; the fill adds the asset (a new row).
            EXPECT_DOUBLE_EQ(b.usdt, usdt - 2.0 * c.target);
            ASSERT_NE(balance(b, "BTC"), nullptr);
            EXPECT_EQ(balance(b, "BTC")->free, 2.0);
        } else {
            EXPECT_DOUBLE_EQ(b.usdt, usdt + 2.0 * c.target);
            EXPECT_EQ(balance(b, "ETH")->free, 3.0);
            EXPECT_EQ(balance(b, "ETH")->locked, 0.0);
        }
    }
}

// A limit order that can trade when placed takes the market price, as on an
// exchange; one that cannot rests and later fills at its limit.
TEST(PaperLimit, AMarketableOrderFillsAtOnceAtTheMarketPrice)
{
    struct Case {
        const char* side;
        double limit;
        std::optional<double> market;
        bool fills_at_once;
        double fill_price;
    };
    const Case cases[] = {
        {"BUY", 99000.0, 96180.0, true, 96180.0},  // not at the limit: 2.9 % paid for nothing
        {"BUY", 96180.0, 96180.0, true, 96180.0},
        {"SELL", 90000.0, 96180.0, true, 96180.0}, // not at the lower limit
        {"SELL", 96180.0, 96180.0, true, 96180.0},
        {"BUY", 95000.0, 96180.0, false, 0.0},
        {"SELL", 97000.0, 96180.0, false, 0.0},
        {"BUY", 99000.0, std::nullopt, false, 0.0}, // no price known: it rests, unmatched
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.side) + " at " + std::to_string(c.limit));
        PaperBook b = book_with(100000.0, {{"BTC", 1.0, 0.0}});
        ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("BTCUSDT", c.side, 0.5, c.limit), kNow, c.market));
        const Order& o = b.orders.at(0);
        const bool buy = std::string(c.side) == "BUY";
        EXPECT_EQ(o.filled, c.fills_at_once);
        EXPECT_EQ(o.active, !c.fills_at_once);
        EXPECT_EQ(o.target_price, c.limit);
        if (c.fills_at_once) {
            EXPECT_EQ(o.price, c.fill_price);
            EXPECT_DOUBLE_EQ(b.usdt, 100000.0 + (buy ? -0.5 : 0.5) * c.fill_price);
            EXPECT_DOUBLE_EQ(balance(b, "BTC")->free, buy ? 1.5 : 0.5);
            EXPECT_EQ(balance(b, "BTC")->locked, 0.0);
            EXPECT_EQ(Paper::fill_orders(b.ref(), "BTCUSDT", 1.0f).filled, 0u); // nothing rests
        } else {
            // Reserved at the limit. Checked against a market, the fill comes at the limit
            // once the price reaches it; never checked, the first price meets it as a new order.
            EXPECT_EQ(o.unmatched, !c.market.has_value());
            EXPECT_DOUBLE_EQ(b.usdt, buy ? 100000.0 - 0.5 * c.limit : 100000.0);
            const double reached = buy ? c.limit - 500.0 : c.limit + 500.0;
            EXPECT_EQ(Paper::fill_orders(b.ref(), "BTCUSDT", reached).filled, 1u);
            EXPECT_EQ(o.price, c.market ? c.limit : reached);
        }
    }
    // Refusals stay refusals: a marketable BUY beyond the funds changes nothing.
    PaperBook poor = book_with(10.0);
    const std::string before = snapshot(poor);
    EXPECT_FALSE(Paper::place_limit_order(poor.ref(), request("BTCUSDT", "BUY", 1.0, 99000.0), kNow, 96180.0));
    EXPECT_EQ(snapshot(poor), before);
}

// A limit order placed without a live price was never checked against the market:
// the first price it meets matches it as a new order. Once a BUY at 96,000 typed
// during an outage filled at 96,000 on a first ticker of 95,000 (1.05 % more than
// the same order placed live); a SELL had the mirror loss. Each row: the first
// price, then a second one; the fill price (0: rests) after each.
TEST(PaperLimit, AnOrderPlacedWithoutALivePriceMeetsTheFirstOneAsANewOrder)
{
    struct Case {
        const char* side;
        double limit, first, second;
        double fill_first, fill_second;
    };
    const Case cases[] = {
        {"BUY", 96000.0, 95000.0, 0.0, 95000.0, 0.0},      // could trade: at the market, not its limit
        {"SELL", 94000.0, 95000.0, 0.0, 95000.0, 0.0},
        {"BUY", 96000.0, 96000.0, 0.0, 96000.0, 0.0},      // at the limit
        {"BUY", 94000.0, 95000.0, 93500.0, 0.0, 94000.0},  // rests, matched: later passed through at its limit
        {"SELL", 96000.0, 95000.0, 96500.0, 0.0, 96000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.side) + " " + std::to_string(c.limit) + " first " + std::to_string(c.first));
        const bool buy = std::string(c.side) == "BUY";
        PaperBook b = book_with(200000.0, {{"BTC", 1.0, 0.0}});
        ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("BTCUSDT", c.side, 0.5, c.limit), kNow, std::nullopt));
        const Order& o = b.orders.at(0);
        EXPECT_TRUE(o.unmatched);
        const auto first = Paper::fill_orders(b.ref(), "BTCUSDT", c.first);
        EXPECT_FALSE(o.unmatched) << "matched by the first price it met";
        EXPECT_EQ(first.filled, c.fill_first > 0 ? 1u : 0u);
        EXPECT_EQ(first.matched, c.fill_first > 0 ? 0u : 1u);
        double fill = c.fill_first;
        if (fill == 0.0) {
            EXPECT_TRUE(o.active);
            EXPECT_EQ(Paper::fill_orders(b.ref(), "BTCUSDT", c.second).filled, 1u);
            EXPECT_EQ(Paper::fill_orders(b.ref(), "BTCUSDT", c.second).matched, 0u);
            fill = c.fill_second;
        }
        EXPECT_TRUE(o.filled);
        EXPECT_EQ(o.price, fill);
        EXPECT_EQ(o.target_price, c.limit);
        // Paid or received exactly the fill price: a BUY gets back what it reserved beyond it.
        EXPECT_DOUBLE_EQ(b.usdt, 200000.0 + (buy ? -0.5 : 0.5) * fill);
        EXPECT_DOUBLE_EQ(balance(b, "BTC")->free, buy ? 1.5 : 0.5);
        EXPECT_EQ(balance(b, "BTC")->locked, 0.0);
    }
    // Cancelled while it waits: its reservation back, and nothing left waiting.
    PaperBook b = book_with(200000.0);
    ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("BTCUSDT", "BUY", 0.5, 96000.0), kNow, std::nullopt));
    ASSERT_TRUE(Paper::cancel_order(b.ref(), "BTCUSDT", b.orders.at(0).orderId));
    EXPECT_FALSE(b.orders.at(0).unmatched);
    EXPECT_EQ(b.usdt, 200000.0);
    EXPECT_EQ(Paper::fill_orders(b.ref(), "BTCUSDT", 95000.0).filled, 0u);
}

TEST(PaperLimit, OnlyActiveOrdersOfTheTickerSymbolFill)
{
    PaperBook b = book_with(1000.0, {{"ETH", 5.0, 0.0}});
    ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("BTCUSDT", "BUY", 1.0, 100.0), kNow));
    ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("ETHUSDT", "SELL", 1.0, 10.0), kNow));
    ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("BTCUSDT", "BUY", 1.0, 100.0), kNow));
    ASSERT_TRUE(Paper::cancel_order(b.ref(), "BTCUSDT", b.orders[0].orderId));

    EXPECT_EQ(Paper::fill_orders(b.ref(), "ETHUSDT", 50.0f).filled, 1u);
    EXPECT_EQ(Paper::fill_orders(b.ref(), "BTCUSDT", 50.0f).filled, 1u); // the canceled one stays canceled
    EXPECT_TRUE(b.orders[0].canceled && !b.orders[0].filled);
    EXPECT_EQ(Paper::fill_orders(b.ref(), "BTCUSDT", 50.0f).filled, 0u); // filled once only
}

TEST(PaperLimit, SellFillWithLessLockedClampsAtZero)
{
    PaperBook b = book_with(0.0, {{"ETH", 2.0, 0.0}});
    ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("ETHUSDT", "SELL", 2.0, 10.0), kNow));
    b.balances[0].locked = 0.5; // e.g. a hand-edited file
    Paper::fill_orders(b.ref(), "ETHUSDT", 10.0f);
    EXPECT_EQ(b.balances[0].locked, 0.0);
    EXPECT_EQ(b.usdt, 20.0);
}

// ---- Cancel, clear, reset -------------------------------------------------------------

TEST(PaperCancel, GivesTheReservationBackForEachSide)
{
    struct Case {
        const char* side;
        double expected_usdt, expected_free, expected_locked;
    } const cases[] = {
        {"BUY", 1000.0, 5.0, 0.0},  // 2 at 50: 100 USDT back
        {"SELL", 1000.0, 5.0, 0.0}, // 2 ETH back to free
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        PaperBook b = book_with(1000.0, {{"ETH", 5.0, 0.0}});
        ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("ETHUSDT", c.side, 2.0, 50.0), kNow));
        EXPECT_TRUE(Paper::cancel_order(b.ref(), "ETHUSDT", b.orders[0].orderId));
        EXPECT_EQ(b.usdt, c.expected_usdt);
        EXPECT_EQ(b.balances[0].free, c.expected_free);
        EXPECT_EQ(b.balances[0].locked, c.expected_locked);
        EXPECT_TRUE(b.orders[0].canceled);
        EXPECT_FALSE(b.orders[0].active);
        // A second cancel, or one of an unknown id, changes nothing.
        const std::string before = snapshot(b);
        EXPECT_FALSE(Paper::cancel_order(b.ref(), "ETHUSDT", b.orders[0].orderId));
        EXPECT_FALSE(Paper::cancel_order(b.ref(), "ETHUSDT", 12345));
        EXPECT_EQ(snapshot(b), before);
    }
}

TEST(PaperCancel, AnIdSharedByTwoSymbolsCancelsOnlyTheNamedSymbolsOrder)
{
    // Exchange ids are unique per symbol only: a BTC and an ETH order with one id.
    struct Case {
        const char* symbol;
        size_t canceled; // position in the list, newest first
        double usdt, eth_free, eth_locked;
    } const cases[] = {
        {"ETHUSDT", 0, 900.0, 5.0, 0.0}, // the newest: the ETH SELL, its 2 ETH back
        {"BTCUSDT", 1, 1000.0, 3.0, 2.0}, // the older BTC BUY, though the ETH one comes first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        PaperBook b = book_with(1000.0, {{"ETH", 5.0, 0.0}});
        ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("BTCUSDT", "BUY", 2.0, 50.0), kNow));
        ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("ETHUSDT", "SELL", 2.0, 50.0), kNow));
        b.orders[0].orderId = b.orders[1].orderId;
        const int64_t id = b.orders[0].orderId;

        ASSERT_TRUE(Paper::cancel_order(b.ref(), c.symbol, id));
        for (size_t i = 0; i < b.orders.size(); ++i) {
            EXPECT_EQ(b.orders[i].canceled, i == c.canceled) << i;
            EXPECT_EQ(b.orders[i].active, i != c.canceled) << i;
        }
        EXPECT_EQ(b.usdt, c.usdt);
        EXPECT_EQ(b.balances[0].free, c.eth_free);
        EXPECT_EQ(b.balances[0].locked, c.eth_locked);
        // The same id under a symbol that has no such order cancels nothing.
        EXPECT_FALSE(Paper::cancel_order(b.ref(), "SOLUSDT", id));
    }
}

TEST(PaperCancel, FilledOrderCannotBeCanceled)
{
    PaperBook b = book_with(1000.0);
    ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("BTCUSDT", "BUY", 2.0, 50.0), kNow));
    Paper::fill_orders(b.ref(), "BTCUSDT", 40.0f);
    const std::string before = snapshot(b);
    EXPECT_FALSE(Paper::cancel_order(b.ref(), "BTCUSDT", b.orders[0].orderId));
    EXPECT_EQ(snapshot(b), before);
}

TEST(PaperIds, UniqueWithinOneMillisecondAndNewestFirst)
{
    PaperBook b = book_with(1000.0);
    ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("BTCUSDT", "BUY", 1.0, 10.0), kNow));
    ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("BTCUSDT", "BUY", 2.0, 10.0), kNow));
    ASSERT_TRUE(Paper::execute_market_order(b.ref(), request("BTCUSDT", "BUY", 1.0), 10.0, kNow - 5));
    ASSERT_EQ(b.orders.size(), 3u);
    EXPECT_EQ(b.orders[2].orderId, kNow);
    EXPECT_EQ(b.orders[1].orderId, kNow + 1);
    EXPECT_EQ(b.orders[0].orderId, kNow + 2); // a clock step back never reuses an id
    EXPECT_EQ(b.orders[0].time, kNow - 5);
    EXPECT_EQ(b.order_index.at("BTCUSDT"), (std::vector<size_t>{0, 1, 2}));

    ASSERT_TRUE(Paper::cancel_order(b.ref(), "BTCUSDT", kNow + 1));
    EXPECT_TRUE(b.orders[1].canceled);
    EXPECT_TRUE(b.orders[2].active);
}

TEST(PaperClear, ReleasesReservationsAndReturnsStrategyTags)
{
    PaperBook b = book_with(1000.0, {{"ETH", 5.0, 0.0}});
    OrderRequest buy = request("ETHUSDT", "BUY", 2.0, 50.0);
    buy.strategy_name = "Alpha";
    ASSERT_TRUE(Paper::place_limit_order(b.ref(), buy, kNow));
    ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("ETHUSDT", "SELL", 3.0, 60.0), kNow));
    ASSERT_TRUE(Paper::execute_market_order(b.ref(), request("ETHUSDT", "BUY", 1.0), 50.0, kNow));

    const auto tags = Paper::clear_orders(b.ref());
    EXPECT_EQ(tags, (std::vector<Paper::OrderTag>{{"Alpha", kNow}}));
    EXPECT_TRUE(b.orders.empty());
    EXPECT_TRUE(b.order_index.empty());
    EXPECT_DOUBLE_EQ(b.usdt, 950.0);      // the market buy stays spent, the reservation is back
    EXPECT_DOUBLE_EQ(b.balances[0].free, 6.0);
    EXPECT_EQ(b.balances[0].locked, 0.0);
}

TEST(PaperReset, CancelsActiveOrdersThenSetsEverythingTo1000)
{
    PaperBook b = book_with(10000.0, {{"BTC", 10000.0, 0.0}, {"ETH", 10000.0, 0.0}});
    ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("ETHUSDT", "SELL", 3.0, 60.0), kNow));
    ASSERT_TRUE(Paper::place_limit_order(b.ref(), request("BTCUSDT", "BUY", 1.0, 60.0), kNow));
    Paper::reset_assets(b.ref());
    EXPECT_EQ(b.usdt, 1000.0);
    for (const auto& x : b.balances) {
        EXPECT_EQ(x.free, 1000.0);
        EXPECT_EQ(x.locked, 0.0);
    }
    ASSERT_EQ(b.orders.size(), 2u);
    for (const auto& o : b.orders)
        EXPECT_TRUE(o.canceled && !o.active);
    // No fill can settle a reservation that no longer exists.
    EXPECT_EQ(Paper::fill_orders(b.ref(), "ETHUSDT", 100.0f).filled, 0u);
    EXPECT_EQ(b.usdt, 1000.0);
}

// ---- Strategy tags ---------------------------------------------------------------------

TEST(PaperTags, MarkRenameAndMigrate)
{
    std::vector<Order> orders(4);
    orders[0].orderId = 5; // ids are unique per symbol only: the newest is of another symbol
    orders[0].symbol = "ETHUSDT";
    orders[1].orderId = 5; // the newest of two BTCUSDT orders with the same id
    orders[2].orderId = 5;
    orders[3].orderId = 6;
    orders[3].strategy_name = "Old";
    for (size_t i = 1; i < orders.size(); ++i)
        orders[i].symbol = "BTCUSDT";

    EXPECT_TRUE(Paper::mark_handled(orders, "BTCUSDT", 5, "Alpha"));
    EXPECT_FALSE(orders[0].handled);
    EXPECT_TRUE(orders[0].strategy_name.empty());
    EXPECT_TRUE(orders[1].handled);
    EXPECT_EQ(orders[1].strategy_name, "Alpha");
    EXPECT_FALSE(orders[2].handled);
    EXPECT_TRUE(Paper::mark_handled(orders, "BTCUSDT", 6, "Beta"));
    EXPECT_EQ(orders[3].strategy_name, "Old"); // an existing name is kept
    EXPECT_FALSE(Paper::mark_handled(orders, "BTCUSDT", 99, "Alpha"));
    EXPECT_FALSE(Paper::mark_handled(orders, "XRPUSDT", 6, "Alpha"));
    orders.erase(orders.begin()); // the indices below as they were

    EXPECT_TRUE(Paper::migrate_strategy_ids(orders, {{"Zeta", 3}, {"Old", 9}, {"Old", 10}}));
    EXPECT_EQ(orders[2].strategy_id, 9u);
    EXPECT_EQ(orders[0].strategy_id, 0u);
    EXPECT_FALSE(Paper::migrate_strategy_ids(orders, {{"Old", 11}})); // only ids still 0

    EXPECT_FALSE(Paper::rename_by_strategy_id(orders, 0, "X"));
    EXPECT_FALSE(Paper::rename_by_strategy_id(orders, 9, ""));
    EXPECT_TRUE(Paper::rename_by_strategy_id(orders, 9, "New"));
    EXPECT_EQ(orders[2].strategy_name, "New");
    EXPECT_FALSE(Paper::rename_by_strategy_id(orders, 9, "New")); // nothing differs

    EXPECT_FALSE(Paper::rename_strategy(orders, "Alpha", "Alpha"));
    EXPECT_FALSE(Paper::rename_strategy(orders, "", "B"));
    EXPECT_TRUE(Paper::rename_strategy(orders, "Alpha", "Gamma"));
    EXPECT_EQ(orders[0].strategy_name, "Gamma");
}

// ---- Property: value is conserved and nothing goes negative ----------------------------

struct Market {
    std::string symbol;
    std::string asset;
    double price; // exactly representable as a float
};

double account_value(const PaperBook& b, const std::vector<Market>& markets)
{
    double value = b.usdt;
    for (const auto& o : b.orders) {
        if (o.active && o.side == "BUY")
            value += o.amount * o.target_price; // reserved USDT
    }
    for (const auto& x : b.balances) {
        for (const auto& m : markets) {
            if (m.asset == x.asset)
                value += (x.free + x.locked) * m.price;
        }
    }
    return value;
}

void expect_sound(const PaperBook& b, const std::vector<Market>& markets, double initial_value)
{
    ASSERT_GE(b.usdt, 0.0);
    std::map<std::string, double> locked_by_orders;
    for (const auto& o : b.orders) {
        ASSERT_FALSE(o.active && (o.filled || o.canceled));
        if (o.active && o.side == "SELL")
            locked_by_orders[Paper::base_asset(o.symbol)] += o.amount;
    }
    for (const auto& x : b.balances) {
        ASSERT_GE(x.free, 0.0) << x.asset;
        ASSERT_GE(x.locked, 0.0) << x.asset;
        ASSERT_NEAR(x.locked, locked_by_orders[x.asset], 1e-9 * (1.0 + x.locked)) << x.asset;
    }
    ASSERT_NEAR(account_value(b, markets), initial_value, initial_value * 1e-12);
}

TEST(PaperProperty, RandomSequencesConserveValueAndStayNonNegative)
{
    const std::vector<Market> markets = {{"BTCUSDT", "BTC", 50000.0}, {"ETHUSDT", "ETH", 2500.0},
                                         {"SOLUSDT", "SOL", 0.5}};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        PaperBook b = book_with(10000.0, {{"BTC", 0.2, 0.0}, {"ETH", 3.0, 0.0}});
        const double initial = account_value(b, markets);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        auto amount_for = [&](const Market& m) {
            // From tiny to well over what the account holds, to hit the refusals and clamps.
            const double max_units = 30000.0 / m.price;
            return std::uniform_real_distribution<double>(0.0, max_units)(rng);
        };
        int64_t now = kNow;
        for (int step = 0; step < 400; ++step) {
            const Market& m = markets[pick(static_cast<int>(markets.size()))];
            const char* side = pick(2) ? "BUY" : "SELL";
            switch (pick(6)) {
            case 0:
            case 1:
                Paper::place_limit_order(b.ref(), request(m.symbol, side, amount_for(m), m.price), now);
                break;
            case 2:
                Paper::execute_market_order(b.ref(), request(m.symbol, side, amount_for(m)), m.price, now);
                break;
            case 3:
                if (!b.orders.empty()) {
                    const Order& o = b.orders[pick(static_cast<int>(b.orders.size()))];
                    Paper::cancel_order(b.ref(), o.symbol, o.orderId);
                }
                break;
            case 4:
                Paper::fill_orders(b.ref(), m.symbol, static_cast<float>(m.price));
                break;
            case 5:
                if (pick(20) == 0)
                    Paper::clear_orders(b.ref());
                break;
            }
            now += pick(2); // often the same millisecond
            expect_sound(b, markets, initial);
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace
