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
    const bool valid = valid_index(accounts, requested);
    const uint64_t id = valid ? accounts[requested].run_id.value : 0;
    // Without an account now, AppState's settings belong to none until one is
    // applied. An account without a run id never came from the cache: it cannot be
    // the applied one.
    plan.account_changed = valid ? (id == 0 || id != applied_) : applied_ != 0;
    if (valid && plan.account_changed)
        plan.apply = requested; // an account that only moved is not applied again
    applied_ = id;
    return plan;
}

bool ActiveAccountTracker::switch_needed(const std::vector<Account>& accounts, int requested) const
{
    if (requested != requested_)
        return true;
    const uint64_t id = valid_index(accounts, requested) ? accounts[requested].run_id.value : 0;
    // Nothing applied while the index names an account: it was added into the
    // active slot (an index stored past the list, say after a damaged list).
    if (applied_ == 0)
        return id != 0;
    return id != applied_;
}

int ActiveAccountTracker::store_target(const std::vector<Account>& accounts, int requested) const
{
    return switch_needed(accounts, requested) ? -1 : locate(accounts);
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
