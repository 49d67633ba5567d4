#include "prism/resampler.h"

#include <algorithm>

namespace Prism {

namespace {

void start_bar(TfBar& bar, int64_t bucket, const Kline1m& k) {
    bar.active = true;
    bar.bucket_ms = bucket;
    bar.open = k.open;
    bar.high = k.high;
    bar.low = k.low;
    bar.close = k.close;
    bar.volume = k.volume;
    bar.count = 1;
}

void extend_bar(TfBar& bar, const Kline1m& k) {
    bar.high = std::max(bar.high, k.high);
    bar.low = std::min(bar.low, k.low);
    bar.close = k.close;
    bar.volume += k.volume;
    ++bar.count;
}

// Floor division, so that the bucket of a time is its bucket's start also for
// times before the epoch.
int64_t bucket_of(int64_t t, int64_t period) {
    int64_t q = t / period;
    if (t % period != 0 && t < 0) --q;
    return q * period;
}

} // namespace

StoredCandle to_stored(const CompletedBar& done) {
    return StoredCandle{done.time_ms, done.bar.open, done.bar.high, done.bar.low, done.bar.close, done.bar.volume};
}

Candle to_engine_candle(const std::string& symbol, const CompletedBar& done) {
    Candle c;
    c.symbol = symbol;
    c.tf = done.tf;
    c.open = done.bar.open;
    c.high = done.bar.high;
    c.low = done.bar.low;
    c.close = done.bar.close;
    c.volume = done.bar.volume;
    c.time_ms = done.time_ms;
    c.closed = true;
    return c;
}

bool SymbolResample::fold(const Kline1m& k, std::vector<CompletedBar>& finished) {
    if (k.close_ms <= last_close_ms) return false;
    last_close_ms = k.close_ms;

    for (int i = 0; i < kTimeframeCount; ++i) {
        const Timeframe tf = kAllTimeframes[i];
        const int64_t period = tf_ms(tf);
        const int64_t bucket = bucket_of(k.close_ms, period);
        TfBar& bar = bars[i];

        if (bar.active && bar.bucket_ms == bucket) {
            extend_bar(bar, k);
        } else {
            // A bar of an earlier bucket whose last minute never came is finished
            // late, still with the end of its own bucket as its time.
            if (bar.active) finished.push_back(CompletedBar{tf, bar, bar.bucket_ms + period});
            start_bar(bar, bucket, k);
        }

        if ((k.close_ms + 1) % period == 0) {
            finished.push_back(CompletedBar{tf, bar, bar.bucket_ms + period});
            bar = TfBar{};
        }
    }
    return true;
}

} // namespace Prism
