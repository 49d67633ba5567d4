// The combined market stream: one WebSocket connection to the exchange, opened
// with a subscription composed from the chart, the watch list, resting paper
// orders and the portfolio, and its messages turned into client state (chart
// candles, tickers and fills, 1-minute bars for the signal engine, the order book).
//
// Every wait is bounded and sliced: the loop looks at `running` and
// `stream_restart` at least every kSlice, a read that has waited `silence`
// counts as a failed one (the read itself stays pending, so a late message
// still arrives on the same connection), and the closing handshake gets
// `close` at most. So shutdown never waits on the network for long.
#include "exchange/market_stream.h"
#include "core/candle_gate.h"
#include "exchange/account_replies.h"
#include "exchange/binance_client.h"
#include "exchange/stream_messages.h"
#include "exchange/symbol_rules.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// How often a wait looks at the client's flags.
constexpr std::chrono::milliseconds kSlice{50};
// How often the loop checks whether the subscription lacks a stream that is now
// needed (a limit order on a new symbol, a new portfolio asset).
constexpr std::chrono::seconds kSubscriptionCheck{1};
// Spacing of the re-bootstrap after a stream exit.
constexpr std::chrono::milliseconds kRebootstrapSpacing{50};
// The largest message accepted; the exchange's are a few KB.
constexpr size_t kMaxMessageBytes = 4u << 20;

// Sleeps up to `duration`, waking early when `running` is cleared or `wake` says so.
void pause_while_running(const std::atomic<bool>& running, std::chrono::milliseconds duration,
                         const std::function<bool()>& wake = {})
{
    const auto until = Clock::now() + duration;
    while (running.load()) {
        const auto now = Clock::now();
        if (now >= until || (wake && wake()))
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, until - now));
    }
}

// The outcome of one asynchronous operation. Shared with its completion handler,
// so an operation given up on can still complete safely later.
struct Op {
    bool done = false;
    boost::system::error_code ec;
};

auto completion(std::shared_ptr<Op> op)
{
    return [op = std::move(op)](boost::system::error_code ec, auto&&...) {
        op->ec = ec;
        op->done = true;
    };
}

} // namespace

// One WebSocket-over-TLS connection with its own I/O context. Operations are
// asynchronous and driven here in slices against a deadline; a step that runs
// out of time, or meets a cleared `running`, closes the socket, which ends every
// pending operation at once.
class StreamConnection {
public:
    enum class ReadState { Message, Failed, Pending };

    StreamConnection(const std::atomic<bool>& running, const ExchangeEndpoints& endpoints)
        : running_(running), endpoints_(endpoints)
    {
    }
    ~StreamConnection() { shut(); }
    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;

    // Look-up, TCP connect and TLS handshake (server name and certificate checked),
    // each within the connect time-out.
    bool open_transport()
    {
        tls_ = Tls::make_client_context(endpoints_.ca_file);
        if (!tls_)
            return false;
        tcp::resolver::results_type addresses;
        if (!resolve_host(endpoints_.ws_host, endpoints_.ws_port, connect_deadline(),
                          [this] { return !running_.load(); }, addresses))
            return false;
        ws_ = std::make_unique<Stream>(io_, *tls_);
        if (!Tls::prepare_client_connection(ws_->next_layer().native_handle(), endpoints_.ws_host))
            return false;
        auto& socket = beast::get_lowest_layer(*ws_);
        if (run_op([&](auto handler) { socket.async_connect(addresses, std::move(handler)); }, connect_deadline()))
            return false;
        return !run_op([&](auto handler) { ws_->next_layer().async_handshake(ssl::stream_base::client, std::move(handler)); },
                       connect_deadline());
    }

    bool handshake(const std::string& target)
    {
        if (!ws_)
            return false;
        ws_->read_message_max(kMaxMessageBytes);
        ws_->set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.set(http::field::user_agent, BOOST_BEAST_VERSION_STRING); }));
        const std::string host = http_host_field(endpoints_.ws_host, endpoints_.ws_port);
        return !run_op([&](auto handler) { ws_->async_handshake(host, target, std::move(handler)); },
                       connect_deadline());
    }

    // Waits for the next message until `until` (or until `running` is cleared).
    // A read that is still pending then stays pending for the next call.
    ReadState poll_read(Clock::time_point until)
    {
        if (!ws_)
            return ReadState::Failed;
        if (!read_) {
            read_ = std::make_shared<Op>();
            ws_->async_read(buffer_, completion(read_));
        }
        if (!run_until(*read_, until, true))
            return ReadState::Pending;
        const bool failed = static_cast<bool>(read_->ec);
        read_.reset();
        if (failed)
            buffer_.clear();
        return failed ? ReadState::Failed : ReadState::Message;
    }

    std::string_view message() const
    {
        return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
    }
    void message_done() { buffer_.consume(buffer_.size()); }

    // Normal closure (code 1000) when the WebSocket is open, within `limit`; then
    // the socket is closed either way. Errors are ignored.
    void close(std::chrono::milliseconds limit)
    {
        if (ws_ && ws_->is_open()) {
            auto op = std::make_shared<Op>();
            ws_->async_close(websocket::close_code::normal, completion(op));
            run_until(*op, Clock::now() + limit, false);
        }
        shut();
    }

private:
    using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    Clock::time_point connect_deadline() const { return Clock::now() + endpoints_.timeouts.connect; }

    // Runs the I/O context until the operation is done (true), the deadline
    // passes or, when `watch_running`, `running` is cleared (false).
    bool run_until(const Op& op, Clock::time_point deadline, bool watch_running)
    {
        while (!op.done) {
            const auto now = Clock::now();
            if (now >= deadline || (watch_running && !running_.load()))
                return false;
            if (io_.stopped())
                io_.restart();
            io_.run_one_for(std::min<Clock::duration>(kSlice, deadline - now));
        }
        return true;
    }

    // Starts an operation and waits for it; on time-out or stop the connection is
    // closed. Returns the operation's error (a time-out when it did not finish).
    template <class Start>
    boost::system::error_code run_op(Start&& start, Clock::time_point deadline)
    {
        auto op = std::make_shared<Op>();
        start(completion(op));
        if (run_until(*op, deadline, true))
            return op->ec;
        shut();
        return op->done && op->ec ? op->ec : make_error_code(beast::error::timeout);
    }

    // Closes the socket without a goodbye and lets the cancelled operations finish.
    void shut()
    {
        if (!ws_)
            return;
        beast::get_lowest_layer(*ws_).close();
        io_.restart();
        io_.run_for(std::chrono::milliseconds(500)); // returns as soon as nothing is pending
        ws_.reset();
        read_.reset();
    }

    const std::atomic<bool>& running_;
    const ExchangeEndpoints endpoints_;
    asio::io_context io_;
    std::unique_ptr<ssl::context> tls_;
    std::unique_ptr<Stream> ws_; // declared after the context and TLS context it uses
    beast::flat_buffer buffer_;
    std::shared_ptr<Op> read_; // the pending read, if any
};

// ---- MarketStream ---------------------------------------------------------------------

MarketStream::MarketStream(BinanceClient& client)
    : c_(client), backoff_(client.endpoints().stream.retry_pause, client.endpoints().stream.max_retry_pause)
{
}

void MarketStream::run()
{
    while (c_.running.load()) {
        const ExchangeEndpoints endpoints = c_.endpoints();
        const End end = run_connection(endpoints);
        if (end != End::Error && end != End::Lost)
            continue;
        // The exchange allows only so many connection attempts per address: an
        // outage is waited out on a back-off, not hammered once a second, and so
        // is a server that takes connections only to drop them.
        // The exchange answering REST again, after requests that got no answer, ends
        // the wait: its outage is over, and the live data should not lag behind.
        mark_lost();
        const auto wait = backoff_.next_wait();
        backoff_.failed(Clock::now());
        const uint64_t rest_back = c_.rest_back_count();
        pause_while_running(c_.running, wait, [&] { return c_.rest_back_count() != rest_back; });
    }
}

void MarketStream::mark_lost()
{
    // Also before any connection delivered: what REST gave meanwhile is not live.
    c_.stream_state = StreamState::Reconnecting;
}

void MarketStream::use_subscription(StreamTarget::Target target)
{
    target_ = std::move(target);
    subscribed_ = std::unordered_set<std::string>(target_.streams.begin(), target_.streams.end());
}

bool MarketStream::handle_message(std::string_view text)
{
    const auto result = StreamMessages::parse(text, message_);
    if (result == StreamMessages::Result::Malformed)
        return false;
    return result != StreamMessages::Result::Message || dispatch();
}

MarketStream::End MarketStream::run_connection(const ExchangeEndpoints& endpoints)
{
    // Cleared before composing: a change requested from here on is not lost, it
    // reopens the connection right away.
    c_.stream_restart = false;
    // Whether this attempt follows an orderly restart right away (no failure, no idle wait).
    const bool restarted = std::exchange(restarted_, false);
    use_subscription(c_.compose_stream_target());
    if (target_.path.empty()) {
        // Nothing to subscribe to (an unusable chart symbol): no connection at all
        // until the selection changes.
        while (c_.running.load() && !c_.stream_restart.load())
            std::this_thread::sleep_for(kSlice);
        return End::Idle;
    }
    StreamConnection connection(c_.running, endpoints);
    if (!connection.open_transport())
        return End::Error;
    if (!connection.handshake(target_.path))
        return End::Error;
    // A book kept from an earlier connection cannot take this one's diffs: it
    // starts over (buffer, snapshot, apply) and is marked until it is whole.
    c_.order_book_sync.new_connection();
    // So do prices: only what this connection streams is live.
    c_.tickers_follow_connection(restarted, subscribed_);
    // The exchange answers again: what closed while no connection was open (here
    // or before start-up) is read now, before this connection's bars arrive.
    c_.chart_stream_reopened();
    c_.start_store_catch_up();
    const End end = read_loop(connection, endpoints.stream.silence);
    if (end == End::Orderly || end == End::Lost)
        exit_steps(connection, endpoints);
    restarted_ = end == End::Orderly;
    return end;
}

MarketStream::End MarketStream::read_loop(StreamConnection& connection, std::chrono::milliseconds silence)
{
    int failures = 0; // consecutive failed reads
    auto deadline = Clock::now() + silence;
    auto next_check = Clock::now() + kSubscriptionCheck;
    for (;;) {
        if (!c_.running.load() || c_.stream_restart.load())
            return End::Orderly;
        const auto state = connection.poll_read(std::min(Clock::now() + kSlice, deadline));
        const auto now = Clock::now();
        if (state == StreamConnection::ReadState::Message) {
            deadline = now + silence;
            c_.stream_state.delivered(now); // the data is fresh again, whatever it holds
            const bool handled = handle_message(connection.message());
            connection.message_done();
            if (!handled)
                return End::Error;
            failures = 0;
            if (c_.stream_state.connection() != StreamState::Live) {
                c_.stream_state = StreamState::Live;
                backoff_.succeeded();
            }
        } else if (state == StreamConnection::ReadState::Failed || now >= deadline) {
            // A failed read, or a silence as long as `silence`: the first is
            // tolerated, a second in a row reconnects.
            deadline = now + silence;
            if (failures >= 1) {
                mark_lost();
                c_.stream_restart = true;
                return End::Lost;
            }
            ++failures;
        }
        if (now >= next_check) {
            next_check = now + kSubscriptionCheck;
            check_subscription();
        }
    }
}

void MarketStream::exit_steps(StreamConnection& connection, const ExchangeEndpoints& endpoints)
{
    if (c_.save_pending.exchange(false))
        c_.save_offline_data();
    connection.close(endpoints.stream.close);
}

void MarketStream::check_subscription()
{
    if (StreamTarget::adds_streams(target_, c_.compose_stream_target()))
        c_.stream_restart = true;
}

// ---- Dispatch ----

bool MarketStream::dispatch()
{
    if (subscribed_.count(message_.stream) == 0)
        return true; // not a stream this connection asked for
    switch (message_.kind) {
    case StreamMessages::Kind::Kline1m:
        if (CandleGate::admit(message_.kline.bar))
            on_kline_1m(message_.kline);
        return true;
    case StreamMessages::Kind::KlineInterval:
        if (CandleGate::admit(message_.kline.bar))
            on_kline_interval(message_.kline);
        return true;
    case StreamMessages::Kind::Ticker:
        on_ticker(message_.ticker);
        return true;
    case StreamMessages::Kind::Depth:
        return on_depth(message_.depth);
    case StreamMessages::Kind::Other:
        return true;
    }
    return true;
}

void MarketStream::notify()
{
    if (c_.hooks.notify_data_changed)
        c_.hooks.notify_data_changed();
}

void MarketStream::on_kline_1m(const StreamMessages::Kline& k)
{
    if (k.closed && c_.hooks.enqueue_1m_candle)
        c_.hooks.enqueue_1m_candle(k.symbol, k.bar.open, k.bar.high, k.bar.low, k.bar.close, k.bar.volume,
                                   StreamMessages::close_time_of_1m(k.bar.open_time));
    bool closed_bar = false;
    {
        std::lock_guard<std::mutex> lock(c_.history_mutex);
        if (k.symbol != c_.current_symbol || c_.current_interval != "1m")
            return;
        c_.live_candle = k.bar;
        c_.live_candle_valid = !k.closed;
        if (!k.closed) {
            if (StreamChart::update_open_bar(c_.history, k.bar))
                ++c_.history_version;
        } else {
            StreamChart::merge_closed_bar(c_.history, k.bar);
            c_.live_candle_valid = false;
            ++c_.history_version;
            closed_bar = true;
        }
    }
    if (closed_bar)
        notify();
}

void MarketStream::on_kline_interval(const StreamMessages::Kline& k)
{
    {
        std::lock_guard<std::mutex> lock(c_.history_mutex);
        // A bar of the previous chart interval (its restart not done yet) is not this chart's.
        if (k.symbol != c_.current_symbol || k.interval != c_.current_interval)
            return;
        c_.live_candle = k.bar;
        c_.live_candle_valid = !k.closed;
        if (!k.closed) {
            StreamChart::update_open_bar(c_.history, k.bar);
        } else {
            StreamChart::merge_closed_bar(c_.history, k.bar);
            c_.live_candle_valid = false;
        }
        ++c_.history_version;
    }
    notify();
}

void MarketStream::on_ticker(const StreamMessages::Ticker& t)
{
    {
        std::lock_guard<std::mutex> lock(c_.ticker_mutex);
        TickerData& ticker = c_.tickers[t.symbol];
        ticker.last_price = t.last_price;
        ticker.change_percent = t.change_percent;
        ticker.price_decimals = std::max(ticker.price_decimals, t.price_decimals);
        ticker.connection = c_.ticker_connection;
        ticker.received = Clock::now();
    }
    notify();
    {
        std::lock_guard<std::mutex> lock(c_.history_mutex);
        if (t.symbol == c_.current_symbol) {
            c_.last_price = t.last_price;
            if (c_.live_candle_valid) {
                StreamChart::apply_trade(c_.live_candle, t.last_price);
                if (!c_.history.empty() && c_.history.back().open_time == c_.live_candle.open_time)
                    StreamChart::apply_trade(c_.history.back(), t.last_price);
                ++c_.history_version;
            }
        }
    }
    // Paper accounts: resting limit orders of this symbol fill at this price (saved at once).
    if (c_.fill_paper_orders(t.symbol, t.last_price) > 0)
        check_subscription(); // a bought asset may need streams of its own
}

bool MarketStream::on_depth(DepthDiff& diff)
{
    if (!c_.ob_active.load())
        return true;
    if (diff.symbol != c_.chart_selection().first)
        return true; // the previous chart symbol's stream, until the restart
    OrderBookSync& sync = c_.order_book_sync;
    if (sync.symbol() != diff.symbol) {
        // The chart moved to this symbol: its book starts over.
        sync.reset(diff.symbol, true);
        sync.request_snapshot();
    }
    if (sync.push_diff(std::move(diff)))
        return c_.schedule_book_drain();
    return true;
}

// ---- BinanceClient ------------------------------------------------------------------

void BinanceClient::run()
{
    if (!running.load())
        return;
    MarketStream(*this).run();
}

void BinanceClient::start_store_catch_up()
{
    if (!running.load() || !hooks.bootstrap_symbol)
        return;
    {
        std::lock_guard<std::mutex> lock(rebootstrap_mutex);
        if (rebootstrap_running) {
            rebootstrap_again = true;
            return;
        }
        rebootstrap_running = true;
        rebootstrap_again = false;
    }
    const bool started = start_background([this] {
        for (;;) {
            bool complete = true;
            for (const auto& symbol : watch_list_copy()) {
                if (!running.load()) {
                    complete = false;
                    break;
                }
                if (symbol_unlisted(symbol))
                    continue; // the exchange has no bars of it to catch up on
                complete = catch_up_symbol(symbol) && complete;
                std::this_thread::sleep_for(kRebootstrapSpacing);
            }
            // A round the exchange's pause cut short goes on as the pause ends.
            const auto gate_opens = rest_gate.closed_until();
            std::lock_guard<std::mutex> lock(rebootstrap_mutex);
            if (rebootstrap_again && running.load()) {
                rebootstrap_again = false;
                continue;
            }
            rebootstrap_running = false;
            rebootstrap_again = false;
            store_missing = !complete;
            if (complete)
                store_retry.succeeded();
            else
                store_retry.failed(Clock::now(), gate_opens);
            return;
        }
    });
    if (!started) {
        std::lock_guard<std::mutex> lock(rebootstrap_mutex);
        rebootstrap_running = false;
        store_missing = true;
        store_retry.failed(Clock::now());
    }
}

bool BinanceClient::catch_up_symbol(const std::string& symbol)
{
    auto unanswered = std::make_shared<std::atomic<bool>>(false);
    const KlineFetcher fetch = [this, unanswered](const std::string& s, const std::string& interval, int64_t start_ms,
                                                  int64_t end_ms) {
        bool answered = false;
        std::vector<Candle> rows = fetch_rest_klines(s, interval, start_ms, end_ms, answered);
        if (!answered)
            *unanswered = true;
        return rows;
    };
    try {
        if (hooks.bootstrap_symbol(symbol, fetch))
            return true;
    } catch (...) {
        return false; // that symbol waits for the next round
    }
    // Bars still missing that the exchange said it has not (an empty or short list
    // to every request) would only be asked for again and again.
    return !unanswered->load() || symbol_unlisted(symbol);
}

void BinanceClient::retry_store_catch_up_if_due()
{
    {
        std::lock_guard<std::mutex> lock(rebootstrap_mutex);
        if (!store_missing || rebootstrap_running || !store_retry.due(Clock::now()))
            return;
    }
    start_store_catch_up();
}

bool BinanceClient::store_history_missing() const
{
    std::lock_guard<std::mutex> lock(rebootstrap_mutex);
    return store_missing;
}

void BinanceClient::retry_history_if_due()
{
    retry_chart_history_if_due();
    retry_store_catch_up_if_due();
}

void BinanceClient::tickers_follow_connection(bool restarted, const std::unordered_set<std::string>& streams)
{
    std::lock_guard<std::mutex> lock(ticker_mutex);
    const uint64_t previous = ticker_connection++;
    if (!restarted)
        return;
    for (auto& [symbol, ticker] : tickers)
        if (ticker.connection == previous && streams.count(StreamTarget::to_lower(symbol) + "@ticker") > 0)
            ticker.connection = ticker_connection;
}

void BinanceClient::set_ob_active(bool on)
{
    const bool was_on = ob_active.exchange(on);
    if (on && !was_on) {
        order_book_sync.reset(chart_selection().first, true);
        order_book_sync.request_snapshot();
    } else if (!on && was_on) {
        order_book_sync.reset(std::string(), false); // the book stays as it is
    }
}

StreamTarget::Target BinanceClient::compose_stream_target()
{
    StreamTarget::Inputs inputs;
    std::tie(inputs.chart_symbol, inputs.chart_interval) = chart_selection();
    inputs.watch_list = watch_list_copy();
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        for (const Order& order : orders)
            if (order.active && order.target_price > 0.0)
                inputs.order_symbols.push_back(order.symbol);
        inputs.portfolio_assets.reserve(balances.size());
        for (const Balance& balance : balances)
            inputs.portfolio_assets.push_back(balance.asset);
    }
    return StreamTarget::compose(inputs);
}

std::optional<DepthSnapshot> BinanceClient::fetch_depth_snapshot(const std::string& symbol)
{
    if (!SymbolRules::is_valid_symbol(symbol) || symbol_unlisted(symbol))
        return std::nullopt;
    AnonLease session(*this);
    const HttpResponse response = public_get(session, "/api/v3/depth", "symbol=" + symbol + "&limit=1000");
    if (!response.ok()) {
        // The exchange has no book of a symbol it does not list: not asked again.
        if (AccountReplies::is_unknown_symbol(response.status, response.body))
            note_unlisted(symbol);
        return std::nullopt; // a refusal keeps the connection; a transport failure has marked it
    }
    auto snapshot = StreamMessages::parse_depth_snapshot(response.body);
    if (!snapshot)
        session.mark_for_reconnect();
    return snapshot;
}

bool BinanceClient::start_depth_snapshot(const OrderBookSync::SnapshotRequest& request)
{
    if (!running.load())
        return false; // shutting down (or destroying): no new work
    return start_background([this, request] {
        auto still_wanted = [&] { return running.load() && order_book_sync.generation() == request.generation; };
        // The sync's back-off, and one fetch per symbol at a time (a fetch of an
        // earlier generation may still be under way). While the exchange's pause runs
        // the book waits for it to end, and goes first then.
        for (;;) {
            if (!still_wanted())
                return; // a newer generation asks for its own
            if (!rest_gate.is_open()) {
                rest_gate.market_waits();
            } else if (Clock::now() >= request.not_before) {
                std::lock_guard<std::mutex> lock(snapshot_flights_mutex);
                if (snapshot_flights.insert(request.symbol).second)
                    break;
            }
            std::this_thread::sleep_for(kSlice);
        }
        auto snapshot = fetch_depth_snapshot(request.symbol);
        {
            std::lock_guard<std::mutex> lock(snapshot_flights_mutex);
            snapshot_flights.erase(request.symbol);
        }
        // A failed fetch is asked for again by the next diff, after the back-off.
        if (order_book_sync.deliver_snapshot(request.symbol, request.generation, std::move(snapshot)))
            schedule_book_drain();
    });
}

bool BinanceClient::schedule_book_drain()
{
    try {
        thread_pool.enqueue([this] { order_book_sync.drain(); });
        return true;
    } catch (const std::exception&) {
        order_book_sync.drain_not_scheduled();
        return false;
    }
}
