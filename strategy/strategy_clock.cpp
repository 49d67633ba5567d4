/*
 * Implements the system clock behind StrategyClock and the pure helpers that schedules and the run
 * log use. These helpers format timestamps, parse schedule texts and turn a broken-down local time
 * into a day number and a minute stamp. next_stamp_at works on those stamps.
 */
#include "strategy/strategy_clock.h"

#include <chrono>

int64_t SystemStrategyClock::now_ms() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool SystemStrategyClock::local_time(int64_t ms, std::tm& out) const
{
    // Division truncates toward zero, so -1500 ms reads as second -1.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    return localtime_r(&seconds, &out) != nullptr;
}

std::string format_run_log_time(const StrategyClock& clock, int64_t ms)
{
    std::tm t{};
    if (!clock.local_time(ms, t))
        return {};
    char text[64];
    // n excludes the terminator; strftime gives 0 when the text does not fit, leaving an empty
    // string.
    const size_t n = std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &t);
    return std::string(text, n);
}

int time_to_minutes(std::string_view text)
{
    // Exactly what the schedule fields take: one or two digits, a colon, one or two
    // digits; no sign, blank or anything after.
    const auto number = [](std::string_view digits, int max) {
        if (digits.empty() || digits.size() > 2)
            return -1;
        int value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return -1;
            value = value * 10 + (c - '0');
        }
        return value <= max ? value : -1;
    };
    // Only the first colon splits, so "1:2:3" fails, since minutes "2:3" hold a non-digit.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return -1;
    const int hours = number(text.substr(0, colon), 23);
    const int minutes = number(text.substr(colon + 1), 59);
    // "9:5" gives 9 * 60 + 5 = 545.
    return hours < 0 || minutes < 0 ? -1 : hours * 60 + minutes;
}

int64_t local_day_number(const std::tm& t)
{
    // Days from the civil date (proleptic Gregorian calendar).
    int64_t y = static_cast<int64_t>(t.tm_year) + 1900;
    const int64_t m = t.tm_mon + 1;
    const int64_t d = t.tm_mday;
    // January and February count as months of the previous year, putting a leap day last;
    // 1970-01-01 traces to 0.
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
    // Floors negative stamps, so -1 lies on day -1.
    const int64_t day = stamp >= 0 ? stamp / 1440 : (stamp - 1439) / 1440;
    const int64_t candidate = day * 1440 + minute;
    // A candidate equal to `stamp` moves to the next day: stamp 1500, minute 60 gives 2940.
    return candidate > stamp ? candidate : candidate + 1440;
}
