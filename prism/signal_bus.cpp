/*
 * Keeps a list of filtered callbacks and hands each published signal to the ones whose filter it
 * passes, after recording it as its symbol's last signal. subscribe and remove_subscription never
 * edit the list: they build a new vector under subscribers_mutex_, install it and bump
 * list_version_. publish gets a list snapshot through list_for_publish, which reuses a per-thread
 * cache while the bus uid and version still match, and walks it with no lock held. A Subscription
 * calls remove_subscription at most once, because its atomic active flag is swapped to false
 * before the call.
 */
#include "prism/signal_bus.h"

#include <algorithm>
#include <utility>

namespace Prism {

bool SignalFilter::passes(const PrismSignal& s) const {
    // Each filter field that is set rejects on mismatch; a field left unset is skipped, so a
    // default filter passes every signal.
    if (symbol && s.symbol != *symbol) return false;
    if (direction && s.direction != *direction) return false;
    if (tf && s.tf != *tf) return false;
    // Written as "below fails" so that a NaN score (every comparison false) passes.
    if (min_score && s.score < *min_score) return false;
    if (valid_only && !s.valid) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Subscription
// ---------------------------------------------------------------------------

Subscription::Subscription(SignalBus* bus, uint64_t id) : bus_(bus), id_(id), active_(true) {}

Subscription::~Subscription() { unsubscribe(); }

// The source handle is left with a null bus, id 0 and a false flag, so its later destructor or
// unsubscribe does nothing.
Subscription::Subscription(Subscription&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)),
      id_(std::exchange(other.id_, 0)),
      active_(other.active_.exchange(false, std::memory_order_acq_rel)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this == &other) return *this;
    // The subscription held so far is ended first; otherwise its entry would stay on the bus with
    // no handle left to remove it.
    unsubscribe();
    bus_ = std::exchange(other.bus_, nullptr);
    id_ = std::exchange(other.id_, 0);
    active_.store(other.active_.exchange(false, std::memory_order_acq_rel), std::memory_order_release);
    return *this;
}

void Subscription::unsubscribe() {
    // The exchange lets exactly one caller see true, so repeated or racing calls remove the entry
    // at most once.
    const bool was_active = active_.exchange(false, std::memory_order_acq_rel);
    if (was_active && bus_) {
        bus_->remove_subscription(id_);
        bus_ = nullptr;
    }
}

// ---------------------------------------------------------------------------
// SignalBus
// ---------------------------------------------------------------------------

namespace {

// Starts at 1, so no bus has the uid 0 that a thread's untouched cache holds.
std::atomic<uint64_t> g_next_bus_uid{1};

// The subscription list a thread last published to, and how deep it is inside
// publish (a callback may publish again).
struct PublishCache {
    uint64_t bus_uid = 0;
    uint64_t version = 0;
    std::shared_ptr<const std::vector<SignalBus::Entry>> list;
    int depth = 0;
};
// One cache per thread, shared by every bus; publishing to a different bus reloads it.
thread_local PublishCache t_cache;

} // namespace

SignalBus::SignalBus() : uid_(g_next_bus_uid.fetch_add(1, std::memory_order_relaxed)) {}

Subscription SignalBus::subscribe(SignalFilter filter, Callback callback) {
    // Taken outside the lock; only uniqueness of the id matters, so relaxed ordering is enough.
    const uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(subscribers_mutex_);
        // A copy: publishers still walking the old vector keep a reference to it, and it never
        // changes under them.
        auto next = std::make_shared<EntryList>(*subscribers_);
        next->push_back(Entry{id, std::move(filter), std::move(callback)});
        subscribers_ = std::move(next);
        // Bumped while the lock is held, so a thread that sees this version and then locks reads
        // this list or a newer one.
        list_version_.fetch_add(1, std::memory_order_release);
    }
    return Subscription(this, id);
}

void SignalBus::remove_subscription(uint64_t id) {
    // Declared before the lock guard, so it is destroyed after the mutex is released; if it holds
    // the last reference, the removed entry's callback is destroyed outside the lock.
    EntryListPtr old;  // released after the lock, outside it
    std::lock_guard<std::mutex> lock(subscribers_mutex_);
    const auto it = std::find_if(subscribers_->begin(), subscribers_->end(),
                                 [id](const Entry& e) { return e.id == id; });
    // An unknown id changes nothing and leaves the version as it is.
    if (it == subscribers_->end()) return;
    auto next = std::make_shared<EntryList>();
    next->reserve(subscribers_->size() - 1);
    for (const Entry& e : *subscribers_)
        if (&e != &*it) next->push_back(e);
    old = std::exchange(subscribers_, std::move(next));
    list_version_.fetch_add(1, std::memory_order_release);
}

SignalBus::EntryListPtr SignalBus::current_list() const {
    std::lock_guard<std::mutex> lock(subscribers_mutex_);
    return subscribers_;
}

// The outermost publish on a thread walks the thread's cached list (refreshed
// when the version moved); a nested one, from inside a callback, must not
// replace that list and takes its own reference in `hold`.
const SignalBus::EntryList& SignalBus::list_for_publish(EntryListPtr& hold) {
    PublishCache& c = t_cache;
    // A nested call must not touch the cache: the outer publish walks *c.list by reference, and
    // replacing it could free that vector mid-loop.
    if (c.depth > 0) {
        hold = current_list();
        return *hold;
    }
    const uint64_t version = list_version_.load(std::memory_order_acquire);
    if (c.bus_uid != uid_ || c.version != version || !c.list) {
        std::lock_guard<std::mutex> lock(subscribers_mutex_);
        c.list = subscribers_;
        // Read again under the lock, so the stored version belongs to the list just copied rather
        // than to the older load above.
        c.version = list_version_.load(std::memory_order_relaxed);
        c.bus_uid = uid_;
    }
    return *c.list;
}

void SignalBus::publish(const PrismSignal& signal) {
    {
        // Stored before any callback runs, so a callback calling last_signal already sees this
        // signal.
        LastShard& shard = last_shard(signal.symbol);
        std::lock_guard<std::mutex> lock(shard.mutex);
        shard.signals[signal.symbol] = signal;
    }
    EntryListPtr hold;
    const EntryList& entries = list_for_publish(hold);
    // Constructed only after the list is chosen, so the outermost call still saw depth 0; its
    // destructor lowers the depth even when a callback throws.
    struct DepthGuard {
        DepthGuard() { ++t_cache.depth; }
        ~DepthGuard() { --t_cache.depth; }
    } depth;
    // The walked list is either `hold` or the cached list, which nested publishes leave alone, so
    // it stays alive for the whole loop; an empty callback is skipped.
    for (const Entry& e : entries)
        if (e.callback && e.filter.passes(signal)) e.callback(signal);
}

std::optional<PrismSignal> SignalBus::last_signal(const std::string& symbol) const {
    LastShard& shard = last_shard(symbol);
    std::lock_guard<std::mutex> lock(shard.mutex);
    const auto it = shard.signals.find(symbol);
    if (it == shard.signals.end()) return std::nullopt;
    return it->second;
}

size_t SignalBus::subscriber_count() const { return current_list()->size(); }

SignalBus::LastShard& SignalBus::last_shard(const std::string& symbol) const {
    // The same symbol always hashes to the same one of the 64 shards, so publish and last_signal
    // meet on one map.
    return last_[std::hash<std::string>{}(symbol) % kLastShards];
}

} // namespace Prism
