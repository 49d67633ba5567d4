// ctest-libs: prism
// Folding 1-minute klines into the seven epoch-aligned (UTC) timeframes.
#include "prism/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

using namespace Prism;

namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay0 = 1'710'028'800'000;  // 2024-03-10 00:00:00 UTC
constexpr int64_t kTen = kDay0 + 10 * 60 * kMinute;  // 10:00 UTC that day

// A kline with prices that differ from minute to minute, so that a wrong open,
// high, low, close or volume shows.
Kline1m kline_opening_at(int64_t open_ms) {
    const int64_t m = open_ms / kMinute;
    Kline1m k;
    k.open = 100.0 + static_cast<double>(m % 37);
    k.close = k.open + static_cast<double>(m % 5) - 2.0;
    k.high = std::max(k.open, k.close) + 0.25 * static_cast<double>(m % 7);
    k.low = std::min(k.open, k.close) - 0.5 * static_cast<double>(m % 3);
    k.volume = 1.0 + static_cast<double>(m % 11);
    k.close_ms = open_ms + kMinute - 1;
    return k;
}

std::vector<CompletedBar> feed_minutes(SymbolResample& r, int64_t first_open, int minutes) {
    std::vector<CompletedBar> out;
    for (int i = 0; i < minutes; ++i) r.fold(kline_opening_at(first_open + i * kMinute), out);
    return out;
}

std::vector<CompletedBar> of_tf(const std::vector<CompletedBar>& bars, Timeframe tf) {
    std::vector<CompletedBar> out;
    for (const CompletedBar& b : bars)
        if (b.tf == tf) out.push_back(b);
    return out;
}

} // namespace

TEST(PrismResampler, WholeUtcDayGivesEveryBucketWithItsOhlcv) {
    SymbolResample r;
    const std::vector<CompletedBar> bars = feed_minutes(r, kDay0, 1440);

    const std::map<Timeframe, size_t> expected_counts = {
        {Timeframe::Min1, 1440}, {Timeframe::Min5, 288}, {Timeframe::Min15, 96}, {Timeframe::Min30, 48},
        {Timeframe::Hour1, 24},  {Timeframe::Hour4, 6},  {Timeframe::Day1, 1},
    };
    for (const auto& [tf, count] : expected_counts) {
        SCOPED_TRACE(tf_label(tf));
        const std::vector<CompletedBar> got = of_tf(bars, tf);
        ASSERT_EQ(got.size(), count);
        const int64_t period = tf_ms(tf);
        for (size_t b = 0; b < got.size(); ++b) {
            // The reference bar straight from its minutes.
            const int64_t bucket = kDay0 + static_cast<int64_t>(b) * period;
            const int minutes = static_cast<int>(period / kMinute);
            const Kline1m first = kline_opening_at(bucket);
            double high = first.high, low = first.low, volume = 0.0, close = 0.0;
            for (int m = 0; m < minutes; ++m) {
                const Kline1m k = kline_opening_at(bucket + m * kMinute);
                high = std::max(high, k.high);
                low = std::min(low, k.low);
                volume += k.volume;
                close = k.close;
            }
            const CompletedBar& bar = got[b];
            ASSERT_EQ(bar.time_ms, bucket + period) << "bar " << b;
            EXPECT_EQ(bar.bar.bucket_ms, bucket);
            EXPECT_EQ(bar.bar.count, minutes);
            EXPECT_DOUBLE_EQ(bar.bar.open, first.open);
            EXPECT_DOUBLE_EQ(bar.bar.high, high);
            EXPECT_DOUBLE_EQ(bar.bar.low, low);
            EXPECT_DOUBLE_EQ(bar.bar.close, close);
            EXPECT_DOUBLE_EQ(bar.bar.volume, volume);
        }
    }
    // Nothing is left in progress after the day's last minute.
    for (const TfBar& b : r.bars) EXPECT_FALSE(b.active);
}

TEST(PrismResampler, LastMinuteOfABucketFinishesItsBarsInTimeframeOrder) {
    SymbolResample r;
    // 10:14 is the last minute of the 1m bar, the 5m bar of 10:10 and the 15m bar of 10:00.
    std::vector<CompletedBar> out;
    feed_minutes(r, kTen + 10 * kMinute, 4);
    ASSERT_TRUE(r.fold(kline_opening_at(kTen + 14 * kMinute), out));

    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].tf, Timeframe::Min1);
    EXPECT_EQ(out[1].tf, Timeframe::Min5);
    EXPECT_EQ(out[2].tf, Timeframe::Min15);
    for (const CompletedBar& b : out) EXPECT_EQ(b.time_ms, kTen + 15 * kMinute);
    EXPECT_EQ(out[1].bar.count, 5);
    EXPECT_EQ(out[2].bar.count, 5);  // started mid-bucket at 10:10
}

TEST(PrismResampler, StartInMidBucketHoldsOnlyTheMinutesSeen) {
    // First kline 10:07: the 15m bar of 10:00 closes at 10:15 with the minutes 10:07..10:14.
    SymbolResample r;
    const std::vector<CompletedBar> bars = feed_minutes(r, kTen + 7 * kMinute, 8);
    const std::vector<CompletedBar> quarter = of_tf(bars, Timeframe::Min15);
    ASSERT_EQ(quarter.size(), 1u);
    EXPECT_EQ(quarter[0].time_ms, kTen + 15 * kMinute);
    EXPECT_EQ(quarter[0].bar.count, 8);
    EXPECT_DOUBLE_EQ(quarter[0].bar.open, kline_opening_at(kTen + 7 * kMinute).open);
    // The longer timeframes are still in progress with the same eight minutes.
    EXPECT_TRUE(r.bars[tf_index(Timeframe::Hour4)].active);
    EXPECT_EQ(r.bars[tf_index(Timeframe::Hour4)].bucket_ms, kDay0 + 8 * 60 * kMinute);
    EXPECT_EQ(r.bars[tf_index(Timeframe::Hour4)].count, 8);
}

TEST(PrismResampler, MissingLastMinuteClosesTheBarLateWithItsOwnTime) {
    SymbolResample r;
    feed_minutes(r, kTen, 14);  // 10:00 .. 10:13; 10:14 never arrives
    std::vector<CompletedBar> out;
    ASSERT_TRUE(r.fold(kline_opening_at(kTen + 15 * kMinute), out));

    const std::vector<CompletedBar> quarter = of_tf(out, Timeframe::Min15);
    ASSERT_EQ(quarter.size(), 1u);
    EXPECT_EQ(quarter[0].time_ms, kTen + 15 * kMinute);
    EXPECT_EQ(quarter[0].bar.count, 14);
    // The same kline opened the bar of 10:15.
    const TfBar& next = r.bars[tf_index(Timeframe::Min15)];
    EXPECT_TRUE(next.active);
    EXPECT_EQ(next.bucket_ms, kTen + 15 * kMinute);
    EXPECT_EQ(next.count, 1);
    // The 5m bar of 10:10 is finished late too, before the 15m one.
    const std::vector<CompletedBar> five = of_tf(out, Timeframe::Min5);
    ASSERT_EQ(five.size(), 1u);
    EXPECT_EQ(five[0].time_ms, kTen + 15 * kMinute);
    EXPECT_EQ(five[0].bar.count, 4);
}

TEST(PrismResampler, RepeatedAndOlderKlinesAreDropped) {
    SymbolResample r;
    feed_minutes(r, kTen, 3);  // 10:00 .. 10:02
    const TfBar before = r.bars[tf_index(Timeframe::Min5)];

    struct Case {
        const char* name;
        int64_t open_ms;
    } cases[] = {{"repeat of the newest", kTen + 2 * kMinute}, {"older", kTen}, {"much older", kTen - 60 * kMinute}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CompletedBar> out;
        EXPECT_FALSE(r.fold(kline_opening_at(c.open_ms), out));
        EXPECT_TRUE(out.empty());
        const TfBar& now = r.bars[tf_index(Timeframe::Min5)];
        EXPECT_EQ(now.count, before.count);
        EXPECT_DOUBLE_EQ(now.volume, before.volume);
        EXPECT_EQ(r.last_close_ms, kTen + 3 * kMinute - 1);
    }
    // The next minute is still taken.
    std::vector<CompletedBar> out;
    EXPECT_TRUE(r.fold(kline_opening_at(kTen + 3 * kMinute), out));
    EXPECT_EQ(r.bars[tf_index(Timeframe::Min5)].count, 4);
}

TEST(PrismResampler, FourHourAndDailyBucketsAreUtcAligned) {
    // A kline at 03:59 UTC ends the 4h bar of 00:00; 23:59 ends the day.
    SymbolResample r;
    std::vector<CompletedBar> out;
    r.fold(kline_opening_at(kDay0 + (4 * 60 - 1) * kMinute), out);
    const std::vector<CompletedBar> four = of_tf(out, Timeframe::Hour4);
    ASSERT_EQ(four.size(), 1u);
    EXPECT_EQ(four[0].bar.bucket_ms, kDay0);
    EXPECT_EQ(four[0].time_ms, kDay0 + 4 * 60 * kMinute);

    out.clear();
    r.fold(kline_opening_at(kDay0 + (24 * 60 - 1) * kMinute), out);
    const std::vector<CompletedBar> day = of_tf(out, Timeframe::Day1);
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0].time_ms, kDay0 + 24 * 60 * kMinute);
    EXPECT_EQ(day[0].bar.count, 2);  // the 03:59 minute and this one
}
