// ctest-libs: core
// The one candle gate: what it lets through and what it refuses and counts.
#include "core/candle_gate.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(CandleGate, AcceptsMarketsAndRefusesDamagedCandles)
{
    // Infinity and NaN check that non-finite prices and volumes are refused.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Candle candle;
        bool accepted;
    };
    // The Candle fields are time, open, high, low, close and volume; zero volume and tiny positive
    // prices pass, while zero or extreme prices, broken high/low ordering and non-finite values
    // are refused.
    const Case cases[] = {
        {"ordinary", {0, 100, 105, 95, 101, 12.5}, true},
        {"flat, zero volume", {0, 2, 2, 2, 2, 0}, true},
        {"low-priced", {0, 2e-8, 3e-8, 1e-8, 2.5e-8, 1e12}, true},
        {"zero prices", {0, 0, 0, 0, 0, 0}, false},
        {"negative low", {0, 1, 2, -1, 1, 1}, false},
        {"1e308", {0, 1e308, 1e308, 1e308, 1e308, 1}, false},
        {"4.9e-324", {0, 4.9e-324, 4.9e-324, 4.9e-324, 4.9e-324, 1}, false},
        {"high below low", {0, 10, 9, 11, 10, 1}, false},
        {"open above high", {0, 12, 11, 9, 10, 1}, false},
        {"close below low", {0, 10, 11, 9, 8, 1}, false},
        {"NaN close", {0, 10, 11, 9, nan, 1}, false},
        {"infinite high", {0, 10, inf, 9, 10, 1}, false},
        {"negative volume", {0, 10, 11, 9, 10, -1}, false},
        {"NaN volume", {0, 10, 11, 9, 10, nan}, false},
        {"infinite volume", {0, 10, 11, 9, 10, inf}, false},
    };
    for (const Case& c : cases) {
        // The refusal count is shared across calls, so each case compares the difference: a
        // refusal adds exactly one and an acceptance adds none.
        const uint64_t before = CandleGate::refused_count();
        EXPECT_EQ(CandleGate::admit(c.candle), c.accepted) << c.name;
        EXPECT_EQ(CandleGate::refused_count() - before, c.accepted ? 0u : 1u) << c.name;
    }
}

} // namespace
