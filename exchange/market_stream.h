#pragma once
// The combined market stream: the network thread's loop behind BinanceClient::run
// and the dispatch of its messages into the client (a friend of BinanceClient).
//
// Per connection: compose the subscription (nothing to subscribe to: no connection
// until the selection changes), connect (look-up, TCP, TLS), WebSocket handshake,
// restart the order book's sync when it holds diffs of an earlier connection,
// make this connection's tickers the live prices (an orderly restart keeps those
// of the streams it keeps),
// catch up on what closed while no connection was open (the chart's bars and the
// candle store, on background threads), then read and dispatch until a restart is
// requested, two reads in a row fail (a silence of ExchangeEndpoints::stream.silence
// counts as a failed read) or the client stops; then the exit steps: a pending save
// and a normal close. Any other error drops the connection; after it, and after a
// connection lost to failed reads, the next attempt waits a back-off
// (stream.retry_pause, doubling up to stream.max_retry_pause; a connection that
// delivers a message starts it over), cut short when the exchange's REST host
// answers again after requests to it got none (its outage is over). The client's
// stream_state says whether
// the data is live: it is not while no connection is open, nor once the open one
// has been silent for longer than stream.fresh (StreamStatus).
//
// Locks taken by the dispatch, never nested with each other: the client's
// ticker_mutex, history_mutex and account_mutex (through the fill pass, which
// calls the Lua engine only after releasing it); the order-book sync's own locks
// (order_book_sync.h). Hooks are called with none of them held.
#include "exchange/retry_schedule.h"
#include "exchange/stream_messages.h"
#include "exchange/stream_target.h"

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_set>

class BinanceClient;
struct ExchangeEndpoints;
class StreamConnection; // market_stream.cpp

class MarketStream {
public:
    explicit MarketStream(BinanceClient& client);

    // Until the client's `running` is cleared.
    void run();

    // The dispatch of one connection on its own (benchmarks): the subscription whose
    // streams are taken, and one message as the read loop hands it over. False on
    // an error that ends the connection (malformed message, stopped worker pool).
    void use_subscription(StreamTarget::Target target);
    bool handle_message(std::string_view text);

private:
    enum class End {
        Orderly, // restart requested or shutdown: the exit steps ran
        Lost,    // two failed reads in a row: the exit steps ran, the next attempt waits its turn
        Error,   // anything else: the connection was dropped without them
        Idle,    // nothing to subscribe to: no connection was opened
    };

    End run_connection(const ExchangeEndpoints& endpoints);
    End read_loop(StreamConnection& connection, std::chrono::milliseconds silence);
    void exit_steps(StreamConnection& connection, const ExchangeEndpoints& endpoints);
    // The data is not live (a connection was lost or could not be opened).
    void mark_lost();
    // Asks for a restart when the subscription now needs a stream it lacks.
    void check_subscription();

    bool dispatch();
    void notify();
    void on_kline_1m(const StreamMessages::Kline& k);
    void on_kline_interval(const StreamMessages::Kline& k);
    void on_ticker(const StreamMessages::Ticker& t);
    bool on_depth(DepthDiff& diff);

    BinanceClient& c_;
    StreamTarget::Target target_;                // of the current connection
    std::unordered_set<std::string> subscribed_; // its stream names
    StreamMessages::Message message_;            // reused from message to message
    RetrySchedule backoff_;                      // the wait before the next connection attempt
    bool restarted_ = false;                     // the last connection ended in an orderly restart
};
