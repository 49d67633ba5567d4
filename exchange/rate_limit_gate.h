#pragma once
// The exchange's rate-limit rules for one REST host, as this client keeps them so
// that it never earns a ban (418), whatever other programs on the address use.
//
// A refusal (429, or 418: the address is banned) closes the gate: nothing is sent
// until the reply's Retry-After has passed (without one, until the refusing
// window's end), and then a single request goes first, the rest waiting for its
// answer: market data that asked meanwhile rather than an account read. Each further refusal in a row keeps the gate closed at least twice as
// long as the pause after the refusal before it (from that refusal to the next
// request); the row ends once the client has gone twice its last pause and a
// window more without a refusal.
//
// The gate also paces requests under every request-weight limit the exchange
// states (exchangeInfo's rateLimits; the documented one until it has), each a
// WeightWindow: the exchange's word on a window's count (its used-weight header)
// holds until that window resets; after that the weight other programs use is
// taken as what they used before, and what cannot be known at all is taken as
// used: a request that only such a guess holds back goes alone, once the exchange
// has not answered for a window, to learn the count. A refusal lowers the pace
// below the count it came at, whoever made up that count. Market data may fill a
// window up to its limit; account reads leave a reserve of it free for market data.
#include "exchange/weight_window.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class RateLimitGate {
public:
    using Clock = std::chrono::steady_clock;

    // The shortest pause after a refusal; and the back-off of reads asked again after
    // a failure (AccountReadRetry): from the first, doubling up to the second.
    static constexpr std::chrono::seconds kFirstBackoff{1};
    static constexpr std::chrono::seconds kMaxBackoff{300};
    // Refusals in a row double the pause up to this (a Retry-After may say longer).
    static constexpr std::chrono::seconds kMaxRefusalPause{1800};
    // Longer than the exchange's longest ban; a larger Retry-After is taken as this.
    static constexpr std::chrono::seconds kMaxRetryAfter{3 * 24 * 3600};
    // A request that goes alone holds the others back until its answer, or this long
    // (a refusal is answered at once; a request this slow was not refused).
    static constexpr std::chrono::seconds kAloneAtMost{5};
    // After a refusal, market data that asked while the gate was closed goes alone first
    // (what the trader looks at, and light): account reads give it this long once the
    // gate opens, or a tenth of the shortest window when that is less.
    static constexpr std::chrono::seconds kMarketFirst{1};

    // `now`: the clock; `origin`: a moment at which the exchange's windows start
    // (default: the Unix epoch as the system clock tells it, as the exchange counts).
    explicit RateLimitGate(std::function<Clock::time_point()> now = Clock::now,
                           std::optional<Clock::time_point> origin = std::nullopt);

    // A request let through: told back with on_reply once answered (or not), or
    // withdrawn when it was never sent.
    struct Pass {
        uint64_t seq = 0; // 0: none
        int weight = 0;
    };
    // A reply's header by name ("" when absent); called under the gate's lock, so a
    // plain read of the reply.
    using HeaderLookup = std::function<std::string(std::string_view name)>;

    // True when a request may go out now.
    bool is_open() const;
    // When the gate opens again (in the past while it is open).
    Clock::time_point closed_until() const;
    // The refusal that keeps the gate closed: its status (429, 418) and when it opens.
    struct Closure {
        int status = 0;
        Clock::time_point until;
    };
    std::optional<Closure> closure() const;

    // Takes in the reply to `pass`: its status (0: no reply), its Retry-After and the
    // used-weight headers of the paced windows.
    void on_reply(const Pass& pass, int status, std::string_view retry_after, const HeaderLookup& header);
    // A reply to no request of this gate's (tests): the count, if given, is the
    // shortest window's.
    void on_reply(int status, std::string_view retry_after, std::string_view used_weight = {});
    // The request is about to be sent: it is counted from now (a connection may have
    // taken a while), and `pass` renamed to its place in the order of sending. False
    // when the gate has closed meanwhile: then it is withdrawn.
    bool sending(Pass& pass);
    // The request was never sent: its weight is not counted.
    void withdraw(const Pass& pass);

    // ---- Request weight ----
    // The documented limit, paced to until the exchange states one (forgets nothing counted).
    void set_weight_limit(const WeightLimit& limit);
    // The limits the exchange states, every one paced to; they replace the documented one.
    void take_stated_limits(const std::vector<WeightLimit>& limits);
    bool limit_stated() const;
    // The limits paced to now, shortest window first.
    std::vector<WeightLimit> weight_limits() const;
    // The weight account reads leave free for market data under a limit of `limit`:
    // a tenth of it, but at least 300 (a symbol switch and a few ticker lists), or a
    // quarter of a limit too small for that.
    static int market_reserve(int limit);

    // The window most used of its limit paced to: its count as far as this client
    // knows (others' weight included) and that limit.
    struct WindowCount {
        int used = 0;
        WeightLimit limit;
    };
    WindowCount fullest() const;
    int used_weight() const { return fullest().used; }
    WeightLimit weight_limit() const { return fullest().limit; }

    // A request of `weight` asks to go out: when every window's weight stays within
    // its cap with it (and it need not go alone, or goes alone), it is counted as
    // sent, `pass` (when given) names it, and nothing comes back; otherwise how long
    // to wait before asking again (nothing is counted). Market data may fill the
    // limit. Account reads leave free the market reserve, or half of the room the
    // rest (other programs, market data) leaves them when that is less, so they
    // neither starve market data nor stop while others use most of the limit. A
    // request heavier than its whole cap may still go, into an otherwise empty window.
    std::optional<Clock::duration> reserve_market_weight(int weight, Pass* pass = nullptr);
    std::optional<Clock::duration> reserve_account_weight(int weight, Pass* pass = nullptr);
    // How long an account read of `weight` would wait now; nothing counted.
    std::optional<Clock::duration> account_wait(int weight) const;
    // The window that holds an account read of `weight` back now (the fullest when none does).
    WindowCount account_holder(int weight) const;

    // Tests: a clock of their own, and with `origin` windows that start there (what
    // was learnt of the windows is forgotten then).
    void set_clock(std::function<Clock::time_point()> now, std::optional<Clock::time_point> origin = std::nullopt);

private:
    // A request let through with a pass, until its answer is told back (or it is withdrawn).
    struct Out {
        Clock::time_point at; // counted as sent then
        int weight = 0;
        bool account = false;
        // Per window (by its length): this client's weight in it, this one's included.
        std::vector<std::pair<std::chrono::milliseconds, int>> own_upto;
    };
    // Whether a request may go at `t`, and if not, which window holds it back.
    struct Verdict {
        bool go = false;
        int holder = -1; // index into windows_ of the window that holds it back; -1: none
    };
    Verdict verdict_at(Clock::time_point t, int weight, bool account) const;        // mutex_ held
    std::optional<Clock::duration> wait_for(int weight, bool account) const;       // mutex_ held
    std::optional<Clock::duration> reserve(int weight, bool account, Pass* pass);  // mutex_ held
    int cap_of(const WeightWindow& w, const WeightWindow::Count& c, int weight, bool account) const; // mutex_ held
    bool alone_at(Clock::time_point t) const;                                      // mutex_ held
    void take_reply(const Out& out, int status, std::string_view retry_after, const HeaderLookup& header); // mutex_ held
    void count(Clock::time_point at, int weight, bool account, int sign);          // mutex_ held
    std::vector<std::pair<std::chrono::milliseconds, int>> own_upto(Clock::time_point at) const; // mutex_ held
    void close_for_refusal(int status, std::string_view retry_after, Clock::time_point now, Clock::time_point sent,
                           Clock::time_point refusing_window_end); // mutex_ held
    void forget_old(Clock::time_point now);                                        // mutex_ held
    void note_sent(uint64_t seq, Clock::time_point at);                            // mutex_ held
    WindowCount fullest_at(Clock::time_point t) const;                             // mutex_ held
    bool market_goes_first_at(Clock::time_point t) const;                          // mutex_ held
    Clock::duration market_first() const;                                          // mutex_ held

    mutable std::mutex mutex_;
    std::function<Clock::time_point()> now_; // mutex_
    Clock::time_point origin_;               // mutex_
    Clock::time_point closed_until_{};       // mutex_
    int closed_by_ = 0;                      // mutex_; the status of the refusal that closed it
    // Refusals in a row: when the last came, the pause after it (until the next request
    // went) and when the row ends if no refusal comes.
    bool in_row_ = false;                    // mutex_
    Clock::time_point last_refusal_{};       // mutex_
    Clock::duration last_pause_{};           // mutex_
    bool pause_measured_ = false;            // mutex_; a request has gone since last_refusal_
    uint64_t pause_seq_ = 0;                 // mutex_; the request that ended the pause
    Clock::time_point row_ends_{};           // mutex_
    bool alone_first_ = false;               // mutex_; after a refusal, until an answer after it
    Clock::time_point market_turned_away_{}; // mutex_; the last market request the closed gate told to wait
    bool stated_ = false;                    // mutex_; windows_ are the exchange's own word
    std::vector<WeightWindow> windows_;      // mutex_; shortest first
    std::map<uint64_t, Out> out_;            // mutex_; requests let through with a pass, not answered yet
    uint64_t next_seq_ = 1;                  // mutex_
};
