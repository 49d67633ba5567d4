#pragma once
// When a live account's reads are asked again after a refresh that did not read
// everything: with the client's back-off (1 s, doubling, capped as the rate-limit
// gate's), never before the exchange's rate-limit gate opens, and only for the
// account (generation) the refresh was made for. A plain value; the client guards
// it with its own lock and decides which endings are worth a retry.
#include "exchange/rate_limit_gate.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

class AccountReadRetry {
public:
    using Clock = std::chrono::steady_clock;

    // A new account (set_account): nothing scheduled, the back-off starts again.
    void reset(int32_t generation)
    {
        *this = AccountReadRetry{};
        generation_ = generation;
    }

    // The refresh of `generation` ended at `now`, wanting a retry or not; the gate
    // opens at `gate_open_at`. A refresh that read everything resets the back-off.
    void on_refresh_end(int32_t generation, bool retry, Clock::time_point now, Clock::time_point gate_open_at)
    {
        if (generation != generation_)
            return;
        scheduled_ = retry;
        if (!scheduled_) {
            delay_ = RateLimitGate::kFirstBackoff;
            return;
        }
        due_ = std::max(now + delay_, gate_open_at);
        delay_ = std::min(delay_ * 2, RateLimitGate::kMaxBackoff);
    }

    // True once when the retry of `generation` is due at `now`; it is then no longer scheduled.
    bool take_due(int32_t generation, Clock::time_point now)
    {
        if (!scheduled_ || generation != generation_ || now < due_)
            return false;
        scheduled_ = false;
        return true;
    }

    // When the retry of `generation` is due; nothing when none is scheduled.
    std::optional<Clock::time_point> due(int32_t generation) const
    {
        if (!scheduled_ || generation != generation_)
            return std::nullopt;
        return due_;
    }

private:
    int32_t generation_ = -1;
    bool scheduled_ = false;
    Clock::time_point due_{};
    std::chrono::seconds delay_ = RateLimitGate::kFirstBackoff;
};
