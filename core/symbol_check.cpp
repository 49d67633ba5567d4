/*
 * Checks exchange symbols by length and character set, and turns interval labels into seconds
 * through one fixed table, which is therefore the only list of accepted labels.
 */
#include "core/symbol_check.h"

#include <array>
#include <utility>

namespace SymbolCheck {

namespace {

constexpr std::array<std::pair<std::string_view, int32_t>, 7> kIntervals = {{
    {"1m", 60}, {"5m", 300}, {"15m", 900}, {"30m", 1800}, {"1h", 3600}, {"4h", 14400}, {"1d", 86400},
}};

} // namespace

bool is_valid_symbol(std::string_view symbol)
{
    if (symbol.size() < 2 || symbol.size() > 20)
        return false;
    for (char c : symbol)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

bool is_valid_interval(std::string_view interval) { return interval_seconds(interval) > 0; }

// A linear scan of seven entries with exact comparison, so "1H", "" or "2m" all give 0.
int32_t interval_seconds(std::string_view interval)
{
    for (const auto& [label, seconds] : kIntervals)
        if (label == interval)
            return seconds;
    return 0;
}

} // namespace SymbolCheck
