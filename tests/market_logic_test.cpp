// ctest-libs: windows
// ctest-labels: tsan
// The market window's decisions: the grouping-step text and choice, the live-candle
// merge, the chart feed's copies and resets, the chart price and the order overlay.
#include "windows/market/market_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace MarketLogic;

namespace {

TEST(MarketGroupingStep, Text)
{
    const struct {
        double step;
        const char* text;
    } cases[] = {
        {1.0, "1"},          {10.0, "10"},           {1000.0, "1000"},          {2.5, "2"}, // whole units only
        {0.5, "0.5"},        {0.01, "0.01"},         {0.001, "0.001"},          {0.1234567, "0.1235"},
        {0.0001, "0.0001"},  {0.00001, "0.00001"},   {0.000001, "0.000001"},    {0.00000001, "0.00000001"},
        {0.00025, "0.0003"}, {0.000015, "0.00002"},  {0.0, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_grouping_step(c.step), c.text) << c.step;
}

TEST(MarketGroupingStep, NearestOptionEarlierOnATie)
{
    const std::vector<double> options = {0.01, 0.1, 1.0, 10.0};
    const struct {
        double stored;
        double chosen;
    } cases[] = {
        {0.1, 0.1}, {0.3, 0.1},    {0.7, 1.0},  {0.04, 0.01},
        {5.5, 1.0}, // 4.5 from both 1 and 10: the earlier
        {500.0, 10.0}, {0.0, 0.01}, {-3.0, 0.01},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(nearest_option(options, c.stored), c.chosen) << c.stored;
    EXPECT_DOUBLE_EQ(nearest_option({}, 0.25), 0.25); // no options: the stored step itself
}

TEST(MarketGroupingStep, ChoiceCreatesAndFillsTheStoredEntry)
{
    const std::vector<double> options = {0.01, 0.1, 1.0};
    std::map<std::string, double> stored;

    // Absent: created, then set to the first option.
    EXPECT_DOUBLE_EQ(choose_grouping_step(stored, "BTCUSDT", options), 0.01);
    EXPECT_DOUBLE_EQ(stored.at("BTCUSDT"), 0.01);

    // Stored 0 or less: the first option.
    stored["ETHUSDT"] = 0.0;
    EXPECT_DOUBLE_EQ(choose_grouping_step(stored, "ETHUSDT", options), 0.01);
    EXPECT_DOUBLE_EQ(stored.at("ETHUSDT"), 0.01);

    // Between two options: the nearer one is shown, the stored value kept.
    stored["SOLUSDT"] = 0.4;
    EXPECT_DOUBLE_EQ(choose_grouping_step(stored, "SOLUSDT", options), 0.1);
    EXPECT_DOUBLE_EQ(stored.at("SOLUSDT"), 0.4);

    // No options: an absent entry stays 0 (no grouping).
    EXPECT_DOUBLE_EQ(choose_grouping_step(stored, "XRPUSDT", {}), 0.0);
    EXPECT_DOUBLE_EQ(stored.at("XRPUSDT"), 0.0);
    EXPECT_EQ(stored.size(), 4u);
}

Candle candle(int64_t open_time, double close)
{
    return Candle{open_time, close - 1, close + 1, close - 2, close, 10.0};
}

// The chart header's interval buttons: beside the price where they fit after it,
// else on a line of their own, narrowed to the line, never over the price.
TEST(MarketChartHeader, ButtonsBesideThePriceOrOnALineOfTheirOwn)
{
    ChartHeaderSizes z;
    z.margin = 8;
    z.header_h = 36;
    z.button_w = 32;
    z.min_button_w = 29;
    z.button_h = 24;
    z.gap = 4;
    const float row = 7 * 32 + 6 * 4; // 248
    const struct {
        float width, title_end;
        bool own_line;
        float buttons_x, button_w, height;
    } cases[] = {
        {780, 230, false, 780 - 8 - row, 32, 36},    // a wide chart column: right-aligned, as before
        {230 + 8 + row + 8, 230, false, 238, 32, 36}, // just room after the price
        {230 + 8 + row + 7, 230, true, 8, 32, 60},    // a pixel short: the buttons' own line
        {250, 230, true, 8, (250 - 16 - 24) / 7.0f, 60}, // the line too short for them: narrowed
        {150, 120, true, 8, 29, 60},                 // never below the width their labels read at
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width);
        z.width = c.width;
        z.title_end = c.title_end;
        const ChartHeaderLayout l = chart_header_layout(z);
        EXPECT_EQ(l.own_line, c.own_line);
        EXPECT_FLOAT_EQ(l.buttons_x, c.buttons_x);
        EXPECT_FLOAT_EQ(l.button_w, c.button_w);
        EXPECT_FLOAT_EQ(l.height, c.height);
        if (l.own_line) { // below the line of the symbol and its price
            EXPECT_GE(l.buttons_y, z.header_h - (z.header_h - z.button_h) / 2.0f);
        } else {
            EXPECT_GE(l.buttons_x, c.title_end + z.margin);
        }
    }
}

TEST(MarketChartFeed, LiveCandleMerge)
{
    const struct {
        std::vector<int64_t> history;
        int64_t live;
        std::vector<int64_t> result;
        double last_close;
    } cases[] = {
        {{}, 5000, {5000}, 42.0},                 // empty: appended
        {{1000, 2000}, 3000, {1000, 2000, 3000}, 42.0}, // later: appended
        {{1000, 2000}, 2000, {1000, 2000}, 42.0},       // same open time: replaces the last
        {{1000, 2000}, 1000, {1000, 2000}, 7.0},        // earlier: left out
    };
    for (const auto& c : cases) {
        std::vector<Candle> candles;
        for (int64_t t : c.history)
            candles.push_back(candle(t, 7.0));
        merge_live_candle(candles, candle(c.live, 42.0));
        std::vector<int64_t> times;
        for (const Candle& k : candles)
            times.push_back(k.open_time);
        EXPECT_EQ(times, c.result) << "live " << c.live;
        EXPECT_DOUBLE_EQ(candles.back().close, c.last_close) << "live " << c.live;
    }
}

TEST(MarketChartFeed, PriceFromTheNewestCandleElseTheLastTrade)
{
    EXPECT_FLOAT_EQ(chart_price({candle(1000, 5.0), candle(2000, 6.5)}, 9.0f), 6.5f);
    EXPECT_FLOAT_EQ(chart_price({}, 9.0f), 9.0f);
}

class ChartFeedWithClient : public testing::Test {
protected:
    void set_history(std::vector<Candle> candles, bool with_live, Candle live = {})
    {
        std::lock_guard<std::mutex> lock(client.history_mutex);
        client.history = std::move(candles);
        client.live_candle = live;
        client.live_candle_valid = with_live;
    }
    void select(const std::string& symbol, const std::string& interval)
    {
        std::lock_guard<std::mutex> lock(client.history_mutex);
        client.current_symbol = symbol;
        client.current_interval = interval;
    }

    BinanceClient client;
    ChartFeed feed;
    bool reset_view = false;
};

TEST_F(ChartFeedWithClient, CopiesOnAVersionChangeOrAReset)
{
    set_history({candle(1000, 1.0), candle(2000, 2.0)}, true, candle(3000, 3.0));
    feed.update(client, reset_view);
    ASSERT_EQ(feed.chart_candles.size(), 3u); // the live candle merged in
    EXPECT_EQ(feed.last_history_version, client.history_version.load());
    EXPECT_EQ(feed.symbol, "BTCUSDT");
    EXPECT_EQ(feed.interval, "1h");
    EXPECT_TRUE(reset_view); // first pair handed to the chart
    reset_view = false;

    // Same version: the client's change is not picked up.
    set_history({candle(1000, 1.0)}, false);
    feed.update(client, reset_view);
    EXPECT_EQ(feed.chart_candles.size(), 3u);
    EXPECT_FALSE(reset_view);

    // Same version, but the view is reset: copied.
    reset_view = true;
    feed.update(client, reset_view);
    EXPECT_EQ(feed.chart_candles.size(), 1u);
    reset_view = false;

    // A new version: copied.
    set_history({candle(1000, 1.0), candle(2000, 2.0)}, true, candle(2000, 2.5));
    ++client.history_version;
    feed.update(client, reset_view);
    ASSERT_EQ(feed.chart_candles.size(), 2u);
    EXPECT_DOUBLE_EQ(feed.chart_candles.back().close, 2.5);
    EXPECT_FALSE(reset_view);
}

TEST_F(ChartFeedWithClient, ANewSymbolOrIntervalResetsTheView)
{
    feed.update(client, reset_view);
    reset_view = false;
    for (const auto& [symbol, interval] : {std::pair{"BTCUSDT", "15m"}, std::pair{"ETHUSDT", "15m"}}) {
        select(symbol, interval);
        feed.update(client, reset_view);
        EXPECT_TRUE(reset_view) << symbol << " " << interval;
        EXPECT_EQ(feed.shown_symbol, symbol);
        EXPECT_EQ(feed.shown_interval, interval);
        reset_view = false;
        feed.update(client, reset_view);
        EXPECT_FALSE(reset_view);
    }
}

TEST_F(ChartFeedWithClient, CopiesWhileTheClientWrites)
{
    // The stream thread appends and bumps the version; the UI thread copies.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int64_t t = 1; t <= 3000 && !stop.load(); ++t) {
            {
                std::lock_guard<std::mutex> lock(client.history_mutex);
                client.history.push_back(candle(t * 1000, (double)t));
                client.live_candle = candle((t + 1) * 1000, (double)t + 0.5);
                client.live_candle_valid = true;
            }
            ++client.history_version;
        }
    });
    for (int i = 0; i < 500; ++i) {
        feed.update(client, reset_view);
        for (size_t k = 1; k < feed.chart_candles.size(); ++k)
            ASSERT_LT(feed.chart_candles[k - 1].open_time, feed.chart_candles[k].open_time);
    }
    stop = true;
    writer.join();
}

Order order(int64_t id, const std::string& side, double price, int64_t time, int64_t parent = 0,
            const std::string& symbol = "BTCUSDT")
{
    Order o;
    o.symbol = symbol;
    o.orderId = id;
    o.side = side;
    o.price = price;
    o.time = time;
    o.parent_order_id = parent;
    return o;
}

TEST(MarketOrderViz, SelectedOrderAndItsFollowUp)
{
    // Newest first: two answers to order 1; the first in list order is the follow-up.
    Order newer_answer = order(3, "SELL", 110.0, 3'000'500, 1);
    newer_answer.base = 100.0;
    newer_answer.level = 120.0;
    Order older_answer = order(2, "BUY", 105.0, 2'000'000, 1);
    const std::vector<Order> orders = {newer_answer, older_answer, order(1, "BUY", 100.0, 1'000'250)};

    auto viz = build_order_viz(orders, "BTCUSDT", 1);
    ASSERT_TRUE(viz.has_value());
    EXPECT_TRUE(viz->active);
    EXPECT_DOUBLE_EQ(viz->entry_time, 1000.25);
    EXPECT_DOUBLE_EQ(viz->entry_price, 100.0);
    EXPECT_TRUE(viz->entry_is_buy);
    ASSERT_TRUE(viz->has_follow_up);
    EXPECT_DOUBLE_EQ(viz->follow_time, 3000.5);
    EXPECT_DOUBLE_EQ(viz->follow_price, 110.0);
    EXPECT_FALSE(viz->follow_is_buy);
    EXPECT_DOUBLE_EQ(viz->follow_base, 100.0);
    EXPECT_DOUBLE_EQ(viz->follow_level, 120.0);

    // The answer itself selected: a sell entry, no follow-up.
    viz = build_order_viz(orders, "BTCUSDT", 3);
    ASSERT_TRUE(viz.has_value());
    EXPECT_FALSE(viz->entry_is_buy);
    EXPECT_FALSE(viz->has_follow_up);

    // Older answer with base and level unset: they stay NaN (no line), not 0.
    viz = build_order_viz({older_answer, order(1, "BUY", 100.0, 1'000'000)}, "BTCUSDT", 1);
    ASSERT_TRUE(viz.has_value() && viz->has_follow_up);
    EXPECT_TRUE(viz->follow_is_buy);
    EXPECT_TRUE(std::isnan(viz->follow_base));
    EXPECT_TRUE(std::isnan(viz->follow_level));

    // Nothing selected, or an id no order has: no overlay.
    EXPECT_FALSE(build_order_viz(orders, "BTCUSDT", 0).has_value());
    EXPECT_FALSE(build_order_viz(orders, "BTCUSDT", 99).has_value());
    // An order whose parent id is 0 is never a follow-up of "nothing selected".
    EXPECT_FALSE(build_order_viz({order(5, "BUY", 1.0, 1)}, "BTCUSDT", 0).has_value());
}

TEST(MarketOrderViz, AnIdSharedByTwoSymbolsShowsTheSelectedSymbolsOrders)
{
    // Newest first; ids 1 and 2 exist in both symbols, with the ETH ones listed first.
    const std::vector<Order> orders = {
        order(2, "SELL", 3100.0, 4'000'000, 1, "ETHUSDT"), order(1, "BUY", 3000.0, 3'000'000, 0, "ETHUSDT"),
        order(2, "BUY", 95000.0, 2'000'000, 1, "BTCUSDT"), order(1, "SELL", 96000.0, 1'000'000, 0, "BTCUSDT"),
    };
    struct Case {
        const char* symbol;
        double entry_price, follow_price;
        bool entry_is_buy;
    } const cases[] = {
        {"ETHUSDT", 3000.0, 3100.0, true},
        {"BTCUSDT", 96000.0, 95000.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        auto viz = build_order_viz(orders, c.symbol, 1);
        ASSERT_TRUE(viz.has_value() && viz->has_follow_up);
        EXPECT_EQ(viz->entry_price, c.entry_price);
        EXPECT_EQ(viz->entry_is_buy, c.entry_is_buy);
        EXPECT_EQ(viz->follow_price, c.follow_price);
    }
    EXPECT_FALSE(build_order_viz(orders, "SOLUSDT", 1).has_value());
}

TEST(MarketOrderViz, LookupUnderTheAccountLock)
{
    BinanceClient client;
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        client.orders = {order(8, "SELL", 50.0, 9'000)};
    }
    auto viz = lookup_order_viz(client, "BTCUSDT", 8);
    ASSERT_TRUE(viz.has_value());
    EXPECT_FALSE(viz->entry_is_buy);
    EXPECT_FALSE(lookup_order_viz(client, "BTCUSDT", 0).has_value());
}

TEST(MarketHeader, TickerChangeAndColumnWidths)
{
    BinanceClient client;
    {
        std::lock_guard<std::mutex> lock(client.ticker_mutex);
        client.tickers["BTCUSDT"] = TickerData{30000.0f, -1.25f};
    }
    EXPECT_FLOAT_EQ(ticker_change_percent(client, "BTCUSDT"), -1.25f);
    EXPECT_FLOAT_EQ(ticker_change_percent(client, "ETHUSDT"), 0.0f);

    EXPECT_FLOAT_EQ(order_book_column_width(1000.0f, -1.0f), 220.0f);
    EXPECT_FLOAT_EQ(chart_column_width(1000.0f, -1.0f), 780.0f);
    EXPECT_FLOAT_EQ(order_book_column_width(1000.0f, 300.0f), 300.0f);
    EXPECT_FLOAT_EQ(chart_column_width(1000.0f, 300.0f), 700.0f);
    // At first use the book is widened to what its columns need, up to 40 % of the
    // window; a width the user left stays.
    EXPECT_FLOAT_EQ(order_book_column_width(727.0f, -1.0f, 226.0f), 226.0f);
    EXPECT_FLOAT_EQ(chart_column_width(727.0f, -1.0f, 226.0f), 501.0f);
    EXPECT_FLOAT_EQ(order_book_column_width(1000.0f, -1.0f, 150.0f), 220.0f);
    EXPECT_FLOAT_EQ(order_book_column_width(400.0f, -1.0f, 226.0f), 160.0f);
    EXPECT_FLOAT_EQ(order_book_column_width(727.0f, 160.0f, 226.0f), 160.0f);

    const float good[2] = {0.7f, 0.3f}, thin[2] = {0.97f, 0.03f}, thin_top[2] = {0.05f, 0.95f};
    EXPECT_TRUE(pane_ratios_usable(good));
    EXPECT_FALSE(pane_ratios_usable(thin));
    EXPECT_FALSE(pane_ratios_usable(thin_top));
}

} // namespace

namespace {

TEST(MarketWaiting, FailureLines)
{
    // A chart whose history is retried says so even when no reason is known (another
    // request for the symbol may have succeeded since).
    EXPECT_EQ(chart_failure_text(""), "Candles unavailable. Retrying...");
    EXPECT_EQ(chart_failure_text("no connection to the exchange"),
              "Candles unavailable: no connection to the exchange. Retrying...");
    EXPECT_EQ(history_failure_text("no connection to the exchange"),
              "History unavailable: no connection to the exchange. Retrying...");
    EXPECT_EQ(rules_failure_text(""), "");
    EXPECT_EQ(rules_failure_text("the exchange answered HTTP 500"),
              "Trading rules unavailable: the exchange answered HTTP 500. Retrying...");
    // Not asked again: nothing is retried, so nothing says so.
    EXPECT_EQ(rules_failure_text("not listed by the exchange"), "Trading rules unavailable: not listed by the exchange.");
    EXPECT_EQ(not_listed_text("FOOUSDT").rfind("FOOUSDT: not listed by the exchange.", 0), 0u);
}

TEST(MarketWaiting, OnlyALostStreamMarksPricesStale)
{
    EXPECT_EQ(stale_note(StreamState::Reconnecting), "reconnecting...");
    EXPECT_EQ(stale_note(StreamState::Live), "");
    EXPECT_EQ(stale_note(StreamState::Connecting), ""); // the first attempt still runs
}

// A symbol's price is dimmed wherever it shows while it is not live, with the stream
// live too: the same rule as the desk's market orders and the strategies.
TEST(MarketWaiting, APriceIsDimmedWhileItIsNotLiveAndSaysWhy)
{
    using State = BinanceClient::PriceStatus::State;
    const auto status = [](State state, long long age_ms) {
        BinanceClient::PriceStatus s;
        s.state = state;
        s.last = state == State::None ? 0.0 : 95000.0;
        s.age = std::chrono::milliseconds(age_ms);
        return s;
    };
    const struct {
        StreamState stream;
        BinanceClient::PriceStatus status;
        bool dimmed;
        const char* tip;
    } rows[] = {
        {StreamState::Live, status(State::Live, 300), false, ""},
        {StreamState::Live, status(State::None, 0), false, ""},
        {StreamState::Live, status(State::Stopped, 6400), true,
         "Its price stopped coming 6 s ago: this is the last one received."},
        {StreamState::Live, status(State::NotStreamed, 100), true, kUnstreamedPriceTip},
        {StreamState::Reconnecting, status(State::StreamDown, 100), true, kStalePriceTip},
        {StreamState::Reconnecting, status(State::None, 0), true, kStalePriceTip}, // the chart's candles
        {StreamState::Connecting, status(State::StreamDown, 100), false, ""}, // nothing marked at start
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tip);
        const PriceLook look = price_look(row.stream, row.status);
        EXPECT_EQ(look.dimmed, row.dimmed);
        EXPECT_EQ(look.tip, row.tip);
    }
}

} // namespace
