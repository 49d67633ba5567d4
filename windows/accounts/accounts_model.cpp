#include "windows/accounts/accounts_model.h"

#include <algorithm>

AddProblem check_new_account(const std::string& name, bool testnet, const std::string& api_key,
                             const std::string& api_secret, const std::vector<Account>& existing)
{
    if (name.empty())
        return AddProblem::EmptyName;
    if (!IsSafeAccountName(name))
        return AddProblem::UnsafeName;
    if (std::any_of(existing.begin(), existing.end(), [&](const Account& a) { return a.name == name; }))
        return AddProblem::DuplicateName;
    if (!testnet && (api_key.empty() || api_secret.empty()))
        return AddProblem::MissingKeys;
    return AddProblem::None;
}

const char* add_problem_text(AddProblem problem)
{
    switch (problem) {
    case AddProblem::UnsafeName: return "A title cannot begin with '.' or hold '/', '\\' or control characters";
    case AddProblem::DuplicateName: return "An account with this title exists";
    case AddProblem::NotSaved: return "The accounts file could not be written";
    case AddProblem::None:
    case AddProblem::EmptyName:
    case AddProblem::MissingKeys: return "";
    }
    return "";
}

void AccountsModel::load() { accounts = deps_.load_accounts ? deps_.load_accounts() : std::vector<Account>{}; }

int AccountsModel::find(const std::string& name, bool testnet) const
{
    for (int i = 0; i < static_cast<int>(accounts.size()); ++i)
        if (accounts[i].name == name && accounts[i].testnet == testnet)
            return i;
    return -1;
}

AddProblem AccountsModel::add(const std::string& name, bool testnet, const std::string& api_key,
                              const std::string& api_secret)
{
    load();
    const AddProblem problem = check_new_account(name, testnet, api_key, api_secret, accounts);
    if (problem != AddProblem::None)
        return problem;
    Account account;
    account.name = name;
    account.testnet = testnet;
    account.api_key = api_key;
    account.api_secret = api_secret;
    std::vector<Account> next = accounts;
    next.push_back(std::move(account));
    // The accounts cache takes the list even when the file cannot be written, so
    // the window follows it and says so.
    save_failed = !deps_.save_accounts(next);
    accounts = std::move(next);
    if (testnet && deps_.create_testnet_file)
        deps_.create_testnet_file(name);
    return save_failed ? AddProblem::NotSaved : AddProblem::None;
}

bool AccountsModel::switch_to(const std::string& name, bool testnet, AppState& state)
{
    load();
    const int index = find(name, testnet);
    if (index < 0)
        return false;
    state.active_account = index;
    deps_.save_app_state(state);
    if (deps_.set_client_account)
        deps_.set_client_account(accounts[index]);
    return true;
}

bool AccountsModel::remove(const std::string& name, bool testnet, AppState& state)
{
    load();
    const int index = find(name, testnet);
    if (index < 0)
        return false;
    std::vector<Account> next = accounts;
    next.erase(next.begin() + index);
    save_failed = !deps_.save_accounts(next);
    accounts = std::move(next);
    if (state.active_account == index)
        state.active_account = -1;
    else if (index < state.active_account)
        --state.active_account;
    deps_.save_app_state(state);
    return true;
}
