#pragma once
// The one gate for symbols and interval labels before they go into a URL, a
// stream name or a file name (the check itself lives in core/symbol_check so the
// data files use it too), plus the small number rules of exchange replies.
#include <cstdint>
#include <string>
#include <string_view>

namespace SymbolRules {

// Exchange symbols: 2 to 20 characters of A-Z and 0-9.
bool is_valid_symbol(std::string_view symbol);

// One of "1m", "5m", "15m", "30m", "1h", "4h", "1d".
bool is_valid_interval(std::string_view interval);

// Digits after the "." up to the last non-zero one: "0.01000000" -> 2,
// "1.00000000" -> 0, "0.00001000" -> 5; 0 when there is no ".".
int decimal_precision(std::string_view text);

// Parses a decimal number that fills the whole text; false for anything else
// (empty, blanks, trailing characters, out of range).
bool parse_decimal(std::string_view text, double& out);

} // namespace SymbolRules

// Length of an interval label in seconds; any unknown label counts as "1m" (60).
int32_t interval_to_seconds(const std::string& interval);
