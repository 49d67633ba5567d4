/*
 * Forwards symbol and interval checks to SymbolCheck and adds the decimal-text rules of exchange
 * replies, plus an interval length lookup that falls back to 60 seconds.
 */
#include "exchange/symbol_rules.h"

#include "core/symbol_check.h"

#include <charconv>
#include <cmath>

namespace SymbolRules {

bool is_valid_symbol(std::string_view symbol) { return SymbolCheck::is_valid_symbol(symbol); }

bool is_valid_interval(std::string_view interval) { return SymbolCheck::is_valid_interval(interval); }

int decimal_precision(std::string_view text)
{
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return 0;
    // If the last non-zero character is the dot or lies before it, as in "1.000", the fraction is
    // all zeros.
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
    // Rejects partial parses such as "1.5x" and infinite or NaN results.
    if (ec != std::errc() || ptr != last || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

} // namespace SymbolRules

int32_t interval_to_seconds(const std::string& interval)
{
    const int32_t seconds = SymbolCheck::interval_seconds(interval);
    return seconds > 0 ? seconds : 60;
}
