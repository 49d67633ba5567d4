// ctest-libs: app
#include "app/active_account.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Accounts as the accounts cache hands them out: each with its own run id. A name
// starting with "live" is a live account, any other a paper one.
std::vector<Account> Accounts(std::initializer_list<std::pair<const char*, uint64_t>> named_ids)
{
    std::vector<Account> list;
    for (const auto& [name, id] : named_ids) {
        Account a;
        a.name = name;
        a.testnet = std::string(name).rfind("live", 0) != 0;
        if (!a.testnet) {
            a.api_key = "key";
            a.api_secret = "secret";
        }
        a.run_id.value = id;
        list.push_back(a);
    }
    return list;
}

// The frame loop's decision, frame by frame: start-up applies `start` of `before`;
// then AppState's index becomes `requested` while the list is `after`.
TEST(AccountSwitch, DecisionTable)
{
    struct Case {
        const char* name;
        std::vector<Account> before;
        int start;
        std::vector<Account> after;
        int requested;
        bool switches;
        AccountSwitchPlan plan;
        int store_after; // where the autosave stores afterwards
    };
    const auto two = Accounts({{"A", 1}, {"B", 2}});
    const auto same_titles = Accounts({{"Paper", 1}, {"Paper", 2}});
    const auto mixed = Accounts({{"live1", 1}, {"paper1", 2}, {"live2", 3}});
    const std::vector<Case> cases = {
        {"no change: no switch", two, 0, two, 0, false, {}, 0},
        {"switch to another account", two, 0, two, 1, true, {0, 1, true}, 1},
        {"first account chosen after none", two, -1, two, 0, true, {-1, 0, true}, 0},
        {"index -1 requested: nothing stored or applied", two, 0, Accounts({{"B", 2}}), -1, true, {-1, -1, true},
         -1},
        // Removing the active account: the next one takes its index and is applied,
        // the removed one is never stored into.
        {"active paper account removed: the next takes its index", mixed, 1, Accounts({{"live1", 1}, {"live2", 3}}),
         1, true, {-1, 1, true}, 1},
        {"active live account removed: the next takes its index", mixed, 0, Accounts({{"paper1", 2}, {"live2", 3}}),
         0, true, {-1, 0, true}, 0},
        {"active last account removed: the one before it takes over", mixed, 2,
         Accounts({{"live1", 1}, {"paper1", 2}}), 1, true, {-1, 1, true}, 1},
        {"the only account (live) removed: no account", Accounts({{"live1", 1}}), 0, {}, -1, true, {-1, -1, true},
         -1},
        {"the only account (paper) removed: no account", Accounts({{"paper1", 1}}), 0, {}, -1, true,
         {-1, -1, true}, -1},
        {"account before the active one removed: it only moved", two, 1, Accounts({{"B", 2}}), 0, true, {0, -1, false},
         0},
        {"out of range at start-up: handled once, no switch", two, 7, two, 7, false, {}, -1},
        {"index moves out of range: stored, nothing applied", two, 0, two, 5, true, {0, -1, true}, -1},
        {"duplicate titles: the active one removed stores into neither", same_titles, 0, Accounts({{"Paper", 2}}),
         -1, true, {-1, -1, true}, -1},
        {"duplicate titles: the other one removed", same_titles, 1, Accounts({{"Paper", 2}}), 0, true, {0, -1, false},
         0},
        {"duplicate titles: switch between them", same_titles, 0, same_titles, 1, true, {0, 1, true}, 1},
        {"active one removed, the index unchanged now names the twin: applied, never stored into", same_titles, 0,
         Accounts({{"Paper", 2}}), 0, true, {-1, 0, true}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActiveAccountTracker tracker;
        tracker.remember(c.before, c.start);
        EXPECT_EQ(tracker.switch_needed(c.after, c.requested), c.switches);
        if (c.switches) {
            EXPECT_EQ(tracker.store_target(c.after, c.requested), -1); // the switch stores, not the autosave
            const AccountSwitchPlan plan = tracker.switch_to(c.after, c.requested);
            EXPECT_EQ(plan.store, c.plan.store);
            EXPECT_EQ(plan.apply, c.plan.apply);
            EXPECT_EQ(plan.account_changed, c.plan.account_changed);
        }
        // Handled once: the next frames do not switch again.
        EXPECT_FALSE(tracker.switch_needed(c.after, c.requested));
        EXPECT_EQ(tracker.store_target(c.after, c.requested), c.store_after);
    }
}

} // namespace
