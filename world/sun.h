#pragma once
// Where the sun stands and which part of the earth it lights, with the simple
// declination formula the map needs (good to a few tenths of a degree).
#include "world/map_data.h"

#include <cstdint>
#include <vector>

struct SunPosition {
    float declination = 0.0f;  // degrees, positive in the northern summer
    float subsolar_lon = 0.0f; // degrees in [-180, 180]: where it is noon
};

// The sun at `unix_seconds` (UTC).
SunPosition sun_position(int64_t unix_seconds);

// A longitude brought into [-180, 180] by adding or subtracting 360.
float wrap_longitude(float lon);

// The lit part of the circle of latitude `lat`.
struct DaylightSpan {
    enum class Kind {
        None,    // polar night
        Whole,   // polar day: every longitude
        One,     // from west to east
        Wrapped, // across the date line: from -180 to east and from west to 180
    };
    Kind kind = Kind::None;
    float west = 0.0f, east = 0.0f; // degrees, One and Wrapped only
};
DaylightSpan daylight_span(float lat, const SunPosition& sun);

// The day-night line as a closed list of (longitude, latitude) points: the evening
// edge from north to south, then the morning edge from south to north.
std::vector<GeoPoint> terminator_points(const SunPosition& sun);

// The offset in whole hours of the 15-degree zone of a longitude (halves away
// from zero): the local time of a place when nothing better is known.
float timezone_offset_hours(double lon);
