#pragma once
// How the market stream stands for whoever reads its prices: the state its network
// thread set, and how fresh its connection's data is.
//
// A connection that is open but sends nothing (a half-open connection, an exchange
// that stopped sending) is not live: once its last message is older than `fresh`,
// load() reads Reconnecting, whatever the connection still claims. The stream's own
// reconnect rule (two silent reads in a row) runs on unchanged; this only stops
// prices from counting as the market's within seconds instead of half a minute.
#include <atomic>
#include <chrono>
#include <cstdint>

// How the market stream stands. Prices, the chart's forming candle and the order
// book follow the exchange only while it is Live; otherwise they are the last ones
// received, and the windows say so.
enum class StreamState : int {
    Connecting,   // the first connection is being opened
    Live,         // the current connection delivers messages
    Reconnecting, // a connection was lost, or one could not be opened: it is opened again
};

class StreamStatus {
public:
    using Clock = std::chrono::steady_clock;
    // The longest silence after which data still counts as live.
    static constexpr std::chrono::milliseconds kDefaultFresh{5000};

    // How prices stand now (any thread): the state the network thread set, with a
    // Live connection whose last message is older than `fresh` read as Reconnecting.
    StreamState load() const { return at(Clock::now()); }
    StreamState at(Clock::time_point now) const;
    // Whether data received at `when` is still fresh at `now`.
    bool fresh_at(Clock::time_point when, Clock::time_point now) const;
    // The state as the network thread set it (its own bookkeeping).
    StreamState connection() const { return state_.load(); }

    // Network thread. Setting Live counts as a message delivered now.
    StreamStatus& operator=(StreamState state);
    // A message arrived at `when`.
    void delivered(Clock::time_point when = Clock::now());
    // The longest silence that still counts as live (ExchangeEndpoints::stream.fresh).
    void set_fresh(std::chrono::milliseconds fresh) { fresh_ms_ = fresh.count(); }

private:
    // First: the window tests read the state the network thread set from the
    // running program as an int at this member's offset.
    std::atomic<StreamState> state_{StreamState::Connecting};
    std::atomic<int64_t> last_message_ns_{0}; // Clock's time since its epoch; 0 before any
    std::atomic<int64_t> fresh_ms_{kDefaultFresh.count()};
};
