#pragma once
// The exchange's rate-limit rules for one REST host: a reply with status 429 (too
// many requests) or 418 (the address is banned) closes the gate for at least the
// reply's Retry-After seconds, or, without a usable Retry-After, for an exponential
// back-off (1 s, doubling, capped); nothing may be sent to the host while the gate
// is closed. A successful reply resets the back-off.
#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>

class RateLimitGate {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds kFirstBackoff{1};
    static constexpr std::chrono::seconds kMaxBackoff{300};
    // Longer than the exchange's longest ban; a larger Retry-After is taken as this.
    static constexpr std::chrono::seconds kMaxRetryAfter{3 * 24 * 3600};

    explicit RateLimitGate(std::function<Clock::time_point()> now = Clock::now);

    // True when a request may go out now.
    bool is_open() const;
    // When the gate opens again (in the past while it is open).
    Clock::time_point closed_until() const;

    // Takes in a reply: its status and its Retry-After header ("" when absent).
    void on_reply(int status, std::string_view retry_after);

    // Tests: a clock of their own.
    void set_clock(std::function<Clock::time_point()> now);

private:
    mutable std::mutex mutex_;
    std::function<Clock::time_point()> now_; // mutex_
    Clock::time_point closed_until_{};       // mutex_
    std::chrono::seconds next_backoff_{kFirstBackoff}; // mutex_
};
