/*
 * Carries HTTPS GET requests over kept-alive TLS connections. A `RestSession` builds its TLS
 * context per trust store and resolves names on a detached thread. It then connects and handshakes
 * through `run_op`, which drives each asynchronous step on the session's own io_context in 50 ms
 * slices, so an expiry or the cancel flag ends it. `ensure_connected` must succeed before `get`,
 * and any failed step drops the stream so the next `ensure_connected` reconnects. `RestPool` hands
 * sessions to threads one at a time through a mutex-guarded FIFO queue.
 */
#include "exchange/rest.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/version.hpp>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// How often a wait looks at its cancel flag.
constexpr std::chrono::milliseconds kSlice{50};

bool iequals(std::string_view a, std::string_view b)
{
    // The size test comes first so `std::equal` never reads past `b`; each char is cast to
    // unsigned char because `tolower` on a negative char is undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool is_ip_literal(const std::string& host)
{
    boost::system::error_code ec;
    // Any IPv4 or IPv6 text parses; a parse error means the host is a name.
    asio::ip::make_address(host, ec);
    return !ec;
}

} // namespace

std::string HttpResponse::header(std::string_view name) const
{
    // Linear scan; with a repeated header the first value wins.
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return value;
    return {};
}

namespace Tls {

std::unique_ptr<ssl::context> make_client_context(const std::string& ca_file)
{
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    // Sets a floor of TLS 1.2; the context is null when OpenSSL refuses the floor.
    if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1)
        return nullptr;
    boost::system::error_code ec;
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_compression, ec);
    ctx->set_verify_mode(ssl::verify_peer, ec);
    if (ec)
        return nullptr;
    // An empty path uses OpenSSL's default locations.
    if (ca_file.empty())
        ctx->set_default_verify_paths(ec);
    else
        ctx->load_verify_file(ca_file, ec);
    if (ec)
        return nullptr;
    return ctx;
}

bool prepare_client_connection(SSL* ssl, const std::string& host)
{
    if (host.empty())
        return false;
    // Verification is forced per connection with no custom callback, so OpenSSL's own result alone
    // decides the handshake.
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    if (is_ip_literal(host)) {
        // Server name indication carries host names only; the certificate must name the address.
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    }
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
        return false;
    // A wildcard must cover a whole label; a pattern like `f*.host` is not accepted.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, host.c_str()) == 1;
}

} // namespace Tls

bool resolve_host(const std::string& host, uint16_t port, std::chrono::steady_clock::time_point deadline,
                  const std::function<bool()>& give_up, tcp::resolver::results_type& out)
{
    using Clock = std::chrono::steady_clock;
    // Shared through a `shared_ptr`, so a look-up thread that was given up on still writes into
    // live memory after `resolve_host` has returned.
    struct State {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false; // mutex
        boost::system::error_code ec;
        tcp::resolver::results_type results;
    };
    auto state = std::make_shared<State>();
    try {
        // `host` and `port` are captured by value, because references to them would dangle once
        // the caller stops waiting.
        std::thread([state, host, port] {
            asio::io_context io;
            tcp::resolver resolver(io);
            boost::system::error_code ec;
            auto results = resolver.resolve(host, std::to_string(port), ec);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->ec = ec;
            state->results = std::move(results);
            state->done = true;
            state->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // Thread creation can throw when resources run out; that counts as a failed look-up.
        return false;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->done) {
        const auto now = Clock::now();
        if (now >= deadline || (give_up && give_up()))
            return false;
        // Waits one slice or until the deadline, whichever is sooner, so `give_up` is polled about
        // every 50 ms; for example, 30 ms before the deadline the wait lasts 30 ms.
        state->done_cv.wait_for(lock, std::min<Clock::duration>(kSlice, deadline - now));
    }
    // An empty result with no error still fails, since there is nothing to connect to.
    if (state->ec || state->results.empty())
        return false;
    out = std::move(state->results);
    return true;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // On failure `HMAC` returns null, and the result is then an empty string rather than 64
    // digits.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length))
        return {};
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble comes first, so the byte 0xa5 becomes "a5".
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

std::string http_host_field(const std::string& host, uint16_t port)
{
    // For example, port 8443 gives "host:8443"; 443 is the HTTPS default and is left out.
    return port == 443 ? host : host + ":" + std::to_string(port);
}

// ---- RestSession -------------------------------------------------------------

RestSession::RestSession() = default;

RestSession::~RestSession()
{
    stream.reset(); // before the context it was built on
}

template <class Start>
boost::system::error_code RestSession::run_op(Start&& start)
{
    // A placeholder only; the handler overwrites it before setting `done`.
    boost::system::error_code result = asio::error::would_block;
    bool done = false;
    // The handler ignores any byte count and keeps only the error. `result` and `done` live on
    // this frame, which the loop keeps alive until the handler runs.
    start([&result, &done](boost::system::error_code ec, auto&&...) {
        result = ec;
        done = true;
    });
    // An earlier run may have left the context stopped, and `run_one_for` would then return at
    // once without doing any work.
    io.restart();
    while (!done) {
        if (is_cancelled()) {
            // Closing the socket completes the pending operation (with an error) at once.
            boost::system::error_code ignored;
            beast::get_lowest_layer(*stream).socket().close(ignored);
            io.restart();
            // Runs the aborted handler to completion, so no callback touches this frame after the
            // return.
            io.run();
            return asio::error::operation_aborted;
        }
        if (io.stopped())
            io.restart();
        // Runs at most one handler or waits up to 50 ms, so the cancel flag is seen within a
        // slice.
        io.run_one_for(kSlice);
    }
    return result;
}

void RestSession::drop_connection()
{
    connected = false;
    stream.reset(); // closes the socket without a TLS goodbye: the peer may already be gone
    // Leftover bytes belong to the old connection and would corrupt the parse of the next reply.
    buffer.clear();
}

bool RestSession::idle_connection_usable()
{
    if (!stream)
        return false;
    auto& socket = beast::get_lowest_layer(*stream).socket();
    // Buffered or TLS-pending bytes between requests mean the connection is out of step, so it is
    // not reused.
    if (!socket.is_open() || buffer.size() != 0 || SSL_pending(stream->native_handle()) > 0)
        return false;
    // Between requests nothing may arrive; readable means the peer closed the
    // connection (or sent an alert), so a request on it would fail.
    pollfd p{socket.native_handle(), static_cast<short>(POLLIN | POLLRDHUP), 0};
    // A zero-timeout poll: 0 ready descriptors means silence. An event or a poll error (-1) both
    // make the connection unusable.
    return ::poll(&p, 1, 0) == 0;
}

bool RestSession::fail(const std::string& step, const boost::system::error_code& ec)
{
    // After cancellation, "cancelled" replaces the step's own error, which is only the
    // closed-socket error.
    failure = is_cancelled() ? std::string("cancelled") : step + ": " + ec.message();
    return false;
}

bool RestSession::ensure_connected(const RestEndpoint& endpoint, const RestTimeouts& timeouts)
{
    // Cleared so `last_failure` is "" after a reused connection too.
    failure.clear();
    if (is_cancelled())
        return fail("connect", asio::error::operation_aborted);
    // Reuse needs the same host, port and trust store plus an idle socket; anything else rebuilds
    // the connection.
    if (connected && host == endpoint.host && port == endpoint.port && tls_ca_file == endpoint.ca_file &&
        idle_connection_usable())
        return true;

    drop_connection();
    host = endpoint.host;
    port = endpoint.port;
    // The context is rebuilt only when the trust store changes or the last build failed, so loaded
    // CAs survive reconnects.
    if (!tls || tls_ca_file != endpoint.ca_file) {
        tls = Tls::make_client_context(endpoint.ca_file);
        tls_ca_file = endpoint.ca_file;
    }
    if (!tls) {
        failure = "TLS: the trust store cannot be loaded";
        return false;
    }
    try {
        if (connect(timeouts)) {
            connected = true;
            return true;
        }
    } catch (const std::exception& e) {
        // Any exception from building the stream or from its steps becomes the failure text
        // instead of escaping to the caller.
        failure = e.what();
    }
    // Drops the half-built stream of the failed attempt.
    drop_connection();
    return false;
}

bool RestSession::connect(const RestTimeouts& timeouts)
{
    // Each connect gets a fresh stream built on the session's `io` and TLS context.
    stream = std::make_unique<Stream>(io, *tls);
    if (!Tls::prepare_client_connection(stream->native_handle(), host)) {
        failure = "TLS: invalid host name";
        return false;
    }

    // The look-up runs on its own thread: a running getaddrinfo cannot be cancelled,
    // and the connect time-out must bound it too.
    tcp::resolver::results_type endpoints;
    // The look-up takes its share of the connect limit; the TCP connect and the handshake each get
    // a fresh full `connect` limit afterwards.
    if (!resolve_host(host, port, std::chrono::steady_clock::now() + timeouts.connect,
                      [this] { return is_cancelled(); }, endpoints))
        return fail("resolve " + host, asio::error::host_not_found);

    auto& tcp_layer = beast::get_lowest_layer(*stream);
    tcp_layer.expires_after(timeouts.connect);
    // The resolved addresses are tried in turn until one connects or the expiry fires.
    if (auto e = run_op([&](auto handler) { tcp_layer.async_connect(endpoints, std::move(handler)); }))
        return fail("connect", e);

    tcp_layer.expires_after(timeouts.connect);
    if (auto e = run_op([&](auto handler) { stream->async_handshake(ssl::stream_base::client, std::move(handler)); }))
        return fail("TLS handshake", e);
    // Clears the expiry; a deadline left set would fail the next write once it had passed.
    tcp_layer.expires_never();
    return true;
}

HttpResponse RestSession::get(const std::string& target, const std::string& host_field,
                              const HttpHeaders& extra_headers, const RestTimeouts& timeouts, uint64_t body_limit)
{
    HttpResponse out;
    // Requires a successful `ensure_connected` first.
    if (!connected || !stream) {
        failure = "not connected";
        return out;
    }
    try {
        // Version 11 is HTTP/1.1, which allows keep-alive.
        http::request<http::empty_body> request{http::verb::get, target, 11};
        request.set(http::field::host, host_field);
        request.set(http::field::user_agent, BOOST_BEAST_VERSION_STRING);
        // `set` replaces a field of the same name, so an extra header can override Host or
        // User-Agent.
        for (const auto& [name, value] : extra_headers)
            request.set(name, value);
        request.keep_alive(true);

        auto& tcp_layer = beast::get_lowest_layer(*stream);
        tcp_layer.expires_after(timeouts.io);
        if (auto e = run_op([&](auto handler) { http::async_write(*stream, request, std::move(handler)); })) {
            fail("write", e);
            drop_connection();
            return out;
        }

        http::response_parser<http::string_body> parser;
        parser.body_limit(body_limit); // holds for chunked bodies and bodies read to the end
        tcp_layer.expires_after(timeouts.io);
        // The header is read on its own so the announced length can be checked before room is made
        // for the body.
        if (auto e = run_op([&](auto handler) { http::async_read_header(*stream, buffer, parser, std::move(handler)); })) {
            fail("read", e);
            drop_connection();
            // Only a stop at the body limit marks the reply oversized; other errors leave a plain
            // status 0.
            out.oversized = e == http::error::body_limit;
            return out;
        }
        // The library in use holds a response with an announced length (Content-Length)
        // to its body limit only when the header arrives apart from the body: such a
        // reply is refused here, before any room is made for its body.
        if (const auto length = parser.content_length(); length && *length > body_limit) {
            // For example, a Content-Length of 3000000 against a 2 MiB limit (2097152) fails here.
            failure = "reply of " + std::to_string(*length) + " bytes, more than the " + std::to_string(body_limit) +
                      " it may have";
            drop_connection();
            out.oversized = true;
            return out;
        }
        // No new expiry is set: the one armed before the header also bounds the body, so header
        // and body share one `io` limit.
        if (auto e = run_op([&](auto handler) { http::async_read(*stream, buffer, parser, std::move(handler)); })) {
            fail("read", e);
            drop_connection();
            out.oversized = e == http::error::body_limit;
            return out;
        }
        tcp_layer.expires_never();

        auto response = parser.release();
        out.status = static_cast<int>(response.result_int());
        for (const auto& field : response)
            out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        out.body = std::move(response.body());
        // The stream is kept until the next `ensure_connected` sees `connected` false and replaces
        // it.
        if (!response.keep_alive())
            connected = false; // the server closes it; reconnect on the next use
    } catch (const std::exception& e) {
        failure = e.what();
        drop_connection();
        // Returns a fresh response, dropping any status already parsed, so callers see status 0.
        return HttpResponse{};
    }
    failure.clear();
    return out;
}

// ---- RestPool ----------------------------------------------------------------

void RestPool::release(std::unique_ptr<RestSession> session)
{
    // A null session is not queued, so `acquire` returns null only on cancellation.
    if (!session)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        sessions.push_back(std::move(session));
    }
    // Notifies after the lock is released, so the woken thread can take the mutex at once.
    available.notify_one();
}

std::unique_ptr<RestSession> RestPool::acquire(const std::atomic<bool>* cancelled)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (sessions.empty()) {
        if (cancelled && cancelled->load())
            return nullptr;
        // Setting the cancel flag sends no notification, so the wait wakes every 50 ms to check
        // it.
        available.wait_for(lock, kSlice);
    }
    // Takes the front of the queue: the session returned earliest goes out first.
    auto session = std::move(sessions.front());
    sessions.pop_front();
    return session;
}

size_t RestPool::idle_count()
{
    std::lock_guard<std::mutex> lock(mutex);
    // A snapshot only; the count may change as soon as the lock is released.
    return sessions.size();
}
