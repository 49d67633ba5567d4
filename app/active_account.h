#pragma once
// The frame loop's account switch, as decisions on plain data: when to switch,
// where the settings AppState holds must be stored, and which account to apply.
//
// The applied account is known by its run id, not by its index or its title: the
// accounts window may hold two accounts with one title, and a removal moves the
// accounts behind it down by one without telling the loop. So removing one
// account never writes its settings into another, and a removed active account
// whose index the next account takes over is a switch like any other.
#include "core/accounts.h"

#include <cstdint>
#include <vector>

// What one account switch does, as indexes into the list it was planned on.
struct AccountSwitchPlan {
    int store = -1; // the account whose settings AppState holds: store them into it; -1: store nothing
    int apply = -1; // the account to apply; -1: nothing (no account, or the applied one only moved)
    bool account_changed = false; // another account (or none) holds AppState's settings now
    bool operator==(const AccountSwitchPlan&) const = default;
};

class ActiveAccountTracker {
public:
    // Start-up: AppState's index and the account applied for it (none when out of range).
    void remember(const std::vector<Account>& accounts, int index);

    // True only in the frame in which AppState's index differs from the one handled
    // last, or names another account than the applied one (the applied one was
    // removed and the next took its index, or none was applied and an account was
    // added at the index); an index outside the list is handled once, as "no account".
    bool switch_needed(const std::vector<Account>& accounts, int requested) const;

    // Handles a new index of AppState and says what to store and what to apply.
    AccountSwitchPlan switch_to(const std::vector<Account>& accounts, int requested);

    // Where AppState's per-account settings belong now (autosave, shutdown): the
    // applied account's index, or -1 when it is gone, none is applied, or a
    // switch is pending (the switch stores them).
    int store_target(const std::vector<Account>& accounts, int requested) const;

    // The run id of the applied account; 0: none.
    uint64_t applied() const { return applied_; }

    // AppState's index as handled last (may lie outside the list).
    int index() const { return requested_; }

private:
    int locate(const std::vector<Account>& accounts) const;

    int requested_ = -1;
    uint64_t applied_ = 0; // run id of the account whose settings AppState holds; 0: none
};
