/*
 * Checks a candle's five fields against the header's bounds, and through admit keeps one
 * process-wide count of refusals in a relaxed atomic that any thread may bump or read.
 */
#include "core/candle_gate.h"

#include <atomic>
#include <cmath>

namespace CandleGate {

namespace {

std::atomic<uint64_t> g_refused{0};

bool is_price(double v) { return std::isfinite(v) && v >= kMinPrice && v <= kMaxPrice; }

} // namespace

bool accepts(double open, double high, double low, double close, double volume)
{
    // With every price bounded, the four ordering tests also imply low <= high, so no separate
    // test is made.
    return is_price(open) && is_price(high) && is_price(low) && is_price(close) && low <= open && low <= close &&
           open <= high && close <= high && std::isfinite(volume) && volume >= 0.0 && volume <= kMaxVolume;
}

bool admit(double open, double high, double low, double close, double volume)
{
    if (accepts(open, high, low, close, volume))
        return true;
    g_refused.fetch_add(1, std::memory_order_relaxed);
    return false;
}

uint64_t refused_count()
{
    return g_refused.load(std::memory_order_relaxed);
}

} // namespace CandleGate
