#pragma once
// A StrategyMarket and a StrategyClock that tests set directly: prices, filled orders,
// placed orders and the time (local time is UTC here).
#include "strategy/strategy_clock.h"
#include "strategy/strategy_market.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace TestSupport {

class FakeStrategyMarket final : public StrategyMarket {
public:
    struct Placed {
        std::string symbol, side;
        double amount = 0, price = 0;
        std::string title;
        int64_t parent_id = 0;
        double fill_at = 0, charged = 0;
    };

    PriceFeed price_feed() override { return feed; }
    void refresh_ticker_snapshot() override { ++refreshes; }
    double strategy_price(const std::string& symbol) override
    {
        auto it = prices.find(symbol);
        return it == prices.end() ? 0.0 : it->second;
    }
    std::optional<std::chrono::milliseconds> price_silent_for(const std::string& symbol) override
    {
        auto it = silent.find(symbol);
        return it == silent.end() ? std::nullopt : std::optional<std::chrono::milliseconds>(it->second);
    }
    bool has_live_price(const std::string& symbol) override
    {
        return gone.count(symbol) == 0 && strategy_price(symbol) > 0.0;
    }
    std::vector<Order> unhandled_fills(const std::string& symbol) override
    {
        std::vector<Order> out;
        for (const Order& o : orders) {
            if (o.symbol == symbol && o.filled && !o.handled)
                out.push_back(o);
        }
        return out;
    }
    // The live price of this moment: `live_prices` when it has the symbol (a price that
    // moves during a pass), else the snapshot's.
    double live_price(const std::string& symbol) override
    {
        auto it = live_prices.find(symbol);
        return it != live_prices.end() ? it->second : strategy_price(symbol);
    }
    bool read_only() override { return live; }
    // An accepted order joins `orders` (newest first) with the next id: a market order
    // filled at its `fill_at`, or else at the live price; a limit order open at its price.
    std::optional<Order> place_order(const StrategyOrderRequest& r) override
    {
        placed.push_back({r.symbol, r.side, r.amount, r.price, r.title, r.parent_id, r.fill_at, r.charged});
        if (on_place)
            on_place();
        if (!accept)
            return std::nullopt;
        Order o;
        o.orderId = next_id++;
        o.symbol = r.symbol;
        o.side = r.side;
        o.amount = r.amount;
        o.price = r.price > 0.0 ? r.price : r.fill_at > 0.0 ? r.fill_at : live_price(r.symbol);
        o.target_price = r.price > 0.0 ? r.price : 0.0;
        o.strategy_name = r.title;
        o.strategy_id = r.strategy_id;
        o.parent_order_id = r.parent_id;
        o.filled = !(r.price > 0.0);
        o.active = r.price > 0.0;
        o.charged = r.charged;
        o.time = clock ? clock->now_ms() : 0;
        orders.insert(orders.begin(), o);
        return o;
    }
    std::optional<std::vector<Order>> account_orders(const std::string&) override
    {
        if (!orders_ready)
            return std::nullopt;
        return orders;
    }
    // The newest order of the symbol with that id, or null.
    Order* find(const std::string& symbol, int64_t order_id)
    {
        for (Order& o : orders) {
            if (o.symbol == symbol && o.orderId == order_id)
                return &o;
        }
        return nullptr;
    }
    // Fills an open limit order at `price` (its limit when 0).
    void fill(int64_t order_id, double price = 0.0, const std::string& symbol = "BTCUSDT")
    {
        Order* o = find(symbol, order_id);
        ASSERT_NE(o, nullptr);
        o->price = price > 0.0 ? price : o->target_price;
        o->active = false;
        o->filled = true;
    }
    void mark_order_handled(const std::string& symbol, int64_t order_id, const std::string& title) override
    {
        handled.push_back(order_id);
        if (Order* o = find(symbol, order_id)) {
            o->handled = true;
            if (o->strategy_name.empty())
                o->strategy_name = title;
        }
    }
    std::vector<Order> find_orders(const std::string& symbol, const std::vector<int64_t>& ids) override
    {
        std::vector<Order> out;
        for (const int64_t id : ids) {
            if (const Order* o = find(symbol, id))
                out.push_back(*o);
        }
        return out;
    }

    static Order filled(int64_t id, const std::string& side, double price, double amount,
                        const std::string& strategy = "", const std::string& symbol = "BTCUSDT")
    {
        Order o;
        o.orderId = id;
        o.symbol = symbol;
        o.side = side;
        o.price = price;
        o.amount = amount;
        o.strategy_name = strategy;
        o.filled = true;
        return o;
    }

    PriceFeed feed = PriceFeed::Live;
    std::map<std::string, double> prices{{"BTCUSDT", 25000.0}};
    std::map<std::string, double> live_prices; // see live_price
    bool orders_ready = true;                  // account_orders has the orders
    std::function<void()> on_place;            // called as each order is placed
    // Symbols without a price in the snapshot whose last price came this long ago.
    std::map<std::string, std::chrono::milliseconds> silent;
    // Symbols whose price stops coming during the pass (after the snapshot).
    std::set<std::string> gone;
    std::vector<Order> orders;
    std::vector<Placed> placed;
    std::vector<int64_t> handled;
    int64_t next_id = 1000;
    bool live = false;
    bool accept = true;
    const StrategyClock* clock = nullptr; // stamps placed orders when set
    std::atomic<int> refreshes{0};
};

class FakeStrategyClock final : public StrategyClock {
public:
    int64_t now_ms() const override { return now.load(); }
    bool local_time(int64_t ms, std::tm& out) const override
    {
        const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
        return gmtime_r(&seconds, &out) != nullptr;
    }
    // 1 January 2026 plus days, hours and minutes (UTC).
    void set(int day, int hour, int minute)
    {
        now = (1767225600LL + day * 86400LL + hour * 3600LL + minute * 60LL) * 1000LL;
    }
    std::atomic<int64_t> now{1767225600000LL};
};

} // namespace TestSupport
