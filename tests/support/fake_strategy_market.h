#pragma once
// A StrategyMarket and a StrategyClock that tests set directly: prices, filled orders,
// placed orders and the time (local time is UTC here).
#include "strategy/strategy_clock.h"
#include "strategy/strategy_market.h"

#include <atomic>
#include <map>
#include <mutex>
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

    void refresh_ticker_snapshot() override { ++refreshes; }
    double strategy_price(const std::string& symbol) override
    {
        auto it = prices.find(symbol);
        return it == prices.end() ? 0.0 : it->second;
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
    bool place_order(const std::string& symbol, const std::string& side, double amount, double price,
                     const std::string& title, uint64_t, double, double, int64_t parent_id) override
    {
        placed.push_back({symbol, side, amount, price, title, parent_id});
        return accept;
    }
    void mark_order_handled(int64_t order_id, const std::string& title) override
    {
        handled.push_back(order_id);
        for (Order& o : orders) {
            if (o.orderId == order_id) {
                o.handled = true;
                if (o.strategy_name.empty())
                    o.strategy_name = title;
                break;
            }
        }
    }
    std::string order_strategy_name(int64_t order_id) override
    {
        for (const Order& o : orders) {
            if (o.orderId == order_id)
                return o.strategy_name;
        }
        return {};
    }
    double sale_price(const std::string& symbol) override { return strategy_price(symbol); }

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

    std::map<std::string, double> prices{{"BTCUSDT", 25000.0}};
    std::vector<Order> orders;
    std::vector<Placed> placed;
    std::vector<int64_t> handled;
    bool live = false;
    bool accept = true;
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
