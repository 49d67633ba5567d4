// ctest-libs: core
// The number texts of fields: what a field reads as a number (a plain decimal only)
// and how a stored value is shown so that the field would accept it typed back.
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(NumberText, OnlyAPlainDecimalIsANumber)
{
    using R = NumberText::PlainReading;
    const struct {
        const char* text;
        R::State state;
        double value;
    } cases[] = {
        {"", R::Empty, 0},
        {"1.5", R::Number, 1.5},
        {"0.00001", R::Number, 1e-5},
        {".5", R::Number, 0.5},
        {"5.", R::Number, 5.0},
        {"-0.5", R::Number, -0.5},
        {"-0", R::Number, 0.0},
        {"007", R::Number, 7.0},
        // Each of these once became another number in a field that dropped characters.
        {"1e-5", R::NotPlain, 0},
        {"1e5", R::NotPlain, 0},
        {"1,5", R::NotPlain, 0},
        {"1 000", R::NotPlain, 0},
        {" 1.5", R::NotPlain, 0},
        {"1.5 ", R::NotPlain, 0},
        {"+1", R::NotPlain, 0},
        {"--1", R::NotPlain, 0},
        {"1-", R::NotPlain, 0},
        {"1..5", R::NotPlain, 0},
        {"1.2.3", R::NotPlain, 0},
        {"-", R::NotPlain, 0},
        {".", R::NotPlain, 0},
        {"inf", R::NotPlain, 0},
        {"nan", R::NotPlain, 0},
        {"0x10", R::NotPlain, 0},
        {"\xD9\xA1", R::NotPlain, 0}, // an Arabic-Indic one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const R r = NumberText::read_plain(c.text);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.value, c.value);
        if (r.value == 0.0) {
            EXPECT_FALSE(std::signbit(r.value)); // never "-0"
        }
    }
    EXPECT_EQ(NumberText::not_plain_reason("1e-5"), "Not a plain number: 1e-5");
}

TEST(NumberText, PlainTextsReadBackAsTheValue)
{
    for (double v : {0.0, 1e-5, 0.1, 2.5, -2.5, 1e15, 123456789.12345678, 5e-324, 1.7976931348623157e308}) {
        SCOPED_TRACE(v);
        const char* text = NumberText::plain(v);
        const NumberText::PlainReading r = NumberText::read_plain(text);
        ASSERT_EQ(r.state, NumberText::PlainReading::Number) << text;
        EXPECT_EQ(r.value, v);
    }
    EXPECT_STREQ(NumberText::plain(1e-5), "0.00001");
    EXPECT_STREQ(NumberText::plain(1e15), "1000000000000000");
    EXPECT_STREQ(NumberText::plain(-0.0), "0");
    EXPECT_STREQ(NumberText::plain(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_STREQ(NumberText::plain(std::nan("")), "nan");
}

// Amounts as the exchange wrote them: every digit kept, trailing zeros dropped, and
// the total of free and locked summed exactly, however long.
TEST(NumberText, ExchangeAmountTextsAreShownAsSent)
{
    const struct {
        const char* text;
        const char* shown;
    } amounts[] = {
        {"50000000.12345678", "50000000.12345678"},
        {"123456789012345678.12345678", "123456789012345678.12345678"},
        {"0.00100000", "0.001"},
        {"1.50000000", "1.5"},
        {"2.00000000", "2"},
        {"0.00000000", "0"},
        {"250000000.10000000", "250000000.1"},
        {"00012.5", "12.5"},
        {"7", "7"},
        {".5", "0.5"},
        {"5.", "5"},
        // Not an amount the exchange writes: left to the number instead.
        {"", ""},
        {"1e5", ""},
        {"-1.5", ""},
        {"1.2.3", ""},
        {" 1", ""},
        {".", ""},
    };
    for (const auto& c : amounts)
        EXPECT_EQ(NumberText::exchange_amount(c.text), c.shown) << "\"" << c.text << "\"";

    const struct {
        const char* a;
        const char* b;
        const char* sum;
    } sums[] = {
        {"50000000.12345678", "100.00000000", "50000100.12345678"},
        {"123456789012345678.12345678", "0.00000000", "123456789012345678.12345678"},
        {"99999999999999999999.99999999", "0.00000001", "100000000000000000000"},
        {"0.5", "0.25000000", "0.75"},
        {"1", "2.5", "3.5"},
        {"0.00000000", "0.00000000", "0"},
        {"1.0", "x", ""},
    };
    for (const auto& c : sums)
        EXPECT_EQ(NumberText::exchange_amount_sum(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

} // namespace
