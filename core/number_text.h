#pragma once
// The number and symbol texts shown to the user and written to run logs. Each
// returns a zero-terminated text in one of its own rotating buffers, which stays
// valid until the same formatter has been called 4 (amount: 8) more times on the
// same thread. The buffers are per thread, so the UI thread and the strategy
// thread never overwrite each other's texts. Nothing is allocated. A value whose
// fixed-point text would not fit its buffer is written in the shortest "%g" form
// instead of being cut off. UIStyle's formatters are these.
#include <string>
#include <string_view>

namespace NumberText {

// The symbol without a trailing "USDT" ("BTCUSDT" -> "BTC"); at most 31 characters.
const char* ticker(std::string_view symbol);
// A price whose symbol's decimals are not at hand (run logs, the strategy API,
// signals): at least 2 decimals at 1 and above, 6 from 0.001, else 8, and more where
// the value itself has them, up to 8, as price(value, decimals) writes it. So no
// price is rounded away: 2.2612 stays 2.2612 where "%.2f" showed 2.26.
const char* price(double value);
// A price with at least `decimals` decimals (its symbol's tick precision, or the
// decimals of the exchange's price texts; 0 to 8, less than 0: none required) and
// more where the value itself has them, up to 8, never a digit the double does not
// hold for sure. So a price reads as the exchange (or the trader) wrote it: 2.2612
// at 2 stays 2.2612, 96627.5 at 2 is 96627.50, 0.00001234 at 4 stays 0.00001234.
const char* price(double value, int decimals);
// An amount as the exchange's decimal reads: up to 8 decimals without trailing
// zeros (1.5, 2, 0), never more digits than a double holds for sure (15
// significant), so 250000000.1 is not shown as 250000000.09999999. From 1e15 up
// the shortest "%g" form with 15 digits.
const char* amount(double value);
// An amount with at least `decimals` decimals (its symbol's quantity precision, 0
// to 8; less than 0: none required) and more where the value itself has them, up
// to 8, as price(value, decimals) writes a price: 1.74 at 5 is 1.74000, 1.5 at 0
// stays 1.5.
const char* amount(double value, int decimals);
// A whole number in decimal with `separator` before every group of three digits
// from the right (1234567 -> "1.234.567", -1000 -> "-1.000", 999 -> "999").
const char* grouped(long long value, char separator = '.');

// A value as a plain decimal ("0.00001", "1000000000000000", "-2.5"): the shortest
// text that reads back as the value, never an exponent, so a number field shows what
// it would accept when typed; "inf", "-inf" and "nan" for values that are not finite.
const char* plain(double value);

// What a number field reads. Only a plain decimal is a number: digits with at most
// one point and an optional leading "-". A blank, "+", exponent, thousands separator
// or decimal comma makes the text no number at all, so a field never reads (or keeps
// a part of) something else than what the user sees. Each field checks the sign and
// range it takes itself.
struct PlainReading {
    enum State { Empty, Number, NotPlain } state = Empty;
    double value = 0.0; // for Number only; never -0
};
PlainReading read_plain(std::string_view text);
// "Not a plain number: <text>": the reason every field gives for a NotPlain text.
std::string not_plain_reason(std::string_view text);

// An amount as the exchange wrote it ("50000000.12345678", "0.00100000"), every
// digit kept: trailing zeros of the decimals dropped with a point left bare, and
// leading zeros of the integer part but one ("1.5", "0", "123456789012345678.12345678").
// "" when the text is not a plain unsigned decimal (digits with at most one point).
std::string exchange_amount(std::string_view text);
// The exact sum of two such texts (a balance's free and locked amounts), in the
// same form; "" when either is not a plain unsigned decimal.
std::string exchange_amount_sum(std::string_view a, std::string_view b);

// Drops the trailing zeros of a fixed-point number's decimals, and the point when
// nothing is left after it ("1.2500" -> "1.25", "3.000" -> "3"); other texts stay.
// With `keep`, at least that many decimals stay ("1.5000" keeping 2 -> "1.50").
void trim_decimal_zeros(char* text, int keep = 0);

} // namespace NumberText
