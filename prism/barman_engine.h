#pragma once
// The run detector: for every symbol and timeframe the last ten finished bars;
// every new rising or falling bar reports the run of same-direction bars it ends.
// Strategy scripts ask whether the newest n bars form a run.
//
// Locks: mutex_ guards everything below it. init() reads the candle store while
// holding it, so the order is: this mutex, then the store's mutexes. The store
// never calls back.
#include "prism/prism_store.h"
#include "prism/prism_types.h"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Prism {

struct BarmanCandle {
    int64_t time_ms = 0;  // close time of the bar
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
};

struct BarmanSignal {
    std::string symbol;
    Timeframe tf = Timeframe::Min5;
    Direction direction = Direction::None;  // Long: rising candles, Short: falling ones
    int32_t length = 0;                     // candles in the run, 1..10
    int64_t time_ms = 0;                    // time of the candle that ended the run
    std::array<uint8_t, 10> pattern{};      // ring, oldest first, left-filled with 0: 1 close >= open, 2 close < open
    double move_pct = 0.0;                  // move of the run in percent, at least 0
    double volatility_pct = 0.0;            // extreme-to-extreme range of the run in percent, at least 0
};

class BarmanEngine {
public:
    static constexpr size_t kRingSize = 10;
    // Pending signals kept while nobody drains them; the oldest go first.
    static constexpr size_t kMaxPending = 500;

    struct Ring {
        std::deque<BarmanCandle> candles;  // oldest first, at most kRingSize
        int64_t last_time = 0;             // time of the newest candle accepted
    };

    // "BTCUSDT:15".
    static std::string make_key(const std::string& symbol, Timeframe tf);

    // Refills the ring of every stored symbol and timeframe with its newest ten
    // stored candles. Keys without stored candles and pending signals stay; no
    // signal is produced. A null store does nothing.
    void init(const PrismStore* store);

    // Takes one finished bar (time = close time); true when it reported a run.
    // A bar not later than the ring's newest is ignored.
    bool on_new_candle(const std::string& symbol, Timeframe tf, const StoredCandle& candle);

    // True when the newest n (1..10) candles all move in `direction` at regular
    // spacing; the outputs (each optional) get the newest time, move and volatility.
    bool check(const std::string& symbol, Timeframe tf, Direction direction, int n, int64_t* time_out = nullptr,
               double* move_out = nullptr, double* volatility_out = nullptr) const;

    // Hands over the pending signals, oldest first.
    std::vector<BarmanSignal> drain_signals();
    // Signals discarded because more than kMaxPending were waiting.
    uint64_t discarded_signals() const;

    // One letter per candle, oldest first: "U" rising, "D" falling, "." flat;
    // "NO_RING" for an unknown key.
    std::string get_debug_history(const std::string& symbol, Timeframe tf) const;

    // Distinct symbols of all rings.
    std::vector<std::string> symbols() const;
    void reset(const std::string& symbol, Timeframe tf);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Ring> rings_;  // mutex_
    std::deque<BarmanSignal> pending_;             // mutex_, at most kMaxPending
    uint64_t discarded_ = 0;                       // mutex_
};

} // namespace Prism
