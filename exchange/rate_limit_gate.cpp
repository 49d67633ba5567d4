#include "exchange/rate_limit_gate.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace {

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

} // namespace

RateLimitGate::RateLimitGate(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

bool RateLimitGate::is_open() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return now_() >= closed_until_;
}

RateLimitGate::Clock::time_point RateLimitGate::closed_until() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_until_;
}

void RateLimitGate::on_reply(int status, std::string_view retry_after, std::string_view used_weight)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = now_();
    const std::optional<int> used = parse_used_weight(used_weight);
    if (used)
        reported_ = Reported{now, *used};
    if (status == 200) {
        next_backoff_ = kFirstBackoff;
        // The exchange took this much: its limit is at least that.
        if (used && refused_at_ && *used > *refused_at_)
            refused_at_ = *used;
        return;
    }
    if (status != 429 && status != 418)
        return;
    // Refused at this count: the pace goes under it from now on, so the same burst is
    // never sent again. A refusal for another reason must not stop the reads for good.
    const WeightLimit base = stated_ ? *stated_ : documented_;
    const int count = std::max(used ? *used : used_at(now), std::max(1, base.limit / 10));
    refused_at_ = std::min(refused_at_.value_or(count), count);
    std::chrono::seconds wait{0};
    if (!parse_retry_after(retry_after, wait) || wait.count() == 0) {
        wait = next_backoff_;
        next_backoff_ = std::min(next_backoff_ * 2, kMaxBackoff);
    }
    closed_until_ = std::max(closed_until_, now + wait);
}

void RateLimitGate::set_clock(std::function<Clock::time_point()> now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = std::move(now);
}

void RateLimitGate::set_weight_limit(const WeightLimit& limit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    documented_ = limit;
}

void RateLimitGate::take_stated_limit(const WeightLimit& limit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stated_ = limit;
}

bool RateLimitGate::limit_stated() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stated_.has_value();
}

WeightLimit RateLimitGate::paced_limit() const
{
    WeightLimit limit = stated_ ? *stated_ : documented_;
    if (refused_at_)
        limit.limit = std::min(limit.limit, *refused_at_);
    return limit;
}

WeightLimit RateLimitGate::weight_limit() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return paced_limit();
}

int RateLimitGate::market_reserve(int limit)
{
    // A symbol switch asks for about 80 (candles, book, rules), the ticker list 80 a time.
    return std::max(limit / 10, std::min(300, limit / 4));
}

std::string RateLimitGate::used_weight_header() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto ms = paced_limit().window.count();
    // The exchange names the window by its length: 1M for a minute, 10S, 1H, 1D.
    if (ms % 86'400'000 == 0)
        return "X-MBX-USED-WEIGHT-" + std::to_string(ms / 86'400'000) + "D";
    if (ms % 3'600'000 == 0)
        return "X-MBX-USED-WEIGHT-" + std::to_string(ms / 3'600'000) + "H";
    if (ms % 60'000 == 0)
        return "X-MBX-USED-WEIGHT-" + std::to_string(ms / 60'000) + "M";
    return "X-MBX-USED-WEIGHT-" + std::to_string(std::max<long long>(1, ms / 1000)) + "S";
}

int RateLimitGate::used_weight() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return used_at(now_());
}

void RateLimitGate::forget_before(Clock::time_point t)
{
    while (!sent_.empty() && sent_.front().at <= t)
        sent_.pop_front();
}

int RateLimitGate::used_at(Clock::time_point t) const
{
    const auto window = paced_limit().window;
    const Clock::time_point from = t - window;
    int own = 0;
    int since_report = 0;
    for (const Sent& s : sent_) {
        if (s.at <= from || s.at > t)
            continue;
        own += s.weight;
        if (reported_ && s.at >= reported_->at) // sent as it was given, or after: not in it
            since_report += s.weight;
    }
    // The exchange counts in windows of its own and with every other program on this
    // address: its word holds for at most one window after it was given.
    const bool report_holds = reported_ && reported_->at <= t && t < reported_->at + window;
    return report_holds ? std::max(own, reported_->used + since_report) : own;
}

std::optional<RateLimitGate::Clock::duration> RateLimitGate::reserve_market_weight(int weight)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reserve(weight, false);
}

std::optional<RateLimitGate::Clock::duration> RateLimitGate::reserve_account_weight(int weight)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reserve(weight, true);
}

int RateLimitGate::account_used_at(Clock::time_point t) const
{
    const Clock::time_point from = t - paced_limit().window;
    int used = 0;
    for (const Sent& s : sent_)
        if (s.account && s.at > from && s.at <= t)
            used += s.weight;
    return used;
}

int RateLimitGate::cap_at(Clock::time_point t, int weight, bool account) const
{
    const int limit = paced_limit().limit;
    int cap = limit;
    if (account) {
        const int room = std::max(0, limit - (used_at(t) - account_used_at(t)));
        cap = limit - std::min(market_reserve(limit), room / 2);
    }
    return std::max(weight, cap);
}

std::optional<RateLimitGate::Clock::duration> RateLimitGate::account_wait(int weight) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return wait_for(weight, true);
}

std::optional<RateLimitGate::Clock::duration> RateLimitGate::reserve(int weight, bool account)
{
    forget_before(now_() - paced_limit().window);
    const auto wait = wait_for(weight, account);
    if (!wait)
        sent_.push_back(Sent{now_(), weight, account});
    return wait;
}

std::optional<RateLimitGate::Clock::duration> RateLimitGate::wait_for(int weight, bool account) const
{
    const Clock::time_point now = now_();
    const auto window = paced_limit().window;
    auto fits = [&](Clock::time_point t) { return used_at(t) + weight <= cap_at(t, weight, account); };
    if (fits(now))
        return std::nullopt;
    // The weight only falls when a request leaves the window or the exchange's word expires.
    std::vector<Clock::time_point> falls;
    for (const Sent& s : sent_)
        falls.push_back(s.at + window);
    if (reported_)
        falls.push_back(reported_->at + window);
    std::sort(falls.begin(), falls.end());
    for (const Clock::time_point t : falls)
        if (t > now && fits(t))
            return t - now;
    return Clock::duration(window);
}
