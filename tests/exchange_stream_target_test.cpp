// ctest-libs: exchange test_support
// The subscription of the market stream: the rules and limits of its target, as
// the test exchange receives it, and the symbols of resting paper orders.
#include "exchange/binance_client.h"
#include "exchange/stream_target.h"
#include "tests/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using TestSupport::TestStream;
using Streams = std::vector<std::string>;

const Streams kDefaultWatch = {"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT"};

// "<x>@ticker", "<x>@kline_1m" for each symbol.
Streams pair_streams(const std::vector<std::string>& symbols)
{
    Streams out;
    for (const auto& s : symbols) {
        out.push_back(StreamTarget::to_lower(s) + "@ticker");
        out.push_back(StreamTarget::to_lower(s) + "@kline_1m");
    }
    return out;
}

Streams concat(Streams a, const Streams& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Asset names AAA0.. of `n` distinct assets that are not on any watch list.
std::vector<std::string> many_assets(int n, const std::string& stem = "Q")
{
    std::vector<std::string> assets;
    for (int i = 0; i < n; ++i)
        assets.push_back(stem + std::to_string(100 + i));
    return assets;
}

std::vector<std::string> usdt_pairs(const std::vector<std::string>& assets)
{
    std::vector<std::string> out;
    for (const auto& a : assets)
        out.push_back(a + "USDT");
    return out;
}

struct TargetCase {
    const char* name;
    std::string symbol;
    std::string interval;
    std::vector<std::string> watch_list;
    std::vector<std::string> assets;
    Streams expected;
};

std::vector<TargetCase> target_cases()
{
    const Streams btc_1m = {"btcusdt@kline_1m", "btcusdt@ticker", "btcusdt@depth@100ms"};
    const Streams btc_1h = {"btcusdt@kline_1m", "btcusdt@kline_1h", "btcusdt@ticker", "btcusdt@depth@100ms"};
    const Streams others = pair_streams({"ETHUSDT", "BNBUSDT", "SOLUSDT"});
    const auto sixty = many_assets(60);
    const std::vector<std::string> first_41(sixty.begin(), sixty.begin() + 41);
    // 100 watch-list symbols of 11 characters (the client keeps what fits) and 41
    // portfolio symbols make the target longer than 4000.
    std::vector<std::string> long_watch;
    for (int i = 0; i < 100; ++i)
        long_watch.push_back("LONG" + std::to_string(1000 + i) + "USDT");

    return {
        {"interval 1m: one kline stream", "BTCUSDT", "1m", kDefaultWatch, {}, concat(btc_1m, others)},
        {"interval 1h: 1m and 1h klines", "BTCUSDT", "1h", kDefaultWatch, {}, concat(btc_1h, others)},
        {"watch-list symbol equal to the chart symbol", "ETHUSDT", "15m", kDefaultWatch, {},
         concat({"ethusdt@kline_1m", "ethusdt@kline_15m", "ethusdt@ticker", "ethusdt@depth@100ms"},
                pair_streams({"BTCUSDT", "BNBUSDT", "SOLUSDT"}))},
        {"60 portfolio assets: the first 41 in balance order", "BTCUSDT", "1h", kDefaultWatch, sixty,
         concat(concat(btc_1h, others), pair_streams(usdt_pairs(first_41)))},
        {"USDT, 9-character assets and watched assets are not added", "BTCUSDT", "1h", {"BTCUSDT"},
         {"USDT", "NINECHARS", "EIGHTCHR", "BTC", "ETH"},
         concat(btc_1h, pair_streams({"EIGHTCHRUSDT", "ETHUSDT"}))},
        {"over 4000 characters: the chart symbol alone", "BTCUSDT", "1h", long_watch, sixty, btc_1h},
    };
}

class StreamTargetTest : public TestSupport::StreamFixture {};

// The table, as the exchange receives it: one connection per case.
TEST_F(StreamTargetTest, TargetsOfTheEdgeCasesReachTheExchange)
{
    for (const auto& c : target_cases()) {
        SCOPED_TRACE(c.name);
        set_chart(c.symbol, c.interval);
        client->set_watch_list(c.watch_list);
        {
            std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
            client->balances.clear();
            for (const auto& asset : c.assets)
                client->balances.push_back(Balance{asset, 1.0, 0.0});
        }
        const size_t before = stream.session_count();
        client->running = true;
        start_network();
        ASSERT_TRUE(stream.wait_sessions(before + 1));
        stop_network();

        const std::string target = stream.last_target();
        EXPECT_EQ(TestStream::streams_of(target), c.expected);
        EXPECT_LE(target.size(), StreamTarget::kMaxTargetLength);
        EXPECT_EQ(target.rfind("/stream?streams=", 0), 0u);
    }
}

// The chart symbol's part of a BTCUSDT target on `interval`.
std::string btc_chart_target(const std::string& interval)
{
    std::string path = "/stream?streams=btcusdt@kline_1m";
    if (interval != "1m")
        path += "/btcusdt@kline_" + interval;
    return path + "/btcusdt@ticker/btcusdt@depth@100ms";
}

// A watch list that makes the whole BTCUSDT target (prefix included) exactly
// `length` characters long: 10-character symbols, then one that takes up the rest.
// Every symbol adds an even number of characters, so the interval sets the parity.
std::pair<std::string, std::vector<std::string>> watch_list_for_target_length(size_t length)
{
    auto cost = [](size_t n) { return 2 * n + std::string("/@ticker/@kline_1m").size(); };
    const std::string interval = (length - btc_chart_target("1m").size()) % 2 == 0 ? "1m" : "1h";
    std::vector<std::string> list;
    size_t total = btc_chart_target(interval).size();
    for (int i = 0; length - total > cost(20); ++i) { // leaves room for 2 to 20 characters
        list.push_back("SYM" + std::to_string(1000000 + i)); // 10 characters
        total += cost(10);
    }
    const size_t last = (length - total - cost(0)) / 2;
    list.push_back(std::string(last - 1, 'Z') + "X");
    return {interval, list};
}

TEST(StreamTargetCompose, TheLengthLimitCountsTheWholeTarget)
{
    for (size_t length : {size_t(3999), size_t(4000), size_t(4001), size_t(4002)}) {
        SCOPED_TRACE(length);
        StreamTarget::Inputs in;
        in.chart_symbol = "BTCUSDT";
        std::tie(in.chart_interval, in.watch_list) = watch_list_for_target_length(length);
        const auto target = StreamTarget::compose(in);
        if (length <= StreamTarget::kMaxTargetLength)
            EXPECT_EQ(target.path.size(), length);
        else
            EXPECT_EQ(target.path, btc_chart_target(in.chart_interval));
    }
}

TEST(StreamTargetCompose, TheWatchListIsCappedAtWhatTheStreamCarries)
{
    std::vector<std::string> huge;
    for (int i = 0; i < 10000; ++i)
        huge.push_back("W" + std::to_string(1000000 + i) + "USDT"); // 12 characters
    huge.insert(huge.begin() + 1, "bad/symbol");
    huge.insert(huge.begin() + 2, huge[0]);
    BinanceClient client;
    client.set_watch_list(huge);
    const auto kept = client.watch_list_copy();
    ASSERT_GT(kept.size(), 50u);
    ASSERT_LT(kept.size(), 120u);
    EXPECT_EQ(kept[0], huge[0]);
    EXPECT_EQ(kept[1], huge[3]); // the bad name and the repeat are gone, the order kept

    // Beside the widest chart part the whole list still fits: no fall-back.
    StreamTarget::Inputs in;
    in.chart_symbol = "ABCDEFGHIJKLMNOPUSDT";
    in.chart_interval = "30m";
    in.watch_list = kept;
    const auto target = StreamTarget::compose(in);
    EXPECT_LE(target.path.size(), StreamTarget::kMaxTargetLength);
    EXPECT_EQ(target.streams.size(), 4 + 2 * kept.size());
    // One more symbol would not have fitted.
    in.watch_list.push_back(huge[kept.size() + 2]);
    EXPECT_EQ(StreamTarget::compose(in).streams.size(), 4u);
}

TEST(StreamTargetCompose, ActiveLimitOrderSymbolsAreSubscribedBeyondThePortfolioLimit)
{
    StreamTarget::Inputs in;
    in.chart_symbol = "BTCUSDT";
    in.chart_interval = "1h";
    in.watch_list = {"BTCUSDT"};
    in.portfolio_assets = many_assets(60);
    in.order_symbols = {"XRPUSDT", "BTCUSDT", "XRPUSDT", "Q100USDT"};
    const auto target = StreamTarget::compose(in);

    // Order symbols come before the portfolio and are never cut by its limit.
    const Streams head(target.streams.begin() + 4, target.streams.begin() + 8);
    EXPECT_EQ(head, pair_streams({"XRPUSDT", "Q100USDT"}));
    // Q100 was added for its order, so the portfolio still adds 41 more: Q101..Q141.
    EXPECT_EQ(target.streams.size(), 4u + 2 * (2 + 41));
    EXPECT_EQ(target.streams.back(), "q141usdt@kline_1m");
}

TEST(StreamTargetCompose, SymbolsThatFailTheGateAreNeverSubscribed)
{
    StreamTarget::Inputs in;
    in.chart_symbol = "BTCUSDT";
    in.chart_interval = "1h";
    in.watch_list = {"eth/usdt", "BNB USDT", "SOLUSDT@depth", "", "ADAUSDT"};
    in.portfolio_assets = {"DOT?", "x"};
    in.order_symbols = {"../etc"};
    EXPECT_EQ(StreamTarget::compose(in).streams,
              concat({"btcusdt@kline_1m", "btcusdt@kline_1h", "btcusdt@ticker", "btcusdt@depth@100ms"},
                     pair_streams({"ADAUSDT"})));

    in.chart_symbol = "btc&usdt";
    EXPECT_TRUE(StreamTarget::compose(in).path.empty()) << "no subscription for an unusable chart symbol";
    in.chart_symbol = "BTCUSDT";
    in.chart_interval = "7m";
    EXPECT_EQ(StreamTarget::compose(in).streams.at(1), "btcusdt@ticker") << "an unknown interval gets no stream";
}

TEST(StreamTargetCompose, OnlyMissingStreamsCallForAReconnect)
{
    StreamTarget::Inputs in;
    in.chart_symbol = "BTCUSDT";
    in.chart_interval = "1h";
    in.watch_list = {"ETHUSDT"};
    in.order_symbols = {"ADAUSDT"};
    const auto current = StreamTarget::compose(in);

    // The order filled and ADA became a balance: the same streams, in another order.
    in.order_symbols.clear();
    in.portfolio_assets = {"ADA"};
    EXPECT_FALSE(StreamTarget::adds_streams(current, StreamTarget::compose(in)));
    // Fewer streams are no reason either.
    in.portfolio_assets.clear();
    EXPECT_FALSE(StreamTarget::adds_streams(current, StreamTarget::compose(in)));
    // A new asset is.
    in.portfolio_assets = {"DOT"};
    EXPECT_TRUE(StreamTarget::adds_streams(current, StreamTarget::compose(in)));
}

} // namespace
