/*
 * Draws two stacked plot panes that share one time range and keep a value range each, with a
 * draggable gap between them and a value axis column on the right. Each frame begin() consumes the
 * limits imposed since the last frame, lays the panes out, applies splitter drags, pan and wheel
 * zoom, and draws grids and ticks. Between begin() and end(), callers draw through the panes'
 * clipped draw lists and value tags. end() then sets the axis column's width for the next frame
 * from the widest tick label and tag seen. end() must follow only a begin() that returned true; it
 * returns early otherwise.
 */
#include "windows/plot/linked_rows.h"

#include <algorithm>
#include <cmath>

namespace Plot {

namespace {

// A pane keeps at least this share of the plot height when the gap is dragged.
constexpr float kMinRowShare = 0.06f;
// Extra pixels above and below the gap that still grab the splitter.
constexpr float kSplitterGrab = 2.0f;
// Seconds the value axis stays wide after its content got narrower (avoids jitter).
constexpr double kAxisShrinkDelay = 0.5;

float text_width(const char* text)
{
    return ImGui::CalcTextSize(text).x;
}

// Share of the plot height given to the top pane: ratios {3,1} give 0.75, and {1,99} is clamped up
// to 0.06. Non-finite or non-positive ratios fall back to an even split.
float row_share(const float ratios[LinkedRows::kRows])
{
    const float a = ratios[0], b = ratios[1];
    if (!std::isfinite(a) || !std::isfinite(b) || a <= 0.0f || b <= 0.0f)
        return 0.5f;
    return std::clamp(a / (a + b), kMinRowShare, 1.0f - kMinRowShare);
}

// Weighted brightness of the background: yellow (1,1,0) gives 0.886 and black text, while a mid
// grey of exactly 0.5 gets white.
ImU32 contrasting_text(const ImVec4& bg)
{
    const float luminance = bg.x * 0.299f + bg.y * 0.587f + bg.z * 0.114f;
    return luminance > 0.5f ? IM_COL32_BLACK : IM_COL32_WHITE;
}

} // namespace

// Pushes the clip rect for as long as the scope lives; the destructor pops it, so anything drawn
// through it must happen before it goes out of scope.
ClipScope::ClipScope(ImDrawList* list, const ImRect& rect) : list_(list)
{
    list_->PushClipRect(rect.Min, rect.Max, true);
}

ClipScope::~ClipScope()
{
    list_->PopClipRect();
}

ClipScope Pane::plot_draw_list() const
{
    return ClipScope(ImGui::GetWindowDrawList(), map_.rect);
}

// Centres the text on the data point plus a pixel offset, then shifts it by keep_inside so it
// stays within the plot rect.
void Pane::text(const char* text, double x, double y, ImVec2 pixel_offset, ImU32 colour) const
{
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 at = map_.to_pixels(x, y);
    const ImVec2 centred(at.x + pixel_offset.x - size.x * 0.5f, at.y + pixel_offset.y - size.y * 0.5f);
    const ClipScope clip = plot_draw_list();
    clip->AddText(keep_inside(centred, size, map_.rect), colour, text);
}

void Pane::value_tag(double value, const ImVec4& bg, const char* text) const
{
    const ImVec2 size = ImGui::CalcTextSize(text);
    // The width counts even when the value is off-range, so the axis column does not narrow while
    // the tag is scrolled out of view.
    tag_width_ = std::max(tag_width_, size.x);
    if (!map_.y.contains(value))
        return;
    const float y = map_.y_to_pixel(value);
    const float pad_y = std::max(1.0f, label_pad_ * 0.5f);
    const ImVec2 min(map_.rect.Max.x, y - size.y * 0.5f - pad_y);
    const ImVec2 max(map_.rect.Max.x + size.x + 2.0f * label_pad_, y + size.y * 0.5f + pad_y);
    // The tag sits in the axis column right of the plot, so it is clipped to the frame rather than
    // to the plot.
    const ClipScope clip(ImGui::GetWindowDrawList(), frame_);
    clip->AddRectFilled(min, max, ImGui::ColorConvertFloat4ToU32(bg));
    clip->AddText(ImVec2(min.x + label_pad_, min.y + pad_y), contrasting_text(bg), text);
}

// Valid for the next begin() only, which clears the flag.
void LinkedRows::impose_time_limits(double min, double max)
{
    time_imposed_ = true;
    imposed_time_ = Range{min, max};
}

void LinkedRows::impose_value_limits(int row, double min, double max)
{
    value_imposed_[row] = true;
    imposed_values_[row] = Range{min, max};
}

void LinkedRows::layout(const ImRect& area, const float ratios[kRows], float time_axis_h, float gap)
{
    // Only rows that show time labels get a label strip. Example: height 400, gap 4, a 20 px strip
    // on one row and share 0.75 give plots_h 376, top 282 and bottom 94.
    const float axis_total = time_axis_h * ((options[0].time_labels ? 1 : 0) + (options[1].time_labels ? 1 : 0));
    const float plots_h = area.GetHeight() - gap - axis_total;
    const float top_h = std::floor(plots_h * row_share(ratios));
    const float heights[kRows] = {top_h, plots_h - top_h};
    float y = area.Min.y;
    for (int row = 0; row < kRows; ++row) {
        Pane& p = panes_[row];
        // The plot rect leaves the axis column out; the frame adds that column and the row's
        // time-label strip.
        p.map_.rect = ImRect(area.Min.x, y, area.Max.x - axis_width_, y + heights[row]);
        p.frame_ = ImRect(area.Min.x, y, area.Max.x, y + heights[row] + (options[row].time_labels ? time_axis_h : 0.0f));
        y = p.frame_.Max.y + gap;
    }
}

bool LinkedRows::handle_splitter(ImGuiID id, float ratios[kRows], const ImRect& area, float time_axis_h, float gap)
{
    // The grab bar covers the gap plus 2 px into each neighbouring frame.
    const ImRect bar(area.Min.x, panes_[0].frame_.Max.y - kSplitterGrab, area.Max.x,
                     panes_[1].frame_.Min.y + kSplitterGrab);
    if (!ImGui::ItemAdd(bar, id))
        return false;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(bar, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    if (hovered || held)
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    const float mouse_y = ImGui::GetIO().MousePos.y;
    // The drag is measured from the press, so the height and mouse position are recorded only
    // then.
    if (pressed) {
        splitter_start_h_ = panes_[0].map_.rect.GetHeight();
        splitter_start_y_ = mouse_y;
    }
    if (!held)
        return false;
    const float plots_h = panes_[0].map_.rect.GetHeight() + panes_[1].map_.rect.GetHeight();
    if (plots_h <= 0.0f)
        return false;
    // Example: start height 282, plots 376 and a 40 px drag down give 322/376, a share of about
    // 0.856.
    const float share = std::clamp((splitter_start_h_ + mouse_y - splitter_start_y_) / plots_h, kMinRowShare,
                                   1.0f - kMinRowShare);
    if (share == row_share(ratios))
        return false;
    // Written back as shares that sum to one; the layout is redone so this frame's panes already
    // use the new split.
    ratios[0] = share;
    ratios[1] = 1.0f - share;
    layout(area, ratios, time_axis_h, gap);
    return true;
}

void LinkedRows::handle_pane_input(int row, bool time_locked, bool value_locked)
{
    Pane& p = panes_[row];
    // The row index serves as the ID; begin() pushes the caller's ID first, so it stays unique per
    // plot.
    const ImGuiID id = ImGui::GetCurrentWindow()->GetID(row);
    p.hovered_ = false;
    if (!ImGui::ItemAdd(p.frame_, id))
        return;
    bool frame_hovered = false, held = false;
    ImGui::ButtonBehavior(p.frame_, id, &frame_hovered, &held);
    ImGui::SetItemUsingMouseWheel();

    const ImGuiIO& io = ImGui::GetIO();
    const ImRect& plot = p.map_.rect;
    // Mapping taken before panning, so the zoom anchor is read under the range the user saw.
    const Mapping before{plot, time_, values_[row]};
    // A drag anywhere in the frame pans, including over the axis column. A locked axis is left
    // unchanged.
    if (held && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
        if (!time_locked)
            time_ = pan_by_pixels(time_, io.MouseDelta.x, plot.GetWidth(), false);
        if (!value_locked)
            values_[row] = pan_by_pixels(values_[row], io.MouseDelta.y, plot.GetHeight(), true);
    }
    const bool over_plot = frame_hovered && plot.Contains(io.MousePos);
    // The wheel zooms only over the plot rect itself, about the data point under the mouse.
    if (over_plot && io.MouseWheel != 0.0f) {
        const double factor = wheel_zoom_factor(io.MouseWheel);
        const Point anchor = before.to_plot(io.MousePos);
        if (!time_locked)
            time_ = zoom_about(time_, anchor.x, factor);
        if (!value_locked)
            values_[row] = zoom_about(values_[row], anchor.y, factor);
    }
    p.hovered_ = over_plot;
}

void LinkedRows::draw_pane(int row)
{
    const Pane& p = panes_[row];
    const PaneOptions& opt = options[row];
    const ImRect& plot = p.map_.rect;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float text_h = ImGui::GetTextLineHeight();

    dl->AddRectFilled(p.frame_.Min, p.frame_.Max, style.frame_bg);
    dl->AddRectFilled(plot.Min, plot.Max, style.plot_bg);

    const ClipScope clip(dl, p.frame_);
    // Tick pixels count up from the plot's bottom edge. ticks_ is a buffer reused for both axes.
    value_ticks(p.map_.y, plot.GetHeight(), text_h * 3.0f, opt.value_format, text_width, ticks_);
    for (const Tick& tick : ticks_) {
        const float y = std::round(plot.Max.y - tick.pixel);
        if (opt.value_grid)
            dl->AddLine(ImVec2(plot.Min.x, y), ImVec2(plot.Max.x, y), style.grid);
        dl->AddLine(ImVec2(plot.Max.x, y), ImVec2(plot.Max.x + style.tick_length, y), style.axis_text);
        dl->AddText(ImVec2(plot.Max.x + style.tick_length + style.label_pad, y - text_h * 0.5f), style.axis_text,
                    tick.label);
        // Maximum over both panes; begin() resets it each frame.
        tick_label_width_ = std::max(tick_label_width_, tick.width);
    }

    if (opt.time_labels || opt.time_grid) {
        time_ticks(p.map_.x, plot.GetWidth(), text_h * 2.0f, text_width, ticks_);
        for (const Tick& tick : ticks_) {
            const float x = std::round(plot.Min.x + tick.pixel);
            if (opt.time_grid)
                dl->AddLine(ImVec2(x, plot.Min.y), ImVec2(x, plot.Max.y), style.grid);
            // Ticks past the plot's right edge would land in the axis column, so they get neither
            // a mark nor a label.
            if (!opt.time_labels || x > plot.Max.x)
                continue;
            dl->AddLine(ImVec2(x, plot.Max.y), ImVec2(x, plot.Max.y + style.tick_length), style.axis_text);
            const float left = x - tick.width * 0.5f;
            if (left < p.frame_.Min.x || left + tick.width > p.frame_.Max.x)
                continue; // the frame would cut it: no label rather than a part of one
            dl->AddText(ImVec2(left, plot.Max.y + style.tick_length + style.label_pad * 0.5f), style.axis_text,
                        tick.label);
        }
    }
    if (style.border_size > 0.0f)
        dl->AddRect(plot.Min, plot.Max, style.border, 0.0f, 0, style.border_size);
}

void LinkedRows::update_axis_width()
{
    // Content width is the widest tick label or value tag plus padding.
    float content = tick_label_width_ + style.tick_length + 2.0f * style.label_pad;
    for (const Pane& p : panes_)
        content = std::max(content, p.tag_width_ + 2.0f * style.label_pad);
    content = std::ceil(content);
    const double now = ImGui::GetTime();
    // Growth applies at once. Shrinking waits until the content has stayed narrower for over 0.5
    // s; shrink_since_ is negative while no shrink is pending.
    if (content >= axis_width_) {
        axis_width_ = content;
        shrink_since_ = -1.0;
    } else if (shrink_since_ < 0.0) {
        shrink_since_ = now;
    } else if (now - shrink_since_ > kAxisShrinkDelay) {
        axis_width_ = content;
        shrink_since_ = -1.0;
    }
}

bool LinkedRows::begin(const char* id, ImVec2 size, float ratios[kRows])
{
    // Impositions are copied, then cleared, so a limit holds only for frames in which it is
    // imposed again.
    const bool time_locked = time_imposed_;
    const bool value_locked[kRows] = {value_imposed_[0], value_imposed_[1]};
    time_imposed_ = value_imposed_[0] = value_imposed_[1] = false;

    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // On every early return begun_ stays false and no ID is pushed, which matches end()'s early
    // exit.
    if (window->SkipItems)
        return false;
    const ImVec2 pos = window->DC.CursorPos;
    const ImVec2 extent = ImGui::CalcItemSize(size, 100.0f, 100.0f);
    const ImRect area(pos, ImVec2(pos.x + extent.x, pos.y + extent.y));
    ImGui::ItemSize(area);
    if (!ImGui::ItemAdd(area, 0))
        return false;

    const float text_h = ImGui::GetTextLineHeight();
    // First frame: wide enough for a ten-character number.
    if (axis_width_ <= 0.0f)
        axis_width_ = std::ceil(text_width("0000000.00") + style.tick_length + 2.0f * style.label_pad);
    const float time_axis_h = std::ceil(style.tick_length + 2.0f * style.label_pad + text_h);
    const float gap = std::max(ImGui::GetStyle().ItemSpacing.y, style.min_rows_gap);
    layout(area, ratios, time_axis_h, gap);
    for (const Pane& p : panes_)
        if (p.map_.rect.GetWidth() < 1.0f || p.map_.rect.GetHeight() < 1.0f)
            return false;

    area_ = area;
    begun_ = true;
    ImGui::PushID(id);
    // The splitter is handled before pane input and may re-lay the panes this frame.
    handle_splitter(ImGui::GetID("##rows_splitter"), ratios, area, time_axis_h, gap);

    // usable_or decides whether the imposed range replaces the current one; locked axes then
    // ignore pan and zoom.
    if (time_locked)
        time_ = usable_or(imposed_time_, time_);
    for (int row = 0; row < kRows; ++row)
        if (value_locked[row])
            values_[row] = usable_or(imposed_values_[row], values_[row]);
    for (int row = 0; row < kRows; ++row)
        handle_pane_input(row, time_locked, value_locked[row]);

    tick_label_width_ = 0.0f;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    for (int row = 0; row < kRows; ++row) {
        Pane& p = panes_[row];
        p.map_.x = time_;
        p.map_.y = values_[row];
        // Mouse position in data units, taken after this frame's pan and zoom.
        p.mouse_ = p.map_.to_plot(mouse);
        p.label_pad_ = style.label_pad;
        p.tag_width_ = 0.0f;
        draw_pane(row);
    }
    return true;
}

void LinkedRows::end()
{
    if (!begun_)
        return;
    begun_ = false;
    // Uses the tag widths gathered between begin() and end(); the result takes effect in the next
    // frame's layout.
    update_axis_width();
    for (int row = 0; row < kRows; ++row)
        last_plot_size_[row] = panes_[row].map_.rect.GetSize();
    ImGui::PopID();
}

// Clipped to the whole area, both panes and the gap.
ClipScope LinkedRows::layout_draw_list() const
{
    return ClipScope(ImGui::GetWindowDrawList(), area_);
}

} // namespace Plot
