#include "tests/support/test_exchange.h"

#include "tests/support/exchange_wire_text.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <nlohmann/json.hpp>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace TestSupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ojson = nlohmann::ordered_json;

namespace {

std::map<std::string, std::string> parse_query(const std::string& query)
{
    std::map<std::string, std::string> params;
    size_t pos = 0;
    // Splits on '&' until pos passes the end. For example, "a=1&b" gives {a:"1", b:""}. With
    // "a=1&", pos equals size after the first pair, so the loop runs once more and adds an empty
    // key with an empty value. An empty query adds nothing.
    while (pos <= query.size() && !query.empty()) {
        size_t end = query.find('&', pos);
        if (end == std::string::npos)
            end = query.size();
        std::string pair = query.substr(pos, end - pos);
        size_t eq = pair.find('=');
        if (eq == std::string::npos)
            params[pair] = "";
        else
            params[pair.substr(0, eq)] = pair.substr(eq + 1);
        pos = end + 1;
    }
    return params;
}

Reply error_reply(int status, int code, const std::string& msg)
{
    ojson j;
    j["code"] = code;
    j["msg"] = msg;
    return Reply{status, j.dump(), false, {}};
}

Reply invalid_symbol()
{
    return error_reply(400, -1121, "Invalid symbol.");
}

// Only these three paths have their API key and signature checked, both in record() and in
// route().
bool is_signed_path(const std::string& path)
{
    return path == "/api/v3/account" || path == "/api/v3/openOrders" || path == "/api/v3/allOrders";
}

ojson order_json(const OrderRow& o)
{
    ojson j;
    j["symbol"] = o.symbol;
    j["orderId"] = o.order_id;
    j["orderListId"] = -1;
    j["clientOrderId"] = "web_" + std::to_string(o.order_id);
    j["price"] = o.price;
    j["origQty"] = o.orig_qty;
    j["executedQty"] = o.executed_qty;
    j["cummulativeQuoteQty"] = o.cummulative_quote_qty;
    j["status"] = o.status;
    j["timeInForce"] = "GTC";
    j["type"] = o.type;
    j["side"] = o.side;
    j["stopPrice"] = "0.00000000";
    j["icebergQty"] = "0.00000000";
    j["time"] = o.time;
    j["updateTime"] = o.time;
    j["isWorking"] = true;
    j["workingTime"] = o.time;
    j["origQuoteOrderQty"] = "0.00000000";
    j["selfTradePreventionMode"] = "EXPIRE_MAKER";
    return j;
}

} // namespace

// Computes the HMAC-SHA256 of the raw query text before "&signature=", keyed with kApiSecret, and
// returns it as lowercase hex. The 32 digest bytes become 64 characters, matching what record()
// compares against.
std::string TestExchange::signature_of(const std::string& payload)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const std::string key = kApiSecret;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(payload.data()),
         payload.size(), digest, &length);
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

TestExchange::TestExchange(const IssuedCert& cert, Options options)
    : options_(options), tls_(ssl::context::tls_server), acceptor_(io_)
{
    tls_.use_certificate_chain(asio::buffer(cert.cert_pem));
    tls_.use_private_key(asio::buffer(cert.key_pem), ssl::context::pem);

    // Port 0 lets the OS choose a free port. port_ reads it back after bind, for clients and for
    // stop()'s wake-up connection.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // The accept thread starts only after the acceptor is listening and port_ is known.
    accept_thread_ = std::thread([this] { accept_loop(); });
}

TestExchange::~TestExchange()
{
    stop();
}

bool TestExchange::stopping() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

// Callers must hold mutex_, and every call site in this file does. wait_until reads events_ under
// the same lock and waits for it to change.
void TestExchange::note_event()
{
    ++events_;
    changed_.notify_all();
}

void TestExchange::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second call returns at once, so the destructor running after an explicit stop() does
        // nothing more.
        if (stopping_)
            return;
        stopping_ = true;
        for (const auto& [id, fd] : live_fds_)
            ::shutdown(fd, SHUT_RDWR); // unblocks reads and handshakes on that connection
        note_event();
    }
    // Wake the blocking accept with a connection of our own.
    {
        boost::system::error_code ec;
        asio::io_context io;
        tcp::socket wake(io);
        // This connection makes the blocking accept return. accept_loop then sees stopping_ and
        // exits; the connect error is ignored.
        wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    }
    if (accept_thread_.joinable())
        accept_thread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The thread list is swapped out under the lock and joined outside it, because connection
        // threads take mutex_ while finishing. The accept thread has already been joined, so no
        // new threads can be added.
        threads.swap(connection_threads_);
    }
    for (auto& t : threads)
        t.join();
    boost::system::error_code ec;
    acceptor_.close(ec);
}

void TestExchange::accept_loop()
{
    for (;;) {
        tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        // The lock is held from the flag checks through emplace_back. This way stop() cannot set
        // stopping_ and swap the thread list between the check and the new thread being stored.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return; // the socket (maybe the wake-up connection) closes here
        if (ec)
            continue;
        if (refusing_) {
            // A refused connection gets no id and is not counted in connection_count(); only its
            // time is kept, for refused_times().
            refused_.push_back(std::chrono::steady_clock::now());
            note_event();
            continue; // closed unanswered
        }
        // Ids start at 1, so release_next() can use 0 to mean that nothing was held.
        const uint64_t id = ++next_connection_;
        const int fd = socket.native_handle();
        // The raw descriptor is kept so that stop() and refuse_connections() can shut down a
        // socket blocked in another thread.
        live_fds_[id] = fd;
        note_event();
        connection_threads_.emplace_back(
            [this, s = std::move(socket), id]() mutable { serve_connection(std::move(s), id); });
    }
}

void TestExchange::serve_connection(tcp::socket socket, uint64_t id)
{
    {
        TlsStream stream(std::move(socket), tls_);
        // The lambda lets every exit path return early and still reach the close-and-erase step
        // below.
        [&] {
            // With silent_handshake the server never answers the TLS hello. The connection stays
            // open until stop() runs.
            if (options_.silent_handshake) {
                wait_stop();
                return;
            }
            boost::system::error_code ec;
            stream.handshake(ssl::stream_base::server, ec);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (ec) {
                    ++handshake_failures_;
                    note_event();
                    return;
                }
                ++handshakes_;
                // The SNI name the client sent, or "" when it sent none, is stored once per
                // successful handshake for server_names().
                const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
                server_names_.push_back(sni ? sni : "");
                note_event();
            }
            beast::flat_buffer buffer;
            for (;;) {
                HttpRequest request;
                http::read(stream, buffer, request, ec);
                if (ec)
                    return;
                // The request is recorded before any action is taken, so refused, dropped and held
                // requests also show up in requests().
                RecordedRequest recorded = record(request, id);
                if (beast::websocket::is_upgrade(request)) {
                    UpgradeHandler handler;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        handler = upgrade_handler_;
                    }
                    // A registered handler takes over the stream for the WebSocket, and the
                    // connection ends when the handler returns. With no handler, the upgrade
                    // request is served like any other.
                    if (handler) {
                        handler(stream, request, id);
                        return;
                    }
                }
                WeightHeaders weight_headers;
                // A weight refusal overrides any scripted action. Because next_action() is then
                // not called, a refused request does not use up a scripted action.
                const std::optional<Action> limited = weigh(recorded, weight_headers);
                Action action = limited ? *limited : next_action(recorded);
                switch (action.kind) {
                case Action::Kind::Drop:
                    return;
                case Action::Kind::Silent:
                    wait_stop();
                    return;
                case Action::Kind::Hold: {
                    // Hold parks this request under a new ticket until release_next() or
                    // release_all() releases it. The request ends without a reply if stop() runs
                    // first.
                    uint64_t ticket;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        ticket = ++next_ticket_;
                        held_.push_back(Held{ticket, id});
                        note_event();
                    }
                    if (!wait_release(ticket))
                        return;
                    break;
                }
                default:
                    break;
                }
                // The action's own delay comes first, then any per-symbol delay. Either one
                // returns without replying if stop() runs while it waits.
                if (action.delay.count() > 0 && !wait_stop_for(action.delay))
                    return;
                if (const auto extra = symbol_delay(recorded.param("symbol")); extra.count() > 0 && !wait_stop_for(extra))
                    return;
                if (action.kind == Action::Kind::Oversized) {
                    write_oversized(stream, recorded, action, weight_headers);
                    return; // the client hung up, or the reply was cut off by its own size
                }
                Reply reply;
                try {
                    // A scripted Reply action is sent as it is. Any other kind that reaches this
                    // point is answered by route(). An exception, such as std::stoul failing on a
                    // non-numeric limit in klines_reply, becomes a 400 reply with code -1100.
                    reply = action.kind == Action::Kind::Reply ? action.reply : route(recorded);
                } catch (const std::exception&) {
                    reply = error_reply(400, -1100, "Illegal characters found in a parameter.");
                }
                http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
                response.set(http::field::server, "zelkmar-test-exchange");
                response.set(http::field::content_type, "application/json;charset=UTF-8");
                for (const auto& [name, value] : reply.headers)
                    response.set(name, value);
                // Weight headers are set after the reply's own headers, so they replace any header
                // of the same name.
                for (const auto& [name, value] : weight_headers)
                    response.set(name, value);
                response.body() = std::move(reply.body);
                // The connection is kept alive only when the client asked for it and neither the
                // reply nor the action asks to close.
                response.keep_alive(request.keep_alive() && !reply.close && !action.close_after);
                response.prepare_payload();
                http::write(stream, response, ec);
                if (ec || !response.keep_alive() || action.hang_up_after)
                    return;
            }
        }();
        // Close and forget the descriptor together, so stop() never touches a reused number
        // and a waiter that sees the connection gone knows it is closed.
        std::lock_guard<std::mutex> lock(mutex_);
        boost::system::error_code ec;
        stream.next_layer().close(ec);
        live_fds_.erase(id);
        note_event();
    }
}

RecordedRequest TestExchange::record(const HttpRequest& request, uint64_t connection)
{
    RecordedRequest r;
    r.connection = connection;
    r.at = std::chrono::steady_clock::now();
    r.method = std::string(request.method_string());
    r.target = std::string(request.target());
    const size_t q = r.target.find('?');
    // When there is no '?', substr(0, npos) gives the whole target as the path and the query is
    // empty.
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
    r.params = parse_query(r.query);
    for (const auto& field : request)
        r.headers[lower_ascii(std::string(field.name_string()))] = std::string(field.value());
    if (is_signed_path(r.path)) {
        // rfind takes the last "&signature=". The payload is everything before it, and the given
        // signature is everything after it (11 characters skip the marker). A query starting with
        // "signature=" has no such marker and counts as unsigned.
        const size_t sig = r.query.rfind("&signature=");
        const std::string payload = sig == std::string::npos ? "" : r.query.substr(0, sig);
        const std::string given = sig == std::string::npos ? "" : r.query.substr(sig + 11);
        // The signature is valid only when the key header matches, a timestamp parameter is
        // present, and the signature is non-empty and equals the HMAC of the payload.
        r.signature_valid = r.header("x-mbx-apikey") == kApiKey && r.params.count("timestamp") &&
                            !given.empty() && given == signature_of(payload);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(r);
    note_event();
    return r;
}

TestSupport::Action TestExchange::next_action(const RecordedRequest& request)
{
    const std::string& path = request.path;
    std::lock_guard<std::mutex> lock(mutex_);
    // Actions are looked up in this order: the queue for this path and symbol, then the queue for
    // the path, then the path's default, then serve(). Each queued action is used by exactly one
    // request; a default is reused.
    auto for_symbol = scripted_for_symbol_.find({path, request.param("symbol")});
    if (for_symbol != scripted_for_symbol_.end() && !for_symbol->second.empty()) {
        Action a = for_symbol->second.front();
        for_symbol->second.pop_front();
        return a;
    }
    auto queued = scripted_.find(path);
    if (queued != scripted_.end() && !queued->second.empty()) {
        Action a = queued->second.front();
        queued->second.pop_front();
        return a;
    }
    auto fallback = default_actions_.find(path);
    return fallback == default_actions_.end() ? Action::serve() : fallback->second;
}

bool TestExchange::wait_stop_for(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true when the full duration passed without a stop, and false once stopping_ is set.
    return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

void TestExchange::wait_stop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopping_; });
}

bool TestExchange::wait_release(uint64_t ticket)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The ticket is erased after waking so released_ does not grow. A stop returns false even if
    // the ticket was also released.
    changed_.wait(lock, [&] { return stopping_ || released_.count(ticket) > 0; });
    released_.erase(ticket);
    return !stopping_;
}

// Per-path weights; unknown paths weigh 0. Depth is weighed by limit: none or up to 100 gives 5,
// up to 500 gives 25, up to 1000 gives 50, and above that 250. A non-numeric limit reads as 0
// through atoi, so it weighs 5.
int TestExchange::weight_of(const RecordedRequest& r)
{
    if (r.path == "/api/v3/ping")
        return 1;
    if (r.path == "/api/v3/klines")
        return 2;
    if (r.path == "/api/v3/depth") {
        const int limit = r.param("limit").empty() ? 100 : std::atoi(r.param("limit").c_str());
        return limit <= 100 ? 5 : limit <= 500 ? 25 : limit <= 1000 ? 50 : 250;
    }
    if (r.path == "/api/v3/ticker/24hr")
        return r.param("symbol").empty() ? 80 : 2;
    if (r.path == "/api/v3/openOrders")
        return r.param("symbol").empty() ? 80 : 6;
    if (r.path == "/api/v3/exchangeInfo" || r.path == "/api/v3/account" || r.path == "/api/v3/allOrders")
        return 20;
    return 0;
}

std::optional<Action> TestExchange::weigh(const RecordedRequest& r, WeightHeaders& headers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The exchange's windows start at whole multiples of their length on its clock.
    const auto now = std::chrono::steady_clock::now();
    // Window indexes come from wall-clock milliseconds divided by the window length. For example,
    // with a 60000 ms window at wall time 125000, the index is 2 and the window spans 120000 to
    // 179999.
    const int64_t wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    if (weight_windows_.empty()) {
        // No limit: the minute's weight is still said.
        WeightWindowCount& w = unlimited_minute_;
        // With no limits set, this single counter resets when its index changes. It only reports
        // usage and never refuses a request.
        if (wall_ms / w.window.count() != w.index) {
            w.index = wall_ms / w.window.count();
            w.used = 0;
        }
        w.used += weight_of(r);
        if (weight_headers_)
            headers.emplace_back(weight_header_name(w.window), std::to_string(w.used));
        return std::nullopt;
    }
    bool over = false;
    int64_t left_ms = 0; // until the refusing window's end
    bool others_start = false;
    for (size_t i = 0; i < weight_windows_.size(); ++i) {
        WeightWindowCount& w = weight_windows_[i];
        const int64_t index = wall_ms / w.window.count();
        if (index != w.index) {
            w.index = index;
            w.used = 0;
            // others_start is set only when the first window rolls over. weight_by_others_ is then
            // added to every window once.
            others_start = others_start || i == 0;
        }
    }
    // Another program starts each window of the first limit; its weight counts in every window.
    if (others_start)
        for (WeightWindowCount& w : weight_windows_)
            w.used += weight_by_others_;
    for (WeightWindowCount& w : weight_windows_) {
        w.used += weight_of(r);
        if (weight_headers_)
            headers.emplace_back(weight_header_name(w.window), std::to_string(w.used));
        if (w.used > w.limit) {
            over = true;
            // left_ms is the time until the latest-ending window that is over its limit. For
            // example, a 60000 ms window with index 2 at wall time 125000 gives 180000 - 125000 =
            // 55000.
            left_ms = std::max(left_ms, (w.index + 1) * w.window.count() - wall_ms);
        }
    }
    // A request arriving inside a Retry-After period already given is refused even when it is
    // under the limit.
    const bool held_back = now < retry_after_until_;
    const bool banned = now < banned_until_;
    if (!over && !banned && !held_back)
        return std::nullopt;
    weight_refusals_.push_back(r);
    refusal_times_.push_back(now);
    note_event();
    // An address that does not back off is banned: a request while a Retry-After it
    // was given still runs (what was on its way when the refusal went out has
    // arrived after a moment), or a fourth refusal within five of the longest windows.
    const auto longest = weight_windows_.back().window;
    size_t recent = 0;
    // Every past refusal is kept, but only those within five times the longest window count toward
    // a ban.
    for (const auto t : refusal_times_)
        recent += t > now - 5 * longest ? 1 : 0;
    // A request arriving within kOnItsWay of the 429 is taken to have been sent before the client
    // saw it, so it does not count as ignoring the Retry-After.
    const bool ignored_retry = held_back && now > retry_after_given_ + kOnItsWay;
    if (banned || ignored_retry || recent >= 4) {
        // A running ban is not extended by further requests, but each request refused during it
        // adds to weight_bans_.
        if (!banned)
            banned_until_ = now + ban_;
        ++weight_bans_;
        // The Retry-After for a 418 is the remaining ban rounded up to whole seconds. For example,
        // 1.2 s left gives "2".
        const auto left = std::chrono::ceil<std::chrono::seconds>(banned_until_ - now).count();
        return Action::rate_limited(418, std::to_string(left));
    }
    // Rounds up with a minimum of 1. For example, left_ms 55000 gives 55, left_ms 1 gives 1, and a
    // refusal only from held_back with left_ms 0 gives 1.
    const int64_t seconds = std::max<int64_t>(1, (left_ms + 999) / 1000);
    // While a Retry-After period is already running, it is kept as first given rather than
    // restarted.
    if (!held_back) {
        retry_after_given_ = now;
        retry_after_until_ = now + std::chrono::seconds(seconds);
    }
    return Action::rate_limited(429, std::to_string(seconds));
}

std::string TestExchange::weight_header_name(std::chrono::milliseconds window)
{
    const auto ms = window.count();
    // For example, 60000 gives "X-MBX-USED-WEIGHT-1M", 10000 gives "X-MBX-USED-WEIGHT-10S", and
    // 500 gives "X-MBX-USED-WEIGHT-1S" because of the minimum of 1.
    return ms % 60000 == 0 ? "X-MBX-USED-WEIGHT-" + std::to_string(ms / 60000) + "M"
                           : "X-MBX-USED-WEIGHT-" + std::to_string(std::max<int64_t>(1, ms / 1000)) + "S";
}

void TestExchange::set_weight_limit(int limit, std::chrono::milliseconds window, std::chrono::seconds ban)
{
    std::lock_guard<std::mutex> lock(mutex_);
    weight_windows_.clear();
    // The window is at least 1 ms, because weigh() divides wall time by it.
    weight_windows_.push_back(WeightWindowCount{limit, std::max(window, std::chrono::milliseconds(1))});
    ban_ = ban;
}

void TestExchange::add_weight_limit(int limit, std::chrono::milliseconds window)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The new limit is added after the existing ones and then sorted into place.
    weight_windows_.push_back(WeightWindowCount{limit, std::max(window, std::chrono::milliseconds(1))});
    // The first stays the one other programs start; the longest is the last.
    std::stable_sort(weight_windows_.begin() + 1, weight_windows_.end(),
                     [](const WeightWindowCount& a, const WeightWindowCount& b) { return a.window < b.window; });
}

// Sleeps until `past` milliseconds into a window. For example, with a 1000 ms window, past 100 and
// wall time 950, into is 950 and the sleep is 100 - 950 + 1000 = 150 ms. When into is still below
// past, it sleeps within the current window; when into equals past, it does not sleep.
void TestExchange::wait_for_window_start(std::chrono::milliseconds window, std::chrono::milliseconds past)
{
    const int64_t wall_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const int64_t into = wall_ms % window.count();
    int64_t sleep_ms = past.count() - into;
    if (sleep_ms < 0)
        sleep_ms += window.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
}

void TestExchange::set_weight_headers(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    weight_headers_ = on;
}

void TestExchange::set_weight_used_by_others(int weight)
{
    std::lock_guard<std::mutex> lock(mutex_);
    weight_by_others_ = weight;
}

void TestExchange::set_rate_limits_stated(bool stated)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rate_limits_stated_ = stated;
}

std::vector<RecordedRequest> TestExchange::weight_refusals() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return weight_refusals_;
}

size_t TestExchange::weight_bans() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return weight_bans_;
}

std::vector<uint64_t> TestExchange::oversized_written() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return oversized_written_;
}

size_t TestExchange::oversized_whole() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return oversized_whole_;
}

bool TestExchange::write_oversized(TlsStream& stream, const RecordedRequest& r, const Action& action,
                                   const WeightHeaders& weight_headers)
{
    // The body: prefix, one entry, more entries each after a comma, blanks to the exact size, suffix.
    std::string prefix = "[", entry = "0", suffix = "]";
    if (r.path == "/api/v3/allOrders") {
        const std::string symbol = r.param("symbol").empty() ? "BTCUSDT" : r.param("symbol");
        entry = order_json(OrderRow::of(1, symbol, "BUY", "FILLED", 1700000000000, "100.00000000", "1.00000000")).dump();
    } else if (r.path == "/api/v3/account") {
        prefix = R"({"balances":[)";
        entry = R"({"asset":"QQQ","free":"1.00000000","locked":"0.00000000"})";
        suffix = "]}";
    } else if (r.path == "/api/v3/ticker/24hr") {
        entry = R"({"symbol":"QQQUSDT","lastPrice":"1.00000000","priceChangePercent":"0.100"})";
    }
    // The total is at least one entry plus prefix and suffix. Units of "," plus an entry fill the
    // rest, and the leftover bytes become blanks before the suffix, so the body is exactly total
    // bytes. For example, total 20 with "[", "0", "]" gives fixed 3, unit ",0", 8 units and 1
    // blank: 2 + 16 + 1 + 1 = 20.
    const uint64_t total = std::max<uint64_t>(action.oversized_bytes, prefix.size() + entry.size() + suffix.size());
    const std::string unit = "," + entry;
    const uint64_t fixed = prefix.size() + entry.size() + suffix.size();
    const uint64_t units = (total - fixed) / unit.size();
    const uint64_t blanks = total - fixed - units * unit.size();

    std::string head = "HTTP/1.1 200 OK\r\nServer: zelkmar-test-exchange\r\nContent-Type: application/json;charset=UTF-8\r\n";
    // Chunked mode frames each piece with its hex size. Otherwise the Content-Length announces the
    // full total up front.
    head += action.chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(total) + "\r\n";
    for (const auto& [name, value] : weight_headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(head), ec);
    uint64_t written = 0;
    auto send = [&](const std::string& piece) {
        if (ec || piece.empty())
            return;
        if (action.chunked) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            asio::write(stream, asio::buffer(std::string(size) + piece + "\r\n"), ec);
        } else {
            asio::write(stream, asio::buffer(piece), ec);
        }
        // written counts body bytes only, without chunk framing, and only for pieces written
        // without error.
        if (!ec)
            written += piece.size();
    };
    send(prefix + entry);
    constexpr size_t kPiece = 64 * 1024;
    std::string batch;
    // The batch holds as many whole units as fit in 64 KiB and is written again and again. The
    // last batch is cut to the units still needed.
    for (size_t i = 0; i < kPiece / unit.size(); ++i)
        batch += unit;
    const uint64_t per_batch = batch.size() / unit.size();
    // Stops early on a write error or once stop() has run, leaving the body short of total.
    for (uint64_t done = 0; done < units && !ec && !stopping();) {
        const uint64_t n = std::min(per_batch, units - done);
        send(n == per_batch ? batch : batch.substr(0, n * unit.size()));
        done += n;
    }
    send(std::string(blanks, ' ') + suffix);
    if (action.chunked && !ec)
        asio::write(stream, asio::buffer(std::string("0\r\n\r\n")), ec);
    std::lock_guard<std::mutex> lock(mutex_);
    oversized_written_.push_back(written);
    // oversized_whole_ counts only bodies written through to the end without error.
    oversized_whole_ += ec ? 0 : 1;
    note_event();
    return !ec;
}

// ---- Routes --------------------------------------------------------------------

Reply TestExchange::route(const RecordedRequest& r)
{
    // Any method other than GET gets a 405 with an empty body.
    if (r.method != "GET")
        return Reply{405, "", false, {}};
    if (is_signed_path(r.path)) {
        // A missing or wrong key gives 401 before the signature is checked. A bad signature with
        // the right key gives 400.
        if (r.header("x-mbx-apikey") != kApiKey)
            return error_reply(401, -2015, "Invalid API-key, IP, or permissions for action.");
        if (!r.signature_valid)
            return error_reply(400, -1022, "Signature for this request is not valid.");
    }
    if (r.path == "/api/v3/ping")
        return Reply{200, "{}", false, {}};
    if (r.path == "/api/v3/klines")
        return klines_reply(r);
    if (r.path == "/api/v3/depth")
        return depth_reply(r);
    if (r.path == "/api/v3/ticker/24hr")
        return ticker_reply(r);
    if (r.path == "/api/v3/exchangeInfo")
        return exchange_info_reply(r);
    if (r.path == "/api/v3/account")
        return account_reply();
    // The lock is taken here only for the order routes. The handlers above lock for themselves,
    // and mutex_ is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    if (r.path == "/api/v3/openOrders")
        return orders_reply(open_orders_);
    if (r.path == "/api/v3/allOrders") {
        const std::string symbol = r.param("symbol");
        if (symbol.empty())
            return error_reply(400, -1102, "Mandatory parameter 'symbol' was not sent, was empty/null, or malformed.");
        if (unlisted_.count(symbol) != 0)
            return invalid_symbol();
        auto it = all_orders_.find(symbol);
        return orders_reply(it == all_orders_.end() ? std::vector<OrderRow>{} : it->second);
    }
    return Reply{404, "", false, {}};
}

Reply TestExchange::klines_reply(const RecordedRequest& r)
{
    const std::string symbol = r.param("symbol");
    const std::string interval = r.param("interval");
    const int64_t step = interval_ms(interval);
    if (step == 0)
        return error_reply(400, -1120, "Invalid interval.");
    size_t limit = 500;
    if (!r.param("limit").empty())
        limit = std::min<size_t>(1000, std::stoul(r.param("limit")));
    // -1 marks an absent startTime or endTime, so that bound is not applied.
    const int64_t start = r.param("startTime").empty() ? -1 : std::stoll(r.param("startTime"));
    const int64_t end = r.param("endTime").empty() ? -1 : std::stoll(r.param("endTime"));

    std::vector<Candle> rows;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A symbol it lists (any of its tables names it) has bars or none; any other is invalid.
        if (!listed(symbol))
            return invalid_symbol();
        auto it = klines_.find({symbol, interval});
        if (it != klines_.end())
            for (const auto& c : it->second)
                if ((start < 0 || c.open_time >= start) && (end < 0 || c.open_time <= end))
                    rows.push_back(c);
    }
    // Like the exchange: from the start time forwards, otherwise the newest rows.
    if (rows.size() > limit) {
        // With a startTime the earliest rows are kept; otherwise the newest are. For example, 1200
        // rows with limit 1000 and no start drops the first 200.
        if (start >= 0)
            rows.resize(limit);
        else
            rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(limit));
    }
    ojson body = ojson::array();
    for (const auto& c : rows) {
        // The close time is open_time + step - 1. The quote volume and taker fields are derived
        // from volume and close.
        body.push_back(ojson::array({c.open_time, fixed8(c.open), fixed8(c.high), fixed8(c.low), fixed8(c.close),
                                     fixed8(c.volume), c.open_time + step - 1, fixed8(c.volume * c.close), 100,
                                     fixed8(c.volume / 2), fixed8(c.volume * c.close / 2), "0"}));
    }
    return Reply{200, body.dump(), false, {}};
}

// A symbol counts as listed when it is not marked unlisted and appears in at least one data table.
bool TestExchange::listed(const std::string& symbol) const // caller holds mutex_
{
    if (unlisted_.count(symbol) != 0)
        return false;
    for (const auto& [key, candles] : klines_)
        if (key.first == symbol)
            return true;
    for (const auto& t : tickers_)
        if (t.symbol == symbol)
            return true;
    return depth_.count(symbol) != 0 || rules_.count(symbol) != 0 || all_orders_.count(symbol) != 0;
}

Reply TestExchange::depth_reply(const RecordedRequest& r)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string symbol = r.param("symbol");
    auto it = depth_.find(symbol);
    if (it == depth_.end()) {
        if (!listed(symbol))
            return invalid_symbol();
        // A symbol it lists always has a book, if an empty one.
        return Reply{200, R"({"lastUpdateId":1,"bids":[],"asks":[]})", false, {}};
    }
    ojson body;
    body["lastUpdateId"] = it->second.last_update_id;
    body["bids"] = ojson::array();
    body["asks"] = ojson::array();
    for (const auto& [price, qty] : it->second.bids)
        body["bids"].push_back(ojson::array({price, qty}));
    for (const auto& [price, qty] : it->second.asks)
        body["asks"].push_back(ojson::array({price, qty}));
    return Reply{200, body.dump(), false, {}};
}

Reply TestExchange::ticker_reply(const RecordedRequest& r)
{
    auto to_json = [](const TickerRow& t) {
        ojson j;
        j["symbol"] = t.symbol;
        j["priceChange"] = "0.00000000";
        j["priceChangePercent"] = t.change_percent;
        j["weightedAvgPrice"] = t.last_price;
        j["prevClosePrice"] = t.last_price;
        j["lastPrice"] = t.last_price;
        j["lastQty"] = "0.00100000";
        j["bidPrice"] = t.last_price;
        j["bidQty"] = "1.00000000";
        j["askPrice"] = t.last_price;
        j["askQty"] = "1.00000000";
        j["openPrice"] = t.last_price;
        j["highPrice"] = t.last_price;
        j["lowPrice"] = t.last_price;
        j["volume"] = "1000.00000000";
        j["quoteVolume"] = "1000000.00000000";
        j["openTime"] = 1700000000000;
        j["closeTime"] = 1700086399999;
        j["firstId"] = 1;
        j["lastId"] = 1000;
        j["count"] = 1000;
        return j;
    };
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string symbol = r.param("symbol");
    // With a symbol, the reply is a single object, or -1121 when no ticker matches. Without a
    // symbol, it is an array of every ticker.
    if (!symbol.empty()) {
        for (const auto& t : tickers_)
            if (t.symbol == symbol)
                return Reply{200, to_json(t).dump(), false, {}};
        return invalid_symbol();
    }
    ojson body = ojson::array();
    for (const auto& t : tickers_)
        body.push_back(to_json(t));
    return Reply{200, body.dump(), false, {}};
}

Reply TestExchange::exchange_info_reply(const RecordedRequest& r)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string symbol = r.param("symbol");
    // exchangeInfo answers only for symbols that have rules. An empty or unknown symbol gives
    // -1121.
    auto it = rules_.find(symbol);
    if (it == rules_.end())
        return invalid_symbol();
    const auto& [tick, step] = it->second;
    ojson filters = ojson::array();
    filters.push_back({{"filterType", "PRICE_FILTER"}, {"minPrice", tick}, {"maxPrice", "1000000.00000000"},
                       {"tickSize", tick}});
    filters.push_back({{"filterType", "LOT_SIZE"}, {"minQty", step}, {"maxQty", "9000.00000000"}, {"stepSize", step}});
    filters.push_back({{"filterType", "ICEBERG_PARTS"}, {"limit", 10}});
    filters.push_back({{"filterType", "NOTIONAL"},
                       {"minNotional", "5.00000000"},
                       {"applyMinToMarket", true},
                       {"maxNotional", "9000000.00000000"},
                       {"applyMaxToMarket", false},
                       {"avgPriceMins", 5}});
    ojson sym;
    sym["symbol"] = symbol;
    sym["status"] = "TRADING";
    // The base asset is the symbol without its last four characters, for example "ETHUSDT" gives
    // "ETH". A symbol of four characters or fewer is used whole.
    sym["baseAsset"] = symbol.size() > 4 ? symbol.substr(0, symbol.size() - 4) : symbol;
    sym["baseAssetPrecision"] = 8;
    sym["quoteAsset"] = "USDT";
    sym["quotePrecision"] = 8;
    sym["orderTypes"] = ojson::array({"LIMIT", "LIMIT_MAKER", "MARKET", "STOP_LOSS_LIMIT", "TAKE_PROFIT_LIMIT"});
    sym["isSpotTradingAllowed"] = true;
    sym["filters"] = filters;
    sym["permissions"] = ojson::array();
    ojson body;
    body["timezone"] = "UTC";
    body["serverTime"] = 1700000000000;
    // The limits enforced (6,000 a minute when none is), in whole minutes or seconds.
    body["rateLimits"] = ojson::array();
    // For example, a 10000 ms window is stated as SECOND with intervalNum 10. When
    // rate_limits_stated_ is false, rateLimits stays an empty array.
    std::vector<WeightWindowCount> stated = weight_windows_;
    if (stated.empty())
        stated.push_back(WeightWindowCount{6000, std::chrono::milliseconds(60000)});
    if (rate_limits_stated_)
        for (const WeightWindowCount& w : stated) {
            const auto window_ms = w.window.count();
            const bool minutes = window_ms % 60000 == 0;
            body["rateLimits"].push_back({{"rateLimitType", "REQUEST_WEIGHT"},
                                          {"interval", minutes ? "MINUTE" : "SECOND"},
                                          {"intervalNum", minutes ? window_ms / 60000 : std::max<int64_t>(1, window_ms / 1000)},
                                          {"limit", w.limit}});
        }
    body["exchangeFilters"] = ojson::array();
    body["symbols"] = ojson::array({sym});
    return Reply{200, body.dump(), false, {}};
}

Reply TestExchange::account_reply()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ojson body;
    body["makerCommission"] = 10;
    body["takerCommission"] = 10;
    body["buyerCommission"] = 0;
    body["sellerCommission"] = 0;
    body["canTrade"] = true;
    body["canWithdraw"] = true;
    body["canDeposit"] = true;
    body["updateTime"] = 1700000000000;
    body["accountType"] = "SPOT";
    body["balances"] = ojson::array();
    for (const auto& b : balances_)
        body["balances"].push_back({{"asset", b.asset}, {"free", b.free}, {"locked", b.locked}});
    body["permissions"] = ojson::array({"SPOT"});
    return Reply{200, body.dump(), false, {}};
}

Reply TestExchange::orders_reply(const std::vector<OrderRow>& rows) // caller holds mutex_
{
    ojson body = ojson::array();
    for (const auto& o : rows)
        body.push_back(order_json(o));
    return Reply{200, body.dump(), false, {}};
}

// ---- Data setters ----------------------------------------------------------------

void TestExchange::set_klines(const std::string& symbol, const std::string& interval, std::vector<Candle> candles)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the whole series for this symbol and interval.
    klines_[{symbol, interval}] = std::move(candles);
}

void TestExchange::set_depth(const std::string& symbol, int64_t last_update_id, PriceLevels bids, PriceLevels asks)
{
    std::lock_guard<std::mutex> lock(mutex_);
    depth_[symbol] = Depth{last_update_id, std::move(bids), std::move(asks)};
}

void TestExchange::set_tickers(std::vector<TickerRow> rows)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tickers_ = std::move(rows);
}

void TestExchange::set_unlisted(const std::string& symbol)
{
    std::lock_guard<std::mutex> lock(mutex_);
    unlisted_.insert(symbol);
}

void TestExchange::set_symbol_rules(const std::string& symbol, const std::string& tick_size,
                                    const std::string& step_size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_[symbol] = {tick_size, step_size};
}

void TestExchange::set_balances(std::vector<BalanceRow> rows)
{
    std::lock_guard<std::mutex> lock(mutex_);
    balances_ = std::move(rows);
}

void TestExchange::set_open_orders(std::vector<OrderRow> rows)
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_orders_ = std::move(rows);
}

void TestExchange::set_all_orders(const std::string& symbol, std::vector<OrderRow> rows)
{
    std::lock_guard<std::mutex> lock(mutex_);
    all_orders_[symbol] = std::move(rows);
}

// ---- Scripting and records -------------------------------------------------------

void TestExchange::script(const std::string& path, Action action)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Actions are queued first in, first out, and each is used by one request to this path.
    scripted_[path].push_back(std::move(action));
}

void TestExchange::script_for_symbol(const std::string& path, const std::string& symbol, Action action)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_for_symbol_[{path, symbol}].push_back(std::move(action));
}

void TestExchange::set_default_action(const std::string& path, Action action)
{
    std::lock_guard<std::mutex> lock(mutex_);
    default_actions_[path] = std::move(action);
}

void TestExchange::clear_default_action(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    default_actions_.erase(path);
}

void TestExchange::set_symbol_delay(const std::string& symbol, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A zero or negative delay removes the symbol's delay.
    if (delay.count() > 0)
        symbol_delays_[symbol] = delay;
    else
        symbol_delays_.erase(symbol);
}

std::chrono::milliseconds TestExchange::symbol_delay(const std::string& symbol) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = symbol_delays_.find(symbol);
    return it == symbol_delays_.end() ? std::chrono::milliseconds(0) : it->second;
}

size_t TestExchange::held_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

uint64_t TestExchange::release_next()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_.empty())
        return 0;
    Held h = held_.front();
    held_.pop_front();
    // The serving thread waiting on this ticket wakes up through note_event's notify_all.
    released_.insert(h.ticket);
    note_event();
    return h.connection;
}

void TestExchange::release_all()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& h : held_)
        released_.insert(h.ticket);
    held_.clear();
    note_event();
}

void TestExchange::set_upgrade_handler(UpgradeHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    upgrade_handler_ = std::move(handler);
}

std::vector<RecordedRequest> TestExchange::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> TestExchange::requests_to(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
        if (r.path == path)
            out.push_back(r);
    return out;
}

void TestExchange::refuse_connections(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    refusing_ = on;
    // Turning refusal on also shuts down existing connections. Turning it off only lets new
    // connections be served again.
    if (on)
        for (const auto& [id, fd] : live_fds_)
            ::shutdown(fd, SHUT_RDWR);
    note_event();
}

std::vector<std::chrono::steady_clock::time_point> TestExchange::refused_times() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

size_t TestExchange::connection_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // next_connection_ counts the connections accepted and not refused.
    return next_connection_;
}

size_t TestExchange::handshake_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handshakes_;
}

size_t TestExchange::handshake_failures() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handshake_failures_;
}

std::vector<std::string> TestExchange::server_names() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return server_names_;
}

size_t TestExchange::open_connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return live_fds_.size();
}

bool TestExchange::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // events_ is read before pred runs, so a change between pred and the wait is not lost:
            // the wait returns at once because events_ differs from seen.
            seen = events_;
        }
        // pred is called without mutex_ held, so it may use the locking getters such as
        // requests().
        if (pred())
            return true;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [&] { return events_ != seen; })) {
            // On timeout, pred gets one last check after the lock is released.
            lock.unlock();
            return pred();
        }
    }
}

} // namespace TestSupport
