#pragma once
// Keeps the local order book of one symbol in step with the exchange's depth
// stream, the way the exchange documents it:
//   1. diffs are queued as they arrive and applied by one consumer at a time, in
//      arrival order (off the network thread);
//   2. until a snapshot is there, diffs are buffered;
//   3. with a snapshot (lastUpdateId L): diffs with u <= L are dropped; the first
//      applied diff must have U <= L + 1 <= u, every later one U = previous u + 1;
//   4. anything else is a gap: the book waits for a new snapshot (diffs are
//      buffered again from the one that showed the gap).
// Snapshots are costly for the exchange (a full-depth request weighs 50): one
// is asked for at a time, the first of a generation (and the first after a quiet
// spell of kBackoffReset) at once, every further one only after a back-off
// (kMinBackoff, doubling up to kMaxBackoff), so diffs that keep skipping ids or a snapshot
// that lags the stream cost a few requests a minute, not hundreds a second. A
// snapshot newer than the buffered diffs simply waits for the stream to catch up.
// Each reset (a new symbol, maintenance switched on or off) starts a new
// generation; queued work, snapshots and diffs of another symbol or generation
// are ignored, so nothing of a previous symbol reaches the book. So does every new
// stream connection once the book has taken diffs: the diffs of an earlier
// connection cannot be continued (after a long cut the exchange may even number
// them anew, lower than before), so the book starts over by the same procedure.
// Until the snapshot has made it whole again the book is marked as resyncing.
//
// The book itself is OrderBookData (exchange/binance_client.h) with its update id
// beside it, both under OrderBookData::mutex, which readers take to draw it. The
// book is the sync's own: a write by anyone else (seen as an update id the sync
// did not publish) counts as a gap and is replaced by a fresh snapshot.
//
// Locks, in this order (never the reverse):
//   state_mutex_  consumer state (status_, buffer_, last_update_id_, ...); held by
//                 the consumer while it handles one item, and by reset and
//                 new_connection
//   queue_mutex_  queue_, drain_scheduled_, symbol_, generation_, diffs_queued_;
//                 the producer's only lock, held briefly
//   OrderBookData::mutex  the book, only to write it
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct OrderBookData; // exchange/binance_client.h

struct DepthLevel {
    double price = 0.0;
    double quantity = 0.0; // 0 removes the level
};

// One "depthUpdate" event.
struct DepthDiff {
    std::string symbol;
    int64_t first_update_id = 0; // "U"
    int64_t final_update_id = 0; // "u"
    std::vector<DepthLevel> bids;
    std::vector<DepthLevel> asks;
};

// A REST depth snapshot.
struct DepthSnapshot {
    int64_t last_update_id = 0;
    std::vector<DepthLevel> bids;
    std::vector<DepthLevel> asks;
};

class OrderBookSync {
public:
    // Each side keeps this many best levels.
    static constexpr size_t kMaxLevels = 5000;
    // Diffs kept while waiting for a snapshot; the oldest go first (a snapshot
    // taken later than them makes them unnecessary anyway).
    static constexpr size_t kMaxBuffered = 10000;

    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kMinBackoff{1000};
    static constexpr std::chrono::milliseconds kMaxBackoff{64000};
    static constexpr std::chrono::milliseconds kBackoffReset{300000};

    struct SnapshotRequest {
        std::string symbol;
        uint64_t generation = 0;
        Clock::time_point not_before{}; // the fetch must not start earlier
    };
    // Starts fetching a snapshot for the request and hands it to deliver_snapshot
    // later. Called without any of the sync's locks. False when it could not start.
    using SnapshotStarter = std::function<bool(const SnapshotRequest&)>;

    enum class Status { Off, WaitingForSnapshot, Synced };

    struct Stats {
        uint64_t snapshots_requested = 0;
        uint64_t snapshots_applied = 0;
        uint64_t diffs_applied = 0;
        uint64_t diffs_dropped = 0; // stale (u <= last applied)
        uint64_t gaps = 0;          // continuity breaks and foreign writes
    };

    OrderBookSync(OrderBookData& book, int64_t& book_update_id, SnapshotStarter start_snapshot,
                  std::function<Clock::time_point()> now = Clock::now);
    OrderBookSync(const OrderBookSync&) = delete;
    OrderBookSync& operator=(const OrderBookSync&) = delete;

    // Starts a new generation for `symbol` (empty: off) and forgets everything
    // queued or buffered. With `clear_book` the book is emptied and its update id
    // set to 0. Returns the new generation.
    uint64_t reset(const std::string& symbol, bool clear_book);

    // Starts the snapshot of the current generation unless one is under way or
    // the sync is off (start-up, or right after a reset).
    void request_snapshot();

    // Network thread: a new stream connection is open. When the current generation
    // has taken diffs (of an earlier connection), a new one starts for the same
    // symbol: the book is kept as it is, marked as resyncing, and this connection's
    // first diff asks for the snapshot its buffered diffs are applied on. A
    // generation that has taken no diff yet (just reset) keeps its snapshot request.
    void new_connection();

    // Producer (network thread). Queues a diff of the current symbol; diffs of
    // another symbol are ignored. True when the caller must schedule drain() (no
    // drain is scheduled or running).
    bool push_diff(DepthDiff diff);

    // Any thread: the snapshot fetched for (symbol, generation); nullopt when the
    // fetch failed (the next diff asks again). Ignored unless it belongs to the
    // current generation. True when the caller must schedule drain().
    bool deliver_snapshot(const std::string& symbol, uint64_t generation, std::optional<DepthSnapshot> snapshot);

    // A snapshot fetched outside the sync's own requests: a new generation for
    // `symbol` (the book is kept until the snapshot replaces it) whose snapshot it
    // is. True when the caller must schedule (or run) drain().
    bool adopt_snapshot(const std::string& symbol, DepthSnapshot snapshot);

    // The consumer: handles queued work in arrival order until none is left.
    void drain();
    // The caller could not schedule the drain it was asked for: the next push asks again.
    void drain_not_scheduled();

    std::string symbol() const;
    uint64_t generation() const;
    Status status() const;
    Stats stats() const;
    // The book waits for a snapshot to be whole again (after a reset, a new
    // connection or a gap): what it holds is not live. Lock-free, for the frame.
    bool resyncing() const { return resyncing_.load(std::memory_order_relaxed); }

private:
    struct SnapshotDelivery {
        std::optional<DepthSnapshot> snapshot;
    };
    struct Item {
        uint64_t generation = 0;
        std::variant<DepthDiff, SnapshotDelivery> work;
    };

    // Consumer steps; the caller holds state_mutex_. They return a snapshot
    // request to start once the locks are released.
    std::optional<SnapshotRequest> handle_diff(uint64_t generation, DepthDiff& diff);
    std::optional<SnapshotRequest> handle_snapshot(uint64_t generation, SnapshotDelivery& delivery);
    std::optional<SnapshotRequest> begin_snapshot(uint64_t generation);
    void start_generation(Status status); // a generation's first state
    void set_status(Status status);
    Clock::time_point next_request_time();
    bool continues(const DepthDiff& diff) const;
    void buffer(DepthDiff diff);
    void start(const std::optional<SnapshotRequest>& request);

    OrderBookData& book_;
    int64_t& book_update_id_; // book_.mutex
    SnapshotStarter start_snapshot_;
    const std::function<Clock::time_point()> now_;

    mutable std::mutex state_mutex_;
    Status status_ = Status::Off;        // state_mutex_
    std::deque<DepthDiff> buffer_;       // state_mutex_; diffs waiting for a snapshot
    int64_t last_update_id_ = 0;         // state_mutex_; L, then the u of the last applied diff
    bool first_applied_ = false;         // state_mutex_; a diff was applied since the snapshot
    int64_t published_update_id_ = 0;    // state_mutex_; the update id the sync last wrote to the book
    bool snapshot_pending_ = false;      // state_mutex_; a fetch for the current generation is under way
    bool requested_in_generation_ = false; // state_mutex_; the generation's first request was made
    Clock::time_point last_request_{};   // state_mutex_; not_before of the latest request
    std::chrono::milliseconds backoff_{kMinBackoff}; // state_mutex_; spacing of the next request
    Stats stats_;                        // state_mutex_
    std::atomic<bool> resyncing_{false}; // written with status_; read by anyone

    mutable std::mutex queue_mutex_;
    std::deque<Item> queue_;             // queue_mutex_
    bool drain_scheduled_ = false;       // queue_mutex_
    std::string symbol_;                 // queue_mutex_; empty: off
    uint64_t generation_ = 0;            // queue_mutex_
    bool diffs_queued_ = false;          // queue_mutex_; the generation has taken a diff
};

// Applies levels to one side of a book: quantity 0 removes the price, any other
// sets it; then keeps the `max_levels` best prices (in the map's order).
template <class Map>
void apply_depth_levels(Map& side, const std::vector<DepthLevel>& levels, size_t max_levels)
{
    for (const DepthLevel& level : levels) {
        if (level.quantity == 0.0)
            side.erase(level.price);
        else
            side.insert_or_assign(level.price, level.quantity);
    }
    while (side.size() > max_levels)
        side.erase(std::prev(side.end()));
}
