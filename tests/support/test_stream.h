#pragma once
// The WebSocket side of a TestExchange: the combined market stream
// ("/stream?streams=...") over the exchange's own TLS listener and certificate.
// It accepts every upgrade request, records its target, and sends what the test
// scripts, shaped like the exchange's messages: {"stream": name, "data": {...}}.
// Scripted actions go to the newest open session (they wait in a queue while
// none is open): send a text frame, close with a code, drop the TCP connection
// without a close frame, or freeze (neither read nor write any more). A session
// that is sent nothing is silent; it still answers a close from the client.
//
// Each session runs on the exchange's connection thread that received the
// upgrade, with plain blocking I/O; the state lives behind a shared pointer, so a
// session that starts while this object goes away finds it stopped.
#include "tests/support/test_exchange.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

class TestStream {
public:
    explicit TestStream(TestExchange& exchange);
    // Ends every session (as a drop) and unhooks from the exchange.
    ~TestStream();
    TestStream(const TestStream&) = delete;
    TestStream& operator=(const TestStream&) = delete;

    // ---- Records ----
    size_t session_count() const; // WebSocket sessions accepted so far
    size_t open_sessions() const;
    std::vector<std::string> targets() const; // the request target of each session, in order
    std::string last_target() const;
    // The stream names of a target ("/stream?streams=a/b/c" -> a, b, c).
    static std::vector<std::string> streams_of(const std::string& target);
    std::vector<uint16_t> close_codes() const; // codes of the close frames the client sent, in order
    size_t frames_sent() const;                // text frames written, all sessions

    // Waits until `pred` holds, re-checking after every stream event; false after `timeout`.
    bool wait_until(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;
    bool wait_sessions(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;
    // Waits until every queued action has been carried out.
    bool wait_sent(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

    // ---- Scripting (newest open session) ----
    void send(std::string text);
    void send_all(const std::vector<std::string>& texts);
    void close(uint16_t code = 1000);
    void drop();
    void freeze();

    // ---- Messages shaped like the exchange's ----
    // A kline event of `symbol` on "<symbol>@kline_<interval>" (prices as decimal texts).
    static std::string kline(const std::string& symbol, const std::string& interval, int64_t open_time,
                             double open, double high, double low, double close, double volume, bool closed);
    // A 24hrTicker event on "<symbol>@ticker"; the price texts go out as given.
    static std::string ticker(const std::string& symbol, const std::string& last_price,
                              const std::string& change_percent);
    // A depthUpdate event on "<symbol>@depth@100ms".
    static std::string depth(const std::string& symbol, int64_t first_update_id, int64_t final_update_id,
                             const PriceLevels& bids, const PriceLevels& asks);

    struct State; // shared with the sessions

private:
    TestExchange& exchange_;
    std::shared_ptr<State> state_;
};

} // namespace TestSupport
