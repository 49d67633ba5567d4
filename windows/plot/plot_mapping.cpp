/*
 * Converts between plot units and pixels and guards every pan and zoom result: a step that would
 * leave a range empty, infinite or too fine to resolve leaves the old range in place.
 */
#include "windows/plot/plot_mapping.h"

#include <algorithm>
#include <cmath>

namespace Plot {

namespace {
// Spans below this fraction of the centre's magnitude lose their resolution.
constexpr double kMinRelativeSpan = 1e-12;
constexpr double kMaxSpan = 1e15;
} // namespace

bool is_usable(Range r)
{
    if (!std::isfinite(r.min) || !std::isfinite(r.max) || !(r.max > r.min))
        return false;
    const double span = r.max - r.min;
    const double magnitude = std::max(std::fabs(r.min), std::fabs(r.max));
    // For example, [1e9, 1e9 + 1e-4] fails because its span is below 1e9 × 1e-12 = 1e-3.
    return span <= kMaxSpan && span >= magnitude * kMinRelativeSpan;
}

Range usable_or(Range r, Range fallback)
{
    return is_usable(r) ? r : fallback;
}

Range zoom_about(Range r, double anchor, double factor)
{
    if (!std::isfinite(anchor) || !std::isfinite(factor) || factor <= 0.0)
        return r;
    // For example, factor 0.5 about 5 on [0, 10] gives [2.5, 7.5].
    const Range zoomed{anchor - (anchor - r.min) * factor, anchor + (r.max - anchor) * factor};
    return usable_or(zoomed, r);
}

Range pan_by_pixels(Range r, float delta_px, float pixels, bool inverted)
{
    if (pixels <= 0.0f || delta_px == 0.0f)
        return r;
    // For example, a drag of 10 of 100 pixels over a span of 50 shifts by 5.
    double shift = (double)delta_px / pixels * r.span();
    if (inverted)
        shift = -shift;
    return usable_or(Range{r.min - shift, r.max - shift}, r);
}

double wheel_zoom_factor(float wheel)
{
    return std::pow(1.2, -(double)wheel);
}

ImVec2 keep_inside(ImVec2 min, ImVec2 size, const ImRect& rect)
{
    // The max is applied last, so the rect's min edge wins when the box is too large.
    auto clamp = [](float lo, float box, float from, float to) { return std::max(from, std::min(lo, to - box)); };
    return ImVec2(clamp(min.x, size.x, rect.Min.x, rect.Max.x), clamp(min.y, size.y, rect.Min.y, rect.Max.y));
}

} // namespace Plot
