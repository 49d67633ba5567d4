#include "prism/candle_gaps.h"

#include <algorithm>

namespace Prism {

std::optional<int64_t> first_missing(const std::vector<StoredCandle>& block, int64_t period, int64_t newest_end,
                                     int64_t answered, size_t window, size_t warm)
{
    if (period <= 0)
        return std::nullopt;
    if (block.empty())
        return int64_t{0};
    const int64_t window_start = newest_end - static_cast<int64_t>(window) * period;
    // The end of the last bar known to be there (or known not to exist).
    int64_t known = block.size() < warm ? window_start : std::max(window_start, block.front().time_ms);
    known = std::max(known, answered);
    for (const StoredCandle& bar : block) {
        if (bar.time_ms <= known)
            continue;
        if (bar.time_ms > known + period)
            return known; // the bars between are missing
        known = bar.time_ms;
    }
    if (known < newest_end)
        return known;
    return std::nullopt;
}

} // namespace Prism
