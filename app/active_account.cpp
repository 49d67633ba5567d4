#include "app/active_account.h"

namespace {

bool valid_index(const std::vector<Account>& accounts, int index)
{
    return index >= 0 && index < static_cast<int>(accounts.size());
}

} // namespace

void ActiveAccountTracker::remember(const std::vector<Account>& accounts, int index)
{
    requested_ = index;
    applied_ = valid_index(accounts, index) ? accounts[index].run_id.value : 0;
}

AccountSwitchPlan ActiveAccountTracker::switch_to(const std::vector<Account>& accounts, int requested)
{
    AccountSwitchPlan plan;
    plan.store = locate(accounts);
    requested_ = requested;
    if (!valid_index(accounts, requested)) {
        // No account now: AppState's settings belong to none until one is applied.
        applied_ = 0;
        return plan;
    }
    const uint64_t id = accounts[requested].run_id.value;
    if (id == 0 || id != applied_) // an unchanged account (it only moved) is not applied again
        plan.apply = requested;
    applied_ = id;
    return plan;
}

int ActiveAccountTracker::store_target(const std::vector<Account>& accounts, int requested) const
{
    return switch_needed(requested) ? -1 : locate(accounts);
}

int ActiveAccountTracker::locate(const std::vector<Account>& accounts) const
{
    if (applied_ == 0)
        return -1;
    for (int i = 0; i < static_cast<int>(accounts.size()); ++i)
        if (accounts[i].run_id.value == applied_)
            return i;
    return -1;
}
