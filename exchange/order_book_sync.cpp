/*
 * Keeps one symbol's local book in step with the depth stream. Producers queue diffs and snapshot
 * deliveries under queue_mutex_, each tagged with the generation current at the time. One drain at
 * a time pops them under state_mutex_ and passes them to handle_diff or handle_snapshot, which
 * buffer, apply or detect gaps and write the shared book under its own mutex. Any snapshot request
 * those steps return is started by start() only after every lock is released, timed by
 * next_request_time's back-off. reset, new_connection and adopt_snapshot bump the generation so
 * that older work is dropped.
 */
#include "exchange/order_book_sync.h"
#include "exchange/binance_client.h"

#include <algorithm>
#include <utility>

OrderBookSync::OrderBookSync(OrderBookData& book, int64_t& book_update_id, SnapshotStarter start_snapshot,
                             std::function<Clock::time_point()> now)
    : book_(book), book_update_id_(book_update_id), start_snapshot_(std::move(start_snapshot)), now_(std::move(now))
{
}

uint64_t OrderBookSync::reset(const std::string& symbol, bool clear_book)
{
    // The state lock is taken before the queue lock, in the documented order, and is held
    // throughout so that no drain handles an item between the generation bump and
    // start_generation.
    std::lock_guard<std::mutex> state(state_mutex_);
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> queue(queue_mutex_);
        generation = ++generation_;
        symbol_ = symbol;
        queue_.clear(); // a drain in flight finds nothing and ends
        diffs_queued_ = false;
    }
    // Because start_generation clears snapshot_pending_, a fetch still running for the old
    // generation is forgotten here; deliver_snapshot later refuses its result by generation.
    start_generation(symbol.empty() ? Status::Off : Status::WaitingForSnapshot);
    if (clear_book) {
        std::lock_guard<std::mutex> lock(book_.mutex);
        book_.bids.clear();
        book_.asks.clear();
        // Both ids are zeroed together, so the next applied diff does not see a mismatch and
        // mistake it for a foreign write.
        book_update_id_ = 0;
        published_update_id_ = 0;
    }
    return generation;
}

void OrderBookSync::new_connection()
{
    std::lock_guard<std::mutex> state(state_mutex_);
    {
        std::lock_guard<std::mutex> queue(queue_mutex_);
        // If this generation has taken no diff, its snapshot request, which may already be under
        // way, still fits the new connection, so nothing restarts.
        if (symbol_.empty() || !diffs_queued_)
            return;
        ++generation_;
        queue_.clear();
        diffs_queued_ = false;
    }
    // No request now: the first diff of this connection asks for it, so the snapshot
    // is taken while the diffs that follow it are buffered.
    start_generation(Status::WaitingForSnapshot);
}

void OrderBookSync::start_generation(Status status)
{
    set_status(status);
    buffer_.clear();
    last_update_id_ = 0;
    first_applied_ = false;
    snapshot_pending_ = false;
    requested_in_generation_ = false;
}

void OrderBookSync::set_status(Status status)
{
    status_ = status;
    // Only WaitingForSnapshot reads as resyncing; Off does not.
    resyncing_.store(status == Status::WaitingForSnapshot, std::memory_order_relaxed);
}

void OrderBookSync::request_snapshot()
{
    std::optional<SnapshotRequest> request;
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        if (status_ == Status::WaitingForSnapshot)
            request = begin_snapshot(generation());
    }
    start(request);
}

bool OrderBookSync::push_diff(DepthDiff diff)
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (symbol_.empty() || diff.symbol != symbol_)
        return false;
    // Without a drain, the diff stays queued; diffs_queued_ tells new_connection that this
    // generation has taken diffs.
    queue_.push_back(Item{generation_, std::move(diff)});
    diffs_queued_ = true;
    // Only the push that finds no drain scheduled returns true; later pushes rely on the running
    // drain, which loops until the queue is empty.
    if (drain_scheduled_)
        return false;
    drain_scheduled_ = true;
    return true;
}

bool OrderBookSync::deliver_snapshot(const std::string& symbol, uint64_t generation,
                                     std::optional<DepthSnapshot> snapshot)
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (generation != generation_ || symbol != symbol_ || symbol_.empty())
        return false;
    queue_.push_back(Item{generation, SnapshotDelivery{std::move(snapshot)}});
    if (drain_scheduled_)
        return false;
    drain_scheduled_ = true;
    return true;
}

bool OrderBookSync::adopt_snapshot(const std::string& symbol, DepthSnapshot snapshot)
{
    if (symbol.empty())
        return false;
    // The book is kept, not cleared. Marking a fetch as pending stops the first diff from
    // requesting a snapshot of its own, and setting last_request_ makes any further request in
    // this generation wait for the back-off.
    const uint64_t generation = reset(symbol, false);
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        snapshot_pending_ = true;
        requested_in_generation_ = true;
        last_request_ = now_();
    }
    return deliver_snapshot(symbol, generation, std::move(snapshot));
}

void OrderBookSync::drain_not_scheduled()
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    drain_scheduled_ = false;
}

void OrderBookSync::drain()
{
    for (;;) {
        std::optional<SnapshotRequest> request;
        {
            // The state lock is held for the whole item, so reset and new_connection cannot change
            // consumer state halfway through one.
            std::lock_guard<std::mutex> state(state_mutex_);
            Item item;
            {
                std::lock_guard<std::mutex> queue(queue_mutex_);
                if (queue_.empty()) {
                    // This flag is cleared under the same lock that push_diff checks, so a push
                    // arriving after this point asks for a new drain, and no item is left without
                    // a consumer.
                    drain_scheduled_ = false;
                    return;
                }
                item = std::move(queue_.front());
                queue_.pop_front();
                if (item.generation != generation_)
                    continue; // (reset clears the queue; this is only a guard)
            }
            if (auto* diff = std::get_if<DepthDiff>(&item.work))
                request = handle_diff(item.generation, *diff);
            else
                request = handle_snapshot(item.generation, std::get<SnapshotDelivery>(item.work));
        }
        // The request is started outside both locks, so a starter that calls deliver_snapshot at
        // once does not deadlock.
        start(request);
    }
}

std::optional<OrderBookSync::SnapshotRequest> OrderBookSync::begin_snapshot(uint64_t generation)
{
    // At most one fetch per generation is pending at a time; each further diff that wants one gets
    // nullopt.
    if (snapshot_pending_ || status_ == Status::Off)
        return std::nullopt;
    snapshot_pending_ = true;
    ++stats_.snapshots_requested;
    const Clock::time_point not_before = next_request_time();
    std::lock_guard<std::mutex> queue(queue_mutex_);
    return SnapshotRequest{symbol_, generation, not_before};
}

OrderBookSync::Clock::time_point OrderBookSync::next_request_time()
{
    const Clock::time_point now = now_();
    Clock::time_point at = now;
    // For example, the first request is made at now with a back-off of 1s. Within 300s the next
    // request comes at last+1s and the back-off becomes 2s, then last+2s with 4s, and so on up to
    // 64s. last_request_ holds the scheduled time, so the quiet spell is measured from that time.
    if (!requested_in_generation_ || now - last_request_ >= kBackoffReset) {
        backoff_ = kMinBackoff; // a new symbol, or the book was fine for a long while
    } else {
        at = std::max(now, last_request_ + backoff_);
        backoff_ = std::min(backoff_ * 2, kMaxBackoff);
    }
    requested_in_generation_ = true;
    last_request_ = at;
    return at;
}

void OrderBookSync::start(const std::optional<SnapshotRequest>& request)
{
    if (!request)
        return;
    if (start_snapshot_ && start_snapshot_(*request))
        return;
    // Nothing is fetching it: let the next diff ask again.
    std::lock_guard<std::mutex> state(state_mutex_);
    // The generation check keeps a failed start from clearing the pending flag of a newer
    // generation's fetch.
    if (generation() == request->generation)
        snapshot_pending_ = false;
}

bool OrderBookSync::continues(const DepthDiff& diff) const
{
    if (!first_applied_) // the first diff after the snapshot must straddle it
        return diff.first_update_id <= last_update_id_ + 1 && last_update_id_ + 1 <= diff.final_update_id;
    return diff.first_update_id == last_update_id_ + 1;
}

void OrderBookSync::buffer(DepthDiff diff)
{
    buffer_.push_back(std::move(diff));
    // If dropping the oldest diffs leaves none that straddle the snapshot, the replay in
    // handle_snapshot reports a gap and asks again.
    while (buffer_.size() > kMaxBuffered)
        buffer_.pop_front();
}

std::optional<OrderBookSync::SnapshotRequest> OrderBookSync::handle_diff(uint64_t generation, DepthDiff& diff)
{
    switch (status_) {
    case Status::Off:
        return std::nullopt;
    case Status::WaitingForSnapshot:
        buffer(std::move(diff));
        return begin_snapshot(generation);
    case Status::Synced:
        break;
    }
    // During replay, buffered diffs that the snapshot already covers end here; if all of them do,
    // the sync stays Synced and waits for the stream to catch up.
    if (diff.final_update_id <= last_update_id_) {
        ++stats_.diffs_dropped;
        return std::nullopt;
    }
    bool gap = !continues(diff);
    if (!gap) {
        std::lock_guard<std::mutex> lock(book_.mutex);
        if (book_update_id_ != published_update_id_) {
            gap = true; // someone else wrote the book: it is no longer ours to continue
        } else {
            apply_depth_levels(book_.bids, diff.bids, kMaxLevels);
            apply_depth_levels(book_.asks, diff.asks, kMaxLevels);
            book_update_id_ = diff.final_update_id;
            published_update_id_ = diff.final_update_id;
        }
    }
    if (gap) {
        ++stats_.gaps;
        set_status(Status::WaitingForSnapshot);
        first_applied_ = false;
        buffer_.clear();
        // The diff that showed the gap starts the new buffer, so the next snapshot can continue
        // from it.
        buffer(std::move(diff));
        return begin_snapshot(generation);
    }
    last_update_id_ = diff.final_update_id;
    first_applied_ = true;
    ++stats_.diffs_applied;
    return std::nullopt;
}

std::optional<OrderBookSync::SnapshotRequest> OrderBookSync::handle_snapshot(uint64_t generation,
                                                                             SnapshotDelivery& delivery)
{
    snapshot_pending_ = false;
    // The pending flag is cleared even when the snapshot is ignored, so the next diff can ask
    // again.
    if (status_ != Status::WaitingForSnapshot || !delivery.snapshot)
        return std::nullopt; // a failed fetch: the next diff asks again

    const DepthSnapshot& snapshot = *delivery.snapshot;
    // The new sides are built outside the book lock, so readers wait only for the swap.
    decltype(OrderBookData::bids) bids;
    decltype(OrderBookData::asks) asks;
    apply_depth_levels(bids, snapshot.bids, kMaxLevels);
    apply_depth_levels(asks, snapshot.asks, kMaxLevels);
    {
        std::lock_guard<std::mutex> lock(book_.mutex);
        book_.bids.swap(bids);
        book_.asks.swap(asks);
        book_update_id_ = snapshot.last_update_id;
        published_update_id_ = snapshot.last_update_id;
    }
    // The old maps are freed here, outside the book lock.
    bids.clear();
    asks.clear();
    last_update_id_ = snapshot.last_update_id;
    first_applied_ = false;
    set_status(Status::Synced);
    ++stats_.snapshots_applied;

    std::optional<SnapshotRequest> request;
    std::deque<DepthDiff> buffered;
    // buffer_ is moved out first because a gap during replay clears and refills it. Once status is
    // WaitingForSnapshot again, the remaining diffs are re-buffered. Only the first request is
    // kept, because later begin_snapshot calls find snapshot_pending_ set.
    buffered.swap(buffer_);
    for (DepthDiff& diff : buffered) {
        auto next = handle_diff(generation, diff);
        if (next && !request)
            request = std::move(next);
    }
    return request;
}

std::string OrderBookSync::symbol() const
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return symbol_;
}

uint64_t OrderBookSync::generation() const
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return generation_;
}

OrderBookSync::Status OrderBookSync::status() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return status_;
}

OrderBookSync::Stats OrderBookSync::stats() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return stats_;
}
