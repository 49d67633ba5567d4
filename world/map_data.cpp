/*
 * Turns GeoJSON feature collections into country rings with triangles, shared-edge arcs and a
 * thinned city list. Parsing never throws: the JSON is read in non-throwing mode, and the
 * per-feature readers throw Malformed on any missing or ill-typed member, which the loops in
 * parse_countries and parse_cities catch to skip only that feature. Each ring is cleaned of
 * repeated points, its edges are collected and it is triangulated by ear clipping. Edges are
 * counted across all countries in an ordered map keyed by Segment, so an edge used by two rings
 * becomes a border arc.
 */
#include "world/map_data.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

using json = nlohmann::json;

namespace {

// Tolerance in degrees for treating two ring points as the same, applied to each coordinate
// separately.
constexpr float kSamePointEps = 1e-7f;

// A feature that cannot be read as a whole; caught per feature.
struct Malformed : std::runtime_error {
    Malformed() : std::runtime_error("malformed feature") {}
};

// Throws both when the container is not an object and when the key is absent, so lookups can be
// chained without checking types first.
const json& member(const json& object, const char* key)
{
    if (!object.is_object())
        throw Malformed();
    const auto it = object.find(key);
    if (it == object.end())
        throw Malformed();
    return *it;
}

const std::string& string_member(const json& object, const char* key)
{
    const json& value = member(object, key);
    if (!value.is_string())
        throw Malformed();
    return value.get_ref<const std::string&>();
}

const json& array_member(const json& object, const char* key)
{
    const json& value = member(object, key);
    if (!value.is_array())
        throw Malformed();
    return value;
}

double finite_number(const json& value)
{
    if (!value.is_number())
        throw Malformed();
    const double v = value.get<double>();
    // The float check rejects doubles that are finite but overflow when narrowed, such as 1e300,
    // because points are stored as floats.
    if (!std::isfinite(v) || !std::isfinite(static_cast<float>(v)))
        throw Malformed();
    return v;
}

// [longitude, latitude, ...] as floats; further elements are ignored.
GeoPoint position(const json& value)
{
    if (!value.is_array() || value.size() < 2)
        throw Malformed();
    return {static_cast<float>(finite_number(value[0])), static_cast<float>(finite_number(value[1]))};
}

// Inclusive compares with <=, otherwise <. Two points exactly 1e-7 apart are merged as duplicates
// but are not taken as the ring's closing repetition.
bool within(GeoPoint a, GeoPoint b, bool inclusive)
{
    const float dx = std::fabs(a[0] - b[0]), dy = std::fabs(a[1] - b[1]);
    return inclusive ? dx <= kSamePointEps && dy <= kSamePointEps : dx < kSamePointEps && dy < kSamePointEps;
}

// One ring: consecutive duplicates and the closing repetition dropped; with at
// least 3 points its edges go to `edges` and it is triangulated.
MapBoundary read_ring(const json& ring, std::vector<Segment>& edges)
{
    if (!ring.is_array())
        throw Malformed();
    MapBoundary b;
    b.points.reserve(ring.size());
    for (const json& pos : ring) {
        const GeoPoint p = position(pos);
        // Compares with the last kept point, not the last one read, so a run of near-equal points
        // collapses to its first.
        if (b.points.empty() || !within(p, b.points.back(), true))
            b.points.push_back(p);
    }
    // Trace for [A,B,A]: all three are kept, the last equals the first and is dropped, leaving two
    // points, so the ring adds no edges and no triangles.
    if (b.points.size() > 2 && within(b.points.back(), b.points.front(), false))
        b.points.pop_back();
    const size_t n = b.points.size();
    // A ring this short is returned without triangles, and read_country leaves it out of the
    // boundaries.
    if (n < 3)
        return b;
    // Includes the edge from the last point back to the first. Segment::of orders both ends, so
    // the same edge walked in either direction gives one key.
    for (size_t i = 0; i < n; ++i)
        edges.push_back(Segment::of(b.points[i], b.points[(i + 1) % n]));
    triangulate_boundary(b);
    return b;
}

// The rings of a Polygon or MultiPolygon geometry, each a boundary of its own;
// other geometry types have none.
std::vector<MapBoundary> read_geometry(const json& geometry, std::vector<Segment>& edges)
{
    std::vector<MapBoundary> rings;
    // A null geometry gives a country with no rings rather than a malformed feature.
    if (geometry.is_null())
        return rings;
    const std::string& type = string_member(geometry, "type");
    // Each ring, holes included, becomes a separate boundary. Any other type gives no rings and no
    // error.
    if (type == "Polygon") {
        for (const json& ring : array_member(geometry, "coordinates"))
            rings.push_back(read_ring(ring, edges));
    } else if (type == "MultiPolygon") {
        for (const json& polygon : array_member(geometry, "coordinates")) {
            if (!polygon.is_array())
                throw Malformed();
            for (const json& ring : polygon)
                rings.push_back(read_ring(ring, edges));
        }
    }
    return rings;
}

CountryData read_country(const json& feature, std::vector<Segment>& edges)
{
    const json& properties = member(feature, "properties");
    CountryData country;
    country.name = string_member(properties, "NAME");
    country.code = string_member(properties, "GU_A3");
    // The geometry member is optional: when it is absent or null, the country is kept with no
    // rings.
    const auto geometry = feature.find("geometry");
    std::vector<MapBoundary> rings =
        geometry == feature.end() ? std::vector<MapBoundary>{} : read_geometry(*geometry, edges);
    const bool antarctica = country.code == kAntarcticaCode;
    for (MapBoundary& ring : rings) {
        if (ring.points.size() < 3)
            continue;
        // Moves points below the cut to -90 and triangulates again from the moved points; the
        // edges already collected keep the file's coordinates.
        if (antarctica) {
            for (GeoPoint& p : ring.points)
                if (p[1] < kAntarcticaCut)
                    p[1] = -90.0f;
            // triangulate_boundary appends, so the old triangles are dropped first.
            ring.triangles.clear();
            triangulate_boundary(ring);
        }
        country.boundaries.push_back(std::move(ring));
    }
    return country;
}

MapPoint read_city(const json& feature)
{
    const json& properties = member(feature, "properties");
    MapPoint city;
    city.name = string_member(properties, "NAME");
    city.country = string_member(properties, "ADM0NAME");
    const json& population = member(properties, "POP_MAX");
    // Integer values are read exactly. Other numbers go through finite_number and are truncated
    // toward zero, e.g. 1234.9 becomes 1234.
    if (population.is_number_integer())
        city.population = population.get<int64_t>();
    else
        city.population = static_cast<int64_t>(finite_number(population));
    const auto feature_class = properties.find("FEATURECLA");
    // A missing or non-string FEATURECLA only means the city is not a capital; the feature is
    // still read.
    city.capital = feature_class != properties.end() && feature_class->is_string() &&
                   feature_class->get_ref<const std::string&>() == "Admin-0 capital";
    // Unlike a country, a city needs a geometry object with at least two coordinates, or the
    // feature is skipped.
    const json& coordinates = array_member(member(feature, "geometry"), "coordinates");
    if (coordinates.size() < 2)
        throw Malformed();
    city.lon = finite_number(coordinates[0]);
    city.lat = finite_number(coordinates[1]);
    return city;
}

// The "features" array of a parsed file, or null when there is none.
const json* features_of(const json& root)
{
    if (!root.is_object())
        return nullptr;
    const auto it = root.find("features");
    return it != root.end() && it->is_array() ? &*it : nullptr;
}

json parse_json(std::string_view text)
{
    // With exceptions off, bad text yields a discarded value, which is not an object, so
    // features_of returns null for it.
    return json::parse(text.begin(), text.end(), nullptr, false); // discarded value on error
}

} // namespace

Segment Segment::of(GeoPoint a, GeoPoint b)
{
    // Orders the ends by longitude, then latitude, e.g. (10,5)-(3,7) becomes (3,7)-(10,5).
    // Equality here is exact, with no tolerance.
    if (b[0] < a[0] || (b[0] == a[0] && b[1] < a[1]))
        std::swap(a, b);
    return Segment{a[0], a[1], b[0], b[1]};
}

// An exact lexicographic order: edges whose ends differ by any amount are distinct keys, so a
// shared border counts 2 only when both rings hold exactly equal coordinates.
bool Segment::operator<(const Segment& o) const
{
    if (x1 != o.x1)
        return x1 < o.x1;
    if (y1 != o.y1)
        return y1 < o.y1;
    if (x2 != o.x2)
        return x2 < o.x2;
    return y2 < o.y2;
}

CountryMap parse_countries(std::string_view text)
{
    CountryMap out;
    const json root = parse_json(text);
    const json* features = features_of(root);
    if (!features)
        return out;
    std::map<Segment, int> edge_count;
    std::vector<Segment> edges;
    for (const json& feature : *features) {
        // edges holds only the current feature's edges, and they are counted only after the whole
        // feature was read. A feature that throws midway therefore contributes none of the edges
        // it had already collected.
        edges.clear();
        try {
            out.countries.push_back(read_country(feature, edges));
        } catch (const std::exception&) {
            continue; // the feature and its edges are left out
        }
        for (const Segment& e : edges)
            ++edge_count[e];
    }
    out.arcs.reserve(edge_count.size());
    // The map iterates in Segment order, so the arcs come out sorted; e.g. an edge used by two
    // neighbouring countries gets count 2.
    for (const auto& [seg, count] : edge_count)
        out.arcs.push_back(MapArc{{GeoPoint{seg.x1, seg.y1}, GeoPoint{seg.x2, seg.y2}}, count});
    return out;
}

std::string map_text_problem(std::string_view text)
{
    // Text made only of whitespace is reported as empty.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return "the download was empty";
    // A leading '<' is taken as markup, before any JSON parse is tried.
    if (text[first] == '<')
        return "the server sent a web page, not map data";
    const json root = parse_json(text);
    if (root.is_discarded())
        return "the map data is cut short or damaged (not valid JSON)";
    if (!features_of(root))
        return "the map data holds no feature list";
    // Reached when the JSON and its feature list are sound, which assumes the caller already found
    // that no feature could be read.
    return "no feature of the map data could be read";
}

std::vector<MapPoint> parse_cities(std::string_view text)
{
    std::vector<MapPoint> cities;
    const json root = parse_json(text);
    const json* features = features_of(root);
    if (!features)
        return cities;
    for (const json& feature : *features) {
        // A city that cannot be read is dropped without a message.
        try {
            cities.push_back(read_city(feature));
        } catch (const std::exception&) {
        }
    }
    return thin_cities(std::move(cities));
}

std::vector<MapPoint> thin_cities(std::vector<MapPoint> cities)
{
    // A stable sort, so cities with equal country and population keep their file order.
    std::stable_sort(cities.begin(), cities.end(), [](const MapPoint& a, const MapPoint& b) {
        if (a.country != b.country)
            return a.country < b.country;
        return a.population > b.population;
    });
    std::vector<MapPoint> kept;
    const std::string* current = nullptr;
    int count = 0;
    for (MapPoint& city : cities) {
        // Trace with a limit of 4: in a country with six cities whose sixth is its capital, the
        // first four are kept, the fifth is skipped and the capital is kept. Capitals among the
        // first four use up places.
        if (!current || city.country != *current) {
            current = &city.country;
            count = 0;
        } else if (count >= kCitiesPerCountry && !city.capital) {
            continue;
        }
        ++count;
        kept.push_back(std::move(city));
        // Repointed after every push, because the move empties the source string and a push may
        // move kept's storage.
        current = &kept.back().country;
    }
    return kept;
}

// ---- Ear clipping ----------------------------------------------------------------

namespace {

// Turns whose cross product is smaller than this count as straight, so collinear vertices are
// never clipped as ears.
constexpr float kConvexEps = 1e-7f;
// in_triangle divides by l, so below this the containment test is skipped and the vertex is
// clipped as it stands.
constexpr float kDegenerateEps = 1e-6f;

// Whether p lies inside triangle (a, b, c) or on its edges, by barycentric weights.
bool in_triangle(GeoPoint p, GeoPoint a, GeoPoint b, GeoPoint c, float l)
{
    const float u = p[0] - c[0];
    const float w1 = ((b[1] - c[1]) * u + (c[0] - b[0]) * (p[1] - c[1])) / l;
    const float w2 = ((c[1] - a[1]) * u + (a[0] - c[0]) * (p[1] - c[1])) / l;
    return w1 >= 0.0f && w2 >= 0.0f && 1.0f - w1 - w2 >= 0.0f;
}

} // namespace

void triangulate_boundary(MapBoundary& boundary)
{
    const std::vector<GeoPoint>& pts = boundary.points;
    const size_t n = pts.size();
    if (n <= 2)
        return;
    // Shoelace sum in double, positive for counter-clockwise rings. E.g. (0,0),(1,0),(1,1),(0,1)
    // gives 2. A zero area makes ccw false.
    double area2 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const GeoPoint& a = pts[i];
        const GeoPoint& b = pts[(i + 1) % n];
        area2 += static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1];
    }
    const bool ccw = area2 > 0.0;

    std::vector<size_t> remaining(n);
    for (size_t i = 0; i < n; ++i)
        remaining[i] = i;
    // A ring of n points clipped completely yields n-2 triangles of three points each.
    boundary.triangles.reserve(boundary.triangles.size() + 3 * (n - 2));
    // Walk round the ring and clip each ear met. After a clip the walk goes on at the
    // previous vertex (the only ones whose triangles changed are the two neighbours);
    // a full round without an ear means no vertex can be clipped any more (nothing
    // changes between rounds), so the walk stops there.
    size_t j = 0;
    size_t since_clip = 0;
    while (remaining.size() > 2 && since_clip < remaining.size()) {
        const size_t m = remaining.size();
        // j can run past the end after a skip or an erase, so it is wrapped to the current size.
        j %= m;
        const size_t ip = remaining[(j + m - 1) % m], ic = remaining[j], in = remaining[(j + 1) % m];
        const GeoPoint prev = pts[ip], cur = pts[ic], next = pts[in];
        // Cross product of prev->cur and prev->next: its sign must match the ring's orientation
        // for cur to be a convex corner.
        const float h = (cur[0] - prev[0]) * (next[1] - prev[1]) - (next[0] - prev[0]) * (cur[1] - prev[1]);
        bool ear = std::fabs(h) >= kConvexEps && (ccw ? h > 0.0f : h < 0.0f);
        if (ear) {
            const float l = (cur[1] - next[1]) * (prev[0] - next[0]) + (prev[1] - next[1]) * (next[0] - cur[0]);
            if (std::fabs(l) >= kDegenerateEps) {
                for (size_t k = 0; k < m && ear; ++k) {
                    const size_t v = remaining[k];
                    if (v != ip && v != ic && v != in && in_triangle(pts[v], prev, cur, next, l))
                        ear = false;
                }
            }
        }
        if (!ear) {
            ++j;
            ++since_clip;
            continue;
        }
        boundary.triangles.push_back(prev);
        boundary.triangles.push_back(cur);
        boundary.triangles.push_back(next);
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(j));
        // At j=0 the walk stays at index 0, which now holds the former next vertex rather than the
        // previous one.
        j = j == 0 ? 0 : j - 1;
        since_clip = 0;
    }
}
