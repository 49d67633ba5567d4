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
    return value;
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
    return Closure{closed_by_, closed_until_};
}

void RateLimitGate::on_reply(const Pass& pass, int status, std::string_view retry_after, const HeaderLookup& header)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Out out{now_(), pass.weight, false, {}};
    if (const auto it = out_.find(pass.seq); it != out_.end()) {
        out = std::move(it->second);
        out_.erase(it);
    }
    take_reply(out, status, retry_after, header);
}

void RateLimitGate::on_reply(int status, std::string_view retry_after, std::string_view used_weight)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string shortest = windows_.front().header();
    const std::string used(used_weight);
    take_reply(Out{now_(), 0, false, {}}, status, retry_after,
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
        last_pause_ = now - last_refusal_; // the pause it ended lasted until now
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

void RateLimitGate::take_reply(const Out& out, int status, std::string_view retry_after, const HeaderLookup& header)
{
    if (status == 0)
        return; // no answer: nothing learnt
    const Clock::time_point now = now_();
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
    for (const WeightWindow& w : windows_)
        used.push_back(header ? parse_used_weight(header(w.header())) : std::nullopt);
    const bool refused = status == 429 || status == 418;
    if (refused) {
        // Below the count refused, whoever made it up: a window over the limit paced to
        // explains the refusal (the others' part is remembered below); else every
        // window may be the one, and each goes below its count.
        std::vector<int> counts;
        bool explained = false;
        Clock::time_point window_end = now;
        for (size_t i = 0; i < windows_.size(); ++i) {
            counts.push_back(WeightWindow::refused_count(own(i), used[i]));
            if (counts[i] > windows_[i].paced()) {
                explained = true;
                window_end = std::max(window_end, windows_[i].reset_after(now));
            }
        }
        if (!explained) {
            for (size_t i = 0; i < windows_.size(); ++i)
                windows_[i].lower_below(counts[i], weight);
            window_end = windows_.back().reset_after(now);
        }
        for (size_t i = 0; i < windows_.size(); ++i)
            windows_[i].heard(sent, own(i), used[i], now);
        close_for_refusal(status, retry_after, now, sent, window_end);
        return;
    }
    for (size_t i = 0; i < windows_.size(); ++i) {
        windows_[i].heard(sent, own(i), used[i], now);
        if (status == 200 && used[i])
            windows_[i].raise_to(*used[i]); // the exchange took this much: its limit is at least that
    }
    // An answer to a request sent after the last refusal: the rest need not wait for it.
    if (status == 200 && (!in_row_ || sent > last_refusal_))
        alone_first_ = false;
}

void RateLimitGate::close_for_refusal(int status, std::string_view retry_after, Clock::time_point now,
                                      Clock::time_point sent, Clock::time_point window_end)
{
    std::chrono::seconds told{0};
    Clock::duration pause = std::max<Clock::duration>(kFirstBackoff, window_end - now);
    if (parse_retry_after(retry_after, told) && told.count() > 0)
        pause = told;
    // A request already on its way when the last refusal came is no further refusal:
    // it keeps its own Retry-After, and the row is as it was.
    const bool row_goes_on = in_row_ && now < row_ends_;
    const bool further = !row_goes_on || sent > last_refusal_;
    if (row_goes_on && further)
        pause = std::max(pause, std::min<Clock::duration>(2 * last_pause_, kMaxRefusalPause));
    if (now + pause >= closed_until_) {
        closed_until_ = now + pause;
        closed_by_ = status;
    }
    alone_first_ = true;
    if (!further)
        return;
    // The row ends once the client has gone twice its pause and a window more without a refusal.
    Clock::duration longest{0};
    for (const WeightWindow& w : windows_)
        longest = std::max<Clock::duration>(longest, w.stated().window);
    in_row_ = true;
    last_refusal_ = now;
    last_pause_ = closed_until_ - now; // until the next request goes, measured then
    pause_measured_ = false;
    row_ends_ = closed_until_ + 2 * pause + longest;
}

void RateLimitGate::note_sent(uint64_t seq, Clock::time_point at)
{
    // The pause after a refusal: until the first request after it goes.
    if (!in_row_ || pause_measured_ || at < last_refusal_)
        return;
    last_pause_ = at - last_refusal_;
    pause_measured_ = true;
    pause_seq_ = seq;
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
    // part of the window it is in cannot be told apart, and is taken as all of it.
    int sent_lately = 0;
    for (const WeightWindow& w : windows_)
        sent_lately = std::max(sent_lately, w.own_counted(now));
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
            if (sent_lately > 0)
                next.back().add(now, sent_lately, false);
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
        out.push_back(w.paced_limit());
    return out;
}

int RateLimitGate::market_reserve(int limit)
{
    // A symbol switch asks for about 80 (candles, book, rules), the ticker list 80 a time.
    return std::max(limit / 10, std::min(300, limit / 4));
}

RateLimitGate::WindowCount RateLimitGate::fullest_at(Clock::time_point t) const
{
    WindowCount out{0, windows_.front().paced_limit()};
    double share = -1.0;
    for (const WeightWindow& w : windows_) {
        const int used = w.count_at(t).used;
        const double s = static_cast<double>(used) / w.paced();
        if (s > share) {
            share = s;
            out = WindowCount{used, w.paced_limit()};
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
    return WindowCount{w.count_at(now).used, w.paced_limit()};
}

void RateLimitGate::forget_old(Clock::time_point now)
{
    for (auto it = out_.begin(); it != out_.end();)
        it = it->second.at < now - kForgetUnanswered ? out_.erase(it) : std::next(it);
}

int RateLimitGate::cap_of(const WeightWindow& w, const WeightWindow::Count& c, int weight, bool account) const
{
    const int limit = w.paced();
    int cap = limit;
    if (account) {
        const int room = std::max(0, limit - (c.used - c.account));
        cap = limit - std::min(market_reserve(limit), room / 2);
    }
    return std::max(weight, cap);
}

bool RateLimitGate::alone_at(Clock::time_point t) const
{
    for (const auto& [seq, out] : out_)
        if (out.at + kAloneAtMost > t)
            return false;
    return true;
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
    return alone_first_ && market_turned_away_ > last_refusal_ && t < closed_until_ + market_first();
}

RateLimitGate::Verdict RateLimitGate::verdict_at(Clock::time_point t, int weight, bool account) const
{
    if (t < closed_until_ || (account && market_goes_first_at(t)))
        return {};
    bool go_alone = alone_first_;
    bool fits = true;
    bool may_probe = true;
    int holder = -1;
    for (size_t i = 0; i < windows_.size(); ++i) {
        const WeightWindow& w = windows_[i];
        const WeightWindow::Count c = w.count_at(t);
        go_alone = go_alone || c.unknown;
        if (c.used + weight <= cap_of(w, c, weight, account))
            continue;
        fits = false;
        if (holder < 0)
            holder = static_cast<int>(i);
        // Held back by a guess of the others' weight only (no word since the reset, the
        // window before settled): once the exchange has not answered for a window, it
        // may go alone to learn the count.
        if (c.heard || c.settling || t < w.probe_at())
            may_probe = false;
    }
    if (fits)
        return {!go_alone || alone_at(t), -1};
    return {may_probe && alone_at(t), holder};
}

std::optional<Clock::duration> RateLimitGate::wait_for(int weight, bool account) const
{
    const Clock::time_point now = now_();
    if (verdict_at(now, weight, account).go)
        return std::nullopt;
    // The verdict only changes when the gate opens, a window resets (or settles), a
    // guess may be probed, or a lone request's hold ends.
    std::vector<Clock::time_point> moments{closed_until_, closed_until_ + market_first()};
    Clock::duration longest{0};
    for (const WeightWindow& w : windows_) {
        longest = std::max<Clock::duration>(longest, w.stated().window);
        moments.push_back(w.probe_at());
    }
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
            market_turned_away_ = now;
        return wait;
    }
    const uint64_t seq = next_seq_++;
    count(now, weight, account, 1);
    note_sent(seq, now);
    // Only a request whose answer will be told back can hold others back while it is out.
    if (pass) {
        out_[seq] = Out{now, weight, account, own_upto(now)};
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

std::optional<Clock::duration> RateLimitGate::account_wait(int weight) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return wait_for(weight, true);
}
