/*
 * Approximates the sun's position from the UTC day of the year and the time of day. From that
 * position it derives the lit longitudes on each latitude and the day-night line. Both use the
 * sunrise equation: the cosine of the half-day angle is -tan(lat) tan(declination), and the lit
 * span reaches that many degrees either side of the subsolar longitude.
 */
#include "world/sun.h"

#include <cmath>
#include <ctime>

namespace {

constexpr float kDeg = 0.017453292f;    // radians per degree
constexpr float kRad = 57.295776f;      // degrees per radian
constexpr float kTilt = 23.45f;         // the earth's axial tilt, degrees
constexpr float kDayAngle = 0.98630136f; // degrees of orbit per day (360 / 365)
constexpr int kTerminatorSamples = 400; // intervals per edge of the day-night line

// -tan(lat) tan(declination): the cosine of the half day angle at `lat`.
float half_day_cosine(float lat, float declination)
{
    return -std::tan(lat * kDeg) * std::tan(declination * kDeg);
}

} // namespace

SunPosition sun_position(int64_t unix_seconds)
{
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    SunPosition sun;
    // Adding 11 days puts the cosine's peak near the December solstice. E.g. day 0 gives -23.45 x
    // cos(10.85 degrees), about -23.0.
    sun.declination = -kTilt * std::cos(static_cast<float>(utc.tm_yday + 11) * kDayAngle * kDeg);
    const float hours = static_cast<float>(utc.tm_hour) + static_cast<float>(utc.tm_min) / 60.0f +
                        static_cast<float>(utc.tm_sec) / 3600.0f;
    // At noon UTC the sun stands over longitude 0, and each hour moves it 15 degrees west, e.g.
    // 18:00 UTC gives -90.
    sun.subsolar_lon = wrap_longitude((12.0f - hours) * 15.0f);
    return sun;
}

float wrap_longitude(float lon)
{
    while (lon > 180.0f)
        lon -= 360.0f;
    while (lon < -180.0f)
        lon += 360.0f;
    return lon;
}

DaylightSpan daylight_span(float lat, const SunPosition& sun)
{
    const float c = half_day_cosine(lat, sun.declination);
    DaylightSpan span;
    // At or below -1 the sun never sets on this latitude. At or above 1 it never rises, and the
    // default kind None is returned.
    if (c <= -1.0f) {
        span.kind = DaylightSpan::Kind::Whole;
        return span;
    }
    if (c >= 1.0f)
        return span;
    const float h = std::acos(c) * kRad;
    span.east = wrap_longitude(sun.subsolar_lon + h);
    span.west = wrap_longitude(sun.subsolar_lon - h);
    // After wrapping, a west end above the east end means the span crosses the date line, so it is
    // split.
    span.kind = span.west < span.east ? DaylightSpan::Kind::One : DaylightSpan::Kind::Wrapped;
    return span;
}

std::vector<GeoPoint> terminator_points(const SunPosition& sun)
{
    std::vector<GeoPoint> points;
    points.reserve(2 * (kTerminatorSamples + 1));
    // Stops 0.01 degrees short of the latitude where |c| reaches 1, e.g. a declination of 20 gives
    // m = 69.99.
    const float m = 90.0f - std::fabs(sun.declination) - 0.01f;
    const float step = 2.0f * m / static_cast<float>(kTerminatorSamples);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i <= kTerminatorSamples; ++i) {
            // The evening edge north to south, then the morning edge back north.
            const float lat = pass == 0 ? m - static_cast<float>(i) * step : -m + static_cast<float>(i) * step;
            const float c = half_day_cosine(lat, sun.declination);
            // Skips points that float rounding pushed outside acos's domain.
            if (std::fabs(c) > 1.0f)
                continue;
            const float h = std::acos(c) * kRad;
            points.push_back({wrap_longitude(pass == 0 ? sun.subsolar_lon + h : sun.subsolar_lon - h), lat});
        }
    }
    return points;
}

float timezone_offset_hours(double lon)
{
    // Halves round away from zero, e.g. 97.5 degrees gives 6.5, which becomes 7, and -7.5 gives
    // -0.5, which becomes -1.
    return static_cast<float>(std::round(lon / 15.0));
}
