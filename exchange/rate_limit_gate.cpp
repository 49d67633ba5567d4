#include "exchange/rate_limit_gate.h"

#include <algorithm>
#include <charconv>

namespace {

using Clock = RateLimitGate::Clock;

// Retry-After as delay-seconds (the exchange's form); false for anything else.
bool parse_retry_after(std::string_view text, std::chrono::seconds& out)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (text.empty())
        return false;
    unsigned long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range && end == text.data() + text.size()) {
        out = RateLimitGate::kMaxRetryAfter;
        return true;
    }
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    out = std::chrono::seconds(std::min<unsigned long long>(value, RateLimitGate::kMaxRetryAfter.count()));
    return true;
}

// A count larger than any limit, as the count of a full window: what a header says
// is held to it, so that nothing added to it can overflow.
constexpr int kLargestCount = 1 << 30;

// A whole number of the used-weight header; nothing for anything else.
std::optional<int> parse_used_weight(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return std::min(value, kLargestCount);
}

// The steady clock's reading at the Unix epoch: the exchange's windows start at
// whole multiples of their length from it.
Clock::time_point epoch_on(Clock::time_point steady_now)
{
    return steady_now -
           std::chrono::duration_cast<Clock::duration>(std::chrono::system_clock::now().time_since_epoch());
}

// The moments at which a wait for room may end are few: resets, the gate opening,
// a lone request's hold ending. More than this many of one window are not looked at.
constexpr int kFallsLookedAt = 256;
// A request never answered (a caller that lost it) is forgotten after this long.
constexpr std::chrono::minutes kForgetUnanswered{10};

} // namespace

RateLimitGate::RateLimitGate(std::function<Clock::time_point()> now, std::optional<Clock::time_point> origin)
    : now_(std::move(now))
{
    origin_ = origin ? *origin : epoch_on(now_());
    windows_.emplace_back(WeightLimit{}, origin_);
}

bool RateLimitGate::is_open() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return now_() >= closed_until_;
}

Clock::time_point RateLimitGate::closed_until() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_until_;
}

std::optional<RateLimitGate::Closure> RateLimitGate::closure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (now_() >= closed_until_ || closed_by_ == 0)
        return std::nullopt;
    const Clock::time_point said = closed_by_ == 418 ? banned_until_ : told_until_;
    return Closure{closed_by_, closed_until_, std::min(said, closed_until_)};
}

std::optional<Clock::time_point> RateLimitGate::banned_until() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (now_() >= banned_until_)
        return std::nullopt;
    return banned_until_;
}

bool RateLimitGate::header_absent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return header_absent_;
}

Clock::duration RateLimitGate::longest_window_length() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return longest_window();
}

void RateLimitGate::on_reply(const Pass& pass, int status, std::string_view retry_after, const HeaderLookup& header)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Out out{now_(), pass.weight, false, {}, false};
    bool ours = false;
    if (const auto it = out_.find(pass.seq); it != out_.end()) {
        out = std::move(it->second);
        out_.erase(it);
        ours = true;
    }
    if (!ours)
        out.weight = 0; // not counted here: it counts for no window's answered weight
    take_reply(out, status, retry_after, header);
}

void RateLimitGate::on_reply(int status, std::string_view retry_after, std::string_view used_weight)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string shortest = windows_.front().header();
    const std::string used(used_weight);
    take_reply(Out{now_(), 0, false, {}, false}, status, retry_after,
               [&](std::string_view name) { return name == shortest ? used : std::string(); });
}

bool RateLimitGate::sending(Pass& pass)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = now_();
    const auto it = out_.find(pass.seq);
    if (now < closed_until_) {
        if (it != out_.end()) {
            count(it->second.at, it->second.weight, it->second.account, -1);
            out_.erase(it);
        }
        return false;
    }
    if (it == out_.end())
        return true; // not let through here (forgotten, or a test's own)
    // Counted when it leaves, in the window it lands in.
    Out& out = it->second;
    count(out.at, out.weight, out.account, -1);
    count(now, out.weight, out.account, 1);
    out.at = now;
    out.own_upto = own_upto(now);
    if (pause_measured_ && pause_seq_ == pass.seq)
        measure_pause(now); // the pause it ended lasted until now
    return true;
}

void RateLimitGate::withdraw(const Pass& pass)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = out_.find(pass.seq);
    if (it == out_.end())
        return;
    count(it->second.at, it->second.weight, it->second.account, -1);
    out_.erase(it);
}

void RateLimitGate::count(Clock::time_point at, int weight, bool account, int sign)
{
    for (WeightWindow& w : windows_)
        w.add(at, weight, account, sign);
}

std::vector<std::pair<std::chrono::milliseconds, int>> RateLimitGate::own_upto(Clock::time_point at) const
{
    std::vector<std::pair<std::chrono::milliseconds, int>> out;
    for (const WeightWindow& w : windows_)
        out.emplace_back(w.stated().window, w.own_within(at));
    return out;
}

Clock::duration RateLimitGate::longest_window() const
{
    Clock::duration longest{0};
    for (const WeightWindow& w : windows_)
        longest = std::max<Clock::duration>(longest, w.stated().window);
    return longest;
}

void RateLimitGate::take_reply(const Out& out, int status, std::string_view retry_after, const HeaderLookup& header)
{
    const Clock::time_point now = now_();
    if (status == 0) {
        // No answer: nothing learnt. A probe that got none waits a moment before the next.
        if (out.probe)
            probe_not_before_ = now + kProbeAgain;
        return;
    }
    const Clock::time_point sent = out.at;
    const int weight = out.weight;
    // This client's weight in each window up to the request (none known: a reply to
    // no request of this gate's).
    auto own = [&](size_t i) {
        for (const auto& [window, upto] : out.own_upto)
            if (window == windows_[i].stated().window)
                return upto;
        return 0;
    };
    std::vector<std::optional<int>> used;
    bool any_header = false;
    for (const WeightWindow& w : windows_) {
        used.push_back(header ? parse_used_weight(header(w.header())) : std::nullopt);
        any_header = any_header || used.back().has_value();
    }
    // The minute's count comes with every answer of the exchange's, whatever windows
    // are paced to here (the documented one, before the stated ones are known).
    for (const char* name : {"X-MBX-USED-WEIGHT-1M", "X-MBX-USED-WEIGHT"})
        any_header = any_header || (header && parse_used_weight(header(name)).has_value());
    // A reply without any count (a proxy that strips the header): the count is this
    // client's own, and nothing tells how much of the window others leave. Requests
    // sent together into a window they have filled would each be refused (and the
    // exchange bans at a few refusals): one goes at a time until a window has passed
    // without a refusal.
    if (!any_header && !header_absent_)
        alone_until_ = std::max(alone_until_, now + longest_window());
    header_absent_ = !any_header;
    const bool refused = status == 429 || status == 418;
    if (!refused) {
        for (size_t i = 0; i < windows_.size(); ++i) {
            windows_[i].heard(sent, weight, used[i]);
            if (status == 200 && used[i])
                windows_[i].raise_to(*used[i], now); // the exchange took this much: its limit is at least that
        }
        // An answer to a request sent after the last refusal: the rest need not wait for it.
        if (status == 200 && (!in_row_ || sent > last_refusal_))
            alone_first_ = false;
        return;
    }
    // Below the count refused, whoever made it up: a window over the limit paced to
    // explains the refusal, and its end is the end of the wait the exchange may ask
    // for; else every window may be the one, and each goes below its count.
    bool explained = false;
    Clock::time_point window_end = now;
    std::vector<int> counts;
    for (size_t i = 0; i < windows_.size(); ++i) {
        counts.push_back(WeightWindow::refused_count(own(i), used[i]));
        if (counts[i] > windows_[i].paced(now)) {
            explained = true;
            window_end = std::max(window_end, windows_[i].reset_after(now));
        }
    }
    if (!explained) {
        for (size_t i = 0; i < windows_.size(); ++i)
            windows_[i].lower_below(counts[i], weight, !used[i].has_value(), now);
        for (const WeightWindow& w : windows_)
            window_end = std::max(window_end, w.reset_after(now));
    }
    for (size_t i = 0; i < windows_.size(); ++i)
        windows_[i].heard(sent, weight, used[i]);
    // The exchange's wait: a ban's Retry-After as given; a 429's held to the window it
    // refuses for (a 429 is no ban: a longer one is taken as a mistake, not as days).
    // Without one, until that window's end.
    const Clock::duration to_window_end = std::max<Clock::duration>(kFirstBackoff, window_end - now);
    std::chrono::seconds told{0};
    Clock::duration wait = to_window_end;
    if (parse_retry_after(retry_after, told) && told.count() > 0)
        wait = status == 418 ? Clock::duration(told) : std::min<Clock::duration>(told, to_window_end);
    close_for_refusal(status, wait, now, sent);
}

void RateLimitGate::close_for_refusal(int status, Clock::duration wait, Clock::time_point now, Clock::time_point sent)
{
    const Clock::time_point told_end = now + wait;
    if (status == 418)
        banned_until_ = std::max(banned_until_, told_end);
    told_until_ = now < told_until_ ? std::max(told_until_, told_end) : told_end;
    // Within a row each further refusal pauses at least twice as long as the pause
    // after the one before it. A request already on its way when the last refusal
    // came (sent before it) was no new request: its refusal keeps the wait it gives,
    // and stays in the row.
    const bool row_goes_on = in_row_ && now < row_ends_;
    const bool on_its_way = row_goes_on && sent <= last_refusal_;
    Clock::duration pause = wait;
    if (row_goes_on && !on_its_way)
        pause = std::max(pause, std::min<Clock::duration>(2 * last_pause_, kMaxRefusalPause));
    closed_until_ = std::max(closed_until_, now + pause);
    closed_by_ = now < banned_until_ ? 418 : status;
    alone_first_ = true;
    market_went_ = false;
    const Clock::duration longest = longest_window();
    if (on_its_way) {
        // Of the burst the last refusal answered: the pause it asks for is part of
        // that refusal's. A request that came back after that pause is still a new
        // one (its refusal doubles), and the pause the next refusal doubles is no
        // shorter for this one.
        last_pause_ = std::max(last_pause_, closed_until_ - last_refusal_);
        row_ends_ = std::max(row_ends_, closed_until_ + 2 * last_pause_ + longest);
    } else {
        // The pause after it (until the next request goes, measured then) is the one
        // the next refusal doubles, and the row ends only once the client has gone
        // twice that and a window more without a refusal.
        in_row_ = true;
        last_refusal_ = now;
        last_pause_ = closed_until_ - now;
        pause_measured_ = false;
        row_ends_ = closed_until_ + 2 * last_pause_ + longest;
    }
    // Without the used-weight header nothing tells how much of the window is left:
    // one request at a time until a window has passed without a refusal.
    if (header_absent_)
        alone_until_ = closed_until_ + longest;
    for (WeightWindow& w : windows_)
        w.hold_pace_until(now, closed_until_);
}

void RateLimitGate::note_sent(uint64_t seq, Clock::time_point at)
{
    // The pause after a refusal: until the first request after it goes.
    if (!in_row_ || pause_measured_ || at < last_refusal_)
        return;
    measure_pause(at);
    pause_measured_ = true;
    pause_seq_ = seq;
}

void RateLimitGate::measure_pause(Clock::time_point next_request)
{
    last_pause_ = next_request - last_refusal_;
}

void RateLimitGate::set_clock(std::function<Clock::time_point()> now, std::optional<Clock::time_point> origin)
{
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = std::move(now);
    if (!origin)
        return;
    origin_ = *origin;
    for (WeightWindow& w : windows_)
        w = WeightWindow(w.stated(), origin_);
}

void RateLimitGate::set_weight_limit(const WeightLimit& limit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stated_)
        return; // the exchange's word stands
    if (windows_.size() == 1 && windows_.front().stated().window == limit.window) {
        windows_.front().restate(limit.limit);
        return;
    }
    windows_.clear();
    windows_.emplace_back(limit, origin_);
}

void RateLimitGate::take_stated_limits(const std::vector<WeightLimit>& limits)
{
    if (limits.empty())
        return;
    std::vector<WeightLimit> sorted = limits;
    std::sort(sorted.begin(), sorted.end(), [](const WeightLimit& a, const WeightLimit& b) {
        return a.window != b.window ? a.window < b.window : a.limit < b.limit;
    });
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = now_();
    // What this client sent in the current windows, for a window stated anew: its own
    // part of the window it is in cannot be told apart, and is taken as all of it
    // (what of it was answered, too).
    int sent_lately = 0;
    int answered_lately = 0;
    for (const WeightWindow& w : windows_) {
        sent_lately = std::max(sent_lately, w.own_counted(now));
        answered_lately = std::max(answered_lately, w.own_answered(now));
    }
    std::vector<WeightWindow> next;
    for (const WeightLimit& limit : sorted) {
        if (!next.empty() && next.back().stated().window == limit.window)
            continue; // the lower of two limits of one window
        // A window known before keeps what was learnt of it.
        const auto known = std::find_if(windows_.begin(), windows_.end(),
                                        [&](const WeightWindow& w) { return w.stated().window == limit.window; });
        if (known != windows_.end()) {
            next.push_back(*known);
            next.back().restate(limit.limit);
        } else {
            next.emplace_back(limit, origin_);
            if (sent_lately > 0) {
                next.back().add(now, sent_lately, false);
                next.back().add_answered(now, std::min(answered_lately, sent_lately));
            }
        }
    }
    windows_ = std::move(next);
    stated_ = true;
}

bool RateLimitGate::limit_stated() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stated_;
}

std::vector<WeightLimit> RateLimitGate::weight_limits() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<WeightLimit> out;
    for (const WeightWindow& w : windows_)
        out.push_back(w.stated());
    return out;
}

int RateLimitGate::market_reserve(int limit)
{
    // A symbol switch asks for about 80 (candles, book, rules), the ticker list 80 a time.
    return std::max(limit / 10, std::min(300, limit / 4));
}

RateLimitGate::WindowCount RateLimitGate::fullest_at(Clock::time_point t) const
{
    WindowCount out{0, windows_.front().stated(), windows_.front().paced(t)};
    double share = -1.0;
    for (const WeightWindow& w : windows_) {
        const int used = w.count_at(t).used;
        const int paced = w.paced(t);
        const double s = static_cast<double>(used) / paced;
        if (s > share) {
            share = s;
            out = WindowCount{used, w.stated(), paced};
        }
    }
    return out;
}

RateLimitGate::WindowCount RateLimitGate::fullest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fullest_at(now_());
}

RateLimitGate::WindowCount RateLimitGate::account_holder(int weight) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = now_();
    const Verdict v = verdict_at(now, weight, true);
    if (v.holder < 0)
        return fullest_at(now);
    const WeightWindow& w = windows_[static_cast<size_t>(v.holder)];
    return WindowCount{w.count_at(now).used, w.stated(), w.paced(now)};
}

void RateLimitGate::forget_old(Clock::time_point now)
{
    for (auto it = out_.begin(); it != out_.end();)
        it = it->second.at < now - kForgetUnanswered ? out_.erase(it) : std::next(it);
}

int RateLimitGate::cap_of(const WeightWindow& w, const WeightWindow::Count& c, int weight, bool account,
                          Clock::time_point t) const
{
    auto cap_under = [&](int limit) {
        if (!account)
            return limit;
        const int room = std::max(0, limit - (c.used - c.account));
        return limit - std::min(market_reserve(limit), room / 2);
    };
    // A request heavier than the whole cap under the exchange's limit could never go:
    // it may, into an otherwise empty window. One heavier than a lowered pace waits
    // for the pace to rise.
    if (weight > cap_under(w.stated().limit))
        return weight;
    return cap_under(w.paced(t));
}

bool RateLimitGate::alone_at(Clock::time_point t) const
{
    for (const auto& [seq, out] : out_)
        if (out.at + kAloneAtMost > t)
            return false;
    return true;
}

bool RateLimitGate::goes_alone_at(Clock::time_point t) const
{
    if (alone_first_)
        return true;
    if (!header_absent_)
        return false;
    // Without the header, while the pace is still below the limit after a refusal,
    // nothing says what the others leave: a few requests at once into a window they
    // have filled would be refused together.
    if (t < alone_until_)
        return true;
    for (const WeightWindow& w : windows_)
        if (w.paced(t) < w.stated().limit)
            return true;
    return false;
}

bool RateLimitGate::probe_out_at(Clock::time_point t) const
{
    for (const auto& [seq, out] : out_)
        if (out.probe && out.at + kAloneAtMost > t)
            return true;
    return false;
}

RateLimitGate::Clock::duration RateLimitGate::market_first() const
{
    Clock::duration first = kMarketFirst;
    for (const WeightWindow& w : windows_)
        first = std::min<Clock::duration>(first, w.stated().window / 10);
    return first;
}

bool RateLimitGate::market_goes_first_at(Clock::time_point t) const
{
    return in_row_ && market_waited_ > last_refusal_ && !market_went_ && t < closed_until_ + market_first();
}

RateLimitGate::Verdict RateLimitGate::verdict_at(Clock::time_point t, int weight, bool account) const
{
    // While a probe learns the count, the rest wait for its answer.
    if (t < closed_until_ || (account && market_goes_first_at(t)) || probe_out_at(t))
        return {false, -1, false};
    bool go_alone = goes_alone_at(t);
    bool fits = true;
    bool carried = true;
    int holder = -1;
    for (size_t i = 0; i < windows_.size(); ++i) {
        const WeightWindow& w = windows_[i];
        const WeightWindow::Count c = w.count_at(t);
        go_alone = go_alone || c.unknown;
        if (c.used + weight <= cap_of(w, c, weight, account, t))
            continue;
        fits = false;
        if (holder < 0)
            holder = static_cast<int>(i);
        // The exchange's word since the reset holds it back (or the window before
        // still may): it waits for the reset. Otherwise only the count carried from
        // before the reset does, and a probe may learn the new one.
        if (c.heard || c.settling)
            carried = false;
    }
    if (fits)
        return {!go_alone || alone_at(t), -1, false};
    return {false, holder, carried};
}

std::optional<Clock::duration> RateLimitGate::wait_for(int weight, bool account) const
{
    const Clock::time_point now = now_();
    const Verdict v = verdict_at(now, weight, account);
    if (v.go)
        return std::nullopt;
    // Held back only by a count carried from before the reset: a probe learns the new
    // one in a moment, or the wait is asked again then.
    if (v.holder >= 0 && v.carried && !header_absent_)
        return std::chrono::duration_cast<Clock::duration>(kProbeAgain);
    // The verdict only changes when the gate opens, market data has had its turn, a
    // window resets (or settles), or a lone request's hold ends; an answer (a
    // probe's) changes it too, and the caller asks again meanwhile.
    std::vector<Clock::time_point> moments{closed_until_, closed_until_ + market_first()};
    const Clock::duration longest = longest_window();
    for (const WeightWindow& w : windows_) {
        Clock::time_point t = now;
        for (int i = 0; i < kFallsLookedAt && t <= now + longest + w.margin(); ++i) {
            t = w.next_fall_after(t);
            moments.push_back(t);
        }
    }
    for (const auto& [seq, out] : out_)
        moments.push_back(out.at + kAloneAtMost);
    std::sort(moments.begin(), moments.end());
    for (const Clock::time_point t : moments)
        if (t > now && verdict_at(t, weight, account).go)
            return t - now;
    return longest;
}

std::optional<Clock::duration> RateLimitGate::reserve(int weight, bool account, Pass* pass)
{
    const Clock::time_point now = now_();
    forget_old(now);
    const auto wait = wait_for(weight, account);
    if (wait) {
        if (!account && now < closed_until_)
            market_waited_ = now;
        return wait;
    }
    const uint64_t seq = next_seq_++;
    count(now, weight, account, 1);
    note_sent(seq, now);
    if (!account)
        market_went_ = true;
    // Only a request whose answer will be told back can hold others back while it is out.
    if (pass) {
        out_[seq] = Out{now, weight, account, own_upto(now), false};
        *pass = Pass{seq, weight};
    }
    return std::nullopt;
}

std::optional<Clock::duration> RateLimitGate::reserve_market_weight(int weight, Pass* pass)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reserve(weight, false, pass);
}

std::optional<Clock::duration> RateLimitGate::reserve_account_weight(int weight, Pass* pass)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reserve(weight, true, pass);
}

bool RateLimitGate::over_pace(int weight) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = now_();
    for (const WeightWindow& w : windows_)
        if (weight > w.paced(now) && weight <= w.stated().limit)
            return true;
    return false;
}

std::optional<Clock::duration> RateLimitGate::account_wait(int weight) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return wait_for(weight, true);
}

bool RateLimitGate::reserve_probe(int weight, bool account, Pass* pass)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = now_();
    forget_old(now);
    if (header_absent_ || now < closed_until_ || now < probe_not_before_ || !alone_at(now))
        return false;
    const Verdict v = verdict_at(now, weight, account);
    if (v.go || v.holder < 0 || !v.carried)
        return false;
    // Never into a window the exchange has spoken in since its reset and found full.
    for (const WeightWindow& w : windows_) {
        const WeightWindow::Count c = w.count_at(now);
        if ((c.heard || c.settling) && c.used + kProbeWeight > w.paced(now))
            return false;
    }
    const uint64_t seq = next_seq_++;
    count(now, kProbeWeight, false, 1);
    note_sent(seq, now);
    out_[seq] = Out{now, kProbeWeight, false, own_upto(now), true};
    if (pass)
        *pass = Pass{seq, kProbeWeight};
    return true;
}

void RateLimitGate::market_waits()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = now_();
    if (now < closed_until_)
        market_waited_ = now;
}
