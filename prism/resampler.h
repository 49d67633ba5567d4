#pragma once
// Folding closed 1-minute klines into bars of the seven timeframes.
//
// Buckets are aligned to the Unix epoch, so they are UTC: 4-hour bars start at
// 00:00, 04:00, 08:00 ... and daily bars at 00:00. A bar is finished by the kline
// of its bucket's last minute; when that minute is missing, by the first kline of
// a later bucket. Either way its time is the end of its own bucket, the same
// convention as a stored candle's time. Pure value code: no locks, no threads.
#include "prism/prism_store.h"
#include "prism/prism_types.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Prism {

// One bar in progress.
struct TfBar {
    bool active = false;    // false: no bar in progress
    int64_t bucket_ms = 0;  // start of the bar's bucket
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
    int32_t count = 0;      // 1-minute klines folded in
};

// One closed 1-minute kline as the stream delivers it.
struct Kline1m {
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
    int64_t close_ms = 0;  // open time + 59,999
};

// A bar finished by a kline; time_ms is the end of its bucket.
struct CompletedBar {
    Timeframe tf = Timeframe::Min1;
    TfBar bar;
    int64_t time_ms = 0;
};

// The bar as the store and the run detector keep it.
StoredCandle to_stored(const CompletedBar& done);
// The bar as the engine takes it.
Candle to_engine_candle(const std::string& symbol, const CompletedBar& done);

// The bars in progress of one followed symbol, in timeframe index order.
struct SymbolResample {
    std::array<TfBar, kTimeframeCount> bars{};
    // Close time of the newest kline folded in; 0 before the first.
    int64_t last_close_ms = 0;

    // Folds one kline into all seven bars and appends the bars it finishes to
    // `finished`, timeframe by timeframe in index order. A kline whose close time
    // is not later than the last one accepted (a reconnect replays the newest
    // kline) is dropped and false is returned.
    bool fold(const Kline1m& kline, std::vector<CompletedBar>& finished);
};

} // namespace Prism
