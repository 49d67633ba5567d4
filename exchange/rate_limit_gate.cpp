#include "exchange/rate_limit_gate.h"

#include <algorithm>
#include <charconv>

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

void RateLimitGate::on_reply(int status, std::string_view retry_after)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (status == 200) {
        next_backoff_ = kFirstBackoff;
        return;
    }
    if (status != 429 && status != 418)
        return;
    std::chrono::seconds wait{0};
    if (!parse_retry_after(retry_after, wait) || wait.count() == 0) {
        wait = next_backoff_;
        next_backoff_ = std::min(next_backoff_ * 2, kMaxBackoff);
    }
    closed_until_ = std::max(closed_until_, now_() + wait);
}

void RateLimitGate::set_clock(std::function<Clock::time_point()> now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = std::move(now);
}
