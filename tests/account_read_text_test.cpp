// ctest-libs: windows
// What the windows say about a live account's reads: every failure has its own
// reason and says when it is asked again; the balance cell never shows a made-up 0.00.
#include "windows/accounts/account_read_text.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace std::chrono_literals;

TEST(AccountReadText, EachFailureHasItsReasonAndItsRetry)
{
    const AccountReadState failures[] = {AccountReadState::Failed, AccountReadState::RateLimited,
                                         AccountReadState::ClockSkew, AccountReadState::KeyRefused};
    std::set<std::string> texts;
    for (AccountReadState state : failures) {
        SCOPED_TRACE(static_cast<int>(state));
        const std::string waiting = AccountReadText::message(state, 1500ms);
        EXPECT_FALSE(waiting.empty());
        texts.insert(waiting);
        if (state == AccountReadState::KeyRefused)
            EXPECT_EQ(waiting.find("Retrying"), std::string::npos); // the same key is not asked again
        else
            EXPECT_NE(waiting.find("Retrying in 2 s."), std::string::npos) << waiting; // rounded up
    }
    EXPECT_EQ(texts.size(), 4u);
    EXPECT_NE(AccountReadText::message(AccountReadState::KeyRefused, std::nullopt).find("key or secret"),
              std::string::npos);
    EXPECT_NE(AccountReadText::message(AccountReadState::Failed, std::nullopt).find("Retrying now"),
              std::string::npos);
    for (AccountReadState quiet : {AccountReadState::Idle, AccountReadState::Loading, AccountReadState::Done})
        EXPECT_EQ(AccountReadText::message(quiet, std::nullopt), "");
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

} // namespace
