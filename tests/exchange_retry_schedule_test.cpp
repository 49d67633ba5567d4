// ctest-libs: exchange
// The back-off of requests asked again after a failure, and the words for why a
// public request failed.
#include "exchange/request_failure.h"
#include "exchange/retry_schedule.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = RetrySchedule::Clock;

TEST(RetrySchedule, WaitsDoubleUpToTheCapAndASuccessStartsOver)
{
    RetrySchedule retry(5s, 40s);
    const Clock::time_point t0{};
    EXPECT_FALSE(retry.due(t0)); // nothing failed yet

    Clock::time_point now = t0;
    std::vector<long> waits;
    for (int i = 0; i < 6; ++i) {
        retry.failed(now);
        Clock::time_point due = now;
        while (!retry.due(due))
            due += 1s;
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(due - now).count());
        now = due;
    }
    EXPECT_EQ(waits, (std::vector<long>{5, 10, 20, 40, 40, 40}));

    retry.succeeded();
    EXPECT_FALSE(retry.due(now + 1h));
    retry.failed(now);
    EXPECT_FALSE(retry.due(now + 4s));
    EXPECT_TRUE(retry.due(now + 5s));
}

TEST(RetrySchedule, PollAsksAgainSpacedWhileFailingAndStartsOverOnSuccess)
{
    RetrySchedule retry(5s, 20s);
    const Clock::time_point t0{};
    EXPECT_FALSE(retry.poll(false, t0 + 1h)); // nothing fails: nothing to ask

    std::vector<int> asked_at; // seconds
    for (int t = 0; t <= 60; ++t)
        if (retry.poll(true, t0 + std::chrono::seconds(t)))
            asked_at.push_back(t);
    EXPECT_EQ(asked_at, (std::vector<int>{5, 15, 35, 55})); // 5, 10, 20, 20 apart

    EXPECT_FALSE(retry.poll(false, t0 + 61s)); // it passed
    EXPECT_FALSE(retry.poll(true, t0 + 62s)); // a new failure waits the first delay again
    EXPECT_FALSE(retry.poll(true, t0 + 66s));
    EXPECT_TRUE(retry.poll(true, t0 + 67s));
}

// A request turned away while the exchange's pause runs is due the moment the pause
// ends, whatever the back-off had come to, and the pause does not lengthen it.
TEST(RetrySchedule, AFailureDuringTheExchangesPauseIsDueAsItEnds)
{
    RetrySchedule retry(5s, 120s);
    const Clock::time_point t0{};
    retry.failed(t0);
    retry.failed(t0 + 5s);
    retry.failed(t0 + 15s); // the next wait would be 40 s
    retry.failed(t0 + 20s, t0 + 30s);
    EXPECT_FALSE(retry.due(t0 + 29s));
    EXPECT_TRUE(retry.due(t0 + 30s));
    EXPECT_EQ(retry.next_wait(), 40s);
    retry.failed(t0 + 30s, t0 + 10s); // the pause is over: the back-off
    EXPECT_FALSE(retry.due(t0 + 69s));
    EXPECT_TRUE(retry.due(t0 + 70s));

    KeyedRetry rules(5s, 60s);
    rules.failed("BTCUSDT", t0, t0 + 50s);
    EXPECT_FALSE(rules.may_ask("BTCUSDT", t0 + 49s));
    EXPECT_TRUE(rules.may_ask("BTCUSDT", t0 + 50s));
}

TEST(RequestFailure, ReasonsAWindowCanShow)
{
    struct Case {
        int status;
        bool gate_open;
        bool unreadable;
        const char* reason;
    };
    const Case cases[] = {
        {0, true, false, "no connection to the exchange"},
        {0, false, false, "the exchange asked to wait (rate limit)"}, // held back by the gate
        {429, true, false, "the exchange asked to wait (rate limit)"},
        {418, true, false, "the exchange asked to wait (rate limit)"},
        {503, true, false, "the exchange answered HTTP 503"},
        {200, true, true, "the exchange's reply could not be read"},
        {200, true, false, ""},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        response.status = c.status;
        EXPECT_EQ(RequestFailure::describe(response, c.gate_open, c.unreadable), c.reason) << c.status;
    }
    HttpResponse no_room;
    no_room.no_room = true;
    EXPECT_EQ(RequestFailure::describe(no_room, true), RequestFailure::kNoRoom);
}

} // namespace

namespace {

TEST(RequestFailures, ReasonsBelongToTheirSymbol)
{
    RequestFailures failures;
    failures.failed(RequestFailures::Klines, "BTCUSDT", "no connection to the exchange");
    EXPECT_EQ(failures.last(RequestFailures::Klines, "BTCUSDT"), "no connection to the exchange");
    EXPECT_EQ(failures.last(RequestFailures::Klines, "ETHUSDT"), ""); // another symbol's chart waits without it
    EXPECT_EQ(failures.last(RequestFailures::TradingRules, "BTCUSDT"), "");

    failures.succeeded(RequestFailures::Klines, "ETHUSDT"); // another symbol's success clears nothing
    EXPECT_EQ(failures.last(RequestFailures::Klines, "BTCUSDT"), "no connection to the exchange");
    // Nor does another symbol's failure (the watch list's bootstraps fail alongside the chart).
    failures.failed(RequestFailures::Klines, "ETHUSDT", "the exchange answered HTTP 503");
    EXPECT_EQ(failures.last(RequestFailures::Klines, "BTCUSDT"), "no connection to the exchange");
    EXPECT_EQ(failures.last(RequestFailures::Klines, "ETHUSDT"), "the exchange answered HTTP 503");
    failures.succeeded(RequestFailures::Klines, "BTCUSDT");
    EXPECT_EQ(failures.last(RequestFailures::Klines, "BTCUSDT"), "");
}

} // namespace
