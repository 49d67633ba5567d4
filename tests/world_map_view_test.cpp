// ctest-libs: windows world test_support
// ctest-labels: tsan
// The world map view: projection, fit, pan limits and zoom about the mouse, the
// layers' decisions (date-line wrapping, city dots, daylight bands, day-night
// line, local clock), and the window drawn headless: waiting state, land and
// ocean, a click on a city that asks for its weather and shows the panel.
#include "windows/world/map_viewport.h"
#include "windows/world/world_window.h"

#include "tests/support/disabled_look.h"
#include "tests/support/drawn_vertices.h"
#include "tests/support/headless_imgui.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_exchange.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int64_t kJune20Noon = 1718884800; // 2024-06-20 12:00:00 UTC

std::string read_file(const std::string& relative)
{
    std::ifstream in(std::string(Z_TEST_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ImU32 rgba(float r, float g, float b, float a)
{
    return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, a));
}

size_t vertex_count(const ImDrawData* data, ImU32 colour)
{
    size_t n = 0;
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            n += v.col == colour ? 1 : 0;
    return n;
}

} // namespace

// ---- Viewport --------------------------------------------------------------------

TEST(MapViewport, ProjectionAtZoomOne)
{
    MapViewport v;
    const MapVec origin{100.0f, 50.0f};
    const MapVec centre = v.project(0.0, 0.0, origin);
    EXPECT_FLOAT_EQ(centre.x, 100.0f + 1035.0f);
    EXPECT_FLOAT_EQ(centre.y, 50.0f + 500.0f);
    EXPECT_FLOAT_EQ(v.project(90.0, 0.0, origin).y, 50.0f - 75.0f);
    EXPECT_FLOAT_EQ(v.project(-90.0, 0.0, origin).y, 50.0f + 1075.0f);
    EXPECT_FLOAT_EQ(v.project(0.0, -180.0, origin).x, 100.0f);
    EXPECT_FLOAT_EQ(v.project(0.0, 180.0, origin).x, 100.0f + 2070.0f);

    v.scale = 2.0f;
    v.zoom = 0.5f;
    v.pan = {10.0f, -20.0f};
    const MapVec scaled = v.project(0.0, 0.0, origin);
    EXPECT_FLOAT_EQ(scaled.x, 100.0f + 10.0f + 1035.0f);
    EXPECT_FLOAT_EQ(scaled.y, 50.0f - 20.0f + 500.0f);
}

TEST(MapViewport, FirstFrameFitsTheHeightAndCentres)
{
    MapViewport v;
    v.fit({800.0f, 575.0f});
    EXPECT_FLOAT_EQ(v.zoom, 0.5f);
    EXPECT_FLOAT_EQ(v.pan.x, -117.5f);
    EXPECT_FLOAT_EQ(v.pan.y, 37.5f);
    EXPECT_FALSE(v.first_frame);

    // A wider canvas than the map: centred; later frames keep the zoom at or above the fit.
    MapViewport wide;
    wide.fit({2000.0f, 575.0f});
    EXPECT_FLOAT_EQ(wide.pan.x, (2000.0f - 1035.0f) / 2.0f);
    wide.zoom = 0.2f;
    wide.fit({2000.0f, 1150.0f}); // a taller canvas raises the minimum
    EXPECT_FLOAT_EQ(wide.zoom, 1.0f);
}

TEST(MapViewport, PanIsLimitedSoTheMapCoversTheCanvas)
{
    MapViewport v;
    const MapVec size{800.0f, 575.0f};
    v.fit(size);
    v.zoom = 2.0f;
    v.drag({5000.0f, 5000.0f});
    v.fit(size);
    EXPECT_FLOAT_EQ(v.pan.x, 0.0f);
    EXPECT_FLOAT_EQ(v.pan.y, 75.0f * 2.0f);       // latitude 90 at the top edge
    EXPECT_FLOAT_EQ(v.project(90.0, 0.0, {}).y, 0.0f);
    v.drag({-50000.0f, -50000.0f});
    v.fit(size);
    EXPECT_FLOAT_EQ(v.pan.x, 800.0f - 2070.0f * 2.0f); // longitude 180 at the right edge
    EXPECT_FLOAT_EQ(v.project(-90.0, 180.0, {}).y, 575.0f);
    EXPECT_FLOAT_EQ(v.project(-90.0, 180.0, {}).x, 800.0f);
}

TEST(MapViewport, WheelZoomsAboutTheMouseWithinLimits)
{
    MapViewport v;
    const MapVec origin{40.0f, 90.0f}, size{1200.0f, 700.0f};
    v.fit(size);
    v.zoom = 3.0f;
    v.fit(size);
    const MapVec mouse{700.0f, 400.0f};
    // The latitude and longitude under the mouse, found from the projection's inverse.
    const double lon = ((mouse.x - origin.x - v.pan.x) / (v.zoom * 2070.0)) * 360.0 - 180.0;
    const double lat = 90.0 - (((mouse.y - origin.y - v.pan.y) / v.zoom - 500.0) / 1.15 + 500.0) / 1000.0 * 180.0;
    v.wheel(2.0f, mouse, origin);
    EXPECT_FLOAT_EQ(v.zoom, 3.0f * 1.2f);
    const MapVec after = v.project(lat, lon, origin);
    EXPECT_NEAR(after.x, mouse.x, 0.05f);
    EXPECT_NEAR(after.y, mouse.y, 0.05f);

    v.zoom = 10.0f;
    v.wheel(1.0f, mouse, origin);
    EXPECT_FLOAT_EQ(v.zoom, 10.0f);
    for (int i = 0; i < 100; ++i) {
        v.wheel(-1.0f, mouse, origin);
        v.fit(size);
    }
    EXPECT_FLOAT_EQ(v.zoom, size.y / 1150.0f); // never below the fit
}

TEST(MapLayers, DateLineCityDotsAndAnchors)
{
    EXPECT_TRUE(triangle_wraps({-179, 0}, {179, 0}, {179, 5}));
    EXPECT_TRUE(triangle_wraps({-90, 0}, {90, 0}, {0, 5}));
    EXPECT_FALSE(triangle_wraps({-89, 0}, {90, 0}, {0, 5}));

    EXPECT_FLOAT_EQ(city_dot_radius(1.0f, 1.0f), 2.0f);
    EXPECT_FLOAT_EQ(city_dot_radius(0.25f, 1.0f), 1.5f); // below 1.5: 1.5 pixels
    EXPECT_NEAR(city_dot_radius(4.0f, 1.0f), 2.0f * 2.0f * std::pow(4.0f, 0.3f), 1e-5f);
    EXPECT_FLOAT_EQ(city_dot_radius(10.0f, 1.0f), 12.0f); // at most 12
    EXPECT_FLOAT_EQ(city_dot_radius(10.0f, 2.0f), 24.0f);

}

TEST(CountryAnchor, CentreOfTheLargestRingInsideTheCountry)
{
    GeoPoint anchor{};
    EXPECT_FALSE(country_anchor(CountryData{}, anchor));

    // A mainland square and a far, many-pointed island: the island's points do not pull the name.
    CountryData c;
    c.boundaries.push_back(MapBoundary{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {}});
    MapBoundary island;
    for (int i = 0; i < 40; ++i)
        island.points.push_back(GeoPoint{100.0f + std::cos(i * 0.157f), 50.0f + std::sin(i * 0.157f)});
    c.boundaries.push_back(island);
    ASSERT_TRUE(country_anchor(c, anchor));
    EXPECT_NEAR(anchor[0], 5.0f, 1e-4f);
    EXPECT_NEAR(anchor[1], 5.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(ring_area(c.boundaries[0].points)), 100.0, 1e-9);

    // A C shape, whose centre lies in its gap: the widest stretch on that parallel.
    CountryData bent;
    bent.boundaries.push_back(
        MapBoundary{{{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 8}, {10, 8}, {10, 10}, {0, 10}}, {}});
    ASSERT_TRUE(country_anchor(bent, anchor));
    EXPECT_TRUE(inside_country(bent, anchor));
    EXPECT_NEAR(anchor[0], 1.0f, 1e-4f);

    // A hole (an enclave) where the centre would be.
    CountryData holed;
    holed.boundaries.push_back(MapBoundary{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {}});
    holed.boundaries.push_back(MapBoundary{{{4, 4}, {6, 4}, {6, 6}, {4, 6}}, {}});
    ASSERT_TRUE(country_anchor(holed, anchor));
    EXPECT_TRUE(inside_country(holed, anchor));
    EXPECT_FALSE(inside_country(holed, GeoPoint{5, 5}));
}

TEST(CountryAnchor, EveryNaturalEarthNameSitsInItsCountry)
{
    const CountryMap map = parse_countries(read_file("data/natural-earth/ne_110m_admin_0_countries.geojson"));
    ASSERT_GT(map.countries.size(), 150u);
    for (const CountryData& c : map.countries) {
        if (c.code == kAntarcticaCode)
            continue; // its rings are cut to the pole on reading: nothing is inside them
        GeoPoint anchor{};
        ASSERT_TRUE(country_anchor(c, anchor)) << c.name;
        EXPECT_TRUE(inside_country(c, anchor)) << c.name << " at " << anchor[0] << ", " << anchor[1];
    }
    // Those whose names drifted into the sea: each in its main land now.
    struct Box {
        const char* name;
        float lon0, lon1, lat0, lat1;
    };
    const Box boxes[] = {
        {"Fiji", 177.0f, 179.0f, -18.5f, -17.0f},
        {"France", -5.0f, 8.0f, 42.0f, 51.0f},
        {"United States of America", -125.0f, -67.0f, 25.0f, 49.0f},
    };
    for (const Box& b : boxes) {
        const auto it = std::find_if(map.countries.begin(), map.countries.end(),
                                     [&](const CountryData& c) { return c.name == b.name; });
        ASSERT_NE(it, map.countries.end()) << b.name;
        GeoPoint anchor{};
        ASSERT_TRUE(country_anchor(*it, anchor));
        EXPECT_TRUE(anchor[0] > b.lon0 && anchor[0] < b.lon1 && anchor[1] > b.lat0 && anchor[1] < b.lat1)
            << b.name << " at " << anchor[0] << ", " << anchor[1];
    }
}

TEST(MapLayers, DaylightBands)
{
    MapViewport v;
    const MapVec origin{0.0f, 0.0f}, size{1035.0f, 575.0f};
    v.fit(size);
    const float full = v.map_width();

    // Declination 0: every band is lit over 180 degrees (two pieces when it wraps).
    for (float lon : {0.0f, 150.0f}) {
        const auto rects = daylight_rects(v, origin, size, SunPosition{0.0f, lon});
        float width = 0.0f, covered = 0.0f;
        for (const MapRect& r : rects) {
            width += r.x1 - r.x0;
            covered += (r.y1 - r.y0) * (r.x1 - r.x0);
        }
        EXPECT_NEAR(covered / (full / 2.0f), 575.0f * 179.8f / 180.0f * 1.0f, 2.0f) << lon;
        for (const MapRect& r : rects) {
            EXPECT_GE(r.y0, origin.y);
            EXPECT_LE(r.y1, origin.y + size.y);
        }
    }

    // June solstice: whole width north of about 66.6, nothing south of -66.6.
    const SunPosition june = sun_position(kJune20Noon);
    const auto rects = daylight_rects(v, origin, size, june);
    ASSERT_FALSE(rects.empty());
    const float y_north = v.project(67.5, 0.0, origin).y, y_south = v.project(-67.5, 0.0, origin).y;
    for (const MapRect& r : rects) {
        if (r.y1 <= y_north) {
            EXPECT_FLOAT_EQ(r.x1 - r.x0, full);
        }
        EXPECT_LT(r.y0, y_south);
    }
    // 575 x 0.5 = 287 bands at the fit zoom, one piece each at noon UTC, the polar night's unlit.
    EXPECT_GT(rects.size(), 240u);
    EXPECT_LT(rects.size(), 260u);
}

TEST(MapLayers, TerminatorNeverCrossesTheMapTheLongWay)
{
    MapViewport v;
    v.fit({1200.0f, 800.0f});
    for (int64_t hours = 0; hours < 24; hours += 5) {
        const auto lines = terminator_lines(v, {}, sun_position(kJune20Noon + hours * 3600));
        EXPECT_GT(lines.size(), 700u);
        for (const MapLine& l : lines)
            EXPECT_LT(std::fabs(l.a.x - l.b.x), v.map_width() / 2.0f);
    }
}

TEST(MapLayers, LocalClock)
{
    const ClockTime utc = clock_at(kJune20Noon + 25 * 60, 0);
    EXPECT_EQ(utc.hours, 12);
    EXPECT_EQ(utc.minutes, 25);
    EXPECT_EQ(clock_at(kJune20Noon, (int64_t)timezone_offset_hours(37.6) * 3600).hours, 15);
    EXPECT_EQ(clock_at(kJune20Noon, (int64_t)timezone_offset_hours(-7.5) * 3600).hours, 11);
    const ClockTime kolkata = clock_at(kJune20Noon, 19800);
    EXPECT_EQ(kolkata.hours, 17);
    EXPECT_EQ(kolkata.minutes, 30);
    EXPECT_EQ(clock_at(kJune20Noon, -13 * 3600).hours, 23); // the day before
}

// ---- The window, headless ----------------------------------------------------------

class WorldWindowDrawn : public ::testing::Test {
protected:
    HeadlessImGui ui; // 1280 x 800
    WorldWindow window{WorldWindow::Download::Later};
    AppState state;

    void SetUp() override
    {
        global_scale = 1.0f;
        window.fixed_time = kJune20Noon;
    }
    void draw() { window.render(state); }
    void load()
    {
        window.map.load_from_text(read_file("data/natural-earth/ne_110m_admin_0_countries.geojson"),
                                  read_file("data/natural-earth/ne_110m_populated_places.geojson"));
    }
    // The canvas: where the ocean was drawn.
    ImRect canvas() { return vertices_of(ui.draw_data(), rgba(0.01f, 0.01f, 0.02f, 1.0f)); }
};

TEST_F(WorldWindowDrawn, WaitingStateUntilLoaded)
{
    window.loading_tex = 42;
    window.loading_tex_w = 8 * 34;
    window.loading_tex_h = 34;
    ui.frame([&] { draw(); });
    EXPECT_TRUE(ui.window_active("WorldMapWindow"));
    EXPECT_EQ(vertex_count(ui.draw_data(), rgba(0.01f, 0.01f, 0.02f, 1.0f)), 0u); // no ocean yet
    const auto images = ui.images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].texture, (ImTextureID)(intptr_t)42);
    EXPECT_FLOAT_EQ(images[0].max.x - images[0].min.x, 34.0f);
    // Centred in the canvas: horizontally in the window right of the side bar.
    EXPECT_NEAR((images[0].min.x + images[0].max.x) / 2.0f, 38.0f + (1280.0f - 38.0f) / 2.0f, 1.0f);
}

// The header's W and Q have no action yet: drawn with the kit's disabled face, and
// their tooltip says so.
TEST_F(WorldWindowDrawn, HeaderButtonsWithoutAnActionAreDrawnDisabled)
{
    ui.frames(2, [&] { draw(); });
    const ImGuiWindow* w = ui.find_window("WorldMapWindow");
    ASSERT_NE(w, nullptr);
    const ImRect header(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + UIStyle::global.header_height));
    const ImRect faces = vertices_within(ui.draw_data(), disabled_face(), header);
    ASSERT_FALSE(faces.IsInverted());
    EXPECT_GE(faces.GetWidth(), 2 * 24.0f); // both buttons
    ui.mouse_move(ImVec2(faces.Max.x - 12, faces.GetCenter().y));
    ui.frame([&] { draw(); });
    EXPECT_TRUE(ui.tooltip_visible());
}

TEST_F(WorldWindowDrawn, MapFillsTheCanvasWithLandOceanAndDaylight)
{
    load();
    ui.frame([&] { draw(); });
    const ImRect box = canvas();
    ASSERT_FALSE(box.IsInverted());
    EXPECT_FLOAT_EQ(box.Min.x, 38.0f);
    EXPECT_FLOAT_EQ(box.Max.x, 1280.0f);
    EXPECT_FLOAT_EQ(box.Max.y, 800.0f);
    EXPECT_GT(box.Min.y, 52.0f + 30.0f); // below the header
    EXPECT_GT(vertex_count(ui.draw_data(), rgba(0.06f, 0.06f, 0.08f, 1.0f)), 3000u); // land triangles
    EXPECT_GT(vertex_count(ui.draw_data(), rgba(1.0f, 0.97f, 0.85f, 0.07f)), 4u * 100u); // daylight bands
    EXPECT_FLOAT_EQ(window.view.zoom, box.GetHeight() / 1150.0f);
    // Cities below a million draw no dot: count the grey dots' centres is hard; the
    // selected colour is absent before any click.
    EXPECT_EQ(vertex_count(ui.draw_data(), rgba(0.25f, 0.45f, 0.92f, 1.0f)), 0u);
}

TEST_F(WorldWindowDrawn, OfflineTheWaitEndsInTheError)
{
    uint16_t dead_port = 0;
    TestSupport::TestCa ca;
    {
        TestSupport::TestExchange gone(ca.issue_localhost_cert());
        dead_port = gone.port();
    }
    window.map.source.server = FetchEndpoint{"localhost", dead_port, ca.cert_file()};
    window.load_map_data();
    for (int i = 0; i < 500 && !window.map.loaded(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(window.map.loaded());
    ui.frame([&] { draw(); });
    EXPECT_FALSE(canvas().IsInverted()); // the ocean is drawn
    EXPECT_EQ(vertex_count(ui.draw_data(), rgba(0.06f, 0.06f, 0.08f, 1.0f)), 0u); // no land
    const ImRect error = vertices_of(ui.draw_data(), rgba(0.8f, 0.4f, 0.4f, 1.0f));
    ASSERT_FALSE(error.IsInverted()); // "Map data unavailable: connect: ..."
    EXPECT_NEAR(error.GetCenter().x, canvas().GetCenter().x, 60.0f);
    EXPECT_NE(window.map.last_error().find("connect"), std::string::npos);
}

TEST_F(WorldWindowDrawn, DragAndWheel)
{
    load();
    ui.frame([&] { draw(); });
    const ImRect box = canvas();
    const float fit = window.view.zoom;
    ui.mouse_move(ImVec2(600.0f, 400.0f));
    ui.wheel(3.0f);
    ui.frame([&] { draw(); });
    EXPECT_NEAR(window.view.zoom, fit * 1.3f, 1e-5f);
    const MapVec before = window.view.pan;
    ui.mouse_button(0, true);
    ui.frame([&] { draw(); });
    for (int i = 1; i <= 5; ++i) {
        ui.mouse_move(ImVec2(600.0f + 20.0f * i, 400.0f + 5.0f * i));
        ui.frame([&] { draw(); });
    }
    ui.mouse_button(0, false);
    ui.frame([&] { draw(); });
    EXPECT_GT(window.view.pan.x, before.x + 50.0f);
    EXPECT_GT(window.view.pan.y, before.y + 10.0f);
    EXPECT_GE(window.view.pan.y, box.GetHeight() - 1075.0f * window.view.zoom); // still clamped
}

TEST_F(WorldWindowDrawn, ClickOnACityShowsItsWeather)
{
    TestSupport::TestCa ca;
    TestSupport::TestExchange server(ca.issue_localhost_cert());
    server.set_default_action(
        "/v1/forecast",
        TestSupport::Action::body(R"({"utc_offset_seconds":10800,"timezone_abbreviation":"MSK",)"
                                  R"("current":{"temperature_2m":21.4,"wind_speed_10m":5,"weather_code":2,)"
                                  R"("surface_pressure":992.6}})"));
    window.weather.source = FetchEndpoint{"localhost", server.port(), ca.cert_file()};
    load();
    ui.frame([&] { draw(); });
    const ImRect box = canvas();

    int moscow = -1;
    const auto& cities = window.map.cities();
    for (size_t i = 0; i < cities.size(); ++i)
        if (cities[i].name == "Moscow")
            moscow = (int)i;
    ASSERT_GE(moscow, 0);
    const MapVec at = window.view.project(cities[moscow].lat, cities[moscow].lon, {box.Min.x, box.Min.y});
    ui.mouse_move(ImVec2(at.x, at.y));
    ui.frame([&] { draw(); });
    EXPECT_EQ(ui.mouse_cursor(), ImGuiMouseCursor_Hand);
    ui.click(ImVec2(at.x, at.y), [&] { draw(); });
    EXPECT_EQ(window.selected_city, moscow);
    ASSERT_TRUE(server.wait_until([&] { return !server.requests_to("/v1/forecast").empty(); }));
    EXPECT_EQ(server.requests_to("/v1/forecast")[0].param("latitude").substr(0, 5), "55.75");
    for (int i = 0; i < 500 && window.weather.snapshot().busy; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(window.weather.snapshot().valid);
    ui.frame([&] { draw(); });
    // The panel in the canvas's top-right corner, and the selected dot.
    const ImRect panel = vertices_of(ui.draw_data(), rgba(0.10f, 0.11f, 0.13f, 0.92f));
    ASSERT_FALSE(panel.IsInverted());
    EXPECT_NEAR(panel.Max.x, box.Max.x - 15.0f, 1.0f);
    EXPECT_NEAR(panel.Min.y, box.Min.y + 15.0f, 1.0f);
    EXPECT_NEAR(panel.GetWidth(), 320.0f, 1.0f);
    const ImRect dot = vertices_of(ui.draw_data(), rgba(0.25f, 0.45f, 0.92f, 1.0f));
    ASSERT_FALSE(dot.IsInverted());
    EXPECT_NEAR(dot.GetCenter().x, at.x, 1.0f);

    // A click on empty ocean keeps the selection.
    ui.click(ImVec2(box.Min.x + 5.0f, box.Max.y - 5.0f), [&] { draw(); });
    EXPECT_EQ(window.selected_city, moscow);
    EXPECT_EQ(server.requests_to("/v1/forecast").size(), 1u);

    // Nor does a click on the panel over a city under it: the panel is not click-through.
    // The view is zoomed and moved so that Kiev lies under the panel's middle.
    int hidden = -1;
    for (size_t i = 0; i < cities.size(); ++i)
        if (cities[i].name == "Kiev")
            hidden = (int)i;
    ASSERT_GE(hidden, 0);
    window.view.zoom = 3.0f;
    const MapVec before = window.view.project(cities[hidden].lat, cities[hidden].lon, {box.Min.x, box.Min.y});
    window.view.pan.x += panel.GetCenter().x - before.x;
    window.view.pan.y += panel.GetCenter().y - before.y;
    ui.frame([&] { draw(); });
    const MapVec under = window.view.project(cities[hidden].lat, cities[hidden].lon, {box.Min.x, box.Min.y});
    ASSERT_TRUE(panel.Contains(ImVec2(under.x, under.y)));
    ui.click(ImVec2(under.x, under.y), [&] { draw(); });
    EXPECT_EQ(window.selected_city, moscow);
    EXPECT_EQ(server.requests_to("/v1/forecast").size(), 1u);
    EXPECT_NE(ui.mouse_cursor(), ImGuiMouseCursor_Hand);
}

TEST_F(WorldWindowDrawn, ALongZoneNameStaysInThePanel)
{
    TestSupport::TestCa ca;
    TestSupport::TestExchange server(ca.issue_localhost_cert());
    server.set_default_action("/v1/forecast",
                              TestSupport::Action::body(R"({"utc_offset_seconds":10800,"timezone_abbreviation":")" +
                                                        std::string(200, 'Z') +
                                                        R"(","current":{"temperature_2m":21.4,"wind_speed_10m":5,)"
                                                        R"("weather_code":2,"surface_pressure":992.6}})"));
    window.weather.source = FetchEndpoint{"localhost", server.port(), ca.cert_file()};
    load();
    ui.frame([&] { draw(); });
    const ImRect box = canvas();
    const auto& cities = window.map.cities();
    const auto moscow = std::find_if(cities.begin(), cities.end(), [](const MapPoint& c) { return c.name == "Moscow"; });
    ASSERT_NE(moscow, cities.end());
    const MapVec at = window.view.project(moscow->lat, moscow->lon, {box.Min.x, box.Min.y});
    ui.click(ImVec2(at.x, at.y), [&] { draw(); });
    // A bound for a busy machine, not a timing: the loopback fetch takes milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!window.weather.snapshot().valid && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(window.weather.snapshot().valid);
    ui.mouse_move(ImVec2(box.Min.x + 5.0f, box.Max.y - 5.0f));
    ui.frame([&] { draw(); });

    const ImRect panel = vertices_of(ui.draw_data(), rgba(0.10f, 0.11f, 0.13f, 0.92f));
    ASSERT_FALSE(panel.IsInverted());
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    size_t in_panel = 0;
    for (int l = 0; l < ui.draw_data()->CmdListsCount; ++l)
        for (const ImDrawVert& v : ui.draw_data()->CmdLists[l]->VtxBuffer)
            if (v.col == text && v.pos.y > panel.Min.y && v.pos.y < panel.Max.y && v.pos.x > panel.Min.x) {
                ++in_panel;
                EXPECT_LT(v.pos.x, panel.Max.x - 10.0f);
            }
    EXPECT_GT(in_panel, 100u); // the title was drawn
}

TEST(MapLayers, LongPanelTextsAreCutToFit)
{
    const auto width = [](std::string_view t) { return 10.0f * static_cast<float>(t.size()); };
    struct Case {
        std::string text;
        float max;
        std::string fitted;
    };
    const Case cases[] = {
        {"Moscow - 15:00 (MSK)", 300.0f, "Moscow - 15:00 (MSK)"},
        {std::string(200, 'Z'), 100.0f, std::string(7, 'Z') + "..."},
        {"ab\xC3\xA9\xC3\xA9", 50.0f, "ab..."}, // never half a character
        {"abc", 10.0f, "..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WinUI::cut_to_width(c.text, c.max, width, "..."), c.fitted) << c.text;
}
