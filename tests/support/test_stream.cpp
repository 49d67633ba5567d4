/*
 * Plays the server side of an exchange's combined WebSocket market stream inside tests, using
 * blocking I/O on the exchange's connection threads. The constructor installs an upgrade handler
 * that runs each session against a shared State, where the test's scripted commands wait in a
 * queue and only the newest open session takes them. Sessions record their targets, sent frames
 * and the client's close codes under one mutex, and call note() to bump an event counter that
 * wait_until watches. The destructor sets stopping, shuts the sockets down and waits until no
 * session is running. The static builders produce the JSON texts that tests pass to send.
 */
#include "tests/support/test_stream.h"

#include "tests/support/exchange_wire_text.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace TestSupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using ojson = nlohmann::ordered_json;

namespace {

// One scripted action; code is read only by Close, and text only by Send.
struct Command {
    enum class Kind { Send, Close, Drop, Freeze };
    Kind kind = Kind::Send;
    std::string text;
    uint16_t code = 1000;
};

// ordered_json keeps insertion order, so "stream" is written before "data" in the combined-stream
// shape.
std::string envelope(const std::string& stream, ojson data)
{
    ojson message;
    message["stream"] = stream;
    message["data"] = std::move(data);
    return message.dump();
}

// Each level becomes a two-element [price, quantity] array, in the container's iteration order.
ojson levels_json(const PriceLevels& levels)
{
    ojson rows = ojson::array();
    for (const auto& [price, quantity] : levels)
        rows.push_back(ojson::array({price, quantity}));
    return rows;
}

// Bytes from the client are waiting (or the connection ended).
bool readable(TestExchange::TlsStream& tls)
{
    // Bytes OpenSSL has already decrypted are no longer on the socket, so poll alone would miss
    // them.
    if (SSL_pending(tls.native_handle()) > 0)
        return true;
    // A zero timeout makes poll return at once; POLLRDHUP also reports a peer that hung up, so the
    // read that follows sees the end.
    pollfd p{tls.next_layer().native_handle(), static_cast<short>(POLLIN | POLLRDHUP), 0};
    return ::poll(&p, 1, 0) > 0;
}

} // namespace

struct TestStream::State {
    mutable std::mutex mutex; // guards everything below
    mutable std::condition_variable changed;
    // Bumped by every note(); wait_until compares it with an earlier value to notice any change.
    uint64_t events = 0;
    bool stopping = false;
    int active = 0;                // sessions running
    size_t sessions = 0;           // accepted so far
    std::map<uint64_t, int> open;  // session -> socket, while it runs
    uint64_t current = 0;          // the newest open session (0: none)
    std::vector<std::string> targets;
    std::vector<uint16_t> close_codes;
    size_t frames_sent = 0;
    std::deque<Command> commands;
    // Lets wait_sent tell a command that was popped but is still being written apart from one that
    // is finished.
    size_t in_flight = 0;          // commands taken but not yet carried out

    void note()
    {
        ++events;
        changed.notify_all();
    }

    void push(Command command)
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(std::move(command));
        note();
    }

    void run_session(TestExchange& exchange, TestExchange::TlsStream& tls, const TestExchange::HttpRequest& request);
};

// Checks stopping before counting itself active, so a session that starts after the destructor
// began never runs and the destructor's wait on active stays correct.
void TestStream::State::run_session(TestExchange& exchange, TestExchange::TlsStream& tls,
                                    const TestExchange::HttpRequest& request)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return;
        ++active;
    }
    websocket::stream<TestExchange::TlsStream&> ws(tls);
    boost::system::error_code ec;
    // If the handshake fails, id stays 0, the loop is skipped and the cleanup below only undoes
    // the ++active.
    ws.accept(request, ec);
    uint64_t id = 0;
    if (!ec) {
        std::lock_guard<std::mutex> lock(mutex);
        id = ++sessions;
        targets.emplace_back(request.target());
        open[id] = tls.next_layer().native_handle();
        // The newest session takes over scripting; older sessions stay open but idle, because
        // ready requires current == id.
        current = id;
        note();
    }
    bool frozen = false;
    while (id != 0) {
        std::optional<Command> command;
        {
            std::unique_lock<std::mutex> lock(mutex);
            auto ready = [&] { return stopping || (!frozen && current == id && !commands.empty()); };
            // The 5 ms timeout keeps the loop checking the socket and the exchange's shutdown even
            // when no command arrives.
            changed.wait_for(lock, std::chrono::milliseconds(5), ready);
            if (stopping)
                break;
            if (!frozen && current == id && !commands.empty()) {
                command = std::move(commands.front());
                commands.pop_front();
                // Counted under the same lock as the pop, so wait_sent never sees an empty queue
                // with nothing in flight while this command still runs.
                ++in_flight;
            }
        }
        // Once the exchange stops, a Send is skipped but still counted as carried out, and the
        // session ends.
        bool end = exchange.stopping();
        if (command) {
            switch (command->kind) {
            case Command::Kind::Send:
                if (!end) {
                    ws.text(true);
                    ws.write(asio::buffer(command->text), ec);
                    end = static_cast<bool>(ec);
                    if (!end) {
                        std::lock_guard<std::mutex> lock(mutex);
                        ++frames_sent;
                    }
                }
                break;
            case Command::Kind::Close:
                // Any error from the close handshake is ignored; the session ends either way.
                ws.close(websocket::close_reason(command->code), ec);
                end = true;
                break;
            case Command::Kind::Drop:
                // Leaves without writing a close frame.
                end = true;
                break;
            case Command::Kind::Freeze:
                // A frozen session takes no more commands and never reads, so it ignores the
                // client's close and only ends when stopping is set.
                frozen = true;
                break;
            }
            std::lock_guard<std::mutex> lock(mutex);
            --in_flight;
            note();
        }
        if (end)
            break;
        // ws.read blocks, so it is called only when data or a hang-up is waiting.
        if (!frozen && readable(tls)) {
            beast::flat_buffer buffer;
            ws.read(buffer, ec); // the client sends nothing but its close frame
            if (ec) {
                // A close frame from the client shows up as error::closed; its code is recorded
                // before the session ends.
                if (ec == websocket::error::closed) {
                    std::lock_guard<std::mutex> lock(mutex);
                    close_codes.push_back(static_cast<uint16_t>(ws.reason().code));
                    note();
                }
                break;
            }
        }
    }
    // current is reset only if this session is still the newest, so later commands wait in the
    // queue for the next session.
    std::lock_guard<std::mutex> lock(mutex);
    open.erase(id);
    if (current == id)
        current = 0;
    --active;
    note();
}

// The handler holds the State by shared_ptr, so a session still running when this object goes away
// keeps using valid state.
TestStream::TestStream(TestExchange& exchange) : exchange_(exchange), state_(std::make_shared<State>())
{
    exchange_.set_upgrade_handler(
        [state = state_, &exchange](TestExchange::TlsStream& tls, const TestExchange::HttpRequest& request,
                                    uint64_t) { state->run_session(exchange, tls, request); });
}

TestStream::~TestStream()
{
    // Unhooking first means no new session can start after stopping is set.
    exchange_.set_upgrade_handler(nullptr);
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    for (const auto& [id, fd] : state_->open)
        ::shutdown(fd, SHUT_RDWR); // unblocks a session stuck in a write or a close
    state_->note();
    // Each session sees stopping within one 5 ms wait and decrements active as it leaves.
    state_->changed.wait(lock, [this] { return state_->active == 0; });
}

size_t TestStream::session_count() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->sessions;
}

size_t TestStream::open_sessions() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->open.size();
}

std::vector<std::string> TestStream::targets() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->targets;
}

std::string TestStream::last_target() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->targets.empty() ? std::string() : state_->targets.back();
}

// Splits on '/' after the prefix and skips empty pieces: "/stream?streams=a//b/" gives a, b. A
// target without the prefix gives an empty list.
std::vector<std::string> TestStream::streams_of(const std::string& target)
{
    std::vector<std::string> streams;
    const std::string prefix = "/stream?streams=";
    if (target.compare(0, prefix.size(), prefix) != 0)
        return streams;
    size_t pos = prefix.size();
    while (pos <= target.size()) {
        size_t end = target.find('/', pos);
        if (end == std::string::npos)
            end = target.size();
        if (end > pos)
            streams.push_back(target.substr(pos, end - pos));
        pos = end + 1;
    }
    return streams;
}

std::vector<uint16_t> TestStream::close_codes() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->close_codes;
}

size_t TestStream::frames_sent() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->frames_sent;
}

// The event count is read before pred is called, so an event that happens between pred and the
// wait ends the wait at once instead of being missed.
bool TestStream::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            seen = state_->events;
        }
        if (pred())
            return true;
        std::unique_lock<std::mutex> lock(state_->mutex);
        // Also re-check now and then: the predicate may watch the client, not the stream.
        const auto next = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
        state_->changed.wait_until(lock, next, [&] { return state_->events != seen; });
        // At the deadline, pred gets one last check, so a condition that became true late still
        // counts.
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            return pred();
        }
    }
}

bool TestStream::wait_sessions(size_t count, std::chrono::milliseconds timeout) const
{
    return wait_until([&] { return session_count() >= count; }, timeout);
}

bool TestStream::wait_sent(std::chrono::milliseconds timeout) const
{
    return wait_until(
        [&] {
            std::lock_guard<std::mutex> lock(state_->mutex);
            return state_->commands.empty() && state_->in_flight == 0;
        },
        timeout);
}

void TestStream::send(std::string text)
{
    state_->push(Command{Command::Kind::Send, std::move(text), 1000});
}

// Takes the lock once, so the batch is queued in one contiguous run with a single notification and
// no other command can land in between.
void TestStream::send_all(const std::vector<std::string>& texts)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& text : texts)
        state_->commands.push_back(Command{Command::Kind::Send, text, 1000});
    state_->note();
}

void TestStream::close(uint16_t code)
{
    state_->push(Command{Command::Kind::Close, {}, code});
}

void TestStream::drop()
{
    state_->push(Command{Command::Kind::Drop, {}, 1000});
}

void TestStream::freeze()
{
    state_->push(Command{Command::Kind::Freeze, {}, 1000});
}

// T is open_time + length − 1; a 1m bar opening at 0 gets T 59999. A zero length falls back to
// 60000. The trade ids, the trade count and E = open_time + 1000 are fixed, and q, V and Q are
// derived from volume and close.
std::string TestStream::kline(const std::string& symbol, const std::string& interval, int64_t open_time, double open,
                              double high, double low, double close, double volume, bool closed)
{
    ojson k;
    k["t"] = open_time;
    const int64_t length = interval_ms(interval);
    k["T"] = open_time + (length ? length : 60000) - 1; // an unknown interval closes like 1m
    k["s"] = symbol;
    k["i"] = interval;
    k["f"] = 100;
    k["L"] = 200;
    k["o"] = fixed8(open);
    k["c"] = fixed8(close);
    k["h"] = fixed8(high);
    k["l"] = fixed8(low);
    k["v"] = fixed8(volume);
    k["n"] = 101;
    k["x"] = closed;
    k["q"] = fixed8(volume * close);
    k["V"] = fixed8(volume / 2);
    k["Q"] = fixed8(volume * close / 2);
    k["B"] = "0";
    ojson data;
    data["e"] = "kline";
    data["E"] = open_time + 1000;
    data["s"] = symbol;
    data["k"] = std::move(k);
    return envelope(lower_ascii(symbol) + "@kline_" + interval, std::move(data));
}

// Every price field carries last_price as given; the absolute change is zero, and the volumes, ids
// and event times are fixed.
std::string TestStream::ticker(const std::string& symbol, const std::string& last_price,
                               const std::string& change_percent)
{
    ojson data;
    data["e"] = "24hrTicker";
    data["E"] = 1700000000000;
    data["s"] = symbol;
    data["p"] = "0.00000000";
    data["P"] = change_percent;
    data["w"] = last_price;
    data["x"] = last_price;
    data["c"] = last_price;
    data["Q"] = "0.00100000";
    data["b"] = last_price;
    data["B"] = "1.00000000";
    data["a"] = last_price;
    data["A"] = "1.00000000";
    data["o"] = last_price;
    data["h"] = last_price;
    data["l"] = last_price;
    data["v"] = "1000.00000000";
    data["q"] = "1000000.00000000";
    data["O"] = 1699913600000;
    data["C"] = 1700000000000;
    data["F"] = 1;
    data["L"] = 1000;
    data["n"] = 1000;
    return envelope(lower_ascii(symbol) + "@ticker", std::move(data));
}

// U and u are passed through as given, so a test can build gaps or overlaps in the update ids on
// purpose.
std::string TestStream::depth(const std::string& symbol, int64_t first_update_id, int64_t final_update_id,
                              const PriceLevels& bids, const PriceLevels& asks)
{
    ojson data;
    data["e"] = "depthUpdate";
    data["E"] = 1700000000000;
    data["s"] = symbol;
    data["U"] = first_update_id;
    data["u"] = final_update_id;
    data["b"] = levels_json(bids);
    data["a"] = levels_json(asks);
    return envelope(lower_ascii(symbol) + "@depth@100ms", std::move(data));
}

} // namespace TestSupport
