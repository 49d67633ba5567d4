// ctest-libs: windows
// What the windows say about a live account's reads: every failure has its own
// reason and says when it is asked again; the balance cell never shows a made-up 0.00.
#include "windows/accounts/account_read_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

namespace {

using namespace std::chrono_literals;

int64_t local_ms(int day, int hour, int minute)
{
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 10 + day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 30;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * 1000 + 250;
}

TEST(AccountReadText, EachFailureHasItsReasonAndItsRetry)
{
    const int64_t now = local_ms(0, 14, 5);
    const AccountReadState failures[] = {AccountReadState::Failed, AccountReadState::RateLimited,
                                         AccountReadState::ClockSkew, AccountReadState::KeyRefused};
    std::set<std::string> texts;
    for (AccountReadState state : failures) {
        SCOPED_TRACE(static_cast<int>(state));
        const std::string waiting = AccountReadText::message(state, 1500ms, now);
        EXPECT_FALSE(waiting.empty());
        texts.insert(waiting);
        if (state == AccountReadState::KeyRefused)
            EXPECT_EQ(waiting.find("Retrying"), std::string::npos); // the same key is not asked again
        else
            EXPECT_NE(waiting.find("Retrying in 2 s."), std::string::npos) << waiting; // rounded up
    }
    EXPECT_EQ(texts.size(), 4u);
    EXPECT_NE(AccountReadText::message(AccountReadState::KeyRefused, std::nullopt, now).find("key or secret"),
              std::string::npos);
    EXPECT_NE(AccountReadText::message(AccountReadState::Failed, std::nullopt, now).find("Retrying now"),
              std::string::npos);
    for (AccountReadState quiet : {AccountReadState::Idle, AccountReadState::Loading, AccountReadState::Done})
        EXPECT_EQ(AccountReadText::message(quiet, std::nullopt, now), "");
}

// A wait is said in seconds under a minute, in minutes under an hour, else as the
// clock time it ends: never as a count of seconds no one can read.
TEST(AccountReadText, WaitsAreSaidInSecondsMinutesOrAClockTime)
{
    const int64_t now = local_ms(0, 14, 5); // 14:05:30
    struct Case {
        std::chrono::steady_clock::duration left;
        const char* said;
    };
    const Case cases[] = {
        {0s, "in 0 s"},           {1500ms, "in 2 s"},        {59s, "in 59 s"},
        {60s, "in 1 min"},        {299s, "in 5 min"},        {3599s, "in 60 min"},
        {3600s, "at 15:05"},      {259006s, "at 13.03.2024 14:02"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccountReadText::wait_words(c.left, now), c.said);
    EXPECT_EQ(AccountReadText::message(AccountReadState::RateLimited, 259006s, now),
              "The exchange asked to slow down: the account was not fully read. Retrying at 13.03.2024 14:02.");
}

TEST(AccountReadText, BalanceTellsLoadingFailureAndAmountApart)
{
    struct Case {
        const char* what;
        AccountReadState state;
        bool testnet, read;
        const char* expected;
        bool failed;
    };
    const Case cases[] = {
        {"paper account, file read: its amount", AccountReadState::Idle, true, false, "12.50 USDT", false},
        {"paper account, file being read", AccountReadState::Loading, true, false, "loading...", false},
        {"live, loading", AccountReadState::Loading, false, false, "loading...", false},
        {"live, read", AccountReadState::Done, false, true, "12.50 USDT", false},
        {"live, orders failed after the balances", AccountReadState::Failed, false, true, "12.50 USDT", false},
        {"live, balances failed", AccountReadState::Failed, false, false, "balance not read", true},
        {"live, key refused", AccountReadState::KeyRefused, false, false, "balance not read", true},
        {"live, rate limited", AccountReadState::RateLimited, false, false, "balance not read", true},
        {"live, retry running", AccountReadState::Loading, false, false, "loading...", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AccountReadText::balance(c.state, c.testnet, c.read, 12.5), c.expected);
        EXPECT_EQ(AccountReadText::balance_failed(c.state, c.testnet, c.read), c.failed);
    }
}

// Local-time milliseconds of a day and time (the day relative to 2024-03-10).

// A live account's balances say when they were read, with the day when not today.
TEST(AccountReadText, ReadTimeSaysWhenTheBalancesWereRead)
{
    struct Case {
        const char* what;
        std::optional<int64_t> read;
        int64_t now;
        const char* text;
    };
    const Case cases[] = {
        {"read today", local_ms(0, 14, 2), local_ms(0, 14, 5), "read 14:02"},
        {"read just after midnight", local_ms(0, 0, 1), local_ms(0, 23, 59), "read 00:01"},
        {"read yesterday", local_ms(-1, 23, 58), local_ms(0, 0, 3), "read 09.03 23:58"},
        {"never read", std::nullopt, local_ms(0, 14, 5), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccountReadText::read_time(c.read, c.now), c.text) << c.what;

    EXPECT_EQ(AccountReadText::balance(AccountReadState::Done, false, true, 12.5, "read 14:02"),
              "12.50 USDT \xC2\xB7 read 14:02");
    EXPECT_EQ(AccountReadText::balance(AccountReadState::Loading, false, false, 0.0, ""), "loading...");
}

// The order history's header: the last whole read, and a read after it running or
// cut short (the list shown is still the whole one), or none whole yet.
TEST(AccountReadText, HistorySaysItsLastWholeReadAndTheReadAfterIt)
{
    const int64_t now = local_ms(0, 14, 5);
    const std::optional<int64_t> whole = local_ms(0, 14, 2);
    struct Case {
        const char* what;
        std::optional<int64_t> read;
        AccountReadState state;
        int lists_read, lists_total;
        const char* text;
    };
    const Case cases[] = {
        {"read whole", whole, AccountReadState::Done, 3, 3, "read 14:02"},
        {"reading again", whole, AccountReadState::Loading, 120, 312, "read 14:02, reading again (120 of 312 lists)..."},
        {"read again, 429", whole, AccountReadState::RateLimited, 1, 312, "read 14:02, read again cut short"},
        {"read again, 500", whole, AccountReadState::Failed, 1, 312, "read 14:02, read again cut short"},
        {"read again, clock", whole, AccountReadState::ClockSkew, 0, 3, "read 14:02, read again cut short"},
        {"first read", std::nullopt, AccountReadState::Loading, 0, 0, "reading..."},
        {"first read, counted", std::nullopt, AccountReadState::Loading, 2, 5, "reading (2 of 5 lists)..."},
        {"first read cut short", std::nullopt, AccountReadState::RateLimited, 2, 5, "not fully read"},
        {"no account read", std::nullopt, AccountReadState::Idle, 0, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccountReadText::history_read(c.read, c.state, c.lists_read, c.lists_total, now), c.text) << c.what;
    // A long wait for the exchange's request limit is said in place of the dots.
    EXPECT_EQ(AccountReadText::history_read(std::nullopt, AccountReadState::Loading, 1, 313, now, 42s),
              "reading (1 of 313 lists), waiting 42 s for the request limit");
    EXPECT_EQ(AccountReadText::history_read(whole, AccountReadState::Loading, 9, 313, now, 5s),
              "read 14:02, reading again (9 of 313 lists), waiting 5 s for the request limit");
    EXPECT_EQ(AccountReadText::history_read(whole, AccountReadState::Loading, 9, 313, now, 299s),
              "read 14:02, reading again (9 of 313 lists), waiting 5 min for the request limit");
    EXPECT_EQ(AccountReadText::history_read(whole, AccountReadState::Loading, 9, 313, now, 7200s),
              "read 14:02, reading again (9 of 313 lists), waiting until 16:05 for the request limit");
    // A ban of this address is said with when it ends, after what was read.
    const int64_t ban_ends = local_ms(0, 14, 35);
    EXPECT_EQ(AccountReadText::history_read(whole, AccountReadState::Done, 3, 3, now, std::nullopt, ban_ends),
              "read 14:02, banned by the exchange until 14:35:30");
    EXPECT_EQ(AccountReadText::history_read(std::nullopt, AccountReadState::RateLimited, 2, 5, now, 5s, ban_ends),
              "not fully read, banned by the exchange until 14:35:30");
}

// A ban of this address by the exchange says until when the exchange gave it, with
// the day when not today; this program's own longer wait is said apart, also once
// the exchange's ban is over.
TEST(AccountReadText, ABanSaysWhenItEnds)
{
    const int64_t ban_ends = local_ms(0, 14, 35);
    EXPECT_EQ(AccountReadText::ban(ban_ends, ban_ends, local_ms(0, 14, 5)),
              "The exchange has banned this address for too many requests until 14:35:30 (418). "
              "Nothing is asked of the exchange until then.");
    EXPECT_NE(AccountReadText::ban(local_ms(2, 9, 0), local_ms(2, 9, 0), local_ms(0, 14, 5))
                  .find("until 12.03.2024 09:00:30 (418)"),
              std::string::npos);
    EXPECT_EQ(AccountReadText::ban(ban_ends, local_ms(0, 14, 41), local_ms(0, 14, 5)),
              "The exchange has banned this address for too many requests until 14:35:30 (418). This program asks "
              "nothing of it until 14:41:30, waiting longer after each refusal in a row so that the ban does not grow.");
    EXPECT_EQ(AccountReadText::ban(ban_ends, local_ms(0, 14, 41), local_ms(0, 14, 37)),
              "The exchange's ban of this address for too many requests (418) ended at 14:35:30. This program asks "
              "nothing of it until 14:41:30, waiting longer after each refusal in a row so that the ban does not grow.");
}

// A read held back for the exchange's request limit says why once its wait is
// longer than a few seconds; the ordinary pace, a second or two, is not said.
TEST(AccountReadText, ALongWaitForTheRequestLimitSaysWhy)
{
    const auto now = std::chrono::steady_clock::now();
    BinanceClient::WeightWait wait{1, now - 10s, now + 41500ms, 5980, WeightLimit{6000, 60s}};
    ASSERT_EQ(AccountReadText::said_wait(wait, now), 42s); // rounded up
    const int64_t now_ms = local_ms(0, 14, 5);
    EXPECT_EQ(AccountReadText::weight_wait(wait, 42s, now_ms),
              "Waiting for the exchange's request limit: 5,980 of 6,000 used in the last minute, by this program "
              "and any other on this address. Next request in 42 s.");
    wait.limit = WeightLimit{1200, 10s};
    wait.used = 1180;
    EXPECT_NE(AccountReadText::weight_wait(wait, 3s, now_ms).find("1,180 of 1,200 used in the last 10 seconds"),
              std::string::npos);
    EXPECT_NE(AccountReadText::weight_wait(wait, 7200s, now_ms).find("Next request at 16:05."), std::string::npos);

    // Held back by its own lower pace after a refusal, with no count from the exchange
    // and its limit not learnt: the others' use is not said as none, the limit is
    // said as the documented one, and the pace as this program's own.
    BinanceClient::WeightWait own{1, now - 10s, now + 52s, 0, WeightLimit{6000, 60s}, 19, true, false};
    EXPECT_EQ(AccountReadText::weight_wait(own, 52s, now_ms),
              "Waiting for the exchange's request limit: this program has used 0 of the documented 6,000 in the "
              "last minute; the exchange does not say how much other programs on this address use. After the "
              "exchange's refusal this program keeps to 19 per minute for now. Next request in 52 s.");
    own.own_count = false;
    own.limit_stated = true;
    own.limit = WeightLimit{1200, 60s};
    own.used = 1150;
    own.paced = 1160;
    EXPECT_EQ(AccountReadText::weight_wait(own, 52s, now_ms),
              "Waiting for the exchange's request limit: 1,150 of 1,200 used in the last minute, by this program "
              "and any other on this address. After the exchange's refusal this program keeps to 1,160 per minute "
              "for now. Next request in 52 s.");

    struct Case {
        const char* what;
        std::optional<BinanceClient::WeightWait> wait;
    };
    const Case quiet[] = {
        {"no wait", std::nullopt},
        {"the ordinary pace", BinanceClient::WeightWait{1, now - 1s, now + 1500ms, 900, WeightLimit{}}},
        {"over", BinanceClient::WeightWait{1, now - 30s, now - 1ms, 900, WeightLimit{}}},
    };
    for (const Case& c : quiet)
        EXPECT_FALSE(AccountReadText::said_wait(c.wait, now).has_value()) << c.what;
}

} // namespace
