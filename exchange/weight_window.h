#pragma once
// One of the exchange's request-weight windows as this client reckons its count.
// The exchange counts every request's weight, this client's and every other
// program's on the address, in fixed windows of the limit's length that start at
// whole multiples of it on its clock (a minute window resets at each whole minute),
// and says the window's count in a reply header named after it. So the exchange's
// word on the count holds until its window resets; in the next window the others'
// weight is not known until the exchange answers again, and is taken as what they
// used in the window before (or, further back, as the last seen, with only one
// request going out until the exchange has answered). A plain value; the
// rate-limit gate guards it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

// A request-weight limit: so much weight per window.
struct WeightLimit {
    int limit = 6000;                         // the exchange's documented limit
    std::chrono::milliseconds window{60000};  // counted per minute
};

class WeightWindow {
public:
    using Clock = std::chrono::steady_clock;

    // A request this client sent, in the order it let them through.
    struct Sent {
        uint64_t seq = 0;
        Clock::time_point at;
        int weight = 0;
        bool account = false; // an account read
    };
    using SentLog = std::deque<Sent>;

    // The count at a moment, as far as it can be known.
    struct Count {
        int used = 0;          // this client's requests of the window plus the others' weight
        int account = 0;       // of which account reads
        bool heard = false;    // the exchange has answered in this window
        bool unknown = false;  // nor in the window before: the others' weight is a guess
        bool settling = false; // just after a reset: the window before still counts
    };

    // `origin`: a moment at which every window starts (the exchange's clock's epoch).
    WeightWindow(WeightLimit stated, Clock::time_point origin);

    const WeightLimit& stated() const { return stated_; }
    // The same window stated again, perhaps with another limit; what was learnt stays.
    void restate(int limit);
    // The limit paced to: the stated one, lowered below a count the exchange refused.
    int paced() const;
    WeightLimit paced_limit() const { return WeightLimit{paced(), stated_.window}; }

    // The reply header that says this window's count: "X-MBX-USED-WEIGHT-1M" for a
    // minute ("-10S", "-1H", "-1D").
    std::string header() const;
    static std::string header_for(std::chrono::milliseconds window);

    // Around a reset the two clocks and the time a request travels leave it open in
    // which window a request is counted: both are reckoned with for this long.
    Clock::duration margin() const;
    Clock::time_point start_of(int64_t index) const;
    int64_t index_at(Clock::time_point t) const;

    // The count at `t` with `log` as sent: the larger of the window's own count and,
    // just after a reset, the count of the window before (the exchange may not have
    // reset yet).
    Count count_at(const SentLog& log, Clock::time_point t) const;

    // The exchange answered the request `seq` sent at `sent`, saying the window's
    // count `used` (nothing when its reply has no such header: the others' weight is
    // then taken as none, only a refusal tells more).
    void heard(const SentLog& log, uint64_t seq, Clock::time_point sent, std::optional<int> used,
               Clock::time_point now);
    // The count a refusal of the request `seq` came at: the exchange's word, else this
    // client's own count of the window up to and including that request.
    int refused_count(const SentLog& log, uint64_t seq, Clock::time_point sent, std::optional<int> used) const;
    // Refused at `count` with a request of `weight`: from now on the pace stays below
    // it, never below a tenth of the stated limit (a refusal for another reason must
    // not stop the requests for good). A count over the limit paced to is explained
    // by it and lowers nothing: the others' part is remembered by heard().
    void lower_below(int count, int weight);
    // An accepted count `used` above the pace: the exchange's limit is at least that.
    void raise_to(int used);

    // When a request held back only by the weight others are taken to use (the
    // window not heard from since its reset) may go alone to learn the count: a
    // window after the exchange last answered.
    Clock::time_point probe_at() const { return last_word_ + stated_.window; }
    // The next moment after `t` at which the count may fall: the next reset, once its
    // margin has passed.
    Clock::time_point next_fall_after(Clock::time_point t) const;
    // When the window `t` falls in has reset at the exchange too: its end and the margin.
    Clock::time_point reset_after(Clock::time_point t) const { return start_of(index_at(t) + 1) + margin(); }
    // How far back a log must reach for this window's count.
    Clock::duration reach() const { return 2 * stated_.window + 2 * margin(); }

private:
    int own_since(const SentLog& log, Clock::time_point from, Clock::time_point t, bool account_only) const;
    // The window `index` alone.
    Count count_in(const SentLog& log, int64_t index, Clock::time_point t) const;
    // The others' weight taken for window `index`, and whether it was heard in it or the one before.
    int others_for(int64_t index, bool& heard, bool& unknown) const;

    WeightLimit stated_;
    Clock::time_point origin_;
    std::optional<int> lowered_;    // below the stated limit after a refusal
    std::map<int64_t, int> others_; // window index -> the others' weight seen in it (the newest few)
    Clock::time_point last_word_{}; // when the exchange last answered
};
