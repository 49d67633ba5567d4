#pragma once
// What the execution pass and the order callback need from the exchange client. The
// strategy code reaches the client only through this interface so that tests can run
// passes against a fake; BinanceStrategyMarket is the production one.
#include "exchange/binance_client.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Whether the prices a pass would run on are live. While they are not, no strategy runs:
// a price kept from before an outage is not what the market trades at now.
enum class PriceFeed {
    Live,
    Connecting,   // the market stream has not delivered yet since the program started
    Reconnecting, // the market stream was lost (or could not be opened) and is opened again
};

// After an outage the stream is live again with its first message, while the other
// symbols' prices are still those from before the outage until their next ticker
// (about a second later). Prices count as live once the stream has delivered for
// `settle` without a break seen in between.
class PriceFeedGate {
public:
    using Clock = std::chrono::steady_clock;
    explicit PriceFeedGate(std::chrono::milliseconds settle) : settle_(settle) {}
    PriceFeed observe(StreamState state, Clock::time_point now);

private:
    std::chrono::milliseconds settle_;
    std::optional<Clock::time_point> live_since_;
    PriceFeed down_ = PriceFeed::Connecting; // what the last break was
};

class StrategyMarket {
public:
    virtual ~StrategyMarket() = default;

    // ---- Execution pass (execution thread) ----
    // Whether prices are live now; asked once per pass.
    virtual PriceFeed price_feed() { return PriceFeed::Live; }
    // Refreshes the ticker snapshot that strategy_price reads, once before each pass.
    virtual void refresh_ticker_snapshot() = 0;
    // The price a strategy of `symbol` runs at: the snapshot's live ticker; 0 when it
    // has none. The chart symbol is no exception: its last price may be as old as
    // its last ticker while the book and the candles keep coming.
    virtual double strategy_price(const std::string& symbol) = 0;
    // For a symbol without a live price in the snapshot: how long ago its last price
    // came, when one did (it stopped coming, or the connection that brought it is
    // gone); nothing when none came.
    virtual std::optional<std::chrono::milliseconds> price_silent_for(const std::string&) { return std::nullopt; }
    // Whether `symbol` has a live price at this moment, not as the pass's snapshot had
    // it: why a market order was refused.
    virtual bool has_live_price(const std::string& symbol) { return strategy_price(symbol) > 0.0; }
    // Copies of the filled, unhandled orders of `symbol`, in the client's index order
    // (taken under the client's account lock, released before returning).
    virtual std::vector<Order> unhandled_fills(const std::string& symbol) = 0;

    // ---- Order callback (inside a script run) ----
    // A live account: nothing may be sent.
    virtual bool read_only() = 0;
    // A simulated limit order (price > 0) or market order: a copy of the order as
    // placed (filled already when it could trade at once), nullopt when refused.
    virtual std::optional<Order> place_order(const std::string& symbol, const std::string& side, double amount,
                                               double price, const std::string& title, uint64_t strategy_id,
                                               double base, double level, int64_t parent_id) = 0;
    // Orders are known by symbol and id: exchange ids are unique per symbol only.
    virtual void mark_order_handled(const std::string& symbol, int64_t order_id, const std::string& title) = 0;
    // Copies of the newest order of `symbol` with each of these ids, for those that
    // exist (taken under the client's account lock, in one walk of the symbol's orders).
    virtual std::vector<Order> find_orders(const std::string& symbol, const std::vector<int64_t>& ids) = 0;

    // ---- After a pass (execution thread, no lock held) ----
    // Waits until what the pass's orders changed is in the account file.
    virtual void await_saved() {}
};

// The process's exchange client.
class BinanceStrategyMarket final : public StrategyMarket {
public:
    // Two ticker periods of the stream.
    static constexpr std::chrono::milliseconds kSettle{2000};
    explicit BinanceStrategyMarket(BinanceClient& client, std::chrono::milliseconds settle = kSettle)
        : client_(client), feed_gate_(settle)
    {
    }
    PriceFeed price_feed() override;
    void refresh_ticker_snapshot() override;
    double strategy_price(const std::string& symbol) override;
    std::optional<std::chrono::milliseconds> price_silent_for(const std::string& symbol) override;
    bool has_live_price(const std::string& symbol) override;
    std::vector<Order> unhandled_fills(const std::string& symbol) override;
    bool read_only() override;
    std::optional<Order> place_order(const std::string& symbol, const std::string& side, double amount, double price,
                                     const std::string& title, uint64_t strategy_id, double base, double level,
                                     int64_t parent_id) override;
    void mark_order_handled(const std::string& symbol, int64_t order_id, const std::string& title) override;
    std::vector<Order> find_orders(const std::string& symbol, const std::vector<int64_t>& ids) override;
    void await_saved() override;

private:
    BinanceClient& client_;
    PriceFeedGate feed_gate_; // execution thread only
};
