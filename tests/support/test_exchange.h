#pragma once
// A local stand-in for the exchange's REST API, for tests: HTTPS (Boost.Beast) on
// 127.0.0.1 with an ephemeral port and a certificate from a TestCa. It serves the
// public market-data endpoints and the signed account reads in the exchange's own
// reply formats, checks signatures against a known key and secret, records every
// connection and request, and can be scripted to misbehave (error statuses, bad
// bodies, delays, dropped or silent connections, requests held until released).
//
// One thread accepts, one thread serves each connection (plain blocking I/O:
// easy to follow, and stop() unblocks everything by shutting sockets down).
// A WebSocket endpoint can hook in through set_upgrade_handler.
#include "core/candle.h"
#include "tests/support/test_ca.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TestSupport {

struct RecordedRequest {
    uint64_t connection = 0; // 1-based id of the connection that carried it
    std::chrono::steady_clock::time_point at{}; // when it was read whole
    std::string method;
    std::string target;      // path and query as sent
    std::string path;
    std::string query;       // without "?"
    std::map<std::string, std::string> headers; // names in lower case
    std::map<std::string, std::string> params;  // query parameters (last one wins)
    bool signature_valid = false;               // signed endpoints: key and HMAC matched

    std::string header(const std::string& lower_name) const
    {
        auto it = headers.find(lower_name);
        return it == headers.end() ? std::string() : it->second;
    }
    std::string param(const std::string& name) const
    {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
};

struct Reply {
    int status = 200;
    std::string body;
    bool close = false; // close the connection after this reply
    std::vector<std::pair<std::string, std::string>> headers; // extra header fields
};

// What the exchange does with one request.
struct Action {
    enum class Kind { Serve, Reply, Drop, Silent, Hold, Oversized };
    Kind kind = Kind::Serve;
    Reply reply;                        // Kind::Reply
    // Kind::Oversized: a 200 whose body of `oversized_bytes` is a list of the path's
    // own entries (orders, balances, tickers), sent with a Content-Length or chunked.
    uint64_t oversized_bytes = 0;
    bool chunked = false;
    std::chrono::milliseconds delay{0}; // wait this long before answering
    bool close_after = false;           // Kind::Serve: announce "close" and close after the answer
    bool hang_up_after = false;         // Kind::Serve: answer as kept alive, then close anyway

    static Action serve() { return {}; }
    // An error status with the exchange's error body (418 and 429 are its rate-limit answers).
    static Action status(int code, std::string body = R"({"code":-1003,"msg":"Too many requests."})")
    {
        Action a;
        a.kind = Kind::Reply;
        a.reply = Reply{code, std::move(body), false, {}};
        return a;
    }
    // A rate-limit answer (429 or 418) with its Retry-After header, in seconds.
    static Action rate_limited(int code, const std::string& retry_after)
    {
        Action a = status(code);
        a.reply.headers.emplace_back("Retry-After", retry_after);
        return a;
    }
    // Status 200 with this body: invalid JSON, wrong shapes.
    static Action body(std::string text)
    {
        Action a;
        a.kind = Kind::Reply;
        a.reply = Reply{200, std::move(text), false, {}};
        return a;
    }
    static Action delayed(std::chrono::milliseconds ms)
    {
        Action a;
        a.delay = ms;
        return a;
    }
    // A reply far larger than the request can bring (the path's entries, well formed):
    // announced with its length, or chunked. The exchange writes it until the client
    // hangs up.
    static Action oversized(uint64_t bytes, bool chunked)
    {
        Action a = kind_only(Kind::Oversized);
        a.oversized_bytes = bytes;
        a.chunked = chunked;
        return a;
    }
    static Action drop() { return kind_only(Kind::Drop); }     // close without answering
    static Action silent() { return kind_only(Kind::Silent); } // never answer (until stop)
    static Action hold() { return kind_only(Kind::Hold); }     // answer normally once released
    static Action serve_then_close()
    {
        Action a;
        a.close_after = true;
        return a;
    }
    static Action serve_then_hang_up()
    {
        Action a;
        a.hang_up_after = true;
        return a;
    }

private:
    static Action kind_only(Kind k)
    {
        Action a;
        a.kind = k;
        return a;
    }
};

struct TickerRow {
    std::string symbol;
    std::string last_price;     // decimal text, e.g. "42000.01000000"
    std::string change_percent; // decimal text, e.g. "-1.250"
};

struct BalanceRow {
    std::string asset;
    std::string free;
    std::string locked;
};

struct OrderRow {
    int64_t order_id = 0;
    std::string symbol;
    std::string side = "BUY";
    std::string type = "LIMIT";
    std::string price = "0.00000000";
    std::string orig_qty = "0.00000000";
    std::string executed_qty = "0.00000000";
    std::string cummulative_quote_qty = "0.00000000";
    std::string status = "NEW";
    int64_t time = 0;

    // A row with a price and an original quantity; a FILLED row has executed all of it.
    static OrderRow of(int64_t id, std::string symbol, std::string side, std::string status, int64_t time,
                       std::string price, std::string qty)
    {
        OrderRow r;
        r.order_id = id;
        r.symbol = std::move(symbol);
        r.side = std::move(side);
        r.status = std::move(status);
        r.time = time;
        r.price = std::move(price);
        r.executed_qty = r.status == "FILLED" ? qty : "0.00000000";
        r.orig_qty = std::move(qty);
        return r;
    }
};

using PriceLevels = std::vector<std::pair<std::string, std::string>>; // [price, quantity] texts

struct TestExchangeOptions {
    bool silent_handshake = false; // accept TCP connections but never answer the TLS handshake
};

class TestExchange {
public:
    static constexpr const char* kApiKey = "zk-test-api-key-8Fh2Lw9Qx";
    static constexpr const char* kApiSecret = "zk-test-api-secret-Jm4Rt7Vb1Nc6Yp3S";

    using TlsStream = boost::beast::ssl_stream<boost::asio::ip::tcp::socket>;
    using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
    // Takes over a connection whose request asks for a WebSocket upgrade. It runs on
    // the connection's thread and should return once stopping() is true.
    using UpgradeHandler = std::function<void(TlsStream&, const HttpRequest&, uint64_t connection)>;

    using Options = TestExchangeOptions;

    explicit TestExchange(const IssuedCert& cert, Options options = {});
    ~TestExchange();
    TestExchange(const TestExchange&) = delete;
    TestExchange& operator=(const TestExchange&) = delete;

    // Stops accepting, unblocks and ends every connection; idempotent.
    void stop();
    bool stopping() const;
    uint16_t port() const { return port_; }

    // ---- What the endpoints serve ----
    void set_klines(const std::string& symbol, const std::string& interval, std::vector<Candle> candles);
    // The book of `symbol`; a symbol it lists without one set has an empty book.
    void set_depth(const std::string& symbol, int64_t last_update_id, PriceLevels bids, PriceLevels asks);
    void set_tickers(std::vector<TickerRow> rows);
    void set_symbol_rules(const std::string& symbol, const std::string& tick_size, const std::string& step_size);
    void set_balances(std::vector<BalanceRow> rows);
    void set_open_orders(std::vector<OrderRow> rows);
    void set_all_orders(const std::string& symbol, std::vector<OrderRow> rows);
    // The exchange does not list `symbol` (an asset without a USDT pair, such as an
    // earn position): its order history, candles and book are answered 400 / -1121
    // "Invalid symbol." (So are the candles and book of any symbol none of its tables
    // names; one they name has them, if only an empty list and an empty book.)
    void set_unlisted(const std::string& symbol);

    // ---- Scripting ----
    // The next request to `path` gets `action` (queued, one per request).
    void script(const std::string& path, Action action);
    // The next request to `path` for `symbol` (its "symbol" parameter) gets `action`,
    // before any queued for the path.
    void script_for_symbol(const std::string& path, const std::string& symbol, Action action);
    // Every request to `path` without a queued action gets `action`.
    void set_default_action(const std::string& path, Action action);
    void clear_default_action(const std::string& path);
    // Every request whose "symbol" parameter is `symbol` waits this long (on top of
    // its action's delay) before it is answered; 0 removes the delay.
    void set_symbol_delay(const std::string& symbol, std::chrono::milliseconds delay);
    // An outage: while on, every open connection is cut and new ones are closed as
    // soon as they are accepted (before TLS), as an unreachable exchange refuses them.
    void refuse_connections(bool on);
    // The exchange's request-weight limit (off until set): every request counts its
    // weight (the exchange's table) in fixed windows of `window` that start at whole
    // multiples of it since the Unix epoch (as the exchange's do on its clock), and
    // one that takes the window past `limit` is answered 429 with a Retry-After of the
    // seconds left in the window. An address that does not back off is banned, 418 to
    // every request for `ban` (its Retry-After): a request while a Retry-After it was
    // given still runs (those on their way when it went out excepted), or a fourth
    // refusal within five windows. While on, every reply says each window's weight in
    // X-MBX-USED-WEIGHT-<window> ("1M", "2S", ...), and exchangeInfo states the limits
    // in its "rateLimits" (by default it states 6,000 a minute). Without a limit every
    // reply still says the minute's weight, as the exchange's always do.
    void set_weight_limit(int limit, std::chrono::milliseconds window,
                          std::chrono::seconds ban = std::chrono::seconds(120));
    // One more window enforced and stated beside the first (set_weight_limit first).
    void add_weight_limit(int limit, std::chrono::milliseconds window);
    // Whether replies say the windows' weight (on by default).
    void set_weight_headers(bool on);
    // Sleeps until a window of `window` began `past` ago, so that a test's requests
    // fall early in one window (the client reckons with the reset a moment after it).
    static void wait_for_window_start(std::chrono::milliseconds window, std::chrono::milliseconds past);
    // Another program on the address: each window of the first limit starts with this
    // much weight used (counted in every window).
    void set_weight_used_by_others(int weight);
    // exchangeInfo states no "rateLimits" (as the documented default is then paced to).
    void set_rate_limits_stated(bool stated);
    // The exchange's weight of a request as its table counts it (0 for paths it does not count).
    static int weight_of(const RecordedRequest& request);
    // Requests the weight limit answered 429 or 418, in order.
    std::vector<RecordedRequest> weight_refusals() const;
    // Of those, the ones answered 418 (the address banned).
    size_t weight_bans() const;
    // Bytes of oversized replies written before the client hung up, per reply, and
    // how many of them were written whole.
    std::vector<uint64_t> oversized_written() const;
    size_t oversized_whole() const;
    size_t held_count() const;
    // Lets the oldest held request be answered; returns its connection (0: none held).
    uint64_t release_next();
    void release_all();
    void set_upgrade_handler(UpgradeHandler handler);

    // ---- Records ----
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    size_t connection_count() const; // TCP connections accepted
    // When each connection refused by refuse_connections came in, oldest first.
    std::vector<std::chrono::steady_clock::time_point> refused_times() const;
    size_t handshake_count() const;  // TLS handshakes completed
    size_t handshake_failures() const;
    std::vector<std::string> server_names() const; // server name indication of each handshake ("" when none)
    size_t open_connections() const;

    // Waits until `pred` holds, re-checking after every server event; false after `timeout`.
    bool wait_until(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

    // HMAC-SHA256 hex of `payload` under kApiSecret, computed independently of the client.
    static std::string signature_of(const std::string& payload);

private:
    struct Held {
        uint64_t ticket;
        uint64_t connection;
    };

    void accept_loop();
    void serve_connection(boost::asio::ip::tcp::socket socket, uint64_t id);
    RecordedRequest record(const HttpRequest& request, uint64_t connection);
    Action next_action(const RecordedRequest& request);
    Reply route(const RecordedRequest& request);
    bool wait_stop_for(std::chrono::milliseconds duration); // false when stopping interrupted it
    void wait_stop();
    bool wait_release(uint64_t ticket);                     // false when stopping interrupted it
    void note_event();                                      // callers hold mutex_
    std::chrono::milliseconds symbol_delay(const std::string& symbol) const;
    using WeightHeaders = std::vector<std::pair<std::string, std::string>>;
    // Counts `r` against the weight limits: a 429 (or 418) action when it takes a
    // window past its limit or comes while the address should wait; `headers`
    // receives each window's count (none while off).
    std::optional<Action> weigh(const RecordedRequest& r, WeightHeaders& headers);
    static std::string weight_header_name(std::chrono::milliseconds window);
    // Writes an Action::Oversized reply; false when the client hung up before its end.
    bool write_oversized(TlsStream& stream, const RecordedRequest& r, const Action& action,
                         const WeightHeaders& weight_headers);

    bool listed(const std::string& symbol) const; // caller holds mutex_
    Reply klines_reply(const RecordedRequest& r);
    Reply depth_reply(const RecordedRequest& r);
    Reply ticker_reply(const RecordedRequest& r);
    Reply exchange_info_reply(const RecordedRequest& r);
    Reply account_reply();
    Reply orders_reply(const std::vector<OrderRow>& rows);

    Options options_;
    boost::asio::io_context io_;
    boost::asio::ssl::context tls_;
    boost::asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::thread accept_thread_;

    mutable std::mutex mutex_;             // guards everything below
    mutable std::condition_variable changed_; // any event, stop, release
    uint64_t events_ = 0;
    bool stopping_ = false;
    bool refusing_ = false;
    std::vector<std::chrono::steady_clock::time_point> refused_;
    std::vector<std::thread> connection_threads_;
    std::map<uint64_t, int> live_fds_;     // connection -> socket descriptor, until the connection ends
    uint64_t next_connection_ = 0;
    size_t handshakes_ = 0;
    size_t handshake_failures_ = 0;
    std::vector<std::string> server_names_;
    std::vector<RecordedRequest> requests_;
    std::map<std::string, std::deque<Action>> scripted_;
    std::map<std::pair<std::string, std::string>, std::deque<Action>> scripted_for_symbol_; // (path, symbol)
    std::map<std::string, Action> default_actions_;
    std::map<std::string, std::chrono::milliseconds> symbol_delays_;
    std::deque<Held> held_;
    std::set<uint64_t> released_;
    struct WeightWindowCount {
        int limit = 0;
        std::chrono::milliseconds window{60000};
        int64_t index = -1; // the window `used` counts
        int used = 0;
    };
    std::vector<WeightWindowCount> weight_windows_; // empty: no limit; the first starts others' weight, the last is the longest
    WeightWindowCount unlimited_minute_;            // the minute's weight said while no limit is set
    bool weight_headers_ = true;
    int weight_by_others_ = 0;
    bool rate_limits_stated_ = true;
    std::chrono::seconds ban_{120};
    std::chrono::steady_clock::time_point banned_until_{};
    // A request this soon after a refusal was on its way when it went out.
    static constexpr std::chrono::milliseconds kOnItsWay{200};
    std::chrono::steady_clock::time_point retry_after_given_{}, retry_after_until_{};
    std::vector<std::chrono::steady_clock::time_point> refusal_times_;
    std::vector<RecordedRequest> weight_refusals_;
    size_t weight_bans_ = 0;
    std::vector<uint64_t> oversized_written_;
    size_t oversized_whole_ = 0;
    uint64_t next_ticket_ = 0;
    UpgradeHandler upgrade_handler_;

    std::map<std::pair<std::string, std::string>, std::vector<Candle>> klines_;
    struct Depth {
        int64_t last_update_id = 0;
        PriceLevels bids, asks;
    };
    std::map<std::string, Depth> depth_;
    std::vector<TickerRow> tickers_;
    std::map<std::string, std::pair<std::string, std::string>> rules_; // symbol -> tick, step
    std::vector<BalanceRow> balances_;
    std::vector<OrderRow> open_orders_;
    std::map<std::string, std::vector<OrderRow>> all_orders_;
    std::set<std::string> unlisted_;
};

} // namespace TestSupport
