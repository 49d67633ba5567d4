#pragma once
// The world map's data: country rings with their triangles, the ring edges as
// coastline or border arcs, and the thinned list of large cities, read from the
// Natural Earth GeoJSON files (1:110m admin-0 countries and populated places).
// Coordinates are degrees, longitude first, as in GeoJSON. No threads here: the
// loader (world/map_loader.h) calls these and publishes the result.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using GeoPoint = std::array<float, 2>; // longitude, latitude

// One polygon ring (outer ring or hole) of a country.
struct MapBoundary {
    std::vector<GeoPoint> points;    // vertices in file order, without the closing repetition
    std::vector<GeoPoint> triangles; // three points per triangle (triangulate_boundary)
};

struct CountryData {
    std::string name;                    // "NAME"
    std::string code;                    // "GU_A3"
    std::vector<MapBoundary> boundaries; // rings that kept at least 3 points
};

// One undirected ring edge: count 1 is a coastline, 2 or more a border shared by rings.
struct MapArc {
    std::array<GeoPoint, 2> points; // smaller longitude first (then smaller latitude)
    int count = 0;                  // ring edges, over all countries, with exactly these ends
};

struct MapPoint {
    std::string name;       // "NAME"
    std::string country;    // "ADM0NAME"
    double lat = 0.0;
    double lon = 0.0;
    int64_t population = 0; // "POP_MAX"
    bool capital = false;   // "FEATURECLA" is "Admin-0 capital"
};

// The key of the edge count: both ends, normalised as in MapArc, ordered lexicographically.
struct Segment {
    float x1, y1, x2, y2;
    static Segment of(GeoPoint a, GeoPoint b);
    bool operator<(const Segment& o) const;
};

struct CountryMap {
    std::vector<CountryData> countries; // in file order
    std::vector<MapArc> arcs;           // in Segment order
};

// Antarctica ("ATA"): its points south of this latitude are drawn at the pole, so
// the continent's fill reaches the map's bottom edge; its arcs keep the file's points.
constexpr float kAntarcticaCut = -60.0f;
constexpr const char* kAntarcticaCode = "ATA";

// Each country keeps its most populous cities, up to this many, plus every capital.
constexpr int kCitiesPerCountry = 4;

// Reads the countries file. A feature that is not well formed (wrong types, a
// coordinate that is not a finite number) is skipped with its edges; a ring with
// fewer than 3 distinct points gives no boundary and no edges. Invalid JSON or a
// root without "features" gives an empty map. Never throws.
CountryMap parse_countries(std::string_view text);

// Why a map file gave no countries or cities, in words for the window: empty,
// a web page instead of data, not valid JSON (cut short, for one), no feature
// list, or no feature that could be read.
std::string map_text_problem(std::string_view text);

// Reads the populated places and thins them (thin_cities). Features that are not
// well formed are skipped. Never throws.
std::vector<MapPoint> parse_cities(std::string_view text);

// Sorts by country (byte order), then population (largest first), and keeps per
// country the first kCitiesPerCountry cities and every further capital.
std::vector<MapPoint> thin_cities(std::vector<MapPoint> cities);

// Appends the ear-clipping triangulation of boundary.points to boundary.triangles.
// Bounded by n x n scans; a ring that cannot be clipped completely keeps the
// triangles found so far.
void triangulate_boundary(MapBoundary& boundary);
