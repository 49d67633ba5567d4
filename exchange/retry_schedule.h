#pragma once
// When to ask again for something whose request failed: the first retry after
// `first`, each further one after twice the previous wait, never more than `cap`
// apart; a success starts over. Plain data for the thread that owns it.
#include <chrono>
#include <map>
#include <string>

class RetrySchedule {
public:
    using Clock = std::chrono::steady_clock;

    explicit RetrySchedule(std::chrono::milliseconds first = std::chrono::seconds(5),
                           std::chrono::milliseconds cap = std::chrono::seconds(120));

    // A request failed at `now`: the next one is due after the current wait, which then doubles.
    void failed(Clock::time_point now);
    // A request failed, or was not sent, because the exchange asked for a pause that
    // ends at `at`: the next one is due then, the first to go when it ends (the
    // exchange's pause is the back-off; the wait does not double for it).
    void failed_until(Clock::time_point at);
    // Either, by whether the pause `gate_opens` is still running at `now`.
    void failed(Clock::time_point now, Clock::time_point gate_opens)
    {
        if (gate_opens > now)
            failed_until(gate_opens);
        else
            failed(now);
    }
    // A request succeeded: nothing is due and the wait starts over.
    void succeeded();
    // A retry is due (after a failure, once its wait has passed).
    bool due(Clock::time_point now) const;
    // One look, each frame, at something that may keep failing: the first look at a
    // failure starts the wait; a look once it has passed returns true (ask again now)
    // and starts the next, longer wait. A look at no failure starts over.
    bool poll(bool failing, Clock::time_point now);
    // Whether a failure awaits its retry.
    bool waiting() const { return pending_; }
    // The wait that the next failure will start.
    std::chrono::milliseconds next_wait() const { return wait_; }

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds cap_;
    std::chrono::milliseconds wait_;
    bool pending_ = false;
    Clock::time_point due_at_{};
};

// One RetrySchedule per key (a symbol's trading rules): a key that never failed, or
// whose last request succeeded, may be asked at once; one that failed only once its
// wait has passed. Plain data for the lock that guards it.
class KeyedRetry {
public:
    using Clock = RetrySchedule::Clock;

    KeyedRetry(std::chrono::milliseconds first, std::chrono::milliseconds cap) : first_(first), cap_(cap) {}

    bool may_ask(const std::string& key, Clock::time_point now) const;
    void failed(const std::string& key, Clock::time_point now);
    // Failed while the exchange's pause runs until `gate_opens` (RetrySchedule::failed).
    void failed(const std::string& key, Clock::time_point now, Clock::time_point gate_opens);
    void succeeded(const std::string& key) { schedules_.erase(key); }

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds cap_;
    std::map<std::string, RetrySchedule> schedules_; // keys whose last request failed
};
