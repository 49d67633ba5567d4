/*
 * Draws the market chart with Dear ImGui each frame. render picks the time window from the
 * previous frame's view memory, copies the visible candles into the member arrays with times in
 * seconds, and styles and limits the two linked rows. Between rows_.begin and rows_.end it then
 * draws the price pane, a divider and the volume pane. Candles and volume bars are written as raw
 * rectangles through LinearMap and RectWriter, while the order overlay, level lines and tags go
 * through the pane's draw list and value tags. The price pane reports the hovered candle so the
 * volume pane marks the same candle. After the layout ends, the view's limits, plot size and
 * newest candle are stored for the next frame, and older history is requested when
 * should_request_history allows it.
 */
#include "windows/market/chart_view.h"

#include "exchange/symbol_rules.h"
#include "ui/ui_style.h"
#include "windows/market/chart_logic.h"
#include "windows/market/market_colors.h"

#include <algorithm>
#include <cstdio>

namespace {

// These float colours are converted at each use; kTagColour backs the hover tags, the time box and
// the not-newest note.
const ImVec4 kTagColour(0.18f, 0.20f, 0.24f, 1.0f);
const ImVec4 kTimeBoxBorder(0.10f, 0.11f, 0.13f, 1.0f);
const ImVec4 kTimeBoxText(0.95f, 0.95f, 0.97f, 1.0f);
const ImVec4 kOrderTagColour(0.55f, 0.55f, 0.55f, 1.0f);
// Entry and follow-up lines take kBuyColour or kSellColour from their side flag.
constexpr ImU32 kBuyColour = IM_COL32(18, 184, 135, 255);
constexpr ImU32 kSellColour = IM_COL32(237, 77, 94, 255);
constexpr ImU32 kMarkerFill = IM_COL32(54, 182, 255, 255);
constexpr ImU32 kMarkerOutline = IM_COL32(0, 0, 0, 120);
// The band between the two orders uses low alpha (30 for the fill, 80 for the outline, out of
// 255), so candles show through it.
constexpr ImU32 kBandFill = IM_COL32(100, 160, 255, 30);
constexpr ImU32 kBandOutline = IM_COL32(100, 160, 255, 80);
// Level lines and their price labels share kLevelColour, and each label sits on a nearly opaque
// kLevelLabelBg box.
constexpr ImU32 kLevelColour = IM_COL32(80, 180, 220, 255);
constexpr ImU32 kLevelLabelBg = IM_COL32(30, 34, 42, 230);

constexpr float kBodyShare = 0.7f;   // candle bodies cover 70 % of the bar spacing
constexpr float kVolumeShare = 0.8f; // volume bars 80 %
// Rectangles reserved per draw-list chunk: keeps each chunk's vertices within 16-bit indices.
constexpr int kRectsPerChunk = 8192;

// Replaces the alpha rather than multiplying it; the last-price line passes side.w * 0.5 to halve
// it.
ImU32 with_alpha(const ImVec4& c, float alpha)
{
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, alpha));
}

// x and y pixel = offset + factor * plot value, hoisted out of the per-candle loops.
struct LinearMap {
    // Example: a plot rect starting at x 100 and 400 pixels wide over x 0..200 gives kx = 2 and x0
    // = 100, so time 50 maps to pixel 200. ky is negative because pixel y grows downward, so y.min
    // lands on rect.Max.y.
    double x0, kx, y0, ky;
    explicit LinearMap(const Plot::Mapping& m)
        : x0(m.rect.Min.x - m.x.min * (m.rect.GetWidth() / m.x.span())), kx(m.rect.GetWidth() / m.x.span()),
          y0(m.rect.Max.y + m.y.min * (m.rect.GetHeight() / m.y.span())), ky(-m.rect.GetHeight() / m.y.span())
    {
    }
    float x(double v) const { return (float)(x0 + kx * v); }
    float y(double v) const { return (float)(y0 + ky * v); }
};

// Filled rectangles written straight into reserved draw-list space, in chunks.
class RectWriter {
public:
    // `total` is the number of add calls the caller will make. Space is reserved lazily in chunks
    // of at most 8192 rectangles, each taking 6 indices and 4 vertices, so a chunk holds at most
    // 32768 vertices.
    RectWriter(ImDrawList* list, int total) : list_(list), left_(total) {}
    // Gives back any reserved rectangles of the current chunk that were not written.
    ~RectWriter() { release_unused(); }
    void add(ImVec2 a, ImVec2 b, ImU32 colour)
    {
        // PrimRect writes only into space already reserved, so a new chunk is reserved once the
        // current one is used up.
        if (room_ == 0)
            reserve();
        list_->PrimRect(a, b, colour);
        --room_;
    }

private:
    void reserve()
    {
        // Example: a total of 20000 gives chunks of 8192, 8192 and 3616.
        room_ = std::min(left_, kRectsPerChunk);
        left_ -= room_;
        list_->PrimReserve(room_ * 6, room_ * 4);
    }
    void release_unused()
    {
        if (room_ > 0)
            list_->PrimUnreserve(room_ * 6, room_ * 4);
    }
    ImDrawList* list_;
    int left_;
    int room_ = 0;
};

// Marks an order point with a filled dot of radius 5 scaled, ringed by a translucent outline of
// radius 6.5 scaled.
void draw_marker(ImDrawList* dl, ImVec2 at, float s)
{
    dl->AddCircleFilled(at, 5.0f * s, kMarkerFill);
    dl->AddCircle(at, 6.5f * s, kMarkerOutline, 0, 1.5f * s);
}

// Formats the value at `decimals` with format_price and hangs it on the pane's value axis as a tag
// of `colour`.
void price_tag(const Plot::Pane& pane, double value, const ImVec4& colour, int decimals)
{
    char text[32];
    ChartLogic::format_price(text, sizeof text, value, decimals);
    pane.value_tag(value, colour, text);
}

void draw_level_line(const Plot::Pane& pane, ImDrawList* dl, double start_time, double value, float s, int decimals)
{
    // The line starts at the point (start_time, value) and runs right to the plot's edge.
    const ImVec2 start = pane.to_pixels(start_time, value);
    const ImRect& plot = pane.plot_rect();
    dl->AddLine(start, ImVec2(plot.Max.x, start.y), kLevelColour, 1.5f * s);

    char text[32];
    ChartLogic::format_price(text, sizeof text, value, decimals);
    const ImVec2 size = ImGui::CalcTextSize(text);
    // level_label_x picks the label's left edge from the line start, the text width, 8 scaled of
    // total padding (4 per side) and the plot's left edge.
    const float x = ChartLogic::level_label_x(start.x, size.x, 2.0f * 4.0f * s, plot.Min.x, 4.0f * s);
    const float y = start.y - size.y * 0.5f;
    // The label box reaches 4 scaled pixels past the text on each side and 2 scaled pixels above
    // and below it, with rounded corners.
    dl->AddRectFilled(ImVec2(x - 4.0f * s, y - 2.0f * s), ImVec2(x + size.x + 4.0f * s, y + size.y + 2.0f * s),
                      kLevelLabelBg, 4.0f * s);
    dl->AddText(ImVec2(x, y), kLevelColour, text);
}

} // namespace

void ChartViewer::plot_candlesticks(const Plot::Pane& pane, const double* xs, const double* opens,
                                    const double* closes, const double* lows, const double* highs, int count,
                                    double width)
{
    // A count of zero or less draws nothing and reserves no draw-list space.
    if (count <= 0)
        return;
    const LinearMap map(pane.mapping());
    // width * kx is the bar spacing in pixels (e.g. a 60 s interval at 0.25 px per second gives 15
    // px), from which bar_half_width takes the body's half width with kBodyShare.
    const float half_body = ChartLogic::bar_half_width(0.0f, (float)(width * map.kx), kBodyShare);
    // Wicks are one scaled pixel wide at any zoom.
    const float half_wick = global_scale * 0.5f;
    const ImU32 bull = ImGui::ColorConvertFloat4ToU32(UIStyle::chart.bull);
    const ImU32 bear = ImGui::ColorConvertFloat4ToU32(UIStyle::chart.bear);

    const Plot::ClipScope clip = pane.plot_draw_list();
    // Each candle adds two rectangles, wick then body, so count * 2 matches the adds below.
    RectWriter rects(clip.get(), count * 2);
    for (int i = 0; i < count; ++i) {
        // A flat candle, with open equal to close, counts as bullish.
        const ImU32 colour = opens[i] <= closes[i] ? bull : bear;
        const float x = map.x(xs[i]);
        rects.add(ImVec2(x - half_wick, map.y(highs[i])), ImVec2(x + half_wick, map.y(lows[i])), colour);
        const float open_y = map.y(opens[i]), close_y = map.y(closes[i]);
        const float top = std::min(open_y, close_y);
        // The body is at least one pixel tall, so a candle whose open equals its close still
        // shows.
        const float bottom = std::max(std::max(open_y, close_y), top + 1.0f);
        rects.add(ImVec2(x - half_body, top), ImVec2(x + half_body, bottom), colour);
    }
}

void ChartViewer::plot_volume(const Plot::Pane& pane, const double* xs, const double* opens, const double* closes,
                              const double* volumes, int count, double width)
{
    if (count <= 0)
        return;
    const LinearMap map(pane.mapping());
    // Same spacing conversion as for the candles, with the 80 % share for volume bars.
    const float half = ChartLogic::bar_half_width(0.0f, (float)(width * map.kx), kVolumeShare);
    // Bars grow from the pixel of volume 0; min and max order the corners whichever side of it the
    // top falls on.
    const float zero_y = map.y(0.0);
    const ImU32 bull = ImGui::ColorConvertFloat4ToU32(UIStyle::chart.bull_soft);
    const ImU32 bear = ImGui::ColorConvertFloat4ToU32(UIStyle::chart.bear_soft);

    const Plot::ClipScope clip = pane.plot_draw_list();
    // Each bar adds exactly one rectangle.
    RectWriter rects(clip.get(), count);
    for (int i = 0; i < count; ++i) {
        const float x = map.x(xs[i]);
        const float top = map.y(volumes[i]);
        rects.add(ImVec2(x - half, std::min(top, zero_y)), ImVec2(x + half, std::max(top, zero_y)),
                  opens[i] <= closes[i] ? bull : bear);
    }
}

void ChartViewer::draw_order_viz(const Plot::Pane& pane, const OrderViz& viz, int decimals)
{
    // An inactive overlay draws nothing, not even its axis tags.
    if (!viz.active)
        return;
    const float s = global_scale;
    const float thickness = 1.5f * s;
    const float right = pane.plot_rect().Max.x;
    const ImVec2 entry = pane.to_pixels(viz.entry_time, viz.entry_price);
    {
        const Plot::ClipScope clip = pane.plot_draw_list();
        ImDrawList* dl = clip.get();
        dl->AddLine(entry, ImVec2(right, entry.y), viz.entry_is_buy ? kBuyColour : kSellColour, thickness);
        if (viz.has_follow_up) {
            const ImVec2 follow = pane.to_pixels(viz.follow_time, viz.follow_price);
            dl->AddLine(follow, ImVec2(right, follow.y), viz.follow_is_buy ? kBuyColour : kSellColour, thickness);
            const ImVec2 band_min(std::min(entry.x, follow.x), std::min(entry.y, follow.y));
            // The band spans the box between the entry and follow-up points and is at least one
            // pixel tall when both prices coincide.
            const ImVec2 band_max(std::max(entry.x, follow.x), std::max(std::max(entry.y, follow.y), band_min.y + 1.0f));
            dl->AddRectFilled(band_min, band_max, kBandFill);
            dl->AddRect(band_min, band_max, kBandOutline, 0.0f, 0, s);
            draw_marker(dl, follow, s);
        }
        // The entry marker is drawn after the band and the follow-up marker, so it lies on top of
        // them.
        draw_marker(dl, entry, s);
        if (viz.has_follow_up) {
            // Level lines start at the earlier of the two order times; the levels come from
            // level_lines, given the follow-up's side, level and base.
            const double start = std::min(viz.entry_time, viz.follow_time);
            for (double level : ChartLogic::level_lines(viz.follow_is_buy, viz.follow_level, viz.follow_base))
                draw_level_line(pane, dl, start, level, s, decimals);
        }
    }
    // The price tags are added after the block above has ended its plot draw-list scope.
    price_tag(pane, viz.entry_price, kOrderTagColour, decimals);
    if (viz.has_follow_up)
        price_tag(pane, viz.follow_price, kOrderTagColour, decimals);
}

void ChartViewer::fill_slice(const std::vector<Candle>& candles, size_t begin, size_t end)
{
    // begin must not exceed end. All six arrays are resized to the slice length, so none keeps
    // entries from a longer earlier slice.
    const size_t n = end - begin;
    for (std::vector<double>* v : {&xs, &opens, &highs, &lows, &closes, &volumes})
        v->resize(n);
    for (size_t i = 0; i < n; ++i) {
        const Candle& c = candles[begin + i];
        // Candle open times are in milliseconds and the chart works in seconds, so 60000 becomes
        // 60.0.
        xs[i] = (double)c.open_time / 1000.0;
        opens[i] = c.open;
        highs[i] = c.high;
        lows[i] = c.low;
        closes[i] = c.close;
        volumes[i] = c.volume;
    }
}

void ChartViewer::apply_style()
{
    // The panes paint no background: they lie on the window's own (UIStyle::global.window_bg).
    const ImU32 background = ImGui::ColorConvertFloat4ToU32(MarketColors::kOnWindow);
    // Frame and plot backgrounds both take kOnWindow, and the border is transparent with zero
    // size.
    rows_.style.frame_bg = background;
    rows_.style.plot_bg = background;
    rows_.style.border = IM_COL32(0, 0, 0, 0);
    rows_.style.border_size = 0.0f;
    rows_.style.axis_text = ImGui::GetColorU32(ImGuiCol_Text);
    rows_.style.tick_length = 4.0f * global_scale;
    rows_.style.label_pad = 4.0f * global_scale;
    // Pane 0 is the price row and pane 1 the volume row; pane 1 is given the format string %.0f.
    rows_.options[0] = Plot::PaneOptions{false, false, true, nullptr};
    rows_.options[1] = Plot::PaneOptions{true, false, false, "%.0f"};
}

void ChartViewer::draw_price_pane(const Plot::Pane& pane, const Candle& newest, double price, double iv,
                                  const OrderViz* viz, int& hovered_candle)
{
    const float s = global_scale;
    // count comes from xs, which fill_slice sized to the visible slice.
    const int count = (int)xs.size();
    plot_candlesticks(pane, xs.data(), opens.data(), closes.data(), lows.data(), highs.data(), count, iv);
    if (viz && viz->active)
        draw_order_viz(pane, *viz, price_decimals);

    // High and low of the candles in view.
    const Plot::Range x = pane.x_range();
    // high_low looks only at candles whose time lies in the pane's current x range; npos on high
    // means none was found.
    const ChartLogic::HighLow hl = ChartLogic::high_low(xs, lows, highs, x.min, x.max);
    const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
    char text[32];
    // When a high was found, the high's price is labelled 15 scaled pixels above its point and the
    // low's 15 scaled pixels below its point.
    if (hl.high != ChartLogic::HighLow::npos) {
        ChartLogic::format_price(text, sizeof text, highs[hl.high], price_decimals);
        pane.text(text, xs[hl.high], highs[hl.high], ImVec2(0.0f, -15.0f * s), text_colour);
        ChartLogic::format_price(text, sizeof text, lows[hl.low], price_decimals);
        pane.text(text, xs[hl.low], lows[hl.low], ImVec2(0.0f, 15.0f * s), text_colour);
    }

    // Last-price line and its tag.
    ImVec4 side = newest.close >= newest.open ? UIStyle::chart.bull : UIStyle::chart.bear;
    if (price_stale) // darkened, not see-through: the tag stays readable over the line
        side = ImVec4(side.x * MarketColors::kStaleAlpha, side.y * MarketColors::kStaleAlpha,
                      side.z * MarketColors::kStaleAlpha, side.w);
    // The last-price line starts at the newest candle's open time, in seconds.
    const double newest_time = (double)newest.open_time / 1000.0;
    const ImU32 crosshair = ImGui::GetColorU32(ImGuiCol_Text, 0.5f);
    {
        const Plot::ClipScope clip = pane.plot_draw_list();
        const ImVec2 from = pane.to_pixels(newest_time, price);
        // The line is drawn at half the side colour's alpha.
        clip->AddLine(from, ImVec2(pane.plot_rect().Max.x, from.y), with_alpha(side, side.w * 0.5f), 1.0f);
        if (pane.hovered() && count > 0) {
            // The vertical crosshair snaps to the candle nearest the mouse time, and that index is
            // passed on to the volume pane.
            hovered_candle = (int)ChartLogic::nearest_index(xs, pane.mouse_pos().x);
            const ImRect& plot = pane.plot_rect();
            const float cx = pane.mapping().x_to_pixel(xs[hovered_candle]);
            // The horizontal crosshair follows the mouse price itself, not a candle value.
            const float my = pane.mapping().y_to_pixel(pane.mouse_pos().y);
            clip->AddLine(ImVec2(cx, plot.Min.y), ImVec2(cx, plot.Max.y), crosshair, 1.0f);
            clip->AddLine(ImVec2(plot.Min.x, my), ImVec2(plot.Max.x, my), crosshair, 1.0f);
        }
    }
    price_tag(pane, price, side, price_decimals);
    // hovered_candle stays -1 unless set above, so the mouse-price tag shows only while the price
    // pane is hovered with candles present.
    if (hovered_candle >= 0) {
        const double at = pane.mouse_pos().y;
        ChartLogic::format_scale_price(text, sizeof text, at, price_decimals);
        pane.value_tag(at, kTagColour, text);
    }
}

void ChartViewer::draw_volume_pane(const Plot::Pane& pane, double iv, int hovered_candle)
{
    const float s = global_scale;
    const int count = (int)xs.size();
    plot_volume(pane, xs.data(), opens.data(), closes.data(), volumes.data(), count, iv);
    // hovered_candle arrives by value from the price pane; when that pane was not hovered, the
    // mouse over this pane picks the candle instead.
    if (hovered_candle < 0 && pane.hovered() && count > 0)
        hovered_candle = (int)ChartLogic::nearest_index(xs, pane.mouse_pos().x);
    // With neither pane hovered, no crosshair, volume tag or time box is drawn.
    if (hovered_candle < 0)
        return;

    const ImRect& plot = pane.plot_rect();
    const float cx = pane.mapping().x_to_pixel(xs[hovered_candle]);
    {
        const Plot::ClipScope clip = pane.plot_draw_list();
        clip->AddLine(ImVec2(cx, plot.Min.y), ImVec2(cx, plot.Max.y), ImGui::GetColorU32(ImGuiCol_Text, 0.5f), 1.0f);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", volumes[hovered_candle]);
    pane.value_tag(volumes[hovered_candle], kTagColour, text);

    // The candle's time in a box hanging from the plot's bottom edge.
    ChartLogic::format_hover_time(text, sizeof text, xs[hovered_candle]);
    const ImVec2 pad(10.0f * s, 4.0f * s);
    const ImVec2 text_size = ImGui::CalcTextSize(text);
    const ImVec2 box_size(text_size.x + 2.0f * pad.x, text_size.y + 2.0f * pad.y);
    // clamp_box_left derives the box's left edge from the candle x, the box width and the plot's
    // left and right edges.
    const float left = ChartLogic::clamp_box_left(cx, box_size.x, plot.Min.x, plot.Max.x);
    const ImVec2 box_min(left, plot.Max.y);
    const ImVec2 box_max(left + box_size.x, plot.Max.y + box_size.y);
    // The box lies below the plot's bottom edge, so it is drawn on the layout's draw list rather
    // than the pane's.
    const Plot::ClipScope clip = rows_.layout_draw_list();
    clip->AddRectFilled(box_min, box_max, ImGui::ColorConvertFloat4ToU32(kTagColour), 6.0f * s);
    clip->AddRect(box_min, box_max, ImGui::ColorConvertFloat4ToU32(kTimeBoxBorder), 6.0f * s, 0, 1.0f);
    clip->AddText(ImVec2(box_min.x + pad.x, box_min.y + pad.y), ImGui::ColorConvertFloat4ToU32(kTimeBoxText), text);
}

void ChartViewer::draw_not_newest_note(const Plot::Pane& pane)
{
    // Top right of the price plot, in the margin above the candles.
    const float s = global_scale;
    const ImVec2 pad(6.0f * s, 2.0f * s);
    const ImVec2 size = ImGui::CalcTextSize(kNotNewestText);
    const ImRect& plot = pane.plot_rect();
    // The box's right edge sits 4 scaled pixels inside the plot's right edge and 2 scaled pixels
    // below its top.
    const ImVec2 box_min(plot.Max.x - size.x - 2.0f * pad.x - 4.0f * s, plot.Min.y + 2.0f * s);
    const ImVec2 box_max(box_min.x + size.x + 2.0f * pad.x, box_min.y + size.y + 2.0f * pad.y);
    const Plot::ClipScope clip = pane.plot_draw_list();
    clip->AddRectFilled(box_min, box_max, ImGui::ColorConvertFloat4ToU32(kTagColour), 4.0f * s);
    clip->AddText(ImVec2(box_min.x + pad.x, box_min.y + pad.y), ImGui::ColorConvertFloat4ToU32(UIStyle::global.accent),
                  kNotNewestText);
}

void ChartViewer::render(const std::string& symbol, const std::vector<Candle>& candles, const std::string& interval,
                         double price, const std::function<void(const std::string&)>& on_interval,
                         const std::function<void()>& on_scroll_left, bool& reset_view, double& view_span,
                         float* pane_ratios, const OrderViz* viz)
{
    // With no candles, render returns before touching any member or the caller's flags.
    if (candles.empty())
        return;
    const float s = global_scale;
    // iv is the interval in seconds; it also serves as the bar spacing for the candle and volume
    // widths.
    const double iv = interval_to_seconds(interval);
    const Candle& newest = candles.back();
    const double newest_time = (double)newest.open_time / 1000.0;
    // The previous frame's interval, newest candle time and count go to choose_time_limits
    // together with the previous x limits.
    const ChartLogic::ViewMemory before{last_interval, last_interval_seconds, last_candle_time, last_candle_count};

    // Decided on copies: a frame whose layout is not shown changes nothing.
    bool reset = reset_view || first_frame;
    double span = view_span;
    const ChartLogic::TimeLimits time =
        ChartLogic::choose_time_limits(before, limits[0], limits[1], interval, iv,
                                       (double)candles.front().open_time / 1000.0, newest_time, span, reset);

    const ChartLogic::Slice slice = ChartLogic::visible_slice(candles, time.x_min, time.x_max, iv);
    fill_slice(candles, slice.begin, slice.end);

    double y_min = 0.0, y_max = 0.0;
    // price_fit uses the plot height measured on the previous frame; when it reports no fit, no y
    // limits are imposed.
    const bool price_fitted =
        ChartLogic::price_fit(xs, lows, highs, time.x_min, time.x_max, plot_size[1], s, y_min, y_max);
    const double volume_max = ChartLogic::volume_axis_max(xs, volumes, time.x_min, time.x_max);

    apply_style();
    // With LimitRule::None no x limits are imposed on the rows this frame.
    if (time.rule != ChartLogic::LimitRule::None)
        rows_.impose_time_limits(time.x_min, time.x_max);
    if (price_fitted)
        rows_.impose_value_limits(0, y_min, y_max);
    // The volume axis always starts at zero.
    rows_.impose_value_limits(1, 0.0, volume_max);
    // If the layout is not shown, returning here leaves first_frame, limits and the caller's
    // reset_view and view_span unchanged, so the next frame decides again from the same inputs.
    if (!rows_.begin("##ChartsLayout", ImVec2(-1.0f, -1.0f), pane_ratios))
        return;
    first_frame = false;

    const Plot::Pane& price_pane = rows_.pane(0);
    int hovered_candle = -1;
    // The price pane is drawn first because it sets hovered_candle for the volume pane.
    draw_price_pane(price_pane, newest, price, iv, viz, hovered_candle);

    const Plot::Range x = price_pane.x_range(), y = price_pane.y_range();
    // limits and plot_size are read after the price pane is drawn and feed the next frame's
    // choose_time_limits and price_fit.
    limits[0] = x.min;
    limits[1] = x.max;
    limits[2] = y.min;
    limits[3] = y.max;
    plot_size[0] = price_pane.plot_rect().GetWidth();
    plot_size[1] = price_pane.plot_rect().GetHeight();
    {
        const ImRect& plot = price_pane.plot_rect();
        // The divider sits halfway into the item spacing below the price plot.
        const float divider_y = plot.Max.y + ImGui::GetStyle().ItemSpacing.y * 0.5f;
        const Plot::ClipScope clip = rows_.layout_draw_list();
        clip->AddLine(ImVec2(plot.Min.x, divider_y), ImVec2(plot.Max.x, divider_y),
                      ImGui::GetColorU32(ImGuiCol_Separator), 2.0f);
    }

    if (ChartLogic::newest_out_of_view(newest_time, x.max))
        draw_not_newest_note(price_pane);

    draw_volume_pane(rows_.pane(1), iv, hovered_candle);
    rows_.end();

    // These values are written back only after a shown frame, so the caller's span and reset flag
    // follow the view as it was drawn.
    view_span = limits[1] - limits[0];
    reset_view = false;
    last_interval = interval;
    last_interval_seconds = iv;
    last_candle_time = newest_time;
    last_candle_count = (int)candles.size();

    // ImGui::GetTime is the GUI clock in seconds; should_request_history compares it with
    // last_history_request to space out requests.
    const double now = ImGui::GetTime();
    const double oldest_time = (double)candles.front().open_time / 1000.0;
    if (ChartLogic::should_request_history(last_history_request, now, limits[0], oldest_time, iv)) {
        // The request time is stored even when on_scroll_left is empty.
        last_history_request = now;
        if (on_scroll_left)
            on_scroll_left();
    }
}
