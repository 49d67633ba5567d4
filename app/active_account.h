#pragma once
// Remembers which account the frame loop last applied, so that its settings are
// stored back into that account and never into another one that moved to its
// index after a removal in the accounts window.
#include "core/accounts.h"

#include <string>
#include <vector>

class ActiveAccountTracker {
public:
    // Records the account at `index` of `accounts` (or none when out of range).
    void remember(const std::vector<Account>& accounts, int index);

    // Index of the remembered account in `accounts`, or -1 when it is gone
    // (or none was remembered). Its own index is preferred; after a removal it
    // is found by name and testnet flag.
    int locate(const std::vector<Account>& accounts) const;

    int index() const { return index_; }

private:
    int index_ = -1;
    std::string name_;
    bool testnet_ = false;
};
