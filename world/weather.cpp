/*
 * Builds the forecast request path for a point and reads the JSON answer into a WeatherReport
 * without throwing. The four current values are required, and any that is missing or not a number
 * gives no report. The UTC offset and zone abbreviation are optional and are left unset when they
 * are absent or out of range. The wind speed is converted to metres per second from the unit the
 * answer names.
 */
#include "world/weather.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

using json = nlohmann::json;

namespace {

constexpr int kMaxUtcOffset = 18 * 3600; // the widest offset in use is 14 hours

bool read_float(const json& object, const char* key, float& out)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return false;
    const double v = it->get<double>();
    // Checks the narrowed value, so a finite double too large for float, such as 1e40, is refused.
    if (!std::isfinite(static_cast<float>(v)))
        return false;
    out = static_cast<float>(v);
    return true;
}

bool read_int(const json& object, const char* key, int& out, long long limit)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return false;
    const double v = it->get<double>();
    if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(limit))
        return false;
    // Truncates toward zero, e.g. 2.9 becomes 2; the limit check above keeps the value within int.
    out = static_cast<int>(v);
    return true;
}

// Factor from the wind unit the answer names to metres per second. The service
// sends km/h unless asked otherwise; an answer that names no unit is taken as m/s.
float wind_factor(const json& root)
{
    const auto units = root.find("current_units");
    if (units == root.end() || !units->is_object())
        return 1.0f;
    const auto unit = units->find("wind_speed_10m");
    if (unit == units->end() || !unit->is_string())
        return 1.0f;
    const std::string& u = unit->get_ref<const std::string&>();
    // E.g. 36 km/h x (1 / 3.6) gives 10 m/s.
    if (u == "km/h")
        return 1.0f / 3.6f;
    if (u == "mp/h" || u == "mph")
        return 0.44704f;
    if (u == "kn")
        return 0.514444f;
    return 1.0f;
}

} // namespace

std::string weather_target(double lat, double lon)
{
    char buf[256];
    // Coordinates are printed with four decimals, e.g. 52.52 as 52.5200.
    std::snprintf(buf, sizeof(buf),
                  "/v1/forecast?latitude=%.4f&longitude=%.4f"
                  "&current=temperature_2m,wind_speed_10m,weather_code,surface_pressure&timezone=auto",
                  lat, lon);
    return buf;
}

std::optional<WeatherReport> parse_weather(std::string_view body)
{
    const json root = json::parse(body.begin(), body.end(), nullptr, false);
    if (!root.is_object())
        return std::nullopt;
    const auto current = root.find("current");
    if (current == root.end() || !current->is_object())
        return std::nullopt;
    WeatherReport r;
    if (!read_float(*current, "temperature_2m", r.temperature) || !read_float(*current, "wind_speed_10m", r.wind_speed) ||
        !read_int(*current, "weather_code", r.code, 1000000) || !read_float(*current, "surface_pressure", r.pressure))
        return std::nullopt;
    // The factor comes from the top-level current_units object, not from current.
    r.wind_speed *= wind_factor(root);
    int offset = 0;
    if (read_int(root, "utc_offset_seconds", offset, kMaxUtcOffset))
        r.utc_offset_seconds = offset;
    const auto abbreviation = root.find("timezone_abbreviation");
    if (abbreviation != root.end() && abbreviation->is_string())
        r.timezone_abbreviation = abbreviation->get<std::string>();
    return r;
}

const char* weather_code_text(int code)
{
    // The cast to unsigned turns a negative code into a very large value, so it matches no range
    // and falls through to "Cloudy", as unlisted codes such as 4 or 56 do.
    const unsigned c = static_cast<unsigned>(code);
    if (c == 0)
        return "Clear sky";
    if (c <= 3)
        return "Partly cloudy";
    if (c >= 45 && c <= 48)
        return "Fog";
    if (c >= 51 && c <= 55)
        return "Drizzle";
    if (c >= 61 && c <= 65)
        return "Rain";
    if (c >= 71 && c <= 75)
        return "Snow";
    if (c >= 80 && c <= 82)
        return "Rain showers";
    if (c >= 95 && c <= 99)
        return "Thunderstorm";
    return "Cloudy";
}
