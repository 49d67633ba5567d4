/*
 * Maps latitude and longitude onto a zoomable, pannable rectangle and builds the pieces a world
 * map draws on it: country label anchors, daylight bands, the terminator line, a local clock and
 * the info panel's box. MapViewport holds zoom and pan; project turns a geographic point into
 * screen space, while drag and wheel change pan and zoom and fit then pulls them back so the map
 * fills the view. The free functions take the viewport and screen origin and return screen-space
 * rectangles or lines, so they must be rebuilt whenever zoom, pan or the view's size changes.
 * GeoPoint keeps longitude in [0] and latitude in [1].
 */
#include "windows/world/map_viewport.h"

#include <algorithm>
#include <cmath>
#include <ctime>

MapVec MapViewport::project(double lat, double lon, MapVec origin) const
{
    const float w = kMapWidth * scale, h = kBaseHeight * scale;
    const float fx = static_cast<float>((lon + 180.0) / 360.0);
    const float fy = static_cast<float>((90.0 - lat) / 180.0);
    // Longitude maps linearly across the width; the vertical offset is stretched by kStretch about
    // the map's middle row, so the equator stays put while the poles move out.
    return MapVec{origin.x + pan.x + zoom * w * fx, origin.y + pan.y + zoom * ((fy * h - h / 2.0f) * kStretch + h / 2.0f)};
}

void MapViewport::fit(MapVec size)
{
    const float w = kMapWidth * scale;
    // The zoom at which the stretched map height exactly fills size.y; zoom is never left below
    // it, so no empty band shows above or below the map.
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
    // A map narrower than the view is centred; a wider one is clamped between excess (negative)
    // and 0, so neither side edge can come inside the view.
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
    // Keeps the map point under the mouse fixed: with zoom 1 to 2, grow is 1 and a point 100 px
    // right of the map's left edge moves pan 100 px left, landing back under the cursor.
    pan.x -= (mouse.x - origin.x - pan.x) * grow;
    pan.y -= (mouse.y - origin.y - pan.y) * grow;
    zoom = next;
}

float city_dot_radius(float zoom, float scale)
{
    // Grows with sqrt(zoom), and faster past zoom 1; at scale 1 and zoom 4 this is 4 × 4^0.3 ≈
    // 6.1, then capped at 12 × scale and floored at 1.5.
    float r = 2.0f * scale * std::sqrt(zoom);
    if (zoom > 1.0f)
        r *= std::pow(zoom, 0.3f);
    r = std::min(r, 12.0f * scale);
    return r < 1.5f ? 1.5f : r;
}

bool triangle_wraps(GeoPoint a, GeoPoint b, GeoPoint c)
{
    // An edge spanning 180 degrees of longitude or more is taken as crossing the ±180 seam.
    return std::fabs(a[0] - b[0]) >= 180.0f || std::fabs(b[0] - c[0]) >= 180.0f || std::fabs(a[0] - c[0]) >= 180.0f;
}

double ring_area(const std::vector<GeoPoint>& ring)
{
    double twice = 0.0;
    for (size_t i = 0, n = ring.size(); i < n; ++i) {
        const GeoPoint& a = ring[i];
        const GeoPoint& b = ring[(i + 1) % n];
        // Shoelace sum in degrees; the sign follows the ring's winding, so callers needing a size
        // take its absolute value.
        twice += (double)a[0] * b[1] - (double)b[0] * a[1];
    }
    return twice / 2.0;
}

namespace {

bool inside_ring(const std::vector<GeoPoint>& ring, double x, double y)
{
    bool inside = false;
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const double xi = ring[i][0], yi = ring[i][1], xj = ring[j][0], yj = ring[j][1];
        // Even-odd ray cast to the right of the point; the crossing test guarantees yi != yj, so
        // the division cannot be by zero.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

// The area-weighted centre of a ring; its vertex mean when the area vanishes.
GeoPoint ring_centre(const std::vector<GeoPoint>& ring)
{
    double cx = 0.0, cy = 0.0, twice = 0.0;
    for (size_t i = 0, n = ring.size(); i < n; ++i) {
        const GeoPoint& a = ring[i];
        const GeoPoint& b = ring[(i + 1) % n];
        const double cross = (double)a[0] * b[1] - (double)b[0] * a[1];
        twice += cross;
        cx += ((double)a[0] + b[0]) * cross;
        cy += ((double)a[1] + b[1]) * cross;
    }
    // A ring whose vertices lie on one line has no area, and the centroid formula would divide by
    // zero.
    if (std::fabs(twice) < 1e-12) {
        double mx = 0.0, my = 0.0;
        for (const GeoPoint& p : ring) {
            mx += p[0];
            my += p[1];
        }
        return {static_cast<float>(mx / ring.size()), static_cast<float>(my / ring.size())};
    }
    return {static_cast<float>(cx / (3.0 * twice)), static_cast<float>(cy / (3.0 * twice))};
}

// The middle of the widest stretch of the country along latitude `y` that lies in
// `ring`; false when the parallel misses it.
bool widest_stretch(const CountryData& country, const std::vector<GeoPoint>& ring, double y, GeoPoint& out)
{
    std::vector<double> xs;
    for (const MapBoundary& b : country.boundaries)
        for (size_t i = 0, j = b.points.size() - 1; i < b.points.size(); j = i++) {
            const double xi = b.points[i][0], yi = b.points[i][1], xj = b.points[j][0], yj = b.points[j][1];
            if ((yi > y) != (yj > y))
                xs.push_back((xj - xi) * (y - yi) / (yj - yi) + xi);
        }
    // Sorted crossings pair up (0–1, 2–3, …) into the spans that lie inside under the even-odd
    // rule; an unpaired last crossing is ignored.
    std::sort(xs.begin(), xs.end());
    double best = -1.0;
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
        const double mid = (xs[k] + xs[k + 1]) / 2.0;
        // The midpoint must fall in the given ring so that a span of another island or a hole is
        // not chosen.
        if (xs[k + 1] - xs[k] > best && inside_ring(ring, mid, y)) {
            best = xs[k + 1] - xs[k];
            out = {static_cast<float>(mid), static_cast<float>(y)};
        }
    }
    return best >= 0.0;
}

} // namespace

bool inside_country(const CountryData& country, GeoPoint p)
{
    bool inside = false;
    for (const MapBoundary& b : country.boundaries)
        if (b.points.size() >= 3 && inside_ring(b.points, p[0], p[1]))
            inside = !inside;
    return inside;
}

bool country_anchor(const CountryData& country, GeoPoint& out)
{
    const MapBoundary* largest = nullptr;
    double largest_area = 0.0;
    for (const MapBoundary& b : country.boundaries) {
        const double area = std::fabs(ring_area(b.points));
        if (b.points.size() >= 3 && (!largest || area > largest_area)) {
            largest = &b;
            largest_area = area;
        }
    }
    if (!largest)
        return false;
    // The centroid can lie outside the country, as in a crescent or over a hole; then the widest
    // inside stretch on that latitude is used, and if none is found the centroid is kept. False
    // comes only when no ring has three points.
    out = ring_centre(largest->points);
    if (inside_country(country, out))
        return true;
    GeoPoint stretch{};
    if (widest_stretch(country, largest->points, out[1], stretch))
        out = stretch;
    return true;
}

std::vector<MapRect> daylight_rects(const MapViewport& view, MapVec origin, MapVec size, const SunPosition& sun)
{
    std::vector<MapRect> rects;
    const float rows = std::floor(size.y * view.zoom);
    // One band per pixel row of size.y × zoom, at least 180; with size.y 400 and zoom 1 that gives
    // 400 bands of 0.4495 degrees each.
    const int count = rows > 180.0f ? static_cast<int>(rows) : 180;
    const float band = 179.8f / static_cast<float>(count);
    const float left = view.project(0.0, -180.0, origin).x;
    const float right = view.project(0.0, 180.0, origin).x;
    for (int k = 0; k < count; ++k) {
        const float top = 89.9f - static_cast<float>(k) * band;
        const float y0 = std::max(view.project(top, 0.0, origin).y, origin.y);
        // Bands are clipped to the view vertically and skipped once nothing is left of them.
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
            // Daylight crossing the ±180 seam is split into a piece from the left edge to its east
            // end and one from its west end to the right edge.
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
        // Segments spanning half of map_width() or more jump across the seam and are dropped.
        if (std::fabs(a.x - b.x) < limit)
            lines.push_back({a, b});
    }
    return lines;
}

ClockTime clock_at(int64_t now, int64_t offset_seconds)
{
    const std::time_t t = static_cast<std::time_t>(now + offset_seconds);
    std::tm tm{};
    // Broken-down UTC time of the shifted instant, so the offset alone selects the local zone;
    // gmtime_r is the POSIX reentrant form.
    gmtime_r(&t, &tm);
    return ClockTime{tm.tm_hour, tm.tm_min};
}

MapRect info_panel_rect(MapVec origin, MapVec size, float scale)
{
    // Anchored at the top right corner, inset by the margin from both the right and top edges, all
    // in scaled units.
    const float x0 = origin.x + size.x - (kPanelWidth + kPanelMargin) * scale;
    const float y0 = origin.y + kPanelMargin * scale;
    return MapRect{x0, y0, x0 + kPanelWidth * scale, y0 + kPanelHeight * scale};
}
