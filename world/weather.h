#pragma once
// The current-weather request of the map's info panel: its target, the reading
// of the answer and the texts of the weather codes (WMO codes as the forecast
// service sends them).
#include <optional>
#include <string>
#include <string_view>

// The forecast service's host (any host that answers weather_target the same way will do).
constexpr const char* kWeatherHost = "api.open-meteo.com";

struct WeatherReport {
    float temperature = 0.0f; // degrees Celsius
    float wind_speed = 0.0f;  // metres per second (converted from the unit the answer names)
    int code = 0;             // WMO weather code
    float pressure = 0.0f;    // surface pressure, hPa
    std::optional<int> utc_offset_seconds;           // the place's offset from UTC
    std::optional<std::string> timezone_abbreviation; // e.g. "CEST"
};

// "/v1/forecast?latitude=..&longitude=..&current=...&timezone=auto" with 4 decimals.
std::string weather_target(double lat, double lon);

// The "current" block and the time-zone fields of an answer; nothing when the
// body is not JSON or has no usable "current" block. A time-zone field that is
// missing, mistyped or beyond ±18 hours is left out. Never throws.
std::optional<WeatherReport> parse_weather(std::string_view body);

// "Clear sky", "Partly cloudy", "Fog", "Drizzle", "Rain", "Snow", "Rain showers",
// "Thunderstorm", or "Cloudy" for every other code (negative ones too).
const char* weather_code_text(int code);
