#include "strategy/strategy_market.h"

#include <unordered_set>

PriceFeed PriceFeedGate::observe(StreamState state, Clock::time_point now)
{
    if (state != StreamState::Live) {
        live_since_.reset();
        down_ = state == StreamState::Connecting ? PriceFeed::Connecting : PriceFeed::Reconnecting;
        return down_;
    }
    if (!live_since_)
        live_since_ = now;
    return now - *live_since_ >= settle_ ? PriceFeed::Live : down_;
}

PriceFeed BinanceStrategyMarket::price_feed()
{
    return feed_gate_.observe(client_.stream_state.load(), PriceFeedGate::Clock::now());
}

void BinanceStrategyMarket::refresh_ticker_snapshot() { client_.update_ticker_cache(); }

double BinanceStrategyMarket::strategy_price(const std::string& symbol)
{
    // The snapshot is written by refresh_ticker_snapshot on this thread only.
    const auto it = client_.ticker_cache.find(symbol);
    return it == client_.ticker_cache.end() ? 0.0 : it->second.last_price;
}

std::optional<std::chrono::milliseconds> BinanceStrategyMarket::price_silent_for(const std::string& symbol)
{
    const auto it = client_.ticker_silence.find(symbol);
    return it == client_.ticker_silence.end() ? std::nullopt : std::optional<std::chrono::milliseconds>(it->second);
}

bool BinanceStrategyMarket::has_live_price(const std::string& symbol)
{
    return client_.live_price(symbol).has_value();
}

std::vector<Order> BinanceStrategyMarket::unhandled_fills(const std::string& symbol)
{
    std::vector<Order> fills;
    std::lock_guard<std::recursive_mutex> lock(client_.account_mutex);
    auto it = client_.order_index.find(symbol);
    if (it == client_.order_index.end())
        return fills;
    for (const size_t position : it->second) {
        if (position >= client_.orders.size())
            continue;
        const Order& order = client_.orders[position];
        if (order.filled && !order.handled)
            fills.push_back(order);
    }
    return fills;
}

bool BinanceStrategyMarket::read_only() { return !client_.testnet(); }

std::optional<Order> BinanceStrategyMarket::place_order(const std::string& symbol, const std::string& side,
                                                        double amount, double price, const std::string& title,
                                                        uint64_t strategy_id, double base, double level,
                                                        int64_t parent_id)
{
    Order placed;
    const bool ok = price > 0.0 ? client_.place_limit_order(symbol, side, amount, price, title, strategy_id, base,
                                                            level, parent_id, &placed)
                                : client_.create_order(symbol, side, amount, price, title, strategy_id, base, level,
                                                       parent_id, &placed);
    if (!ok)
        return std::nullopt;
    return placed;
}

void BinanceStrategyMarket::mark_order_handled(const std::string& symbol, int64_t order_id, const std::string& title)
{
    client_.mark_order_handled(symbol, order_id, title);
}

std::vector<Order> BinanceStrategyMarket::find_orders(const std::string& symbol, const std::vector<int64_t>& ids)
{
    std::unordered_set<int64_t> wanted(ids.begin(), ids.end());
    std::vector<Order> found;
    std::lock_guard<std::recursive_mutex> lock(client_.account_mutex);
    auto it = client_.order_index.find(symbol);
    if (it == client_.order_index.end())
        return found;
    for (const size_t position : it->second) {
        if (wanted.empty())
            break;
        if (position >= client_.orders.size())
            continue;
        const Order& order = client_.orders[position];
        if (wanted.erase(order.orderId) > 0) // the newest with that id only
            found.push_back(order);
    }
    return found;
}

void BinanceStrategyMarket::await_saved()
{
    // Bounded: a disk that does not answer holds up the passes, never the process.
    client_.wait_paper_saves(std::chrono::seconds(10));
}
