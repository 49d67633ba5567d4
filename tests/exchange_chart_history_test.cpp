// ctest-libs: exchange test_support
// ctest-labels: tsan
// Chart history of the client: switching, refilling from the candle store and over
// REST, the live candle, paging older bars in, and the kline cache files.
#include "exchange/binance_client.h"
#include "exchange/chart_history.h"
#include "exchange/kline_cache.h"
#include "exchange/symbol_rules.h"
#include "prism/prism_store.h"
#include "tests/support/exchange_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace {

constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kHour = 60 * kMinute;

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t this_hour() { return now_ms() / kHour * kHour; }

// `count` bars of `step` from `first_open`; prices start at `base` and rise by 1 per bar.
std::vector<Candle> bars(int64_t first_open, int count, double base, int64_t step = kHour)
{
    std::vector<Candle> out;
    for (int i = 0; i < count; ++i) {
        const double p = base + i;
        out.push_back(Candle{first_open + i * step, p, p + 0.5, p - 0.5, p + 0.25, 10.0 + i});
    }
    return out;
}

std::vector<Prism::StoredCandle> stored(const std::vector<Candle>& candles, int64_t step = kHour)
{
    return ChartHistory::to_stored(candles, step);
}

std::vector<int64_t> open_times(const std::vector<Candle>& candles)
{
    std::vector<int64_t> out;
    for (const auto& c : candles)
        out.push_back(c.open_time);
    return out;
}

// Runs the test body with the working directory in a temporary folder.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory()
    {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }

private:
    std::filesystem::path previous_;
};

class ChartHistoryTest : public ExchangeFixture {
protected:
    ChartHistoryTest() { client->candle_store = &store; }
    void TearDown() override
    {
        ASSERT_TRUE(client->wait_background_idle(20s));
        client.reset(); // its threads use the store
    }

    std::vector<Candle> chart() const
    {
        std::lock_guard<std::mutex> lock(client->history_mutex);
        return client->history;
    }
    std::pair<Candle, bool> live() const
    {
        std::lock_guard<std::mutex> lock(client->history_mutex);
        return {client->live_candle, client->live_candle_valid};
    }
    void set_ticker(const std::string& symbol, float price)
    {
        std::lock_guard<std::mutex> lock(client->ticker_mutex);
        client->tickers[symbol] = TickerData{price, 0.0f};
    }
    // Puts the chart on (symbol, interval) and waits for its refill to finish.
    void switch_and_wait(const std::string& symbol, const std::string& interval)
    {
        client->sync_history(symbol, interval);
        ASSERT_TRUE(client->wait_background_idle(20s));
    }
    std::vector<RecordedRequest> kline_requests() const { return exchange->requests_to("/api/v3/klines"); }
    // Asks again on the back-off, as the UI thread does every frame, until the
    // history has been read (at most 20 s).
    void retry_until_read()
    {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (client->chart_history_retrying() && std::chrono::steady_clock::now() < until) {
            client->retry_history_if_due();
            std::this_thread::sleep_for(20ms);
        }
    }

    Prism::PrismStore store;
};

// ---- Pure rules ---------------------------------------------------------------------

TEST(ChartRules, IntervalToSeconds)
{
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"1m", 60},     {"5m", 300},    {"15m", 900}, {"30m", 1800}, {"1h", 3600},
        {"4h", 14400},  {"1d", 86400},  {"2h", 60},   {"", 60},      {"1H", 60},
    };
    for (const auto& [label, seconds] : cases)
        EXPECT_EQ(interval_to_seconds(label), seconds) << label;
}

TEST(ChartRules, MergePageReplacesSameFillsHolesAndAppendsNewer)
{
    // The chart before an outage (10h, 11h) and the stream's first bar after it (14h).
    std::vector<Candle> chart = bars(10 * kHour, 2, 100.0);
    chart.push_back(bars(14 * kHour, 1, 900.0)[0]);
    std::vector<Candle> page = bars(11 * kHour, 5, 500.0); // 11h .. 15h
    page.insert(page.begin(), Candle{5 * kHour, 1, 1, 1, 1, 1});
    ChartHistory::merge_page(chart, page);
    EXPECT_EQ(open_times(chart), (std::vector<int64_t>{5 * kHour, 10 * kHour, 11 * kHour, 12 * kHour, 13 * kHour,
                                                       14 * kHour, 15 * kHour}));
    EXPECT_DOUBLE_EQ(chart[1].open, 100.0); // not in the page: kept
    EXPECT_DOUBLE_EQ(chart[2].open, 500.0); // same open time: the page's bar
    EXPECT_DOUBLE_EQ(chart[3].open, 501.0); // the hole, filled
    EXPECT_DOUBLE_EQ(chart[5].open, 503.0);
    EXPECT_DOUBLE_EQ(chart[6].open, 504.0);

    std::vector<Candle> empty;
    ChartHistory::merge_page(empty, bars(0, 3, 1.0));
    EXPECT_EQ(empty.size(), 3u);

    // The store's older bars around the chart's: they fill, the chart's own stay.
    std::vector<Candle> kept = bars(10 * kHour, 1, 100.0);
    ChartHistory::merge_page(kept, bars(9 * kHour, 2, 500.0), false);
    EXPECT_EQ(open_times(kept), (std::vector<int64_t>{9 * kHour, 10 * kHour}));
    EXPECT_DOUBLE_EQ(kept[1].open, 100.0);
}

TEST(ChartRules, ReadStartsBeforeTheFirstHoleAndFromScratchForAFewBars)
{
    auto with_hole = bars(0, 3, 1.0); // 0h, 1h, 2h, then 5h, 6h
    const auto after = bars(5 * kHour, 2, 1.0);
    with_hole.insert(with_hole.end(), after.begin(), after.end());
    struct Case {
        const char* name;
        std::vector<Candle> chart;
        size_t warm;
        int64_t start;
    } cases[] = {
        {"whole: its last bar", bars(0, 5, 1.0), 5, 4 * kHour},
        {"a hole: the bar before it", with_hole, 5, 2 * kHour},
        {"fewer than warm", bars(0, 4, 1.0), 5, ChartHistory::ChartFill::kFromScratch},
        {"empty", {}, 0, ChartHistory::ChartFill::kFromScratch},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChartHistory::read_start(c.chart, kHour, c.warm), c.start) << c.name;
}

TEST(ChartRules, BarsBeforeFirst)
{
    const auto chart = bars(10 * kHour, 3, 100.0);
    EXPECT_EQ(open_times(ChartHistory::bars_before_first(chart, bars(7 * kHour, 5, 1.0))),
              (std::vector<int64_t>{7 * kHour, 8 * kHour, 9 * kHour}));
    EXPECT_TRUE(ChartHistory::bars_before_first(chart, bars(10 * kHour, 2, 1.0)).empty());
    EXPECT_EQ(ChartHistory::bars_before_first({}, bars(0, 2, 1.0)).size(), 2u);
}

TEST(ChartRules, LiveCandleRule)
{
    const int64_t b = 100 * kHour;
    const int64_t now = b + 17 * kMinute;
    struct Case {
        const char* name;
        int64_t last_open;
        double price;
        bool changed;
        Candle last_after; // the chart's last candle afterwards
        Candle live_after; // when changed
    };
    const Candle at_b{b, 100, 110, 90, 100, 5};
    const std::vector<Case> cases = {
        {"last closed bar before b: fresh live bar", b - kHour, 120, true, {b - kHour, 100, 110, 90, 100, 5},
         {b, 120, 120, 120, 120, 0}},
        {"last bar at b, price above its high", b, 120, true, {b, 100, 120, 90, 120, 5}, {b, 100, 120, 90, 120, 5}},
        {"last bar at b, price below its low", b, 80, true, {b, 100, 110, 80, 80, 5}, {b, 100, 110, 80, 80, 5}},
        {"last bar at b, price inside", b, 95, true, {b, 100, 110, 90, 95, 5}, {b, 100, 110, 90, 95, 5}},
        {"last bar after b", b + kHour, 120, false, {b + kHour, 100, 110, 90, 100, 5}, {}},
        {"no price yet", b - kHour, 0, false, {b - kHour, 100, 110, 90, 100, 5}, {}},
    };
    for (const auto& c : cases) {
        std::vector<Candle> chart = {Candle{c.last_open - kHour, 1, 1, 1, 1, 1}, at_b};
        chart.back().open_time = c.last_open;
        Candle live{};
        bool valid = false;
        EXPECT_EQ(ChartHistory::apply_live_candle_rule(chart, live, valid, c.price, kHour, now), c.changed) << c.name;
        EXPECT_EQ(valid, c.changed) << c.name;
        const Candle& last = chart.back();
        EXPECT_EQ(last.open_time, c.last_after.open_time) << c.name;
        EXPECT_DOUBLE_EQ(last.high, c.last_after.high) << c.name;
        EXPECT_DOUBLE_EQ(last.low, c.last_after.low) << c.name;
        EXPECT_DOUBLE_EQ(last.close, c.last_after.close) << c.name;
        if (c.changed) {
            EXPECT_EQ(live.open_time, c.live_after.open_time) << c.name;
            EXPECT_DOUBLE_EQ(live.open, c.live_after.open) << c.name;
            EXPECT_DOUBLE_EQ(live.high, c.live_after.high) << c.name;
            EXPECT_DOUBLE_EQ(live.low, c.live_after.low) << c.name;
            EXPECT_DOUBLE_EQ(live.close, c.live_after.close) << c.name;
            EXPECT_DOUBLE_EQ(live.volume, c.live_after.volume) << c.name;
        }
    }
    std::vector<Candle> empty;
    Candle live{};
    bool valid = false;
    EXPECT_FALSE(ChartHistory::apply_live_candle_rule(empty, live, valid, 120, kHour, now));
    EXPECT_FALSE(valid);
}

// ---- What the chart still has to read ----------------------------------------------------

TEST(ChartFillState, AFailedReadIsAskedAgainOnTheBackOffUntilOneCompletes)
{
    using ChartHistory::ChartFill;
    const auto t0 = ChartFill::Clock::now();
    ChartFill fill;
    fill.restart(3);
    EXPECT_TRUE(fill.pending(3));
    ASSERT_TRUE(fill.claim(3));
    EXPECT_FALSE(fill.claim(3)) << "one read at a time";
    EXPECT_FALSE(fill.claim_due(3, t0 + 1h));

    fill.finished(3, false, t0);
    EXPECT_TRUE(fill.retrying(3));
    EXPECT_FALSE(fill.claim_due(3, t0 + 4s));
    ASSERT_TRUE(fill.claim_due(3, t0 + 5s));
    fill.finished(3, false, t0 + 5s); // the wait doubles
    EXPECT_FALSE(fill.claim_due(3, t0 + 14s));
    ASSERT_TRUE(fill.claim_due(3, t0 + 15s));
    fill.finished(3, true, t0 + 15s);
    EXPECT_FALSE(fill.pending(3));
    EXPECT_FALSE(fill.retrying(3));
    EXPECT_FALSE(fill.claim_due(3, t0 + 1h));

    // Another selection starts over; what the older one's read says no longer counts.
    fill.restart(4);
    fill.finished(3, false, t0);
    EXPECT_TRUE(fill.pending(4));
    EXPECT_FALSE(fill.retrying(4));
    EXPECT_EQ(fill.from(), ChartFill::kFromScratch);

    // A read turned away while the exchange's pause runs is asked again the moment it
    // ends, ahead of the back-off (40 s by then), which that pause does not lengthen.
    fill.restart(5);
    for (const auto at : {t0, t0 + 5s, t0 + 15s}) {
        ASSERT_TRUE(fill.claim_due(5, at) || fill.claim(5));
        fill.finished(5, false, at);
    }
    ASSERT_TRUE(fill.claim_due(5, t0 + 35s));
    fill.finished(5, false, t0 + 35s, t0 + 50s);
    EXPECT_FALSE(fill.claim_due(5, t0 + 49s));
    ASSERT_TRUE(fill.claim_due(5, t0 + 50s));
    fill.finished(5, false, t0 + 50s);
    EXPECT_FALSE(fill.claim_due(5, t0 + 89s));
    EXPECT_TRUE(fill.claim_due(5, t0 + 90s));
}

TEST(ChartFillState, TheStreamComingBackReadsWhatClosedUnseenAtOnce)
{
    using ChartHistory::ChartFill;
    const auto t0 = ChartFill::Clock::now();
    struct Case {
        const char* name;
        std::optional<int64_t> last_open; // the chart's newest bar
        bool read_now;
    } cases[] = {
        {"the bar after the newest one has closed", 10 * kHour, true},
        {"the newest bar is the last closed one", 11 * kHour, false},
        {"an empty chart whose history was read", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartFill fill;
        fill.restart(1);
        ASSERT_TRUE(fill.claim(1));
        fill.finished(1, true, t0);
        fill.reconnected(1, c.last_open, kHour, 12 * kHour);
        EXPECT_EQ(fill.pending(1), c.read_now);
        EXPECT_EQ(fill.claim_due(1, t0), c.read_now) << "no back-off wait";
        if (c.read_now) {
            EXPECT_EQ(fill.from(), *c.last_open);
        }
    }

    // A history still missing after a failure is asked at once, not after its wait.
    ChartFill failed;
    failed.restart(1);
    ASSERT_TRUE(failed.claim(1));
    failed.finished(1, false, t0);
    failed.reconnected(1, std::nullopt, kHour, 12 * kHour);
    EXPECT_TRUE(failed.claim_due(1, t0));

    // The stream back while a read runs (it may have asked during the outage): once
    // it ends, however it ends, the history is read again at once.
    for (const bool complete : {true, false}) {
        ChartFill running;
        running.restart(1);
        ASSERT_TRUE(running.claim(1));
        running.reconnected(1, 9 * kHour, kHour, 12 * kHour);
        EXPECT_FALSE(running.claim_due(1, t0));
        running.finished(1, complete, t0);
        EXPECT_TRUE(running.claim_due(1, t0)) << complete;
    }
}

// ---- Kline cache files -----------------------------------------------------------------

TEST(KlineCacheFile, PathOnlyForValidNames)
{
    EXPECT_EQ(KlineCache::path_for("BTCUSDT", "1h"), "cache/BTCUSDT_1h.bin");
    EXPECT_EQ(KlineCache::path_for("ETHBTC", "15m"), "cache/ETHBTC_15m.bin");
    for (const auto& [symbol, interval] : std::vector<std::pair<std::string, std::string>>{
             {"../../etc/passwd", "1h"}, {"BTC/USDT", "1h"}, {"btcusdt", "1h"}, {"", "1h"},
             {"BTCUSDT", "2h"}, {"BTCUSDT", "1h/../x"}, {"BTCUSDT", ""}})
        EXPECT_EQ(KlineCache::path_for(symbol, interval), "") << symbol << " " << interval;
}

TEST(KlineCacheFile, LittleEndianRecordsRoundTrip)
{
    const std::vector<Candle> candles = {{0x0102030405060708LL, 1.5, 2.0, -0.25, 1e-8, 12345.678},
                                         {-1, 0.0, 0.0, 0.0, 0.0, 0.0}};
    const std::string bytes = KlineCache::encode(candles);
    ASSERT_EQ(bytes.size(), 96u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(bytes.substr(8, 8), std::string("\x00\x00\x00\x00\x00\x00\xf8\x3f", 8)); // 1.5
    EXPECT_EQ(bytes.substr(48, 8), std::string(8, '\xff'));

    // A trailing partial record is ignored.
    const auto back = KlineCache::decode(bytes + std::string(47, 'x'));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].open_time, candles[0].open_time);
    EXPECT_EQ(back[0].low, -0.25);
    EXPECT_EQ(back[0].close, 1e-8);
    EXPECT_EQ(back[0].volume, 12345.678);
    EXPECT_EQ(back[1].open_time, -1);
}

TEST(KlineCacheFile, WritesOnlyIntoAnExistingCacheFolder)
{
    TempDir dir;
    WorkingDirectory cwd(dir.path());
    BinanceClient client;
    const auto candles = bars(kHour, 3, 7.0);
    client.save_to_bin("cache/BTCUSDT_1h.bin", candles); // no "cache" folder: skipped silently
    EXPECT_FALSE(std::filesystem::exists("cache"));

    std::filesystem::create_directory("cache");
    client.save_to_bin("cache/BTCUSDT_1h.bin", candles);
    std::vector<Candle> back = {Candle{}};
    client.load_from_bin("cache/BTCUSDT_1h.bin", back);
    EXPECT_EQ(open_times(back), open_times(candles));

    std::vector<Candle> untouched = candles;
    client.load_from_bin("cache/missing.bin", untouched);
    EXPECT_EQ(untouched.size(), 3u);
}

// ---- Switching and refilling ---------------------------------------------------------------

TEST_F(ChartHistoryTest, SwitchFillsFromTheStoreThenFromRest)
{
    const int64_t h0 = this_hour();
    // 304h..5h back: as many bars as the chart takes from the store, whole.
    store.put_history("ETHUSDT", Prism::Timeframe::Hour1, stored(bars(h0 - 304 * kHour, 300, 1000.0)));
    exchange->set_klines("ETHUSDT", "1h", bars(h0 - 8 * kHour, 9, 2000.0)); // 8h back .. the forming hour
    set_ticker("ETHUSDT", 150.0f);
    exchange->script("/api/v3/klines", Action::hold());

    client->sync_history("ETHUSDT", "1h");
    EXPECT_EQ(client->chart_selection(), (std::pair<std::string, std::string>{"ETHUSDT", "1h"}));
    EXPECT_TRUE(client->stream_restart.load());
    EXPECT_EQ(client->last_price.load(), 150.0f);

    // The store's bars are in the chart while the REST page is still on its way.
    ASSERT_TRUE(exchange->wait_until([&] { return exchange->held_count() == 1; }));
    auto first = chart();
    ASSERT_EQ(first.size(), 300u);
    EXPECT_EQ(first.front().open_time, h0 - 304 * kHour);
    EXPECT_DOUBLE_EQ(first.back().open, 1299.0);
    EXPECT_TRUE(live().second); // last price known: the forming hour is shown

    exchange->release_all();
    ASSERT_TRUE(client->wait_background_idle(20s));
    if (this_hour() != h0)
        GTEST_SKIP() << "the hour turned during the test";

    const auto requests = kline_requests();
    ASSERT_EQ(requests.size(), 1u); // a short page ends the loop
    EXPECT_EQ(requests[0].param("startTime"), std::to_string(h0 - 5 * kHour)); // the last stored bar
    EXPECT_EQ(requests[0].param("endTime"), "");

    const auto full = chart();
    ASSERT_EQ(full.size(), 304u); // 304h back .. the last closed hour, one bar each
    for (size_t i = 0; i < full.size(); ++i)
        EXPECT_EQ(full[i].open_time, h0 - (304 - int64_t(i)) * kHour);
    EXPECT_DOUBLE_EQ(full[298].open, 1298.0); // from the store
    EXPECT_DOUBLE_EQ(full[299].open, 2003.0); // same hour over REST replaces the stored bar
    EXPECT_DOUBLE_EQ(full[303].open, 2007.0);

    const auto [live_bar, valid] = live();
    EXPECT_TRUE(valid);
    EXPECT_EQ(live_bar.open_time, h0);
    EXPECT_DOUBLE_EQ(live_bar.open, 150.0);
    EXPECT_DOUBLE_EQ(live_bar.high, 150.0);
    EXPECT_DOUBLE_EQ(live_bar.volume, 0.0);

    // The chart went back into the store with bar-end times.
    const auto kept = store.get("ETHUSDT", Prism::Timeframe::Hour1);
    ASSERT_EQ(kept.size(), 304u);
    EXPECT_EQ(kept.back().time_ms, h0);
    EXPECT_DOUBLE_EQ(kept[299].open, 2003.0);
}

// The ticker map keeps the last price of a symbol no longer streamed (it left the
// watch list, and a restart dropped its stream). Opened on the chart, that price is
// not its price now: the chart's last price waits for its first ticker.
TEST_F(ChartHistoryTest, ASwitchTakesNoPriceKeptFromAnEarlierConnection)
{
    exchange->set_klines("ETHUSDT", "1h", {});
    set_ticker("ETHUSDT", 150.0f);
    client->tickers_follow_connection(true, {"btcusdt@ticker"}); // a restart that no longer streams it
    switch_and_wait("ETHUSDT", "1h");
    EXPECT_EQ(client->last_price.load(), 0.0);
    EXPECT_FALSE(live().second);
}

TEST_F(ChartHistoryTest, LiveCandleMergesIntoABarOfTheCurrentPeriod)
{
    const int64_t h0 = this_hour();
    // The store already holds a bar for the current hour; REST has nothing newer.
    auto stored_bars = bars(h0 - 2 * kHour, 3, 100.0); // last: opens at h0, high 102.5, low 101.5
    store.put_history("SOLUSDT", Prism::Timeframe::Hour1, stored(stored_bars));
    exchange->set_klines("SOLUSDT", "1h", {});
    set_ticker("SOLUSDT", 130.0f);

    switch_and_wait("SOLUSDT", "1h");
    if (this_hour() != h0)
        GTEST_SKIP() << "the hour turned during the test";
    const auto c = chart();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_DOUBLE_EQ(c.back().close, 130.0);
    EXPECT_DOUBLE_EQ(c.back().high, 130.0);
    EXPECT_DOUBLE_EQ(c.back().low, 101.5);
    const auto [live_bar, valid] = live();
    EXPECT_TRUE(valid);
    EXPECT_EQ(live_bar.open_time, h0);
    EXPECT_DOUBLE_EQ(live_bar.close, 130.0);
    EXPECT_DOUBLE_EQ(live_bar.open, c.back().open);
}

TEST_F(ChartHistoryTest, EmptyStoreAndChartStartThreeHundredIntervalsBack)
{
    exchange->set_klines("BNBUSDT", "1h", bars(this_hour() - 400 * kHour, 400, 10.0));
    const int64_t before = now_ms();
    switch_and_wait("BNBUSDT", "1h");
    const int64_t after = now_ms();

    const auto requests = kline_requests();
    ASSERT_EQ(requests.size(), 1u);
    const int64_t start = std::stoll(requests[0].param("startTime"));
    EXPECT_GE(start, before - 300 * kHour);
    EXPECT_LE(start, after - 300 * kHour);
    const auto c = chart();
    ASSERT_FALSE(c.empty());
    EXPECT_GE(c.front().open_time, start);
    EXPECT_EQ(store.get("BNBUSDT", Prism::Timeframe::Hour1).size(), c.size());
}

TEST_F(ChartHistoryTest, FullPagesContinueUntilNearNow)
{
    const int64_t m0 = now_ms() / kMinute * kMinute;
    // The store ends 1200 minutes ago; REST has every minute since 1500 minutes ago.
    store.put_history("ETHUSDT", Prism::Timeframe::Min1, stored(bars(m0 - 1500 * kMinute, 301, 1.0, kMinute), kMinute));
    exchange->set_klines("ETHUSDT", "1m", bars(m0 - 1500 * kMinute, 1500, 1.0, kMinute));

    switch_and_wait("ETHUSDT", "1m");
    const auto requests = kline_requests();
    ASSERT_EQ(requests.size(), 3u); // 500 + 500 + the rest
    EXPECT_EQ(requests[0].param("startTime"), std::to_string(m0 - 1200 * kMinute));
    EXPECT_EQ(requests[1].param("startTime"), std::to_string(m0 - 701 * kMinute));
    EXPECT_EQ(requests[2].param("startTime"), std::to_string(m0 - 202 * kMinute));

    const auto c = chart();
    for (size_t i = 1; i < c.size(); ++i)
        ASSERT_EQ(c[i].open_time, c[i - 1].open_time + kMinute) << i;
    EXPECT_EQ(c.front().open_time, m0 - 1500 * kMinute + kMinute); // the newest 300 stored bars
    EXPECT_GE(c.back().open_time, m0 - 2 * kMinute);
}

TEST_F(ChartHistoryTest, IntervalChangeKeepsTheBookAndSymbolChangeResnapshotsIt)
{
    exchange->set_klines("BTCUSDT", "1h", {});
    exchange->set_klines("BTCUSDT", "4h", {});
    exchange->set_klines("ETHUSDT", "4h", {});
    exchange->set_depth("ETHUSDT", 777, {{"10.00000000", "1.00000000"}}, {{"11.00000000", "2.00000000"}});
    {
        std::lock_guard<std::mutex> lock(client->order_book.mutex);
        client->order_book.bids[5.0] = 1.0;
        client->order_book_update_id = 9;
    }
    client->history = bars(kHour, 2, 1.0); // nothing else runs yet

    switch_and_wait("BTCUSDT", "4h");
    EXPECT_TRUE(client->stream_restart.exchange(false));
    EXPECT_TRUE(chart().empty());
    {
        std::lock_guard<std::mutex> lock(client->order_book.mutex);
        EXPECT_EQ(client->order_book_update_id, 9);
        EXPECT_EQ(client->order_book.bids.size(), 1u);
    }
    EXPECT_TRUE(exchange->requests_to("/api/v3/depth").empty());

    // The same symbol and interval again: nothing is reset, the generation still moves on.
    const int32_t generation = client->history_generation.load();
    switch_and_wait("BTCUSDT", "4h");
    EXPECT_FALSE(client->stream_restart.load());
    EXPECT_EQ(client->history_generation.load(), generation + 1);

    client->ob_active = true;
    switch_and_wait("ETHUSDT", "4h");
    auto book_id = [&] {
        std::lock_guard<std::mutex> lock(client->order_book.mutex);
        return client->order_book_update_id;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20); // applied on a pool worker
    while (book_id() != 777 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(exchange->requests_to("/api/v3/depth").size(), 1u);
    std::lock_guard<std::mutex> lock(client->order_book.mutex);
    EXPECT_EQ(client->order_book_update_id, 777);
    EXPECT_EQ(client->order_book.bids.count(5.0), 0u);
    EXPECT_EQ(client->order_book.bids.count(10.0), 1u);
}

TEST_F(ChartHistoryTest, NamesThatAreNotExchangeNamesAreRefused)
{
    for (const auto& [symbol, interval] : std::vector<std::pair<std::string, std::string>>{
             {"../x", "1h"}, {"ETHUSDT", "2h"}, {"eth usdt", "1h"}, {"", ""}}) {
        client->sync_history(symbol, interval);
        client->fill_chart_from_store(symbol, interval, -1);
    }
    EXPECT_EQ(client->history_generation.load(), 0);
    EXPECT_EQ(client->chart_selection(), (std::pair<std::string, std::string>{"BTCUSDT", "1h"}));
    EXPECT_TRUE(kline_requests().empty());
}

// Started while the exchange did not answer: the stream's bars arrive first, and
// the history is still asked again on the back-off until it is there.
TEST_F(ChartHistoryTest, AFailedHistoryIsAskedAgainAfterTheStreamHasAddedBars)
{
    auto ep = local_endpoints(exchange->port(), ca.cert_file());
    ep.history_retry = HistoryRetry{300ms, 300ms};
    client->configure_endpoints(ep);
    const int64_t h0 = this_hour();
    exchange->set_klines("ETHUSDT", "1h", bars(h0 - 299 * kHour, 299, 10.0)); // up to the last closed hour
    exchange->set_default_action("/api/v3/klines", Action::status(503, R"({"code":-1001,"msg":"busy"})"));

    switch_and_wait("ETHUSDT", "1h");
    EXPECT_TRUE(chart().empty());
    EXPECT_TRUE(client->chart_history_retrying());
    {
        // The stream's first closed bar.
        std::lock_guard<std::mutex> lock(client->history_mutex);
        client->history.push_back(bars(h0 - kHour, 1, 500.0)[0]);
        ++client->history_version;
    }
    client->retry_history_if_due(); // (too early, or failing again)
    exchange->clear_default_action("/api/v3/klines");
    retry_until_read();
    ASSERT_TRUE(client->wait_background_idle(20s));
    if (this_hour() != h0)
        GTEST_SKIP() << "the hour turned during the test";
    EXPECT_FALSE(client->chart_history_retrying());
    const auto c = chart();
    ASSERT_EQ(c.size(), 299u); // 300 intervals back: from the first bar that opens after that
    for (size_t i = 0; i < c.size(); ++i)
        ASSERT_EQ(c[i].open_time, h0 - (299 - int64_t(i)) * kHour) << i;
    EXPECT_DOUBLE_EQ(c.back().open, 10.0 + 298); // the exchange's bar of that hour
}

// A chart symbol the exchange does not list: its one refusal ends the history, and
// neither the retries nor the stream coming back ask for it again.
TEST_F(ChartHistoryTest, AChartSymbolTheExchangeDoesNotListIsNotAskedAgain)
{
    auto ep = local_endpoints(exchange->port(), ca.cert_file());
    ep.history_retry = HistoryRetry{50ms, 50ms};
    client->configure_endpoints(ep);
    switch_and_wait("FOOUSDT", "1h");
    EXPECT_TRUE(client->symbol_unlisted("FOOUSDT"));
    EXPECT_FALSE(client->chart_history_retrying());
    client->chart_stream_reopened();
    for (int i = 0; i < 10; ++i) { // the UI thread, every frame, past several waits
        client->retry_history_if_due();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(client->wait_background_idle(20s));
    EXPECT_EQ(kline_requests().size(), 1u);
    EXPECT_TRUE(chart().empty());
}

// The same selection refilled (an account switch applies it again) while the
// history is still missing: the stream's bar does not pass for the history.
TEST_F(ChartHistoryTest, ARefillOfTheSameSelectionStillReadsTheWholeHistory)
{
    auto ep = local_endpoints(exchange->port(), ca.cert_file());
    ep.history_retry = HistoryRetry{300ms, 300ms};
    client->configure_endpoints(ep);
    const int64_t h0 = this_hour();
    exchange->set_klines("ETHUSDT", "1h", bars(h0 - 299 * kHour, 299, 10.0));
    exchange->set_default_action("/api/v3/klines", Action::status(503, R"({"code":-1001,"msg":"busy"})"));
    switch_and_wait("ETHUSDT", "1h");
    {
        std::lock_guard<std::mutex> lock(client->history_mutex);
        client->history.push_back(bars(h0 - kHour, 1, 500.0)[0]); // the stream's first closed bar
        ++client->history_version;
    }
    switch_and_wait("ETHUSDT", "1h");
    exchange->clear_default_action("/api/v3/klines");
    retry_until_read();
    ASSERT_TRUE(client->wait_background_idle(20s));
    if (this_hour() != h0)
        GTEST_SKIP() << "the hour turned during the test";
    EXPECT_EQ(chart().size(), 299u);
}

// What the candle store holds of a selection is taken as its history only where it
// is whole: a hole an outage left, or a few bars the stream brought after an offline
// start, are read over REST when the chart is switched to it.
TEST_F(ChartHistoryTest, TheStoresHolesAndFewBarsAreReadOverRest)
{
    const int64_t h0 = this_hour();
    struct Case {
        const char* name;
        std::vector<Candle> stored;
    } cases[] = {
        {"a hole among the newest 300", [&] {
             auto b = bars(h0 - 399 * kHour, 300, 1000.0);
             const auto after = bars(h0 - 10 * kHour, 10, 2000.0);
             b.insert(b.end(), after.begin(), after.end());
             return b;
         }()},
        {"a few bars", bars(h0 - 3 * kHour, 3, 3000.0)},
    };
    const std::string symbols[] = {"SOLUSDT", "ADAUSDT"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        store.put_history(symbols[i], Prism::Timeframe::Hour1, stored(cases[i].stored));
        exchange->set_klines(symbols[i], "1h", bars(h0 - 399 * kHour, 399, 10.0));
        switch_and_wait(symbols[i], "1h");
        if (this_hour() != h0)
            GTEST_SKIP() << "the hour turned during the test";
        const auto c = chart();
        ASSERT_FALSE(c.empty());
        EXPECT_LE(c.front().open_time, h0 - 299 * kHour);
        EXPECT_EQ(c.back().open_time, h0 - kHour);
        for (size_t k = 1; k < c.size(); ++k)
            ASSERT_EQ(c[k].open_time - c[k - 1].open_time, kHour) << "after " << c[k - 1].open_time;
    }
}

TEST_F(ChartHistoryTest, StartUpFillStopsWhenTheChartHasMovedOn)
{
    store.put_history("ETHUSDT", Prism::Timeframe::Hour1, stored(bars(this_hour() - 10 * kHour, 5, 1.0)));
    // Start-up fill for a selection that is no longer the chart's (BTCUSDT 1h).
    client->fill_chart_from_store("ETHUSDT", "1h", -1);
    EXPECT_TRUE(chart().empty());
    EXPECT_TRUE(kline_requests().empty());
}

// Two quick switches A then B leave only B's candles, however the replies are delayed.
TEST_F(ChartHistoryTest, QuickSwitchesLeaveOnlyTheLastSelection)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds delay_a;
        std::chrono::milliseconds delay_b;
        bool b_after_a_asked; // B is requested while A's page is on its way
    };
    const std::vector<Case> cases = {
        {"A slow", 300ms, 0ms, false},
        {"B slow", 0ms, 300ms, false},
        {"no delays", 0ms, 0ms, false},
        {"A in flight", 300ms, 0ms, true},
        {"both in flight", 200ms, 100ms, true},
    };
    const int64_t h0 = this_hour();
    client.reset(); // each case gets its own client, exchange and store
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exchange = std::make_unique<TestExchange>(ca.issue_localhost_cert());
        client = std::make_unique<BinanceClient>();
        client->configure_endpoints(local_endpoints(exchange->port(), ca.cert_file()));
        Prism::PrismStore fresh;
        client->candle_store = &fresh;

        // A: stored and REST bars around 100; B: REST only, around 5000, and fewer.
        fresh.put_history("ETHUSDT", Prism::Timeframe::Hour1, stored(bars(h0 - 40 * kHour, 20, 100.0)));
        exchange->set_klines("ETHUSDT", "1h", bars(h0 - 30 * kHour, 30, 200.0));
        exchange->set_klines("SOLUSDT", "1h", bars(h0 - 12 * kHour, 12, 5000.0));
        exchange->set_symbol_delay("ETHUSDT", c.delay_a);
        exchange->set_symbol_delay("SOLUSDT", c.delay_b);

        client->sync_history("ETHUSDT", "1h");
        if (c.b_after_a_asked) {
            ASSERT_TRUE(exchange->wait_until([&] {
                for (const auto& r : exchange->requests_to("/api/v3/klines"))
                    if (r.param("symbol") == "ETHUSDT")
                        return true;
                return false;
            }));
        }
        client->sync_history("SOLUSDT", "1h");
        ASSERT_TRUE(client->wait_background_idle(20s));

        const auto c_after = chart();
        ASSERT_FALSE(c_after.empty());
        for (const auto& bar : c_after)
            EXPECT_GE(bar.open, 5000.0) << "a bar of the overtaken selection at " << bar.open_time;
        if (this_hour() == h0) {
            EXPECT_EQ(c_after.size(), 12u);
        }
        EXPECT_EQ(client->chart_selection().first, "SOLUSDT");
        // A's overtaken refill (its page came after B's switch) did not write into the store either.
        if (c.delay_a.count() > 0) {
            EXPECT_EQ(fresh.get("ETHUSDT", Prism::Timeframe::Hour1).size(), 20u);
        }
        ASSERT_TRUE(client->wait_background_idle(20s));
        client.reset(); // before `fresh` goes
    }
    client = std::make_unique<BinanceClient>();
}

// ---- Older history at the left edge ------------------------------------------------------

class LeftPaging : public ChartHistoryTest {
protected:
    void SetUp() override
    {
        h0 = this_hour();
        std::filesystem::create_directory(dir.path() / "cache");
        exchange->set_klines("ETHUSDT", "1h", bars(h0 - 700 * kHour, 700, 1.0));
        switch_and_wait("ETHUSDT", "1h");
        ASSERT_FALSE(chart().empty());
    }

    int64_t h0 = 0;
    TempDir dir;
    WorkingDirectory cwd{dir.path()};
};

TEST_F(LeftPaging, PrependsOlderBarsWithoutDuplicatesAndWritesTheCache)
{
    EXPECT_FALSE(std::filesystem::exists("cache/ETHUSDT_1h.bin")); // the refill writes no cache file
    const auto before = chart();
    const int32_t version = client->history_version.load();
    const size_t requests_before = kline_requests().size();

    ASSERT_TRUE(client->load_more_history_left(200));
    const auto request = kline_requests().at(requests_before);
    EXPECT_EQ(request.param("endTime"), std::to_string(before.front().open_time - 1));
    EXPECT_EQ(request.param("startTime"), "");
    EXPECT_GT(client->history_version.load(), version);

    const auto after = chart();
    EXPECT_EQ(after.size(), before.size() + std::min<size_t>(500, (before.front().open_time - (h0 - 700 * kHour)) / kHour));
    for (size_t i = 1; i < after.size(); ++i)
        ASSERT_EQ(after[i].open_time, after[i - 1].open_time + kHour) << i;
    EXPECT_EQ(after.back().open_time, before.back().open_time);

    std::vector<Candle> cached;
    client->load_from_bin("cache/ETHUSDT_1h.bin", cached);
    ASSERT_EQ(cached.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(cached[i].open_time, after[i].open_time);
        EXPECT_EQ(cached[i].close, after[i].close);
        EXPECT_EQ(cached[i].volume, after[i].volume);
    }
}

TEST_F(LeftPaging, StopsAskingOnceTheExchangeHasNoOlderBars)
{
    while (client->load_more_history_left(200)) {
    }
    ASSERT_EQ(chart().front().open_time, h0 - 700 * kHour);
    const size_t asked = kline_requests().size();
    EXPECT_FALSE(client->load_more_history_left(200));
    EXPECT_FALSE(client->load_more_history_left(200));
    EXPECT_EQ(kline_requests().size(), asked);
}

TEST_F(LeftPaging, FailuresAndUselessPagesChangeNothing)
{
    const auto before = chart();
    size_t asked = kline_requests().size();
    EXPECT_FALSE(client->load_more_history_left(0));
    EXPECT_EQ(kline_requests().size(), asked);

    // A failed request is no answer: the next scroll asks again.
    exchange->script("/api/v3/klines", Action::status(500, ""));
    EXPECT_FALSE(client->load_more_history_left(200));
    exchange->script("/api/v3/klines", Action::body("[]x"));
    EXPECT_FALSE(client->load_more_history_left(200));
    // A page whose bars all open at or after the chart's first bar inserts nothing.
    const int64_t f = before.front().open_time;
    exchange->script("/api/v3/klines",
                     Action::body("[[" + std::to_string(f) + ",\"1\",\"2\",\"0.5\",\"1.5\",\"3\"]]"));
    EXPECT_FALSE(client->load_more_history_left(200));
    EXPECT_EQ(kline_requests().size(), asked + 3);
    EXPECT_EQ(open_times(chart()), open_times(before));
    EXPECT_FALSE(std::filesystem::exists("cache/ETHUSDT_1h.bin"));

    EXPECT_TRUE(client->load_more_history_left(200));

    // An empty chart asks nothing.
    switch_and_wait("SOLUSDT", "1h"); // unknown to the exchange: stays empty
    asked = kline_requests().size();
    EXPECT_FALSE(client->load_more_history_left(200));
    EXPECT_EQ(kline_requests().size(), asked);
}

// The frame asks for older pages only once the switch's own read has reached the
// present: before that its pages would overlap the read's, a run of requests for bars
// that are on their way anyway.
TEST_F(LeftPaging, TheFramesRequestWaitsForTheSwitchsOwnRead)
{
    auto ep = local_endpoints(exchange->port(), ca.cert_file());
    ep.history_retry = HistoryRetry{300ms, 300ms};
    client->configure_endpoints(ep);
    exchange->set_klines("ETHUSDT", "4h", bars(h0 - h0 % (4 * kHour) - 400 * 4 * kHour, 400, 1.0));
    exchange->set_default_action("/api/v3/klines", Action::status(503, R"({"code":-1001,"msg":"busy"})"));
    switch_and_wait("ETHUSDT", "4h");
    {
        // The stream's bar arrives while the history is still missing.
        std::lock_guard<std::mutex> lock(client->history_mutex);
        client->history.push_back(bars(h0 - h0 % (4 * kHour), 1, 500.0)[0]);
        ++client->history_version;
    }
    const size_t asked = kline_requests().size();
    EXPECT_FALSE(client->request_older_history(200));
    ASSERT_TRUE(client->wait_background_idle(20s));
    EXPECT_EQ(kline_requests().size(), asked);

    exchange->clear_default_action("/api/v3/klines");
    retry_until_read();
    ASSERT_TRUE(client->wait_background_idle(20s));
    const auto before = chart();
    EXPECT_TRUE(client->request_older_history(200));
    const auto stop = std::chrono::steady_clock::now() + 20s;
    while (client->older_history_loading() && std::chrono::steady_clock::now() < stop)
        std::this_thread::sleep_for(10ms);
    EXPECT_LT(chart().front().open_time, before.front().open_time);
}

} // namespace
