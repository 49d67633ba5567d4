#pragma once
// The exchange's rate-limit rules for one REST host: a reply with status 429 (too
// many requests) or 418 (the address is banned) closes the gate for at least the
// reply's Retry-After seconds, or, without a usable Retry-After, for an exponential
// back-off (1 s, doubling, capped); nothing may be sent to the host while the gate
// is closed. A successful reply resets the back-off.
//
// The gate also paces requests under the exchange's request-weight limit: the limit
// the exchange states (exchangeInfo's rateLimits), the documented one until it has,
// and lower once the exchange has refused a request at a lower count. Every request
// is counted with its weight, and the weight the exchange reports in its replies
// (other programs on the address included) is taken in. Market data may fill the
// window up to the limit; account reads leave a reserve of it free for market data.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// A request-weight limit: so much weight per window.
struct WeightLimit {
    int limit = 6000;                         // the exchange's documented limit
    std::chrono::milliseconds window{60000};  // counted per minute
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
    // (used_weight_header()) as sent ("" when absent). A 429 or 418 also lowers the
    // limit paced to, to the weight the exchange refused at (its word, else this
    // client's count), never below a tenth of the limit; a later reply that reports
    // more weight accepted raises it again as far as that.
    void on_reply(int status, std::string_view retry_after, std::string_view used_weight = {});

    // ---- Request weight ----
    // The documented limit, paced to until the exchange states one (forgets nothing counted).
    void set_weight_limit(const WeightLimit& limit);
    // The limit the exchange states; it replaces the documented one.
    void take_stated_limit(const WeightLimit& limit);
    bool limit_stated() const;
    // The limit paced to now.
    WeightLimit weight_limit() const;
    // The weight account reads leave free for market data under a limit of `limit`:
    // a tenth of it, but at least 300 (a symbol switch and a few ticker lists), or a
    // quarter of a limit too small for that.
    static int market_reserve(int limit);
    // The reply header in which the exchange reports the weight used in the window:
    // "X-MBX-USED-WEIGHT-1M" for a minute ("-2S" for a two-second window).
    std::string used_weight_header() const;
    // The weight used in the window as far as this client knows: its own requests of
    // the last window, or what the exchange last reported plus the requests since,
    // whichever is more.
    int used_weight() const;
    // A request of `weight` asks to go out: when the window's weight stays within its
    // cap with it, it is counted as sent and nothing comes back; otherwise how long
    // to wait before asking again (nothing is counted). Market data may fill the
    // limit. Account reads leave free the market reserve, or half of the room the
    // rest (other programs, market data) leaves them when that is less, so they
    // neither starve market data nor stop while others use most of the limit. A
    // request heavier than its whole cap may still go, into an otherwise empty window.
    std::optional<Clock::duration> reserve_market_weight(int weight);
    std::optional<Clock::duration> reserve_account_weight(int weight);
    // How long an account read of `weight` would wait now; nothing counted.
    std::optional<Clock::duration> account_wait(int weight) const;

    // Tests: a clock of their own.
    void set_clock(std::function<Clock::time_point()> now);

private:
    struct Sent {
        Clock::time_point at;
        int weight;
        bool account = false; // an account read
    };
    struct Reported {
        Clock::time_point at;
        int used;
    };
    WeightLimit paced_limit() const;         // mutex_ held
    int used_at(Clock::time_point t) const;  // mutex_ held
    int account_used_at(Clock::time_point t) const; // mutex_ held; account reads of the window
    // The most the window's weight may be with a request of `weight` in it at `t`.
    int cap_at(Clock::time_point t, int weight, bool account) const; // mutex_ held
    void forget_before(Clock::time_point t); // mutex_ held
    std::optional<Clock::duration> reserve(int weight, bool account); // mutex_ held
    std::optional<Clock::duration> wait_for(int weight, bool account) const; // mutex_ held

    mutable std::mutex mutex_;
    std::function<Clock::time_point()> now_; // mutex_
    Clock::time_point closed_until_{};       // mutex_
    std::chrono::seconds next_backoff_{kFirstBackoff}; // mutex_
    WeightLimit documented_;                 // mutex_
    std::optional<WeightLimit> stated_;      // mutex_; the exchange's own word
    std::optional<int> refused_at_;          // mutex_; the lowest count the exchange refused at
    std::deque<Sent> sent_;                  // mutex_; the requests of the last window, oldest first
    std::optional<Reported> reported_;       // mutex_; the exchange's last word on the window
};
