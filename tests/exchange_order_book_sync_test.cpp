// ctest-libs: exchange
// ctest-labels: tsan asan
// The order book's snapshot + diff procedure: buffering until the snapshot,
// dropping old diffs, the continuity of U/u, new snapshots after a gap, and
// nothing of another symbol or generation reaching the book.
#include "exchange/binance_client.h"
#include "exchange/order_book_sync.h"
#include "exchange/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Bids = std::map<double, double, std::greater<double>>;
using Asks = std::map<double, double>;

// A book with a sync whose snapshot requests the test answers by hand.
struct SyncRig {
    OrderBookData book;
    int64_t update_id = 0;
    std::mutex requests_mutex;
    std::vector<OrderBookSync::SnapshotRequest> requests; // requests_mutex
    std::atomic<int64_t> now_ms{0};                       // the sync's clock
    const OrderBookSync::Clock::time_point t0 = OrderBookSync::Clock::now();
    OrderBookSync sync{book, update_id,
                       [this](const OrderBookSync::SnapshotRequest& r) {
                           std::lock_guard<std::mutex> lock(requests_mutex);
                           requests.push_back(r);
                           return true;
                       },
                       [this] { return t0 + std::chrono::milliseconds(now_ms.load()); }};

    size_t request_count()
    {
        std::lock_guard<std::mutex> lock(requests_mutex);
        return requests.size();
    }
    OrderBookSync::SnapshotRequest last_request()
    {
        std::lock_guard<std::mutex> lock(requests_mutex);
        return requests.back();
    }
    // The network thread's side, with the consumer run inline.
    void push(DepthDiff d)
    {
        if (sync.push_diff(std::move(d)))
            sync.drain();
    }
    void deliver(DepthSnapshot s)
    {
        const auto r = last_request();
        if (sync.deliver_snapshot(r.symbol, r.generation, std::move(s)))
            sync.drain();
    }
    Bids bids()
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        return Bids(book.bids.begin(), book.bids.end());
    }
    Asks asks()
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        return Asks(book.asks.begin(), book.asks.end());
    }
    int64_t id()
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        return update_id;
    }
};

DepthDiff diff(const std::string& symbol, int64_t first, int64_t last, std::vector<DepthLevel> bids,
               std::vector<DepthLevel> asks)
{
    return DepthDiff{symbol, first, last, std::move(bids), std::move(asks)};
}

DepthSnapshot snapshot(int64_t id, std::vector<DepthLevel> bids, std::vector<DepthLevel> asks)
{
    return DepthSnapshot{id, std::move(bids), std::move(asks)};
}

TEST(OrderBookSync, SnapshotPlusBufferedDiffsGiveTheExactBook)
{
    SyncRig rig;
    rig.sync.reset("BTCUSDT", true);
    rig.sync.request_snapshot();
    ASSERT_EQ(rig.request_count(), 1u);
    EXPECT_EQ(rig.last_request().symbol, "BTCUSDT");

    // Diffs that arrive before the snapshot wait for it.
    rig.push(diff("BTCUSDT", 90, 95, {{99, 7}}, {}));                  // older than the snapshot: dropped
    rig.push(diff("BTCUSDT", 96, 102, {{99, 3}, {98, 0}}, {{101, 4}})); // straddles 101: the first applied
    rig.push(diff("BTCUSDT", 103, 104, {{97, 1}}, {{101, 0}, {102, 2}}));
    EXPECT_EQ(rig.sync.status(), OrderBookSync::Status::WaitingForSnapshot);
    EXPECT_TRUE(rig.bids().empty());

    rig.deliver(snapshot(100, {{99, 1}, {98, 2}}, {{101, 1}, {103, 5}}));
    EXPECT_EQ(rig.sync.status(), OrderBookSync::Status::Synced);
    EXPECT_EQ(rig.bids(), (Bids{{99, 3}, {97, 1}}));
    EXPECT_EQ(rig.asks(), (Asks{{102, 2}, {103, 5}}));
    EXPECT_EQ(rig.id(), 104);

    // Live diffs continue exactly from the last u; repeats and old ones are dropped.
    rig.push(diff("BTCUSDT", 105, 107, {{96, 9}}, {}));
    rig.push(diff("BTCUSDT", 105, 107, {{96, 1}}, {})); // u equal to the current id
    rig.push(diff("BTCUSDT", 100, 104, {{95, 1}}, {}));
    EXPECT_EQ(rig.bids(), (Bids{{99, 3}, {97, 1}, {96, 9}}));
    EXPECT_EQ(rig.id(), 107);
    const auto stats = rig.sync.stats();
    EXPECT_EQ(stats.diffs_applied, 3u);
    EXPECT_EQ(stats.diffs_dropped, 3u);
    EXPECT_EQ(stats.gaps, 0u);
    EXPECT_EQ(rig.request_count(), 1u);
}

// A new stream connection cannot continue the diffs of the last one: after a long
// cut the exchange may even number them anew, lower than before, and every one of
// them would be dropped as old while the book stayed as it was, looking live. So the
// book starts over: kept on screen but marked, its snapshot asked for by the new
// connection's first diff, and the buffered diffs applied on it.
TEST(OrderBookSync, ANewConnectionStartsTheBookOverEvenWithLowerIds)
{
    SyncRig rig;
    rig.sync.reset("BTCUSDT", true);
    rig.sync.request_snapshot();
    // A connection that opens before any diff (the first, or one that a symbol
    // switch asked for) keeps the generation and its snapshot request.
    const uint64_t first = rig.sync.generation();
    rig.sync.new_connection();
    EXPECT_EQ(rig.sync.generation(), first);
    rig.push(diff("BTCUSDT", 1000, 1001, {{10, 2}}, {}));
    rig.deliver(snapshot(1000, {{10, 1}}, {{11, 1}}));
    rig.push(diff("BTCUSDT", 1002, 1002, {}, {{12, 1}}));
    ASSERT_EQ(rig.id(), 1002);
    EXPECT_FALSE(rig.sync.resyncing());
    EXPECT_EQ(rig.request_count(), 1u);

    rig.sync.new_connection();
    EXPECT_NE(rig.sync.generation(), first);
    EXPECT_TRUE(rig.sync.resyncing());
    EXPECT_EQ(rig.bids(), (Bids{{10, 2}})) << "the book stays until the snapshot replaces it";
    EXPECT_EQ(rig.request_count(), 1u) << "the snapshot waits for the new connection's first diff";

    rig.push(diff("BTCUSDT", 45, 49, {{19, 9}}, {})); // older than the snapshot to come
    ASSERT_EQ(rig.request_count(), 2u);
    EXPECT_EQ(rig.last_request().generation, rig.sync.generation());
    rig.push(diff("BTCUSDT", 50, 52, {{20, 5}}, {}));
    EXPECT_EQ(rig.id(), 1002);
    rig.deliver(snapshot(50, {{20, 3}}, {{21, 4}}));
    rig.push(diff("BTCUSDT", 53, 53, {}, {{21.5, 1}}));
    EXPECT_FALSE(rig.sync.resyncing());
    EXPECT_EQ(rig.bids(), (Bids{{20, 5}}));
    EXPECT_EQ(rig.asks(), (Asks{{21, 4}, {21.5, 1}}));
    EXPECT_EQ(rig.id(), 53);

    // Off: a new connection changes nothing.
    rig.sync.reset("", false);
    const uint64_t off = rig.sync.generation();
    rig.sync.new_connection();
    EXPECT_EQ(rig.sync.generation(), off);
    EXPECT_FALSE(rig.sync.resyncing());
}

TEST(OrderBookSync, GapsTakeANewSnapshot)
{
    struct Case {
        const char* name;
        int64_t first, last; // the diff after the snapshot (L = 100)
        bool gap;
    };
    const std::vector<Case> cases = {
        {"first diff straddles L + 1", 95, 101, false},
        {"first diff starts at L + 1", 101, 103, false},
        {"first diff starts after L + 1", 102, 105, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRig rig;
        rig.sync.reset("BTCUSDT", true);
        rig.sync.request_snapshot();
        rig.deliver(snapshot(100, {{10, 1}}, {{11, 1}}));
        rig.push(diff("BTCUSDT", c.first, c.last, {{10, 2}}, {}));
        EXPECT_EQ(rig.request_count(), c.gap ? 2u : 1u);
        EXPECT_EQ(rig.bids(), (Bids{{10, c.gap ? 1.0 : 2.0}}));
    }

    // A break between two applied diffs.
    SyncRig rig;
    rig.sync.reset("BTCUSDT", true);
    rig.sync.request_snapshot();
    rig.deliver(snapshot(100, {{10, 1}}, {{11, 1}}));
    rig.push(diff("BTCUSDT", 101, 102, {{10, 2}}, {}));
    rig.push(diff("BTCUSDT", 104, 105, {{10, 3}}, {})); // 103 is missing
    EXPECT_EQ(rig.request_count(), 2u);
    EXPECT_EQ(rig.sync.status(), OrderBookSync::Status::WaitingForSnapshot);
    EXPECT_EQ(rig.bids(), (Bids{{10, 2}})) << "the book keeps its last good state until the new snapshot";
    rig.push(diff("BTCUSDT", 106, 106, {{9, 1}}, {}));

    // The new snapshot (107) makes the buffered diffs old; the book goes on from there.
    rig.deliver(snapshot(107, {{10, 5}}, {{11, 1}}));
    rig.push(diff("BTCUSDT", 108, 110, {{8, 1}}, {}));
    EXPECT_EQ(rig.bids(), (Bids{{10, 5}, {8, 1}}));
    EXPECT_EQ(rig.id(), 110);
    EXPECT_EQ(rig.sync.stats().gaps, 1u);
    EXPECT_EQ(rig.request_count(), 2u);
}

TEST(OrderBookSync, NothingOfAnotherSymbolOrGenerationReachesTheBook)
{
    SyncRig rig;
    rig.sync.reset("BTCUSDT", true);
    rig.sync.request_snapshot();
    const auto btc = rig.last_request();

    EXPECT_FALSE(rig.sync.push_diff(diff("ETHUSDT", 1, 2, {{5, 5}}, {}))) << "another symbol's diff is not queued";
    EXPECT_FALSE(rig.sync.deliver_snapshot("ETHUSDT", btc.generation, snapshot(1, {{5, 5}}, {})));

    // A BTC diff is queued, then the chart moves to ETH before the consumer runs.
    ASSERT_TRUE(rig.sync.push_diff(diff("BTCUSDT", 1, 200, {{50, 1}}, {})));
    rig.sync.reset("ETHUSDT", true);
    rig.sync.request_snapshot();
    rig.sync.drain();
    // BTC's slow snapshot arrives late.
    EXPECT_FALSE(rig.sync.deliver_snapshot("BTCUSDT", btc.generation, snapshot(100, {{50, 1}}, {{51, 1}})));
    EXPECT_TRUE(rig.bids().empty());
    EXPECT_EQ(rig.id(), 0);

    rig.deliver(snapshot(7, {{3, 1}}, {{4, 1}}));
    EXPECT_EQ(rig.bids(), (Bids{{3, 1}}));
    EXPECT_EQ(rig.sync.symbol(), "ETHUSDT");

    // Off: nothing is taken any more, and the book stays as it was.
    rig.sync.reset("", false);
    EXPECT_FALSE(rig.sync.push_diff(diff("ETHUSDT", 8, 9, {{2, 1}}, {})));
    EXPECT_EQ(rig.bids(), (Bids{{3, 1}}));
}

TEST(OrderBookSync, AWriteByAnyoneElseIsReplacedByAFreshSnapshot)
{
    SyncRig rig;
    rig.sync.reset("BTCUSDT", true);
    rig.sync.request_snapshot();
    rig.deliver(snapshot(100, {{10, 1}}, {{11, 1}}));
    {
        std::lock_guard<std::mutex> lock(rig.book.mutex);
        rig.book.bids = {{77, 7}}; // e.g. a snapshot of the previous symbol
        rig.update_id = 900;
    }
    rig.push(diff("BTCUSDT", 101, 101, {{10, 2}}, {}));
    EXPECT_EQ(rig.request_count(), 2u);
    rig.deliver(snapshot(101, {{10, 3}}, {{11, 1}}));
    EXPECT_EQ(rig.bids(), (Bids{{10, 3}}));
    EXPECT_EQ(rig.id(), 101);
}

TEST(OrderBookSync, AFailedSnapshotIsAskedForAgainByTheNextDiff)
{
    SyncRig rig;
    rig.sync.reset("BTCUSDT", true);
    rig.sync.request_snapshot();
    rig.sync.request_snapshot(); // one at a time
    ASSERT_EQ(rig.request_count(), 1u);
    const auto r = rig.last_request();
    if (rig.sync.deliver_snapshot(r.symbol, r.generation, std::nullopt))
        rig.sync.drain();
    EXPECT_EQ(rig.request_count(), 1u);
    rig.push(diff("BTCUSDT", 5, 6, {}, {}));
    EXPECT_EQ(rig.request_count(), 2u);
}

// Diffs far ahead of a snapshot that lags the stream (as a cached one can): every
// delivery shows the gap again. The fetcher starts each request at its not_before,
// so over 11 s of diffs every 100 ms the sync fetches at 0, 1, 3 and 7 s, not ~100 times.
TEST(OrderBookSync, ALaggingSnapshotIsAskedForAgainOnlyAfterADoublingBackOff)
{
    SyncRig rig;
    rig.sync.reset("BTCUSDT", true);
    rig.sync.request_snapshot();
    size_t delivered = 0;
    for (int64_t ms = 0; ms <= 11000; ms += 100) {
        rig.now_ms = ms;
        const int64_t id = 1000 + ms / 100;
        rig.push(diff("BTCUSDT", id, id, {{10, 1}}, {}));
        while (rig.request_count() > delivered && rig.last_request().not_before <= rig.t0 + std::chrono::milliseconds(ms)) {
            ++delivered;
            rig.deliver(snapshot(100, {{10, 1}}, {{11, 1}})); // always the same stale snapshot
        }
    }
    std::vector<int64_t> asked_at;
    for (const auto& r : rig.requests)
        asked_at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(r.not_before - rig.t0).count());
    EXPECT_EQ(asked_at, (std::vector<int64_t>{0, 1000, 3000, 7000, 15000})); // the fifth waits for 15 s

    // A new symbol asks at once; a long quiet spell starts the back-off over.
    rig.sync.reset("ETHUSDT", true);
    rig.sync.request_snapshot();
    EXPECT_EQ(rig.last_request().not_before, rig.t0 + std::chrono::milliseconds(11000));
    rig.deliver(snapshot(5, {{1, 1}}, {{2, 1}}));
    rig.now_ms = 11000 + OrderBookSync::kBackoffReset.count();
    rig.push(diff("ETHUSDT", 9, 9, {}, {})); // a gap
    EXPECT_EQ(rig.last_request().not_before, rig.t0 + std::chrono::milliseconds(rig.now_ms.load()));
    rig.deliver(snapshot(9, {{1, 1}}, {{2, 1}}));
    rig.push(diff("ETHUSDT", 12, 12, {}, {})); // another gap, soon after: 1 s back-off again
    EXPECT_EQ(rig.last_request().not_before, rig.t0 + std::chrono::milliseconds(rig.now_ms.load() + 1000));
}

TEST(OrderBookSync, EachSideKeepsItsBestLevels)
{
    SyncRig rig;
    rig.sync.reset("BTCUSDT", true);
    rig.sync.request_snapshot();
    std::vector<DepthLevel> bids, asks;
    for (int i = 0; i < 5100; ++i) {
        bids.push_back({1000.0 + i, 1});
        asks.push_back({20000.0 + i, 1});
    }
    rig.deliver(snapshot(1, bids, asks));
    auto b = rig.bids();
    auto a = rig.asks();
    ASSERT_EQ(b.size(), OrderBookSync::kMaxLevels);
    ASSERT_EQ(a.size(), OrderBookSync::kMaxLevels);
    EXPECT_EQ(b.begin()->first, 6099.0);
    EXPECT_EQ(b.rbegin()->first, 1100.0);
    EXPECT_EQ(a.begin()->first, 20000.0);
    EXPECT_EQ(a.rbegin()->first, 24999.0);
    // A better level pushes the worst one out.
    rig.push(diff("BTCUSDT", 2, 2, {{7000, 1}}, {{10, 1}}));
    EXPECT_EQ(rig.bids().rbegin()->first, 1101.0);
    EXPECT_EQ(rig.asks().rbegin()->first, 24998.0);
}

// Random but contiguous diffs, and the same diffs applied by hand.
struct Burst {
    std::vector<DepthDiff> diffs;
    Bids bids;
    Asks asks;
};

Burst make_burst(int count, int64_t first_id, Bids bids, Asks asks, unsigned seed)
{
    Burst burst;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> tick(0, 400);
    std::uniform_int_distribution<int> rows(0, 12);
    std::uniform_int_distribution<int> qty(0, 4); // 0: removal
    int64_t id = first_id;
    for (int i = 0; i < count; ++i) {
        DepthDiff d;
        d.symbol = "BTCUSDT";
        d.first_update_id = id;
        id += 1 + i % 3;
        d.final_update_id = id - 1;
        for (int n = rows(rng); n > 0; --n)
            d.bids.push_back({1000.0 - tick(rng) * 0.5, qty(rng) * 0.25});
        for (int n = rows(rng); n > 0; --n)
            d.asks.push_back({1000.5 + tick(rng) * 0.5, qty(rng) * 0.25});
        for (const auto& l : d.bids) {
            if (l.quantity == 0.0)
                bids.erase(l.price);
            else
                bids[l.price] = l.quantity;
        }
        for (const auto& l : d.asks) {
            if (l.quantity == 0.0)
                asks.erase(l.price);
            else
                asks[l.price] = l.quantity;
        }
        burst.diffs.push_back(std::move(d));
    }
    burst.bids = std::move(bids);
    burst.asks = std::move(asks);
    return burst;
}

TEST(OrderBookSync, ABurstOfDiffsMatchesApplyingThemByHand)
{
    SyncRig rig;
    rig.sync.reset("BTCUSDT", true);
    rig.sync.request_snapshot();
    rig.deliver(snapshot(500, {{999.5, 1}, {990, 2}}, {{1001, 1}}));
    Burst burst = make_burst(1000, 501, {{999.5, 1}, {990, 2}}, {{1001, 1}}, 7);
    const int64_t last = burst.diffs.back().final_update_id;
    for (auto& d : burst.diffs)
        rig.push(std::move(d));
    EXPECT_EQ(rig.bids(), burst.bids);
    EXPECT_EQ(rig.asks(), burst.asks);
    EXPECT_EQ(rig.id(), last);
    EXPECT_EQ(rig.sync.stats().diffs_applied, 1000u);
}

// The client's arrangement: one producer, consumers scheduled on a 4-worker pool,
// a reader drawing the book meanwhile. One consumer at a time keeps the order.
TEST(OrderBookSync, PoolConsumersKeepArrivalOrder)
{
    OrderBookData book;
    int64_t update_id = 0;
    std::atomic<int> snapshots{0};
    std::unique_ptr<OrderBookSync> sync; // outlives the pool, whose last tasks use it
    Core::ThreadPool pool(4);
    // The snapshot deliverers end before the pool does: one may still be inside its
    // enqueue when the book is complete.
    struct Deliverers {
        std::mutex mutex;
        std::vector<std::thread> threads; // mutex
        ~Deliverers()
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (std::thread& t : threads)
                t.join();
        }
    } deliverers;
    auto schedule = [&] { pool.enqueue([&] { sync->drain(); }); };
    sync = std::make_unique<OrderBookSync>(book, update_id, [&](const OrderBookSync::SnapshotRequest& r) {
        ++snapshots;
        std::lock_guard<std::mutex> lock(deliverers.mutex);
        deliverers.threads.emplace_back([&, r] {
            if (sync->deliver_snapshot(r.symbol, r.generation, DepthSnapshot{1000, {{990, 1}}, {{1010, 1}}}))
                schedule();
        });
        return true;
    });

    Burst burst = make_burst(2000, 1001, {{990, 1}}, {{1010, 1}}, 11);
    const int64_t last = burst.diffs.back().final_update_id;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading) {
            std::lock_guard<std::mutex> lock(book.mutex);
            volatile size_t levels = book.bids.size() + book.asks.size();
            (void)levels;
        }
    });

    sync->reset("BTCUSDT", true);
    sync->request_snapshot();
    for (auto& d : burst.diffs)
        if (sync->push_diff(std::move(d)))
            schedule();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(book.mutex);
            if (update_id == last)
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the book never reached the last diff";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reading = false;
    reader.join();
    std::lock_guard<std::mutex> lock(book.mutex);
    EXPECT_EQ(Bids(book.bids.begin(), book.bids.end()), burst.bids);
    EXPECT_EQ(Asks(book.asks.begin(), book.asks.end()), burst.asks);
    EXPECT_EQ(snapshots.load(), 1);
}

} // namespace
