#pragma once
// One of the exchange's request-weight windows as this client reckons its count.
// The exchange counts every request's weight, this client's and every other
// program's on the address, in fixed windows of the limit's length that start at
// whole multiples of it on its clock (a minute window resets at each whole minute),
// and says the window's count in a reply header named after it. So the exchange's
// word on the count holds until its window resets, with this client's requests
// since added (and those it may not have counted yet when it spoke). In the next
// window nothing is known until the exchange answers again: the count is taken as
// the last one it said, whole (what others used, and this client, may come again);
// further back, or never heard, it is not known at all. A plain value; the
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
        int used = 0;          // this client's requests of the window plus the rest of the exchange's count
        int account = 0;       // of which this client's account reads
        bool heard = false;    // the exchange has answered in this window: `used` rests on its word
        bool unknown = false;  // nor in the window before: the count is an old guess, or none
        bool settling = false; // just after a reset: the window before still counts
    };

    // `origin`: a moment at which every window starts (the exchange's clock's epoch).
    WeightWindow(WeightLimit stated, Clock::time_point origin);

    const WeightLimit& stated() const { return stated_; }
    // The same window stated again, perhaps with another limit; what was learnt stays.
    void restate(int limit);
    // The limit paced to at `t`: the stated one, or below it after a refusal that the
    // stated limit does not explain. The pace then rises again a tenth of the stated
    // limit with each window that passes without a refusal, after one window, then
    // two, four and so on for each refusal in a row: what the others leave may grow
    // again, and is found without a refusal every few minutes. Below a count the
    // exchange refused (its own word), it rises no higher than just below that.
    int paced(Clock::time_point t) const;
    WeightLimit paced_limit(Clock::time_point t) const { return WeightLimit{paced(t), stated_.window}; }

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
    // it (sent inside it or just before); and of that sent inside it, answered.
    int own_within(Clock::time_point at) const;
    int own_counted(Clock::time_point at) const;
    int own_answered(Clock::time_point at) const;
    // Weight counted with add() at `at` that was answered already (a window stated
    // anew takes over what was sent before it).
    void add_answered(Clock::time_point at, int weight);

    // The count at `t` (now, or later with nothing more sent): the larger of the
    // window's own count and, just after a reset, the count of the window before
    // (the exchange may not have reset yet). What was sent just before the window
    // counts in it until the exchange's word in it has told whether it does.
    Count count_at(Clock::time_point t) const;

    // The exchange answered this client's request of `weight` sent at `sent`, saying
    // the window's count `used` (nothing when its reply has no such header). Within a
    // window the count only grows, so the largest it said holds every request of
    // this client's answered (each was counted before its answer, and said at most
    // as much); the ones still unanswered may come on top of it.
    void heard(Clock::time_point sent, int weight, std::optional<int> used);
    // The count a refusal came at: the exchange's word, else this client's own.
    static int refused_count(int own_upto, std::optional<int> used) { return used ? *used : own_upto; }
    // Refused at `count` with a request of `weight` at `now`: the pace goes below it.
    // `own`: the count is this client's own (no header said it): what it sent before
    // the refused request fitted, and the refused burst is not sent again: just below
    // it, as low as one if need be. Else the exchange's count: below it by the
    // request's weight, not below a tenth of the stated limit (a refusal at less than
    // that had another reason). A count over the limit paced to is explained by it
    // and lowers nothing.
    void lower_below(int count, int weight, bool own, Clock::time_point now);
    // An accepted count `used` above the pace at `now`: the exchange's limit is at least that.
    void raise_to(int used, Clock::time_point now);
    // A refusal at `now` closed the gate until `reopens`: a lowered pace stays as it is
    // now until a window has passed after that (windows in which nothing could be
    // sent tell nothing of what fits).
    void hold_pace_until(Clock::time_point now, Clock::time_point reopens);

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
        int answered = 0;       // sent inside it and answered
    };
    // The window `index` alone.
    Count count_in(int64_t index) const;
    // The pace is the stated limit again: no refusal is remembered.
    void back_up_whole();
    // The count the exchange last said that window `index` starts from: its own
    // word, else the last one before it, whole; whether it was heard in it, and
    // whether neither in it nor in the one before.
    int said_for(int64_t index, bool& heard, bool& unknown) const;

    WeightLimit stated_;
    Clock::time_point origin_;
    // After a refusal: the pace in the window after the refusal's, and that window's index.
    std::optional<int> lowered_;
    int64_t lowered_index_ = 0;
    // The pace rises again after 2^(n-1) windows for the n-th refusal since it last
    // came back up whole.
    int lowerings_ = 0;
    // The lowest count the exchange refused meanwhile: the limit is below it.
    std::optional<int> ceiling_;
    std::map<int64_t, Tally> tallies_; // window index -> this client's weight (the newest few)
    // What the exchange's answers in a window told: the largest count it said, and
    // whether any answer said the window's count at all.
    struct Word {
        int said_max = 0;
        bool said = false;
    };
    std::map<int64_t, Word> words_; // window index -> the word heard in it (the newest few)
};
