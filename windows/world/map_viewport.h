#pragma once
// The map view's geometry, apart from drawing: the equirectangular projection
// with its vertical stretch, the fit to the canvas, pan limits, zoom about the
// mouse, and what each layer decides (which triangles and lines wrap round the
// date line, city dot sizes, the daylight bands and the day-night line on screen).
// Plain data and functions: no ImGui here, so tests drive them directly.
#include "world/map_data.h"
#include "world/sun.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct MapVec {
    float x = 0.0f, y = 0.0f;
};

struct MapRect {
    float x0, y0, x1, y1;
};

struct MapLine {
    MapVec a, b;
};

class MapViewport {
public:
    static constexpr float kMapWidth = 2070.0f;   // 360 degrees at zoom 1, x scale
    static constexpr float kBaseHeight = 1000.0f; // 180 degrees before the stretch, x scale
    static constexpr float kStretch = 1.15f;      // about the middle of the base height
    static constexpr float kOverhang = 75.0f;     // (kStretch - 1) / 2 x kBaseHeight: the poles beyond the base
    static constexpr float kMinZoom = 0.1f, kMaxZoom = 10.0f;
    static constexpr float kZoomPerNotch = 0.1f;

    float zoom = 1.0f;
    MapVec pan;              // pixels from the canvas origin
    bool first_frame = true; // the first drawn frame fits the map to the canvas
    float scale = 1.0f;      // the UI scale, set before each frame

    // Screen point of a latitude and longitude (degrees) on a canvas at `origin`.
    MapVec project(double lat, double lon, MapVec origin) const;
    float map_width() const { return kMapWidth * scale * zoom; } // on screen
    float map_height() const { return kBaseHeight * kStretch * scale * zoom; }

    // Once per frame, after the input: the whole height fits the canvas (the first
    // frame fits and centres; later the zoom is only kept at or above the fit), and
    // the map covers the canvas vertically and, when wide enough, horizontally.
    void fit(MapVec size);
    void drag(MapVec delta);
    // `notches` of the wheel with the mouse at `mouse`: the map point under the
    // mouse stays under it.
    void wheel(float notches, MapVec mouse, MapVec origin);
};

// Cities below this population are not drawn.
constexpr int64_t kCityMinPopulation = 1000000;
// Radius of a city dot at a zoom, in pixels.
float city_dot_radius(float zoom, float scale);
// A triangle any two of whose longitudes are 180 degrees or more apart crosses
// the date line the long way round: it is not filled.
bool triangle_wraps(GeoPoint a, GeoPoint b, GeoPoint c);
// The place of a country's name: the area-weighted centre of its largest ring (the
// projection being affine per axis, a centre in degrees is the centre on screen),
// so islands and overseas parts do not pull the name into the sea. Where that
// centre falls outside the country (a bent ring, or a hole such as an enclave),
// the middle of the widest stretch of the country on the centre's parallel.
// False without a ring of 3 or more points.
bool country_anchor(const CountryData& country, GeoPoint& out);
// The signed area of a ring in square degrees (positive when counter-clockwise).
double ring_area(const std::vector<GeoPoint>& ring);
// Whether `p` lies inside the country: inside an odd number of its rings, so a
// hole's inside is outside.
bool inside_country(const CountryData& country, GeoPoint p);

// The lit rectangles of the daylight layer over a canvas: latitude bands (one per
// screen row at least, 180 or more), each lit over its daylight span. Bands
// outside the canvas rows are left out.
std::vector<MapRect> daylight_rects(const MapViewport& view, MapVec origin, MapVec size, const SunPosition& sun);
// The day-night line as screen segments; a segment that would cross the map the
// long way (half the map's width or more) is left out.
std::vector<MapLine> terminator_lines(const MapViewport& view, MapVec origin, const SunPosition& sun);

// The city panel's rectangle on a canvas at `origin` of `size` (its top right corner).
MapRect info_panel_rect(MapVec origin, MapVec size, float scale);
inline constexpr float kPanelWidth = 320.0f, kPanelHeight = 145.0f, kPanelMargin = 15.0f; // x scale

// Hours and minutes of the clock at UTC `now` plus `offset_seconds`.
struct ClockTime {
    int hours = 0, minutes = 0;
};
ClockTime clock_at(int64_t now, int64_t offset_seconds);
