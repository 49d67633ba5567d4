#pragma once
// Tab 4: the world map. Countries, coastlines and borders, meridians every 15
// degrees, cities of a million or more with their names, the part of the earth
// in daylight now with its day-night line, and a panel with the local time and
// current weather of a clicked city. Dragging pans, the wheel zooms about the
// mouse. Without map data (offline) it shows the ocean, meridians and daylight
// with the reason the download failed, and asks again on a back-off while shown.
// The data comes from MapLoader (its own thread, each list published once) and
// WeatherService (its own worker); the frame never waits for either.
// One instance, the global `world_window`; render runs on the UI thread.
#include "core/app_state.h"
#include "exchange/retry_schedule.h"
#include "windows/world/map_viewport.h"
#include "world/map_loader.h"
#include "world/weather_service.h"

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

class WorldWindow {
public:
    enum class Download { Start, Later };
    // Download::Start begins the map download at once (the process-wide window);
    // tests construct with Download::Later, set the sources and call load_map_data.
    explicit WorldWindow(Download download = Download::Start);

    void render(AppState& state);
    void load_map_data() { map.start(); }

    // "loading.png", set once by main after the icons are loaded.
    uint32_t loading_tex = 0;
    int loading_tex_w = 0;
    int loading_tex_h = 0;

    MapViewport view;
    int selected_city = -1; // index into map.cities(), -1 until a city is clicked
    int64_t fixed_time = 0; // tests: the map's clock in UTC seconds when not 0

    MapLoader map;          // its source may be changed before load_map_data
    WeatherService weather; // its source may be changed before the first click

private:
    void handle_input(MapVec origin, MapVec size);
    void retry_missing_map_data();
    void draw_waiting(ImDrawList* dl, MapVec origin, MapVec size) const;
    void draw_world_map(ImDrawList* dl, MapVec origin, MapVec size);
    void draw_continents(ImDrawList* dl, MapVec origin) const;
    void draw_borders(ImDrawList* dl, MapVec origin);
    enum class ArcKind { Coastline, Border };
    void draw_arcs(ImDrawList* dl, MapVec origin, ArcKind kind, ImU32 colour, float thickness) const;
    void draw_meridians(ImDrawList* dl, MapVec origin) const;
    void draw_points(ImDrawList* dl, MapVec origin, MapVec size, int64_t now);
    void draw_info_panel(ImDrawList* dl, MapVec origin, MapVec size, int64_t now) const;
    void draw_terminator(ImDrawList* dl, MapVec origin, MapVec size, int64_t now) const;
    void draw_load_error(ImDrawList* dl, MapVec origin, MapVec size);
    void select_city(int index);
    int64_t now_seconds() const;

    int weather_city_ = -1;               // the city whose weather was asked for last
    std::vector<GeoPoint> label_anchors_; // per country; NaN when it has no points (built once loaded)
    std::string load_error_;              // the text shown while a part of the map is missing
    int load_error_attempts_ = -1;        // the loader's attempts when load_error_ was built
    RetrySchedule map_retry_;             // a missing part of the map asked again
};
