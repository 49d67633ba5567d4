#include "app/active_account.h"

namespace {

bool valid_index(const std::vector<Account>& accounts, int index)
{
    return index >= 0 && index < static_cast<int>(accounts.size());
}

} // namespace

void ActiveAccountTracker::remember(const std::vector<Account>& accounts, int index)
{
    if (!valid_index(accounts, index)) {
        index_ = -1;
        name_.clear();
        testnet_ = false;
        return;
    }
    index_ = index;
    name_ = accounts[index].name;
    testnet_ = accounts[index].testnet;
}

int ActiveAccountTracker::locate(const std::vector<Account>& accounts) const
{
    if (index_ < 0)
        return -1;
    auto same = [&](const Account& a) { return a.name == name_ && a.testnet == testnet_; };
    if (valid_index(accounts, index_) && same(accounts[index_]))
        return index_;
    // A removal moves the accounts behind it down by one.
    if (valid_index(accounts, index_ - 1) && same(accounts[index_ - 1]))
        return index_ - 1;
    for (int i = 0; i < static_cast<int>(accounts.size()); ++i)
        if (same(accounts[i]))
            return i;
    return -1;
}
