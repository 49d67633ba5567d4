#include "windows/world/map_viewport.h"

#include <algorithm>
#include <cmath>
#include <ctime>

MapVec MapViewport::project(double lat, double lon, MapVec origin) const
{
    const float w = kMapWidth * scale, h = kBaseHeight * scale;
    const float fx = static_cast<float>((lon + 180.0) / 360.0);
    const float fy = static_cast<float>((90.0 - lat) / 180.0);
    return MapVec{origin.x + pan.x + zoom * w * fx, origin.y + pan.y + zoom * ((fy * h - h / 2.0f) * kStretch + h / 2.0f)};
}

void MapViewport::fit(MapVec size)
{
    const float w = kMapWidth * scale;
    const float fit_zoom = size.y / (kBaseHeight * kStretch * scale);
    if (first_frame) {
        zoom = fit_zoom;
        pan.x = (size.x - w * fit_zoom) / 2.0f;
        pan.y = kOverhang * scale * fit_zoom;
        first_frame = false;
    } else if (zoom < fit_zoom) {
        zoom = fit_zoom;
    }
    const float excess = size.x - w * zoom;
    pan.x = excess > 0.0f ? excess / 2.0f : std::clamp(pan.x, excess, 0.0f);
    pan.y = std::min(pan.y, kOverhang * scale * zoom);
    pan.y = std::max(pan.y, size.y - (kBaseHeight + kOverhang) * scale * zoom);
}

void MapViewport::drag(MapVec delta)
{
    pan.x += delta.x;
    pan.y += delta.y;
}

void MapViewport::wheel(float notches, MapVec mouse, MapVec origin)
{
    if (notches == 0.0f)
        return;
    const float next = std::clamp(zoom * (1.0f + kZoomPerNotch * notches), kMinZoom, kMaxZoom);
    const float grow = next / zoom - 1.0f;
    pan.x -= (mouse.x - origin.x - pan.x) * grow;
    pan.y -= (mouse.y - origin.y - pan.y) * grow;
    zoom = next;
}

float city_dot_radius(float zoom, float scale)
{
    float r = 2.0f * scale * std::sqrt(zoom);
    if (zoom > 1.0f)
        r *= std::pow(zoom, 0.3f);
    r = std::min(r, 12.0f * scale);
    return r < 1.5f ? 1.5f : r;
}

bool triangle_wraps(GeoPoint a, GeoPoint b, GeoPoint c)
{
    return std::fabs(a[0] - b[0]) >= 180.0f || std::fabs(b[0] - c[0]) >= 180.0f || std::fabs(a[0] - c[0]) >= 180.0f;
}

bool country_anchor(const CountryData& country, GeoPoint& out)
{
    double lon = 0.0, lat = 0.0;
    size_t n = 0;
    for (const MapBoundary& b : country.boundaries)
        for (const GeoPoint& p : b.points) {
            lon += p[0];
            lat += p[1];
            ++n;
        }
    if (n == 0)
        return false;
    out = {static_cast<float>(lon / n), static_cast<float>(lat / n)};
    return true;
}

std::vector<MapRect> daylight_rects(const MapViewport& view, MapVec origin, MapVec size, const SunPosition& sun)
{
    std::vector<MapRect> rects;
    const float rows = std::floor(size.y * view.zoom);
    const int count = rows > 180.0f ? static_cast<int>(rows) : 180;
    const float band = 179.8f / static_cast<float>(count);
    const float left = view.project(0.0, -180.0, origin).x;
    const float right = view.project(0.0, 180.0, origin).x;
    for (int k = 0; k < count; ++k) {
        const float top = 89.9f - static_cast<float>(k) * band;
        const float y0 = std::max(view.project(top, 0.0, origin).y, origin.y);
        const float y1 = std::min(view.project(top - band, 0.0, origin).y, origin.y + size.y);
        if (y1 <= y0)
            continue;
        const DaylightSpan span = daylight_span(top - band / 2.0f, sun);
        switch (span.kind) {
        case DaylightSpan::Kind::None:
            break;
        case DaylightSpan::Kind::Whole:
            rects.push_back({left, y0, right, y1});
            break;
        case DaylightSpan::Kind::One:
            rects.push_back({view.project(0.0, span.west, origin).x, y0, view.project(0.0, span.east, origin).x, y1});
            break;
        case DaylightSpan::Kind::Wrapped:
            rects.push_back({left, y0, view.project(0.0, span.east, origin).x, y1});
            rects.push_back({view.project(0.0, span.west, origin).x, y0, right, y1});
            break;
        }
    }
    return rects;
}

std::vector<MapLine> terminator_lines(const MapViewport& view, MapVec origin, const SunPosition& sun)
{
    const std::vector<GeoPoint> points = terminator_points(sun);
    std::vector<MapVec> screen;
    screen.reserve(points.size());
    for (const GeoPoint& p : points)
        screen.push_back(view.project(p[1], p[0], origin));
    std::vector<MapLine> lines;
    lines.reserve(screen.size());
    const float limit = view.map_width() / 2.0f;
    for (size_t k = 0; k < screen.size(); ++k) {
        const MapVec a = screen[k], b = screen[(k + 1) % screen.size()];
        if (std::fabs(a.x - b.x) < limit)
            lines.push_back({a, b});
    }
    return lines;
}

ClockTime clock_at(int64_t now, int64_t offset_seconds)
{
    const std::time_t t = static_cast<std::time_t>(now + offset_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return ClockTime{tm.tm_hour, tm.tm_min};
}
