#pragma once
// Values written into generated Lua source. Every user text (titles, variable names)
// goes through lua_quote; every number through lua_number_text.
#include <string>
#include <string_view>

// A Lua string literal in single quotes. Backslash and quote are escaped, control bytes
// (below 0x20 and 0x7f) become "\ddd" with three digits; every other byte, UTF-8
// included, stays as it is, so an ordinary name gives "'" + name + "'".
std::string lua_quote(std::string_view text);

// Fixed notation with 10 digits after the point, trailing zeros dropped but one kept
// after the point: 2 -> "2.0", 0.5 -> "0.5", 1e-12 -> "0.0", 1/3 -> "0.3333333333".
// Independent of the C locale. Infinities and NaN become "(1/0)", "(-1/0)" and
// "(0/0)", which Lua reads as those values.
std::string lua_number_text(double value);
