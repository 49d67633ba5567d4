#include "strategy/strategy_clock.h"

#include <chrono>
#include <cstdio>

int64_t SystemStrategyClock::now_ms() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool SystemStrategyClock::local_time(int64_t ms, std::tm& out) const
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    return localtime_r(&seconds, &out) != nullptr;
}

std::string format_run_log_time(const StrategyClock& clock, int64_t ms)
{
    std::tm t{};
    if (!clock.local_time(ms, t))
        return {};
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &t);
    return std::string(text, n);
}

int time_to_minutes(std::string_view text)
{
    // sscanf needs a terminated text; the schedule fields are short.
    const std::string copy(text.substr(0, 32));
    int hours = 0, minutes = 0;
    if (std::sscanf(copy.c_str(), "%d:%d", &hours, &minutes) != 2)
        return -1;
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
        return -1;
    return hours * 60 + minutes;
}

int64_t local_day_number(const std::tm& t)
{
    // Days from the civil date (proleptic Gregorian calendar).
    int64_t y = static_cast<int64_t>(t.tm_year) + 1900;
    const int64_t m = t.tm_mon + 1;
    const int64_t d = t.tm_mday;
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t local_minute_stamp(const std::tm& t)
{
    return local_day_number(t) * 1440 + t.tm_hour * 60 + t.tm_min;
}

int64_t next_stamp_at(int64_t stamp, int minute)
{
    const int64_t day = stamp >= 0 ? stamp / 1440 : (stamp - 1439) / 1440;
    const int64_t candidate = day * 1440 + minute;
    return candidate > stamp ? candidate : candidate + 1440;
}
