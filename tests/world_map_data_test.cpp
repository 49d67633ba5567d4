// ctest-libs: world
// ctest-labels: asan
// Reading the map files: rings, shared-edge arcs, ear clipping, the Antarctica
// rule, city thinning, malformed features, and the genuine Natural Earth files.
#include "world/map_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads a file below Z_TEST_SOURCE_DIR byte for byte; if the file cannot be opened the iterator
// range is empty and an empty string comes back, which the tests that use it check for first.
std::string read_file(const std::string& relative)
{
    std::ifstream in(std::string(Z_TEST_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes each point as [lon,lat] through a stream with default precision (six significant digits),
// which is enough for the integer and short decimal coordinates these tests use.
std::string ring_json(const std::vector<GeoPoint>& ring)
{
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < ring.size(); ++i)
        out << (i ? "," : "") << "[" << ring[i][0] << "," << ring[i][1] << "]";
    out << "]";
    return out.str();
}

// Builds a Feature whose Polygon holds exactly one ring (the outer one) with NAME and GU_A3
// properties; name and code are pasted in unescaped, so they must hold no quote or backslash.
std::string polygon_feature(const std::string& name, const std::string& code, const std::vector<GeoPoint>& ring)
{
    return R"({"type":"Feature","properties":{"NAME":")" + name + R"(","GU_A3":")" + code +
           R"("},"geometry":{"type":"Polygon","coordinates":[)" + ring_json(ring) + "]}}";
}

std::string collection(const std::vector<std::string>& features)
{
    // Features are joined with commas, so an empty list gives a valid collection with an empty
    // features array.
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (size_t i = 0; i < features.size(); ++i)
        out += (i ? "," : "") + features[i];
    return out + "]}";
}

// Shoelace formula with the index wrapped by modulo so the last point closes back to the first,
// and fabs so either orientation gives a positive area. For kSquare the cross terms are 0, 100,
// 100 and 0, so the sum is 200 and the area is 100.
double ring_area(const std::vector<GeoPoint>& pts)
{
    double a = 0.0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const auto& p = pts[i];
        const auto& q = pts[(i + 1) % pts.size()];
        // Products are taken in double so large float coordinates lose no precision before they
        // are subtracted.
        a += (double)p[0] * q[1] - (double)q[0] * p[1];
    }
    return std::fabs(a) / 2.0;
}

// Reads the flat list three points at a time and ignores one or two trailing points. Each
// triangle's area is absolute, so overlapping or reversed triangles add up instead of cancelling,
// and a match with the ring's area shows a real tiling.
double triangles_area(const std::vector<GeoPoint>& tri)
{
    double a = 0.0;
    for (size_t i = 0; i + 2 < tri.size(); i += 3)
        a += ring_area({tri[i], tri[i + 1], tri[i + 2]});
    return a;
}

// Whether two edges of the ring cross (a few rings of the real file do).
bool self_intersects(const std::vector<GeoPoint>& r)
{
    // Cross product of p->q and p->t; its sign says which side of the line through p and q the
    // point t lies on.
    auto orient = [](GeoPoint p, GeoPoint q, GeoPoint t) {
        return ((double)q[0] - p[0]) * ((double)t[1] - p[1]) - ((double)q[1] - p[1]) * ((double)t[0] - p[0]);
    };
    const size_t n = r.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 2; j < n; ++j) {
            // The first and last edges are also neighbours, joined through the wrap-around, so
            // that pair is skipped too.
            if (i == 0 && j == n - 1)
                continue;
            const GeoPoint a = r[i], b = r[(i + 1) % n], c = r[j], d = r[(j + 1) % n];
            // Both products must be strictly negative: edges that only touch, or lie on one line,
            // are not counted as crossing.
            if (orient(a, b, c) * orient(a, b, d) < 0 && orient(c, d, a) * orient(c, d, b) < 0)
                return true;
        }
    return false;
}

// Takes the points by value and moves them in, so the boundary starts with no triangles before
// triangulate_boundary runs.
MapBoundary triangulated(std::vector<GeoPoint> points)
{
    MapBoundary b;
    b.points = std::move(points);
    triangulate_boundary(b);
    return b;
}

// Counter-clockwise 10 by 10 square: area 100, two triangles.
const std::vector<GeoPoint> kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};

} // namespace

// ---- Ear clipping ------------------------------------------------------------------

TEST(Triangulation, SquareEitherOrientationLShapeAndCollinear)
{
    struct Case {
        const char* what;
        std::vector<GeoPoint> ring;
        size_t triangles;
    };
    const std::vector<Case> cases = {
        {"square, counter-clockwise", kSquare, 2},
        {"square, clockwise", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, 2},
        {"L shape", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 4},
        {"L shape, clockwise", {{0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}, {0, 0}}, 4},
        {"collinear", {{0, 0}, {1, 1}, {2, 2}}, 0},
        {"two points", {{0, 0}, {1, 1}}, 0},
    };
    for (const Case& c : cases) {
        const MapBoundary b = triangulated(c.ring);
        // triangles is a flat list of vertices, three per triangle.
        ASSERT_EQ(b.triangles.size() % 3, 0u) << c.what;
        // An n-point simple ring gives n - 2 triangles: 4 points give 2 and the L's 6 points give
        // 4. The collinear ring has zero area and gives none.
        EXPECT_EQ(b.triangles.size() / 3, c.triangles) << c.what;
        if (c.triangles > 0) { // the triangles tile the ring: nothing outside it (the notch) is covered
            EXPECT_NEAR(triangles_area(b.triangles), ring_area(c.ring), 1e-6) << c.what;
        }
    }
}

// triangulate_boundary adds to the list instead of replacing it: 3 points already there plus 6 for
// the square's two triangles make 9.
TEST(Triangulation, AppendsToExistingTriangles)
{
    MapBoundary b;
    b.points = kSquare;
    b.triangles = {{1, 1}, {2, 2}, {3, 3}};
    triangulate_boundary(b);
    EXPECT_EQ(b.triangles.size(), 9u);
}

// ---- Rings and arcs --------------------------------------------------------------

TEST(Countries, ClosingRepetitionAndTooShortRings)
{
    // The closing repetition is dropped, so "Closed" keeps 4 of its 5 points. "TWO" is left with 2
    // points, too few for a ring. "Duplicates" keeps (0,0), (4,0) and (4,4) once its repeated
    // points are removed.
    const std::string text = collection({
        polygon_feature("Closed", "CLS", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}),
        polygon_feature("Triangle closed to 2 points", "TWO", {{0, 0}, {5, 5}, {0, 0}}),
        polygon_feature("Duplicates", "DUP", {{0, 0}, {0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 0}}),
    });
    const CountryMap map = parse_countries(text);
    ASSERT_EQ(map.countries.size(), 3u);
    ASSERT_EQ(map.countries[0].boundaries.size(), 1u);
    EXPECT_EQ(map.countries[0].boundaries[0].points.size(), 4u);
    EXPECT_EQ(map.countries[0].boundaries[0].triangles.size(), 6u);
    EXPECT_TRUE(map.countries[1].boundaries.empty()); // kept as a country, without a boundary
    ASSERT_EQ(map.countries[2].boundaries.size(), 1u);
    EXPECT_EQ(map.countries[2].boundaries[0].points.size(), 3u);
    EXPECT_EQ(map.arcs.size(), 4u + 3u); // the short ring adds no edges
}

// The arc count is 10: the two squares have 8 edges, but the shared one counts once, which leaves
// 7, and the island adds 3.
TEST(Countries, SharedEdgeInEitherDirectionIsOneBorderArc)
{
    // Two squares side by side: A walks the shared edge (10,0)->(10,10) upwards,
    // B walks it downwards.
    const std::string text = collection({
        polygon_feature("A", "AAA", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
        polygon_feature("B", "BBB", {{10, 0}, {10, 10}, {20, 10}, {20, 0}}),
        polygon_feature("Island", "ISL", {{40, 40}, {42, 40}, {41, 42}}),
    });
    const CountryMap map = parse_countries(text);
    ASSERT_EQ(map.arcs.size(), 4u + 3u + 3u);
    int borders = 0;
    for (const MapArc& arc : map.arcs) {
        // Each arc stores its ends in lexicographic order, longitude first and then latitude, so
        // both walking directions land on the same arc.
        EXPECT_TRUE(arc.points[0][0] < arc.points[1][0] ||
                    (arc.points[0][0] == arc.points[1][0] && arc.points[0][1] <= arc.points[1][1]));
        // count is the number of rings that walk the edge; 2 marks a border between countries.
        if (arc.count == 2) {
            ++borders;
            EXPECT_EQ(arc.points[0], (GeoPoint{10, 0}));
            EXPECT_EQ(arc.points[1], (GeoPoint{10, 10}));
        } else {
            EXPECT_EQ(arc.count, 1);
        }
    }
    EXPECT_EQ(borders, 1);
    // Strictly increasing as well, which also shows that no arc appears twice.
    for (size_t i = 1; i < map.arcs.size(); ++i) // in Segment order
        EXPECT_TRUE(Segment::of(map.arcs[i - 1].points[0], map.arcs[i - 1].points[1]) <
                    Segment::of(map.arcs[i].points[0], map.arcs[i].points[1]));
}

// The ATA ring's southern corners are moved to the pole in the boundary only. Arcs keep the
// coordinates from the file, so ATA's southern edge is still shared with "Other" as one border
// arc.
TEST(Countries, AntarcticaReachesThePoleButItsArcsKeepTheFile)
{
    const std::string text = collection({
        polygon_feature("Antarctica", "ATA", {{-10, -70}, {10, -70}, {10, -59}, {-10, -59}}),
        polygon_feature("Other", "OTH", {{-10, -70}, {10, -70}, {0, -65}}),
    });
    const CountryMap map = parse_countries(text);
    ASSERT_EQ(map.countries.size(), 2u);
    const MapBoundary& ata = map.countries[0].boundaries.at(0);
    EXPECT_EQ(ata.points[0][1], -90.0f);
    EXPECT_EQ(ata.points[1][1], -90.0f);
    EXPECT_EQ(ata.points[2][1], -59.0f);
    // After the move the rectangle is 20 degrees wide and reaches from -90 to -59, so its area is
    // 20 x 31 = 620.
    EXPECT_NEAR(triangles_area(ata.triangles), 20.0 * 31.0, 1e-3); // triangulated again at the pole
    EXPECT_EQ(map.countries[1].boundaries.at(0).points[0][1], -70.0f); // only "ATA" is moved
    bool arc_at_70 = false;
    for (const MapArc& arc : map.arcs) {
        EXPECT_NE(arc.points[0][1], -90.0f);
        EXPECT_NE(arc.points[1][1], -90.0f);
        arc_at_70 = arc_at_70 || (arc.points[0] == GeoPoint{-10, -70} && arc.points[1] == GeoPoint{10, -70});
    }
    EXPECT_TRUE(arc_at_70);
}

// Point and null geometries still give a country, with no boundary. The MultiPolygon's two
// polygons give three rings, because the second polygon has an inner ring.
TEST(Countries, GeometryKinds)
{
    const std::string text = collection({
        R"({"properties":{"NAME":"Dot","GU_A3":"DOT"},"geometry":{"type":"Point","coordinates":[1,2]}})",
        R"({"properties":{"NAME":"Nowhere","GU_A3":"NOW"},"geometry":null})",
        R"({"properties":{"NAME":"Two","GU_A3":"TWO"},"geometry":{"type":"MultiPolygon","coordinates":[)"
        R"([[[0,0],[1,0],[1,1]]],[[[5,5],[6,5],[6,6]],[[5.2,5.1],[5.8,5.1],[5.8,5.7]]]]}})",
    });
    const CountryMap map = parse_countries(text);
    ASSERT_EQ(map.countries.size(), 3u);
    EXPECT_TRUE(map.countries[0].boundaries.empty());
    EXPECT_TRUE(map.countries[1].boundaries.empty());
    EXPECT_EQ(map.countries[2].boundaries.size(), 3u); // the hole is a boundary of its own
}

TEST(Countries, MalformedFeaturesAreSkippedOneByOne)
{
    // Each bad feature sits between two identical good squares, so the test shows both that the
    // bad one is dropped and that reading goes on after it.
    const std::string good = polygon_feature("Good", "GOD", kSquare);
    const std::vector<std::string> bad = {
        R"({"properties":{"NAME":7,"GU_A3":"BAD"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]}})",
        R"({"properties":{"GU_A3":"BAD"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]}})",
        R"({"properties":"none","geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]}})",
        R"({"properties":{"NAME":"B","GU_A3":"BAD"},"geometry":{"type":"Polygon","coordinates":"x"}})",
        R"({"properties":{"NAME":"B","GU_A3":"BAD"},"geometry":{"type":"Polygon","coordinates":[[[0,0],["a",0],[1,1]]]}})",
        R"({"properties":{"NAME":"B","GU_A3":"BAD"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1],[1,1]]]}})",
        R"({"properties":{"NAME":"B","GU_A3":"BAD"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1e39,0],[1,1]]]}})",
        R"({"properties":{"NAME":"B","GU_A3":"BAD"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[null,0],[1,1]]]}})",
        R"({"properties":{"NAME":"B","GU_A3":"BAD"},"geometry":{"type":"MultiPolygon","coordinates":[5]}})",
        R"({"properties":{"NAME":"B","GU_A3":"BAD"},"geometry":{"type":7}})",
        R"("not an object")",
    };
    for (const std::string& b : bad) {
        const CountryMap map = parse_countries(collection({good, b, good}));
        ASSERT_EQ(map.countries.size(), 2u) << b;
        EXPECT_EQ(map.countries[1].name, "Good") << b;
        // The two good squares are the same ring, so each of their four edges is walked twice.
        for (const MapArc& arc : map.arcs)
            EXPECT_EQ(arc.count, 2) << b; // only the two good squares' edges were counted
    }
}

TEST(Countries, InvalidDocumentsGiveAnEmptyMap)
{
    // None of these inputs throws; each gives a map with no countries and no arcs.
    for (const char* text : {"", "{", "[]", R"({"features":5})", R"({"type":"FeatureCollection"})", "nan"}) {
        const CountryMap map = parse_countries(text);
        EXPECT_TRUE(map.countries.empty()) << text;
        EXPECT_TRUE(map.arcs.empty()) << text;
    }
}

// map_text_problem turns each way a download can fail into a message for the user; whitespace
// alone counts as empty.
TEST(Countries, WhyAFileGaveNoMap)
{
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"", "the download was empty"},
        {"  \n", "the download was empty"},
        {"<!DOCTYPE html><html>", "the server sent a web page, not map data"},
        {R"({"type":"FeatureCollection","features":[{"type":)", "the map data is cut short or damaged (not valid JSON)"},
        {R"({"type":"FeatureCollection"})", "the map data holds no feature list"},
        {R"({"features":[{"type":"Feature"}]})", "no feature of the map data could be read"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map_text_problem(c.text), c.problem) << c.text;
}

// 1e999 does not fit in a double, so the whole document fails to parse and even the good feature
// is lost. A value like 1e39 fails only its own feature.
TEST(Countries, NumberBeyondADoubleMakesTheDocumentInvalid)
{
    const std::string text = collection({polygon_feature("Good", "GOD", kSquare),
                                         R"({"properties":{"NAME":"B","GU_A3":"BAD"},"geometry":{"type":"Polygon",)"
                                         R"("coordinates":[[[0,0],[1e999,0],[1,1]]]}})"});
    EXPECT_TRUE(parse_countries(text).countries.empty());
}

// ---- The genuine files -------------------------------------------------------------

TEST(NaturalEarth, CountriesFileParsesAndEveryRingIsTiledByItsTriangles)
{
    const std::string text = read_file("data/natural-earth/ne_110m_admin_0_countries.geojson");
    ASSERT_FALSE(text.empty());
    const CountryMap map = parse_countries(text);
    // The 110m countries file holds 177 features, and every one of them must be read.
    ASSERT_EQ(map.countries.size(), 177u);
    size_t rings = 0, coast = 0, border = 0, crossing = 0;
    for (const CountryData& c : map.countries) {
        EXPECT_EQ(c.code.size(), 3u) << c.name;
        EXPECT_FALSE(c.boundaries.empty()) << c.name;
        for (const MapBoundary& b : c.boundaries) {
            ++rings;
            // Collinear vertices (and Antarctica's ice shelves, flat at the pole) leave no triangle.
            ASSERT_LE(b.triangles.size(), 3 * (b.points.size() - 2)) << c.name;
            if (self_intersects(b.points)) { // no tiling exists; the triangles still stay near the ring
                ++crossing;
                EXPECT_NEAR(triangles_area(b.triangles), ring_area(b.points), 0.01 * ring_area(b.points)) << c.name;
                continue;
            }
            const double area = ring_area(b.points);
            // The tolerance is 0.1 per cent of the area, plus 1e-4 so that very small rings still
            // pass.
            EXPECT_NEAR(triangles_area(b.triangles), area, 1e-3 * area + 1e-4) << c.name;
        }
    }
    // An edge walked by one ring only is coastline; anything walked more often is a border.
    for (const MapArc& arc : map.arcs)
        (arc.count == 1 ? coast : border) += 1;
    // More rings than countries, because some countries have several rings.
    EXPECT_GT(rings, 177u);
    EXPECT_LE(crossing, 3u);
    EXPECT_GT(coast, 1000u);
    EXPECT_GT(border, 500u);
    // Antarctica's fill reaches the pole.
    bool pole = false;
    // Only ATA's boundaries are searched, since the move to the pole applies to that code alone.
    for (const CountryData& c : map.countries)
        if (c.code == "ATA")
            for (const MapBoundary& b : c.boundaries)
                for (const GeoPoint& p : b.points)
                    pole = pole || p[1] == -90.0f;
    EXPECT_TRUE(pole);
}

TEST(NaturalEarth, CitiesFileThinsToFourPerCountryPlusCapitals)
{
    const std::string text = read_file("data/natural-earth/ne_110m_populated_places.geojson");
    ASSERT_FALSE(text.empty());
    const std::vector<MapPoint> cities = parse_cities(text);
    EXPECT_EQ(cities.size(), 239u); // 243 places, 4 beyond the fourth of their country
    size_t millions = 0;
    for (const MapPoint& c : cities)
        millions += c.population >= 1000000 ? 1 : 0;
    EXPECT_GT(millions, 100u);
    // The list is grouped by country name in ascending order and, within a country, sorted by
    // falling population.
    for (size_t i = 1; i < cities.size(); ++i) {
        ASSERT_LE(cities[i - 1].country, cities[i].country);
        if (cities[i - 1].country == cities[i].country) {
            EXPECT_GE(cities[i - 1].population, cities[i].population);
        }
    }
}

// ---- Cities ----------------------------------------------------------------------

TEST(Cities, ThinningKeepsFourMostPopulousAndCapitals)
{
    // The name joins country and population, so every generated city has its own name.
    auto city = [](const char* country, int64_t pop, bool capital = false) {
        MapPoint p;
        p.name = std::string(country) + std::to_string(pop);
        p.country = country;
        p.population = pop;
        p.capital = capital;
        return p;
    };
    // Populations are collected in the order of the list, so each expectation checks the sorting
    // as well as which cities are kept.
    auto populations = [](const std::vector<MapPoint>& list, const std::string& country) {
        std::vector<int64_t> out;
        for (const MapPoint& p : list)
            if (p.country == country)
                out.push_back(p.population);
        return out;
    };
    // A: 6..1 with the capital at 2; B: the capital is the most populous; C: capital at 1.
    const std::vector<MapPoint> kept = thin_cities({
        city("A", 3), city("A", 1), city("B", 1), city("A", 2, true), city("A", 6), city("A", 5), city("A", 4),
        city("B", 9, true), city("B", 5), city("B", 4), city("B", 3), city("B", 2),
        city("C", 5), city("C", 4), city("C", 3), city("C", 2), city("C", 1, true),
    });
    // A keeps its top four (6, 5, 4, 3) and also its capital 2, which ranks fifth.
    EXPECT_EQ(populations(kept, "A"), (std::vector<int64_t>{6, 5, 4, 3, 2}));
    // B's capital is already among its top four, so nothing is added and 2 is dropped.
    EXPECT_EQ(populations(kept, "B"), (std::vector<int64_t>{9, 5, 4, 3}));
    EXPECT_EQ(populations(kept, "C"), (std::vector<int64_t>{5, 4, 3, 2, 1}));
    // 5 + 4 + 5 = 14. The input mixes A and B, so grouping them is the thinning's own work.
    ASSERT_EQ(kept.size(), 14u);
    EXPECT_EQ(kept.front().country, "A");
    EXPECT_EQ(kept.back().country, "C");
}

TEST(Cities, FieldsAndMalformedFeatures)
{
    const std::string text = collection({
        R"({"properties":{"NAME":"Alpha","ADM0NAME":"Land","POP_MAX":1234567,"FEATURECLA":"Admin-0 capital"},)"
        R"("geometry":{"type":"Point","coordinates":[12.5,41.9]}})",
        R"({"properties":{"NAME":"Beta","ADM0NAME":"Land","POP_MAX":1000.0},)"
        R"("geometry":{"type":"Point","coordinates":[-7.5,10.25,100]}})",
        R"({"properties":{"NAME":5,"ADM0NAME":"Land","POP_MAX":1},"geometry":{"type":"Point","coordinates":[0,0]}})",
        R"({"properties":{"NAME":"X","ADM0NAME":"Land","POP_MAX":"many"},"geometry":{"type":"Point","coordinates":[0,0]}})",
        R"({"properties":{"NAME":"X","ADM0NAME":"Land","POP_MAX":1},"geometry":{"type":"Point","coordinates":[0]}})",
        R"({"properties":{"NAME":"X","ADM0NAME":"Land","POP_MAX":1},"geometry":null})",
        R"({"properties":{"NAME":"X","ADM0NAME":"Land","POP_MAX":1},"geometry":{"coordinates":[1e39,0]}})",
    });
    // Only Alpha and Beta survive. The others fail on a numeric NAME, a text POP_MAX, a single
    // coordinate, a null geometry, and a geometry with no type and an oversized longitude.
    const std::vector<MapPoint> cities = parse_cities(text);
    ASSERT_EQ(cities.size(), 2u);
    EXPECT_EQ(cities[0].name, "Alpha");
    EXPECT_EQ(cities[0].country, "Land");
    // FEATURECLA "Admin-0 capital" marks a capital; Beta has no FEATURECLA and is not one.
    EXPECT_EQ(cities[0].population, 1234567);
    EXPECT_TRUE(cities[0].capital);
    EXPECT_DOUBLE_EQ(cities[0].lon, 12.5);
    EXPECT_DOUBLE_EQ(cities[0].lat, 41.9);
    EXPECT_EQ(cities[1].name, "Beta");
    EXPECT_FALSE(cities[1].capital);
    // A whole-valued decimal population is accepted as the integer 1000, and Beta's third
    // coordinate is ignored.
    EXPECT_EQ(cities[1].population, 1000);
    EXPECT_DOUBLE_EQ(cities[1].lat, 10.25);
    // Text that is not JSON gives an empty list rather than an error.
    EXPECT_TRUE(parse_cities("not json").empty());
}
