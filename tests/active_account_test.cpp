// ctest-libs: app
#include "app/active_account.h"

#include <gtest/gtest.h>

namespace {

std::vector<Account> accounts(std::initializer_list<const char*> names)
{
    std::vector<Account> list;
    for (const char* n : names) {
        Account a;
        a.name = n;
        list.push_back(a);
    }
    return list;
}

} // namespace

TEST(ActiveAccountTracker, FindsTheRememberedAccountAfterListChanges)
{
    struct Case {
        const char* what;
        std::vector<Account> before;
        int index;
        std::vector<Account> after;
        int expected;
    };
    const Case cases[] = {
        {"unchanged", accounts({"a", "b", "c"}), 1, accounts({"a", "b", "c"}), 1},
        {"an account before it removed", accounts({"a", "b", "c"}), 2, accounts({"b", "c"}), 1},
        {"the account itself removed", accounts({"a", "b", "c"}), 1, accounts({"a", "c"}), -1},
        {"last account removed", accounts({"a", "b"}), 1, accounts({"a"}), -1},
        {"nothing remembered", accounts({"a"}), -1, accounts({"a"}), -1},
        {"out of range remembered", accounts({"a"}), 5, accounts({"a"}), -1},
        {"renamed in place", accounts({"a", "b"}), 1, accounts({"a", "x"}), -1},
    };
    for (const auto& c : cases) {
        ActiveAccountTracker t;
        t.remember(c.before, c.index);
        EXPECT_EQ(t.locate(c.after), c.expected) << c.what;
    }
}

TEST(ActiveAccountTracker, TestnetFlagIsPartOfTheIdentity)
{
    auto before = accounts({"same"});
    ActiveAccountTracker t;
    t.remember(before, 0);
    auto after = before;
    after[0].testnet = true;
    EXPECT_EQ(t.locate(after), -1);
}
