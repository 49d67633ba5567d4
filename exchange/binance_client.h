#pragma once
// The exchange client: everything the application knows about the exchange, the
// records it shares with the windows and the strategy engine, and the locks that
// guard them. Its implementation is split by concern:
//   client_core.cpp     construction, init, set_account, identity, endpoints, background threads
//   rest.*              the HTTPS transport, TLS contexts and signing
//   signed_requests.cpp public and signed round trips over the pooled sessions
//   market_data.cpp     klines, depth snapshot, tickers, trading rules
//   frame_reads.cpp     what the UI thread asks for without waiting (request pool)
//   thread_pool.*       Core::ThreadPool
//   symbol_rules.*      the symbol / interval gate and decimal helpers
//   market_stream.cpp   the combined market stream: run, dispatch, set_ob_active
//   stream_target.*, stream_messages.*, order_book_sync.*  its plain parts
#include "core/async_value.h"
#include "core/candle.h"
#include "exchange/account_read_retry.h"
#include "exchange/chart_history.h"
#include "exchange/archive_policy.h"
#include "exchange/order_book_sync.h"
#include "exchange/paper_save_queue.h"
#include "exchange/rate_limit_gate.h"
#include "exchange/request_failure.h"
#include "exchange/retry_schedule.h"
#include "exchange/rest.h"
#include "exchange/stream_status.h"
#include "exchange/stream_target.h"
#include "exchange/thread_pool.h"

#include <boost/beast/http/verb.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <thread>
#include <unordered_set>
#include <vector>

struct Account; // shell/accounts.h
class AccountReadProgress; // exchange/account_read_progress.h
namespace Prism {
class PrismStore; // prism/prism_store.h
}

// ---- Shared records ------------------------------------------------------------

struct Order {
    int64_t orderId = 0;       // simulated orders use their creation time in ms
    std::string symbol;        // e.g. "BTCUSDT"
    std::string side;          // "BUY" or "SELL"
    double price = 0.0;        // fill price; the limit of a simulated limit order
    double amount = 0.0;       // quantity in the base asset
    // Quantity filled so far, as the exchange reported it ("executedQty"); NaN where
    // not known (paper orders fill whole).
    double executed = std::numeric_limits<double>::quiet_NaN();
    double target_price = 0.0; // trigger of a simulated limit order; 0 otherwise
    std::string strategy_name; // empty for manual orders
    uint64_t strategy_id = 0;  // 0 when unknown
    int64_t time = 0;          // creation time in ms
    bool active = false;       // open: neither filled nor canceled
    bool filled = false;
    bool canceled = false;     // canceled, expired or rejected
    bool handled = false;      // a strategy has already answered this fill
    double base = std::numeric_limits<double>::quiet_NaN();
    double level = std::numeric_limits<double>::quiet_NaN();
    int64_t parent_order_id = 0; // the order whose fill this one answers; 0 for none
    // A paper limit order placed while its symbol had no live price: never checked
    // against the market, so the first live price matches it as a new order (it
    // fills at that price when it can trade). Written to the file only while set.
    bool unmatched = false;
    // What the strategy that placed it was charged for it from its budget when it was
    // placed, in the budget's unit; NaN when no budget paid for it. Saved with the order
    // in the same write, so a restart finds every charge the account's file holds.
    double charged = std::numeric_limits<double>::quiet_NaN();
};

// One asset other than USDT (the USDT amount is BinanceClient::usdt).
struct Balance {
    Balance() = default;
    Balance(std::string asset_, double free_, double locked_, std::string free_text_ = {}, std::string locked_text_ = {})
        : asset(std::move(asset_)), free(free_), locked(locked_), free_text(std::move(free_text_)),
          locked_text(std::move(locked_text_))
    {
    }
    std::string asset;
    double free = 0.0;
    double locked = 0.0; // reserved by open simulated sell orders
    // The amounts as the exchange wrote them ("50000000.12345678"), shown as sent;
    // empty for paper balances, which show their numbers.
    std::string free_text;
    std::string locked_text;
};

// Prices are doubles from the exchange's text to the screen: a float holds only
// about 7 digits, so 119545235.32 would show as 119544048 and a paper fill would be
// booked at 96627.4921875 for a reported 96627.49.
struct TickerData {
    double last_price = 0.0;     // stream field "c"
    float change_percent = 0.0f; // stream field "P"
    // The most decimals the symbol's price texts have carried (trailing zeros
    // aside); -1 before any. Prices show at least these while the trading rules
    // are not known.
    int price_decimals = -1;
    // The stream connection whose stream delivers it (BinanceClient::ticker_connection):
    // the price is live only while that connection is the open one.
    uint64_t connection = 0;
    // When it arrived: a price that has not come for longer than the stream's
    // `fresh` is not live either (a symbol that stopped trading, a stream resuming).
    std::chrono::steady_clock::time_point received{};
};

// One row of the list of all USDT pairs.
struct FullTickerData {
    std::string symbol;
    double last_price = 0.0;
    float change_percent = 0.0f;
    int price_decimals = -1; // of the "lastPrice" text, trailing zeros aside
};

struct OrderBookData {
    std::map<double, double, std::greater<double>> bids; // price -> quantity, highest first
    std::map<double, double> asks;                       // price -> quantity, lowest first
    std::mutex mutex; // guards bids, asks and BinanceClient::order_book_update_id
};

// Trading rules of one symbol.
struct SymbolInfo {
    double tick_size = 1e-8;
    double step_size = 1e-8;
    int32_t price_precision = 8;
    int32_t qty_precision = 8;
};

// A display row of the order-book view (built by the view from OrderBookData).
struct DepthEntry {
    double price = 0.0;
    double amount = 0.0;
    double total = 0.0;
};

// Who the client acts for. Replaced as a whole by set_account and shared as an
// immutable snapshot, so every reader sees one consistent account.
struct AccountIdentity {
    std::string name;
    std::string api_key;
    std::string api_secret;
    bool testnet = false;
    int32_t generation = 0; // account_generation as set_account made this identity current
};

// How the refresh of a live account's balances and orders stands; the portfolio
// shows it. Testnet accounts stay Idle: they never read from the exchange.
enum class AccountReadState : int {
    Idle,        // no live account, or nothing asked yet
    Loading,     // the refresh runs
    Done,        // balances and orders are the exchange's
    Failed,      // a request failed; what was read is shown
    ClockSkew,   // the exchange refused the request time (-1021): the computer's clock is off
    RateLimited, // the exchange asked to slow down (429) or banned the address (418)
    KeyRefused,  // the exchange refused the API key or secret (401, -1022, -2014, -2015)
};

// When a live account's balances were last read from the exchange.
struct AccountReadTime {
    int64_t wall_ms = 0;                           // shown to the user ("read 14:02")
    std::chrono::steady_clock::time_point steady{}; // its age, whatever the wall clock does
};

// Time limits of the market stream. A read that has waited `silence` counts as a
// failed read; data counts as live only while the connection's last message is at
// most `fresh` old (StreamStatus); after a connection error or a connection lost to failed reads the
// stream waits `retry_pause` before it reconnects, twice as long after each
// further one up to `max_retry_pause`, and from `retry_pause` again once a
// connection delivers a message (a wait ends early when the exchange's REST host
// answers again after an outage); the closing handshake gets `close` at most.
struct StreamTimeouts {
    std::chrono::milliseconds silence{15000};
    std::chrono::milliseconds fresh{StreamStatus::kDefaultFresh};
    std::chrono::milliseconds retry_pause{1000};
    std::chrono::milliseconds max_retry_pause{60000};
    std::chrono::milliseconds close{1000};
};

// When a history read that failed (the chart's, the candle store's catch-up) is
// asked again: after `first`, each further time twice as late, at most `cap`.
struct HistoryRetry {
    std::chrono::milliseconds first{5000};
    std::chrono::milliseconds cap{120000};
};

// Exchange hosts, ports, trust store and time-outs; the defaults are the real ones.
struct ExchangeEndpoints {
    std::string rest_host = "api.binance.com";
    uint16_t rest_port = 443;
    std::string ws_host = "stream.binance.com";
    uint16_t ws_port = 443;
    std::string ca_file; // PEM bundle to trust instead of the system trust store; empty: the system's
    RestTimeouts timeouts;
    StreamTimeouts stream; // market stream (market_stream.cpp)
    HistoryRetry history_retry;
    WeightLimit weight_limit; // the exchange's request-weight limit (rest_gate)
};

// Calls into subsystems built on top of the client; main wires them before init.
// An unset hook is skipped.
struct ClientHooks {
    // The strategy editor's wake-up of the execution thread.
    std::function<void()> notify_data_changed;
    // The Lua engine's clear_order_var(strategy name, order id).
    std::function<void(const std::string&, int64_t)> clear_order_var;
    // PrismBridge::sync_bootstrap_symbol(symbol, fetcher): true when the symbol's
    // stored 1-minute history has no bar missing any more.
    std::function<bool(const std::string&, const KlineFetcher&)> bootstrap_symbol;
    // PrismBridge::start_io(fetcher).
    std::function<void(const KlineFetcher&)> start_signal_io;
    // PrismBridge::enqueue_1m_candle(symbol, open, high, low, close, volume, close time ms).
    std::function<void(const std::string&, double, double, double, double, double, int64_t)> enqueue_1m_candle;
};

class BinanceClient {
public:
    using RestSession = ::RestSession;
    using RestPool = ::RestPool;

    // Starts the 4 worker threads; no network traffic until something asks.
    BinanceClient();
    // Stops background work started by the client, then the worker pool (which
    // drains its queue), then the sessions.
    ~BinanceClient();
    BinanceClient(const BinanceClient&) = delete;
    BinanceClient& operator=(const BinanceClient&) = delete;

    // ---- Lifecycle and account (client_core.cpp) ----

    // Bootstraps the watch list into the signal engine (chart symbol first), starts
    // its I/O thread, fills the chart history and, with order-book maintenance on,
    // has the sync snapshot the chart symbol (unless it is already on it).
    void init();
    // Network thread, once, before run: init on a thread of its own, so that the
    // stream opens at once and never waits behind history paced under the weight
    // limit. Its bootstrap counts as the first catch-up round: a stream opened
    // meanwhile has another round follow it (bars closed before the engine took
    // candles are read then).
    void start_up();

    // UI thread: switches to `account` (name, key, secret, testnet flag), empties the
    // account state, loads a testnet account's paper state, asks the stream to
    // restart and, for a live account, starts the account refresh. Host and port go
    // back to the configured defaults. An account without a name is no account: the
    // client then holds no keys and trades nothing.
    void set_account(const Account& account);

    // The current account (never null; empty before the first set_account).
    std::shared_ptr<const AccountIdentity> identity() const;
    std::string account_name() const;
    bool testnet() const;

    // Sets the configured defaults and the current endpoints together (tests point
    // the client at a local exchange with this), and the history retries' waits.
    void configure_endpoints(const ExchangeEndpoints& endpoints);
    ExchangeEndpoints endpoints() const; // the current ones
    std::string rest_host() const;
    std::string ws_host() const;

    // Watch list: replaced by the UI thread, copied by the network thread. Only what
    // the combined stream can carry is kept (StreamTarget::fit_watch_list).
    void set_watch_list(std::vector<std::string> symbols);
    std::vector<std::string> watch_list_copy() const;

    // The chart symbol and interval, copied under history_mutex.
    std::pair<std::string, std::string> chart_selection() const;
    // Start-up, before the network thread runs: the chart's symbol and interval. A
    // symbol the symbol gate refuses becomes "BTCUSDT", an unknown interval "1h".
    void set_chart_selection(const std::string& symbol, const std::string& interval);

    // Asset names of the balances, in list order (account_mutex).
    std::vector<std::string> get_portfolio_assets();

    // The kline fetch callback bound to this client (fetch_rest_klines).
    KlineFetcher kline_fetcher();

    // Bootstrap order of init: the watch list with the chart symbol swapped into the
    // first position when it is on the list elsewhere.
    static std::vector<std::string> bootstrap_order(std::vector<std::string> watch_list,
                                                    const std::string& chart_symbol);

    // Runs `work` on a detached thread that the destructor still waits for. A thread
    // that cannot be started is skipped (returns false).
    bool start_background(std::function<void()> work);
    // Waits until no thread started by start_background is running; false after `timeout`.
    bool wait_background_idle(std::chrono::milliseconds timeout);

    // ---- REST transport (signed_requests.cpp) ----

    // Shutdown: every REST step in flight, every wait for a pooled session and every
    // later request fails at once (the stream is stopped through `running`).
    void cancel_requests();
    bool requests_cancelled() const { return requests_cancelled_.load(); }
    // How often the exchange's REST host has answered again after requests to it got
    // no answer (any thread): the stream, waiting out its back-off, reconnects as soon
    // as this grows.
    uint64_t rest_back_count() const { return rest_back_.load(); }

    bool ensure_rest_connected(RestSession& session, const ExchangeEndpoints& endpoints);
    std::unique_ptr<RestSession> acquire_anon_session();
    void release_anon_session(std::unique_ptr<RestSession> session);
    // HMAC-SHA256 of `query` under the current account's secret, 64 lower-case hex digits.
    std::string sign_query(const std::string& query) const;
    // A signed GET of one of the account reads ("/api/v3/account", "/api/v3/openOrders",
    // "/api/v3/allOrders"); anything else, a testnet account or an account without keys
    // gets a failed response (status 0) without any traffic. With a generation, a
    // request of an account switched away from (also one still waiting for the signed
    // connection) is dropped the same way, unsent.
    static constexpr int32_t kAnyGeneration = -1;
    HttpResponse send_signed_request(boost::beast::http::verb verb, const std::string& path,
                                     const std::string& query, int32_t generation = kAnyGeneration);
    // An account read of `generation` held back for room under the exchange's weight
    // limit: since when, until when it expects to go, and the weight used of the
    // limit as last reckoned. `paced`: the lower pace this client keeps under the
    // limit after a refusal (0: none); `own_count`: no reply says the exchange's
    // count, `used` is this client's alone; `limit_stated`: the limit is the one the
    // exchange states, not the documented one. Nothing while none waits (any thread).
    struct WeightWait {
        int32_t generation = 0;
        std::chrono::steady_clock::time_point since, until;
        int used = 0;
        WeightLimit limit;
        int paced = 0;
        bool own_count = false;
        bool limit_stated = true;
    };
    std::optional<WeightWait> account_weight_wait() const;
    // The exchange's refusal that holds every request back now (any thread): its
    // status (429: too many requests; 418: this address is banned), when this client
    // asks again and when the exchange said its wait (its ban) ends, in wall-clock ms
    // (the client may wait longer, backing off refusals in a row). Nothing while
    // requests may go.
    struct RequestPause {
        int status = 0;
        int64_t until_ms = 0;
        int64_t exchange_until_ms = 0;
    };
    std::optional<RequestPause> request_pause() const;

    // ---- Market data (market_data.cpp) ----

    std::vector<Candle> fetch_rest_klines(const std::string& symbol, const std::string& interval, int64_t start_ms,
                                          int64_t end_ms);
    // The same; `answered` is true when the exchange replied with a well-formed list,
    // so that an empty list means it has no such bars.
    std::vector<Candle> fetch_rest_klines(const std::string& symbol, const std::string& interval, int64_t start_ms,
                                          int64_t end_ms, bool& answered);
    // A depth snapshot of `symbol` fetched on the calling thread and handed to the
    // order-book sync, which writes the book; a failure leaves the book as it is.
    void fetch_local_depth_snapshot(const std::string& symbol);
    std::vector<FullTickerData> fetch_all_usdt_tickers();
    std::vector<FullTickerData> get_all_usdt_tickers_cached();
    SymbolInfo get_symbol_info(const std::string& symbol);
    // The order book's grouping steps: the tick and six powers of ten above it; from
    // the defaults while the exchange's trading rules could not be read.
    static std::vector<double> grouping_steps_from_tick(double tick);
    std::vector<double> get_grouping_options(const std::string& symbol);
    // The exchange's trading rules of `symbol` were read (symbol_info_mutex).
    bool has_trading_rules(const std::string& symbol);
    // The exchange's trading rules of `symbol` when they were read; never asks for them.
    std::optional<SymbolInfo> known_trading_rules(const std::string& symbol);
    // The trading rules of `symbol` may be asked for now: not read yet, not refused
    // as unknown, and past the back-off of its last failure.
    bool rules_may_be_asked(const std::string& symbol);
    // The ticker map's live entries (live_price), for the strategy thread; and how
    // long each price that is not live has been silent (ticker_silence).
    void update_ticker_cache();
    // How the price of `symbol` stands now: its last price, however old, and whether
    // it is live (the same test as live_price). Windows dim a price that is not, and
    // say why. Takes ticker_mutex.
    struct PriceStatus {
        enum class State {
            None,        // no price has come
            Live,        // live_price gives it
            StreamDown,  // the stream is not live (stream_state)
            NotStreamed, // kept from an earlier connection: the open one does not bring it
            Stopped,     // the open connection brought it, but not for longer than `fresh`
        };
        State state = State::None;
        double last = 0.0;                // the last price received; 0 while none
        std::chrono::milliseconds age{0}; // since it came
        bool live() const { return state == State::Live; }
    };
    PriceStatus price_status(const std::string& symbol);
    // The last price of `symbol` while it is live: the stream is live (stream_state),
    // the price came over the connection open now (ticker_connection), not one kept
    // from an earlier connection or from a stream the subscription has dropped since,
    // and it came within the stream's `fresh`. Nothing otherwise. Takes ticker_mutex.
    std::optional<double> live_price(const std::string& symbol);
    // Network thread, when a connection with the stream names `streams` opens: its
    // tickers become the live ones. After an orderly restart (`restarted`) the
    // prices the previous connection delivered stay live for the streams it keeps
    // (the restart takes a moment, not an outage); any other way, each symbol waits
    // for its own first ticker on the new connection.
    void tickers_follow_connection(bool restarted, const std::unordered_set<std::string>& streams);

    // Symbols the exchange said it does not know ("Invalid symbol" to a candle or order
    // history request: a watch symbol it does not list, an asset without a USDT pair):
    // no candles, trading rules, depth or order history are asked for them again
    // while the program runs. Any thread.
    bool symbol_unlisted(const std::string& symbol) const;
    void note_unlisted(const std::string& symbol);
    std::set<std::string> unlisted_symbols() const;

    // ---- Frame-side reads (frame_reads.cpp): the UI thread never waits on the network ----

    // The grouping steps / trading rules of `symbol` once loaded; until then nothing,
    // and the load is handed to the request pool (the window shows a spinner or
    // keeps what it showed). A failed load is asked again on a back-off (5 s,
    // doubling up to 60 s) while the window keeps asking, a symbol the exchange does
    // not list never again; request_failures says why. The steps follow from the
    // rules, whoever had them read.
    std::optional<std::vector<double>> grouping_options_async(const std::string& symbol);
    std::optional<SymbolInfo> symbol_info_async(const std::string& symbol);
    // Hands load_more_history_left(n) to the request pool; false when a page is
    // already being loaded, the chart's own history read (after a switch) has not
    // reached the present yet (its pages would overlap the older ones), or the pool
    // no longer takes work.
    bool request_older_history(unsigned n);
    bool older_history_loading() const { return older_history_busy_.load(); }
    // Runs blocking client work on the request pool; false once requests are cancelled.
    bool submit_request(std::function<void()> work);
    // Shutdown, once `running` is cleared, requests are cancelled and the network
    // thread is joined: waits up to `limit` for the client's background threads,
    // then stops and joins the request pool. False when the background threads
    // were still running at the limit.
    bool stop_background_work(std::chrono::milliseconds limit);

    // ---- Stream (market_stream.cpp) ----
    void run();
    void set_ob_active(bool on);
    // The subscription the stream would open now, from the chart symbol and
    // interval, the watch list, the symbols of active paper limit orders and the
    // portfolio assets (each copied under its own lock).
    StreamTarget::Target compose_stream_target();
    // The chart symbol's REST depth snapshot for the order-book sync; writes nothing.
    std::optional<DepthSnapshot> fetch_depth_snapshot(const std::string& symbol);

    // ---- Chart history (chart_history.cpp) ----
    void sync_history(const std::string& symbol, const std::string& interval);
    void fill_chart_from_store(const std::string& symbol, const std::string& interval, int32_t generation);
    // Reads the chart's missing history over REST, up to the present, unless a read
    // of this generation already runs or has completed (chart_fill).
    void sync_tf_history_bg(const std::string& symbol, const std::string& interval, int32_t generation);
    // Starts a due retry of the chart's history on a background thread (never waits).
    void retry_chart_history_if_due();
    // The stream is open again: bars that closed unseen, and a history still
    // missing, are read at once.
    void chart_stream_reopened();
    // The chart's history misses bars and its last read failed; it is asked again.
    bool chart_history_retrying() const { return chart_history_retrying_.load(); }
    bool load_more_history_left(unsigned n);
    void save_to_bin(const std::string& path, const std::vector<Candle>& candles);
    void load_from_bin(const std::string& path, std::vector<Candle>& candles);
    // The up to 500 bars that open at or before end_ms, oldest first. `answered` is
    // true when the exchange replied with a well-formed list, so that an empty list
    // means it has no such bars.
    std::vector<Candle> fetch_older_klines(const std::string& symbol, const std::string& interval, int64_t end_ms,
                                           bool& answered);

    // ---- Catching up after an outage (market_stream.cpp) ----
    // UI thread, every frame: starts what is due of the retries of the chart's
    // history and of the candle store's catch-up (never waits).
    void retry_history_if_due();
    // One round over the watch list that fills what the candle store misses
    // (hooks.bootstrap_symbol); one round at a time, a round asked for meanwhile
    // follows it. A round that leaves bars missing is asked again on a back-off.
    void start_store_catch_up();
    void retry_store_catch_up_if_due();
    // A symbol's stored 1-minute history still misses bars after the last round.
    bool store_history_missing() const;
    // One symbol of a round (hooks.bootstrap_symbol with this client's candles): true
    // when there is nothing to ask the exchange again for: the store is whole, or the
    // exchange answered every request and has no more bars to give (a halted symbol,
    // one listed lately), or it does not list the symbol.
    bool catch_up_symbol(const std::string& symbol);

    // ---- Account reads (account_reads.cpp over account_replies.h) ----
    // Account-refresh thread, live accounts only: each returns at once for a testnet
    // account and writes nothing once `generation` is no longer current.
    void fetch_portfolio(int32_t generation);
    void fetch_orders(int32_t generation);
    // Both reads, then the retry schedule learns how the refresh ended. The
    // exchange's weight limit is learnt first, while it has not stated one.
    void refresh_account(int32_t generation);
    // Asks the trading rules of the chart symbol, whose reply states the exchange's
    // weight limit, unless a limit is known or the rules may not be asked now.
    void learn_weight_limit();
    // The account read to go on with (a new one unless the read of `generation` was
    // cut short), and back once a pass over it ends (account_retry_mutex).
    std::unique_ptr<AccountReadProgress> take_account_progress(int32_t generation);
    void keep_account_progress(std::unique_ptr<AccountReadProgress> progress);
private:
    struct OrderTags; // account_reads.cpp
    // The parts of the start-up (client_core.cpp): the watch list's bootstrap on one
    // thread per symbol, the signal engine's I/O thread, the end of the start-up's
    // catch-up round, then the chart history and the book's snapshot.
    void bootstrap_watch_list(const std::string& chart_symbol);
    void start_signal_io();
    void end_start_up_round();
    void fill_start_chart_and_book(const std::string& symbol, const std::string& interval);
    // Reads the account's tag file once per pass (false: the account is no longer current).
    bool read_order_tags(int32_t generation, OrderTags& tags);
    // Shows the orders a pass has read so far over the list shown (orders_over), with
    // their tags; the `last` showing of the pass sets the read's state and, when the
    // read is whole, its time. How many orders it shows; nothing when the account is
    // no longer current.
    std::optional<size_t> show_orders(int32_t generation, const AccountReadProgress& progress, const std::vector<std::string>& symbols,
                     OrderTags& tags, bool last, AccountReadState state);
public:
    // UI thread, every frame the account's balance is shown: starts the scheduled
    // retry of the current live account's reads once it is due (never waits).
    void retry_account_reads_if_due();
    // How long until the current account's reads are asked again; nothing when no
    // retry is scheduled.
    std::optional<std::chrono::steady_clock::duration> account_retry_in() const;
    // UI thread, when the portfolio is opened: reads the current live account again
    // when its last refresh read everything and ended more than `max_age` ago, no refresh runs
    // and the rate-limit gate is open (failed reads keep their retry schedule). The
    // balances and orders shown stay until the new ones replace them. True when
    // the reads were started.
    static constexpr std::chrono::seconds kRereadAge{60};
    bool reread_account_if_older(std::chrono::steady_clock::duration max_age = kRereadAge);

    // ---- Local order simulation (paper_client.cpp over paper_trading.h) ----
    // `placed`, when given, receives a copy of the order as it stands once placed (a
    // limit order that could trade at once is filled already, at its fill price).
    // Only live prices fill (live_price): without one a market order is refused, and
    // a limit order rests until the first live price of its symbol matches it as a
    // new order (Order::unmatched), whatever the last price received says.
    // `charged`: what a strategy's budget was charged for the order (Order::charged).
    // `meets` (limit orders, above 0): the live price the strategy valued the order at a
    // moment before, which the order meets in place of the price read now (as a market
    // order of a strategy fills at its price argument, that same live price): what it
    // was charged for is what it trades at.
    bool create_order(const std::string& symbol, const std::string& side, double amount, double price,
                      const std::string& strategy_name, uint64_t strategy_id, double base, double level,
                      int64_t parent_order_id, Order* placed = nullptr,
                      double charged = std::numeric_limits<double>::quiet_NaN());
    bool place_limit_order(const std::string& symbol, const std::string& side, double amount, double price,
                           const std::string& strategy_name, uint64_t strategy_id, double base, double level,
                           int64_t parent_order_id, Order* placed = nullptr,
                           double charged = std::numeric_limits<double>::quiet_NaN(), double meets = 0.0);
    void cancel_order(const std::string& symbol, int64_t order_id);
    void clear_testnet_orders();
    void reset_testnet_assets();
    // Orders are known by symbol and id: exchange ids are unique per symbol only.
    void mark_order_handled(const std::string& symbol, int64_t order_id, const std::string& strategy_name);
    void update_order_strategy_name_by_id(uint64_t strategy_id, const std::string& name);
    void migrate_order_strategy_ids(const std::vector<std::pair<std::string, uint64_t>>& pairs);
    void update_order_strategy_name(const std::string& old_name, const std::string& new_name);
    // The fill pass for one ticker of `symbol` at `price` (network thread; testnet
    // accounts): fills crossed limit orders (at their limit; an unmatched one, as a new
    // order, at this price), saves the account file at once, clears
    // the strategies' order variables and wakes the execution thread. Returns the
    // number of orders filled (a fill never brings an unsubscribed symbol: its ticker
    // is the one that arrived).
    size_t fill_paper_orders(const std::string& symbol, double price);
    // Rebuilds order_index from orders (account_mutex; client_core.cpp).
    void rebuild_order_index();

    // ---- Paper-account and order-tag files (paper_client.cpp over paper_files.h) ----
    // Writes the account file and waits (at most a few seconds) until it and every
    // save asked for before are on disk.
    void save_offline_data();
    // Reads the paper account `id` (set_account runs it on a background thread; a
    // thread that cannot be started runs it on the caller's): its state is applied
    // only while `id` is still the current account, and until then the account
    // neither trades nor saves. A missing, damaged or split file is written at once.
    void load_offline_data(std::shared_ptr<const AccountIdentity> id, std::stop_token stop = {});
    // Saves the account file like every change does, without waiting for the disk.
    void queue_offline_save();
    // Whether the current paper account's file has been read (true for other accounts).
    bool account_loaded() const;
    // Blocks (never on the UI thread) until account_loaded, at most `timeout`.
    bool wait_account_loaded(std::chrono::milliseconds timeout);
    // Why the current account's paper or order-tag file was damaged and where it is
    // kept, or why it cannot be read ("" when it read whole); any thread.
    std::string account_file_notice() const;
    // The current account's paper or order-tag file is there but cannot be read: it is
    // never saved over, and a paper account does not trade meanwhile; any thread.
    bool account_file_unreadable() const;

    // The older parts of the current account's file (OrderArchive), newest first.
    struct OlderParts {
        std::string file;               // the account file they belong to ("" without one)
        std::vector<std::string> paths; // newest first
        uint64_t version = 0;           // changes whenever file or paths change
    };
    OlderParts older_parts() const;
    uint64_t older_parts_version() const; // cheap: whether older_parts() changed
    // How the account files are split (tests use small numbers).
    void set_archive_policy(const OrderArchive::Policy& policy);
    // Every other save is written by paper_saves off the caller's thread. The ticket of
    // the newest save requested (0: none yet), and whether a ticket is on disk.
    uint64_t paper_save_ticket() const;
    PaperSaveQueue::State paper_save_state(uint64_t ticket) const;
    // Blocks (never on the UI thread) until `ticket` is settled, at most `timeout`.
    PaperSaveQueue::State wait_paper_saved(uint64_t ticket, std::chrono::milliseconds timeout);
    // Blocks (never on the UI thread) until every save asked for so far is settled,
    // at most `timeout`; false when some still was not.
    bool wait_paper_saves(std::chrono::milliseconds timeout);
    // Why a paper or order-tag file could not be written ("" when all were); any thread.
    std::string paper_save_problem() const { return paper_saves.problem(); }
    void create_initial_testnet_file(const std::string& name);

    // ---- State. Each member names its guard. ----

    // Hooks into later subsystems; set by main before init (not guarded: read-only afterwards).
    ClientHooks hooks;

    // Account state. Lock order: the Lua engine's lock, then account_mutex, then ticker_mutex.
    mutable std::recursive_mutex account_mutex;
    std::vector<Balance> balances;                         // account_mutex
    std::vector<Order> orders;                             // account_mutex; newest first
    std::map<std::string, std::vector<size_t>> order_index; // account_mutex; symbol -> positions in orders
    double usdt = 0.0;                                     // account_mutex
    std::optional<AccountReadTime> balances_read_time;     // account_mutex; none until the balances are read
    // When the orders were last read whole (every list); none before. Until a read is
    // whole the list it replaces stays (account_mutex).
    std::optional<AccountReadTime> orders_read_time;
    // The current paper account's file has been read and applied (account_mutex);
    // true for every other account.
    std::atomic<bool> paper_loaded{true}; // written under account_mutex
    // The account file may be written: false while a damaged one could not be kept aside,
    // or one cannot be read (account_mutex).
    bool account_file_writable = true;
    bool account_file_unread = false; // account_mutex; see account_file_unreadable()
    std::string account_file_notice_; // account_mutex; see account_file_notice()
    // Older orders taken out of `orders` and not yet all in parts (account_mutex; OrderArchive::Batch).
    std::vector<std::shared_ptr<OrderArchive::Batch>> archive_batches;
    // Set by clear_testnet_orders until the writer has removed the older parts (account_mutex).
    std::shared_ptr<std::atomic<bool>> parts_clear;
    // A live account's orders as the last refresh downloaded them, by (symbol, id):
    // their tags stay in the tag file itself. None unless that refresh read every
    // list: the tag file is not split then (account_mutex).
    std::optional<std::set<std::pair<std::string, int64_t>>> downloaded_orders;
    // Strategy ids handed to migrate_order_strategy_ids before the paper file was
    // read; applied when it is (account_mutex).
    std::vector<std::pair<std::string, uint64_t>> pending_id_migration;
    // Strategy id -> its newest title, handed to update_order_strategy_name_by_id
    // before the paper file was read; applied after the migration (account_mutex).
    std::map<uint64_t, std::string> pending_renames;
    OrderArchive::Policy archive_policy; // account_mutex

    // Chart. Lock order: history_mutex before ticker_mutex, and before the order-book
    // sync's locks (sync_history resets it), which come before OrderBookData::mutex.
    mutable std::mutex history_mutex;
    std::vector<Candle> history;                 // history_mutex; oldest first, one per open time
    Candle live_candle;                          // history_mutex
    bool live_candle_valid = false;              // history_mutex
    std::string current_symbol = "BTCUSDT";      // history_mutex
    std::string current_interval = "1h";         // history_mutex
    // (symbol, interval) -> open time before which the exchange has answered it has no bars.
    std::map<std::pair<std::string, std::string>, int64_t> history_start; // history_mutex
    // What the chart still has to read of its history.
    ChartHistory::ChartFill chart_fill; // history_mutex
    // The signal engine's candle store (g_prism's); set by main before init and not
    // changed afterwards. Null: the chart is filled over REST alone.
    Prism::PrismStore* candle_store = nullptr;

    // Tickers.
    std::mutex ticker_mutex;
    std::map<std::string, TickerData> tickers;      // ticker_mutex; filled by the stream
    std::map<std::string, TickerData> ticker_cache; // written under ticker_mutex; read by the strategy thread only
    // Beside it: the symbols with a price that is not live, and since when it is the
    // last one (the age at the refresh). Same guard and reader.
    std::map<std::string, std::chrono::milliseconds> ticker_silence;
    // The connection whose tickers are live (TickerData::connection); each new stream
    // connection takes the next number (ticker_mutex).
    uint64_t ticker_connection = 0;

    // Order book of the chart symbol.
    OrderBookData order_book;
    int64_t order_book_update_id = 0; // order_book.mutex
    // Applies the depth stream to order_book: snapshot plus diffs in order, one
    // consumer on thread_pool (order_book_sync.h, market_stream.cpp).
    OrderBookSync order_book_sync{order_book, order_book_update_id,
                                  [this](const OrderBookSync::SnapshotRequest& r) { return start_depth_snapshot(r); }};

    // Caches, each behind its own (leaf) mutex.
    std::mutex symbol_info_mutex;
    std::map<std::string, SymbolInfo> symbol_info_cache; // symbol_info_mutex; successful look-ups only
    // Symbols whose trading rules failed: when they are asked for again, whoever asks.
    static constexpr std::chrono::seconds kRulesFirstRetry{5};
    static constexpr std::chrono::seconds kRulesMaxRetry{60};
    KeyedRetry rules_retry_{kRulesFirstRetry, kRulesMaxRetry}; // symbol_info_mutex
    // Symbols whose rules the exchange refused as unknown (-1121): not asked again.
    std::set<std::string> rules_refused_; // symbol_info_mutex
    // Why the chart's candles or a symbol's trading rules could not be read last time.
    RequestFailures request_failures;
    std::mutex usdt_tickers_mutex;
    std::vector<FullTickerData> usdt_tickers;                // usdt_tickers_mutex
    std::chrono::steady_clock::time_point usdt_tickers_time; // usdt_tickers_mutex
    static constexpr std::chrono::seconds kUsdtTickersTtl{30};

    // Atomics (no lock).
    std::atomic<double> last_price{0.0};         // last trade price of the chart symbol
    std::atomic<int32_t> history_version{0};     // bumped after every chart change readers should see
    std::atomic<int32_t> history_generation{0};  // bumped by every sync_history
    std::atomic<int32_t> account_generation{0};  // bumped by every set_account
    std::atomic<bool> running{true};             // the stream loop runs while set
    std::atomic<bool> stream_restart{false};     // asks the stream loop to reconnect
    std::atomic<bool> ob_active{false};          // order-book maintenance is on
    std::atomic<bool> save_pending{false};       // the stream loop saves the account file on its next exit
    std::atomic<AccountReadState> account_read_state{AccountReadState::Idle}; // the current account's refresh
    std::atomic<bool> balances_read{false}; // the current account's balances came from the exchange
    // Written by the network thread only; load() says whether prices are live now.
    StreamStatus stream_state;
    mutable std::mutex account_retry_mutex; // leaf
    AccountReadRetry account_retry;         // account_retry_mutex
    // The order lists of the running (or cut short) read: read so far / to read.
    std::atomic<int> account_lists_read{0};
    std::atomic<int> account_lists_total{0};

    // Watch list; the default is the four symbols of a fresh account.
    mutable std::mutex watch_list_mutex;
    std::vector<std::string> watch_list{"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT"}; // watch_list_mutex

private:
    // Order-book sync glue (market_stream.cpp): fetch a snapshot on a background
    // thread and hand it over; run the sync's consumer on thread_pool.
    bool start_depth_snapshot(const OrderBookSync::SnapshotRequest& request);
    bool schedule_book_drain(); // false when the pool no longer takes work
    // The chart's history read (chart_history.cpp): runs with chart_fill's claim held.
    void read_chart_history(const std::string& symbol, const std::string& interval, int32_t generation);
    bool read_chart_pages(const std::string& symbol, const std::string& interval, int32_t generation);
    void note_chart_fill(); // history_mutex held
    std::atomic<bool> chart_history_retrying_{false}; // chart_fill.retrying, for the frame
    std::atomic<bool> chart_history_pending_{false};  // chart_fill.pending, for the frame

    mutable std::mutex unlisted_mutex;        // leaf
    std::set<std::string> unlisted_;          // unlisted_mutex; see symbol_unlisted
    // What the running or cut-short account read has read (account_retry_mutex).
    std::unique_ptr<AccountReadProgress> account_progress_;
    mutable std::mutex rebootstrap_mutex;     // leaf
    bool rebootstrap_running = false;         // rebootstrap_mutex; a catch-up round runs
    bool rebootstrap_again = false;           // rebootstrap_mutex; another round was asked for meanwhile
    bool store_missing = false;               // rebootstrap_mutex; the last round left bars missing
    RetrySchedule store_retry{HistoryRetry{}.first, HistoryRetry{}.cap}; // rebootstrap_mutex
    std::mutex snapshot_flights_mutex;        // leaf (the sync's locks are not taken under it)
    std::set<std::string> snapshot_flights;   // snapshot_flights_mutex; symbols whose depth fetch runs
    friend class MarketStream;  // the stream loop (market_stream.cpp)

    // A session borrowed from anon_pool for one public request; given back when the
    // request ends, however it ends. Holds none when requests were cancelled while
    // it waited (public_get then fails at once).
    class AnonLease {
    public:
        explicit AnonLease(BinanceClient& client) : client_(client), session_(client.acquire_anon_session()) {}
        ~AnonLease() { client_.release_anon_session(std::move(session_)); }
        AnonLease(const AnonLease&) = delete;
        AnonLease& operator=(const AnonLease&) = delete;
        RestSession* get() { return session_.get(); }
        void mark_for_reconnect()
        {
            if (session_)
                session_->mark_for_reconnect();
        }

    private:
        BinanceClient& client_;
        std::unique_ptr<RestSession> session_;
    };

    // One public GET of an allowed market-data path on a borrowed session; status 0
    // when there is no session, the rate-limit gate is closed, the weight limit had no
    // room for it through a whole window (`no_room`), the session cannot be connected
    // or the round trip fails. Each path has its own reply size limit.
    HttpResponse public_get(AnonLease& session, const std::string& path, const std::string& query);
    // Whether the exchange's REST host answered (any status) or could not be reached
    // (no connection, no reply): an answer after a spell unreached counts as the
    // exchange being back (rest_back_count).
    void note_rest_reached(bool reached);
    // A request of `weight` was told to wait for room: when the rate-limit gate wants
    // the window's count learnt first, sends the probe (a ping) on probe_session and
    // tells the gate its answer. Returns at once otherwise.
    void probe_weight_if_due(int weight, bool account);
    // Waits until an account request of `weight` fits under the weight limit (then it
    // is counted as sent, named by `pass`: true), or until the read is switched away, requests are
    // cancelled or the rate-limit gate closes (false). A wait is noted in weight_wait_.
    bool wait_for_account_weight(int weight, int32_t generation, const std::function<bool()>& switched_away,
                                 RateLimitGate::Pass& pass);
    mutable std::mutex weight_wait_mutex_; // leaf
    std::optional<WeightWait> weight_wait_; // weight_wait_mutex_

    // One page of klines of `symbol` for `query` on a borrowed session (a failure is
    // noted in request_failures for the symbol). `answered` is true when
    // the exchange replied with a well-formed list; a failed or malformed reply marks
    // the session for a reconnect and gives the rows read so far.
    std::vector<Candle> request_klines(const std::string& symbol, const std::string& query, bool& answered);

    // Endpoints: the configured defaults and the current ones (set_account resets the
    // current ones to the defaults).
    mutable std::mutex endpoint_mutex; // leaf
    ExchangeEndpoints default_endpoints_; // endpoint_mutex
    ExchangeEndpoints endpoints_;         // endpoint_mutex

    // The current account; swapped whole under identity_mutex (a leaf lock), and in
    // set_account while account_mutex is held, so account state and identity change together.
    mutable std::mutex identity_mutex;
    std::shared_ptr<const AccountIdentity> identity_; // identity_mutex

    // Background threads; the destructor waits for their work and joins them, so none
    // is still tearing down its thread-local state when the client is gone.
    std::mutex background_mutex;
    std::condition_variable background_done;
    int background_count = 0;                        // background_mutex; work still running
    std::vector<std::thread> background_threads;     // background_mutex; not yet joined
    std::vector<std::thread::id> background_finished; // background_mutex; work done, join pending
    void join_finished_background();

    std::atomic<bool> requests_cancelled_{false}; // set once, at shutdown or destruction
    std::atomic<bool> rest_unreached_{false};     // the last REST request got no answer
    std::atomic<uint64_t> rest_back_{0};          // answers after a spell unreached

public:
    // Connections. signed_mutex is a leaf held for a whole signed round trip.
    // rest_gate: the exchange's rate-limit answers close it for the REST host.
    RateLimitGate rest_gate;
    RestPool anon_pool;
    std::mutex signed_mutex;
    std::unique_ptr<RestSession> signed_session; // signed_mutex
    // The gate's probes: one at a time (the gate lets one out), on a session of their
    // own so that a wait for a pooled session never holds one back. Taken before the
    // gate's own lock, and under no other.
    std::mutex probe_mutex;
    std::unique_ptr<RestSession> probe_session; // probe_mutex
    static constexpr int kAnonSessions = 4;

private:
    AsyncMap<std::string, SymbolInfo> symbol_info_async_;
    std::atomic<bool> older_history_busy_{false};

public:
    // Runs the blocking requests the UI thread hands over (frame_reads.cpp).
    // Destroyed before the sessions it uses.
    Core::ThreadPool request_pool{2};
    // Applies depth diffs off the network thread.
    Core::ThreadPool thread_pool{4};
private:
    friend struct PaperSaveBuilder; // paper_client.cpp
    // The older parts of the current account's file; the writer thread adds the
    // parts it writes. Leaf lock.
    mutable std::mutex older_parts_mutex;
    OlderParts older_parts_; // older_parts_mutex
    // Notifies wait_account_loaded (with account_mutex's changes of paper_loaded).
    std::mutex loaded_mutex; // leaf
    std::condition_variable loaded_cv;
    void set_older_parts(const std::string& file, std::vector<std::string> paths);
    void add_older_parts(const std::string& file, const std::vector<std::string>& newest_first);
    // The parts on disk changed otherwise (repeats removed): listed again, unless another account's are listed now.
    void relist_older_parts(const std::string& file);
    void clear_older_parts(const std::string& file); // unless another account's are listed now
    void notify_loaded();
    // Stops the paper file's read of an account left, or of the process ending.
    std::mutex load_stop_mutex; // leaf
    // Held by a paper file's read from start to end, so reads never overlap: one
    // left behind by an account switch has ended, and removed the parts it wrote,
    // before the next one learns which orders the parts hold. Taken before
    // account_mutex; never taken by the UI thread's frame.
    std::mutex paper_load_mutex;
    std::stop_source load_stop_; // load_stop_mutex; replaced by every set_account

public:
    // Writes the account files (paper_client.cpp). Declared last: destroyed first,
    // writing what is still queued.
    PaperSaveQueue paper_saves;
};
