#pragma once
// The decisions of the candlestick chart as plain functions: which time limits a
// frame imposes, which candles are drawn, how the axes are fitted, which candle the
// mouse points at, label texts, when older history is asked for and which order
// levels get a line. The chart view draws what these decide.
#include "core/candle.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace ChartLogic {

// Bars kept free right of the newest candle after a reset.
constexpr double kResetRightBars = 5.0;
// Span, in bars, of a reset view without a stored span that fits.
constexpr double kDefaultSpanBars = 200.0;
// A stored span fits an interval when it shows at least this many bars (the room
// right of the newest candle and ten candles)...
constexpr double kMinSpanBars = kResetRightBars + 10.0;
// ...and at most this many: a few bars a pixel on a wide screen, filled by paging
// older history in; a year of minutes (525,600 bars) is not a zoom anyone reads.
constexpr double kMaxSpanBars = 5000.0;
// The view follows new bars while its right edge is at most this many bars past the newest.
constexpr double kFollowBars = 10.0;
// Candles copied beyond each edge of the view.
constexpr double kSliceMarginBars = 2.0;
// Pixels of free space above and below the candles.
constexpr float kPriceMarginPx = 24.0f;
// Older history is asked for while the left edge is within this many bars of the oldest candle...
constexpr double kPagingBars = 20.0;
// ...at most once per this many seconds.
constexpr double kPagingIntervalSeconds = 0.5;
// An interval change keeps the time at the right edge at most this many bars of the
// new interval behind its newest candle: about what a switch reads, so that the change
// needs at most a page or so of older history for its span, never a run of them.
constexpr double kIntervalChangeMaxBarsBack = 300.0;
// The value a sell order's context holds while its level or base is unset.
constexpr double kUnsetSellLevel = 9999999.0;

// What the previous render saw.
struct ViewMemory {
    std::string interval;        // interval label, "" before the first render
    double interval_seconds = 0; // its length
    double candle_time = 0;      // newest candle's open time, seconds
    int candle_count = 0;
};

enum class LimitRule { None, IntervalChange, Reset, Follow };

struct TimeLimits {
    LimitRule rule = LimitRule::None; // None: nothing is imposed this frame
    double x_min = 0;
    double x_max = 0;
};

// A new bar arrived since the previous render of the same interval.
bool new_bar_arrived(const ViewMemory& before, const std::string& interval, double newest_time);

// `view_span` when it fits `iv` (kMinSpanBars to kMaxSpanBars bars), else kDefaultSpanBars bars.
double fitting_span(double view_span, double iv);

// The first rule that applies, in order: interval change (keeps the span in bars and
// clears `reset_view`; a view showing the newest candle keeps the right edge's
// distance from it in bars, a view panned back keeps the time at its right edge, up
// to kIntervalChangeMaxBarsBack), reset (the stored span when it fits, else 200 bars,
// 5 bars of room right of the newest candle), follow (a new bar while the right edge
// is 0 to 10 bars past the previous newest candle moves the view one bar right).
// An interval change whose span does not fit, whose view would hold none of the
// candles (from `oldest_time` to `newest_time`) or would end more than kFollowBars
// right of the newest, is placed as a reset: the chart never starts or switches to
// an empty view while it has candles. `view_span` is updated by the first two.
TimeLimits choose_time_limits(const ViewMemory& before, double prev_x_min, double prev_x_max,
                              const std::string& interval, double iv, double oldest_time, double newest_time,
                              double& view_span, bool& reset_view);

// The newest candle (open time `newest_time`) lies right of a view ending at `x_max`.
bool newest_out_of_view(double newest_time, double x_max);

// Index range [begin, end) of the candles with open time in
// [x_min - 2 bars, x_max + 2 bars], found by binary search; the newest candle alone
// when that range is empty. `candles` is oldest first and not empty.
struct Slice {
    size_t begin = 0;
    size_t end = 0;
};
Slice visible_slice(const std::vector<Candle>& candles, double x_min, double x_max, double iv);

// Price limits that keep the candles in [x_min, x_max] 24 pixels (times `scale`)
// clear of the top and bottom of a plot `plot_height` pixels high. False when no
// candle is in view or the plot is too low for the margins.
bool price_fit(std::span<const double> xs, std::span<const double> lows, std::span<const double> highs,
               double x_min, double x_max, float plot_height, float scale, double& y_min, double& y_max);

// Top of the volume axis: 1.1 times the largest volume in view, or 1 when there is none.
double volume_axis_max(std::span<const double> xs, std::span<const double> volumes, double x_min, double x_max);

// Index of the time nearest to `t` in ascending `xs` (not empty); a tie goes to the later one.
size_t nearest_index(std::span<const double> xs, double t);

// The first candle in [x_min, x_max] with the strictly highest high and the first
// with the strictly lowest low; npos when none is in view.
struct HighLow {
    static constexpr size_t npos = static_cast<size_t>(-1);
    size_t high = npos;
    size_t low = npos;
};
HighLow high_low(std::span<const double> xs, std::span<const double> lows, std::span<const double> highs,
                 double x_min, double x_max);

// The price at the chart symbol's `decimals` (PriceDecimals; -1: none known), with
// more where the value has them (UIStyle::fmt_price).
void format_price(char* buf, size_t size, double value, int decimals);
// A point on the price scale (the crosshair's): rounded to `decimals`, or while none
// are known, "%.2f" from 1, "%.6f" from 0.001, else "%.8f".
void format_scale_price(char* buf, size_t size, double value, int decimals);
// Local time as "%Y/%m/%d %H:%M".
void format_hover_time(char* buf, size_t size, double seconds);

// True when older history should be asked for now.
bool should_request_history(double last_request, double now, double x_min, double oldest_time, double iv);

// The order levels that get a line, in drawing order (level, then base). An unset
// value (NaN) never does; otherwise a buy's value must be above 0 and a sell's
// below the sell context's unset marker.
std::vector<double> level_lines(bool follow_is_buy, double follow_level, double follow_base);

// Left x of a box `width` wide centred on `centre_x` but kept inside [left, right];
// the left bound wins when the box is wider than the range.
float clamp_box_left(float centre_x, float width, float left, float right);

// Half-width of a bar drawn `share` of the spacing between two neighbouring times
// (pixels `px_time`, `px_next`), at least half a pixel before the share.
float bar_half_width(float px_time, float px_next, float share);

// Left x of a level label: `gap` left of the line's start, but not left of `plot_left + margin`.
float level_label_x(float line_start_x, float text_width, float gap, float plot_left, float margin);

} // namespace ChartLogic
