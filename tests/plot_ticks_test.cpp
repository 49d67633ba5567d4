// ctest-libs: windows
// Axis ticks of the plotting layer: nice value steps, time steps from the table,
// labels in local time on a 24-hour clock, and labels that never overlap.
#include "windows/plot/plot_ticks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// A monospace font of 7 pixels per character.
const Plot::TextWidth kWidth = [](const char* s) { return 7.0f * (float)std::strlen(s); };

// Runs a test body in a fixed time zone and restores the previous one.
class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            std::snprintf(old_, sizeof old_, "%s", old);
        // Copies the old TZ value first, since setenv may overwrite the string that getenv
        // returned; tzset then makes localtime use the new zone.
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone()
    {
        // Restores the previous TZ, or removes it if there was none, and calls tzset again so
        // later tests see the old zone.
        if (had_)
            setenv("TZ", old_, 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    char old_[256] = {};
};

constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;
// 2024-03-10 00:00:00 UTC
constexpr double kMar10Utc = 1710028800.0;

// Rough length of a step in seconds (a month taken as 30 days, a year as 365), used only to skip
// steps that would produce too many ticks.
double seconds_of(const Plot::TimeStep& s)
{
    switch (s.unit) {
    case Plot::TimeStep::Unit::Second: return s.count;
    case Plot::TimeStep::Unit::Day: return s.count * kDay;
    case Plot::TimeStep::Unit::Month: return s.count * 30 * kDay;
    case Plot::TimeStep::Unit::Year: return s.count * 365 * kDay;
    }
    // Fallback for a unit the switch does not handle.
    return 0;
}

} // namespace

TEST(PlotTicks, NiceStepIsOneTwoOrFiveTimesAPowerOfTen)
{
    struct Case {
        double min_step, expected;
    } cases[] = {
        {0.7, 1.0}, {1.0, 1.0}, {1.01, 2.0}, {2.0, 2.0}, {3.0, 5.0}, {6.0, 10.0},
        {0.013, 0.02}, {4.9e-7, 5e-7}, {12000.0, 20000.0}, {0.0, 1.0}, {-5.0, 1.0},
    };
    // Rounds up to 1, 2 or 5 times a power of ten, e.g. 1.01 -> 2, 3 -> 5, 6 -> 10; zero and
    // negative minimum steps give 1.
    for (const Case& c : cases)
        EXPECT_NEAR(Plot::nice_step(c.min_step), c.expected, c.expected * 1e-12) << c.min_step;
}

TEST(PlotTicks, ValueTicksAreEvenlySpacedNiceStepsInsideTheRange)
{
    struct Case {
        Plot::Range range;
        float pixels;
        double step;
        const char* first_label;
    } cases[] = {
        {{0.0, 1.0}, 300.0f, 0.2, "0.0"},            // 0.14 per 42 px -> 0.2
        {{43120.5, 43388.0}, 600.0f, 20.0, "43140"}, // 18.7 -> 20
        {{0.0001305, 0.0001395}, 400.0f, 1e-6, "0.000131"},
        {{-3.0, 7.0}, 100.0f, 5.0, "0"},
        {{0.0, 1.1e6}, 200.0f, 500000.0, "0"},
    };
    // The same vector is reused for every call, so value_ticks must replace its contents rather
    // than append to them.
    std::vector<Plot::Tick> ticks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_label);
        // Requires at least 42 px between ticks, with a null format. For 0..1 over 300 px, 42 px
        // is 0.14, which rounds up to the nice step 0.2.
        Plot::value_ticks(c.range, c.pixels, 42.0f, nullptr, kWidth, ticks);
        ASSERT_GE(ticks.size(), 2u);
        EXPECT_STREQ(ticks.front().label, c.first_label);
        for (size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_TRUE(c.range.contains(ticks[i].value));
            EXPECT_NEAR(ticks[i].pixel, (ticks[i].value - c.range.min) / c.range.span() * c.pixels, 1e-3);
            EXPECT_FLOAT_EQ(ticks[i].width, kWidth(ticks[i].label));
            if (i > 0) {
                EXPECT_NEAR(ticks[i].value - ticks[i - 1].value, c.step, c.step * 1e-6);
                EXPECT_GE(ticks[i].pixel - ticks[i - 1].pixel, 42.0f - 1e-3f);
            }
        }
        // The step is the smallest nice one: the next smaller one (1/2, or 2/5 of a 5) is too dense.
        const double lead = c.step / std::pow(10.0, std::floor(std::log10(c.step)));
        // The leading digit is step / 10^floor(log10 step): for 20 it is 2, so the next smaller
        // step is 10; for 500000 it is 5, so the next smaller step is 200000.
        const double smaller = std::fabs(lead - 5.0) < 0.1 ? c.step * 0.4 : c.step * 0.5;
        EXPECT_LT(smaller / c.range.span() * c.pixels, 42.0);
    }
}

TEST(PlotTicks, ValueTicksUseTheCallersFormatAndRefuseBadInput)
{
    std::vector<Plot::Tick> ticks;
    // "%.0f" gives integer labels; the second tick reading "200" shows a step of 200 starting at
    // 0.
    Plot::value_ticks({0.0, 1234.0}, 300.0f, 42.0f, "%.0f", kWidth, ticks);
    ASSERT_FALSE(ticks.empty());
    EXPECT_STREQ(ticks[1].label, "200");

    // A zero span, a NaN bound and a zero pixel width each leave the list empty.
    Plot::value_ticks({5.0, 5.0}, 300.0f, 42.0f, nullptr, kWidth, ticks);
    EXPECT_TRUE(ticks.empty());
    Plot::value_ticks({0.0, NAN}, 300.0f, 42.0f, nullptr, kWidth, ticks);
    EXPECT_TRUE(ticks.empty());
    Plot::value_ticks({0.0, 1.0}, 0.0f, 42.0f, nullptr, kWidth, ticks);
    EXPECT_TRUE(ticks.empty());
}

TEST(PlotTicks, TimeTicksNeverOverlapAndUseTheShortestFittingStep)
{
    // A fixed offset with no daylight saving, so local boundaries differ from UTC ones by a
    // constant amount.
    TimeZone tz("XYZ-3"); // UTC+3, no daylight saving
    struct Case {
        double span;
        float pixels;
    } cases[] = {
        {20.0, 1000.0f},        {600.0, 1000.0f},        {kHour, 800.0f},     {kDay, 1200.0f},
        {kDay, 100.0f},         {3 * kDay, 600.0f},      {30 * kDay, 900.0f}, {200 * kDay, 1000.0f},
        {5 * 365 * kDay, 800.0f}, {300 * 365 * kDay, 500.0f}, {kHour, 30.0f},
    };
    const float gap = 14.0f;
    std::vector<Plot::Tick> ticks;
    // The loop below treats the table entries before the returned step as the shorter steps.
    const auto& table = Plot::time_step_table();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "span " << c.span << " px " << c.pixels);
        // Starting 1234 s past a whole day keeps the range from beginning on a round boundary.
        const Plot::Range range{kMar10Utc + 1234.0, kMar10Utc + 1234.0 + c.span};
        // Returns a pointer into the table, which the loop below compares against while it walks
        // the entries.
        const Plot::TimeStep* step = Plot::time_ticks(range, c.pixels, gap, kWidth, ticks);
        ASSERT_NE(step, nullptr);
        EXPECT_TRUE(Plot::labels_keep_apart(ticks, gap));
        for (const Plot::Tick& t : ticks) {
            EXPECT_TRUE(range.contains(t.value));
            EXPECT_NEAR(t.pixel, (t.value - range.min) / range.span() * c.pixels, 1e-2);
        }
        // Very narrow axes, such as 30 px, may fit fewer than two labels.
        if (c.pixels >= 100.0f) {
            EXPECT_GE(ticks.size(), 2u);
        }
        // Every shorter step of the table would crowd its labels.
        for (const Plot::TimeStep* shorter = table.data(); shorter != step; ++shorter) {
            // For example, 300 years at a one-second step would be billions of ticks.
            if (range.span() / seconds_of(*shorter) > 1000.0)
                continue; // far too many to generate
            std::vector<Plot::Tick> dense;
            Plot::time_ticks_for_step(range, c.pixels, *shorter, kWidth, dense);
            EXPECT_FALSE(Plot::labels_keep_apart(dense, gap)) << "step " << shorter->count;
        }
    }
}

TEST(PlotTicks, TimeLabelsAreLocalTimeOnATwentyFourHourClock)
{
    TimeZone tz("XYZ-3"); // UTC+3
    std::vector<Plot::Tick> ticks;
    // 2024-03-10 10:00 to 2024-03-11 10:00 UTC with room for hourly labels.
    const Plot::Range range{kMar10Utc + 10 * kHour, kMar10Utc + 34 * kHour};
    const Plot::TimeStep* step = Plot::time_ticks(range, 1500.0f, 14.0f, kWidth, ticks);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->unit, Plot::TimeStep::Unit::Second);
    EXPECT_EQ(step->count, 3600);
    // Hourly ticks over 24 hours include both ends, so there are 25 of them.
    ASSERT_EQ(ticks.size(), 25u);
    EXPECT_STREQ(ticks[0].label, "13:00"); // 10:00 UTC
    EXPECT_STREQ(ticks[2].label, "15:00"); // not 3 PM
    EXPECT_STREQ(ticks[11].label, "11.03"); // local midnight shows the date
    EXPECT_EQ(ticks[11].value, kMar10Utc + 21 * kHour);
    EXPECT_STREQ(ticks[12].label, "01:00");

    // Ticks sit on local hour boundaries, not on UTC ones, for steps like 4 hours.
    Plot::time_ticks_for_step(range, 1500.0f, {Plot::TimeStep::Unit::Second, 14400}, kWidth, ticks);
    ASSERT_FALSE(ticks.empty());
    // Adding the 3-hour offset turns each value into local time, which must be a whole multiple of
    // 4 hours.
    for (const Plot::Tick& t : ticks)
        EXPECT_EQ(std::fmod(t.value + 3 * kHour, 14400.0), 0.0) << t.label;
    // The first local 4-hour boundary after 13:00 is 16:00.
    EXPECT_STREQ(ticks[0].label, "16:00");
}

TEST(PlotTicks, DateStepsLabelDaysMonthsAndYears)
{
    TimeZone tz("XYZ-3");
    std::vector<Plot::Tick> ticks;
    const Plot::Range range{kMar10Utc, kMar10Utc + 400 * kDay};
    // Weekly ticks start on a Monday at local midnight, as the localtime_r check confirms.
    Plot::time_ticks_for_step(range, 1000.0f, {Plot::TimeStep::Unit::Day, 7}, kWidth, ticks);
    ASSERT_FALSE(ticks.empty());
    EXPECT_STREQ(ticks[0].label, "11.03"); // the first Monday
    std::time_t first = (std::time_t)ticks[0].value;
    std::tm tm{};
    localtime_r(&first, &tm);
    EXPECT_EQ(tm.tm_wday, 1);
    EXPECT_EQ(tm.tm_hour, 0);

    // Three-month ticks are labelled month.year, starting at the first quarter boundary after the
    // range begins.
    Plot::time_ticks_for_step(range, 1000.0f, {Plot::TimeStep::Unit::Month, 3}, kWidth, ticks);
    ASSERT_GE(ticks.size(), 4u);
    EXPECT_STREQ(ticks[0].label, "04.2024");
    EXPECT_STREQ(ticks[1].label, "07.2024");
    EXPECT_STREQ(ticks[3].label, "01.2025");

    Plot::time_ticks_for_step({kMar10Utc, kMar10Utc + 3000 * kDay}, 1000.0f, {Plot::TimeStep::Unit::Year, 2}, kWidth,
                              ticks);
    ASSERT_GE(ticks.size(), 3u);
    // Two-year ticks fall on even years here and show the year alone.
    EXPECT_STREQ(ticks[0].label, "2026");
    EXPECT_STREQ(ticks[1].label, "2028");
}

TEST(PlotTicks, DaylightSavingChangeKeepsLabelsApart)
{
    // A POSIX TZ rule with daylight saving, so one local hour is skipped in the range below.
    TimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    std::vector<Plot::Tick> ticks;
    // 2024-03-31, the spring-forward day in this zone.
    const Plot::Range range{1711843200.0 - 2 * kHour, 1711843200.0 + 26 * kHour};
    ASSERT_NE(Plot::time_ticks(range, 1500.0f, 14.0f, kWidth, ticks), nullptr);
    EXPECT_TRUE(Plot::labels_keep_apart(ticks, 14.0f));
    // Tick values must rise strictly even across the skipped hour.
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GT(ticks[i].value, ticks[i - 1].value);
}

TEST(PlotTicks, UnlabellableTimeRangesGiveNoTicks)
{
    std::vector<Plot::Tick> ticks;
    // Times too large to label give a null step and an empty list, and so do a zero span and a
    // zero pixel width.
    EXPECT_EQ(Plot::time_ticks({1e15, 2e15}, 800.0f, 14.0f, kWidth, ticks), nullptr);
    EXPECT_TRUE(ticks.empty());
    EXPECT_EQ(Plot::time_ticks({100.0, 100.0}, 800.0f, 14.0f, kWidth, ticks), nullptr);
    EXPECT_EQ(Plot::time_ticks({0.0, 100.0}, 0.0f, 14.0f, kWidth, ticks), nullptr);
}
