/*
 * Builds axis ticks as offsets from the axis start, each with a label and its measured width.
 * Value ticks come from a single 1-2-5 step derived from the pixel spacing. Time ticks try each
 * row of the static step table, shortest first. A cheap estimate from a sample label skips
 * hopeless rows. The other rows are generated in local time through localtime_r/mktime, and the
 * first whose real labels keep apart is returned.
 */
#include "windows/plot/plot_ticks.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace Plot {

namespace {

// No axis gets more ticks than this, whatever its range.
constexpr double kMaxTicks = 1000.0;
// Seconds beyond which local-time conversion is not trusted (about year 5000).
constexpr double kMaxTimeSeconds = 1e11;
constexpr int kSecondsPerDay = 86400;

void format_tick(Tick& tick, const char* format, int decimals, double value)
{
    // The caller's format must take a single double; snprintf truncates long labels to the 32-byte
    // field.
    if (format)
        std::snprintf(tick.label, sizeof tick.label, format, value);
    else
        std::snprintf(tick.label, sizeof tick.label, "%.*f", decimals, value);
}

int decimals_for_step(double step)
{
    if (step >= 1.0)
        return 0;
    // For example, 0.05 gives ceil(1.30) = 2 decimals. The 1e-9 keeps an exact power of ten such
    // as 0.1 at 1 decimal rather than 2. The result is clamped to 0..15.
    const int d = (int)std::ceil(-std::log10(step) - 1e-9);
    return d < 0 ? 0 : (d > 15 ? 15 : d);
}

std::tm local_tm(std::time_t t)
{
    std::tm tm{};
    // POSIX localtime_r, so the conversion does not share the static buffer of std::localtime.
    localtime_r(&t, &tm);
    return tm;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d)
{
    // Counting from March puts the leap day at the end of each shifted year, so every 400-year era
    // has a fixed 146097 days.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The last subtraction re-bases the count so that 1970-01-01 gives 0; dates before it give
    // negative numbers.
    return era * 146097 + (long long)doe - 719468;
}

long long floor_mod(long long a, long long b)
{
    // % keeps the dividend's sign in C++, so a negative remainder is lifted into [0, b):
    // floor_mod(-3, 7) = 4.
    const long long m = a % b;
    return m < 0 ? m + b : m;
}

// Local midnight of the day holding `t`.
std::tm midnight_tm(std::time_t t)
{
    std::tm tm = local_tm(t);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // -1 lets mktime decide daylight saving for the midnight itself rather than keep the flag of
    // `t`.
    tm.tm_isdst = -1;
    return tm;
}

std::time_t make_local(std::tm tm)
{
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void push_tick(std::vector<Tick>& out, Range range, float pixels, double t, const char* strftime_format,
               const TextWidth& width)
{
    Tick tick;
    tick.value = t;
    // The offset is linear in seconds. For example, t at the middle of the range on a 400-pixel
    // axis gives 200.
    tick.pixel = (float)((t - range.min) / range.span() * pixels);
    const std::tm tm = local_tm((std::time_t)t);
    std::strftime(tick.label, sizeof tick.label, strftime_format, &tm);
    tick.width = width(tick.label);
    out.push_back(tick);
}

// Steps that divide a day: ticks at whole multiples of the step after local midnight.
void second_ticks(Range range, float pixels, int step, const TextWidth& width, std::vector<Tick>& out)
{
    const char* time_format = step < 60 ? "%H:%M:%S" : "%H:%M";
    // Every local day restarts the grid at its own midnight, so a 23- or 25-hour day still gets
    // ticks at whole hours.
    std::tm day_tm = midnight_tm((std::time_t)std::floor(range.min));
    std::time_t day = make_local(day_tm);
    while ((double)day <= range.max && out.size() < kMaxTicks) {
        std::tm next_tm = day_tm;
        next_tm.tm_mday += 1;
        const std::time_t next_day = make_local(next_tm);
        // mktime failing (-1) or not moving forward would loop forever, so the walk stops.
        if (next_day <= day)
            break;
        // k is the first multiple of the step at or after range.min, or 0 on days that start
        // inside the range.
        double k = std::ceil((range.min - (double)day) / step);
        if (k < 0)
            k = 0;
        for (double t = (double)day + k * step; t < (double)next_day && t <= range.max && out.size() < kMaxTicks;
             t += step)
            push_tick(out, range, pixels, t, t == (double)day ? "%d.%m" : time_format, width);
        day = next_day;
        // Rebuilding from the actual next midnight keeps tm_mday normalised for the next
        // increment.
        day_tm = local_tm(day);
        day_tm.tm_hour = day_tm.tm_min = day_tm.tm_sec = 0;
    }
}

// Day steps: local midnights whose day number is a multiple of the step (weeks start on Mondays).
void day_ticks(Range range, float pixels, int count, const TextWidth& width, std::vector<Tick>& out)
{
    std::tm tm = midnight_tm((std::time_t)std::floor(range.min));
    const long long day_number = days_from_civil(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday);
    // Day 4 (a Monday) plus 3 is a multiple of 7, so weekly and two-weekly steps land on Mondays.
    const long long phase = count % 7 == 0 ? 3 : 0; // day 0 was a Thursday
    // Moves forward to the first aligned day at or after the start day. mktime normalises a day of
    // month past the month's end.
    tm.tm_mday += (int)floor_mod(-(day_number + phase), count);
    while (out.size() < kMaxTicks) {
        const std::time_t t = make_local(tm);
        if ((double)t > range.max)
            break;
        // Aligned midnights before the range are stepped over, not labelled.
        if ((double)t >= range.min)
            push_tick(out, range, pixels, (double)t, "%d.%m", width);
        tm.tm_mday += count;
    }
}

void month_ticks(Range range, float pixels, int count, const TextWidth& width, std::vector<Tick>& out)
{
    std::tm tm = midnight_tm((std::time_t)std::floor(range.min));
    tm.tm_mday = 1;
    const long long month_index = (tm.tm_year + 1900LL) * 12 + tm.tm_mon;
    // Months are counted from year 0, so with count 3 or 6 ticks fall on January, April, July and
    // October, or on January and July; tm_mon overflow is normalised by mktime.
    tm.tm_mon += (int)floor_mod(-month_index, count);
    while (out.size() < kMaxTicks) {
        std::tm probe = tm;
        const std::time_t t = make_local(probe);
        if ((double)t > range.max)
            break;
        if ((double)t >= range.min)
            push_tick(out, range, pixels, (double)t, "%m.%Y", width);
        tm.tm_mon += count;
    }
}

void year_ticks(Range range, float pixels, int count, const TextWidth& width, std::vector<Tick>& out)
{
    std::tm tm = midnight_tm((std::time_t)std::floor(range.min));
    tm.tm_mday = 1;
    tm.tm_mon = 0;
    // Years are aligned to multiples of count, for example 2000, 2005 and 2010 for a five-year
    // step.
    tm.tm_year += (int)floor_mod(-(tm.tm_year + 1900LL), count);
    while (out.size() < kMaxTicks) {
        const std::time_t t = make_local(tm);
        if ((double)t > range.max)
            break;
        if ((double)t >= range.min)
            push_tick(out, range, pixels, (double)t, "%Y", width);
        tm.tm_year += count;
    }
}

double approx_seconds(const TimeStep& step)
{
    switch (step.unit) {
    case TimeStep::Unit::Second: return step.count;
    case TimeStep::Unit::Day: return step.count * (double)kSecondsPerDay;
    // 28 days, the shortest month, makes the estimated tick count an upper bound for month steps.
    case TimeStep::Unit::Month: return step.count * 28.0 * kSecondsPerDay;
    case TimeStep::Unit::Year: return step.count * 365.0 * kSecondsPerDay;
    }
    return step.count;
}

const char* sample_label(const TimeStep& step)
{
    switch (step.unit) {
    // These sample strings stand for the label widths used only by the pre-filter in time_ticks.
    case TimeStep::Unit::Second: return step.count < 60 ? "00:00:00" : "00:00";
    case TimeStep::Unit::Day: return "00.00";
    case TimeStep::Unit::Month: return "00.0000";
    case TimeStep::Unit::Year: return "0000";
    }
    return "00:00";
}

} // namespace

double nice_step(double min_step)
{
    if (!std::isfinite(min_step) || min_step <= 0.0)
        return 1.0;
    // For example, 0.037 gives base 0.01 and returns 5 × 0.01 = 0.05. The relative tolerance keeps
    // a min_step that is just above a nice value by rounding from jumping to the next one.
    const double base = std::pow(10.0, std::floor(std::log10(min_step)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * base >= min_step * (1.0 - 1e-9))
            return m * base;
    return 10.0 * base;
}

void value_ticks(Range range, float pixels, float min_spacing, const char* format, const TextWidth& width,
                 std::vector<Tick>& out)
{
    out.clear();
    if (!is_usable(range) || !(pixels > 0.0f) || !(min_spacing > 0.0f))
        return;
    // For example, a span of 100 shown over 400 pixels with 40-pixel spacing needs at least 10 per
    // tick, so the step is 10.
    const double step = nice_step(range.span() * min_spacing / pixels);
    const double first = std::ceil(range.min / step);
    const double last = std::floor(range.max / step);
    // Also false for NaN, so a huge or broken index range yields no ticks at all.
    if (!(last - first < kMaxTicks))
        return;
    const int decimals = decimals_for_step(step);
    for (double k = first; k <= last; k += 1.0) {
        Tick tick;
        // Ticks are indexed by k and multiplied, so steps do not accumulate error; k = 0 is forced
        // to exactly 0 to avoid a "-0" label.
        tick.value = std::fabs(k) < 0.5 ? 0.0 : k * step;
        tick.pixel = (float)((tick.value - range.min) / range.span() * pixels);
        format_tick(tick, format, decimals, tick.value);
        tick.width = width(tick.label);
        out.push_back(tick);
    }
}

const std::vector<TimeStep>& time_step_table()
{
    using U = TimeStep::Unit;
    // time_ticks returns pointers into this table, which lives for the rest of the program.
    static const std::vector<TimeStep> table = {
        {U::Second, 1},     {U::Second, 2},     {U::Second, 5},     {U::Second, 10},    {U::Second, 15},
        {U::Second, 30},    {U::Second, 60},    {U::Second, 120},   {U::Second, 300},   {U::Second, 600},
        {U::Second, 900},   {U::Second, 1800},  {U::Second, 3600},  {U::Second, 7200},  {U::Second, 10800},
        {U::Second, 14400}, {U::Second, 21600}, {U::Second, 43200}, {U::Day, 1},        {U::Day, 2},
        {U::Day, 7},        {U::Day, 14},       {U::Month, 1},      {U::Month, 3},      {U::Month, 6},
        {U::Year, 1},       {U::Year, 2},       {U::Year, 5},       {U::Year, 10},      {U::Year, 20},
        {U::Year, 50},      {U::Year, 100},     {U::Year, 200},     {U::Year, 500},     {U::Year, 1000},
    };
    return table;
}

void time_ticks_for_step(Range range, float pixels, const TimeStep& step, const TextWidth& width,
                         std::vector<Tick>& out)
{
    out.clear();
    switch (step.unit) {
    case TimeStep::Unit::Second: second_ticks(range, pixels, step.count, width, out); break;
    case TimeStep::Unit::Day: day_ticks(range, pixels, step.count, width, out); break;
    case TimeStep::Unit::Month: month_ticks(range, pixels, step.count, width, out); break;
    case TimeStep::Unit::Year: year_ticks(range, pixels, step.count, width, out); break;
    }
}

bool labels_keep_apart(const std::vector<Tick>& ticks, float min_gap)
{
    for (size_t i = 1; i < ticks.size(); ++i) {
        // Labels are centred on their ticks, so each side reaches half its width from the tick.
        const float left_end = ticks[i - 1].pixel + ticks[i - 1].width * 0.5f;
        const float right_start = ticks[i].pixel - ticks[i].width * 0.5f;
        if (right_start - left_end < min_gap)
            return false;
    }
    return true;
}

const TimeStep* time_ticks(Range range, float pixels, float min_gap, const TextWidth& width, std::vector<Tick>& out)
{
    out.clear();
    if (!is_usable(range) || !(pixels > 0.0f) || std::fabs(range.min) > kMaxTimeSeconds ||
        std::fabs(range.max) > kMaxTimeSeconds)
        return nullptr;
    for (const TimeStep& step : time_step_table()) {
        // Cheap pre-filter: a step whose evenly spaced sample labels clearly cannot fit is not generated.
        const double estimated = range.span() / approx_seconds(step);
        // The 1.25 slack keeps borderline steps for the exact check. Ranges expected to hold fewer
        // than two ticks are never skipped by width.
        if (estimated > kMaxTicks ||
            (estimated >= 2.0 && estimated * (width(sample_label(step)) + min_gap) > pixels * 1.25))
            continue;
        time_ticks_for_step(range, pixels, step, width, out);
        if (labels_keep_apart(out, min_gap))
            return &step;
    }
    out.clear();
    return nullptr;
}

} // namespace Plot
