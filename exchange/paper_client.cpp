// BinanceClient's local order simulation and its account files: thin wrappers that
// take the account lock, run the plain functions of paper_trading.h on the client's
// state and capture what the file gets under the same lock; after the lock is
// released they call out to the strategy engine and hand the capture to the
// client's writer (paper_saves), which formats and writes it on its own thread, so
// no caller, whatever lock it holds, waits for the disk.
#include "exchange/binance_client.h"
#include "exchange/order_archive.h"
#include "exchange/paper_account_load.h"
#include "exchange/paper_files.h"
#include "exchange/paper_trading.h"

#include "core/accounts.h"
#include "core/atomic_file.h"
#include "core/wall_clock.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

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
    // Older orders on their way into parts: written first, and in the file itself until they are.
    std::vector<std::shared_ptr<OrderArchive::Batch>> batches;
    OrderArchive::Policy policy;
    // The user cleared the order history: its older parts go too (set once they did).
    std::shared_ptr<std::atomic<bool>> clear_parts;
    uint64_t sequence = 0;
};

} // namespace

// Builds the current account's saves (a friend of the client: its private
// bookkeeping of older parts). The caller holds account_mutex.
struct PaperSaveBuilder {
    // Moves the orders past the bounded history into a new batch, when it is time.
    static void split_off(BinanceClient& c, const std::string& path, bool paper,
                          const std::function<bool(const Order&)>& movable)
    {
        std::vector<Order> older = OrderArchive::take_oldest(c.orders, c.archive_policy, movable);
        if (older.empty())
            return;
        c.rebuild_order_index();
        auto batch = std::make_shared<OrderArchive::Batch>();
        batch->file = path;
        batch->with_target = paper;
        batch->orders = std::move(older);
        c.archive_batches.push_back(std::move(batch));
    }

    // The identity read here is the one this state belongs to (set_account swaps
    // both under account_mutex), so a save never puts one account's state into
    // another account's file. Nothing while a paper file is still being read or a
    // damaged file could not be kept aside.
    static SaveJob build(BinanceClient& c)
    {
        const auto id = c.identity();
        if (id->name.empty() || !c.paper_loaded.load() || !c.account_file_writable)
            return {};
        std::erase_if(c.archive_batches, [](const auto& b) { return b->archived.load(); });
        if (c.parts_clear && c.parts_clear->load())
            c.parts_clear.reset();
        SaveJob job;
        const std::string dir = GetExeDirectory();
        if (id->testnet) {
            job.path = PaperFiles::paper_file_path(dir, id->name);
            if (job.path.empty())
                return {};
            split_off(c, job.path, true, OrderArchive::closed);
            job.paper = true;
            job.usdt = c.usdt;
            job.balances = c.balances;
            job.orders = c.orders;
        } else {
            const std::string path = PaperFiles::tag_file_path(dir, id->name);
            if (path.empty())
                return {};
            // Tags of orders the exchange still lists stay in the file, or the next
            // download would come without them; which those are, only a whole download says.
            if (c.downloaded_orders) {
                split_off(c, path, false, [&c](const Order& o) {
                    return PaperFiles::is_tagged(o) && OrderArchive::closed(o) &&
                           !c.downloaded_orders->count({o.symbol, o.orderId});
                });
            }
            for (const auto& o : c.orders) {
                if (PaperFiles::is_tagged(o))
                    job.orders.push_back(o);
            }
            // A live account without tagged orders keeps whatever tag file it has.
            if (job.orders.empty() && c.archive_batches.empty())
                return {};
            job.path = path;
        }
        job.batches = c.archive_batches;
        job.clear_parts = c.parts_clear; // until done: a later save may take this one's place in the queue
        job.policy = c.archive_policy;
        job.sequence = PaperFiles::next_save_sequence();
        return job;
    }

    // Writer thread: the batches' parts first, then the document of the file itself.
    static std::string text(BinanceClient& c, const SaveJob& job)
    {
        // The clear first: batches made after it belong to the new history.
        if (job.clear_parts && !job.clear_parts->load()) {
            for (const std::string& part : OrderArchive::list_parts(job.path))
                AtomicFile::remove(part);
            c.clear_older_parts(job.path);
            job.clear_parts->store(true);
        }
        const auto now = std::chrono::steady_clock::now();
        bool all_archived = true;
        for (const auto& batch : job.batches) {
            const OrderArchive::Archived archived = OrderArchive::archive(*batch, job.policy, now);
            if (archived.parts_changed)
                c.relist_older_parts(batch->file);
            else if (!archived.written.empty())
                c.add_older_parts(batch->file, archived.written);
            all_archived = all_archived && batch->archived.load();
        }
        const std::vector<Order>* orders = &job.orders;
        std::vector<Order> with_unarchived;
        if (!all_archived) {
            with_unarchived = job.orders;
            for (const auto& batch : job.batches)
                OrderArchive::append_unarchived(*batch, with_unarchived);
            orders = &with_unarchived;
        }
        return job.paper ? PaperFiles::paper_state_text(job.usdt, job.balances, *orders)
                         : PaperFiles::order_tags_text(*orders);
    }
};

namespace {

SaveJob build_save(BinanceClient& c)
{
    return PaperSaveBuilder::build(c);
}

// Called without account_mutex: hands the job to the client's writer, which writes
// the older parts and formats and writes the file on its own thread. A file that
// cannot be written is skipped there; the next save tries again. Returns the job's
// ticket (0: nothing to write).
uint64_t write_save(BinanceClient& c, SaveJob job)
{
    if (job.path.empty())
        return 0;
    PaperSaveQueue::Job queued;
    queued.path = job.path;
    queued.sequence = job.sequence;
    queued.text = [&c, job = std::move(job)] { return PaperSaveBuilder::text(c, job); };
    return c.paper_saves.submit(std::move(queued));
}

Paper::OrderRequest make_request(const std::string& symbol, const std::string& side, double amount, double price,
                                 const std::string& strategy_name, uint64_t strategy_id, double base, double level,
                                 int64_t parent_order_id, double charged)
{
    return {symbol, side, amount, price, strategy_name, strategy_id, base, level, parent_order_id, charged};
}

// What a market order trades at: its symbol's live price (BinanceClient::live_price),
// the one its ticker shows and its limit orders fill at. A price kept from an earlier
// connection (a symbol no longer streamed, or not heard of since a reconnect) and the
// chart's candles tell what the market traded at some time ago: neither is taken.
// Read under ticker_mutex alone, never with account_mutex.
Paper::MarketPriceSources market_price_sources(BinanceClient& c, const std::string& symbol)
{
    Paper::MarketPriceSources sources;
    sources.ticker_price = c.live_price(symbol);
    return sources;
}

// The current account trades in the simulation: a paper account whose file has been
// read (until then, or when it cannot be read, its state is not there, and what
// changed it would be replaced).
// The caller holds account_mutex.
bool trading_allowed(const BinanceClient& c)
{
    return c.identity()->testnet && c.paper_loaded.load() && !c.account_file_unread;
}

// Prices are the market's only while the stream delivers them. During an outage, while
// the open connection has been silent for longer than the stream's `fresh`, or before
// the first connection delivered, every price is the last one received (or one read
// over REST): nothing fills on it.
bool prices_live(const BinanceClient& c)
{
    return c.stream_state.load() == StreamState::Live;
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
                                 int64_t parent_order_id, Order* placed, double charged)
{
    if (!testnet())
        return false;
    if (!prices_live(*this))
        return false; // a market order fills at once: never on a frozen price
    const auto request =
        make_request(symbol, side, amount, price, strategy_name, strategy_id, base, level, parent_order_id, charged);

    const auto resolved =
        Paper::resolve_market_price(price, price > 0.0 ? Paper::MarketPriceSources{} : market_price_sources(*this, symbol));
    if (!resolved)
        return false;

    SaveJob job;
    bool new_asset = false;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!trading_allowed(*this))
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
                                      double level, int64_t parent_order_id, Order* placed, double charged,
                                      double meets)
{
    const auto request =
        make_request(symbol, side, amount, price, strategy_name, strategy_id, base, level, parent_order_id, charged);
    // The market price decides whether the order trades at once (taken before account_mutex).
    // Without a live price it rests unmatched: the first live ticker matches it as a new order.
    std::optional<double> market;
    if (prices_live(*this))
        market = meets > 0.0 ? Paper::resolve_market_price(meets, {})
                             : Paper::resolve_market_price(0.0, market_price_sources(*this, symbol));
    SaveJob job;
    bool new_asset = false;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!trading_allowed(*this))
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
        if (!trading_allowed(*this) || !Paper::cancel_order(account_ref(*this), symbol, order_id))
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
        if (!trading_allowed(*this))
            return;
        tags = Paper::clear_orders(account_ref(*this));
        archive_batches.clear();
        parts_clear = std::make_shared<std::atomic<bool>>(false);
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
        if (!trading_allowed(*this))
            return;
        Paper::reset_assets(account_ref(*this));
        job = build_save(*this);
    }
    write_save(*this, std::move(job));
}

size_t BinanceClient::fill_paper_orders(const std::string& symbol, double price)
{
    Paper::FillResult result;
    SaveJob job;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (!trading_allowed(*this))
            return 0;
        result = Paper::fill_orders(account_ref(*this), symbol, price);
        if (result.filled == 0 && result.matched == 0)
            return 0;
        job = build_save(*this);
    }
    if (hooks.clear_order_var) {
        for (const auto& tag : result.tags)
            hooks.clear_order_var(tag.strategy_name, tag.order_id);
    }
    // Queued at once: a fill is never left for a later stream exit.
    write_save(*this, std::move(job));
    if (result.filled > 0 && hooks.notify_data_changed)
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
        if (!paper_loaded.load()) {
            if (strategy_id != 0 && !name.empty())
                pending_renames[strategy_id] = name; // applied to the orders once the file is read
            return;
        }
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
        if (!paper_loaded.load()) {
            pending_id_migration = pairs; // applied to the orders once the file is read
            return;
        }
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

void BinanceClient::queue_offline_save()
{
    SaveJob job;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        job = build_save(*this);
    }
    write_save(*this, std::move(job));
}

void BinanceClient::load_offline_data(std::shared_ptr<const AccountIdentity> id, std::stop_token stop)
{
    if (!id->testnet)
        return;
    // One read at a time (an account left and chosen again while its file was split).
    std::lock_guard<std::mutex> one_read(paper_load_mutex);
    if (stop.stop_requested())
        return;
    // Saves still queued (this account left and chosen again) go to disk before the
    // file is read: the writer writes and tidies the file's parts too, and no two
    // threads touch them at once. So this waits as long as the writer takes, unless
    // the account is left again.
    while (!paper_saves.wait_idle(std::chrono::milliseconds(200))) {
        if (stop.stop_requested())
            return;
    }
    const std::string path = PaperFiles::paper_file_path(GetExeDirectory(), id->name);
    OrderArchive::Policy policy;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        policy = archive_policy;
    }
    PaperAccountLoad::Outcome loaded = PaperAccountLoad::load(path, policy, stop);
    if (loaded.stopped)
        return;
    std::vector<std::string> parts = OrderArchive::list_parts(path);
    bool applied = false;
    {
        std::lock_guard<std::recursive_mutex> lock(account_mutex);
        if (identity() == id) {
            usdt = loaded.state.usdt;
            balances = std::move(loaded.state.balances);
            orders = std::move(loaded.state.orders);
            archive_batches.clear();
            if (!loaded.unarchived.empty()) {
                auto batch = std::make_shared<OrderArchive::Batch>();
                batch->file = path;
                batch->with_target = true;
                batch->orders = std::move(loaded.unarchived);
                batch->checked = true; // the load left out what the parts hold
                archive_batches.push_back(std::move(batch));
            }
            account_file_unread = loaded.status == PaperFiles::LoadStatus::Unreadable;
            account_file_writable = !loaded.keep_failed && !account_file_unread;
            account_file_notice_ =
                account_file_unread
                    ? PaperAccountLoad::unreadable_notice("paper account's file", path, loaded.problem,
                                                          "its balances and orders are not shown, it does not trade")
                    : PaperAccountLoad::damage_notice("paper account's file",
                                                      loaded.status == PaperFiles::LoadStatus::Damaged,
                                                      loaded.damaged_copy, loaded.keep_failed);
            if (account_file_unread)
                std::fprintf(stderr, "zelkmar: %s\n", account_file_notice_.c_str());
            bool migrated = Paper::migrate_strategy_ids(orders, pending_id_migration);
            for (const auto& [strategy_id, name] : pending_renames)
                migrated = Paper::rename_by_strategy_id(orders, strategy_id, name) || migrated;
            pending_id_migration.clear();
            pending_renames.clear();
            rebuild_order_index();
            set_older_parts(path, std::move(parts));
            paper_loaded = true;
            account_read_state = AccountReadState::Idle;
            // A missing, damaged or split file is written at once, so that the file holds what is
            // shown. Queued (never waited for) before the lock goes: whoever sees the account
            // loaded finds this save among those asked for.
            if (loaded.needs_save() || migrated)
                write_save(*this, build_save(*this));
            applied = true;
        }
    }
    if (!applied) {
        // The file itself is untouched and holds every order the parts would repeat.
        for (const std::string& part : loaded.parts_written)
            AtomicFile::remove(part);
        return;
    }
    notify_loaded();
}

bool BinanceClient::account_loaded() const
{
    return paper_loaded.load();
}

bool BinanceClient::wait_account_loaded(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock<std::mutex> lock(loaded_mutex);
        if (!loaded_cv.wait_for(lock, timeout, [this] { return paper_loaded.load(); }))
            return false;
    }
    // Past the section that applied the file (its save queued included).
    std::lock_guard<std::recursive_mutex> lock(account_mutex);
    return paper_loaded.load();
}

void BinanceClient::notify_loaded()
{
    std::lock_guard<std::mutex> lock(loaded_mutex);
    loaded_cv.notify_all();
}

std::string BinanceClient::account_file_notice() const
{
    std::lock_guard<std::recursive_mutex> lock(account_mutex);
    return account_file_notice_;
}

bool BinanceClient::account_file_unreadable() const
{
    std::lock_guard<std::recursive_mutex> lock(account_mutex);
    return account_file_unread;
}

BinanceClient::OlderParts BinanceClient::older_parts() const
{
    std::lock_guard<std::mutex> lock(older_parts_mutex);
    return older_parts_;
}

uint64_t BinanceClient::older_parts_version() const
{
    std::lock_guard<std::mutex> lock(older_parts_mutex);
    return older_parts_.version;
}

void BinanceClient::set_older_parts(const std::string& file, std::vector<std::string> paths)
{
    std::lock_guard<std::mutex> lock(older_parts_mutex);
    older_parts_.file = file;
    older_parts_.paths = std::move(paths);
    ++older_parts_.version;
}

void BinanceClient::add_older_parts(const std::string& file, const std::vector<std::string>& newest_first)
{
    std::lock_guard<std::mutex> lock(older_parts_mutex);
    if (older_parts_.file != file)
        return; // the account was left meanwhile
    older_parts_.paths.insert(older_parts_.paths.begin(), newest_first.begin(), newest_first.end());
    ++older_parts_.version;
}

void BinanceClient::relist_older_parts(const std::string& file)
{
    std::vector<std::string> paths = OrderArchive::list_parts(file); // not under the lock: it reads the folder
    std::lock_guard<std::mutex> lock(older_parts_mutex);
    if (older_parts_.file != file)
        return; // the account was left meanwhile
    older_parts_.paths = std::move(paths);
    ++older_parts_.version;
}

void BinanceClient::clear_older_parts(const std::string& file)
{
    std::lock_guard<std::mutex> lock(older_parts_mutex);
    if (older_parts_.file != file)
        return; // the account was left meanwhile
    older_parts_.paths.clear();
    ++older_parts_.version;
}

void BinanceClient::set_archive_policy(const OrderArchive::Policy& policy)
{
    std::lock_guard<std::recursive_mutex> lock(account_mutex);
    archive_policy = policy;
}

void BinanceClient::create_initial_testnet_file(const std::string& name)
{
    PaperFiles::create_initial_testnet_file(GetExeDirectory(), name);
}
