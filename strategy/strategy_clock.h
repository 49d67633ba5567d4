#pragma once
// The wall clock and local-time conversion of the execution pass, injectable so that
// schedules and run-log times can be tested at any moment of any day.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

class StrategyClock {
public:
    virtual ~StrategyClock() = default;
    // Milliseconds since the epoch.
    virtual int64_t now_ms() const = 0;
    // The broken-down local time of `ms` (seconds = ms / 1000, truncated); false
    // when it cannot be determined.
    virtual bool local_time(int64_t ms, std::tm& out) const = 0;
};

// The system clock and the computer's time zone (thread-safe conversion).
class SystemStrategyClock final : public StrategyClock {
public:
    int64_t now_ms() const override;
    bool local_time(int64_t ms, std::tm& out) const override;
};

// "%d.%m.%Y %H:%M:%S" of the local time of `ms`; empty when it cannot be determined.
std::string format_run_log_time(const StrategyClock& clock, int64_t ms);

// "HH:MM" to minutes of the day: hours * 60 + minutes when the text is one or two
// digits of hours (0..23), a colon and one or two digits of minutes (0..59), and
// nothing else ("9:5" is 09:05); else -1. The schedule fields take the same texts.
int time_to_minutes(std::string_view text);

// The local day of a broken-down time as days since 1970-01-01 (for once-a-day rules).
int64_t local_day_number(const std::tm& t);

// A local minute stamp: local_day_number x 1440 + the minute of the day. Schedules
// compare moments with it (a day and a minute, as the schedule fields name them).
int64_t local_minute_stamp(const std::tm& t);
// The first minute stamp after `stamp` whose minute of the day is `minute` (0..1439):
// later that day, else the next day.
int64_t next_stamp_at(int64_t stamp, int minute);
