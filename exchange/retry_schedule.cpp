/*
 * Decides when a failed request may be sent again. RetrySchedule holds a pending flag, a due time
 * and a wait that doubles up to a cap. KeyedRetry keeps one schedule per key, made on that key's
 * first failure.
 */
#include "exchange/retry_schedule.h"

#include <algorithm>

RetrySchedule::RetrySchedule(std::chrono::milliseconds first, std::chrono::milliseconds cap)
    : first_(first), cap_(std::max(cap, first)), wait_(first)
{
}

void RetrySchedule::failed(Clock::time_point now)
{
    pending_ = true;
    due_at_ = now + wait_;
    // With 5 s and 120 s, successive failures wait 5, 10, 20, 40, 80 s, and then 120 s every time
    // after that.
    wait_ = std::min(wait_ * 2, cap_);
}

void RetrySchedule::failed_until(Clock::time_point at)
{
    pending_ = true;
    due_at_ = at;
}

void RetrySchedule::succeeded()
{
    pending_ = false;
    wait_ = first_;
}

bool RetrySchedule::due(Clock::time_point now) const
{
    return pending_ && now >= due_at_;
}

bool RetrySchedule::poll(bool failing, Clock::time_point now)
{
    if (!failing) {
        succeeded();
        return false;
    }
    if (!pending_) {
        failed(now);
        return false;
    }
    if (!due(now))
        return false;
    failed(now);
    return true;
}

bool KeyedRetry::may_ask(const std::string& key, Clock::time_point now) const
{
    const auto it = schedules_.find(key);
    return it == schedules_.end() || it->second.due(now);
}

void KeyedRetry::failed(const std::string& key, Clock::time_point now)
{
    // try_emplace keeps a key's existing schedule, so repeated failures of one key keep
    // lengthening its wait.
    schedules_.try_emplace(key, first_, cap_).first->second.failed(now);
}

void KeyedRetry::failed(const std::string& key, Clock::time_point now, Clock::time_point gate_opens)
{
    schedules_.try_emplace(key, first_, cap_).first->second.failed(now, gate_opens);
}
