#include "core/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace NumberText {
namespace {

// A ring of fixed text buffers, one ring per thread and formatter.
template <int Count, int Size>
struct BufferRing {
    char buffers[Count][Size];
    int next = 0;
    char (&take())[Size]
    {
        char(&b)[Size] = buffers[next];
        next = (next + 1) % Count;
        return b;
    }
};

// Significant decimal digits every double holds for sure (DBL_DIG).
constexpr int kSureDigits = 15;

// How many of `wanted` decimals of `value` are digits the double holds: a value
// with more integer digits has fewer sure decimals left. -1 when even the integer
// part has more digits than that (or the value is not finite).
int sure_decimals(double value, int wanted)
{
    const double magnitude = std::fabs(value);
    if (!(magnitude < 1e15))
        return -1;
    int integer_digits = 1;
    for (double limit = 10.0; magnitude >= limit; limit *= 10.0)
        ++integer_digits;
    return std::clamp(kSureDigits - integer_digits, 0, std::max(wanted, 0));
}

// `value` with `decimals` decimals, fewer where the double holds fewer for sure.
template <int Size>
void format_sure(char (&buf)[Size], double value, int decimals)
{
    const int sure = sure_decimals(value, decimals);
    int n = sure < 0 ? std::snprintf(buf, Size, "%.15g", value) : std::snprintf(buf, Size, "%.*f", sure, value);
    if (n < 0 || n >= Size)
        std::snprintf(buf, Size, "%g", value);
}

} // namespace

const char* ticker(std::string_view symbol)
{
    thread_local BufferRing<4, 32> ring;
    char* buf = ring.take();
    std::string_view shown = symbol;
    const auto usdt = symbol.find("USDT");
    if (usdt != std::string_view::npos && usdt + 4 == symbol.size())
        shown = symbol.substr(0, usdt);
    const std::size_t n = std::min<std::size_t>(shown.size(), 31);
    std::memcpy(buf, shown.data(), n);
    buf[n] = '\0';
    return buf;
}

const char* price(double value)
{
    return price(value, value >= 1.0 ? 2 : value >= 0.001 ? 6 : 8);
}

const char* price(double value, int decimals)
{
    thread_local BufferRing<4, 32> ring;
    auto& buf = ring.take();
    format_sure(buf, value, 8);
    trim_decimal_zeros(buf, std::clamp(decimals, 0, 8));
    return buf;
}

const char* amount(double value)
{
    return amount(value, 0);
}

const char* amount(double value, int decimals)
{
    thread_local BufferRing<8, 64> ring;
    auto& buf = ring.take();
    format_sure(buf, value, 8);
    trim_decimal_zeros(buf, std::clamp(decimals, 0, 8));
    return buf;
}

const char* plain(double value)
{
    // 330 characters hold any finite double in fixed notation (1e308 and 5e-324 alike).
    thread_local BufferRing<4, 400> ring;
    auto& buf = ring.take();
    if (!std::isfinite(value)) {
        std::snprintf(buf, sizeof buf, "%s", std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf");
        return buf;
    }
    if (value == 0.0)
        value = 0.0; // no "-0"
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::fixed);
    *(ec == std::errc() ? end : buf) = '\0';
    return buf;
}

PlainReading read_plain(std::string_view text)
{
    if (text.empty())
        return {};
    std::string_view body = text;
    if (body.front() == '-')
        body.remove_prefix(1);
    int digits = 0, points = 0;
    for (char c : body) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return {PlainReading::NotPlain, 0.0};
    }
    double value = 0.0;
    if (digits == 0 || points > 1)
        return {PlainReading::NotPlain, 0.0};
    // from_chars reads neither "+" nor blanks, and is the same in every locale.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return {PlainReading::NotPlain, 0.0};
    return {PlainReading::Number, value == 0.0 ? 0.0 : value};
}

std::string not_plain_reason(std::string_view text)
{
    return "Not a plain number: " + std::string(text);
}

const char* grouped(long long value, char separator)
{
    thread_local BufferRing<4, 32> ring;
    auto& buf = ring.take();
    // Digits from the right into a scratch buffer, then reversed into place.
    char rev[32];
    int n = 0, digits = 0;
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
        if (digits > 0 && digits % 3 == 0)
            rev[n++] = separator;
        rev[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (value < 0)
        rev[n++] = '-';
    for (int i = 0; i < n; ++i)
        buf[i] = rev[n - 1 - i];
    buf[n] = '\0';
    return buf;
}

void trim_decimal_zeros(char* text, int keep)
{
    // Only a fixed-point text: the zeros of "1e+100" or "inf" are not decimals.
    std::size_t len = std::strlen(text);
    const char* point = std::strchr(text, '.');
    if (len < 2 || !point || std::strchr(text, 'e') || std::strchr(text, 'E'))
        return;
    const std::size_t digits_from = static_cast<std::size_t>(point - text) + 1;
    const std::size_t keep_until = digits_from + static_cast<std::size_t>(std::max(keep, 0));
    while (len > keep_until && len > 1 && text[len - 1] == '0')
        text[--len] = '\0';
    if (len > 1 && text[len - 1] == '.')
        text[--len] = '\0';
}

namespace {

// The integer and decimal digits of a plain unsigned decimal; false for anything else.
bool split_decimal(std::string_view text, std::string_view& integer, std::string_view& decimals)
{
    const auto point = text.find('.');
    integer = text.substr(0, point);
    decimals = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (integer.empty() && decimals.empty())
        return false;
    auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(integer) && digits(decimals);
}

std::string joined(std::string integer, std::string decimals)
{
    const auto first = integer.find_first_not_of('0');
    integer = first == std::string::npos ? "0" : integer.substr(first);
    const auto last = decimals.find_last_not_of('0');
    decimals = last == std::string::npos ? "" : decimals.substr(0, last + 1);
    return decimals.empty() ? integer : integer + "." + decimals;
}

} // namespace

std::string exchange_amount(std::string_view text)
{
    std::string_view integer, decimals;
    if (!split_decimal(text, integer, decimals))
        return "";
    return joined(std::string(integer), std::string(decimals));
}

std::string exchange_amount_sum(std::string_view a, std::string_view b)
{
    std::string_view ai, ad, bi, bd;
    if (!split_decimal(a, ai, ad) || !split_decimal(b, bi, bd))
        return "";
    // Digit by digit from the right, the shorter decimals padded with zeros.
    const size_t decimals = std::max(ad.size(), bd.size());
    const size_t integers = std::max(ai.size(), bi.size());
    auto digit = [](std::string_view integer, std::string_view dec, size_t decimals_len, size_t pos_from_right) {
        // pos_from_right counts over decimals (padded to decimals_len) then the integer part.
        if (pos_from_right < decimals_len) {
            const size_t index = decimals_len - 1 - pos_from_right;
            return index < dec.size() ? dec[index] - '0' : 0;
        }
        const size_t k = pos_from_right - decimals_len;
        return k < integer.size() ? integer[integer.size() - 1 - k] - '0' : 0;
    };
    std::string sum(integers + decimals + 1, '0');
    int carry = 0;
    for (size_t pos = 0; pos < sum.size(); ++pos) {
        const int d = digit(ai, ad, decimals, pos) + digit(bi, bd, decimals, pos) + carry;
        sum[sum.size() - 1 - pos] = static_cast<char>('0' + d % 10);
        carry = d / 10;
    }
    return joined(sum.substr(0, sum.size() - decimals), sum.substr(sum.size() - decimals));
}

} // namespace NumberText
