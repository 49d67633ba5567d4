// ctest-libs: app
#include "app/active_account.h"
#include "tests/support/temp_dir.h"
#include "windows/accounts/accounts_model.h"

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
        // A stored index past the list (a damaged list read empty) names no applied
        // account: one added into that slot is shown active and must be applied.
        {"stored index past an empty list, an account added there: applied", {}, 0, Accounts({{"live1", 1}}), 0, true,
         {-1, 0, true}, 0},
        {"stored index past the list, an account added before it: nothing applied", Accounts({{"A", 1}}), 2, two, 2,
         false, {}, -1},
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

// data.bin of another scramble key reads as no accounts, while app_state.txt still
// names index 0. The account the user adds takes that slot and the window shows it
// ACTIVE, so the frame loop must apply it at once (its strategies are then saved as
// its own). The window says the list could not be read and names the kept copy.
TEST(AccountSwitch, AnAccountAddedAfterADamagedListIsApplied)
{
    TempDir dir;
    const std::string path = dir.file("data.bin");
    const std::string damaged = EncodeAccountsFile(Accounts({{"live-old", 1}}), "ANOTHER_SCRAMBLE_KEY_");
    dir.write("data.bin", damaged);
    AccountsCache cache;
    AccountsModel model(AccountsDeps{
        .load_accounts = [&] { return LoadAccountsCached(cache, path, kDefaultScrambleKey); },
        .save_accounts = [&](const std::vector<Account>& l) {
            return SaveAccountsCached(cache, l, path, kDefaultScrambleKey);
        },
        .save_app_state = [](const AppState&) {},
        .end_active_session = {},
        .create_testnet_file = {},
        .file_damage = [&] { return AccountsDamageOf(cache); },
    });
    testing::internal::CaptureStderr();
    model.load();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(model.accounts.empty());
    ASSERT_TRUE(model.damage.damaged);
    ASSERT_FALSE(model.damage.kept_copy.empty());
    EXPECT_EQ(dir.read(std::filesystem::path(model.damage.kept_copy).filename()), damaged);
    EXPECT_NE(accounts_damage_text(model.damage).find(model.damage.kept_copy), std::string::npos);

    AppState state;
    state.active_account = 0;
    ActiveAccountTracker tracker;
    tracker.remember(model.accounts, state.active_account);
    EXPECT_FALSE(tracker.switch_needed(model.accounts, state.active_account));
    ASSERT_EQ(model.add("paper", true, "", ""), AddProblem::None);
    ASSERT_TRUE(tracker.switch_needed(model.accounts, state.active_account));
    const AccountSwitchPlan plan = tracker.switch_to(model.accounts, state.active_account);
    EXPECT_EQ(plan.apply, 0);
    EXPECT_TRUE(plan.account_changed);
    EXPECT_FALSE(tracker.switch_needed(model.accounts, state.active_account));
    EXPECT_EQ(tracker.store_target(model.accounts, state.active_account), 0); // autosaves store into it
    EXPECT_EQ(DecodeAccountsFile(dir.read("data.bin"), kDefaultScrambleKey).front().name, "paper");
}

} // namespace
