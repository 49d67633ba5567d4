/*
 * Checks and applies changes to the accounts list behind the ACCOUNTS window. check_new_account
 * judges trimmed entries, and add stores that same trimmed text. add, switch_to and remove each
 * reload the list through the injected dependencies, act on that fresh copy, save it and reload
 * again, so `accounts` shows what the loader now gives. save_failed records whether the last add
 * or remove could be written.
 */
#include "windows/accounts/accounts_model.h"

#include <algorithm>
#include <cctype>

namespace {

// Only space, tab, CR and LF count as blanks; any other byte is kept.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Equal up to ASCII case: on a file system that ignores case both would name one file.
bool same_ignoring_case(const std::string& a, const std::string& b)
{
    // Sizes are compared first so std::equal never reads past b; bytes reach tolower as unsigned
    // char, which keeps bytes above 127 valid arguments.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace

std::string trim_account_entry(const std::string& text)
{
    // Two cursors close in from both ends; an all-blank entry ends with begin == end and gives "".
    // Example: "  ab \n" gives "ab".
    size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin]))
        ++begin;
    while (end > begin && is_blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

AddProblem check_new_account(const std::string& raw_name, bool testnet, const std::string& raw_key,
                             const std::string& raw_secret, const std::vector<Account>& existing)
{
    const std::string name = trim_account_entry(raw_name);
    const std::string key = trim_account_entry(raw_key);
    const std::string secret = trim_account_entry(raw_secret);
    // The order decides which problem is reported. An empty title comes first and missing keys
    // last, and add_problem_text has no text for either, so a half-filled form shows no red line.
    // A duplicate title with no keys yet reports the duplicate. Key and secret lengths count only
    // for a live account.
    if (name.empty())
        return AddProblem::EmptyName;
    const bool too_long = name.size() > kMaxAccountEntryBytes ||
                          (!testnet && (key.size() > kMaxAccountEntryBytes || secret.size() > kMaxAccountEntryBytes));
    if (too_long)
        return AddProblem::TooLong;
    if (!IsSafeAccountName(name))
        return AddProblem::UnsafeName;
    if (same_ignoring_case(name, kNoAccountName))
        return AddProblem::ReservedName;
    // Existing titles are trimmed before the compare and the testnet flag is not compared, so a
    // live and a testnet account cannot share a title; the compare is exact, case included.
    if (std::any_of(existing.begin(), existing.end(),
                    [&](const Account& a) { return trim_account_entry(a.name) == name; }))
        return AddProblem::DuplicateName;
    if (!testnet && (key.empty() || secret.empty()))
        return AddProblem::MissingKeys;
    return AddProblem::None;
}

const char* add_problem_text(AddProblem problem)
{
    switch (problem) {
    case AddProblem::UnsafeName: return "A title cannot begin with '.' or hold '/', '\\' or control characters";
    case AddProblem::ReservedName: return "The title \"default\" is kept for the settings used without an account";
    case AddProblem::DuplicateName: return "An account with this title exists";
    case AddProblem::TooLong: return "A title, API key or secret may hold at most 127 bytes";
    case AddProblem::NotSaved: return "The accounts file could not be written";
    case AddProblem::None:
    case AddProblem::EmptyName:
    case AddProblem::MissingKeys: return "";
    }
    return "";
}

int active_after_removal(int active, int removed, int size)
{
    // `size` counts the list before the removal. Example: active 2, removed 2, size 3 gives
    // remaining 2 and returns 1; active 0, removed 0, size 1 returns -1; active 2, removed 0
    // returns 1.
    const int remaining = size - 1;
    if (active == removed)
        return removed < remaining ? removed : remaining - 1;
    if (removed < active)
        return active - 1;
    return active;
}

std::string accounts_damage_text(const AccountsFileDamage& damage)
{
    // An unreadable file takes precedence, and its message alone is returned.
    if (!damage.unreadable.empty())
        return "The accounts file (data.bin) cannot be read (" + damage.unreadable +
               "): no account is read from it, and nothing is saved over it until it can be read.";
    if (!damage.damaged)
        return {};
    std::string text = "The accounts file could not be read";
    if (damage.accounts_read > 0)
        text += " whole; " + std::to_string(damage.accounts_read) +
                (damage.accounts_read == 1 ? " account was" : " accounts were") + " read from it";
    text += ". ";
    if (damage.kept_copy.empty())
        return text + "No copy of it could be kept, so it is not written over.";
    return text + "The file as it was is kept as \"" + damage.kept_copy + "\".";
}

void AccountsModel::load()
{
    // Without a loader the list is empty; without file_damage the previous damage stays.
    accounts = deps_.load_accounts ? deps_.load_accounts() : std::vector<Account>{};
    if (deps_.file_damage)
        damage = deps_.file_damage();
}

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
    // Checked against a fresh load, so a title stored since the window last drew is caught.
    load();
    const AddProblem problem = check_new_account(name, testnet, api_key, api_secret, accounts);
    if (problem != AddProblem::None)
        return problem;
    Account account;
    account.name = trim_account_entry(name);
    account.testnet = testnet;
    account.api_key = trim_account_entry(api_key);
    account.api_secret = trim_account_entry(api_secret);
    std::vector<Account> next = accounts;
    next.push_back(account);
    // The accounts cache takes the list even when the file cannot be written, so
    // the window follows it and says so. Reloaded: the cache gives the new account
    // the run id the frame loop knows it by.
    save_failed = !deps_.save_accounts(next);
    load();
    // Not when the list did not take it (an accounts file that cannot be read is not
    // written, and its list stays as it was).
    if (testnet && deps_.create_testnet_file && find(account.name, true) >= 0)
        deps_.create_testnet_file(account.name);
    // NotSaved is returned only after the account went to save_accounts; the window closes the
    // form on it as on None.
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
    return true;
}

bool AccountsModel::remove(const std::string& name, bool testnet, AppState& state)
{
    load();
    const int index = find(name, testnet);
    if (index < 0)
        return false;
    // Before the list loses it: the account's last saves still find it (a paper
    // account's files are kept plain only while it is known as one).
    if (index == state.active_account && deps_.end_active_session)
        deps_.end_active_session();
    std::vector<Account> next = accounts;
    next.erase(next.begin() + index);
    save_failed = !deps_.save_accounts(next);
    load();
    // next.size() + 1 is the count before the erase. The index is moved even when the write
    // failed, and also when another account was removed: an active index after the removed one
    // moves down.
    state.active_account = active_after_removal(state.active_account, index, static_cast<int>(next.size()) + 1);
    deps_.save_app_state(state);
    return true;
}
