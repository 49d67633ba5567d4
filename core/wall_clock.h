#pragma once
// Milliseconds since the Unix epoch on the system clock: the time base of candle
// open times, order times and the exchange's signed-request timestamps.
#include <chrono>
#include <cstdint>

inline int64_t wall_clock_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
