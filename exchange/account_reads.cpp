// BinanceClient's reads of a live account: balances, then open orders and the order
// history of the portfolio's symbols, each a signed request on the account-refresh
// thread. Requests run without account_mutex; results are applied under it, and
// only while the account they were read for is still the current one.
#include "exchange/binance_client.h"
#include "exchange/account_read_progress.h"
#include "exchange/account_replies.h"
#include "exchange/order_archive.h"
#include "exchange/paper_account_load.h"
#include "exchange/paper_files.h"
#include "exchange/request_paths.h"

#include "core/damaged_file.h"
#include "core/data_directory.h"
#include "core/wall_clock.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

using boost::beast::http::verb;

// A running read shows each list as it is read while the orders shown are fewer
// than kLongList; a longer list (each showing sorts and merges it, partly under
// the account lock) is shown at most once per kShowTimeShare times a showing's length.
constexpr size_t kLongList = 20000;
constexpr int kShowTimeShare = 20;
constexpr int kHistoryWeight = RequestPaths::find(RequestPaths::kSigned, "/api/v3/allOrders")->weight;

// What a failed request means for the rest of the refresh. A request held back
// because the exchange's rate-limit back-off still runs counts as rate limited.
AccountReadState failure_state(const HttpResponse& response, const RateLimitGate& gate)
{
    if (AccountReplies::is_rate_limit_status(response.status) || !gate.is_open())
        return AccountReadState::RateLimited;
    if (AccountReplies::is_key_refusal(response.status, response.body))
        return AccountReadState::KeyRefused;
    if (AccountReplies::error_code(response.body) == AccountReplies::kClockSkewCode)
        return AccountReadState::ClockSkew;
    return AccountReadState::Failed;
}

// The exchange has asked for no more requests now (rate limit), or every request
// would be refused the same way (clock skew, a refused key): the refresh ends
// there, and the state is reported once instead of being asked again in a loop.
bool ends_refresh(AccountReadState state)
{
    return state == AccountReadState::RateLimited || state == AccountReadState::ClockSkew ||
           state == AccountReadState::KeyRefused;
}

// Endings worth asking again: the network or the exchange may recover, and the
// user may set the clock right. The same key would be refused again.
bool worth_a_retry(AccountReadState state)
{
    return state == AccountReadState::Failed || state == AccountReadState::RateLimited ||
           state == AccountReadState::ClockSkew;
}

// The more telling of two states: a reason to stop beats a plain failure.
AccountReadState worse(AccountReadState a, AccountReadState b)
{
    auto rank = [](AccountReadState s) { return ends_refresh(s) ? 2 : s == AccountReadState::Failed ? 1 : 0; };
    return rank(b) > rank(a) ? b : a;
}

bool same_assets(const std::vector<Balance>& a, const std::vector<Balance>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Balance& x, const Balance& y) { return x.asset == y.asset; });
}

} // namespace

// A live account's tag file as one pass of the order reads read it (once, at the
// first list it shows), with what became of it when damaged.
struct BinanceClient::OrderTags {
    bool read_done = false;
    std::string path;
    PaperFiles::TagRead read;
    std::vector<std::string> parts; // its older parts, newest first
    std::string notice;             // "" unless damaged or unreadable
    bool writable = true;           // false: damaged, and it could not be moved aside; or unreadable
};

void BinanceClient::fetch_portfolio(int32_t generation)
{
    if (testnet())
        return;
    const HttpResponse response = send_signed_request(verb::get, "/api/v3/account", "", generation);
    if (account_generation.load() != generation)
        return;
    std::optional<AccountReplies::Portfolio> portfolio;
    AccountReadState state = AccountReadState::Loading;
    if (response.ok()) {
        portfolio = AccountReplies::parse_account(response.body);
        if (!portfolio)
            state = AccountReadState::Failed;
    } else {
        state = failure_state(response, rest_gate);
    }
    bool other_assets = false;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (account_generation.load() != generation)
            return;
        if (state != AccountReadState::Loading) {
            account_read_state = state;
            return;
        }
        other_assets = !balances_read || !same_assets(balances, portfolio->balances);
        balances = std::move(portfolio->balances);
        usdt = portfolio->usdt;
        balances_read = true;
        balances_read_time = AccountReadTime{wall_clock_ms(), std::chrono::steady_clock::now()};
    }
    {
        std::lock_guard<std::mutex> lock(account_retry_mutex);
        if (!account_progress_)
            account_progress_ = std::make_unique<AccountReadProgress>();
        account_progress_->resume_or_start(generation);
        account_progress_->balances_done();
    }
    // The subscription takes in the portfolio's assets: a read again that finds the
    // same ones leaves the stream (and the catch-up a reconnect starts) alone.
    if (other_assets)
        stream_restart = true;
}

std::unique_ptr<AccountReadProgress> BinanceClient::take_account_progress(int32_t generation)
{
    std::lock_guard<std::mutex> lock(account_retry_mutex);
    auto progress = std::move(account_progress_);
    if (!progress)
        progress = std::make_unique<AccountReadProgress>();
    progress->resume_or_start(generation);
    return progress;
}

void BinanceClient::keep_account_progress(std::unique_ptr<AccountReadProgress> progress)
{
    std::lock_guard<std::mutex> lock(account_retry_mutex);
    // Only the current account's read is kept to go on with.
    if (progress->generation() == account_generation.load())
        account_progress_ = std::move(progress);
}

void BinanceClient::fetch_orders(int32_t generation)
{
    if (testnet())
        return;
    AccountReadState state = account_read_state.load();
    if (ends_refresh(state))
        return; // the portfolio read was stopped for the same reason

    // A read cut short goes on with the lists it has not read yet.
    std::unique_ptr<AccountReadProgress> progress = take_account_progress(generation);
    std::vector<std::string> symbols;
    OrderTags tags;
    auto note_lists = [&] {
        if (account_generation.load() != generation)
            return; // another account's count now
        account_lists_total = static_cast<int>(AccountReadProgress::lists_total(symbols));
        account_lists_read = static_cast<int>(progress->lists_read(symbols));
    };
    // True when the list was read (an unlisted symbol's empty history too).
    auto read = [&](const std::string& path, const std::string& query, AccountReplies::OrderList kind,
                    const std::string& symbol) {
        const HttpResponse response = send_signed_request(verb::get, path, query, generation);
        if (!response.ok()) {
            if (kind == AccountReplies::OrderList::History &&
                AccountReplies::is_unknown_symbol(response.status, response.body)) {
                // An asset without a USDT pair has no such history: that list is read.
                note_unlisted(symbol);
                progress->history_done(symbol, {});
                return true;
            }
            state = worse(state, failure_state(response, rest_gate));
            return false;
        }
        // More entries than were asked for is no answer either: the list shown stays.
        const size_t max_rows = kind == AccountReplies::OrderList::History ? AccountReplies::kHistoryRows
                                                                           : std::numeric_limits<size_t>::max();
        auto orders = AccountReplies::parse_orders(response.body, kind, max_rows);
        if (!orders) {
            state = worse(state, AccountReadState::Failed);
            return false;
        }
        if (kind == AccountReplies::OrderList::Open)
            progress->open_orders_done(std::move(*orders));
        else
            progress->history_done(symbol, std::move(*orders));
        return true;
    };

    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        symbols = AccountReplies::history_symbols(balances, unlisted_symbols());
    }
    note_lists();
    // Each list shows as soon as it is read, the open orders first. A showing sorts
    // and merges the whole list under the account lock: with a long list the
    // histories are shown only so often that it takes a small part of the read's time.
    using Clock = std::chrono::steady_clock;
    Clock::time_point shown_at{};
    Clock::duration show_took{};
    size_t shown_count = 0;
    bool unshown = false;
    // Due after every list while the list is short, and before a request that has to
    // wait for room under the weight limit.
    auto show_if_due = [&] {
        const bool due = shown_count < kLongList || Clock::now() - shown_at >= show_took * kShowTimeShare ||
                         rest_gate.account_wait(kHistoryWeight).has_value();
        if (!unshown || !due)
            return true;
        const auto start = Clock::now();
        const auto count = show_orders(generation, *progress, symbols, tags, false, state);
        if (!count)
            return false;
        shown_at = Clock::now();
        show_took = shown_at - start;
        shown_count = *count;
        unshown = false;
        return true;
    };
    if (!progress->open_orders_read())
        unshown = read("/api/v3/openOrders", "", AccountReplies::OrderList::Open, "");
    note_lists();
    if (!show_if_due())
        return;
    for (const std::string& symbol : progress->histories_left(symbols)) {
        if (ends_refresh(state) || account_generation.load() != generation)
            break;
        unshown = read("/api/v3/allOrders", "symbol=" + symbol + "&limit=" + std::to_string(AccountReplies::kHistoryRows),
                       AccountReplies::OrderList::History, symbol) ||
                  unshown;
        note_lists();
        if (!show_if_due())
            return;
    }
    if (account_generation.load() != generation)
        return;
    const bool complete = state == AccountReadState::Loading && progress->complete(symbols);
    if (!complete && state == AccountReadState::Loading)
        state = AccountReadState::Failed; // the balances were not read
    if (!show_orders(generation, *progress, symbols, tags, true, state))
        return;
    if (complete)
        progress->finish();
    keep_account_progress(std::move(progress));
}

bool BinanceClient::read_order_tags(int32_t generation, OrderTags& tags)
{
    if (tags.read_done)
        return true;
    // The tag file is read before the lock is taken: a long one must not hold up the windows.
    // Only this refresh's account's, and only while it is current: a damaged file moved
    // aside for an account left would never be merged or said.
    const auto id = identity();
    if (id->generation != generation)
        return false;
    tags.path = PaperFiles::tag_file_path(GetExeDirectory(), id->name);
    if (!tags.path.empty()) {
        tags.read = PaperFiles::read_tag_file(tags.path);
        tags.parts = OrderArchive::list_parts(tags.path);
    }
    if (tags.read.damaged) {
        if (account_generation.load() != generation)
            return false;
        // Moved aside at once: what could be read of it is written back by the save
        // that follows the merge, and a file left in place would be kept again at every refresh.
        const std::string kept = DamagedFile::move_aside(tags.path);
        tags.writable = !kept.empty();
        tags.notice = PaperAccountLoad::damage_notice("order-tag file", true, kept, !tags.writable);
    } else if (!tags.read.unreadable.empty()) {
        tags.writable = false;
        tags.notice = PaperAccountLoad::unreadable_notice("order-tag file", tags.path, tags.read.unreadable,
                                                          "the strategy tags of the orders are not shown");
        std::fprintf(stderr, "zelkmar: %s\n", tags.notice.c_str());
    }
    tags.read_done = true;
    return true;
}

std::optional<size_t> BinanceClient::show_orders(int32_t generation, const AccountReadProgress& progress,
                                                 const std::vector<std::string>& symbols, OrderTags& tags, bool last,
                                                 AccountReadState state)
{
    const bool first_showing = !tags.read_done;
    if (!read_order_tags(generation, tags))
        return std::nullopt;
    std::vector<Order> shown;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (account_generation.load() != generation)
            return std::nullopt;
        shown = orders;
    }
    // Built off the lock: the lists read, and what this read has not read again yet.
    std::vector<Order> list = progress.orders_over(symbols, shown);
    const bool complete = last && state == AccountReadState::Loading && progress.complete(symbols);
    const bool testnet = identity()->testnet;
    bool save = false;
    size_t count = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (account_generation.load() != generation)
            return std::nullopt;
        AccountReplies::merge_order_tags(list, tags.read.records, testnet);
        // Tags set since the file was read (a strategy's mark, a rename) are in the list shown.
        AccountReplies::carry_tags(list, orders);
        orders = std::move(list);
        // A list not read whole leaves orders the exchange still lists out of the download.
        downloaded_orders.reset();
        if (complete) {
            downloaded_orders.emplace();
            for (const Order& o : orders)
                downloaded_orders->emplace(o.symbol, o.orderId);
            orders_read_time = AccountReadTime{wall_clock_ms(), std::chrono::steady_clock::now()};
        }
        if (first_showing) {
            if (tags.read.damaged || !tags.read.unreadable.empty()) {
                account_file_notice_ = tags.notice;
                account_file_writable = tags.writable;
                account_file_unread = !tags.read.unreadable.empty();
            }
            set_older_parts(tags.path, tags.parts);
        }
        rebuild_order_index();
        count = orders.size();
        if (last)
            account_read_state = complete ? AccountReadState::Done : state;
        // What was read of a damaged file is written at once, and a long file is split.
        save = (first_showing && tags.read.damaged) || (complete && tags.read.records.size() > archive_policy.split_at);
    }
    if (save)
        queue_offline_save();
    return count;
}

void BinanceClient::learn_weight_limit()
{
    if (rest_gate.limit_stated())
        return;
    const std::string symbol = chart_selection().first;
    if (rules_may_be_asked(symbol))
        get_symbol_info(symbol);
}

void BinanceClient::refresh_account(int32_t generation)
{
    // Paced to the limit the exchange states, not to the documented one, where it differs.
    learn_weight_limit();
    // A read cut short goes on where it stopped: balances it read are not asked again.
    bool balances_read_before = false;
    {
        std::lock_guard<std::mutex> lock(account_retry_mutex);
        if (!account_progress_)
            account_progress_ = std::make_unique<AccountReadProgress>();
        account_progress_->resume_or_start(generation);
        balances_read_before = account_progress_->balances_read();
    }
    if (!balances_read_before)
        fetch_portfolio(generation);
    if (account_generation.load() != generation)
        return;
    fetch_orders(generation);
    const bool retry = worth_a_retry(account_read_state.load());
    const auto gate_opens = rest_gate.closed_until(); // not under the retry lock: it is a leaf
    std::lock_guard<std::mutex> lock(account_retry_mutex);
    account_retry.on_refresh_end(generation, retry, std::chrono::steady_clock::now(), gate_opens);
}

void BinanceClient::retry_account_reads_if_due()
{
    const auto id = identity();
    if (id->testnet || id->name.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(account_retry_mutex);
        if (!account_retry.take_due(id->generation, std::chrono::steady_clock::now()))
            return;
    }
    account_read_state = AccountReadState::Loading;
    const int32_t generation = id->generation;
    start_background([this, generation] {
        if (account_generation.load() == generation)
            refresh_account(generation);
    });
}

bool BinanceClient::reread_account_if_older(std::chrono::steady_clock::duration max_age)
{
    const auto id = identity();
    if (id->testnet || id->name.empty() || !rest_gate.is_open())
        return false;
    {
        // Counted from the end of the last whole read: a long one (hundreds of assets)
        // is not started again as soon as it ends.
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!orders_read_time || std::chrono::steady_clock::now() - orders_read_time->steady <= max_age)
            return false;
    }
    // Only after a refresh that read everything: a running one or a failed one
    // waiting for its retry is not doubled.
    AccountReadState done = AccountReadState::Done;
    if (!account_read_state.compare_exchange_strong(done, AccountReadState::Loading))
        return false;
    const int32_t generation = id->generation;
    const bool started = start_background([this, generation] {
        if (account_generation.load() == generation)
            refresh_account(generation);
    });
    if (!started)
        account_read_state = AccountReadState::Done; // nothing runs: the shown read stands
    return started;
}

std::optional<std::chrono::steady_clock::duration> BinanceClient::account_retry_in() const
{
    const int32_t generation = identity()->generation;
    std::lock_guard<std::mutex> lock(account_retry_mutex);
    const auto due = account_retry.due(generation);
    if (!due)
        return std::nullopt;
    return std::max(*due - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
}

