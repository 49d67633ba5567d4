#pragma once
// A small plotting layer on ImGui draw lists: two stacked panes that share one time
// axis (x, seconds since the epoch) and one left and right pixel edge, each with its
// own value axis on the right. The user pans with a left-drag, zooms about the mouse
// with the wheel and drags the gap between the panes to change their heights.
//
// Per frame, on the GUI thread:
//     rows.impose_time_limits(...);            // optional, this frame only
//     rows.impose_value_limits(row, ...);      // optional, this frame only
//     if (rows.begin("##id", size, ratios)) {  // layout, input, axes and grids
//         draw into rows.pane(0) and rows.pane(1)
//         rows.end();
//     }
// Ranges persist from frame to frame inside the object; nothing is global.
#include "windows/plot/plot_mapping.h"
#include "windows/plot/plot_ticks.h"

#include <vector>

namespace Plot {

// Colours and sizes, read by begin().
struct Style {
    ImU32 frame_bg = IM_COL32(30, 33, 38, 255);    // whole pane incl. axis area
    ImU32 plot_bg = IM_COL32(24, 26, 31, 255);     // inside the plot rectangle
    ImU32 border = IM_COL32(80, 80, 90, 255);      // around the plot rectangle
    float border_size = 1.0f;
    ImU32 grid = IM_COL32(255, 255, 255, 22);
    ImU32 axis_text = IM_COL32(200, 200, 200, 255);
    float tick_length = 4.0f;   // tick marks beside labelled axes
    float label_pad = 4.0f;     // between tick marks and labels, and around tags
    float min_rows_gap = 2.0f;  // gap between the panes when the item spacing is smaller
};

// Axis options of one pane, read by begin().
struct PaneOptions {
    bool time_labels = false;           // tick marks and labels of the time axis under this pane
    bool time_grid = false;
    bool value_grid = false;
    const char* value_format = nullptr; // printf format of value labels; null: decimals from the step
};

// Pushes a clip rectangle onto a draw list for its lifetime.
class ClipScope {
public:
    ClipScope(ImDrawList* list, const ImRect& rect);
    ~ClipScope();
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;
    ImDrawList* get() const { return list_; }
    ImDrawList* operator->() const { return list_; }

private:
    ImDrawList* list_;
};

// One pane as the caller draws into it between begin() and end().
class Pane {
public:
    const Mapping& mapping() const { return map_; }
    const ImRect& plot_rect() const { return map_.rect; }
    const ImRect& frame_rect() const { return frame_; }
    Range x_range() const { return map_.x; }
    Range y_range() const { return map_.y; }
    ImVec2 to_pixels(double x, double y) const { return map_.to_pixels(x, y); }

    // The mouse is over the plot rectangle and no other item owns it.
    bool hovered() const { return hovered_; }
    // The mouse position in plot units (meaningful when hovered).
    Point mouse_pos() const { return mouse_; }

    // The window draw list clipped to the plot rectangle, for as long as the scope lives.
    ClipScope plot_draw_list() const;
    // Text centred on a plot position, moved by a pixel offset, and shifted where
    // needed to lie whole inside the plot (a label at its edge is not cut).
    void text(const char* text, double x, double y, ImVec2 pixel_offset, ImU32 colour) const;
    // A tag on the value axis at `value`: a filled box with the text in black or white,
    // whichever stands out from `bg`. Nothing when the value is outside the axis range.
    void value_tag(double value, const ImVec4& bg, const char* text) const;

private:
    friend class LinkedRows;
    Mapping map_;
    ImRect frame_;
    bool hovered_ = false;
    Point mouse_;
    float label_pad_ = 4.0f;
    mutable float tag_width_ = 0.0f; // widest tag this frame, feeds the axis width
};

class LinkedRows {
public:
    static constexpr int kRows = 2;

    Style style;
    PaneOptions options[kRows];

    // Limits that win over the stored range and the user's input for the next begin().
    void impose_time_limits(double min, double max);
    void impose_value_limits(int row, double min, double max);

    // Lays the panes out in `size` (ImGui item size rules: a negative size is the
    // remaining region less that many pixels),
    // row heights in proportion to `ratios` (written back, normalised, when the user
    // drags the gap), applies imposed limits and input, and draws frames, grids and
    // axes. False when nothing is shown this frame: then end() must not be called and
    // no state changes.
    bool begin(const char* id, ImVec2 size, float ratios[kRows]);
    void end();

    Pane& pane(int row) { return panes_[row]; }
    const Pane& pane(int row) const { return panes_[row]; }

    // The window draw list clipped to the whole layout (panes, axes and the gap).
    ClipScope layout_draw_list() const;

    Range time_range() const { return time_; }
    Range value_range(int row) const { return values_[row]; }
    // Plot rectangle size of a row at its last shown frame (0, 0 before the first).
    ImVec2 last_plot_size(int row) const { return last_plot_size_[row]; }

private:
    void layout(const ImRect& area, const float ratios[kRows], float time_axis_h, float gap);
    bool handle_splitter(ImGuiID id, float ratios[kRows], const ImRect& area, float time_axis_h, float gap);
    void handle_pane_input(int row, bool time_locked, bool value_locked);
    void update_axis_width();
    void draw_pane(int row);

    Range time_{0.0, 1.0};
    Range values_[kRows] = {{0.0, 1.0}, {0.0, 1.0}};
    bool time_imposed_ = false;
    Range imposed_time_;
    bool value_imposed_[kRows] = {false, false};
    Range imposed_values_[kRows];

    Pane panes_[kRows];
    ImRect area_;
    float axis_width_ = 0.0f;      // value-axis area right of both plots
    float tick_label_width_ = 0.0f; // widest value label this frame
    double shrink_since_ = -1.0;   // GUI time since which the axis could be narrower
    float splitter_start_h_ = 0.0f;
    float splitter_start_y_ = 0.0f;
    ImVec2 last_plot_size_[kRows] = {};
    std::vector<Tick> ticks_;
    bool begun_ = false;
};

} // namespace Plot
