#pragma once
// A StrategyMarket and a StrategyClock that tests set directly: prices, filled orders,
// placed orders and the time (local time is UTC here).
#include "strategy/strategy_clock.h"
#include "strategy/strategy_market.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    bool read_only() override { return live; }
    // An accepted order joins `orders` (newest first) with the next id: a market order
    // filled at the symbol's price, a limit order open at its price.
    std::optional<Order> place_order(const std::string& symbol, const std::string& side, double amount, double price,
                                     const std::string& title, uint64_t strategy_id, double, double,
                                     int64_t parent_id) override
    {
        placed.push_back({symbol, side, amount, price, title, parent_id});
        if (!accept)
            return std::nullopt;
        Order o;
        o.orderId = next_id++;
        o.symbol = symbol;
        o.side = side;
        o.amount = amount;
        o.price = price > 0.0 ? price : strategy_price(symbol);
        o.target_price = price > 0.0 ? price : 0.0;
        o.strategy_name = title;
        o.strategy_id = strategy_id;
        o.parent_order_id = parent_id;
        o.filled = !(price > 0.0);
        o.active = price > 0.0;
        o.time = clock ? clock->now_ms() : 0;
        orders.insert(orders.begin(), o);
        return o;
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
