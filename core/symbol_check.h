#pragma once
// The pure check of exchange symbols and interval labels: the one gate every
// symbol or interval passes before it goes into a URL, a stream name, a file name
// or a data file. The exchange client reaches it through SymbolRules.
#include <cstdint>
#include <string_view>

namespace SymbolCheck {

// Exchange symbols: 2 to 20 characters of A-Z and 0-9.
bool is_valid_symbol(std::string_view symbol);

// One of "1m", "5m", "15m", "30m", "1h", "4h", "1d".
bool is_valid_interval(std::string_view interval);

// Length of a valid interval label in seconds; 0 for anything else.
int32_t interval_seconds(std::string_view interval);

} // namespace SymbolCheck
