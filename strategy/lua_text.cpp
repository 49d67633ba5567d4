/*
 * Turns text and doubles into Lua source literals: lua_quote escapes bytes into a single-quoted
 * literal, and lua_number_text prints a double in fixed notation, then trims it.
 */
#include "strategy/lua_text.h"

#include <charconv>
#include <cmath>

std::string lua_quote(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7f) {
            // Always three decimal digits, so a digit that follows cannot join the escape: byte 10
            // becomes "\010".
            const char digits[] = {'\\', static_cast<char>('0' + c / 100), static_cast<char>('0' + c / 10 % 10),
                                   static_cast<char>('0' + c % 10)};
            out.append(digits, sizeof digits);
        } else {
            out += ch;
        }
    }
    out += '\'';
    return out;
}

std::string lua_number_text(double value)
{
    if (std::isnan(value))
        return "(0/0)";
    if (std::isinf(value))
        return value > 0 ? "(1/0)" : "(-1/0)";
    char buf[400]; // the largest double in fixed notation with 10 decimals fits
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 10);
    // When to_chars fails, the text is empty.
    std::string text(buf, ec == std::errc() ? end : buf);
    // "2.5000000000" becomes "2.5"; "2.0000000000" is trimmed to "2." and then gets "2.0".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text += '0';
    }
    return text;
}
