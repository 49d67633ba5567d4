// ctest-libs: exchange test_support
// Parsing of the stream's messages (as the test exchange shapes them) and the
// rules by which bars and prices move the chart candles.
#include "exchange/stream_messages.h"
#include "tests/support/test_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using StreamMessages::Kind;
using StreamMessages::Result;
using TestSupport::TestStream;

// Each message kind is parsed into the one reused Message, and its kind field tells which
// sub-struct holds the values, so each block below reads only that sub-struct.
TEST(StreamMessages, KlineTickerAndDepthAreRead)
{
    StreamMessages::Message m;
    ASSERT_EQ(StreamMessages::parse(
                  TestStream::kline("BTCUSDT", "1m", 1700000040000, 100.5, 101.25, 99.75, 100.0, 12.5, true), m),
              Result::Message);
    EXPECT_EQ(m.kind, Kind::Kline1m);
    EXPECT_EQ(m.kline.symbol, "BTCUSDT");
    EXPECT_EQ(m.kline.interval, "1m");
    EXPECT_TRUE(m.kline.closed);
    EXPECT_EQ(m.kline.bar.open_time, 1700000040000);
    EXPECT_DOUBLE_EQ(m.kline.bar.open, 100.5);
    EXPECT_DOUBLE_EQ(m.kline.bar.high, 101.25);
    EXPECT_DOUBLE_EQ(m.kline.bar.low, 99.75);
    EXPECT_DOUBLE_EQ(m.kline.bar.close, 100.0);
    EXPECT_DOUBLE_EQ(m.kline.bar.volume, 12.5);
    // The close time is one millisecond before the next minute opens: 1700000040000 + 60000 - 1 =
    // 1700000099999.
    EXPECT_EQ(StreamMessages::close_time_of_1m(m.kline.bar.open_time), 1700000099999);

    // Any interval other than 1m is reported as KlineInterval with its text kept, and a false
    // closed flag comes through as closed false.
    ASSERT_EQ(StreamMessages::parse(TestStream::kline("ETHUSDT", "4h", 1, 1, 2, 0.5, 1.5, 3, false), m),
              Result::Message);
    EXPECT_EQ(m.kind, Kind::KlineInterval);
    EXPECT_EQ(m.kline.interval, "4h");
    EXPECT_FALSE(m.kline.closed);

    ASSERT_EQ(StreamMessages::parse(TestStream::ticker("SOLUSDT", "0.1", "-2.5"), m), Result::Message);
    EXPECT_EQ(m.kind, Kind::Ticker);
    EXPECT_EQ(m.ticker.symbol, "SOLUSDT");
    EXPECT_EQ(m.ticker.last_price, 0.1);
    // price_decimals counts the digits after the point in the sent text, so "0.1" gives 1.
    EXPECT_EQ(m.ticker.price_decimals, 1);
    EXPECT_EQ(m.ticker.change_percent, -2.5f);
    // The price stays the decimal the exchange sent, however large, and its text's
    // decimals (trailing zeros aside) are kept.
    ASSERT_EQ(StreamMessages::parse(TestStream::ticker("SOLUSDT", "119545235.32000000", "0"), m), Result::Message);
    EXPECT_EQ(m.ticker.last_price, 119545235.32);
    EXPECT_EQ(m.ticker.price_decimals, 2);
    ASSERT_EQ(StreamMessages::parse(TestStream::ticker("SOLUSDT", "2.26120000", "0"), m), Result::Message);
    // The four trailing zeros of "2.26120000" are dropped, leaving 2612, hence 4 decimals.
    EXPECT_EQ(m.ticker.price_decimals, 4);

    // Bid and ask rows are given as price and quantity texts, after the first and final update
    // ids.
    ASSERT_EQ(StreamMessages::parse(TestStream::depth("BTCUSDT", 101, 105, {{"100.5", "2"}, {"100.0", "0.00000000"}},
                                                      {{"101.0", "1.5"}}),
                                    m),
              Result::Message);
    EXPECT_EQ(m.kind, Kind::Depth);
    EXPECT_EQ(m.depth.symbol, "BTCUSDT");
    // The payload's U and u ids arrive as first_update_id 101 and final_update_id 105.
    EXPECT_EQ(m.depth.first_update_id, 101);
    EXPECT_EQ(m.depth.final_update_id, 105);
    ASSERT_EQ(m.depth.bids.size(), 2u);
    EXPECT_DOUBLE_EQ(m.depth.bids[0].price, 100.5);
    EXPECT_EQ(m.depth.bids[1].quantity, 0.0) << "an all-zero quantity text is a removal";
    ASSERT_EQ(m.depth.asks.size(), 1u);
    EXPECT_DOUBLE_EQ(m.depth.asks[0].quantity, 1.5);
}

// Stream names the client does not read, such as trade, are classified Other, which parse then
// reports as Ignored (see the unknown stream case below).
TEST(StreamMessages, StreamNamesAreClassifiedInOrder)
{
    EXPECT_EQ(StreamMessages::classify("btcusdt@kline_1m"), Kind::Kline1m);
    EXPECT_EQ(StreamMessages::classify("btcusdt@kline_15m"), Kind::KlineInterval);
    EXPECT_EQ(StreamMessages::classify("btcusdt@ticker"), Kind::Ticker);
    EXPECT_EQ(StreamMessages::classify("btcusdt@depth@100ms"), Kind::Depth);
    EXPECT_EQ(StreamMessages::classify("btcusdt@trade"), Kind::Other);
}

// Ignored covers an envelope with no usable stream or data, a stream or kline interval the client
// does not read, or a payload of another symbol than its stream. Malformed covers text that is not
// JSON or has trailing characters, and a read stream whose data has a missing or wrongly typed
// field.
TEST(StreamMessages, WhatIsIgnoredAndWhatIsMalformed)
{
    // One valid ticker payload is shared, so the envelope cases differ only in the envelope.
    const std::string ticker_data = R"({"e":"24hrTicker","s":"BTCUSDT","c":"1.5","P":"0.1"})";
    struct Case {
        const char* name;
        std::string text;
        Result expected;
    };
    // Two cases expect Message: depth rows may carry elements past price and quantity, and unknown
    // fields are passed over even when nested under known keys, with data allowed before stream.
    const std::vector<Case> cases = {
        {"not JSON", "{\"stream\":", Result::Malformed},
        {"not an object", "[1,2]", Result::Ignored},
        {"no data", R"({"stream":"btcusdt@ticker"})", Result::Ignored},
        {"no stream", R"({"data":)" + ticker_data + "}", Result::Ignored},
        {"stream not a string", R"({"stream":5,"data":)" + ticker_data + "}", Result::Ignored},
        {"unknown stream", R"({"stream":"btcusdt@trade","data":)" + ticker_data + "}", Result::Ignored},
        {"upper-case stream symbol", R"({"stream":"BTCUSDT@ticker","data":)" + ticker_data + "}", Result::Ignored},
        {"stream symbol fails the gate", R"({"stream":"btc/usdt@ticker","data":)" + ticker_data + "}",
         Result::Ignored},
        {"payload of another symbol", R"({"stream":"ethusdt@ticker","data":)" + ticker_data + "}", Result::Ignored},
        {"unknown kline interval",
         R"({"stream":"btcusdt@kline_7m","data":{"s":"BTCUSDT","k":{"t":1,"o":"1","h":"1","l":"1","c":"1","v":"1","x":true}}})",
         Result::Ignored},
        {"data not an object", R"({"stream":"btcusdt@ticker","data":[]})", Result::Malformed},
        {"payload without its symbol", R"({"stream":"btcusdt@ticker","data":{"c":"1","P":"1"}})", Result::Malformed},
        {"price not a decimal string", R"({"stream":"btcusdt@ticker","data":{"s":"BTCUSDT","c":1.5,"P":"1"}})",
         Result::Malformed},
        {"price text with junk", R"({"stream":"btcusdt@ticker","data":{"s":"BTCUSDT","c":"1.5x","P":"1"}})",
         Result::Malformed},
        {"kline without x",
         R"({"stream":"btcusdt@kline_1m","data":{"s":"BTCUSDT","k":{"t":1,"o":"1","h":"1","l":"1","c":"1","v":"1"}}})",
         Result::Malformed},
        {"kline open time as text",
         R"({"stream":"btcusdt@kline_1m","data":{"s":"BTCUSDT","k":{"t":"1","o":"1","h":"1","l":"1","c":"1","v":"1","x":true}}})",
         Result::Malformed},
        {"depth without U", R"({"stream":"btcusdt@depth@100ms","data":{"s":"BTCUSDT","u":5,"b":[],"a":[]}})",
         Result::Malformed},
        {"depth row too short",
         R"({"stream":"btcusdt@depth@100ms","data":{"s":"BTCUSDT","U":1,"u":5,"b":[["1"]],"a":[]}})",
         Result::Malformed},
        {"depth levels not in rows",
         R"({"stream":"btcusdt@depth@100ms","data":{"s":"BTCUSDT","U":1,"u":5,"b":["1","2"],"a":[]}})",
         Result::Malformed},
        {"depth row holding an object",
         R"({"stream":"btcusdt@depth@100ms","data":{"s":"BTCUSDT","U":1,"u":5,"b":[[{"p":"1"},"2"]],"a":[]}})",
         Result::Malformed},
        {"depth side an object",
         R"({"stream":"btcusdt@depth@100ms","data":{"s":"BTCUSDT","U":1,"u":5,"b":{},"a":[]}})",
         Result::Malformed},
        {"depth row with extra elements",
         R"({"stream":"btcusdt@depth@100ms","data":{"s":"BTCUSDT","U":1,"u":5,"b":[["1","2",[3],{"x":1}]],"a":[]}})",
         Result::Message},
        {"data first, unknown fields nested",
         R"({"data":{"x":{"c":{"s":"ETH"}},"c":"1.5","s":"BTCUSDT","P":"0.1","b":"1"},"stream":"btcusdt@ticker"})",
         Result::Message},
        {"data an array", R"({"stream":"btcusdt@ticker","data":[{"s":"BTCUSDT","c":"1","P":"1"}]})",
         Result::Malformed},
        {"kline k an array",
         R"({"stream":"btcusdt@kline_1m","data":{"s":"BTCUSDT","k":[1,"1","1","1","1","1",true]}})",
         Result::Malformed},
        {"ticker price an object", R"({"stream":"btcusdt@ticker","data":{"s":"BTCUSDT","c":{"v":"1"},"P":"1"}})",
         Result::Malformed},
        {"trailing garbage", TestStream::ticker("BTCUSDT", "1", "1") + "x", Result::Malformed},
    };
    // A fresh Message per case keeps every check independent of what an earlier case parsed.
    for (const auto& c : cases) {
        StreamMessages::Message m;
        EXPECT_EQ(StreamMessages::parse(c.text, m), c.expected) << c.name;
    }
}

// parse_depth_snapshot yields an empty result when lastUpdateId is missing, when level entries are
// numbers instead of decimal texts, or when the reply is not JSON.
TEST(StreamMessages, DepthSnapshotReply)
{
    const auto snapshot = StreamMessages::parse_depth_snapshot(
        R"({"lastUpdateId":1027024,"bids":[["4.00000000","431.00000000"]],"asks":[["4.00000200","12.00000000"]]})");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->last_update_id, 1027024);
    ASSERT_EQ(snapshot->bids.size(), 1u);
    EXPECT_DOUBLE_EQ(snapshot->bids[0].quantity, 431.0);
    // The ask price text "4.00000200" reads as 4.000002.
    EXPECT_DOUBLE_EQ(snapshot->asks[0].price, 4.000002);
    EXPECT_FALSE(StreamMessages::parse_depth_snapshot(R"({"bids":[],"asks":[]})"));
    EXPECT_FALSE(StreamMessages::parse_depth_snapshot(R"({"lastUpdateId":1,"bids":[[1,2]],"asks":[]})"));
    EXPECT_FALSE(StreamMessages::parse_depth_snapshot("<html>"));
}

// Builds a candle at open time t whose open and close both equal close, with high one above, low
// one below and volume 10; the fields go open time, open, high, low, close, volume.
Candle bar(int64_t t, double close)
{
    return Candle{t, close, close + 1, close - 1, close, 10};
}

// merge_closed_bar returns whether the chart changed. It appends a bar newer than the last one,
// replaces the last one on an equal open time, and leaves the chart as it is for an older bar.
TEST(StreamChart, ClosedBarsAppendReplaceOrAreIgnored)
{
    std::vector<Candle> chart;
    EXPECT_TRUE(StreamChart::merge_closed_bar(chart, bar(60000, 1))); // empty chart: appended
    EXPECT_TRUE(StreamChart::merge_closed_bar(chart, bar(120000, 2))); // newer: appended
    EXPECT_TRUE(StreamChart::merge_closed_bar(chart, bar(120000, 3))); // same open time: replaced
    // The bar at 60000 is older than the last bar at 120000, so chart[0] keeps its close of 1.
    EXPECT_FALSE(StreamChart::merge_closed_bar(chart, bar(60000, 4))); // older: ignored
    ASSERT_EQ(chart.size(), 2u);
    EXPECT_EQ(chart[0].close, 1);
    EXPECT_EQ(chart[1].close, 3);

    // update_open_bar only replaces the bar with the same open time. For 180000 nothing matches,
    // so it returns false and the size stays 2.
    EXPECT_FALSE(StreamChart::update_open_bar(chart, bar(180000, 5))) << "an open bar never appends";
    EXPECT_TRUE(StreamChart::update_open_bar(chart, bar(120000, 6)));
    EXPECT_EQ(chart.size(), 2u);
    EXPECT_EQ(chart[1].close, 6);
}

// apply_trade sets close to the price and keeps open. It moves high or low only when the price
// passes them: 13 lifts high from 12 to 13 with low staying 9, then 8 lowers low to 8 with high
// staying 13.
TEST(StreamChart, ATradeMovesCloseAndWidensTheRange)
{
    Candle c{0, 10, 12, 9, 11, 1};
    StreamChart::apply_trade(c, 13);
    EXPECT_EQ(c.high, 13);
    EXPECT_EQ(c.low, 9);
    EXPECT_EQ(c.close, 13);
    StreamChart::apply_trade(c, 8);
    EXPECT_EQ(c.high, 13);
    EXPECT_EQ(c.low, 8);
    EXPECT_EQ(c.close, 8);
    EXPECT_EQ(c.open, 10);
}

} // namespace
