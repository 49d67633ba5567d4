#pragma once
// The exchange's rate-limit rules for one REST host, as this client keeps them so
// that it never earns a ban (418), whatever other programs on the address use.
//
// A refusal (429, or 418: the address is banned) closes the gate: nothing is sent
// until the reply's Retry-After has passed (a 429's held to the window it refuses
// for; without one, until that window's end), and then a single request goes
// first, the rest waiting for its answer: market data that waited meanwhile rather
// than an account read. Each further refusal in a row keeps the gate closed at
// least twice as long as the pause after the refusal before it (from that refusal
// to the next request); a refusal that answers a request already on its way stays
// in the row, and the pause after it is the one the next refusal doubles. The row
// ends once the client has gone twice its last pause and a window more without a
// refusal.
//
// The gate also paces requests under every request-weight limit the exchange
// states (exchangeInfo's rateLimits; the documented one until it has), each a
// WeightWindow. A request goes only when the exchange's last word on each window's
// count says it fits: within a window, the count it said with this client's
// requests since; in the next window, the last count it said, whole. A request
// that such a carried count holds back never goes to learn the new count: the
// lightest request that brings the count (a ping, weight 1) asks first, when
// nothing else is out and no window the exchange has spoken in since its reset is
// full. Without the used-weight header (a proxy that strips it) the client knows
// only its own weight: from when it finds the header missing, and after each
// refusal, one request goes at a time until a window passes without one and the
// pace is back up to the limit. A refusal
// lowers the pace below the count it came at, whoever made up that count; below
// the client's own count (no header) the pace comes back up as windows pass.
// Market data may fill a window up to its limit; account reads leave a reserve of
// it free for market data.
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
    // Refusals in a row double the pause up to this (a ban's Retry-After may say longer).
    static constexpr std::chrono::seconds kMaxRefusalPause{1800};
    // Longer than the exchange's longest ban; a larger Retry-After is taken as this.
    static constexpr std::chrono::seconds kMaxRetryAfter{3 * 24 * 3600};
    // A request that goes alone holds the others back until its answer, or this long
    // (a refusal is answered at once; a request this slow was not refused).
    static constexpr std::chrono::seconds kAloneAtMost{5};
    // After a refusal, market data that waited while the gate was closed goes alone
    // first (what the trader looks at, and light): account reads give it until it has
    // gone, at most this long once the gate opens, or a tenth of the shortest window
    // when that is less.
    static constexpr std::chrono::seconds kMarketFirst{5};
    // The weight of the request that learns a window's count (GET /api/v3/ping).
    static constexpr int kProbeWeight = 1;
    // A probe that got no answer (no connection) is not sent again before this.
    static constexpr std::chrono::seconds kProbeAgain{1};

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
    // The refusal that keeps the gate closed: its status (429, 418), when this client
    // asks again, and when the exchange said its wait ends (a 418's ban; a 429's
    // Retry-After as held to its window). The client may wait longer than the
    // exchange said, backing off refusals in a row.
    struct Closure {
        int status = 0;
        Clock::time_point until;
        Clock::time_point exchange_until;
    };
    std::optional<Closure> closure() const;
    // While the exchange's ban runs (a 418 as it gave it), even when the gate has been
    // closed longer by another refusal since: when it ends.
    std::optional<Clock::time_point> banned_until() const;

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
    // The exchange's limits (stated, else the documented one), shortest window first.
    std::vector<WeightLimit> weight_limits() const;
    // The weight account reads leave free for market data under a limit of `limit`:
    // a tenth of it, but at least 300 (a symbol switch and a few ticker lists), or a
    // quarter of a limit too small for that.
    static int market_reserve(int limit);
    // The replies of late carry no used-weight header: the count is this client's own.
    bool header_absent() const;
    // The longest window paced to: a request that has found no room through a whole
    // one gives up, to be asked again later.
    Clock::duration longest_window_length() const;

    // The window most used of its limit paced to: its count as far as this client
    // knows (others' weight included), the exchange's limit, and the pace the client
    // keeps under it now (lower after a refusal the limit does not explain).
    struct WindowCount {
        int used = 0;
        WeightLimit limit;
        int paced = 0;
    };
    WindowCount fullest() const;
    int used_weight() const { return fullest().used; }
    WeightLimit weight_limit() const { return fullest().limit; }
    int pace() const { return fullest().paced; }

    // A request of `weight` asks to go out: when every window's weight stays within
    // its cap with it (and it need not go alone, or goes alone), it is counted as
    // sent, `pass` (when given) names it, and nothing comes back; otherwise how long
    // to wait before asking again (nothing is counted; a probe may be due meanwhile).
    // Market data may fill the limit. Account reads leave free the market reserve,
    // or half of the room the rest (other programs, market data) leaves them when
    // that is less, so they neither starve market data nor stop while others use
    // most of the limit. A request heavier than its whole cap may still go, into an
    // otherwise empty window.
    std::optional<Clock::duration> reserve_market_weight(int weight, Pass* pass = nullptr);
    std::optional<Clock::duration> reserve_account_weight(int weight, Pass* pass = nullptr);
    // True when market data of `weight` is heavier than the lowered pace some window is
    // kept to after a refusal (not heavier than the limit itself): it cannot go before
    // that pace has risen.
    bool over_pace(int weight) const;
    // How long an account read of `weight` would wait now; nothing counted.
    std::optional<Clock::duration> account_wait(int weight) const;
    // The window that holds an account read of `weight` back now (the fullest when none does).
    WindowCount account_holder(int weight) const;

    // A request of `weight` that was told to wait asks whether the window's count is
    // to be learnt first: true when what holds it back is only a count carried from
    // before the window's reset (or none at all), the headers are there to say it,
    // nothing is out, and every window the exchange has spoken in since its reset
    // has room for the probe. The probe (kProbeWeight) is then counted as sent and
    // `pass` names it; the caller sends it and tells its answer back as any other.
    bool reserve_probe(int weight, bool account, Pass* pass);
    // Market data waits for the closed gate to open (without asking for weight meanwhile):
    // it goes first when it opens.
    void market_waits();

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
        bool probe = false; // sent to learn the count (reserve_probe)
    };
    // Whether a request may go at `t`, and if not, which window holds it back and
    // whether only counts carried from before a reset do.
    struct Verdict {
        bool go = false;
        int holder = -1;     // index into windows_ of the window that holds it back; -1: none
        bool carried = true; // every window that holds it back has not been heard since its reset
    };
    Verdict verdict_at(Clock::time_point t, int weight, bool account) const;        // mutex_ held
    std::optional<Clock::duration> wait_for(int weight, bool account) const;       // mutex_ held
    std::optional<Clock::duration> reserve(int weight, bool account, Pass* pass);  // mutex_ held
    int cap_of(const WeightWindow& w, const WeightWindow::Count& c, int weight, bool account,
               Clock::time_point t) const;                                         // mutex_ held
    bool alone_at(Clock::time_point t) const;                                      // mutex_ held
    bool goes_alone_at(Clock::time_point t) const;                                 // mutex_ held
    bool probe_out_at(Clock::time_point t) const;                                  // mutex_ held
    void take_reply(const Out& out, int status, std::string_view retry_after, const HeaderLookup& header); // mutex_ held
    void count(Clock::time_point at, int weight, bool account, int sign);          // mutex_ held
    std::vector<std::pair<std::chrono::milliseconds, int>> own_upto(Clock::time_point at) const; // mutex_ held
    // A refusal at `now` of a request sent at `sent`; the exchange asks to wait `wait`.
    void close_for_refusal(int status, Clock::duration wait, Clock::time_point now, Clock::time_point sent); // mutex_ held
    void forget_old(Clock::time_point now);                                        // mutex_ held
    void note_sent(uint64_t seq, Clock::time_point at);                            // mutex_ held
    void measure_pause(Clock::time_point next_request);                            // mutex_ held
    WindowCount fullest_at(Clock::time_point t) const;                             // mutex_ held
    bool market_goes_first_at(Clock::time_point t) const;                          // mutex_ held
    Clock::duration market_first() const;                                          // mutex_ held
    Clock::duration longest_window() const;                                        // mutex_ held

    mutable std::mutex mutex_;
    std::function<Clock::time_point()> now_; // mutex_
    Clock::time_point origin_;               // mutex_
    Clock::time_point closed_until_{};       // mutex_
    int closed_by_ = 0;                      // mutex_; the status of the refusal that closed it
    Clock::time_point told_until_{};         // mutex_; the end the exchange gave for the wait
    Clock::time_point banned_until_{};       // mutex_; the end of the exchange's last ban (418)
    // Refusals in a row: when the last came, the pause after it (until the next request
    // went) and when the row ends if no refusal comes.
    bool in_row_ = false;                    // mutex_
    Clock::time_point last_refusal_{};       // mutex_
    Clock::duration last_pause_{};           // mutex_
    bool pause_measured_ = false;            // mutex_; a request has gone since last_refusal_
    uint64_t pause_seq_ = 0;                 // mutex_; the request that ended the pause
    Clock::time_point row_ends_{};           // mutex_
    bool alone_first_ = false;               // mutex_; after a refusal, until an answer after it
    // Without the used-weight header: one request at a time until then (a window
    // after the header was found missing, or after the gate opened from a refusal).
    Clock::time_point alone_until_{};        // mutex_
    bool header_absent_ = false;             // mutex_; the last answer carried no used-weight header
    Clock::time_point market_waited_{};      // mutex_; the last market request the closed gate kept waiting
    bool market_went_ = false;               // mutex_; a market request has gone since the last refusal
    Clock::time_point probe_not_before_{};   // mutex_; after a probe that got no answer
    bool stated_ = false;                    // mutex_; windows_ are the exchange's own word
    std::vector<WeightWindow> windows_;      // mutex_; shortest first
    std::map<uint64_t, Out> out_;            // mutex_; requests let through with a pass, not answered yet
    uint64_t next_seq_ = 1;                  // mutex_
};
