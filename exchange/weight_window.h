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

    // A request of this client's, sent at `at` (`sign` -1: one counted before that
    // never went). One sent just before a reset counts in the window after it too.
    void add(Clock::time_point at, int weight, bool account, int sign = 1);
    // This client's weight sent inside the window of `at`, up to now; and counted in
    // it (sent inside it or just before).
    int own_within(Clock::time_point at) const;
    int own_counted(Clock::time_point at) const;

    // The count at `t` (now, or later with nothing more sent): the larger of the
    // window's own count and, just after a reset, the count of the window before
    // (the exchange may not have reset yet). What was sent just before the window
    // counts in it until the exchange's word in it has told whether it does.
    Count count_at(Clock::time_point t) const;

    // The exchange answered a request sent at `sent`, when this client's weight in
    // that window, the request's included, was `own_upto`, saying the window's count
    // `used` (nothing when its reply has no such header: the others' weight is then
    // taken as none, only a refusal tells more).
    void heard(Clock::time_point sent, int own_upto, std::optional<int> used, Clock::time_point now);
    // The count a refusal came at: the exchange's word, else this client's own.
    static int refused_count(int own_upto, std::optional<int> used) { return used ? *used : own_upto; }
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

private:
    // This client's weight counted in one window.
    struct Tally {
        int own = 0;            // sent in it, or just before it
        int account = 0;        // of which account reads
        int within = 0;         // sent inside it
        int account_within = 0; // of which account reads
    };
    // The window `index` alone.
    Count count_in(int64_t index) const;
    // The others' weight taken for window `index`, and whether it was heard in it or the one before.
    int others_for(int64_t index, bool& heard, bool& unknown) const;
    // Whether the exchange said the count of window `index`.
    bool said_in(int64_t index) const;

    WeightLimit stated_;
    Clock::time_point origin_;
    std::optional<int> lowered_;     // below the stated limit after a refusal
    std::map<int64_t, Tally> tallies_; // window index -> this client's weight (the newest few)
    // What the exchange's answers in a window told: the others' weight in it, and
    // whether any said the window's count at all.
    struct Word {
        int others = 0;
        bool said = false;
    };
    std::map<int64_t, Word> others_;   // window index -> the word heard in it (the newest few)
    Clock::time_point last_word_{};    // when the exchange last answered
};
