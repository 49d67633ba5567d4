// BinanceClient's local order simulation and its account files: thin wrappers that
// take the account lock, run the plain functions of paper_trading.h on the client's
// state and capture what the file gets under the same lock; after the lock is
// released they call out to the strategy engine and hand the capture to the
// client's writer (paper_saves), which formats and writes it on its own thread, so
// no caller, whatever lock it holds, waits for the disk.
#include "exchange/binance_client.h"
#include "exchange/paper_files.h"
#include "exchange/paper_trading.h"

#include "core/accounts.h"
#include "core/wall_clock.h"

#include <chrono>

namespace {


Paper::AccountRef account_ref(BinanceClient& c)
{
    return {c.balances, c.orders, c.order_index, c.usdt};
}

// A save: the file and a copy of the state it gets, captured together under
// account_mutex. Formatting and writing happen after the lock is released, so a
// large order list never holds up other users of the account lock.
struct SaveJob {
    std::string path; // empty: nothing to write
    bool paper = false; // the whole paper state, else the tagged orders of a live account
    double usdt = 0.0;
    std::vector<Balance> balances;
    std::vector<Order> orders;
    uint64_t sequence = 0;
};

// Builds the current account's save. The caller holds account_mutex; the identity
// read here is the one this state belongs to (set_account swaps both under that
// lock), so a save never puts one account's state into another account's file.
SaveJob build_save(BinanceClient& c)
{
    const auto id = c.identity();
    if (id->name.empty())
        return {};
    SaveJob job;
    const std::string dir = GetExeDirectory();
    if (id->testnet) {
        job.path = PaperFiles::paper_file_path(dir, id->name);
        job.paper = true;
        job.usdt = c.usdt;
        job.balances = c.balances;
        job.orders = c.orders;
    } else {
        for (const auto& o : c.orders) {
            if (PaperFiles::is_tagged(o))
                job.orders.push_back(o);
        }
        // A live account without tagged orders keeps whatever tag file it has.
        if (!job.orders.empty())
            job.path = PaperFiles::tag_file_path(dir, id->name);
    }
    if (job.path.empty())
        return {};
    job.sequence = PaperFiles::next_save_sequence();
    return job;
}

// Called without account_mutex: hands the job to the client's writer, which formats
// and writes it on its own thread. A file that cannot be written is skipped there;
// the next save tries again. Returns the job's ticket (0: nothing to write).
uint64_t write_save(BinanceClient& c, SaveJob job)
{
    if (job.path.empty())
        return 0;
    PaperSaveQueue::Job queued;
    queued.path = job.path;
    queued.sequence = job.sequence;
    queued.text = [job = std::move(job)] {
        return job.paper ? PaperFiles::paper_state_text(job.usdt, job.balances, job.orders)
                         : PaperFiles::order_tags_text(job.orders);
    };
    return c.paper_saves.submit(std::move(queued));
}

Paper::OrderRequest make_request(const std::string& symbol, const std::string& side, double amount, double price,
                                 const std::string& strategy_name, uint64_t strategy_id, double base, double level,
                                 int64_t parent_order_id)
{
    return {symbol, side, amount, price, strategy_name, strategy_id, base, level, parent_order_id};
}

// Where a market price comes from; each source under its own lock, none held
// together, none with account_mutex.
Paper::MarketPriceSources market_price_sources(BinanceClient& c, const std::string& symbol)
{
    Paper::MarketPriceSources sources;
    {
        std::lock_guard<std::mutex> lock(c.history_mutex);
        sources.is_chart_symbol = symbol == c.current_symbol;
        if (sources.is_chart_symbol && !c.history.empty())
            sources.chart_close = c.history.back().close;
    }
    if (sources.is_chart_symbol)
        sources.last_price = c.last_price.load();
    std::lock_guard<std::mutex> lock(c.ticker_mutex);
    if (auto it = c.tickers.find(symbol); it != c.tickers.end())
        sources.ticker_price = it->second.last_price;
    return sources;
}

bool has_balance(const std::vector<Balance>& balances, const std::string& asset)
{
    for (const auto& b : balances) {
        if (b.asset == asset)
            return true;
    }
    return false;
}

} // namespace

// ---- Orders ------------------------------------------------------------------------

bool BinanceClient::create_order(const std::string& symbol, const std::string& side, double amount, double price,
                                 const std::string& strategy_name, uint64_t strategy_id, double base, double level,
                                 int64_t parent_order_id, Order* placed)
{
    if (!testnet())
        return false;
    const auto request =
        make_request(symbol, side, amount, price, strategy_name, strategy_id, base, level, parent_order_id);

    const auto resolved =
        Paper::resolve_market_price(price, price > 0.0 ? Paper::MarketPriceSources{} : market_price_sources(*this, symbol));
    if (!resolved)
        return false;

    SaveJob job;
    bool new_asset = false;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!identity()->testnet)
            return false; // the account changed meanwhile
        new_asset = !has_balance(balances, Paper::base_asset(symbol));
        if (!Paper::execute_market_order(account_ref(*this), request, *resolved, wall_clock_ms()))
            return false;
        if (placed)
            *placed = orders.front(); // the newest order
        new_asset = new_asset && has_balance(balances, Paper::base_asset(symbol));
        job = build_save(*this);
    }
    write_save(*this, std::move(job));
    // A newly bought asset needs its streams; otherwise the subscription stays as it is.
    if (new_asset)
        stream_restart = true;
    return true;
}

bool BinanceClient::place_limit_order(const std::string& symbol, const std::string& side, double amount, double price,
                                      const std::string& strategy_name, uint64_t strategy_id, double base,
                                      double level, int64_t parent_order_id, Order* placed)
{
    const auto request =
        make_request(symbol, side, amount, price, strategy_name, strategy_id, base, level, parent_order_id);
    // The market price decides whether the order trades at once (taken before account_mutex).
    const auto market = Paper::resolve_market_price(0.0, market_price_sources(*this, symbol));
    SaveJob job;
    bool new_asset = false;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!identity()->testnet)
            return false;
        new_asset = !has_balance(balances, Paper::base_asset(symbol));
        if (!Paper::place_limit_order(account_ref(*this), request, wall_clock_ms(), market))
            return false;
        if (placed)
            *placed = orders.front(); // the newest order
        new_asset = new_asset && has_balance(balances, Paper::base_asset(symbol));
        job = build_save(*this);
    }
    write_save(*this, std::move(job));
    if (new_asset) // an immediate fill bought a new asset: it needs its streams
        stream_restart = true;
    return true;
}

void BinanceClient::cancel_order(const std::string& symbol, int64_t order_id)
{
    SaveJob job;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!identity()->testnet || !Paper::cancel_order(account_ref(*this), symbol, order_id))
            return;
        job = build_save(*this);
    }
    write_save(*this, std::move(job));
}

void BinanceClient::clear_testnet_orders()
{
    SaveJob job;
    std::vector<Paper::OrderTag> tags;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!identity()->testnet)
            return;
        tags = Paper::clear_orders(account_ref(*this));
        job = build_save(*this);
    }
    if (hooks.clear_order_var) {
        for (const auto& tag : tags)
            hooks.clear_order_var(tag.strategy_name, tag.order_id);
    }
    write_save(*this, std::move(job));
}

void BinanceClient::reset_testnet_assets()
{
    SaveJob job;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!identity()->testnet)
            return;
        Paper::reset_assets(account_ref(*this));
        job = build_save(*this);
    }
    write_save(*this, std::move(job));
}

size_t BinanceClient::fill_paper_orders(const std::string& symbol, float price)
{
    Paper::FillResult result;
    SaveJob job;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!identity()->testnet)
            return 0;
        result = Paper::fill_orders(account_ref(*this), symbol, price);
        if (result.filled == 0)
            return 0;
        job = build_save(*this);
    }
    if (hooks.clear_order_var) {
        for (const auto& tag : result.tags)
            hooks.clear_order_var(tag.strategy_name, tag.order_id);
    }
    // Queued at once: a fill is never left for a later stream exit.
    write_save(*this, std::move(job));
    if (hooks.notify_data_changed)
        hooks.notify_data_changed();
    return result.filled;
}

// ---- Strategy tags (any account) ---------------------------------------------------

void BinanceClient::mark_order_handled(const std::string& symbol, int64_t order_id, const std::string& strategy_name)
{
    SaveJob job;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!Paper::mark_handled(orders, symbol, order_id, strategy_name))
            return;
        job = build_save(*this);
    }
    write_save(*this, std::move(job));
}

void BinanceClient::update_order_strategy_name_by_id(uint64_t strategy_id, const std::string& name)
{
    SaveJob job;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!Paper::rename_by_strategy_id(orders, strategy_id, name))
            return;
        job = build_save(*this);
    }
    write_save(*this, std::move(job));
}

void BinanceClient::migrate_order_strategy_ids(const std::vector<std::pair<std::string, uint64_t>>& pairs)
{
    SaveJob job;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!Paper::migrate_strategy_ids(orders, pairs))
            return;
        job = build_save(*this);
    }
    write_save(*this, std::move(job));
}

void BinanceClient::update_order_strategy_name(const std::string& old_name, const std::string& new_name)
{
    SaveJob job;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!Paper::rename_strategy(orders, old_name, new_name))
            return;
        job = build_save(*this);
    }
    write_save(*this, std::move(job));
}

// ---- Account files -----------------------------------------------------------------

void BinanceClient::save_offline_data()
{
    SaveJob job;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        job = build_save(*this);
    }
    write_save(*this, std::move(job));
    // Every save asked for so far, this one and any of an account left just before.
    paper_saves.wait_idle(std::chrono::seconds(10));
}

uint64_t BinanceClient::paper_save_ticket() const
{
    return paper_saves.last_ticket();
}

PaperSaveQueue::State BinanceClient::paper_save_state(uint64_t ticket) const
{
    return paper_saves.state(ticket);
}

PaperSaveQueue::State BinanceClient::wait_paper_saved(uint64_t ticket, std::chrono::milliseconds timeout)
{
    return paper_saves.wait(ticket, timeout);
}

bool BinanceClient::wait_paper_saves(std::chrono::milliseconds timeout)
{
    return paper_saves.wait_idle(timeout);
}

void BinanceClient::load_offline_data()
{
    const auto id = identity();
    if (!id->testnet)
        return;
    // A save still queued (this account left and chosen again) goes to disk before the file is read.
    paper_saves.wait_idle(std::chrono::seconds(10));
    // Read outside the lock; applied only if the account is still the one read for.
    const auto loaded = PaperFiles::read_paper_file(PaperFiles::paper_file_path(GetExeDirectory(), id->name));
    SaveJob job;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (identity() != id)
            return;
        usdt = loaded.state.usdt;
        balances = loaded.state.balances;
        orders = loaded.state.orders;
        rebuild_order_index();
        // Only a missing file is written at once; a damaged one waits for the next save.
        if (loaded.status == PaperFiles::LoadStatus::Missing)
            job = build_save(*this);
    }
    write_save(*this, std::move(job));
}

void BinanceClient::create_initial_testnet_file(const std::string& name)
{
    PaperFiles::create_initial_testnet_file(GetExeDirectory(), name);
}
