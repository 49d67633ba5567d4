#pragma once
// Plot units <-> screen pixels for one plot rectangle, and the range arithmetic
// behind panning and zooming. Plain math, no GUI state.
#include <imgui.h>
#include <imgui_internal.h>

namespace Plot {

// A closed interval of plot units along one axis.
struct Range {
    double min = 0.0;
    double max = 1.0;

    double span() const { return max - min; }
    bool contains(double v) const { return v >= min && v <= max; }
    bool operator==(const Range&) const = default;
};

// A position in plot units.
struct Point {
    double x = 0.0;
    double y = 0.0;
};

// True when the range is finite with max > min and a span that doubles can still
// resolve around its centre.
bool is_usable(Range r);

// The range itself when usable, else `fallback` (which the caller keeps usable).
Range usable_or(Range r, Range fallback);

// Scales the span by `factor` about `anchor`: the anchor keeps its relative place,
// so the point under the mouse stays under the mouse. Returns `r` unchanged when
// the result would not be usable.
Range zoom_about(Range r, double anchor, double factor);

// Moves the range so that content follows a mouse drag of `delta_px` pixels along
// an axis `pixels` long. Screen y grows downwards, so a value axis passes
// `inverted` = true.
Range pan_by_pixels(Range r, float delta_px, float pixels, bool inverted);

// The span factor for a mouse-wheel turn (positive wheel zooms in).
double wheel_zoom_factor(float wheel);

// The top-left corner of a box of `size` placed at `min`, moved the least so that
// the box lies inside `rect`; where it cannot fit, its left and top edges win.
ImVec2 keep_inside(ImVec2 min, ImVec2 size, const ImRect& rect);

// Maps plot units into a pixel rectangle: x grows to the right, y upwards.
struct Mapping {
    ImRect rect;
    Range x;
    Range y;

    float x_to_pixel(double v) const
    {
        return (float)(rect.Min.x + (v - x.min) / x.span() * (double)rect.GetWidth());
    }
    float y_to_pixel(double v) const
    {
        return (float)(rect.Max.y - (v - y.min) / y.span() * (double)rect.GetHeight());
    }
    ImVec2 to_pixels(double px, double py) const { return ImVec2(x_to_pixel(px), y_to_pixel(py)); }
    double pixel_to_x(float p) const { return x.min + (double)(p - rect.Min.x) / rect.GetWidth() * x.span(); }
    double pixel_to_y(float p) const { return y.min + (double)(rect.Max.y - p) / rect.GetHeight() * y.span(); }
    Point to_plot(ImVec2 p) const { return Point{pixel_to_x(p.x), pixel_to_y(p.y)}; }
};

} // namespace Plot
