#pragma once
// Axis tick placement and labels: value ticks at 1, 2 and 5 x 10^n steps, and time
// ticks in local time (24-hour clock) from a fixed table of steps, chosen so that
// neighbouring labels never overlap. No GUI state: text widths come from a callback.
#include "windows/plot/plot_mapping.h"

#include <functional>
#include <vector>

namespace Plot {

struct Tick {
    double value = 0.0;  // plot units
    float pixel = 0.0f;  // offset from the axis start (left or bottom), in pixels
    float width = 0.0f;  // label width in pixels
    char label[32] = {};
};

using TextWidth = std::function<float(const char*)>;

// The smallest step of the form 1, 2 or 5 x 10^n that is at least `min_step`.
double nice_step(double min_step);

// Value ticks over `range` for an axis `pixels` long, at least `min_spacing` pixels
// apart. `format` is a printf format for one double; null picks the decimals that
// the step needs. Ticks are ordered by value; `pixel` grows with the value.
void value_ticks(Range range, float pixels, float min_spacing, const char* format, const TextWidth& width,
                 std::vector<Tick>& out);

// One row of the time-step table.
struct TimeStep {
    enum class Unit { Second, Day, Month, Year };
    Unit unit;
    int count;  // seconds for Unit::Second, else days, months or years
};

// The table of time steps, shortest first.
const std::vector<TimeStep>& time_step_table();

// Time ticks over `range` (seconds since the epoch) for an axis `pixels` long. Picks
// the shortest step of the table whose labels keep `min_gap` pixels between each
// other. Labels: "%H:%M:%S" below a minute, "%H:%M" below a day, and the date
// "%d.%m" on local midnights; "%d.%m" for day steps, "%m.%Y" for months, "%Y" for
// years. Returns the chosen step (or none when the range cannot be labelled).
const TimeStep* time_ticks(Range range, float pixels, float min_gap, const TextWidth& width, std::vector<Tick>& out);

// Ticks of one given step (the candidates that time_ticks tries).
void time_ticks_for_step(Range range, float pixels, const TimeStep& step, const TextWidth& width,
                         std::vector<Tick>& out);

// True when no two neighbouring labels (centred on their ticks) come closer than
// `min_gap` pixels.
bool labels_keep_apart(const std::vector<Tick>& ticks, float min_gap);

} // namespace Plot
