/*
 * Creates the client's REST sessions, runs background work on threads it tracks and joins, and
 * keeps identity, endpoints, watch list, chart selection and account state, each under its own
 * lock. start_background raises a shared count and each thread records its id when done. The next
 * start_background joins those recorded threads, and the destructor waits for the count to reach
 * zero before joining the rest. set_account swaps identity, resets hosts and the account's state
 * under account_mutex, then starts a paper-account load and an exchange refresh tagged with the
 * new generation. Start-up bootstraps the watch list, starts signal I/O, ends the start-up round,
 * then fills the chart and the order book.
 */
#include "exchange/binance_client.h"

#include "core/accounts.h"
#include "exchange/account_read_progress.h"
#include "exchange/symbol_rules.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

// Every session (signed, probe and the kAnonSessions pooled anonymous ones) gets the address of
// the same requests_cancelled_, so one flag reaches all of them.
BinanceClient::BinanceClient() : identity_(std::make_shared<const AccountIdentity>())
{
    signed_session = std::make_unique<RestSession>();
    signed_session->set_cancel_flag(&requests_cancelled_);
    probe_session = std::make_unique<RestSession>();
    probe_session->set_cancel_flag(&requests_cancelled_);
    for (int i = 0; i < kAnonSessions; ++i) {
        auto session = std::make_unique<RestSession>();
        session->set_cancel_flag(&requests_cancelled_);
        anon_pool.release(std::move(session));
    }
}

BinanceClient::~BinanceClient()
{
    // Cancelling before the wait lets work blocked in a request end, so background_count can reach
    // zero.
    running = false;
    cancel_requests();
    std::vector<std::thread> threads;
    {
        std::unique_lock<std::mutex> lock(background_mutex);
        // A thread still touches background_mutex and background_count after its work, so the
        // members may only go away once the count is zero; the threads are then joined outside the
        // lock.
        background_done.wait(lock, [this] { return background_count == 0; });
        threads.swap(background_threads);
    }
    for (std::thread& t : threads)
        t.join();
}

void BinanceClient::join_finished_background()
{
    // Finished threads are moved out under the lock and joined after it is released.
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> lock(background_mutex);
        for (const std::thread::id id : background_finished) {
            const auto it = std::find_if(background_threads.begin(), background_threads.end(),
                                         [id](const std::thread& t) { return t.get_id() == id; });
            if (it != background_threads.end()) {
                done.push_back(std::move(*it));
                background_threads.erase(it);
            }
        }
        background_finished.clear();
    }
    for (std::thread& t : done)
        t.join(); // their work has ended; only the thread's own teardown is left
}

// Returns false when no thread can be created; set_account and start_up then run the work inline.
// The count is raised under the lock before the thread exists, so the destructor's wait never sees
// zero while a thread is being started.
bool BinanceClient::start_background(std::function<void()> work)
{
    join_finished_background();
    std::lock_guard<std::mutex> lock(background_mutex);
    ++background_count;
    try {
        // The new thread needs background_mutex, which this call still holds, so its id is
        // recorded only after emplace_back has stored it.
        background_threads.emplace_back([this, work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
                // Background work reports nothing; its result is simply not written.
            }
            work = nullptr; // release captures before the client may go away
            std::lock_guard<std::mutex> lock(background_mutex);
            background_finished.push_back(std::this_thread::get_id());
            // Decrementing and notifying is the thread's last use of the client; after it the
            // destructor may proceed.
            --background_count;
            background_done.notify_all();
        });
        return true;
    } catch (const std::system_error&) {
        --background_count;
        background_done.notify_all();
        return false;
    }
}

// ---- Identity and endpoints ------------------------------------------------------

std::shared_ptr<const AccountIdentity> BinanceClient::identity() const
{
    std::lock_guard<std::mutex> lock(identity_mutex);
    // Callers get a snapshot that stays whole even if set_account swaps identity_ meanwhile.
    return identity_;
}

std::string BinanceClient::account_name() const
{
    return identity()->name;
}

bool BinanceClient::testnet() const
{
    return identity()->testnet;
}

void BinanceClient::configure_endpoints(const ExchangeEndpoints& endpoints)
{
    {
        std::lock_guard<std::mutex> lock(endpoint_mutex);
        // default_endpoints_ is kept so set_account can restore hosts and ports after endpoints_
        // changed.
        default_endpoints_ = endpoints;
        endpoints_ = endpoints;
    }
    rest_gate.set_weight_limit(endpoints.weight_limit);
    stream_state.set_fresh(endpoints.stream.fresh);
    // The same first and cap waits pace both the chart fill and the store retry; each lock is
    // taken on its own, never nested.
    const HistoryRetry& waits = endpoints.history_retry;
    {
        std::lock_guard<std::mutex> lock(history_mutex);
        chart_fill.set_waits(waits.first, waits.cap);
    }
    std::lock_guard<std::mutex> lock(rebootstrap_mutex);
    store_retry = RetrySchedule(waits.first, waits.cap);
}

ExchangeEndpoints BinanceClient::endpoints() const
{
    std::lock_guard<std::mutex> lock(endpoint_mutex);
    return endpoints_;
}

std::string BinanceClient::rest_host() const
{
    return endpoints().rest_host;
}

std::string BinanceClient::ws_host() const
{
    return endpoints().ws_host;
}

void BinanceClient::set_watch_list(std::vector<std::string> symbols)
{
    // Fitting runs before the lock, so the lock covers only the swap.
    std::vector<std::string> carried = StreamTarget::fit_watch_list(symbols);
    std::lock_guard<std::mutex> lock(watch_list_mutex);
    watch_list = std::move(carried);
}

std::vector<std::string> BinanceClient::watch_list_copy() const
{
    std::lock_guard<std::mutex> lock(watch_list_mutex);
    return watch_list;
}

std::pair<std::string, std::string> BinanceClient::chart_selection() const
{
    std::lock_guard<std::mutex> lock(history_mutex);
    return {current_symbol, current_interval};
}

void BinanceClient::set_chart_selection(const std::string& symbol, const std::string& interval)
{
    std::lock_guard<std::mutex> lock(history_mutex);
    // An invalid name is replaced by a default rather than stored.
    current_symbol = SymbolRules::is_valid_symbol(symbol) ? symbol : "BTCUSDT";
    current_interval = SymbolRules::is_valid_interval(interval) ? interval : "1h";
}

// ---- Account ---------------------------------------------------------------------

void BinanceClient::set_account(const Account& account)
{
    int32_t generation = 0;
    std::shared_ptr<const AccountIdentity> next;
    std::stop_token load_stop;
    {
        // Identity, generation and the emptied state change together, so a save or a
        // refresh never pairs one account's data with another account's name.
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        // The refresh thread compares account_generation with this value: after set_account(A)
        // gives 5 and set_account(B) gives 6 before A's thread runs, A's refresh sees 6 and does
        // nothing.
        generation = ++account_generation;
        next = std::make_shared<const AccountIdentity>(
            AccountIdentity{account.name, account.api_key, account.api_secret, account.testnet, generation});
        {
            std::lock_guard<std::mutex> id_lock(identity_mutex);
            identity_ = next;
        }
        {
            std::lock_guard<std::mutex> ep_lock(endpoint_mutex);
            // Only hosts and ports go back to defaults; other endpoint settings such as the weight
            // limit stay.
            endpoints_.rest_host = default_endpoints_.rest_host;
            endpoints_.rest_port = default_endpoints_.rest_port;
            endpoints_.ws_host = default_endpoints_.ws_host;
            endpoints_.ws_port = default_endpoints_.ws_port;
        }
        {
            std::lock_guard<std::mutex> retry_lock(account_retry_mutex);
            account_retry.reset(generation);
        }
        // Only a named live account reads from the exchange; a live account with an empty name
        // ends Idle, a testnet account Loading.
        const bool reads = !next->testnet && !next->name.empty();
        // A paper account is read on a thread of its own; it shows as loading meanwhile.
        account_read_state = reads || next->testnet ? AccountReadState::Loading : AccountReadState::Idle;
        balances.clear();
        orders.clear();
        usdt = 0.0;
        balances_read = false;
        balances_read_time.reset();
        orders_read_time.reset();
        account_lists_read = 0;
        account_lists_total = 0;
        // A live account counts as loaded at once; a testnet account starts not loaded.
        paper_loaded = !next->testnet;
        account_file_writable = true;
        account_file_unread = false;
        account_file_notice_.clear();
        archive_batches.clear();
        parts_clear.reset();
        downloaded_orders.reset();
        pending_id_migration.clear();
        pending_renames.clear();
        set_older_parts({}, {});
        rebuild_order_index();
        {
            std::lock_guard<std::mutex> stop_lock(load_stop_mutex);
            // The old source is stopped before being replaced, and the new token is captured for
            // this account's load.
            load_stop_.request_stop(); // the account left is not read any further
            load_stop_ = std::stop_source();
            load_stop = load_stop_.get_token();
        }
    }
    // Called after account_mutex is released.
    notify_loaded();
    // When no thread can start, the testnet load runs on the caller's thread.
    if (next->testnet && !start_background([this, next, load_stop] { load_offline_data(next, load_stop); }))
        load_offline_data(next, load_stop);
    // Set for every account change, testnet or not, before the early return.
    stream_restart = true;
    // A testnet account never reads from the exchange, and no account has nothing to read.
    if (next->testnet || next->name.empty())
        return;
    // The result is ignored: if no thread starts, no refresh is made.
    start_background([this, generation] {
        if (account_generation.load() == generation)
            refresh_account(generation);
    });
}

std::vector<std::string> BinanceClient::get_portfolio_assets()
{
    std::lock_guard<std::recursive_mutex> lock(account_mutex);
    std::vector<std::string> assets;
    assets.reserve(balances.size());
    for (const auto& balance : balances)
        assets.push_back(balance.asset);
    return assets;
}

void BinanceClient::rebuild_order_index()
{
    // Indices point into orders, so the map must be rebuilt after any change to orders; the
    // recursive mutex lets set_account call this while holding account_mutex.
    std::lock_guard<std::recursive_mutex> lock(account_mutex);
    order_index.clear();
    for (size_t i = 0; i < orders.size(); ++i)
        order_index[orders[i].symbol].push_back(i);
}

// ---- Start -----------------------------------------------------------------------

KlineFetcher BinanceClient::kline_fetcher()
{
    // The fetcher captures this and must not be called after the client is destroyed.
    return [this](const std::string& symbol, const std::string& interval, int64_t start_ms, int64_t end_ms) {
        return fetch_rest_klines(symbol, interval, start_ms, end_ms);
    };
}

std::vector<std::string> BinanceClient::bootstrap_order(std::vector<std::string> watch_list,
                                                        const std::string& chart_symbol)
{
    // The chart symbol is swapped with the first entry: [ETH, SOL, BTC] with BTC gives [BTC, SOL,
    // ETH]; absent or already first leaves the list unchanged.
    auto it = std::find(watch_list.begin(), watch_list.end(), chart_symbol);
    if (it != watch_list.end() && it != watch_list.begin())
        std::iter_swap(watch_list.begin(), it);
    return watch_list;
}

void BinanceClient::init()
{
    // Runs the start sequence on the calling thread, without the rebootstrap flags that start_up
    // sets.
    const auto [symbol, interval] = chart_selection();
    bootstrap_watch_list(symbol);
    start_signal_io();
    fill_start_chart_and_book(symbol, interval);
}

void BinanceClient::start_up()
{
    {
        // Set before the work starts, so a round counts as running until end_start_up_round clears
        // it.
        std::lock_guard<std::mutex> lock(rebootstrap_mutex);
        rebootstrap_running = true;
        rebootstrap_again = false;
    }
    auto work = [this] {
        const auto [symbol, interval] = chart_selection();
        bootstrap_watch_list(symbol);
        start_signal_io();
        // The round ends after signal I/O starts but before the chart fill.
        end_start_up_round();
        fill_start_chart_and_book(symbol, interval);
    };
    if (!start_background(work))
        work();
}

void BinanceClient::end_start_up_round()
{
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(rebootstrap_mutex);
        rebootstrap_running = false;
        // Reads and clears the flag in one step under the lock, so a request is taken once.
        again = std::exchange(rebootstrap_again, false);
    }
    // The stream opened while the bootstrap ran: what closed before the engine took
    // the stream's candles is read now.
    if (again)
        start_store_catch_up();
}

void BinanceClient::bootstrap_watch_list(const std::string& chart_symbol)
{
    if (!hooks.bootstrap_symbol)
        return;
    const auto order = bootstrap_order(watch_list_copy(), chart_symbol);
    // Each thread writes complete by reference; this is valid because every thread is joined
    // before the function returns. An empty list starts no thread and leaves it true.
    std::atomic<bool> complete{true};
    std::vector<std::thread> threads;
    threads.reserve(order.size());
    for (const auto& s : order) {
        try {
            threads.emplace_back([this, s, &complete] {
                // What is left is caught up once the stream is open and then on
                // the back-off, unless the exchange has nothing more to give.
                if (!catch_up_symbol(s))
                    complete = false;
            });
        } catch (const std::system_error&) {
            // A thread that cannot start counts as incomplete, and later symbols are not started.
            complete = false;
            break; // the symbols started so far still finish
        }
    }
    for (auto& thread : threads)
        thread.join();
    if (!complete.load()) {
        // Asked again on the catch-up's back-off, and at once when the stream opens.
        std::lock_guard<std::mutex> lock(rebootstrap_mutex);
        store_missing = true;
        // The failure is noted on store_retry under rebootstrap_mutex, the lock
        // configure_endpoints uses to replace it.
        store_retry.failed(std::chrono::steady_clock::now());
    }
}

void BinanceClient::start_signal_io()
{
    if (!hooks.start_signal_io)
        return;
    // Any exception from the hook is swallowed so start-up still fills the chart and book.
    try {
        hooks.start_signal_io(kline_fetcher());
    } catch (...) {
    }
}

void BinanceClient::fill_start_chart_and_book(const std::string& symbol, const std::string& interval)
{
    fill_chart_from_store(symbol, interval, -1);

    // The book goes through the sync, its one writer; set_ob_active already started
    // it when maintenance was switched on meanwhile (request_snapshot then does nothing).
    if (!ob_active.load())
        return;
    {
        // Under the chart lock, as a switch resets it: a chart switched away meanwhile
        // has put the book on its own symbol.
        std::lock_guard<std::mutex> lock(history_mutex);
        // A chart switched away meanwhile keeps its own book; the sync is reset only when it
        // follows another symbol, and the snapshot is requested after the lock is released.
        if (current_symbol != symbol)
            return;
        if (order_book_sync.symbol() != symbol)
            order_book_sync.reset(symbol, true);
    }
    order_book_sync.request_snapshot();
}
