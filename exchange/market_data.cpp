#include "exchange/binance_client.h"
#include "exchange/account_replies.h"
#include "exchange/json_shape.h"
#include "exchange/kline_rows.h"
#include "exchange/symbol_rules.h"
#include "exchange/weight_limit_reply.h"
#include "core/wall_clock.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>

using nlohmann::json;

namespace {

// The rows a klines request asks for ("limit=500").
constexpr size_t kKlinePageRows = 500;

} // namespace

std::vector<Candle> BinanceClient::request_klines(const std::string& symbol, const std::string& query, bool& answered)
{
    answered = false;
    if (symbol_unlisted(symbol)) {
        request_failures.failed(RequestFailures::Klines, symbol, RequestFailure::kNotListed);
        return {};
    }
    AnonLease session(*this);
    const HttpResponse response = public_get(session, "/api/v3/klines", query);
    if (!response.ok()) {
        if (AccountReplies::is_unknown_symbol(response.status, response.body))
            note_unlisted(symbol); // not asked for again while the program runs
        request_failures.failed(RequestFailures::Klines, symbol, RequestFailure::describe(response, rest_gate.is_open()));
        session.mark_for_reconnect();
        return {};
    }
    std::vector<Candle> candles;
    const bool parsed = ParseKlineRows(response.body, candles);
    // Every page is asked with limit=500: more rows than that are no answer to it, and none is taken.
    if (!parsed || candles.size() > kKlinePageRows) {
        if (parsed)
            candles.clear();
        request_failures.failed(RequestFailures::Klines, symbol, RequestFailure::describe(response, true, true));
        session.mark_for_reconnect();
        return candles;
    }
    request_failures.succeeded(RequestFailures::Klines, symbol);
    answered = true;
    return candles;
}

std::vector<Candle> BinanceClient::fetch_rest_klines(const std::string& symbol, const std::string& interval,
                                                     int64_t start_ms, int64_t end_ms)
{
    bool answered = false;
    return fetch_rest_klines(symbol, interval, start_ms, end_ms, answered);
}

std::vector<Candle> BinanceClient::fetch_rest_klines(const std::string& symbol, const std::string& interval,
                                                     int64_t start_ms, int64_t end_ms, bool& answered)
{
    answered = false;
    if (!SymbolRules::is_valid_symbol(symbol) || !SymbolRules::is_valid_interval(interval))
        return {};
    std::string query = "symbol=" + symbol + "&interval=" + interval + "&limit=500";
    if (start_ms >= 1)
        query += "&startTime=" + std::to_string(start_ms);
    if (end_ms >= 1)
        query += "&endTime=" + std::to_string(end_ms);

    std::vector<Candle> candles = request_klines(symbol, query, answered);
    if (!answered)
        return candles; // the rows read so far
    // Without an end time the newest row may still be forming; it is not history yet.
    if (end_ms == 0 && !candles.empty() &&
        wall_clock_ms() < candles.back().open_time + int64_t(interval_to_seconds(interval)) * 1000)
        candles.pop_back();
    return candles;
}

void BinanceClient::fetch_local_depth_snapshot(const std::string& symbol)
{
    // The book has one writer, the sync's consumer: the snapshot goes through it.
    auto snapshot = fetch_depth_snapshot(symbol);
    if (snapshot && order_book_sync.adopt_snapshot(symbol, std::move(*snapshot)))
        order_book_sync.drain();
}

std::vector<FullTickerData> BinanceClient::fetch_all_usdt_tickers()
{
    AnonLease session(*this);
    const HttpResponse response = public_get(session, "/api/v3/ticker/24hr", "");
    if (!response.ok()) {
        session.mark_for_reconnect();
        return {};
    }
    std::vector<FullTickerData> list;
    const json body = json::parse(response.body, nullptr, false);
    try {
        if (body.is_discarded() || !body.is_array())
            throw JsonShape::ShapeError("not an array");
        for (const json& item : body) {
            if (!item.is_object())
                throw JsonShape::ShapeError("not an object");
            const std::string& symbol = JsonShape::text(item.at("symbol"));
            if (symbol.size() < 5 || symbol.compare(symbol.size() - 4, 4, "USDT") != 0)
                continue;
            FullTickerData row;
            row.symbol = symbol;
            row.last_price = JsonShape::decimal(item.at("lastPrice"));
            row.price_decimals = SymbolRules::decimal_precision(JsonShape::text(item.at("lastPrice")));
            row.change_percent = static_cast<float>(JsonShape::decimal(item.at("priceChangePercent")));
            list.push_back(std::move(row));
        }
    } catch (const std::exception&) {
        session.mark_for_reconnect();
        return list; // the rows read so far, unsorted
    }
    std::sort(list.begin(), list.end(),
              [](const FullTickerData& a, const FullTickerData& b) { return a.symbol < b.symbol; });
    return list;
}

std::vector<FullTickerData> BinanceClient::get_all_usdt_tickers_cached()
{
    {
        std::lock_guard<std::mutex> lock(usdt_tickers_mutex);
        if (!usdt_tickers.empty() && std::chrono::steady_clock::now() - usdt_tickers_time < kUsdtTickersTtl)
            return usdt_tickers;
    }
    auto fresh = fetch_all_usdt_tickers();
    std::lock_guard<std::mutex> lock(usdt_tickers_mutex);
    if (!fresh.empty()) {
        usdt_tickers = std::move(fresh);
        usdt_tickers_time = std::chrono::steady_clock::now();
    }
    return usdt_tickers;
}

SymbolInfo BinanceClient::get_symbol_info(const std::string& symbol)
{
    {
        std::lock_guard<std::mutex> lock(symbol_info_mutex);
        auto it = symbol_info_cache.find(symbol);
        if (it != symbol_info_cache.end())
            return it->second;
    }
    SymbolInfo info;
    if (!SymbolRules::is_valid_symbol(symbol))
        return info;
    // One back-off for every caller (the order book's steps, the price decimals of
    // order rows): defaults meanwhile, and nothing at all for a symbol the exchange
    // does not list.
    if (symbol_unlisted(symbol)) {
        request_failures.failed(RequestFailures::TradingRules, symbol, RequestFailure::kNotListed);
        return info;
    }
    if (!rules_may_be_asked(symbol))
        return info; // request_failures keeps the reason of the last request
    auto failed = [&](const HttpResponse& response, bool unreadable) {
        request_failures.failed(RequestFailures::TradingRules, symbol,
                                RequestFailure::describe(response, unreadable || rest_gate.is_open(), unreadable));
        const auto gate_opens = rest_gate.closed_until(); // asked again as the exchange's pause ends
        std::lock_guard<std::mutex> lock(symbol_info_mutex);
        if (AccountReplies::is_unknown_symbol(response.status, response.body))
            rules_refused_.insert(symbol); // the exchange has no rules for it: never asked again
        rules_retry_.failed(symbol, KeyedRetry::Clock::now(), gate_opens);
    };
    AnonLease session(*this);
    const HttpResponse response = public_get(session, "/api/v3/exchangeInfo", "symbol=" + symbol);
    if (!response.ok()) {
        failed(response, false);
        return info; // a refusal keeps the connection
    }
    try {
        const json body = json::parse(response.body);
        // Every exchangeInfo reply states the exchange's weight limits: the pace follows them.
        rest_gate.take_stated_limits(WeightLimitReply::stated(body));
        const json& filters = JsonShape::array_field(JsonShape::element(JsonShape::array_field(body, "symbols"), 0), "filters");
        for (const json& filter : filters) {
            if (!filter.is_object())
                throw JsonShape::ShapeError("not an object");
            const std::string& type = JsonShape::text(filter.at("filterType"));
            if (type == "PRICE_FILTER") {
                const std::string& text = JsonShape::text(filter.at("tickSize"));
                info.tick_size = JsonShape::decimal(filter.at("tickSize"));
                info.price_precision = SymbolRules::decimal_precision(text);
            } else if (type == "LOT_SIZE") {
                const std::string& text = JsonShape::text(filter.at("stepSize"));
                info.step_size = JsonShape::decimal(filter.at("stepSize"));
                info.qty_precision = SymbolRules::decimal_precision(text);
            }
        }
    } catch (const std::exception&) {
        failed(response, true);
        session.mark_for_reconnect();
        return info; // the values read so far, not cached
    }
    request_failures.succeeded(RequestFailures::TradingRules, symbol);
    std::lock_guard<std::mutex> lock(symbol_info_mutex);
    rules_retry_.succeeded(symbol);
    symbol_info_cache[symbol] = info;
    return info;
}

std::vector<double> BinanceClient::grouping_steps_from_tick(double tick)
{
    std::vector<double> steps;
    double step = tick > 0.0 ? tick : 0.01;
    for (int i = 0; i < 7; ++i) {
        steps.push_back(step);
        step *= 10.0;
    }
    return steps;
}

std::vector<double> BinanceClient::get_grouping_options(const std::string& symbol)
{
    // Made from the rules each time: the rules cache is the one place they are kept.
    return grouping_steps_from_tick(get_symbol_info(symbol).tick_size);
}

bool BinanceClient::symbol_unlisted(const std::string& symbol) const
{
    std::lock_guard<std::mutex> lock(unlisted_mutex);
    return unlisted_.count(symbol) != 0;
}

void BinanceClient::note_unlisted(const std::string& symbol)
{
    std::lock_guard<std::mutex> lock(unlisted_mutex);
    unlisted_.insert(symbol);
}

std::set<std::string> BinanceClient::unlisted_symbols() const
{
    std::lock_guard<std::mutex> lock(unlisted_mutex);
    return unlisted_;
}

bool BinanceClient::has_trading_rules(const std::string& symbol)
{
    std::lock_guard<std::mutex> lock(symbol_info_mutex);
    return symbol_info_cache.count(symbol) != 0;
}

std::optional<SymbolInfo> BinanceClient::known_trading_rules(const std::string& symbol)
{
    std::lock_guard<std::mutex> lock(symbol_info_mutex);
    const auto it = symbol_info_cache.find(symbol);
    return it == symbol_info_cache.end() ? std::nullopt : std::optional<SymbolInfo>(it->second);
}

bool BinanceClient::rules_may_be_asked(const std::string& symbol)
{
    if (symbol_unlisted(symbol))
        return false;
    std::lock_guard<std::mutex> lock(symbol_info_mutex);
    return symbol_info_cache.count(symbol) == 0 && rules_refused_.count(symbol) == 0 &&
           rules_retry_.may_ask(symbol, KeyedRetry::Clock::now());
}

namespace {

// A ticker of the connection open now that came within the stream's `fresh`
// (ticker_mutex held by the caller).
bool ticker_live(const TickerData& ticker, uint64_t connection, const StreamStatus& stream,
                 std::chrono::steady_clock::time_point now)
{
    return ticker.connection == connection && stream.fresh_at(ticker.received, now);
}

// How a ticker stands at `now` (ticker_mutex held by the caller).
BinanceClient::PriceStatus ticker_status(const TickerData* ticker, uint64_t connection, const StreamStatus& stream,
                                         std::chrono::steady_clock::time_point now)
{
    using State = BinanceClient::PriceStatus::State;
    BinanceClient::PriceStatus status;
    if (!ticker || !(ticker->last_price > 0.0))
        return status;
    status.last = ticker->last_price;
    status.age = std::chrono::duration_cast<std::chrono::milliseconds>(now - ticker->received);
    if (stream.at(now) != StreamState::Live)
        status.state = State::StreamDown;
    else if (ticker->connection != connection)
        status.state = State::NotStreamed;
    else
        status.state = ticker_live(*ticker, connection, stream, now) ? State::Live : State::Stopped;
    return status;
}

} // namespace

void BinanceClient::update_ticker_cache()
{
    // A strategy runs on live prices only: an entry kept from an earlier connection
    // (a symbol no longer streamed, or one not heard of since a reconnect), or one
    // that has stopped coming, is left out.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(ticker_mutex);
    ticker_cache.clear();
    ticker_silence.clear();
    for (const auto& [symbol, ticker] : tickers) {
        if (ticker_live(ticker, ticker_connection, stream_state, now))
            ticker_cache.emplace_hint(ticker_cache.end(), symbol, ticker);
        else if (ticker.last_price > 0.0)
            ticker_silence.emplace_hint(ticker_silence.end(), symbol,
                                        std::chrono::duration_cast<std::chrono::milliseconds>(now - ticker.received));
    }
}

BinanceClient::PriceStatus BinanceClient::price_status(const std::string& symbol)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(ticker_mutex);
    const auto it = tickers.find(symbol);
    return ticker_status(it == tickers.end() ? nullptr : &it->second, ticker_connection, stream_state, now);
}

std::optional<double> BinanceClient::live_price(const std::string& symbol)
{
    const PriceStatus status = price_status(symbol);
    return status.live() ? std::optional<double>(status.last) : std::nullopt;
}
