// ctest-libs: exchange test_support
// ctest-labels: tsan asan
// The client's REST transport and market-data requests against the local test exchange.
#include "core/candle_gate.h"
#include "exchange/binance_client.h"
#include "tests/support/exchange_fixture.h"

#include <boost/beast/version.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <functional>
#include <future>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace {

// Drives the exchange client against a local TLS test exchange supplied by ExchangeFixture (its
// `exchange`, `client` and `ca` members) and checks both what reaches the wire and what comes
// back. Each test scripts replies on the exchange, calls the client, then compares the exchange's
// record of requests, connections, handshakes and SNI names with the client's results, failure
// reasons and caches. Requests covers targets, parsing, caches, the rules back-off and unlisted
// symbols. RateLimits runs the REST gate on a clock the test sets, and Transport covers the pooled
// sessions. The plain TESTs build their own CA, exchange and client to check TLS trust and
// time-outs; now_ms and closed_hours build hour-aligned candles, and bounded keeps a blocking call
// from hanging the run.
int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Milliseconds per hour, 3,600,000; candle open times and the forming-bar checks are whole
// multiples of it.
constexpr int64_t kHour = 3600 * 1000;

// Closed hourly candles ending well before now.
std::vector<Candle> closed_hours(int count)
{
    // Integer division truncates to the start of the current hour, so the first bar opens count+10
    // hours before it: with count 3 and current hour H the bars open at H-13, H-12 and H-11. Each
    // has been closed for at least ten hours, so the client's dropping of a forming bar never
    // touches them.
    const int64_t first = (now_ms() / kHour - 10 - count) * kHour;
    std::vector<Candle> out;
    for (int i = 0; i < count; ++i) {
        // Each bar is valid and distinct: for i = 0 it is open 100, high 102.5, low 98.75, close
        // 100.5, volume 10. The offsets are halves and quarters, which a double holds exactly.
        const double base = 100.0 + i;
        out.push_back(Candle{first + i * kHour, base, base + 2.5, base - 1.25, base + 0.5, 10.0 + i});
    }
    return out;
}

// Runs `f` on another thread and fails the test instead of hanging when it does not return.
template <class F>
auto bounded(F f, std::chrono::seconds limit = 20s)
{
    // std::launch::async forces a new thread, so the wait below times the call itself. On time-out
    // the failure is recorded without stopping the test, and the future is still handed back for
    // the caller's get().
    auto future = std::async(std::launch::async, std::move(f));
    if (future.wait_for(limit) != std::future_status::ready)
        ADD_FAILURE() << "call did not return within " << limit.count() << " s";
    return future;
}

// ---- Requests: targets, headers, parsing ------------------------------------------

class Requests : public ExchangeFixture {
protected:
    // Polls `pred` while the client's workers read (at most 30 s).
    static bool eventually(const std::function<bool()>& pred)
    {
        // The deadline is on steady_clock, so wall-clock changes cannot shorten it; with 20 ms
        // naps that is up to about 1,500 checks, and the first true result ends the wait.
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
            if (pred())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

TEST_F(Requests, KlinesTargetHeadersAndRows)
{
    // Three closed bars are served and must come back field for field, in order.
    const auto candles = closed_hours(3);
    exchange->set_klines("BTCUSDT", "1h", candles);

    // A start of 0 and an end of 0 mean no bounds: the target carries only symbol, interval and
    // the fixed limit=500.
    const auto got = client->fetch_rest_klines("BTCUSDT", "1h", 0, 0);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].open_time, candles[i].open_time);
        EXPECT_DOUBLE_EQ(got[i].open, candles[i].open);
        EXPECT_DOUBLE_EQ(got[i].high, candles[i].high);
        EXPECT_DOUBLE_EQ(got[i].low, candles[i].low);
        EXPECT_DOUBLE_EQ(got[i].close, candles[i].close);
        EXPECT_DOUBLE_EQ(got[i].volume, candles[i].volume);
    }

    // These three calls check how bounds enter the query: both appear when both are set, only
    // endTime appears for a start of 0, and only startTime appears for an end of -1. So 0 and -1
    // both count as no end.
    client->fetch_rest_klines("BTCUSDT", "1h", 1000, 2000);
    client->fetch_rest_klines("BTCUSDT", "1h", 0, 5);
    client->fetch_rest_klines("BTCUSDT", "1h", 7, -1);

    const auto requests = exchange->requests_to("/api/v3/klines");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=500");
    EXPECT_EQ(requests[1].target, "/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=500&startTime=1000&endTime=2000");
    EXPECT_EQ(requests[2].target, "/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=500&endTime=5");
    EXPECT_EQ(requests[3].target, "/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=500&startTime=7");
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    // The Host header carries the test exchange's port and the user agent is Beast's version
    // string. No Connection header means HTTP/1.1 keep-alive, and market data goes unsigned, with
    // no API key header.
    EXPECT_EQ(r.header("host"), "localhost:" + std::to_string(exchange->port()));
    EXPECT_EQ(r.header("user-agent"), BOOST_BEAST_VERSION_STRING);
    EXPECT_EQ(r.header("connection"), ""); // HTTP/1.1 keep-alive: no "close"
    EXPECT_EQ(r.header("x-mbx-apikey"), "");
    // One SNI name per TLS handshake, each "localhost", however many connections the four requests
    // opened.
    EXPECT_EQ(exchange->server_names(), std::vector<std::string>(exchange->handshake_count(), "localhost"));
}

TEST_F(Requests, KlinesWithoutEndDropTheFormingBarOnly)
{
    auto candles = closed_hours(2);
    // Start of the current hour: a bar opening here has not closed yet.
    const int64_t this_hour = now_ms() / kHour * kHour;
    candles.push_back(Candle{this_hour, 1, 2, 0.5, 1.5, 3}); // still forming (unless the hour just turned)
    exchange->set_klines("BTCUSDT", "1h", candles);

    auto open_end = client->fetch_rest_klines("BTCUSDT", "1h", 0, 0);
    // If the hour rolled over during the request, the bar has closed and may rightly be kept, so
    // the two-bar check runs only while the hour is unchanged.
    if (now_ms() / kHour * kHour == this_hour) { // the hour did not turn during the request
        ASSERT_EQ(open_end.size(), 2u);
        EXPECT_EQ(open_end.back().open_time, candles[1].open_time);
    }
    // An end an hour past now asks for the range explicitly, and the still-forming bar comes back
    // as the third row.
    auto with_end = client->fetch_rest_klines("BTCUSDT", "1h", 0, now_ms() + kHour);
    ASSERT_EQ(with_end.size(), 3u);
    EXPECT_EQ(with_end.back().open_time, this_hour);

    // A closed newest bar is kept.
    exchange->set_klines("BTCUSDT", "1h", closed_hours(2));
    // With both bars closed nothing is dropped: the client removes the newest bar only while it is
    // still forming, not the last row as such.
    EXPECT_EQ(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(), 2u);
}

TEST_F(Requests, KlineRowsTheCandleGateRefusesAreSkippedAndCounted)
{
    // t is an open time well in the past, so every row below is a closed bar.
    const int64_t t = closed_hours(1)[0].open_time;
    // Builds one kline row: the numeric open time t + i hours, then open, high, low, close and
    // volume as quoted strings.
    auto row = [t](int i, const char* o, const char* h, const char* l, const char* c, const char* v) {
        return "[" + std::to_string(t + i * kHour) + ",\"" + o + "\",\"" + h + "\",\"" + l + "\",\"" + c + "\",\"" + v +
               "\"]";
    };
    // Seven rows, of which 0 and 6 are sound bars. Row 1 is all zeros, row 2 has a negative open
    // and low, row 3 uses 1e308, row 4 uses the smallest subnormal double, and row 5 has its high
    // below its low.
    exchange->script("/api/v3/klines", Action::body("[" + row(0, "10", "12", "9", "11", "1") + "," +
                                                     row(1, "0", "0", "0", "0", "0") + "," +
                                                     row(2, "-1", "1", "-2", "0.5", "1") + "," +
                                                     row(3, "1e308", "1e308", "1e308", "1e308", "1") + "," +
                                                     row(4, "4.9e-324", "4.9e-324", "4.9e-324", "4.9e-324", "1") + "," +
                                                     row(5, "10", "9", "11", "10", "1") + "," +
                                                     row(6, "11", "13", "10", "12", "2") + "]"));
    // The refusal counter is read through the class rather than this client, so the test checks a
    // before-and-after difference, not an absolute value.
    const uint64_t refused_before = CandleGate::refused_count();
    const auto got = client->fetch_rest_klines("BTCUSDT", "1h", 0, t + 7 * kHour);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].open_time, t);
    EXPECT_EQ(got[1].open_time, t + 6 * kHour);
    // Rows 1 to 5 are refused, each counted once.
    EXPECT_EQ(CandleGate::refused_count() - refused_before, 5u);
}

// The rate-limit gate on a clock of the test's own, its windows starting at the
// test's start: `at(ms)` moves it.
class RateLimits : public ExchangeFixture {
protected:
    // The members start_ and now_ are initialised before this body runs, so the lambda sees both.
    // It captures the shared_ptr rather than this, which keeps the counter alive for as long as
    // the gate holds the clock.
    RateLimits()
    {
        // The gate's now is start_ plus the milliseconds the test sets. start_ is also passed as
        // the origin its windows count from, so at(0) is the very start of a window.
        client->rest_gate.set_clock([start = start_, now = now_] { return start + std::chrono::milliseconds(now->load()); },
                                    start_);
        exchange->set_klines("BTCUSDT", "1h", closed_hours(2));
    }
    // Moves the gate's clock to ms milliseconds after start_; nothing else advances it.
    void at(int64_t ms) { now_->store(ms); }
    // The moments, every `step` ms of [0, `until`), at which a caller asking for candles
    // reached the exchange.
    std::vector<int64_t> sent_at(int64_t from, int64_t until, int64_t step)
    {
        std::vector<int64_t> out;
        for (int64_t ms = from; ms < until; ms += step) {
            at(ms);
            const size_t before = exchange->requests().size();
            client->fetch_rest_klines("BTCUSDT", "1h", 0, 0);
            client->get_symbol_info("ETHUSDT"); // another endpoint of the same host waits too
            if (exchange->requests().size() > before)
                out.push_back(ms);
        }
        return out;
    }

    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(0);
};

// A refusal closes the host for its Retry-After; then one request goes first, and
// each further refusal in a row keeps it closed at least twice as long as the pause
// before.
TEST_F(RateLimits, A429ClosesTheHostForItsRetryAfterAndRefusalsInARowForTwiceTheLast)
{
    // Every klines reply is a 429 with Retry-After 2 s. The refusal at 0 closes the host for 2 s;
    // at 2000 one request goes out and is refused, closing it for 4 s until 6000, then for 8 s
    // until 14000. The next pause, 16 s, would end at 30000, past the loop. At each opening the
    // klines call goes first and is refused again, so exchangeInfo is never reached.
    exchange->set_default_action("/api/v3/klines", Action::rate_limited(429, "2"));
    EXPECT_EQ(sent_at(0, 15000, 100), (std::vector<int64_t>{0, 2000, 6000, 14000}));
    EXPECT_TRUE(exchange->requests_to("/api/v3/exchangeInfo").empty());
}

// Without a Retry-After the host stays closed until the window's reset (and its
// margin) has passed, refusals in a row at least twice as long each time; once the
// client has gone long without one, a refusal waits for the reset again.
TEST_F(RateLimits, WithoutRetryAfterTheHostWaitsForTheResetAndRefusalsInARowForTwiceTheLast)
{
    // A 418 carries no Retry-After. The first opening, at 61000, is 1 s past the 60000 ms mark
    // counted from start_. The next pause is at least twice 61 s, which with 1 s ticks gives
    // 183000, and the one after could not end before 427000, past 300000.
    exchange->set_default_action("/api/v3/klines", Action::status(418));
    EXPECT_EQ(sent_at(0, 300000, 1000), (std::vector<int64_t>{0, 61000, 183000}));

    // Served again long after the last refusal, so the run of refusals has ended.
    exchange->clear_default_action("/api/v3/klines");
    at(1000000);
    EXPECT_EQ(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(), 2u);
    // script answers only the next request, as the later successes show: here a single 429 without
    // Retry-After, at 1000000.
    exchange->script("/api/v3/klines", Action::status(429));
    client->fetch_rest_klines("BTCUSDT", "1h", 0, 0);
    // 1020900 falls before 1021000, which is 1 s past 1020000, the next multiple of 60000 ms from
    // start_. The host waits for that reset rather than twice the earlier 122 s, so this call
    // returns empty without sending anything.
    at(1020900);
    EXPECT_TRUE(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).empty());
    at(1021000);
    // The host is open again at 1021000 and the scripted 429 is spent, so the two bars come back.
    EXPECT_EQ(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(), 2u);
}

// Each endpoint's reply is capped at what it can legitimately send: a klines reply
// far larger than 500 rows is refused whole (no memory for a 50 MB answer).
TEST_F(Requests, AReplyLargerThanItsEndpointCanSendIsRefused)
{
    // t is the open time of a closed bar; the rows count backward from it an hour at a time.
    const int64_t t = closed_hours(1)[0].open_time;
    std::string body = "[";
    // With the extra kline columns each row is about 110 bytes, so 12000 rows pass 1 MiB, as the
    // assertion checks. That is far more than the 500 rows a klines request asks for.
    for (int i = 0; i < 12000; ++i) { // about 1.3 MB
        if (i > 0)
            body += ',';
        body += '[';
        body += std::to_string(t - i * kHour);
        body += R"(,"100.00000000","101.00000000","99.00000000","100.50000000","12.00000000",1,"0",1,"0","0","0"])";
    }
    body += "]";
    ASSERT_GT(body.size(), 1024u * 1024u);
    exchange->script("/api/v3/klines", Action::body(body));
    // The oversized reply yields no candles at all, not its first rows.
    EXPECT_TRUE(client->fetch_rest_klines("BTCUSDT", "1h", 0, t + kHour).empty());
    exchange->set_klines("BTCUSDT", "1h", closed_hours(2));
    EXPECT_EQ(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(), 2u); // the session recovers
}

TEST_F(Requests, DepthSnapshotReplacesTheBook)
{
    {
        // Stale state, set under the book's own mutex: a bid at 1.0 and update id 5, which the
        // snapshot must replace rather than merge with.
        std::lock_guard<std::mutex> lock(client->order_book.mutex);
        client->order_book.bids[1.0] = 9.0; // left over from another symbol
        client->order_book_update_id = 5;
    }
    // The bids list 100.50 twice, first with 1.0 and then with 3.0; the asks are given out of
    // price order to check the book's own ordering.
    exchange->set_depth("ETHUSDT", 777, {{"100.50", "1.0"}, {"101.00", "2.0"}, {"100.50", "3.0"}},
                        {{"102.00", "4.0"}, {"101.50", "0.5"}});
    client->fetch_local_depth_snapshot("ETHUSDT");

    const auto requests = exchange->requests_to("/api/v3/depth");
    ASSERT_EQ(requests.size(), 1u);
    // Depth is asked with limit=1000 and no other parameters.
    EXPECT_EQ(requests[0].target, "/api/v3/depth?symbol=ETHUSDT&limit=1000");

    std::lock_guard<std::mutex> lock(client->order_book.mutex);
    // The snapshot's lastUpdateId, 777, replaces the old 5, and the stale 1.0 bid is gone, leaving
    // two bid levels.
    EXPECT_EQ(client->order_book_update_id, 777);
    ASSERT_EQ(client->order_book.bids.size(), 2u);
    EXPECT_EQ(client->order_book.bids.begin()->first, 101.0); // highest first
    EXPECT_EQ(client->order_book.bids.at(100.5), 3.0);         // the later row wins
    ASSERT_EQ(client->order_book.asks.size(), 2u);
    EXPECT_EQ(client->order_book.asks.begin()->first, 101.5); // lowest first
    EXPECT_EQ(client->order_book.asks.at(102.0), 4.0);
}

TEST_F(Requests, TickerListKeepsUsdtPairsSortedBySymbol)
{
    // Six tickers. Only symbols that end in USDT with something before it are kept: USDT alone,
    // ETHBTC and USDTBRL are dropped, and the one-letter XUSDT stays.
    exchange->set_tickers({{"ETHUSDT", "2000.50000000", "-1.250"},
                           {"USDT", "1.00000000", "0.000"},
                           {"ETHBTC", "0.05000000", "0.100"},
                           {"USDTBRL", "5.00000000", "0.200"},
                           {"BTCUSDT", "42000.01000000", "3.500"},
                           {"XUSDT", "0.10000000", "7.000"}});
    const auto list = client->fetch_all_usdt_tickers();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].symbol, "BTCUSDT");
    // Prices and changes are parsed from strings into floats, so EXPECT_FLOAT_EQ is the fitting
    // check.
    EXPECT_FLOAT_EQ(list[0].last_price, 42000.01f);
    EXPECT_FLOAT_EQ(list[0].change_percent, 3.5f);
    EXPECT_EQ(list[1].symbol, "ETHUSDT");
    EXPECT_FLOAT_EQ(list[1].change_percent, -1.25f);
    EXPECT_EQ(list[2].symbol, "XUSDT");
    // The 24-hour ticker list is asked for with no query: one call covers every symbol.
    EXPECT_EQ(exchange->requests_to("/api/v3/ticker/24hr").at(0).target, "/api/v3/ticker/24hr");
}

TEST_F(Requests, TickerListCacheServesThirtySecondsAndSurvivesAnEmptyFetch)
{
    exchange->set_tickers({{"BTCUSDT", "1.0", "0.0"}});
    // The first call fetches and caches one ticker. The second, within kUsdtTickersTtl, is served
    // from the cache even though the exchange now has two.
    EXPECT_EQ(client->get_all_usdt_tickers_cached().size(), 1u);
    exchange->set_tickers({{"BTCUSDT", "1.0", "0.0"}, {"ETHUSDT", "2.0", "0.0"}});
    EXPECT_EQ(client->get_all_usdt_tickers_cached().size(), 1u); // still cached
    EXPECT_EQ(exchange->requests_to("/api/v3/ticker/24hr").size(), 1u);

    auto expire = [&] {
        std::lock_guard<std::mutex> lock(client->usdt_tickers_mutex);
        // Ages the cache past its time-to-live, under the same mutex the client uses for it.
        client->usdt_tickers_time -= BinanceClient::kUsdtTickersTtl + 1s;
    };
    expire();
    exchange->script("/api/v3/ticker/24hr", Action::status(500));
    // Request 2 fails with a 500, and the cached single ticker is returned rather than an empty
    // list.
    EXPECT_EQ(client->get_all_usdt_tickers_cached().size(), 1u); // the failed fetch keeps the old list
    EXPECT_EQ(client->get_all_usdt_tickers_cached().size(), 2u); // its time was not renewed: fetched again
    EXPECT_EQ(exchange->requests_to("/api/v3/ticker/24hr").size(), 3u);
}

TEST_F(Requests, TradingRulesAndGroupingSteps)
{
    // The rule strings as the exchange sends them, with the values and decimal counts they must
    // parse to.
    struct Case {
        const char* symbol;
        const char* tick;
        const char* step;
        double tick_value;
        int price_precision;
        double step_value;
        int qty_precision;
    };
    // Precision is the number of decimal places in the size: 0.01 gives 2, 1e-8 gives 8 and 1.0
    // gives 0. Tick and lot step are parsed independently.
    const Case cases[] = {
        {"BTCUSDT", "0.01000000", "0.00001000", 0.01, 2, 1e-5, 5},
        {"SHIBUSDT", "0.00000001", "1.00000000", 1e-8, 8, 1.0, 0},
        {"ETHUSDT", "0.10000000", "0.00010000", 0.1, 1, 1e-4, 4},
    };
    for (const auto& c : cases) {
        exchange->set_symbol_rules(c.symbol, c.tick, c.step);
        const SymbolInfo info = client->get_symbol_info(c.symbol);
        EXPECT_DOUBLE_EQ(info.tick_size, c.tick_value) << c.symbol;
        EXPECT_EQ(info.price_precision, c.price_precision) << c.symbol;
        EXPECT_DOUBLE_EQ(info.step_size, c.step_value) << c.symbol;
        EXPECT_EQ(info.qty_precision, c.qty_precision) << c.symbol;
    }
    // Rules are asked per symbol, with symbol= in the query.
    EXPECT_EQ(exchange->requests_to("/api/v3/exchangeInfo").at(0).target, "/api/v3/exchangeInfo?symbol=BTCUSDT");

    const auto steps = client->get_grouping_options("BTCUSDT");
    // Grouping steps are the tick times 10^k for k = 0..6, from 0.01 up to 10000 for BTCUSDT.
    const double expected[] = {0.01, 0.1, 1, 10, 100, 1000, 10000};
    ASSERT_EQ(steps.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_NEAR(steps[i], expected[i], expected[i] * 1e-12);
    client->get_symbol_info("BTCUSDT");
    client->get_grouping_options("BTCUSDT");
    EXPECT_EQ(exchange->requests_to("/api/v3/exchangeInfo").size(), 3u); // all cached after the first look-up
}

TEST_F(Requests, FailedRulesGiveUncachedDefaultsAndAReasonAndWaitForTheBackOff)
{
    // The exchange has rules for ETHUSDT, but its next reply is a 503, so this look-up fails.
    exchange->set_symbol_rules("ETHUSDT", "0.01000000", "0.00010000");
    exchange->script("/api/v3/exchangeInfo", Action::status(503));
    const SymbolInfo info = client->get_symbol_info("ETHUSDT");
    // On failure every field falls back to a tick and step of 1e-8 with 8 decimals.
    EXPECT_EQ(info.tick_size, 1e-8);
    EXPECT_EQ(info.step_size, 1e-8);
    EXPECT_EQ(info.price_precision, 8);
    EXPECT_EQ(info.qty_precision, 8);
    EXPECT_EQ(client->request_failures.last(RequestFailures::TradingRules, "ETHUSDT"), "the exchange answered HTTP 503");

    // Within the back-off every caller gets the defaults, uncached, and nothing is sent.
    const auto steps = client->get_grouping_options("ETHUSDT");
    ASSERT_EQ(steps.size(), 7u);
    // The defaults' steps run from 1e-8 times 10^0 to 1e-8 times 10^6, so the last one is 0.01.
    EXPECT_DOUBLE_EQ(steps.front(), 1e-8);
    EXPECT_NEAR(steps.back(), 0.01, 1e-15);
    client->get_symbol_info("ETHUSDT");
    // Neither the blocking calls above nor these queries cache the defaults or ask again while the
    // back-off runs.
    EXPECT_FALSE(client->has_trading_rules("ETHUSDT"));
    EXPECT_FALSE(client->rules_may_be_asked("ETHUSDT"));
    EXPECT_EQ(client->symbol_info_async("ETHUSDT"), std::nullopt);
    EXPECT_EQ(client->grouping_options_async("ETHUSDT"), std::nullopt);
    std::this_thread::sleep_for(100ms); // anything handed to the pool would have gone out by now
    EXPECT_EQ(exchange->requests_to("/api/v3/exchangeInfo").size(), 1u);
}

// A symbol the exchange does not know ("Invalid symbol") is said as such and never
// asked for again: its rules, once refused; after its candles were refused, not its
// candles, rules or depth either, whoever asks.
TEST_F(Requests, ASymbolTheExchangeDoesNotListIsNotAskedForAgain)
{
    const SymbolInfo info = client->get_symbol_info("NOPEUSDT"); // the exchange answers 400 / -1121
    EXPECT_EQ(info.tick_size, 1e-8);
    EXPECT_EQ(client->request_failures.last(RequestFailures::TradingRules, "NOPEUSDT"), "not listed by the exchange");
    exchange->set_symbol_rules("NOPEUSDT", "0.01000000", "0.01000000"); // too late: it was refused
    // After the refusal none of these look-ups sends anything, whether blocking or asynchronous.
    client->get_symbol_info("NOPEUSDT");
    client->get_grouping_options("NOPEUSDT");
    EXPECT_EQ(client->symbol_info_async("NOPEUSDT"), std::nullopt);
    EXPECT_EQ(client->grouping_options_async("NOPEUSDT"), std::nullopt);
    std::this_thread::sleep_for(100ms); // anything handed to the pool would have gone out by now
    EXPECT_EQ(exchange->requests_to("/api/v3/exchangeInfo").size(), 1u);

    // An unknown symbol refused at the klines endpoint is marked unlisted for every kind of
    // request, not only klines.
    EXPECT_TRUE(client->fetch_rest_klines("FOOUSDT", "1h", 0, 0).empty());
    EXPECT_EQ(client->request_failures.last(RequestFailures::Klines, "FOOUSDT"), "not listed by the exchange");
    EXPECT_TRUE(client->symbol_unlisted("FOOUSDT"));
    const size_t asked = exchange->requests().size();
    EXPECT_TRUE(client->fetch_rest_klines("FOOUSDT", "1h", 0, 0).empty());
    // Set to true first, so a false proves the call wrote it: no answer came because nothing was
    // sent.
    bool answered = true;
    EXPECT_TRUE(client->fetch_older_klines("FOOUSDT", "1h", 1700000000000, answered).empty());
    EXPECT_FALSE(answered);
    client->get_symbol_info("FOOUSDT");
    EXPECT_EQ(client->symbol_info_async("FOOUSDT"), std::nullopt);
    EXPECT_FALSE(client->fetch_depth_snapshot("FOOUSDT").has_value());
    std::this_thread::sleep_for(100ms);
    // No request of any kind went out for FOOUSDT after its first refusal.
    EXPECT_EQ(exchange->requests().size(), asked);

    // Other symbols are untouched.
    exchange->set_klines("BTCUSDT", "1h", closed_hours(2));
    EXPECT_EQ(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(), 2u);
    EXPECT_FALSE(client->symbol_unlisted("BTCUSDT"));
}

// The order book's snapshot may be the first thing asked of a chart symbol (the
// stream opens before its candles are read): its "Invalid symbol" counts the same.
TEST_F(Requests, ADepthRefusedAsAnUnknownSymbolIsNotAskedForAgain)
{
    EXPECT_FALSE(client->fetch_depth_snapshot("BARUSDT").has_value()); // 400 / -1121
    EXPECT_TRUE(client->symbol_unlisted("BARUSDT"));
    const size_t asked = exchange->requests().size();
    // Once refused as unlisted through depth, the symbol is not asked for again through depth or
    // klines.
    EXPECT_FALSE(client->fetch_depth_snapshot("BARUSDT").has_value());
    EXPECT_TRUE(client->fetch_rest_klines("BARUSDT", "1h", 0, 0).empty());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(exchange->requests().size(), asked);

    // A depth that fails otherwise says nothing of the symbol.
    exchange->script("/api/v3/depth", Action::status(503, R"({"code":-1001,"msg":"busy"})"));
    // A 503 with another error code marks nothing, so BTCUSDT stays listed.
    EXPECT_FALSE(client->fetch_depth_snapshot("BTCUSDT").has_value());
    EXPECT_FALSE(client->symbol_unlisted("BTCUSDT"));
}

TEST(RulesBackOff, WaitsDoubleUpToAMinuteAndASuccessStartsOver)
{
    // Built straight from the client's constants, the first retry and the maximum wait, which the
    // waits below show to be 5 s and 60 s.
    KeyedRetry retry(BinanceClient::kRulesFirstRetry, BinanceClient::kRulesMaxRetry);
    // A zero time point: only the differences matter.
    const KeyedRetry::Clock::time_point t0{};
    EXPECT_TRUE(retry.may_ask("BTCUSDT", t0));
    // Each failure waits twice the last: 5, 10, 20, 40, then 60 s for ever.
    std::vector<long> waits;
    auto now = t0;
    // Each round records a failure, then steps a second at a time until asking is allowed,
    // measuring the wait in whole seconds.
    for (int i = 0; i < 7; ++i) {
        retry.failed("BTCUSDT", now);
        auto next = now;
        while (!retry.may_ask("BTCUSDT", next))
            next += 1s;
        waits.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(next - now).count()));
        // A failure for BTCUSDT never holds back another symbol.
        EXPECT_TRUE(retry.may_ask("ETHUSDT", now)) << "each symbol has its own wait";
        now = next;
    }
    EXPECT_EQ(waits, (std::vector<long>{5, 10, 20, 40, 60, 60, 60}));
    // A success clears the run: the next failure waits the first 5 s again, not 60.
    retry.succeeded("BTCUSDT");
    EXPECT_TRUE(retry.may_ask("BTCUSDT", now));
    retry.failed("BTCUSDT", now);
    EXPECT_FALSE(retry.may_ask("BTCUSDT", now + 4s));
    EXPECT_TRUE(retry.may_ask("BTCUSDT", now + 5s));
}

TEST_F(Requests, TheWindowsRulesAreAskedAgainOnTheBackOffUntilTheyArrive)
{
    // Only the next rules reply is a 503.
    exchange->script("/api/v3/exchangeInfo", Action::status(503));
    const auto rules_requests = [&] { return exchange->requests_to("/api/v3/exchangeInfo").size(); };
    EXPECT_EQ(client->grouping_options_async("BTCUSDT"), std::nullopt); // starts the load, never waits
    // The asynchronous load runs on the client's workers, so the test polls until the failure
    // reason shows the load has finished.
    ASSERT_TRUE(eventually([&] {
        return client->request_failures.last(RequestFailures::TradingRules, "BTCUSDT") ==
               "the exchange answered HTTP 503";
    }));
    for (int i = 0; i < 10; ++i) { // the frame keeps asking within the back-off: nothing is sent
        EXPECT_EQ(client->grouping_options_async("BTCUSDT"), std::nullopt);
        std::this_thread::sleep_for(20ms);
    }
    // In those ten frames, about 200 ms and well within the first 5 s wait, only the failed
    // request reached the exchange.
    EXPECT_EQ(rules_requests(), 1u);

    // Once the wait has passed the rules are read and kept.
    exchange->set_symbol_rules("BTCUSDT", "0.01000000", "0.00001000");
    std::optional<std::vector<double>> steps;
    // Polled until the back-off ends and the worker's second request returns; eventually's 30 s
    // covers the 5 s wait.
    ASSERT_TRUE(eventually([&] { return (steps = client->grouping_options_async("BTCUSDT")).has_value(); }));
    EXPECT_DOUBLE_EQ(steps->front(), 0.01);
    EXPECT_EQ(rules_requests(), 2u);
    // A success clears the stored failure reason to an empty string.
    EXPECT_EQ(client->request_failures.last(RequestFailures::TradingRules, "BTCUSDT"), "");
}

// The order book offers a symbol's grouping steps once its rules are known, however
// they arrived: read beforehand by the desk's look-up or a blocking one, read for the
// steps themselves, or never for a symbol the exchange refuses. Once only the first
// chart symbol had steps: the others' rules came by another path and no steps were made.
TEST_F(Requests, EverySymbolOffersItsGroupingStepsOnceItsRulesAreKnown)
{
    // One symbol's route to its rules: the tick to serve (or nullptr), the look-up run beforehand,
    // whether that look-up already asked the exchange, and the first grouping step expected.
    struct Row {
        const char* symbol;
        const char* tick; // nullptr: the exchange does not list the symbol
        std::function<void(const std::string&)> before; // how the rules were read first, if at all
        bool read_before;
        double first_step;
    };
    // ETHUSDT's rules come by the asynchronous look-up and BNBUSDT's by the blocking one.
    // SOLUSDT's come only through the steps request, and NOPEUSDT is never served.
    const Row rows[] = {
        {"ETHUSDT", "0.01000000",
         [&](const std::string& s) { ASSERT_TRUE(eventually([&] { return client->symbol_info_async(s).has_value(); })); },
         true, 0.01},
        {"BNBUSDT", "0.10000000", [&](const std::string& s) { client->get_symbol_info(s); }, true, 0.1},
        {"SOLUSDT", "0.00100000", [](const std::string&) {}, false, 0.001},
        {"NOPEUSDT", nullptr, [](const std::string&) {}, false, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.symbol);
        if (row.tick)
            exchange->set_symbol_rules(row.symbol, row.tick, "0.00010000");
        row.before(row.symbol);
        // Counts the requests made so far, so the check below counts only those the steps
        // themselves caused.
        const size_t asked = exchange->requests_to("/api/v3/exchangeInfo").size();
        std::optional<std::vector<double>> steps;
        if (!row.tick) {
            // Asked frame after frame, as the window does, until the refusal is in:
            // never any steps, and the refusal said.
            ASSERT_TRUE(eventually([&] {
                // Each poll checks that no steps were offered, and the wait ends once the
                // refusal's reason is recorded.
                EXPECT_EQ(client->grouping_options_async(row.symbol), std::nullopt);
                return client->request_failures.last(RequestFailures::TradingRules, row.symbol) ==
                       "not listed by the exchange";
            }));
            for (int i = 0; i < 10; ++i)
                EXPECT_EQ(client->grouping_options_async(row.symbol), std::nullopt);
            // At most one more rules request: the single refused one, if the steps started it.
            EXPECT_LE(exchange->requests_to("/api/v3/exchangeInfo").size(), asked + 1) << "refused once, not again";
            continue;
        }
        ASSERT_TRUE(eventually([&] { return (steps = client->grouping_options_async(row.symbol)).has_value(); }));
        ASSERT_EQ(steps->size(), 7u);
        EXPECT_DOUBLE_EQ(steps->front(), row.first_step);
        // Seven steps span six powers of ten, so the last step is the first times 1e6.
        EXPECT_NEAR(steps->back(), row.first_step * 1e6, row.first_step * 1e-6);
        // Rules read before are not asked again for the steps.
        EXPECT_EQ(exchange->requests_to("/api/v3/exchangeInfo").size(), asked + (row.read_before ? 0u : 1u));
    }
}

TEST_F(Requests, FailedCandleRequestsSayWhy)
{
    struct Case {
        Action action;
        const char* reason;
    };
    // An HTTP error status and an unreadable body each give empty candles, each with its own
    // stored reason.
    const Case cases[] = {
        {Action::status(500), "the exchange answered HTTP 500"},
        {Action::body("<html>maintenance</html>"), "the exchange's reply could not be read"},
    };
    exchange->set_klines("BTCUSDT", "1h", closed_hours(3));
    for (const Case& c : cases) {
        exchange->script("/api/v3/klines", c.action);
        EXPECT_TRUE(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).empty()) << c.reason;
        EXPECT_EQ(client->request_failures.last(RequestFailures::Klines, "BTCUSDT"), c.reason);
    }
    EXPECT_FALSE(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).empty()); // served again
    // With the scripted replies spent, the next request succeeds and clears the reason.
    EXPECT_EQ(client->request_failures.last(RequestFailures::Klines, "BTCUSDT"), "");
}

// The strategy thread's copy holds the live tickers: not one that has stopped coming.
TEST_F(Requests, UpdateTickerCacheCopiesTheLiveTickers)
{
    // Both tickers belong to the current ticker connection; only their receive times differ, one
    // now and one six seconds ago.
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(client->ticker_mutex);
        client->tickers["BTCUSDT"] = TickerData{42000.f, 1.5f, -1, client->ticker_connection, now};
        client->tickers["ETHUSDT"] = TickerData{3000.f, 0.5f, -1, client->ticker_connection, now - std::chrono::seconds(6)};
    }
    // Only BTCUSDT is copied: the six-second-old ETHUSDT no longer counts as live.
    client->update_ticker_cache();
    ASSERT_EQ(client->ticker_cache.size(), 1u);
    EXPECT_FLOAT_EQ(client->ticker_cache.at("BTCUSDT").last_price, 42000.f);
}

TEST_F(Requests, InvalidSymbolsAndIntervalsNeverReachTheNetwork)
{
    // Lowercase, a slash, one letter, a query fragment, a path, a space and the empty string are
    // each rejected before any connection is opened.
    for (const char* symbol : {"btcusdt", "BTC/USDT", "A", "BTCUSDT&limit=1", "../../etc", "BTC USDT", ""}) {
        EXPECT_TRUE(client->fetch_rest_klines(symbol, "1h", 0, 0).empty()) << symbol;
        client->fetch_local_depth_snapshot(symbol);
        // Rejected symbols still get the 1e-8 defaults and their seven grouping steps, as any
        // failed look-up does.
        EXPECT_EQ(client->get_symbol_info(symbol).tick_size, 1e-8) << symbol;
        EXPECT_EQ(client->get_grouping_options(symbol).size(), 7u) << symbol;
    }
    // An unlisted interval, a wrong case, a query fragment and the empty string are refused the
    // same way.
    for (const char* interval : {"2h", "1H", "1m&x=1", ""})
        EXPECT_TRUE(client->fetch_rest_klines("BTCUSDT", interval, 0, 0).empty()) << interval;
    // No TCP connection was opened at all, and the defaults were never written to the rules cache.
    EXPECT_EQ(exchange->connection_count(), 0u);
    EXPECT_TRUE(exchange->requests().empty());
    std::lock_guard<std::mutex> lock(client->symbol_info_mutex);
    EXPECT_TRUE(client->symbol_info_cache.empty());
}

// ---- Transport: keep-alive, pool, reconnection ----------------------------------------

class Transport : public ExchangeFixture {};

TEST_F(Transport, FourSessionsAreKeptAliveAcrossRequests)
{
    // Eight requests, one after another, over the pool's sessions: four connections, each with one
    // TLS handshake and two requests, so sessions are reused rather than reopened.
    exchange->set_klines("BTCUSDT", "1h", closed_hours(2));
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(), 2u);
    EXPECT_EQ(exchange->connection_count(), 4u);
    EXPECT_EQ(exchange->handshake_count(), 4u);
    // Requests grouped by the exchange's connection id.
    std::map<uint64_t, int> per_connection;
    for (const auto& r : exchange->requests())
        ++per_connection[r.connection];
    for (const auto& [connection, count] : per_connection)
        EXPECT_EQ(count, 2) << "connection " << connection;
}

TEST_F(Transport, FifthConcurrentRequestWaitsForTheFirstReturnedSession)
{
    exchange->set_klines("BTCUSDT", "1h", closed_hours(2));
    // A first answer: the exchange's count is known, so requests need not go one by one.
    ASSERT_EQ(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(), 2u);
    // From here on every klines reply is held until released, which keeps its session busy.
    exchange->set_default_action("/api/v3/klines", Action::hold());

    std::vector<std::future<size_t>> results;
    // Five concurrent calls, each blocked either on its reply or on a free session.
    for (int i = 0; i < 5; ++i)
        results.push_back(std::async(std::launch::async,
                                     [this] { return client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(); }));

    // Four requests are held on four sessions. The short sleep gives the fifth a chance to send,
    // which it must not do.
    ASSERT_TRUE(exchange->wait_until([&] { return exchange->held_count() == 4; }));
    std::this_thread::sleep_for(100ms); // the fifth has no session to send on
    // One earlier request plus the four held ones.
    EXPECT_EQ(exchange->requests_to("/api/v3/klines").size(), 1u + 4u);

    // Answering one held request returns its session to the pool; release_next reports that
    // request's connection id, which must not be 0 here.
    const uint64_t first_done = exchange->release_next();
    ASSERT_NE(first_done, 0u);
    // The fifth request is sent and held in turn, on the very connection just freed.
    ASSERT_TRUE(exchange->wait_until(
        [&] { return exchange->requests_to("/api/v3/klines").size() == 1 + 5 && exchange->held_count() == 4; }));
    EXPECT_EQ(exchange->requests_to("/api/v3/klines").back().connection, first_done);

    // The default is cleared before the release, so every held request is served the two
    // configured bars.
    exchange->clear_default_action("/api/v3/klines");
    exchange->release_all();
    for (auto& r : results) {
        ASSERT_EQ(r.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(r.get(), 2u);
    }
    // Still four connections, and every session is back in the pool, idle.
    EXPECT_EQ(exchange->connection_count(), 4u);
    EXPECT_EQ(client->anon_pool.idle_count(), 4u);
}

TEST_F(Transport, ReconnectsAfterDroppedConnectionsAndErrorStatuses)
{
    struct Case {
        const char* name;
        Action action;
        bool faulty_request_succeeds;
    };
    // Each scripted failure, and whether its own request still gets candles: a 418 or a drop fails
    // the request, while a reply that closes the connection or later hangs up still serves it.
    const Case cases[] = {
        {"418", Action::status(418), false},
        {"dropped without answer", Action::drop(), false},
        {"answer with Connection: close", Action::serve_then_close(), true},
        {"idle connection closed by the server", Action::serve_then_hang_up(), true},
    };
    // Consecutive requests must share one connection for the `before` comparison to mean a
    // reconnection; keep_one_session arranges this for the loop below.
    keep_one_session();
    exchange->set_klines("BTCUSDT", "1h", closed_hours(2));
    auto later = std::make_shared<std::atomic<int>>(0); // hours the rate-limit gate's clock is ahead
    // The clock is read afresh on each call, so raising later by one moves it an hour ahead of
    // real time.
    client->rest_gate.set_clock([later] { return std::chrono::steady_clock::now() + std::chrono::hours(*later); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(), 2u);
        // The connection a healthy request has just used.
        const uint64_t before = exchange->requests().back().connection;
        exchange->script("/api/v3/klines", c.action);
        EXPECT_EQ(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).empty(), !c.faulty_request_succeeds);
        ++*later; // past the wait a 418 asks for
        if (c.action.kind != Action::Kind::Reply) { // the server closed its end
            // Waits until the server has closed its side, so the next request meets a dead socket
            // instead of racing the close.
            ASSERT_TRUE(exchange->wait_until([&] { return exchange->open_connections() == 0; }));
        }
        // In every case, including after the 418, the next request succeeds on a different
        // connection.
        ASSERT_EQ(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(), 2u);
        EXPECT_NE(exchange->requests().back().connection, before);
    }
}

// The failure table: what each request returns and whether its session reconnects.
TEST_F(Transport, FailureTable)
{
    // Wrong shapes: klines with one valid row and one one-field row, depth with a one-field bid,
    // tickers with a numeric symbol, and rules with a LOT_SIZE filter that lacks its step.
    const std::string klines_shape = R"([[1700000000000,"1","2","0.5","1.5","10"],[1700003600000,"x"]])";
    const std::string depth_shape = R"({"lastUpdateId":9,"bids":[["1.0","2.0"],["bad"]],"asks":[]})";
    const std::string ticker_shape =
        R"([{"symbol":"ZZZUSDT","lastPrice":"1","priceChangePercent":"2"},{"symbol":"AAAUSDT","lastPrice":"1","priceChangePercent":"2"},{"symbol":5}])";
    const std::string rules_shape =
        R"({"symbols":[{"filters":[{"filterType":"PRICE_FILTER","tickSize":"0.01000000"},{"filterType":"LOT_SIZE"}]}]})";

    struct Case {
        const char* name;
        const char* path;
        Action fault;
        bool reconnects;
        std::function<void(BinanceClient&)> run_and_check;
    };
    // klines(n), depth_unchanged, tickers(list) and rules(tick, precision) each make a case's call
    // and check its expected result.
    auto klines = [](size_t rows) {
        return [rows](BinanceClient& c) { EXPECT_EQ(c.fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(), rows); };
    };
    // The book primed before each scripted failure (update id 77, one level on each side) must
    // survive any failed snapshot.
    auto depth_unchanged = [](BinanceClient& c) {
        c.fetch_local_depth_snapshot("BTCUSDT");
        std::lock_guard<std::mutex> lock(c.order_book.mutex);
        EXPECT_EQ(c.order_book_update_id, 77);
        EXPECT_EQ(c.order_book.bids.size(), 1u);
        EXPECT_EQ(c.order_book.asks.size(), 1u);
    };
    auto tickers = [](std::vector<std::string> symbols) {
        return [symbols](BinanceClient& c) {
            std::vector<std::string> got;
            for (const auto& t : c.fetch_all_usdt_tickers())
                got.push_back(t.symbol);
            EXPECT_EQ(got, symbols);
        };
    };
    auto rules = [](double tick, int precision) {
        return [tick, precision](BinanceClient& c) {
            SymbolInfo info = c.get_symbol_info("BTCUSDT");
            EXPECT_DOUBLE_EQ(info.tick_size, tick);
            EXPECT_EQ(info.price_precision, precision);
            EXPECT_EQ(info.step_size, 1e-8);
            std::lock_guard<std::mutex> lock(c.symbol_info_mutex);
            EXPECT_TRUE(c.symbol_info_cache.empty()); // failures are never cached
        };
    };
    // A 500 from depth or from rules keeps the connection, and every other failure here replaces
    // it. Wrong shapes keep their readable parts: one kline row, two tickers, or the tick alone.
    const Case cases[] = {
        {"klines 500", "/api/v3/klines", Action::status(500), true, klines(0)},
        {"klines invalid JSON", "/api/v3/klines", Action::body("[[1700000000000,"), true, klines(0)},
        {"klines wrong shape", "/api/v3/klines", Action::body(klines_shape), true, klines(1)},
        {"klines object", "/api/v3/klines", Action::body(R"({"code":0})"), true, klines(0)},
        {"depth 500", "/api/v3/depth", Action::status(500), false, depth_unchanged},
        {"depth invalid JSON", "/api/v3/depth", Action::body("{\"lastUpdateId\":"), true, depth_unchanged},
        {"depth wrong shape", "/api/v3/depth", Action::body(depth_shape), true, depth_unchanged},
        {"tickers 500", "/api/v3/ticker/24hr", Action::status(500), true, tickers({})},
        {"tickers invalid JSON", "/api/v3/ticker/24hr", Action::body("nope"), true, tickers({})},
        {"tickers wrong shape", "/api/v3/ticker/24hr", Action::body(ticker_shape), true, tickers({"ZZZUSDT", "AAAUSDT"})},
        {"rules 500", "/api/v3/exchangeInfo", Action::status(500), false, rules(1e-8, 8)},
        {"rules invalid JSON", "/api/v3/exchangeInfo", Action::body("{"), true, rules(1e-8, 8)},
        {"rules wrong shape", "/api/v3/exchangeInfo", Action::body(rules_shape), true, rules(0.01, 2)},
        {"rules without symbols", "/api/v3/exchangeInfo", Action::body(R"({"symbols":[]})"), true, rules(1e-8, 8)},
    };

    exchange->set_klines("BTCUSDT", "1h", closed_hours(2));
    exchange->set_depth("BTCUSDT", 77, {{"10.0", "1.0"}}, {{"11.0", "1.0"}});
    exchange->set_symbol_rules("BTCUSDT", "0.01000000", "0.00001000");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client per case, so no cache, back-off, unlisted mark or order book carries over.
        BinanceClient fresh;
        fresh.configure_endpoints(local_endpoints(exchange->port(), ca.cert_file()));
        // Holding all but one anonymous session leaves a single one in the pool, so every request
        // below shares its connection.
        std::vector<std::unique_ptr<RestSession>> others;
        for (int i = 1; i < BinanceClient::kAnonSessions; ++i)
            others.push_back(fresh.acquire_anon_session());

        fresh.fetch_local_depth_snapshot("BTCUSDT"); // a good book to keep, and an open connection
        const uint64_t before = exchange->requests().back().connection;
        exchange->script(c.path, c.fault);
        c.run_and_check(fresh);
        // A follow-up request, whose connection id shows whether the failed request's session
        // reconnected.
        fresh.fetch_all_usdt_tickers();
        const uint64_t after = exchange->requests().back().connection;
        EXPECT_EQ(after != before, c.reconnects);
    }
}

TEST_F(Transport, NoConnectionGivesEmptyResultsAndDefaults)
{
    // The port is kept before the exchange is destroyed, so the client can be pointed at a port
    // where nothing listens.
    const uint16_t port = exchange->port();
    exchange.reset(); // nothing listens there any more
    // The endpoints are set again for the now-closed port, with the fixture's CA.
    client->configure_endpoints(local_endpoints(port, ca.cert_file()));
    EXPECT_TRUE(client->fetch_rest_klines("BTCUSDT", "1h", 0, 0).empty());
    EXPECT_TRUE(client->fetch_all_usdt_tickers().empty());
    EXPECT_TRUE(client->get_all_usdt_tickers_cached().empty());
    client->fetch_local_depth_snapshot("BTCUSDT");
    // The book is left as it was, with update id 0.
    EXPECT_EQ(client->order_book_update_id, 0);
    EXPECT_EQ(client->get_symbol_info("BTCUSDT").tick_size, 1e-8);
    EXPECT_TRUE(client->symbol_info_cache.empty());
    // A signed request's result carries status 0 when no HTTP answer came.
    EXPECT_EQ(client->send_signed_request(boost::beast::http::verb::get, "/api/v3/account", "").status, 0);
    EXPECT_EQ(client->anon_pool.idle_count(), 4u); // every session came back
}

// ---- TLS: who is trusted -------------------------------------------------------------

TEST(Tls, CertificatesThatDoNotProveTheHostAreRefused)
{
    // The client trusts only this CA's certificate file; the exchange's certificate varies from
    // case to case.
    TestCa trusted;
    TestCa stranger("Someone Else's CA");
    struct Case {
        const char* name;
        IssuedCert cert;
        std::string host;
        bool accepted;
    };
    // A localhost certificate proves both the name localhost and the address 127.0.0.1.
    // Certificates from the other CA, for another name, or naming localhost without the address
    // are refused.
    const Case cases[] = {
        {"trusted CA, matching name", trusted.issue_localhost_cert(), "localhost", true},
        {"trusted CA, matching address", trusted.issue_localhost_cert(), "127.0.0.1", true},
        {"untrusted CA", stranger.issue_localhost_cert(), "localhost", false},
        {"trusted CA, other host name", trusted.issue_server_cert({"api.example.test"}, {}), "localhost", false},
        {"trusted CA, name but not the address", trusted.issue_server_cert({"localhost"}, {}), "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestExchange exchange(c.cert);
        exchange.set_klines("BTCUSDT", "1h", closed_hours(1));
        BinanceClient client;
        // The host the client asks for is either the name or the literal address; the port is
        // always the test exchange's.
        client.configure_endpoints(local_endpoints(exchange.port(), trusted.cert_file(), c.host));
        EXPECT_EQ(client.fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(), c.accepted ? 1u : 0u);
        // A refused certificate ends the connection before any HTTP request is read.
        EXPECT_EQ(exchange.requests().size(), c.accepted ? 1u : 0u);
        if (c.accepted) {
            EXPECT_EQ(exchange.server_names().at(0), c.host == "localhost" ? "localhost" : ""); // no SNI for addresses
        }
    }
}

TEST(Tls, AMissingCaFileConnectsNowhere)
{
    TestCa ca;
    TestExchange exchange(ca.issue_localhost_cert());
    BinanceClient client;
    // With a CA path that does not exist, the client opens no TCP connection at all.
    client.configure_endpoints(local_endpoints(exchange.port(), "/nonexistent/ca.pem"));
    EXPECT_TRUE(client.fetch_rest_klines("BTCUSDT", "1h", 0, 0).empty());
    EXPECT_EQ(exchange.connection_count(), 0u);
}

// ---- Time-outs ---------------------------------------------------------------------

TEST(Timeouts, ASilentServerTimesOutAndTheSessionReconnects)
{
    TestCa ca;
    TestExchange exchange(ca.issue_localhost_cert());
    exchange.set_klines("BTCUSDT", "1h", closed_hours(1));
    BinanceClient client;
    // A read time-out long enough for a busy machine's handshake and answer, short
    // enough that the silent reply visibly times out.
    client.configure_endpoints(local_endpoints(exchange.port(), ca.cert_file(), "localhost", {2s, 1500ms}));
    std::vector<std::unique_ptr<RestSession>> others; // leave one session in the pool
    for (int i = 1; i < BinanceClient::kAnonSessions; ++i)
        others.push_back(client.acquire_anon_session());

    // The first request opens the connection of the only free session.
    ASSERT_EQ(client.fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(), 1u);
    exchange.script("/api/v3/klines", Action::silent());
    // Run under bounded, so a missing time-out shows up as a failure after 20 s instead of a hang.
    auto silent = bounded([&] { return client.fetch_rest_klines("BTCUSDT", "1h", 0, 0); });
    EXPECT_TRUE(silent.get().empty());
    ASSERT_EQ(client.fetch_rest_klines("BTCUSDT", "1h", 0, 0).size(), 1u);

    const auto requests = exchange.requests();
    // Three requests: the silent one reached the exchange on the first connection, and the third
    // came on a new one.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    EXPECT_NE(requests[1].connection, requests[2].connection); // the timed-out connection was dropped
    // Stops the exchange explicitly before the client and the exchange go out of scope.
    exchange.stop();
}

TEST(Timeouts, AServerThatNeverHandshakesTimesOut)
{
    TestCa ca;
    TestExchange::Options options;
    // The exchange accepts TCP connections but never completes the TLS handshake.
    options.silent_handshake = true;
    TestExchange exchange(ca.issue_localhost_cert(), options);
    BinanceClient client;
    // Time-outs of 300 ms keep both waits short.
    client.configure_endpoints(local_endpoints(exchange.port(), ca.cert_file(), "localhost", {300ms, 300ms}));

    auto klines = bounded([&] { return client.fetch_rest_klines("BTCUSDT", "1h", 0, 0); });
    EXPECT_TRUE(klines.get().empty());
    auto info = bounded([&] { return client.get_symbol_info("BTCUSDT"); });
    EXPECT_EQ(info.get().tick_size, 1e-8);
    // Two calls and two connections: each call opened one and gave up on its handshake.
    EXPECT_EQ(exchange.connection_count(), 2u);
    exchange.stop();
}

} // namespace
