/*
 * Reads the REQUEST_WEIGHT entries of an exchangeInfo reply into WeightLimit records. Each entry's
 * window comes from its interval unit times its count, and entries of another shape or out of
 * range are skipped. Entries sharing a window keep the lower limit, and the result is sorted by
 * window length.
 */
#include "exchange/weight_limit_reply.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace WeightLimitReply {

namespace {

// The window of an entry: intervalNum times its interval; nothing for another shape.
std::optional<std::chrono::milliseconds> window_of(const nlohmann::json& entry)
{
    const auto interval = entry.find("interval");
    const auto count = entry.find("intervalNum");
    if (interval == entry.end() || !interval->is_string() || count == entry.end() || !count->is_number_integer())
        return std::nullopt;
    const int64_t n = count->get<int64_t>();
    const std::string& unit = interval->get_ref<const std::string&>();
    // An unknown unit gives 0 and is rejected below; "SECOND" with intervalNum 10 gives 10,000 ms,
    // and for "MINUTE" intervalNum may go up to 1440.
    const int64_t unit_ms = unit == "SECOND" ? 1000 : unit == "MINUTE" ? 60'000 : unit == "HOUR" ? 3'600'000
                          : unit == "DAY"  ? 86'400'000 : 0;
    // A day at most: longer windows are no pace for a program's requests.
    if (unit_ms == 0 || n < 1 || n > 86'400'000 / unit_ms)
        return std::nullopt;
    return std::chrono::milliseconds(n * unit_ms);
}

} // namespace

std::vector<WeightLimit> stated(const nlohmann::json& exchange_info)
{
    if (!exchange_info.is_object())
        return {};
    const auto limits = exchange_info.find("rateLimits");
    if (limits == exchange_info.end() || !limits->is_array())
        return {};
    std::vector<WeightLimit> found;
    for (const nlohmann::json& entry : *limits) {
        if (!entry.is_object())
            continue;
        const auto type = entry.find("rateLimitType");
        const auto limit = entry.find("limit");
        // Entries of any other rateLimitType, or with a non-integer limit, are skipped.
        if (type == entry.end() || *type != "REQUEST_WEIGHT" || limit == entry.end() || !limit->is_number_integer())
            continue;
        const int64_t value = limit->get<int64_t>();
        const auto window = window_of(entry);
        // The upper bound keeps the later cast to int within range.
        if (!window || value < 1 || value > 1'000'000'000)
            continue;
        const WeightLimit candidate{static_cast<int>(value), *window};
        // Two entries for one window, say limits 6000 and 1200 per minute, leave a single entry of
        // 1200.
        const auto same = std::find_if(found.begin(), found.end(),
                                       [&](const WeightLimit& l) { return l.window == candidate.window; });
        if (same == found.end())
            found.push_back(candidate);
        else
            same->limit = std::min(same->limit, candidate.limit);
    }
    std::sort(found.begin(), found.end(), [](const WeightLimit& a, const WeightLimit& b) { return a.window < b.window; });
    return found;
}

} // namespace WeightLimitReply
