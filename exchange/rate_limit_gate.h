#pragma once
// The exchange's rate-limit rules for one REST host: a reply with status 429 (too
// many requests) or 418 (the address is banned) closes the gate for at least the
// reply's Retry-After seconds, or, without a usable Retry-After, for an exponential
// back-off (1 s, doubling, capped); nothing may be sent to the host while the gate
// is closed. A successful reply resets the back-off.
//
// The gate also keeps the request weight the exchange counts against its limit
// (6,000 a minute): every request sent is noted with its weight, and the weight
// the exchange reports in its replies is taken in, so account reads can be paced
// to fill no more than their share of the window and leave the rest to market data.
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The exchange's request-weight limit and the part of it account reads may use.
struct WeightLimit {
    int limit = 6000;                         // weight per window
    std::chrono::milliseconds window{60000};  // the exchange counts per minute
    double account_share = 0.5;               // the rest is kept for market data
};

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

    // Takes in a reply: its status, its Retry-After header and the used-weight header
    // (used_weight_header()) as sent ("" when absent).
    void on_reply(int status, std::string_view retry_after, std::string_view used_weight = {});

    // ---- Request weight ----
    void set_weight_limit(const WeightLimit& limit); // forgets nothing already counted
    WeightLimit weight_limit() const;
    // The reply header in which the exchange reports the weight used in the window:
    // "X-MBX-USED-WEIGHT-1M" for a minute ("-2S" for a two-second window).
    std::string used_weight_header() const;
    // A request of `weight` goes out now; counted whatever becomes of it.
    void on_sent(int weight);
    // The weight used in the window as far as this client knows: its own requests of
    // the last window, or what the exchange last reported plus the requests since,
    // whichever is more.
    int used_weight() const;
    // An account read of `weight` asks to go out: when the window's weight stays
    // within the account share with it, it is counted as sent and nothing comes back;
    // otherwise how long to wait before asking again (nothing is counted).
    std::optional<Clock::duration> reserve_account_weight(int weight);

    // Tests: a clock of their own.
    void set_clock(std::function<Clock::time_point()> now);

private:
    struct Sent {
        Clock::time_point at;
        int weight;
    };
    struct Reported {
        Clock::time_point at;
        int used;
    };
    int used_at(Clock::time_point t) const; // mutex_ held
    void forget_before(Clock::time_point t); // mutex_ held

    mutable std::mutex mutex_;
    std::function<Clock::time_point()> now_; // mutex_
    Clock::time_point closed_until_{};       // mutex_
    std::chrono::seconds next_backoff_{kFirstBackoff}; // mutex_
    WeightLimit weight_limit_;               // mutex_
    std::deque<Sent> sent_;                  // mutex_; the requests of the last window, oldest first
    std::optional<Reported> reported_;       // mutex_; the exchange's last word on the window
};
