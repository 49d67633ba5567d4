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

double BinanceStrategyMarket::live_price(const std::string& symbol)
{
    return client_.live_price(symbol).value_or(0.0);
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

std::optional<Order> BinanceStrategyMarket::place_order(const StrategyOrderRequest& r)
{
    Order placed;
    // The order trades at the live price its charge was valued at, read a moment before:
    // a market order fills at it (its price argument), a limit order meets it.
    const bool ok = r.price > 0.0
                        ? client_.place_limit_order(r.symbol, r.side, r.amount, r.price, r.title, r.strategy_id,
                                                    r.base, r.level, r.parent_id, &placed, r.charged, r.fill_at)
                        : client_.create_order(r.symbol, r.side, r.amount, r.fill_at > 0.0 ? r.fill_at : 0.0,
                                               r.title, r.strategy_id, r.base, r.level, r.parent_id, &placed,
                                               r.charged);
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

std::optional<std::vector<Order>> BinanceStrategyMarket::account_orders(const std::string& account)
{
    std::lock_guard<std::recursive_mutex> lock(client_.account_mutex);
    // The identity and the orders it holds change together under account_mutex.
    const auto id = client_.identity();
    if (id->name != account)
        return std::nullopt; // the client follows the account a moment later
    // A live account's orders are never placed here: no budget paid for any of them.
    if (!id->testnet)
        return std::vector<Order>{};
    if (!client_.paper_loaded.load() || client_.account_file_unread)
        return std::nullopt;
    return client_.orders;
}

void BinanceStrategyMarket::await_saved()
{
    // Bounded: a disk that does not answer holds up the passes, never the process.
    client_.wait_paper_saves(std::chrono::seconds(10));
}

uint64_t BinanceStrategyMarket::save_mark()
{
    return client_.paper_save_ticket();
}

void BinanceStrategyMarket::await_saved_through(uint64_t mark)
{
    if (mark != 0)
        client_.wait_paper_saved(mark, std::chrono::seconds(10));
}
