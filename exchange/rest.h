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
#include <functional>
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
    // Status 0 because the reply was longer than its request may have: it was
    // refused before its body was read whole (the connection is dropped).
    bool oversized = false;
    // Status 0 because the request was never sent: the exchange's request-weight
    // limit had no room for it for a whole window (other programs on the address use it).
    bool no_room = false;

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

// Name look-up on a thread of its own: getaddrinfo cannot be cancelled, so the
// caller waits for it only until `deadline`, or until `give_up` (checked every few
// tens of ms) returns true, and a look-up given up on finishes later by itself and
// is dropped. The look-up thread touches nothing but its own shared result. False
// on any failure.
bool resolve_host(const std::string& host, uint16_t port, std::chrono::steady_clock::time_point deadline,
                  const std::function<bool()>& give_up, boost::asio::ip::tcp::resolver::results_type& out);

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

    // While `cancelled` is set, every step of the session (look-up, connect,
    // handshake, write, read) ends at once with a failure. Set before first use.
    void set_cancel_flag(const std::atomic<bool>* cancelled) { cancelled_ = cancelled; }
    // Callable from any thread: fails the step in progress (within a few tens of ms)
    // and every later one. For owners that shut down while a request may be waiting
    // on a slow peer.
    void abort() { aborted.store(true); }
    // What made the last failed step fail ("" after a success), for a user-facing error text.
    const std::string& last_failure() const { return failure; }
    RestSession(const RestSession&) = delete;
    RestSession& operator=(const RestSession&) = delete;

    // True when the session can carry a request to `endpoint`: an idle kept-alive
    // connection to the same host, port and trust store is reused; otherwise a new
    // one is made (look-up, TCP connect, TLS handshake, each with a time-out).
    bool ensure_connected(const RestEndpoint& endpoint, const RestTimeouts& timeouts);

    // One GET round trip on the connected session. A failure of any step (or a
    // time-out) returns status 0 and marks the session for reconnection; a server
    // that announces it will close the connection marks it too.
    // A reply body longer than `body_limit` bytes fails the request (`oversized`)
    // before more than `body_limit` bytes of it are read, whatever its framing.
    HttpResponse get(const std::string& target, const std::string& host_field, const HttpHeaders& extra_headers,
                     const RestTimeouts& timeouts, uint64_t body_limit);

    void mark_for_reconnect() { connected = false; }
    bool is_connected() const { return connected; }
    const std::string& connected_host() const { return host; }

private:
    using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

    bool idle_connection_usable();
    void drop_connection();
    bool connect(const RestTimeouts& timeouts);
    bool fail(const std::string& step, const boost::system::error_code& ec); // notes the failure; false

    // Runs one asynchronous operation to completion on the session's own context;
    // the stream's expiry turns a stalled step into an error, and the cancel flag
    // closes the socket under it.
    template <class Start>
    boost::system::error_code run_op(Start&& start);
    bool is_cancelled() const { return aborted.load() || (cancelled_ && cancelled_->load()); }

    boost::asio::io_context io;
    std::unique_ptr<boost::asio::ssl::context> tls; // built for tls_ca_file
    std::string tls_ca_file;
    std::unique_ptr<Stream> stream;                 // null until the first connect; new per connect
    boost::beast::flat_buffer buffer;               // bytes read past a reply (normally none)
    std::string host;                               // host the stream was connected to
    uint16_t port = 0;
    bool connected = false;                         // cleared by any failure; the next use reconnects
    const std::atomic<bool>* cancelled_ = nullptr;  // owned by the session's owner
    std::atomic<bool> aborted{false};               // set by abort(), from any thread
    std::string failure;                            // see last_failure()
};

// The free sessions for public requests: a FIFO queue, so a waiting thread gets
// the session that was returned first.
class RestPool {
public:
    void release(std::unique_ptr<RestSession> session);
    // Waits while every session is borrowed; null once `cancelled` (when given) is set.
    std::unique_ptr<RestSession> acquire(const std::atomic<bool>* cancelled = nullptr);
    size_t idle_count();

private:
    std::deque<std::unique_ptr<RestSession>> sessions; // guarded by mutex
    std::mutex mutex;
    std::condition_variable available;                 // a session was returned
};
