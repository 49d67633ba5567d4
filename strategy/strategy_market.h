#pragma once
// What the execution pass and the order callback need from the exchange client. The
// strategy code reaches the client only through this interface so that tests can run
// passes against a fake; BinanceStrategyMarket is the production one.
#include "exchange/binance_client.h"
#include "strategy/strategy_order.h"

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
    // The price a market order of `symbol` fills at this moment (not the pass's
    // snapshot, which may be seconds old by the end of a long pass); 0 without one.
    // An order is charged at it and, for a market order, placed to fill at it.
    virtual double live_price(const std::string& symbol) { return strategy_price(symbol); }
    // Copies of the filled, unhandled orders of `symbol`, in the client's index order
    // (taken under the client's account lock, released before returning).
    virtual std::vector<Order> unhandled_fills(const std::string& symbol) = 0;

    // ---- Order callback (inside a script run) ----
    // A live account: nothing may be sent.
    virtual bool read_only() = 0;
    // A simulated limit order (price > 0) or market order, trading at `fill_at` when it
    // is above 0 (a market order fills at it, a limit order meets it): a copy of the
    // order as placed (filled already when it could trade at once), nullopt when
    // refused. The order carries its charge (Order::charged).
    virtual std::optional<Order> place_order(const StrategyOrderRequest& request) = 0;
    // Orders are known by symbol and id: exchange ids are unique per symbol only.
    virtual void mark_order_handled(const std::string& symbol, int64_t order_id, const std::string& title) = 0;
    // Copies of the newest order of `symbol` with each of these ids, for those that
    // exist (taken under the client's account lock, in one walk of the symbol's orders).
    virtual std::vector<Order> find_orders(const std::string& symbol, const std::vector<int64_t>& ids) = 0;

    // ---- After a load (execution thread, strategy list guard held) ----
    // Copies of every order of `account`'s file (newest first), which budgets read back
    // what they were charged and credited since they were saved; nothing while the
    // client does not hold that account's orders (its file is still being read, another
    // account is the client's, the file could not be read).
    virtual std::optional<std::vector<Order>> account_orders(const std::string& account) = 0;

    // ---- Saving (any thread, no lock held) ----
    // Waits until what the pass's orders changed is in the account file.
    virtual void await_saved() {}
    // A mark of the account-file saves asked for so far, and a wait (bounded) until
    // they are on disk: a strategies save waits for it before it is written, so the
    // strategies file never holds a budget's credit for a sale the account's file does not.
    virtual uint64_t save_mark() { return 0; }
    virtual void await_saved_through(uint64_t) {}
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
    double live_price(const std::string& symbol) override;
    std::optional<Order> place_order(const StrategyOrderRequest& request) override;
    void mark_order_handled(const std::string& symbol, int64_t order_id, const std::string& title) override;
    std::vector<Order> find_orders(const std::string& symbol, const std::vector<int64_t>& ids) override;
    std::optional<std::vector<Order>> account_orders(const std::string& account) override;
    void await_saved() override;
    uint64_t save_mark() override;
    void await_saved_through(uint64_t mark) override;

private:
    BinanceClient& client_;
    PriceFeedGate feed_gate_; // execution thread only
};
