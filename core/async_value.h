#pragma once
// Values the UI thread needs but must never wait for: a load runs on a worker, and
// until it has finished the caller gets what is there (nothing yet, or the previous
// value) and draws a spinner or the old value. Later windows use the same pattern
// for anything that costs a network round trip (asset lists, account reads).
//
//   AsyncValue<T>       one value: get() starts the first load, refresh() a new one;
//                       at most one load runs at a time; a failed load (nullopt)
//                       keeps the previous value and is not retried before kRetryDelay.
//   AsyncMap<Key, T>    one AsyncValue per key (per symbol, per account).
//
// The load and its result live in a shared state, so the object may go away while a
// load runs. Locks: each state's mutex is a leaf, never held while a load runs or a
// task is started.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// Hands a task to a worker; false when it could not (the pool is stopping).
using TaskStarter = std::function<bool(std::function<void()>)>;

template <class T>
class AsyncValue {
public:
    using Clock = std::chrono::steady_clock;
    using Loader = std::function<std::optional<T>()>;
    static constexpr std::chrono::seconds kRetryDelay{5};

    // The value of the last successful load; nothing before the first.
    std::optional<T> value() const
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->value;
    }

    bool loading() const
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->loading;
    }

    // value(); when there is none and no load runs (and no failed one is recent),
    // a load is started first. Never waits for the load.
    std::optional<T> get(const TaskStarter& start, Loader load)
    {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->value || state_->loading || Clock::now() < state_->retry_at)
                return state_->value;
        }
        begin(start, std::move(load));
        return value();
    }

    // Starts a load unless one runs; the value stays until the new one arrives.
    // True when a load was started.
    bool refresh(const TaskStarter& start, Loader load) { return begin(start, std::move(load)); }

private:
    struct State {
        mutable std::mutex mutex;
        std::optional<T> value;        // mutex
        bool loading = false;          // mutex
        Clock::time_point retry_at{};  // mutex; no automatic load before this
    };

    bool begin(const TaskStarter& start, Loader load)
    {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->loading)
                return false;
            state_->loading = true;
        }
        std::shared_ptr<State> state = state_;
        auto task = [state, load = std::move(load)] {
            std::optional<T> result;
            try {
                result = load();
            } catch (...) {
            }
            std::lock_guard<std::mutex> lock(state->mutex);
            if (result)
                state->value = std::move(result);
            else
                state->retry_at = Clock::now() + kRetryDelay;
            state->loading = false;
        };
        bool started = false;
        try {
            started = start && start(std::move(task));
        } catch (...) {
        }
        if (!started) {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->loading = false;
            state_->retry_at = Clock::now() + kRetryDelay;
        }
        return started;
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <class Key, class T>
class AsyncMap {
public:
    std::optional<T> get(const Key& key, const TaskStarter& start, typename AsyncValue<T>::Loader load)
    {
        return slot(key)->get(start, std::move(load));
    }
    bool loading(const Key& key) { return slot(key)->loading(); }

private:
    std::shared_ptr<AsyncValue<T>> slot(const Key& key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& entry = values_[key];
        if (!entry)
            entry = std::make_shared<AsyncValue<T>>();
        return entry;
    }

    std::mutex mutex_;
    std::map<Key, std::shared_ptr<AsyncValue<T>>> values_; // mutex_
};
