// What the UI thread asks of the client without waiting: each read hands its
// network work to the request pool and returns what is there.
#include "exchange/binance_client.h"
#include "exchange/symbol_rules.h"

bool BinanceClient::submit_request(std::function<void()> work)
{
    if (requests_cancelled())
        return false;
    try {
        request_pool.enqueue(std::move(work));
        return true;
    } catch (const std::exception&) {
        return false; // the pool is stopping
    }
}

std::optional<std::vector<double>> BinanceClient::grouping_options_async(const std::string& symbol)
{
    // From the one rules cache, however the rules got there (the desk, the book's
    // decimals, this call): no second cache that another path would not fill.
    const std::optional<SymbolInfo> rules = symbol_info_async(symbol);
    if (!rules)
        return std::nullopt;
    return grouping_steps_from_tick(rules->tick_size);
}

std::optional<SymbolInfo> BinanceClient::symbol_info_async(const std::string& symbol)
{
    if (!SymbolRules::is_valid_symbol(symbol))
        return std::nullopt;
    {
        std::lock_guard<std::mutex> lock(symbol_info_mutex); // a leaf, never held across a request
        auto it = symbol_info_cache.find(symbol);
        if (it != symbol_info_cache.end())
            return it->second;
    }
    if (!rules_may_be_asked(symbol))
        return std::nullopt;
    return symbol_info_async_.get(
        symbol, [this](std::function<void()> task) { return submit_request(std::move(task)); },
        [this, symbol]() -> std::optional<SymbolInfo> {
            const SymbolInfo info = get_symbol_info(symbol);
            std::lock_guard<std::mutex> lock(symbol_info_mutex);
            // Only rules the exchange gave count; defaults after a failure are retried later.
            if (symbol_info_cache.count(symbol) == 0)
                return std::nullopt;
            return info;
        });
}

bool BinanceClient::request_older_history(unsigned n)
{
    if (n == 0 || chart_history_pending_.load() || older_history_busy_.exchange(true))
        return false;
    const bool started = submit_request([this, n] {
        try {
            load_more_history_left(n);
        } catch (...) {
        }
        older_history_busy_ = false;
    });
    if (!started)
        older_history_busy_ = false;
    return started;
}

bool BinanceClient::stop_background_work(std::chrono::milliseconds limit)
{
    const bool idle = wait_background_idle(limit);
    request_pool.shutdown();
    return idle;
}
