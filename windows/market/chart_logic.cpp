/*
 * Pure decision functions for the candlestick chart, drawn on by its view each frame. The caller
 * keeps a ViewMemory of the previous render and passes `view_span` and `reset_view` by reference;
 * choose_time_limits reads and updates them to pick this frame's x limits. The other functions
 * work from those limits, on candle times in seconds: which candles to copy, the price and volume
 * axes, the hovered candle, the high and low marks, label texts, when to page in older history and
 * which order levels get a line.
 */
#include "windows/market/chart_logic.h"

#include "ui/ui_style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace ChartLogic {

namespace {

// Candle open times are divided by 1000 so they compare with the x limits, which are in seconds.
double open_seconds(const Candle& c)
{
    return (double)c.open_time / 1000.0;
}

} // namespace

bool new_bar_arrived(const ViewMemory& before, const std::string& interval, double newest_time)
{
    // The count check keeps the first render, whose candle_time is still 0, from counting as a new
    // bar.
    return interval == before.interval && before.candle_count >= 1 && newest_time > before.candle_time;
}

double fitting_span(double view_span, double iv)
{
    // A zero `iv` gives a non-finite count, which fails the check. Example: a span of 3600 s at iv
    // 60 is 60 bars, inside 15..5000, so it is kept.
    const double bars = view_span / iv;
    if (std::isfinite(bars) && bars >= kMinSpanBars && bars <= kMaxSpanBars)
        return view_span;
    return kDefaultSpanBars * iv;
}

TimeLimits choose_time_limits(const ViewMemory& before, double prev_x_min, double prev_x_max,
                              const std::string& interval, double iv, double oldest_time, double newest_time,
                              double& view_span, bool& reset_view)
{
    const bool same = interval == before.interval;
    TimeLimits out{LimitRule::None, prev_x_min, prev_x_max};
    if (!same && before.interval_seconds > 0 && view_span > 0) {
        // The span keeps its width in bars. Example: 100 bars of 60 s (6000 s) become 100 bars of
        // 300 s (30000 s).
        const double span = view_span / before.interval_seconds * iv;
        double x_max = 0;
        if (!newest_out_of_view(before.candle_time, prev_x_max)) // following the newest candle: still so
            x_max = (prev_x_max - before.candle_time) / before.interval_seconds * iv + newest_time;
        else // panned back: the same moment stays at the right edge
            x_max = std::max(prev_x_max, newest_time - kIntervalChangeMaxBarsBack * iv);
        reset_view = false;
        // Candles in view, and no more room right of the newest than a followed view keeps.
        const bool shows_candles =
            x_max >= oldest_time && x_max - span <= newest_time && x_max - newest_time <= kFollowBars * iv;
        // fitting_span returns `span` unchanged only when it fits, so equality tests the fit.
        if (fitting_span(span, iv) == span && shows_candles) {
            view_span = span;
            return {LimitRule::IntervalChange, x_max - span, x_max};
        }
        // If the span does not fit, or the view would hold no candles, it falls back to a
        // reset-style placement while still reporting IntervalChange.
        view_span = fitting_span(span, iv);
        return {LimitRule::IntervalChange, newest_time + kResetRightBars * iv - view_span,
                newest_time + kResetRightBars * iv};
    }
    if (reset_view) {
        view_span = fitting_span(view_span, iv);
        out.x_max = newest_time + kResetRightBars * iv;
        out.x_min = out.x_max - view_span;
        out.rule = LimitRule::Reset;
        return out;
    }
    const double edge_past_newest = prev_x_max - before.candle_time;
    // Following only happens while the right edge is 0 to kFollowBars past the old newest candle.
    // Both edges then move by one interval, so the span stays the same.
    if (new_bar_arrived(before, interval, newest_time) && edge_past_newest >= 0 &&
        edge_past_newest <= kFollowBars * iv) {
        out.x_min = prev_x_min + iv;
        out.x_max = prev_x_max + iv;
        out.rule = LimitRule::Follow;
    }
    return out;
}

bool newest_out_of_view(double newest_time, double x_max)
{
    return newest_time > x_max;
}

Slice visible_slice(const std::vector<Candle>& candles, double x_min, double x_max, double iv)
{
    const double from = x_min - kSliceMarginBars * iv;
    const double to = x_max + kSliceMarginBars * iv;
    const auto first = std::partition_point(candles.begin(), candles.end(),
                                            [&](const Candle& c) { return open_seconds(c) < from; });
    const auto last =
        std::partition_point(first, candles.end(), [&](const Candle& c) { return open_seconds(c) <= to; });
    // This relies on `candles` not being empty; otherwise size() - 1 wraps around.
    if (first == last)
        return Slice{candles.size() - 1, candles.size()};
    return Slice{(size_t)(first - candles.begin()), (size_t)(last - candles.begin())};
}

bool price_fit(std::span<const double> xs, std::span<const double> lows, std::span<const double> highs,
               double x_min, double x_max, float plot_height, float scale, double& y_min, double& y_max)
{
    double low = INFINITY, high = -INFINITY;
    bool any = false;
    for (size_t i = 0; i < xs.size(); ++i) {
        if (xs[i] < x_min || xs[i] > x_max)
            continue;
        low = std::min(low, lows[i]);
        high = std::max(high, highs[i]);
        any = true;
    }
    const float margin = kPriceMarginPx * scale;
    // The negated comparison also rejects a NaN plot height.
    if (!any || !(plot_height > 2.0f * margin))
        return false;
    double range = high - low;
    // A flat range is widened to a tenth of a percent of the price, so the margins still take
    // room.
    if (!(range > 0))
        range = high * 0.001;
    // Example: plot 248 px, margin 24, range 10 gives 0.05 per pixel, so y_min = low - 1.2 and
    // y_max = high + 1.2.
    const double per_pixel = range / (plot_height - 2.0f * margin);
    y_min = low - margin * per_pixel;
    y_max = high + margin * per_pixel;
    return true;
}

double volume_axis_max(std::span<const double> xs, std::span<const double> volumes, double x_min, double x_max)
{
    double top = 0.0;
    for (size_t i = 0; i < xs.size(); ++i)
        if (xs[i] >= x_min && xs[i] <= x_max)
            top = std::max(top, volumes[i]);
    top *= 1.1;
    // With nothing in view, or only zero volumes, the axis top is 1 so it never collapses to zero.
    return top > 0 ? top : 1.0;
}

size_t nearest_index(std::span<const double> xs, double t)
{
    const size_t i = (size_t)(std::lower_bound(xs.begin(), xs.end(), t) - xs.begin());
    if (i == 0)
        return 0;
    if (i == xs.size())
        return xs.size() - 1;
    // On an equal distance the later time, at i, wins.
    return (xs[i] - t <= t - xs[i - 1]) ? i : i - 1;
}

HighLow high_low(std::span<const double> xs, std::span<const double> lows, std::span<const double> highs,
                 double x_min, double x_max)
{
    HighLow out;
    for (size_t i = 0; i < xs.size(); ++i) {
        if (xs[i] < x_min || xs[i] > x_max)
            continue;
        // The strict comparisons keep the earliest candle among equal extremes.
        if (out.high == HighLow::npos || highs[i] > highs[out.high])
            out.high = i;
        if (out.low == HighLow::npos || lows[i] < lows[out.low])
            out.low = i;
    }
    return out;
}

void format_price(char* buf, size_t size, double value, int decimals)
{
    std::snprintf(buf, size, "%s", UIStyle::fmt_price(value, decimals));
}

void format_scale_price(char* buf, size_t size, double value, int decimals)
{
    // A point between prices, not a price: rounded, whatever digits it has.
    if (decimals < 0)
        decimals = value >= 1.0 ? 2 : value >= 0.001 ? 6 : 8;
    // Whatever the decimals, at most 8 digits are printed.
    std::snprintf(buf, size, "%.*f", std::min(decimals, 8), value);
}

void format_hover_time(char* buf, size_t size, double seconds)
{
    const std::time_t t = (std::time_t)std::floor(seconds);
    std::tm tm{};
    // If the local time cannot be formed, or the text does not fit `size`, the buffer is left as
    // an empty string.
    if (!localtime_r(&t, &tm) || std::strftime(buf, size, "%Y/%m/%d %H:%M", &tm) == 0) {
        if (size > 0)
            buf[0] = '\0';
    }
}

bool should_request_history(double last_request, double now, double x_min, double oldest_time, double iv)
{
    // A negative `last_request` means no request was made yet, so the throttle passes.
    const bool throttle_passed = last_request < 0 || now - last_request > kPagingIntervalSeconds;
    return throttle_passed && x_min <= oldest_time + kPagingBars * iv;
}

std::vector<double> level_lines(bool follow_is_buy, double follow_level, double follow_base)
{
    std::vector<double> out;
    for (double value : {follow_level, follow_base}) {
        if (!std::isfinite(value))
            continue;
        // A buy level counts only when positive. A sell level counts only when below the unset
        // marker.
        if (follow_is_buy ? value > 0 : value < kUnsetSellLevel)
            out.push_back(value);
    }
    return out;
}

float clamp_box_left(float centre_x, float width, float left, float right)
{
    float x = centre_x - width * 0.5f;
    x = std::min(x, right - width);
    // The max comes last, so a box wider than the range starts at `left`.
    return std::max(x, left);
}

float bar_half_width(float px_time, float px_next, float share)
{
    // The half-pixel floor applies before the share, so a share of 0.8 still gives 0.4 px.
    return std::max(0.5f, std::fabs(px_next - px_time) * 0.5f) * share;
}

float level_label_x(float line_start_x, float text_width, float gap, float plot_left, float margin)
{
    return std::max(line_start_x - text_width - gap, plot_left + margin);
}

} // namespace ChartLogic
