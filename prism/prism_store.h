#pragma once
// The candle store: for every symbol and timeframe the engine follows, the newest
// finished bars in memory and in "prism.bin". The bridge fills and saves it, the
// run detector and the chart history read it; every read hands out a copy.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "prism/prism_types.h"

namespace Prism {

// One bar; time_ms is the bar's end (open time plus the timeframe's length).
// The same 48 bytes in memory and in the file.
struct StoredCandle {
    int64_t time_ms = 0;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
};
static_assert(sizeof(StoredCandle) == 48, "StoredCandle must be 48 bytes without gaps");

// The history of one symbol on one timeframe.
struct CandleBlock {
    std::string symbol;
    Timeframe tf = Timeframe::Min5;
    int64_t last_ms = 0;                 // time of the newest candle; 0 when empty
    std::vector<StoredCandle> candles;   // ascending by time after any merge or append
};

// A live bar waiting to be moved into its block.
struct PendingCandle {
    std::string symbol;
    Timeframe tf = Timeframe::Min5;
    StoredCandle candle;
};

class PrismStore {
public:
    // Most candles a block keeps after a merge or a live append.
    static constexpr size_t kBlockLimit = 600;
    // A block is warm when it holds at least this many candles.
    static constexpr size_t kWarmCount = 300;

    // File format constants of "prism.bin".
    static constexpr char kMagic[4] = {'M', 'S', 'R', 'P'};
    static constexpr uint16_t kVersion = 2;
    static constexpr size_t kFileHeaderSize = 16;
    static constexpr size_t kBlockHeaderSize = 40;
    static constexpr size_t kCandleSize = 48;
    static constexpr size_t kSymbolField = 24;

    // Reads "prism.bin" into the store; true when at least one block was read.
    // Blocks of keys the file does not name stay as they are. Damaged records (the
    // candle gate refuses them, or they open later than `now_ms` plus one period)
    // are dropped, their count goes to standard error, and a block that lost any,
    // or whose last time lies in that future, takes its last time from what is
    // kept. Called before any other thread uses the store.
    bool load(const std::string& path);
    bool load(const std::string& path, int64_t now_ms);

    // Writes every non-empty block to path + ".tmp" and renames it over path.
    // On any failure the temporary file is removed, a line goes to standard error,
    // the old file stays and false is returned. The store is not changed.
    bool save(const std::string& path) const;

    // A record the store takes in: it passes the candle gate.
    static bool acceptable(const StoredCandle& c);

    // Copy of the block's candles; empty when there is no block.
    std::vector<StoredCandle> get(const std::string& symbol, Timeframe tf) const;
    // Copy of the newest min(n, count) candles, oldest first.
    std::vector<StoredCandle> get_last_n(const std::string& symbol, Timeframe tf, int32_t n) const;
    // The block's last_ms; 0 when there is no block.
    int64_t last_close_ms(const std::string& symbol, Timeframe tf) const;
    bool is_warm(const std::string& symbol, Timeframe tf) const;
    // Every symbol with at least one block, each once, in no defined order.
    std::vector<std::string> stored_symbols() const;

    // Merges a batch (e.g. fetched over REST) into the block, creating it when
    // missing; an empty batch changes nothing.
    void put_history(const std::string& symbol, Timeframe tf, const std::vector<StoredCandle>& batch);

    // Queues a live bar; only the short pending lock is taken.
    void append_candle(const std::string& symbol, Timeframe tf, const StoredCandle& candle);
    // Moves the queued live bars into their blocks, in arrival order. A bar not
    // newer than its block's last_ms is dropped.
    void flush_pending();

    // Appends the batch, sorts by time, keeps one candle per time (the incoming one
    // wins over a stored one of the same time), keeps the newest kBlockLimit and
    // updates last_ms. The caller guards the block.
    static void merge_and_trim(CandleBlock& block, const std::vector<StoredCandle>& batch);

    struct BlockKey {
        std::string symbol;
        Timeframe tf = Timeframe::Min5;
        bool operator==(const BlockKey&) const = default;
    };
    struct BlockKeyHash {
        size_t operator()(const BlockKey& key) const noexcept;
    };

private:
    // Requires blocks_mutex_.
    CandleBlock& get_or_create(const std::string& symbol, Timeframe tf);
    const CandleBlock* find(const std::string& symbol, Timeframe tf) const;

    mutable std::mutex blocks_mutex_;
    std::unordered_map<BlockKey, CandleBlock, BlockKeyHash> blocks_;  // guarded by blocks_mutex_

    std::mutex pending_mutex_;
    std::vector<PendingCandle> pending_;  // guarded by pending_mutex_; never held with blocks_mutex_
};

} // namespace Prism
