/*
 * Draws the world map window each frame with ImGui. render places a borderless window beside the
 * sidebar and below the ticker, draws the header with two disabled buttons, and lays an invisible
 * button over the canvas. It then sends drag and wheel input to the MapViewport, fits the view and
 * draws the layers from the ocean up to the load error. The layers read the loader's countries,
 * arcs and cities and the weather service's snapshot without waiting, and use the clip rectangle
 * pushed in render to skip geometry off the canvas. Kept between frames are the viewport, the
 * selected city, the cached label anchors and the cached error text.
 */
#include "windows/world/world_window.h"

#include "ui/spinner.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

namespace {

constexpr float kTopOffset = 52.0f;    // x scale: below the ticker bar
constexpr float kHeaderButton = 24.0f; // x scale
// Floor on each side of the canvas, so the invisible button and the clip rectangle keep a size
// even when the window leaves less room.
constexpr float kMinCanvas = 50.0f;    // pixels
constexpr float kNamesZoom = 2.2f;     // country names above this zoom
constexpr float kCityNamesZoom = 3.5f; // every city's name above this zoom
constexpr const char* kWaitingText = "Waiting for data...";
constexpr const char* kNotAvailable = "Not available yet";

// Colours are RGBA in 0..1; the low alphas on borders, meridians and daylight let the layers
// beneath show through.
const ImVec4 kOcean(0.01f, 0.01f, 0.02f, 1.0f);
const ImVec4 kLand(0.06f, 0.06f, 0.08f, 1.0f);
const ImVec4 kCoastline(0.25f, 0.25f, 0.30f, 0.6f);
const ImVec4 kBorder(0.20f, 0.20f, 0.25f, 0.3f);
const ImVec4 kCountryName(0.6f, 0.6f, 0.6f, 1.0f);
const ImVec4 kMeridian(1.0f, 1.0f, 1.0f, 0.08f);
const ImVec4 kCityDot(0.5f, 0.5f, 0.5f, 0.8f);
const ImVec4 kCityHovered(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 kCitySelected(0.25f, 0.45f, 0.92f, 1.0f);
const ImVec4 kPanelBg(0.10f, 0.11f, 0.13f, 0.92f);
const ImVec4 kPanelBorder(1.0f, 1.0f, 1.0f, 0.15f);
const ImVec4 kPanelCountry(0.7f, 0.7f, 0.75f, 1.0f);
const ImVec4 kPanelPopulation(0.55f, 0.55f, 0.55f, 1.0f);
const ImVec4 kPanelDivider(1.0f, 1.0f, 1.0f, 0.12f);
const ImVec4 kWeatherMissing(0.8f, 0.4f, 0.4f, 1.0f);
const ImVec4 kDaylight(1.0f, 0.97f, 0.85f, 0.07f);
const ImVec4 kTerminator(1.0f, 0.97f, 0.85f, 0.4f);

ImVec2 im(MapVec v)
{
    return ImVec2(v.x, v.y);
}

// Whether the segment or triangle spanned by these x and y extremes misses the clip rectangle.
bool outside(const ImVec4& clip, float min_x, float max_x, float min_y, float max_y)
{
    // Edges that touch the clip count as inside, so only boxes strictly apart are skipped; it is a
    // bounding-box test, so a thin diagonal near a corner may still be drawn.
    return max_x < clip.x || min_x > clip.z || max_y < clip.y || min_y > clip.w;
}

// Reads back the draw list's current clip, which is the canvas rectangle pushed in render, in the
// x0, y0, x1, y1 layout that outside expects.
ImVec4 clip_of(const ImDrawList* dl)
{
    return ImVec4(dl->GetClipRectMin().x, dl->GetClipRectMin().y, dl->GetClipRectMax().x, dl->GetClipRectMax().y);
}

} // namespace

WorldWindow::WorldWindow(Download download)
{
    if (download == Download::Start)
        load_map_data();
}

int64_t WorldWindow::now_seconds() const
{
    // A non-zero fixed_time replaces the wall clock for every layer that shows time, since
    // draw_world_map reads it once per frame.
    return fixed_time != 0 ? fixed_time : static_cast<int64_t>(std::time(nullptr));
}

void WorldWindow::render(AppState&)
{
    const float s = global_scale;
    // The UI scale goes into the viewport before any input or fit, since map_width and map_height
    // multiply by it.
    view.scale = s;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The window fills the main viewport except the scaled sidebar strip at the left and the
    // ticker strip at the top.
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + WinUI::kSideBarWidth * s, viewport->Pos.y + kTopOffset * s));
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x - WinUI::kSideBarWidth * s, viewport->Size.y - kTopOffset * s));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, UIStyle::global.window_bg);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, UIStyle::global.child_bg);
    // Zero border and padding let the canvas reach the window's edges; these two vars and two
    // colours are popped after End, whether or not Begin returned true.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    // No scrolling: the wheel belongs to the map.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (ImGui::Begin("WorldMapWindow", nullptr, flags)) {
        const float spacing_x = ImGui::GetStyle().ItemSpacing.x;
        // Room at the header's right for two square buttons, the spacing between them and a
        // 10-pixel margin, all scaled: with an item spacing of 8 at scale 1 that is 10 + 48 + 8 =
        // 66 pixels.
        const float right_offset = 10.0f * s + 2.0f * kHeaderButton * s + spacing_x;
        WinUI::begin_header("##world_header", "WORLD MAP", s, right_offset, 0.8f);
        // Centres the buttons vertically in the scaled header height, then moves them 2 scaled
        // pixels down.
        ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - right_offset,
                                   (UIStyle::global.header_height * s - kHeaderButton * s) / 2.0f + 2.0f * s));
        // The colours pushed here are popped by the PopStyleColor(4) below, so that count must
        // match what push_btn_style pushes.
        WinUI::push_btn_style();
        // No action yet: drawn disabled, the tooltip says so.
        const auto idle_button = [s](const char* label) {
            WinUI::begin_disabled(true);
            ImGui::Button(label, ImVec2(kHeaderButton * s, kHeaderButton * s));
            WinUI::end_disabled(true);
            // A disabled item reports no hover without AllowWhenDisabled, and the tooltip would
            // never appear.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", kNotAvailable);
        };
        idle_button("W");
        ImGui::SameLine();
        idle_button("Q");
        ImGui::PopStyleColor(4);
        // Closes the child that begin_header opened; nothing in this function begins one.
        ImGui::EndChild();
        ImGui::Separator();

        // Pulls the canvas up by one item spacing so it starts right under the separator.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
        const ImVec2 cursor = ImGui::GetCursorScreenPos();
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const MapVec origin{cursor.x, cursor.y};
        const MapVec size{std::max(avail.x, kMinCanvas), std::max(avail.y, kMinCanvas)};

        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The invisible button covers the canvas and claims the left mouse button. handle_input
        // and draw_points query it as the last item, so no widget may be submitted between it and
        // them.
        ImGui::InvisibleButton("MapInteraction", im(size), ImGuiButtonFlags_MouseButtonLeft);
        // Intersects the clip with the canvas so layers may overdraw freely; the layers read this
        // rectangle back through clip_of.
        dl->PushClipRect(im(origin), ImVec2(origin.x + size.x, origin.y + size.y), true);
        // Input comes before fit, so a pan or zoom past the limits is corrected before anything is
        // projected this frame.
        handle_input(origin, size);
        view.fit(size);
        retry_missing_map_data();
        // draw_world_map returns at once when nothing is loaded, so loaded() alone picks between
        // the waiting text and the map.
        if (!map.loaded())
            draw_waiting(dl, origin, size);
        draw_world_map(dl, origin, size);
        dl->PopClipRect();
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

void WorldWindow::retry_missing_map_data()
{
    if (!map.loaded() || map.attempting())
        return; // an attempt still runs
    // poll gets whether a part is still missing and the current time; retry starts a new attempt
    // only when poll returns true, so attempts follow the schedule rather than every frame.
    if (map_retry_.poll(!map.complete(), RetrySchedule::Clock::now()))
        map.retry();
}

void WorldWindow::handle_input(MapVec origin, MapVec size)
{
    const ImGuiIO& io = ImGui::GetIO();
    // IsItemActive refers to the canvas button, so the map pans only when the press began on the
    // canvas; MouseDelta is this frame's movement in pixels.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left))
        view.drag(MapVec{io.MouseDelta.x, io.MouseDelta.y});
    // The mouse position is passed so that wheel can keep the map point under it fixed while
    // zooming.
    if (ImGui::IsItemHovered() && io.MouseWheel != 0.0f)
        view.wheel(io.MouseWheel, MapVec{io.MousePos.x, io.MousePos.y}, origin);
}

void WorldWindow::draw_waiting(ImDrawList* dl, MapVec origin, MapVec size) const
{
    const float s = global_scale;
    const ImVec2 text = ImGui::CalcTextSize(kWaitingText);
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    const float spinner = WinUI::kSpinnerFramePx * s, gap = 12.0f * s;
    // Without a spinner texture, or with a strip narrower than one frame, only the text is drawn,
    // centred on the canvas.
    if (loading_tex == 0 || loading_tex_w < WinUI::kSpinnerFramePx) {
        dl->AddText(ImVec2(origin.x + (size.x - text.x) / 2.0f, origin.y + (size.y - text.y) / 2.0f), colour,
                    kWaitingText);
        return;
    }
    // Otherwise text, gap and spinner are centred as one column: on a 600-pixel canvas with
    // 16-pixel text, a 12 gap and a 32-pixel spinner, the text sits (600 - 60) / 2 = 270 below the
    // origin and the spinner 28 pixels lower.
    const ImVec2 text_pos(origin.x + (size.x - text.x) / 2.0f, origin.y + (size.y - (gap + text.y + spinner)) / 2.0f);
    dl->AddText(text_pos, colour, kWaitingText);
    WinUI::draw_spinner(dl, WinUI::SpinnerStrip{loading_tex, loading_tex_w, loading_tex_h},
                        ImVec2(origin.x + (size.x - spinner) / 2.0f, text_pos.y + text.y + gap), spinner);
}

void WorldWindow::draw_world_map(ImDrawList* dl, MapVec origin, MapVec size)
{
    if (!map.loaded())
        return;
    // Read once, so the panel clock and the daylight layer agree within a frame.
    const int64_t now = now_seconds();
    // Painter's order: ocean, land and coasts, borders and names, meridians, cities and panel,
    // then the daylight tint and terminator over all of them, and the error text last.
    dl->AddRectFilled(im(origin), ImVec2(origin.x + size.x, origin.y + size.y), ImGui::GetColorU32(kOcean));
    draw_continents(dl, origin);
    draw_borders(dl, origin);
    draw_meridians(dl, origin);
    draw_points(dl, origin, size, now);
    draw_terminator(dl, origin, size, now);
    draw_load_error(dl, origin, size);
}

void WorldWindow::draw_load_error(ImDrawList* dl, MapVec origin, MapVec size)
{
    // Nothing is shown once every part of the map has loaded.
    if (map.complete())
        return;
    // The reason changes only when an attempt ends.
    if (load_error_attempts_ != map.attempts()) {
        // load_error_attempts_ starts at -1, so the first call always builds the text.
        load_error_attempts_ = map.attempts();
        const std::string error = map.last_error();
        // An empty reason drops the colon, leaving "Map data unavailable. Retrying...".
        load_error_ = "Map data unavailable" + (error.empty() ? std::string() : ": " + error) + ". Retrying...";
    }
    // Without countries in the middle of the map; without cities only, at its foot.
    const float s = global_scale;
    // The wrap width is the canvas less 20 scaled pixels on each side, capped at 700 scaled
    // pixels.
    const float wrap = std::min(size.x - 40.0f * s, 700.0f * s);
    const char* text = load_error_.c_str();
    const char* end = text + load_error_.size();
    const ImVec2 box = ImGui::CalcTextSize(text, end, false, wrap);
    const float y = map.countries().empty() ? origin.y + (size.y - box.y) / 2.0f : origin.y + size.y - box.y - 20.0f * s;
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(origin.x + (size.x - box.x) / 2.0f, y),
                ImGui::GetColorU32(kWeatherMissing), text, end, wrap);
}

void WorldWindow::draw_continents(ImDrawList* dl, MapVec origin) const
{
    const float s = global_scale;
    const ImVec4 clip = clip_of(dl);
    const ImU32 land = ImGui::GetColorU32(kLand);
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    for (const CountryData& country : map.countries()) {
        // Countries with kAntarcticaCode get no land fill.
        if (country.code == kAntarcticaCode)
            continue;
        for (const MapBoundary& b : country.boundaries) {
            const std::vector<GeoPoint>& t = b.triangles;
            // triangles holds flat triples; i + 2 < size drops a trailing partial triple. A
            // GeoPoint's [1] is latitude and [0] longitude, since project takes latitude first.
            for (size_t i = 0; i + 2 < t.size(); i += 3) {
                // Wrapping triangles are dropped before any projection work.
                if (triangle_wraps(t[i], t[i + 1], t[i + 2]))
                    continue;
                const MapVec p0 = view.project(t[i][1], t[i][0], origin);
                const MapVec p1 = view.project(t[i + 1][1], t[i + 1][0], origin);
                const MapVec p2 = view.project(t[i + 2][1], t[i + 2][0], origin);
                if (outside(clip, std::min({p0.x, p1.x, p2.x}), std::max({p0.x, p1.x, p2.x}),
                            std::min({p0.y, p1.y, p2.y}), std::max({p0.y, p1.y, p2.y})))
                    continue;
                // Plain (not anti-aliased) triangles: neighbours meet without seams.
                dl->PrimReserve(3, 3);
                dl->PrimVtx(im(p0), uv, land);
                dl->PrimVtx(im(p1), uv, land);
                dl->PrimVtx(im(p2), uv, land);
            }
        }
    }
    // Coastlines are drawn after every fill, so no triangle covers them.
    draw_arcs(dl, origin, ArcKind::Coastline, ImGui::GetColorU32(kCoastline), 1.2f * s);
}

void WorldWindow::draw_arcs(ImDrawList* dl, MapVec origin, ArcKind kind, ImU32 colour, float thickness) const
{
    const ImVec4 clip = clip_of(dl);
    // Ends half the map's width or more apart on screen mean a date-line crossing: at zoom 1 and
    // scale 1 the map is 2070 wide, so segments spanning 1035 pixels or more are skipped.
    const float wrap = view.map_width() / 2.0f;
    for (const MapArc& arc : map.arcs()) {
        // A coastline edge belongs to one ring only; a border is shared by two.
        if (kind == ArcKind::Coastline ? arc.count != 1 : arc.count < 2)
            continue;
        // Each arc is drawn as the straight segment between its points 0 and 1.
        const MapVec a = view.project(arc.points[0][1], arc.points[0][0], origin);
        const MapVec b = view.project(arc.points[1][1], arc.points[1][0], origin);
        if (std::fabs(a.x - b.x) >= wrap ||
            outside(clip, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)))
            continue;
        dl->AddLine(im(a), im(b), colour, thickness);
    }
}

void WorldWindow::draw_borders(ImDrawList* dl, MapVec origin)
{
    const float s = global_scale;
    const ImVec4 clip = clip_of(dl);
    draw_arcs(dl, origin, ArcKind::Border, ImGui::GetColorU32(kBorder), 1.0f * s);
    if (view.zoom <= kNamesZoom)
        return;
    const std::vector<CountryData>& countries = map.countries();
    // The anchor cache is rebuilt whenever its size differs from the country list, for example
    // when the countries first arrive, rather than every frame.
    if (label_anchors_.size() != countries.size()) {
        label_anchors_.clear();
        for (const CountryData& c : countries) {
            // The NaN longitude is the marker the draw loop checks; country_anchor's return value
            // is ignored, so the marker stays only where country_anchor leaves out unwritten.
            GeoPoint anchor{std::numeric_limits<float>::quiet_NaN(), 0.0f};
            country_anchor(c, anchor);
            label_anchors_.push_back(anchor);
        }
    }
    const ImU32 colour = ImGui::GetColorU32(kCountryName);
    for (size_t i = 0; i < countries.size(); ++i) {
        if (std::isnan(label_anchors_[i][0]))
            continue;
        const MapVec p = view.project(label_anchors_[i][1], label_anchors_[i][0], origin);
        const char* name = countries[i].name.c_str();
        const ImVec2 text = ImGui::CalcTextSize(name);
        // A name is centred on its anchor and is skipped only when its whole box lies off the
        // canvas.
        const ImVec2 at(p.x - text.x / 2.0f, p.y - text.y / 2.0f);
        if (outside(clip, at.x, at.x + text.x, at.y, at.y + text.y))
            continue;
        dl->AddText(at, colour, name, name + countries[i].name.size());
    }
}

void WorldWindow::draw_meridians(ImDrawList* dl, MapVec origin) const
{
    const ImU32 colour = ImGui::GetColorU32(kMeridian);
    // 25 lines every 15 degrees from -180 to 180, so both map edges get one; they stop at 85
    // degrees, short of the poles.
    for (int i = -12; i <= 12; ++i) {
        const double lon = 15.0 * i;
        dl->AddLine(im(view.project(85.0, lon, origin)), im(view.project(-85.0, lon, origin)), colour, 1.0f);
    }
}

void WorldWindow::draw_points(ImDrawList* dl, MapVec origin, MapVec size, int64_t now)
{
    const float s = global_scale;
    const std::vector<MapPoint>& cities = map.cities();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The map's own item (the interaction button) must be under the mouse: a city
    // under another window or popup is neither hovered nor clicked.
    // Nor is one under the city panel: the panel takes its clicks.
    const MapRect panel = info_panel_rect(origin, size, s);
    // The panel blocks hovering only while it is drawn, which needs a valid selected_city, the
    // same test draw_info_panel makes.
    const bool over_panel = selected_city >= 0 && selected_city < (int)cities.size() && mouse.x >= panel.x0 &&
                            mouse.x < panel.x1 && mouse.y >= panel.y0 && mouse.y < panel.y1;
    // The flag keeps an active item from blocking the hover test on the canvas button.
    const bool map_hovered = !over_panel && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const float r = city_dot_radius(view.zoom, s);
    const float font_size = ImGui::GetFontSize();
    const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
    int hovered = -1;
    for (size_t i = 0; i < cities.size(); ++i) {
        const MapPoint& city = cities[i];
        if (city.population < kCityMinPopulation)
            continue;
        const MapVec p = view.project(city.lat, city.lon, origin);
        const double dx = (double)mouse.x - p.x, dy = (double)mouse.y - p.y;
        // The hit radius is the dot radius plus 4 scaled pixels: a 3-pixel dot at scale 1 is hit
        // within 7 pixels of its centre.
        const bool is_hovered = map_hovered && std::sqrt(dx * dx + dy * dy) < (double)(r + 4.0f * s);
        const bool is_selected = (int)i == selected_city;
        // Later cities overwrite hovered, so where dots overlap the last one in the list takes the
        // click.
        if (is_hovered)
            hovered = (int)i;
        // Selection wins over hover for the dot's colour.
        const ImVec4& dot = is_selected ? kCitySelected : is_hovered ? kCityHovered : kCityDot;
        dl->AddCircleFilled(im(p), r, ImGui::GetColorU32(dot));
        if (is_hovered || is_selected || view.zoom > kCityNamesZoom)
            dl->AddText(ImVec2(p.x + r + 4.0f * s, p.y - font_size / 2.0f), text_colour, city.name.c_str(),
                        city.name.c_str() + city.name.size());
    }
    if (hovered >= 0) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // A click that misses every dot keeps the current selection.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            select_city(hovered);
    }
    draw_info_panel(dl, origin, size, now);
}

void WorldWindow::select_city(int index)
{
    selected_city = index;
    const MapPoint& city = map.cities()[index];
    // A second click on the city whose answer is on its way asks nothing new;
    // any other click asks for the clicked city (a running request is overtaken).
    if (index == weather_city_ && weather.snapshot().busy)
        return;
    weather_city_ = index;
    weather.request(city.lat, city.lon);
}

void WorldWindow::draw_info_panel(ImDrawList* dl, MapVec origin, MapVec size, int64_t now) const
{
    const std::vector<MapPoint>& cities = map.cities();
    if (selected_city < 0 || selected_city >= (int)cities.size())
        return;
    const float s = global_scale;
    const MapPoint& city = cities[selected_city];
    const WeatherService::Snapshot w = weather.snapshot();
    // The answer's own offset and abbreviation when it carries them, else the
    // 15-degree zone of the longitude.
    const bool has_offset = w.valid && w.report.utc_offset_seconds.has_value();
    // timezone_offset_hours is whole hours, turned into seconds: 3 becomes 10800.
    const int64_t offset = has_offset ? *w.report.utc_offset_seconds
                                      : (int64_t)timezone_offset_hours(city.lon) * 3600;
    const ClockTime clock = clock_at(now, offset);
    char time_text[320]; // room for a long zone name; the panel cuts what does not fit
    if (w.valid && w.report.timezone_abbreviation)
        std::snprintf(time_text, sizeof(time_text), "%02d:%02d (%s)", clock.hours, clock.minutes,
                      w.report.timezone_abbreviation->c_str());
    else
        std::snprintf(time_text, sizeof(time_text), "%02d:%02d", clock.hours, clock.minutes);

    const MapRect rect = info_panel_rect(origin, size, s);
    const ImVec2 panel(rect.x0, rect.y0);
    const ImVec2 panel_end(rect.x1, rect.y1);
    const float text_width = (kPanelWidth - 30.0f) * s; // 15 x scale inside on each side
    // cut_to_width measures with ImGui::CalcTextSize, so the width reflects whatever font scale is
    // set when fit runs.
    const auto fit = [text_width](const std::string& text) {
        return WinUI::cut_to_width(
            text, text_width,
            [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; }, "...");
    };
    dl->AddRectFilled(panel, panel_end, ImGui::GetColorU32(kPanelBg), 6.0f * s);
    dl->AddRect(panel, panel_end, ImGui::GetColorU32(kPanelBorder), 6.0f * s, 0, 1.0f);

    // The text starts 15 scaled pixels in and 12 down; moving the window cursor lays these widgets
    // over the canvas in the map window.
    ImGui::SetCursorScreenPos(ImVec2(panel.x + 15.0f * s, panel.y + 12.0f * s));
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.15f); // measured at this size too
    ImGui::TextUnformatted(fit(city.name + " - " + time_text).c_str());
    ImGui::SetWindowFontScale(1.0f);
    ImGui::TextColored(kPanelCountry, "%s", fit(city.country).c_str());
    ImGui::TextColored(kPanelPopulation, "Population: %s", UIStyle::fmt_grouped(city.population));
    // The divider sits a fixed 68 scaled pixels below the panel's top, under the three header
    // lines; the weather block starts 8 below it.
    const float divider_y = panel.y + 68.0f * s;
    dl->AddLine(ImVec2(panel.x + 10.0f * s, divider_y), ImVec2(panel_end.x - 10.0f * s, divider_y),
                ImGui::GetColorU32(kPanelDivider), 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(panel.x + 15.0f * s, divider_y + 8.0f * s));
    // PushTextWrapPos takes a window-local x, so the panel's right inner edge is converted from
    // screen to window coordinates.
    ImGui::PushTextWrapPos(panel_end.x - 15.0f * s - ImGui::GetWindowPos().x); // weather texts stay in the panel
    // busy is checked before valid, so an earlier report is hidden while a new request runs.
    if (w.busy) {
        ImGui::TextUnformatted("Loading weather...");
    } else if (w.valid) {
        ImGui::Text("Condition: %s", weather_code_text(w.report.code));
        ImGui::Text("Temperature: %.1f\xC2\xB0" "C | Wind: %.1f m/s", w.report.temperature, w.report.wind_speed);
        ImGui::Text("Pressure: %.0f hPa", w.report.pressure);
    } else {
        ImGui::TextColored(kWeatherMissing, "Weather unavailable");
    }
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

void WorldWindow::draw_terminator(ImDrawList* dl, MapVec origin, MapVec size, int64_t now) const
{
    const float s = global_scale;
    // The sun's position comes from the frame's single time value, the same one the panel clock
    // uses.
    const SunPosition sun = sun_position(now);
    const ImU32 tint = ImGui::GetColorU32(kDaylight);
    for (const MapRect& r : daylight_rects(view, origin, size, sun))
        dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), tint);
    const ImU32 line = ImGui::GetColorU32(kTerminator);
    // The terminator is drawn after the daylight rectangles, so the line sits on top of the tint.
    for (const MapLine& l : terminator_lines(view, origin, sun))
        dl->AddLine(im(l.a), im(l.b), line, 1.3f * s);
}
