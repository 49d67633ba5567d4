#pragma once
// HTTPS transport of the exchange client: the one TLS client context factory, a
// kept-alive REST connection with time-outs on every step, the pool of such
// connections, and the HMAC-SHA256 signature of signed requests.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A reply as the client's callers see it. Status 0 means no reply at all
// (connect, TLS, write, read or time-out failure); the body is then empty.
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;

    bool ok() const { return status == 200; }
    // The first header with this name (case-insensitive), or "".
    std::string header(std::string_view name) const;
};

// Time limits of one REST step. `connect` bounds the name look-up, the TCP
// connect and the TLS handshake (each); `io` bounds writing a request and
// reading its whole reply (each).
struct RestTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds io{20000};
};

// Where a REST connection goes and whom it trusts.
struct RestEndpoint {
    std::string host;
    uint16_t port = 443;
    std::string ca_file; // PEM file of trusted CAs; empty: the system trust store
};

namespace Tls {

// TLS 1.2 or newer, peer verification on, trusting `ca_file` when given, else the
// system's default paths (which honour SSL_CERT_FILE). Null when the trust store
// cannot be loaded. There is deliberately no way to switch verification off.
std::unique_ptr<boost::asio::ssl::context> make_client_context(const std::string& ca_file);

// Prepares a client connection to `host` before its handshake: the server name
// indication (for host names; IP literals carry none) and the name or address the
// server's certificate must match. False when either is refused.
bool prepare_client_connection(SSL* ssl, const std::string& host);

} // namespace Tls

// HMAC-SHA256 of `message` under `key`, as 64 lower-case hex digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// "host" for port 443, else "host:port": the Host header field.
std::string http_host_field(const std::string& host, uint16_t port);

// One HTTPS connection. All calls are synchronous and belong to the thread that
// currently holds the session (the pool hands each session to one thread at a
// time), so the session has no lock of its own.
class RestSession {
public:
    RestSession();
    ~RestSession();
    RestSession(const RestSession&) = delete;
    RestSession& operator=(const RestSession&) = delete;

    // True when the session can carry a request to `endpoint`: an idle kept-alive
    // connection to the same host, port and trust store is reused; otherwise a new
    // one is made (look-up, TCP connect, TLS handshake, each with a time-out).
    bool ensure_connected(const RestEndpoint& endpoint, const RestTimeouts& timeouts);

    // One GET round trip on the connected session. A failure of any step (or a
    // time-out) returns status 0 and marks the session for reconnection; a server
    // that announces it will close the connection marks it too.
    HttpResponse get(const std::string& target, const std::string& host_field, const HttpHeaders& extra_headers,
                     const RestTimeouts& timeouts);

    void mark_for_reconnect() { connected = false; }
    bool is_connected() const { return connected; }
    const std::string& connected_host() const { return host; }

    // Largest reply body accepted (a longer one fails the request); default 64 MiB.
    void set_body_limit(uint64_t bytes) { body_limit = bytes; }
    // What made the last failed step fail ("" after a success), for a user-facing error text.
    const std::string& last_failure() const { return failure; }
    // Callable from any thread: fails the step in progress at once (through the
    // session's own context) and every later one. For owners that shut down while
    // a request may be waiting on a slow peer. A name look-up already inside the
    // system resolver still runs to its end.
    void abort();

private:
    using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

    bool idle_connection_usable();
    void drop_connection();
    bool connect(const RestTimeouts& timeouts);
    bool fail(const std::string& step, const boost::system::error_code& ec); // notes the failure; false

    // Runs one asynchronous operation to completion on the session's own context;
    // the stream's expiry (or a timer) turns a stalled step into an error.
    template <class Start>
    boost::system::error_code run_op(Start&& start);

    boost::asio::io_context io;
    std::unique_ptr<boost::asio::ssl::context> tls; // built for tls_ca_file
    std::string tls_ca_file;
    std::unique_ptr<Stream> stream;                 // null until the first connect; new per connect
    boost::beast::flat_buffer buffer;               // bytes read past a reply (normally none)
    std::string host;                               // host the stream was connected to
    uint16_t port = 0;
    bool connected = false;                         // cleared by any failure; the next use reconnects
    uint64_t body_limit = 64ull * 1024 * 1024;
    std::string failure;                            // see last_failure()
    std::atomic<bool> aborted{false};               // set by abort(), from any thread
    boost::asio::ip::tcp::resolver* resolving = nullptr; // the look-up in progress (session thread only)
};

// The free sessions for public requests: a FIFO queue, so a waiting thread gets
// the session that was returned first.
class RestPool {
public:
    void release(std::unique_ptr<RestSession> session);
    std::unique_ptr<RestSession> acquire(); // waits while every session is borrowed
    size_t idle_count();

private:
    std::deque<std::unique_ptr<RestSession>> sessions; // guarded by mutex
    std::mutex mutex;
    std::condition_variable available;                 // a session was returned
};
