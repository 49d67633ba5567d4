#pragma once
// Publish/subscribe delivery of the engine's signals. Workers publish from many
// threads at once; subscribers register a filter and a callback and keep the
// returned Subscription, whose end removes the callback.
//
// Locks (never held together, never held while a callback runs):
//   subscribers_mutex_  guards the subscription list (replaced, never edited in place)
//   last_[i].mutex      guards one shard of the last signal per symbol
// Callbacks run on the publishing thread, possibly on several threads at once,
// so a callback guards its own data. It may subscribe, unsubscribe or publish.
// A subscription ended while a publish is under way may still receive that one
// signal, so whatever a callback refers to must outlive such a publish.
#include "prism/prism_types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Prism {

// An unset field does not filter; a signal is delivered when it passes all five.
struct SignalFilter {
    std::optional<std::string> symbol;      // exact, case-sensitive
    std::optional<Direction> direction;
    std::optional<Timeframe> tf;
    std::optional<double> min_score;        // signed; a NaN score passes
    bool valid_only = false;

    bool passes(const PrismSignal& s) const;
};

class SignalBus;

// Move-only handle of one subscription; destroying it unsubscribes. It refers to
// its bus without owning it: end it before the bus goes away.
class Subscription {
public:
    Subscription() = default;
    Subscription(SignalBus* bus, uint64_t id);
    ~Subscription();

    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;

    // Removes the callback from the bus; a second call does nothing.
    void unsubscribe();

    uint64_t id() const { return id_; }
    bool active() const { return active_.load(std::memory_order_acquire); }

private:
    SignalBus* bus_ = nullptr;
    uint64_t id_ = 0;
    std::atomic<bool> active_{false};
};

class SignalBus {
public:
    using Callback = std::function<void(const PrismSignal&)>;

    struct Entry {
        uint64_t id = 0;
        SignalFilter filter;
        Callback callback;  // may be empty
    };

    SignalBus();
    SignalBus(const SignalBus&) = delete;
    SignalBus& operator=(const SignalBus&) = delete;

    // Ids are 1, 2, 3, ... and never reused.
    Subscription subscribe(SignalFilter filter, Callback callback);

    // Stores the signal as its symbol's last one, then calls every matching
    // callback in subscription order on this thread, outside all locks.
    void publish(const PrismSignal& signal);

    // Erases the entry with this id; an unknown id does nothing.
    void remove_subscription(uint64_t id);

    // The last signal published for the symbol, or nothing.
    std::optional<PrismSignal> last_signal(const std::string& symbol) const;

    size_t subscriber_count() const;

private:
    using EntryList = std::vector<Entry>;
    using EntryListPtr = std::shared_ptr<const EntryList>;

    EntryListPtr current_list() const;
    const EntryList& list_for_publish(EntryListPtr& hold);

    // Copy-on-write: a change installs a new list and bumps list_version_, so a
    // list that a publisher walks never changes under it. Each publishing thread
    // keeps the list it last used and takes the mutex only when the version
    // moved, so workers publishing at once share no written memory.
    mutable std::mutex subscribers_mutex_;
    EntryListPtr subscribers_ = std::make_shared<const EntryList>();  // subscribers_mutex_
    std::atomic<uint64_t> list_version_{0};                          // bumped under subscribers_mutex_
    const uint64_t uid_;                                              // unique per bus, for the per-thread cache

    std::atomic<uint64_t> next_id_{1};

    // The last signal per symbol, split by symbol hash so that workers publishing
    // different symbols rarely meet on one mutex.
    static constexpr size_t kLastShards = 64;
    struct alignas(64) LastShard {
        std::mutex mutex;
        std::unordered_map<std::string, PrismSignal> signals;  // mutex
    };
    mutable std::array<LastShard, kLastShards> last_;
    LastShard& last_shard(const std::string& symbol) const;
};

} // namespace Prism
