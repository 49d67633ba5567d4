#pragma once
// The decisions of the chart history as functions of plain data, so that they are
// tested without a network. BinanceClient (chart_history.cpp) applies them under
// its history_mutex.
#include "core/candle.h"
#include "exchange/retry_schedule.h"
#include "prism/prism_store.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace ChartHistory {

// Candle-store bars carry the bar's end; the chart carries its open time.
std::vector<Candle> from_stored(const std::vector<Prism::StoredCandle>& bars, int64_t tf_ms);
std::vector<Prism::StoredCandle> to_stored(const std::vector<Candle>& candles, int64_t tf_ms);

// Merges bars into the chart by open time: a bar whose open time the chart has
// replaces that candle (unless `replace` is false: the chart's own stays), any
// other goes in at its place, so a page read after an outage fills the hole the
// outage left.
void merge_page(std::vector<Candle>& chart, const std::vector<Candle>& page, bool replace = true);

// The bars of `page` (in page order) that open before the chart's first candle; all
// of them when the chart is empty.
std::vector<Candle> bars_before_first(const std::vector<Candle>& chart, const std::vector<Candle>& page);

// The forming bar from the last price `price` (skipped when not above 0 or the chart
// is empty). b = now_ms rounded down to the period: a last candle that opened before
// b gets a fresh live candle {b, p, p, p, p, 0}; one that opened at b takes p as its
// close (stretching high and low) and is copied into the live candle; a later one
// changes nothing. Returns whether anything changed.
bool apply_live_candle_rule(std::vector<Candle>& chart, Candle& live, bool& live_valid, double price,
                            int64_t period_ms, int64_t now_ms);

// What the chart still has to read of its history, for one selection (generation).
// The history is pending from a switch until a read reaches the present, whatever
// the stream adds meanwhile. A failed read is asked again on a back-off (by
// default 5 s, doubling up to 2 min), and at once when the stream comes back; bars
// that closed while the stream was down make the history pending again. One read
// at a time. Plain data under the client's history_mutex.
class ChartFill {
public:
    using Clock = RetrySchedule::Clock;
    // Nothing read yet: the read starts 300 intervals back.
    static constexpr int64_t kFromScratch = std::numeric_limits<int64_t>::min();

    // The back-off's first wait and its cap, for this and later selections.
    void set_waits(std::chrono::milliseconds first, std::chrono::milliseconds cap);
    // A switch (or a refill of the same selection): the whole history is to be read.
    void restart(int32_t generation);
    // The next read of `generation` starts at the bar that opens at `open_time`
    // (bars up to it are in the chart).
    void read_from(int32_t generation, int64_t open_time);
    // Claims the read of `generation` that a switch starts: false when nothing is
    // pending or a read runs.
    bool claim(int32_t generation);
    // Claims a retry of `generation` that is due at `now`.
    bool claim_due(int32_t generation, Clock::time_point now);
    // The claimed read ended; `complete` when it reached the present (or the exchange
    // has nothing more). One that failed while the exchange's pause runs until
    // `gate_opens` is asked again as soon as it ends.
    void finished(int32_t generation, bool complete, Clock::time_point now, Clock::time_point gate_opens = {});
    // The stream is open again. `last_open` is the open time of the chart's newest
    // bar (none: no bar), `current_open` that of the bar now forming: bars between
    // them closed unseen and are read at once; so is a history still missing.
    void reconnected(int32_t generation, std::optional<int64_t> last_open, int64_t period, int64_t current_open);

    int64_t from() const { return from_; }
    // No read of `generation` has started yet (the store's bars may still replace the chart).
    bool unread(int32_t generation) const { return generation == generation_ && !claimed_; }
    bool pending(int32_t generation) const { return generation == generation_ && pending_; }
    // The history of `generation` misses bars and its last read failed.
    bool retrying(int32_t generation) const { return pending(generation) && failed_; }

private:
    int32_t generation_ = 0;
    bool pending_ = true;
    bool reading_ = false;
    bool failed_ = false;
    bool now_ = false;   // ask again without waiting
    bool again_ = false; // the stream came back while a read ran: read once more
    bool claimed_ = false; // a read of this generation has started
    int64_t from_ = kFromScratch;
    std::chrono::milliseconds first_wait_{5000};
    std::chrono::milliseconds max_wait_{120000};
    RetrySchedule retry_{first_wait_, max_wait_};
};

// Where the read of a chart holding `bars` (oldest first, `period` apart where
// whole) starts so that no bar stays missing: at the newest bar before the first
// hole, else at the last bar; from scratch (ChartFill::kFromScratch) when there are
// fewer than `warm` bars, which a start without the exchange may have left.
int64_t read_start(const std::vector<Candle>& bars, int64_t period, size_t warm);

} // namespace ChartHistory
