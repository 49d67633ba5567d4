// Chart history of the client: switching the chart's symbol and interval, refilling
// it from the candle store and over REST, paging older bars in at the left edge,
// and the kline cache files.
//
// Every write into the chart re-checks history_generation under history_mutex, and
// sync_history bumps the generation under that same lock, so work that a newer
// switch has overtaken can never write into the new chart.
#include "exchange/chart_history.h"

#include "exchange/binance_client.h"
#include "exchange/kline_cache.h"
#include "exchange/symbol_rules.h"
#include "prism/prism_store.h"
#include "prism/prism_types.h"
#include "core/wall_clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr int32_t kStoreBars = 300;       // bars the chart takes from the candle store
constexpr int64_t kBackfillPeriods = 300; // REST start of an empty chart, in intervals back
constexpr size_t kFullPage = 500;         // most bars one klines request returns
constexpr auto kPagePause = std::chrono::milliseconds(80);


int64_t period_ms(const std::string& interval)
{
    return int64_t(interval_to_seconds(interval)) * 1000;
}

bool valid_selection(const std::string& symbol, const std::string& interval)
{
    return SymbolRules::is_valid_symbol(symbol) && SymbolRules::is_valid_interval(interval);
}

// The newest bars of the store, or none when there is no store or it fails.
std::vector<Prism::StoredCandle> store_bars(Prism::PrismStore* store, const std::string& symbol,
                                            Prism::Timeframe tf)
{
    if (!store)
        return {};
    try {
        return store->get_last_n(symbol, tf, kStoreBars);
    } catch (...) {
        return {};
    }
}

} // namespace

// ---- Pure rules ------------------------------------------------------------------

namespace ChartHistory {

std::vector<Candle> from_stored(const std::vector<Prism::StoredCandle>& bars, int64_t tf_ms)
{
    std::vector<Candle> out;
    out.reserve(bars.size());
    for (const auto& b : bars)
        out.push_back(Candle{b.time_ms - tf_ms, b.open, b.high, b.low, b.close, b.volume});
    return out;
}

std::vector<Prism::StoredCandle> to_stored(const std::vector<Candle>& candles, int64_t tf_ms)
{
    std::vector<Prism::StoredCandle> out;
    out.reserve(candles.size());
    for (const auto& c : candles)
        out.push_back(Prism::StoredCandle{c.open_time + tf_ms, c.open, c.high, c.low, c.close, c.volume});
    return out;
}

void merge_page(std::vector<Candle>& chart, const std::vector<Candle>& page, bool replace)
{
    for (const Candle& bar : page) {
        if (chart.empty() || bar.open_time > chart.back().open_time) {
            chart.push_back(bar);
            continue;
        }
        const auto at = std::lower_bound(chart.begin(), chart.end(), bar.open_time,
                                         [](const Candle& c, int64_t t) { return c.open_time < t; });
        if (at != chart.end() && at->open_time == bar.open_time) {
            if (replace)
                *at = bar;
        } else {
            chart.insert(at, bar);
        }
    }
}

std::vector<Candle> bars_before_first(const std::vector<Candle>& chart, const std::vector<Candle>& page)
{
    if (chart.empty())
        return page;
    std::vector<Candle> older;
    for (const Candle& bar : page)
        if (bar.open_time < chart.front().open_time)
            older.push_back(bar);
    return older;
}

bool apply_live_candle_rule(std::vector<Candle>& chart, Candle& live, bool& live_valid, double price,
                            int64_t period_ms, int64_t now_ms)
{
    if (chart.empty() || !(price > 0.0) || period_ms <= 0)
        return false;
    const int64_t b = now_ms - now_ms % period_ms;
    Candle& last = chart.back();
    if (last.open_time < b) {
        live = Candle{b, price, price, price, price, 0.0};
        live_valid = true;
        return true;
    }
    if (last.open_time == b) {
        last.close = price;
        if (price > last.high)
            last.high = price;
        if (price < last.low)
            last.low = price;
        live = last;
        live_valid = true;
        return true;
    }
    return false;
}

// ---- ChartFill ----

void ChartFill::set_waits(std::chrono::milliseconds first, std::chrono::milliseconds cap)
{
    first_wait_ = first;
    max_wait_ = cap;
    retry_ = RetrySchedule(first, cap);
}

void ChartFill::restart(int32_t generation)
{
    ChartFill fresh;
    fresh.set_waits(first_wait_, max_wait_);
    fresh.generation_ = generation;
    *this = fresh;
}

void ChartFill::read_from(int32_t generation, int64_t open_time)
{
    if (generation == generation_)
        from_ = open_time;
}

bool ChartFill::claim(int32_t generation)
{
    if (!pending(generation) || reading_)
        return false;
    reading_ = true;
    claimed_ = true;
    return true;
}

bool ChartFill::claim_due(int32_t generation, Clock::time_point now)
{
    if (!pending(generation) || reading_ || !(now_ || (failed_ && retry_.due(now))))
        return false;
    reading_ = true;
    claimed_ = true;
    now_ = false;
    return true;
}

void ChartFill::finished(int32_t generation, bool complete, Clock::time_point now, Clock::time_point gate_opens)
{
    if (generation != generation_ || !reading_)
        return;
    reading_ = false;
    if (!complete) {
        failed_ = true;
        retry_.failed(now, gate_opens);
        now_ = again_;
        again_ = false;
        return;
    }
    failed_ = false;
    retry_.succeeded();
    pending_ = again_;
    now_ = again_;
    again_ = false;
}

void ChartFill::reconnected(int32_t generation, std::optional<int64_t> last_open, int64_t period,
                            int64_t current_open)
{
    if (generation != generation_)
        return;
    const bool bars_missed = last_open && *last_open + period < current_open;
    if (reading_) {
        // The read under way may have asked while the exchange was still away.
        again_ = again_ || bars_missed || failed_;
        return;
    }
    if (bars_missed && !pending_) {
        pending_ = true;
        from_ = *last_open;
    }
    if (pending_)
        now_ = true;
}

int64_t read_start(const std::vector<Candle>& bars, int64_t period, size_t warm)
{
    if (bars.empty() || bars.size() < warm)
        return ChartFill::kFromScratch;
    for (size_t i = 1; i < bars.size(); ++i)
        if (bars[i].open_time - bars[i - 1].open_time > period)
            return bars[i - 1].open_time;
    return bars.back().open_time;
}

} // namespace ChartHistory

// ---- Switching the chart -----------------------------------------------------------

void BinanceClient::sync_history(const std::string& symbol, const std::string& interval)
{
    // Names from outside go into URLs, stream names and file names: refuse anything else.
    if (!valid_selection(symbol, interval))
        return;
    int32_t generation = 0;
    bool symbol_changed = false;
    {
        std::lock_guard<std::mutex> lock(history_mutex);
        // Bumped under the chart lock, so a writer that checks the generation under the
        // lock never pairs an old generation with the new symbol or interval.
        generation = ++history_generation;
        symbol_changed = symbol != current_symbol;
        const bool interval_changed = interval != current_interval;
        current_symbol = symbol;
        current_interval = interval;
        if (symbol_changed || interval_changed) {
            history.clear();
            live_candle_valid = false;
            ++history_version; // the chart must not keep showing the previous selection
            stream_restart = true;
        }
        // The same selection again (an account applied anew) keeps what its reads
        // reached: bars the stream added after a hole, or instead of the history
        // still missing, do not count as read.
        const int64_t read_until = chart_fill.from();
        chart_fill.restart(generation);
        if (!history.empty())
            chart_fill.read_from(generation, read_until);
        note_chart_fill();
        if (symbol_changed) {
            // The new symbol's price as the latest connection delivered it (dimmed
            // while that connection is lost); one kept from an earlier connection, a
            // stream no longer subscribed, is not its price now.
            double price = 0.0;
            {
                std::lock_guard<std::mutex> ticker_lock(ticker_mutex);
                auto it = tickers.find(symbol);
                if (it != tickers.end() && it->second.connection == ticker_connection)
                    price = it->second.last_price;
            }
            last_price = price;
            // The book starts over through its sync (its one writer), under the chart
            // lock so that switches on two threads leave it on the chart's symbol.
            order_book_sync.reset(ob_active.load() ? symbol : std::string(), true);
        }
    }
    if (symbol_changed)
        order_book_sync.request_snapshot(); // nothing while maintenance is off
    start_background([this, generation, symbol, interval] { fill_chart_from_store(symbol, interval, generation); });
}

void BinanceClient::fill_chart_from_store(const std::string& symbol, const std::string& interval,
                                          int32_t generation)
{
    if (!valid_selection(symbol, interval))
        return;
    const Prism::Timeframe tf = Prism::parse_tf(interval);
    const auto bars = store_bars(candle_store, symbol, tf);
    int32_t g = generation;
    {
        std::lock_guard<std::mutex> lock(history_mutex);
        if (g < 0) {
            // No generation given (start-up): take the current one, unless the chart has
            // already been switched away from this symbol and interval.
            if (current_symbol != symbol || current_interval != interval)
                return;
            g = history_generation.load();
        } else if (history_generation.load() != g) {
            return;
        }
        // A retry that the stream's opening started may have read already: its bars stay.
        if (!bars.empty() && chart_fill.unread(g)) {
            history = ChartHistory::from_stored(bars, Prism::tf_ms(tf));
            chart_fill.read_from(g, ChartHistory::read_start(history, Prism::tf_ms(tf), kStoreBars));
            live_candle_valid = false;
            ChartHistory::apply_live_candle_rule(history, live_candle, live_candle_valid, last_price.load(),
                                                 period_ms(interval), wall_clock_ms());
            ++history_version;
        }
    }
    sync_tf_history_bg(symbol, interval, g);
}

void BinanceClient::sync_tf_history_bg(const std::string& symbol, const std::string& interval, int32_t generation)
{
    if (!valid_selection(symbol, interval))
        return;
    {
        std::lock_guard<std::mutex> lock(history_mutex);
        if (history_generation.load() != generation || !chart_fill.claim(generation))
            return; // overtaken, read already, or a retry reads it now
    }
    read_chart_history(symbol, interval, generation);
}

void BinanceClient::read_chart_history(const std::string& symbol, const std::string& interval, int32_t generation)
{
    bool complete = false;
    try {
        complete = read_chart_pages(symbol, interval, generation);
    } catch (...) {
        // counted as a failed read: asked again on the back-off
    }
    // The exchange does not list the symbol: there is no history to ask for again.
    complete = complete || symbol_unlisted(symbol);
    // Turned away while the exchange's pause runs: asked again as it ends, before an account read.
    const auto gate_opens = rest_gate.closed_until();
    std::lock_guard<std::mutex> lock(history_mutex);
    chart_fill.finished(generation, complete, std::chrono::steady_clock::now(), gate_opens);
    note_chart_fill();
}

bool BinanceClient::read_chart_pages(const std::string& symbol, const std::string& interval, int32_t generation)
{
    const int64_t now = wall_clock_ms();
    const int64_t period = period_ms(interval);
    const Prism::Timeframe tf = Prism::parse_tf(interval);
    const int64_t tf_ms = Prism::tf_ms(tf);
    auto current = [&] { return history_generation.load() == generation; };

    int64_t from = ChartHistory::ChartFill::kFromScratch;
    {
        std::lock_guard<std::mutex> lock(history_mutex);
        if (!current())
            return false;
        from = chart_fill.from();
    }
    if (from == ChartHistory::ChartFill::kFromScratch) {
        // Nothing read yet: the store may have been filled since (bootstrap). Its bars
        // go in around whatever the chart holds meanwhile, which is as new or newer.
        const auto bars = ChartHistory::from_stored(store_bars(candle_store, symbol, tf), tf_ms);
        if (!bars.empty()) {
            std::lock_guard<std::mutex> lock(history_mutex);
            if (!current())
                return false;
            ChartHistory::merge_page(history, bars, false);
            ++history_version;
            from = ChartHistory::read_start(bars, tf_ms, kStoreBars);
            chart_fill.read_from(generation, from);
        }
    }
    int64_t start = from == ChartHistory::ChartFill::kFromScratch ? now - kBackfillPeriods * period : from;

    bool merged = false;
    bool complete = false;
    while (running.load() && current()) {
        bool answered = false;
        const auto page = fetch_rest_klines(symbol, interval, start, 0, answered);
        if (page.empty()) {
            complete = answered; // the exchange has nothing after `start`
            break;
        }
        {
            std::lock_guard<std::mutex> lock(history_mutex);
            if (!current())
                break;
            ChartHistory::merge_page(history, page);
            chart_fill.read_from(generation, page.back().open_time);
            ++history_version;
        }
        merged = true;
        const int64_t next = page.back().open_time;
        // A full page that ends well before now means there is more to fetch; a page
        // that does not move forward would only repeat itself.
        if (page.size() < kFullPage || next >= now - period || next <= start) {
            complete = true;
            break;
        }
        start = next;
        std::this_thread::sleep_for(kPagePause);
    }
    if (!merged)
        return complete;

    std::vector<Prism::StoredCandle> records;
    {
        std::lock_guard<std::mutex> lock(history_mutex);
        if (!current())
            return complete;
        records = ChartHistory::to_stored(history, tf_ms);
    }
    if (candle_store) {
        try {
            candle_store->put_history(symbol, tf, records);
        } catch (...) {
            // The store keeps what it had; the chart is complete either way.
        }
    }
    std::lock_guard<std::mutex> lock(history_mutex);
    if (current())
        ChartHistory::apply_live_candle_rule(history, live_candle, live_candle_valid, last_price.load(), period, wall_clock_ms());
    return complete;
}

// ---- Retries -------------------------------------------------------------------------

void BinanceClient::note_chart_fill()
{
    chart_history_retrying_ = chart_fill.retrying(history_generation.load());
    chart_history_pending_ = chart_fill.pending(history_generation.load());
}

void BinanceClient::retry_chart_history_if_due()
{
    std::string symbol;
    std::string interval;
    int32_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(history_mutex);
        generation = history_generation.load();
        if (!chart_fill.claim_due(generation, std::chrono::steady_clock::now()))
            return;
        symbol = current_symbol;
        interval = current_interval;
    }
    const bool started = running.load() && start_background([this, symbol, interval, generation] {
        read_chart_history(symbol, interval, generation);
    });
    if (!started) {
        std::lock_guard<std::mutex> lock(history_mutex);
        chart_fill.finished(generation, false, std::chrono::steady_clock::now());
        note_chart_fill();
    }
}

void BinanceClient::chart_stream_reopened()
{
    {
        std::lock_guard<std::mutex> lock(history_mutex);
        const int64_t period = period_ms(current_interval);
        const int64_t now = wall_clock_ms();
        std::optional<int64_t> last_open;
        if (!history.empty())
            last_open = history.back().open_time;
        chart_fill.reconnected(history_generation.load(), last_open, period, now - now % period);
        note_chart_fill();
    }
    retry_chart_history_if_due();
}

// ---- Older history at the left edge ------------------------------------------------

std::vector<Candle> BinanceClient::fetch_older_klines(const std::string& symbol, const std::string& interval,
                                                      int64_t end_ms, bool& answered)
{
    answered = false;
    if (!valid_selection(symbol, interval))
        return {};
    if (end_ms < 1) { // nothing opens before the epoch
        answered = true;
        return {};
    }
    // Rows of a malformed reply are not an answer about what exists: `answered` stays false.
    const std::string query =
        "symbol=" + symbol + "&interval=" + interval + "&limit=500&endTime=" + std::to_string(end_ms);
    return request_klines(symbol, query, answered);
}

bool BinanceClient::load_more_history_left(unsigned n)
{
    if (n == 0)
        return false;
    std::string symbol;
    std::string interval;
    int64_t first = 0;
    int32_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(history_mutex);
        if (history.empty())
            return false;
        first = history.front().open_time;
        symbol = current_symbol;
        interval = current_interval;
        generation = history_generation.load();
        // The exchange has already said there is nothing before this chart's start.
        auto known = history_start.find({symbol, interval});
        if (known != history_start.end() && first <= known->second)
            return false;
    }

    bool answered = false;
    const auto page = fetch_older_klines(symbol, interval, first - 1, answered);

    std::vector<Candle> snapshot;
    {
        std::lock_guard<std::mutex> lock(history_mutex);
        if (history_generation.load() != generation || current_symbol != symbol || current_interval != interval)
            return false;
        if (page.empty()) {
            if (answered)
                history_start[{symbol, interval}] = first;
            return false;
        }
        const auto older = ChartHistory::bars_before_first(history, page);
        if (older.empty())
            return false;
        history.insert(history.begin(), older.begin(), older.end());
        ++history_version;
        snapshot = history;
    }
    // Written from a copy, so the network thread is not kept from the chart by disk I/O.
    save_to_bin(KlineCache::path_for(symbol, interval), snapshot);
    return true;
}

// ---- Kline cache files ------------------------------------------------------------

void BinanceClient::save_to_bin(const std::string& path, const std::vector<Candle>& candles)
{
    KlineCache::write(path, candles); // a cache that cannot be written is simply skipped
}

void BinanceClient::load_from_bin(const std::string& path, std::vector<Candle>& candles)
{
    KlineCache::read(path, candles);
}

// ---- Background threads -------------------------------------------------------------

bool BinanceClient::wait_background_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(background_mutex);
    return background_done.wait_for(lock, timeout, [this] { return background_count == 0; });
}
