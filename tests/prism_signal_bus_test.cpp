// ctest-libs: prism
// ctest-labels: tsan
#include "prism/signal_bus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Prism;

namespace {

// Fills only the fields that SignalFilter checks. `valid` defaults to false, so a valid_only
// filter rejects these signals unless the caller passes true.
PrismSignal make_signal(std::string symbol, double score, Direction dir = Direction::Long,
                        Timeframe tf = Timeframe::Min5, bool valid = false) {
    PrismSignal s;
    s.symbol = std::move(symbol);
    s.score = score;
    s.direction = dir;
    s.tf = tf;
    s.valid = valid;
    return s;
}

// Records the scores it receives.
struct Recorder {
    // The callbacks lock around each push_back, so callbacks run from any publishing thread append
    // one entry at a time.
    std::mutex mutex;
    std::vector<std::string> seen;
    // The lambda captures `this`, so the Recorder must outlive every subscription that holds one
    // of these callbacks. Each entry reads tag, colon, symbol, for example "b:ETHUSDT".
    SignalBus::Callback callback(std::string tag) {
        return [this, tag](const PrismSignal& s) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(tag + ":" + s.symbol);
        };
    }
};

} // namespace

// Each filter sets exactly one field, so a failing case points at that field alone. The table also
// pins that a NaN score is not rejected by min_score, while -50 is rejected against 30 because the
// comparison is signed.
TEST(SignalFilterTest, EachFieldFiltersAndNanScorePasses) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        SignalFilter filter;
        PrismSignal signal;
        bool passes;
    };
    SignalFilter by_symbol;
    by_symbol.symbol = "BTCUSDT";
    SignalFilter by_dir;
    by_dir.direction = Direction::Short;
    SignalFilter by_tf;
    by_tf.tf = Timeframe::Hour1;
    SignalFilter by_score;
    by_score.min_score = 30.0;
    SignalFilter valid_only;
    valid_only.valid_only = true;

    // The first case uses a default SignalFilter and a default PrismSignal: an empty filter
    // accepts even a signal with no fields set.
    const std::vector<Case> cases = {
        {"empty filter takes a signal without entry", {}, PrismSignal{}, true},
        {"symbol equal", by_symbol, make_signal("BTCUSDT", 0), true},
        {"symbol is case-sensitive", by_symbol, make_signal("btcusdt", 0), false},
        {"direction equal", by_dir, make_signal("X", 0, Direction::Short), true},
        {"direction differs", by_dir, make_signal("X", 0, Direction::None), false},
        {"tf equal", by_tf, make_signal("X", 0, Direction::Long, Timeframe::Hour1), true},
        {"tf differs", by_tf, make_signal("X", 0, Direction::Long, Timeframe::Min5), false},
        {"score equal to minimum", by_score, make_signal("X", 30.0), true},
        {"score just below", by_score, make_signal("X", 29.9), false},
        {"negative score is below (signed)", by_score, make_signal("X", -50.0), false},
        {"NaN score passes", by_score, make_signal("X", nan), true},
        {"valid only, valid", valid_only, make_signal("X", 0, Direction::Long, Timeframe::Min5, true), true},
        {"valid only, invalid", valid_only, make_signal("X", 0), false},
    };
    // The case name is streamed into the failure message, so one loop reports exactly which case
    // broke.
    for (const Case& c : cases) EXPECT_EQ(c.filter.passes(c.signal), c.passes) << c.name;

    // Fields set together must all hold. Changing only the direction to Short makes an otherwise
    // matching signal fail.
    SignalFilter all;
    all.symbol = "ETHUSDT";
    all.direction = Direction::Long;
    all.min_score = 10.0;
    EXPECT_TRUE(all.passes(make_signal("ETHUSDT", 11)));
    EXPECT_FALSE(all.passes(make_signal("ETHUSDT", 11, Direction::Short)));
}

// Ids start at 1 and go up once per subscribe, including the one with a null callback. Delivery
// follows subscription order within each publish, and b only sees ETHUSDT.
TEST(SignalBusTest, DeliversInSubscriptionOrderThroughFilters) {
    SignalBus bus;
    Recorder rec;
    SignalFilter only_eth;
    only_eth.symbol = "ETHUSDT";
    Subscription a = bus.subscribe({}, rec.callback("a"));
    Subscription b = bus.subscribe(only_eth, rec.callback("b"));
    Subscription c = bus.subscribe({}, rec.callback("c"));
    Subscription empty = bus.subscribe({}, nullptr);  // an empty callback is skipped
    EXPECT_EQ(a.id(), 1u);
    EXPECT_EQ(b.id(), 2u);
    EXPECT_EQ(c.id(), 3u);
    EXPECT_EQ(empty.id(), 4u);

    bus.publish(make_signal("BTCUSDT", 1));
    bus.publish(make_signal("ETHUSDT", 2));
    // BTCUSDT reaches a and c (b's symbol filter rejects it), then ETHUSDT reaches a, b and c. The
    // null callback adds nothing.
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"a:BTCUSDT", "c:BTCUSDT", "a:ETHUSDT", "b:ETHUSDT", "c:ETHUSDT"}));
}

TEST(SignalBusTest, UnsubscribeTwiceAndMovedFromHandlesDoNothing) {
    SignalBus bus;
    Recorder rec;
    Subscription a = bus.subscribe({}, rec.callback("a"));
    Subscription b = bus.subscribe({}, rec.callback("b"));
    // The second unsubscribe on the same handle is a no-op; the count stays at 1 for b.
    a.unsubscribe();
    a.unsubscribe();
    EXPECT_FALSE(a.active());
    EXPECT_EQ(bus.subscriber_count(), 1u);

    // Moving transfers the id. The moved-from handle reads id 0 and inactive, so its unsubscribe
    // cannot reach the entry now owned by `moved`.
    Subscription moved(std::move(b));
    EXPECT_FALSE(b.active());
    EXPECT_EQ(b.id(), 0u);
    b.unsubscribe();  // moved-from: must not remove `moved`'s entry
    EXPECT_EQ(bus.subscriber_count(), 1u);

    bus.publish(make_signal("X", 0));
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"b:X"}));

    // An id the bus never issued is ignored without touching the live entry.
    bus.remove_subscription(999);  // unknown id
    EXPECT_EQ(bus.subscriber_count(), 1u);
    {
        // The scoped handle raises the count to 2, and its destructor at the closing brace brings
        // it back to 1.
        Subscription scoped = bus.subscribe({}, rec.callback("scoped"));
        EXPECT_EQ(bus.subscriber_count(), 2u);
    }
    EXPECT_EQ(bus.subscriber_count(), 1u);  // destruction unsubscribes
}

// Move-assigning a new subscription into `held` first ends the old one: one subscriber remains,
// and it carries id 2.
TEST(SignalBusTest, MoveAssignmentEndsTheOldSubscription) {
    SignalBus bus;
    Recorder rec;
    Subscription held = bus.subscribe({}, rec.callback("old"));
    held = bus.subscribe({}, rec.callback("new"));
    EXPECT_EQ(bus.subscriber_count(), 1u);
    EXPECT_EQ(held.id(), 2u);
    EXPECT_TRUE(held.active());

    Subscription& alias = held;
    // Moving a handle onto itself must not unsubscribe it.
    held = std::move(alias);  // self-assignment keeps the subscription
    EXPECT_TRUE(held.active());

    bus.publish(make_signal("X", 0));
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"new:X"}));

    // An empty handle assigned over a live one just ends it.
    held = Subscription();
    // Assigning a default-constructed handle removes the live entry and leaves the bus with no
    // subscribers.
    EXPECT_EQ(bus.subscriber_count(), 0u);
}

// last_signal is keyed by symbol only. The Hour1 publish with score 2 replaces the Min5 one, and
// the ETHUSDT publish does not touch the BTCUSDT entry.
TEST(SignalBusTest, LastSignalKeepsTheNewestPerSymbol) {
    SignalBus bus;
    EXPECT_FALSE(bus.last_signal("BTCUSDT").has_value());
    bus.publish(make_signal("BTCUSDT", 1, Direction::None, Timeframe::Min5));
    bus.publish(make_signal("BTCUSDT", 2, Direction::Long, Timeframe::Hour1));
    bus.publish(make_signal("ETHUSDT", 3));
    const auto last = bus.last_signal("BTCUSDT");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->tf, Timeframe::Hour1);
    EXPECT_EQ(last->score, 2);
}

// A callback can unsubscribe itself, subscribe another callback and publish again from inside a
// publish, without deadlock or lost changes.
TEST(SignalBusTest, CallbacksMayChangeSubscriptionsWhilePublishing) {
    SignalBus bus;
    Recorder rec;
    Subscription later;
    Subscription self;
    int calls = 0;
    // The lambda captures `self` and `later` by reference, so both handles must be declared before
    // it and outlive the bus calls below.
    self = bus.subscribe({}, [&](const PrismSignal& s) {
        ++calls;
        self.unsubscribe();                                   // ends itself mid-delivery
        later = bus.subscribe({}, rec.callback("later"));     // and subscribes another
        if (s.symbol == "first") bus.publish(make_signal("nested", 0));  // publishes re-entrantly
    });
    // Trace: "first" calls self once; self ends itself, subscribes `later`, then publishes
    // "nested", which only `later` receives. The outer delivery of "first" never reaches `later`.
    bus.publish(make_signal("first", 0));
    EXPECT_EQ(calls, 1);
    // "nested" was published after `later` subscribed, so `later` sees it; "first" it does not.
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"later:nested"}));
    // self is gone, so calls stays at 1 and only `later` records "second".
    bus.publish(make_signal("second", 0));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rec.seen.back(), "later:second");
}

// Four threads each publish 2000 signals while a fifth thread churns subscriptions and reads
// last_signal, so a race checker can watch the bus's shared state.
TEST(SignalBusTest, ConcurrentPublishersAndSubscribers) {
    SignalBus bus;
    std::atomic<int> received{0};
    Subscription keep = bus.subscribe({}, [&](const PrismSignal&) { received.fetch_add(1); });
    constexpr int kPublishers = 4;
    constexpr int kPerPublisher = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kPublishers; ++t)
        threads.emplace_back([&, t] {
            // Each publisher uses its own symbol, S0 to S3, so the last score per symbol is
            // decided by that thread alone.
            const std::string symbol = std::string(1, 'S') + std::to_string(t);
            for (int i = 0; i < kPerPublisher; ++i) bus.publish(make_signal(symbol, i));
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
            // Each temporary subscription is destroyed at the end of its iteration, which is why
            // only `keep` is counted after the join.
            Subscription s = bus.subscribe({}, [](const PrismSignal&) {});
            (void)bus.last_signal("S0");
        }
    });
    for (auto& t : threads) t.join();
    // Every publish reaches `keep` exactly once: 4 × 2000 = 8000.
    EXPECT_EQ(received.load(), kPublishers * kPerPublisher);
    EXPECT_EQ(bus.subscriber_count(), 1u);
    ASSERT_TRUE(bus.last_signal("S3").has_value());
    // One thread publishes S3 with scores 0 to 1999 in order, so the newest is 1999.
    EXPECT_EQ(bus.last_signal("S3")->score, kPerPublisher - 1);
}

// Subscriptions and delivery belong to each bus instance, and each publish sees the subscriber
// list as it stands at that moment.
TEST(SignalBusTest, EachPublishSeesTheCurrentSubscriptionsOfItsOwnBus) {
    Recorder rec;
    // Alternating buses on one thread, and changes between publishes.
    SignalBus a;
    SignalBus b;
    Subscription sa = a.subscribe({}, rec.callback("a1"));
    Subscription sb = b.subscribe({}, rec.callback("b1"));
    a.publish(make_signal("X", 0));
    b.publish(make_signal("X", 0));
    Subscription sa2 = a.subscribe({}, rec.callback("a2"));
    a.publish(make_signal("Y", 0));
    sa.unsubscribe();
    a.publish(make_signal("Z", 0));
    b.publish(make_signal("Z", 0));
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"a1:X", "b1:X", "a1:Y", "a2:Y", "a2:Z", "b1:Z"}));

    // A bus built where a destroyed one lived delivers only to its own subscribers.
    rec.seen.clear();
    // Each round builds a fresh bus on the heap and destroys it. Each round must still deliver
    // only to its own subscriber, r0, r1, then r2.
    for (int round = 0; round < 3; ++round) {
        auto bus = std::make_unique<SignalBus>();
        Subscription s = bus->subscribe({}, rec.callback("r" + std::to_string(round)));
        bus->publish(make_signal("W", 0));
        s.unsubscribe();
    }
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"r0:W", "r1:W", "r2:W"}));
}
