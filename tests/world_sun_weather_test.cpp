// ctest-libs: world
// The sun's position and the lit part of each latitude, the longitude time zones,
// and the weather request's target, answer and code texts.
#include "world/sun.h"
#include "world/weather.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// 2024-06-20 12:00:00 UTC (day of year 171, counted from 0).
constexpr int64_t kJune20Noon = 1718884800;
// Whole days keep the time at noon UTC, so the subsolar longitude stays at 0.
constexpr int64_t kDay = 86400;

// Reduces a span of any kind to the number of lit degrees of longitude.
float span_degrees(const DaylightSpan& s)
{
    switch (s.kind) {
    case DaylightSpan::Kind::Whole:
        return 360.0f;
    case DaylightSpan::Kind::None:
        return 0.0f;
    case DaylightSpan::Kind::One:
        return s.east - s.west;
    case DaylightSpan::Kind::Wrapped:
        // A wrapped span runs from west to the date line and on from -180 to east: west 60, east
        // -120 gives 120 + 60 = 180.
        return (s.east + 180.0f) + (180.0f - s.west);
    }
    // Reached only for a kind outside the four cases; no real span is negative.
    return -1.0f;
}

} // namespace

TEST(Sun, PositionKnownAnswers)
{
    const SunPosition june = sun_position(kJune20Noon);
    EXPECT_NEAR(june.declination, 23.4f, 0.1f);
    // At 12:00 UTC the sun stands over longitude 0 and moves 15 degrees west an hour, so six hours
    // give -90.
    EXPECT_NEAR(june.subsolar_lon, 0.0f, 1e-4f);

    // Six hours later noon is at 90 degrees west; at 18:00 the day before it was 90 east.
    EXPECT_NEAR(sun_position(kJune20Noon + 6 * 3600).subsolar_lon, -90.0f, 1e-4f);
    EXPECT_NEAR(sun_position(kJune20Noon - 6 * 3600).subsolar_lon, 90.0f, 1e-4f);
    // Midnight UTC: at the date line (either end).
    EXPECT_NEAR(std::fabs(sun_position(kJune20Noon + 12 * 3600).subsolar_lon), 180.0f, 1e-4f);

    // The December solstice mirrors June; the equinoxes are near 0.
    EXPECT_NEAR(sun_position(kJune20Noon + 184 * kDay).declination, -23.4f, 0.2f);
    // Ninety-one days earlier is the March equinox; the declination changes fastest there, hence
    // the one-degree tolerance.
    EXPECT_NEAR(sun_position(kJune20Noon - 91 * kDay).declination, 0.0f, 1.0f); // 2024-03-21
}

TEST(Sun, PolarDayAndNightAtSeventyDegrees)
{
    const SunPosition june = sun_position(kJune20Noon);
    // With declination near 23.4, latitudes above 90 - 23.4 = 66.6 are lit all day, and the same
    // band in the south never is.
    EXPECT_EQ(daylight_span(70.0f, june).kind, DaylightSpan::Kind::Whole);
    EXPECT_EQ(daylight_span(-70.0f, june).kind, DaylightSpan::Kind::None);
    // Near the June solstice the limit lies at about 66.6 degrees.
    EXPECT_EQ(daylight_span(66.8f, june).kind, DaylightSpan::Kind::Whole);
    // Just below the limit the span may be One or Wrapped, so only Whole is ruled out.
    EXPECT_NE(daylight_span(66.3f, june).kind, DaylightSpan::Kind::Whole);
    EXPECT_EQ(daylight_span(-66.8f, june).kind, DaylightSpan::Kind::None);

    const SunPosition december = sun_position(kJune20Noon + 184 * kDay);
    EXPECT_EQ(daylight_span(-70.0f, december).kind, DaylightSpan::Kind::Whole);
    EXPECT_EQ(daylight_span(70.0f, december).kind, DaylightSpan::Kind::None);
}

TEST(Sun, SpansAroundNoonAndAcrossTheDateLine)
{
    // Declination 0: every latitude is lit over 180 degrees.
    for (float lon : {0.0f, 60.0f, 120.0f, 179.0f, -150.0f}) {
        // At declination zero each latitude is lit over half the circle, wherever noon falls.
        const SunPosition sun{0.0f, lon};
        for (float lat : {-80.0f, -30.0f, 0.0f, 45.0f, 89.0f}) {
            const DaylightSpan span = daylight_span(lat, sun);
            EXPECT_NEAR(span_degrees(span), 180.0f, 1e-3f) << lat << " " << lon;
        }
    }
    const DaylightSpan noon = daylight_span(0.0f, SunPosition{0.0f, 0.0f});
    EXPECT_EQ(noon.kind, DaylightSpan::Kind::One);
    EXPECT_NEAR(noon.west, -90.0f, 1e-3f);
    EXPECT_NEAR(noon.east, 90.0f, 1e-3f);
    // Noon at 150 east lights 60 to 240; 240 wraps to -120, so the span crosses the date line.
    const DaylightSpan wrapped = daylight_span(0.0f, SunPosition{0.0f, 150.0f});
    EXPECT_EQ(wrapped.kind, DaylightSpan::Kind::Wrapped);
    EXPECT_NEAR(wrapped.west, 60.0f, 1e-3f);
    EXPECT_NEAR(wrapped.east, -120.0f, 1e-3f);
    // Northern summer: the north is lit longer than half a day.
    EXPECT_GT(span_degrees(daylight_span(45.0f, sun_position(kJune20Noon))), 200.0f);
    EXPECT_LT(span_degrees(daylight_span(-45.0f, sun_position(kJune20Noon))), 160.0f);
}

TEST(Sun, TerminatorLine)
{
    const std::vector<GeoPoint> equinox = terminator_points(SunPosition{0.0f, 0.0f});
    // The expected layout: 802 points, both ends near the north pole at 89.99, and the southern
    // turn at index 400.
    ASSERT_EQ(equinox.size(), 802u);
    EXPECT_NEAR(equinox.front()[1], 89.99f, 1e-3f);
    EXPECT_NEAR(equinox[400][1], -89.99f, 1e-3f);
    EXPECT_NEAR(equinox.back()[1], 89.99f, 1e-3f);
    // With the sun over 0, the line runs down the evening edge at 90 east and back up the morning
    // edge at 90 west.
    EXPECT_NEAR(equinox.front()[0], 90.0f, 1e-3f);  // evening edge
    EXPECT_NEAR(equinox.back()[0], -90.0f, 1e-3f);  // morning edge
    for (const GeoPoint& p : terminator_points(sun_position(kJune20Noon))) {
        EXPECT_GE(p[0], -180.0f);
        EXPECT_LE(p[0], 180.0f);
        // In June no point lies nearer a pole than 90 minus the declination.
        EXPECT_LE(std::fabs(p[1]), 90.0f - 23.3f);
    }
}

TEST(Sun, LongitudeTimeZonesRoundHalvesAwayFromZero)
{
    const struct {
        double lon;
        float hours;
    } cases[] = {{37.6, 3}, {-7.5, -1}, {7.5, 1}, {7.4, 0}, {0.0, 0}, {-37.6, -3}, {180.0, 12}, {-180.0, -12},
                 {172.5, 12}, {-172.4, -11}};
    // The offset is longitude / 15 with halves rounded away from zero: 7.5 gives 0.5, so 1; 172.5
    // gives 11.5, so 12; -172.4 gives -11.49, so -11.
    for (const auto& c : cases)
        EXPECT_EQ(timezone_offset_hours(c.lon), c.hours) << c.lon;
}

// ---- Weather -------------------------------------------------------------------

TEST(Weather, Target)
{
    // Coordinates are printed with four decimals, so -33.92 becomes -33.9200.
    EXPECT_EQ(weather_target(55.7558, 37.6173),
              "/v1/forecast?latitude=55.7558&longitude=37.6173"
              "&current=temperature_2m,wind_speed_10m,weather_code,surface_pressure&timezone=auto");
    EXPECT_EQ(weather_target(-33.92, -151.2),
              "/v1/forecast?latitude=-33.9200&longitude=-151.2000"
              "&current=temperature_2m,wind_speed_10m,weather_code,surface_pressure&timezone=auto");
}

TEST(Weather, CodeTexts)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {{0, "Clear sky"},     {1, "Partly cloudy"}, {2, "Partly cloudy"}, {3, "Partly cloudy"},
                 {4, "Cloudy"},        {-1, "Cloudy"},       {44, "Cloudy"},       {45, "Fog"},
                 {48, "Fog"},          {49, "Cloudy"},       {51, "Drizzle"},      {55, "Drizzle"},
                 {56, "Cloudy"},       {61, "Rain"},         {65, "Rain"},         {71, "Snow"},
                 {75, "Snow"},         {80, "Rain showers"}, {82, "Rain showers"}, {95, "Thunderstorm"},
                 {99, "Thunderstorm"}, {100, "Cloudy"}};
    // Codes outside the named groups, negative and large ones included, fall back to "Cloudy"; the
    // cases pin each group's edges.
    for (const auto& c : cases)
        EXPECT_STREQ(weather_code_text(c.code), c.text) << c.code;
}

TEST(Weather, AnswerFields)
{
    // The service's answer (abridged), wind in its default unit.
    const char* body = R"({"latitude":55.75,"longitude":37.625,"utc_offset_seconds":10800,"timezone":"Europe/Moscow",
        "timezone_abbreviation":"MSK","current_units":{"temperature_2m":"°C","wind_speed_10m":"km/h"},
        "current":{"time":"2024-06-20T15:00","interval":900,"temperature_2m":21.4,"wind_speed_10m":18.0,
        "weather_code":2,"surface_pressure":992.6}})";
    const auto report = parse_weather(body);
    ASSERT_TRUE(report);
    EXPECT_FLOAT_EQ(report->temperature, 21.4f);
    // The answer names km/h, so the value is converted to m/s: 18 / 3.6 = 5.
    EXPECT_NEAR(report->wind_speed, 5.0f, 1e-5f); // 18 km/h
    EXPECT_EQ(report->code, 2);
    EXPECT_FLOAT_EQ(report->pressure, 992.6f);
    EXPECT_EQ(report->utc_offset_seconds, 10800);
    EXPECT_EQ(report->timezone_abbreviation, "MSK");

    // Without units the numbers are taken as m/s; optional fields may be missing.
    const auto plain = parse_weather(
        R"({"current":{"temperature_2m":-3,"wind_speed_10m":4.5,"weather_code":71,"surface_pressure":1020}})");
    ASSERT_TRUE(plain);
    EXPECT_FLOAT_EQ(plain->wind_speed, 4.5f);
    // Missing optional fields stay empty, and the answer is still accepted.
    EXPECT_FALSE(plain->utc_offset_seconds);
    EXPECT_FALSE(plain->timezone_abbreviation);
}

TEST(Weather, UnusableAnswers)
{
    const char* const rejected[] = {
        "", "not json", "[]", R"({"error":true,"reason":"bad latitude"})", R"({"current":5})",
        R"({"current":{"temperature_2m":null,"wind_speed_10m":1,"weather_code":0,"surface_pressure":1000}})",
        R"({"current":{"temperature_2m":"warm","wind_speed_10m":1,"weather_code":0,"surface_pressure":1000}})",
        R"({"current":{"temperature_2m":1,"wind_speed_10m":1,"surface_pressure":1000}})",
        R"({"current":{"temperature_2m":1e300,"wind_speed_10m":1,"weather_code":0,"surface_pressure":1000}})",
    };
    // Rejected as a whole: not JSON, not an object, an error answer, "current" not an object, or a
    // required field null, text, missing or far beyond float range.
    for (const char* body : rejected)
        EXPECT_FALSE(parse_weather(body)) << body;

    // Time-zone fields of the wrong type or beyond any real offset are left out.
    const auto odd = parse_weather(R"({"utc_offset_seconds":99999999,"timezone_abbreviation":7,)"
                                   R"("current":{"temperature_2m":1,"wind_speed_10m":1,"weather_code":0,)"
                                   R"("surface_pressure":1000}})");
    ASSERT_TRUE(odd);
    // 99999999 seconds is over 1000 days, so the offset is dropped, as is an abbreviation given as
    // a number, yet the report survives.
    EXPECT_FALSE(odd->utc_offset_seconds);
    EXPECT_FALSE(odd->timezone_abbreviation);
}
