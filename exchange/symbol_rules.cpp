#include "exchange/symbol_rules.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace {

constexpr std::array<std::pair<std::string_view, int32_t>, 7> kIntervals = {{
    {"1m", 60}, {"5m", 300}, {"15m", 900}, {"30m", 1800}, {"1h", 3600}, {"4h", 14400}, {"1d", 86400},
}};

} // namespace

namespace SymbolRules {

bool is_valid_symbol(std::string_view symbol)
{
    if (symbol.size() < 2 || symbol.size() > 20)
        return false;
    for (char c : symbol)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

bool is_valid_interval(std::string_view interval)
{
    for (const auto& [label, seconds] : kIntervals)
        if (label == interval)
            return true;
    return false;
}

int decimal_precision(std::string_view text)
{
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return 0;
    const size_t last = text.find_last_not_of('0');
    if (last == std::string_view::npos || last <= dot)
        return 0;
    return static_cast<int>(last - dot);
}

bool parse_decimal(std::string_view text, double& out)
{
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+') // the exchange never sends it, but it is a plain decimal
        ++first;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec != std::errc() || ptr != last || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

} // namespace SymbolRules

int32_t interval_to_seconds(const std::string& interval)
{
    for (const auto& [label, seconds] : kIntervals)
        if (label == interval)
            return seconds;
    return 60;
}
