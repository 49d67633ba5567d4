#include "exchange/stream_status.h"

namespace {

int64_t ns_of(StreamStatus::Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

} // namespace

bool StreamStatus::fresh_at(Clock::time_point when, Clock::time_point now) const
{
    return now - when <= std::chrono::milliseconds(fresh_ms_.load());
}

StreamState StreamStatus::at(Clock::time_point now) const
{
    const StreamState state = state_.load();
    if (state != StreamState::Live)
        return state;
    const Clock::time_point last{std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(last_message_ns_.load()))};
    // Still open, but silent for longer than live data ever is: handled as lost.
    return fresh_at(last, now) ? StreamState::Live : StreamState::Reconnecting;
}

StreamStatus& StreamStatus::operator=(StreamState state)
{
    if (state == StreamState::Live)
        delivered(); // before the state: a reader that sees Live sees this message too
    state_ = state;
    return *this;
}

void StreamStatus::delivered(Clock::time_point when)
{
    last_message_ns_ = ns_of(when);
}
