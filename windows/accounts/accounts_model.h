#pragma once
// The decisions of the ACCOUNTS window without drawing: the check of a new
// account, and ADD, SWITCH and REMOVE. Every change starts from a fresh copy of
// the accounts list, so settings the frame loop stored meanwhile are never
// written back stale. UI thread only.
#include "core/accounts.h"
#include "core/app_state.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// What the window calls out to; main wires them (tests use fakes).
struct AccountsDeps {
    std::function<std::vector<Account>()> load_accounts;
    std::function<bool(const std::vector<Account>&)> save_accounts;
    std::function<void(const AppState&)> save_app_state;
    // Ends the session of the active account while it is still in the list, so its
    // last saves are written as its own files: its strategies stop and are saved, its
    // paper state and order tags are written, and the client forgets it. May be empty.
    std::function<void()> end_active_session;
    std::function<void(const std::string&)> create_testnet_file; // may be empty
    // What the read of the accounts file found wrong; may be empty.
    std::function<AccountsFileDamage()> file_damage;
};

// Why a new account cannot be added; None when it can.
enum class AddProblem { None, EmptyName, UnsafeName, ReservedName, DuplicateName, TooLong, MissingKeys, NotSaved };

// The longest title, key or secret an account may have, in bytes.
inline constexpr size_t kMaxAccountEntryBytes = 127;
// The title of the settings used without an account: no account may take it, or
// both would share one parameter file.
inline constexpr const char* kNoAccountName = "default";

// The form's text as it is checked and stored: without leading and trailing blanks.
std::string trim_account_entry(const std::string& text);

// The name becomes the prefix of the account's files: it must be a safe file-name
// part and no other account may have it (two accounts would share every file).
// The entries are checked as trim_account_entry leaves them.
AddProblem check_new_account(const std::string& name, bool testnet, const std::string& api_key,
                             const std::string& api_secret, const std::vector<Account>& existing);
// The line shown under the form; "" for None and for an empty form.
const char* add_problem_text(AddProblem problem);

// The line that says the accounts file cannot be read (and why), or did not read
// cleanly and where its bytes are kept; "" when it read cleanly.
std::string accounts_damage_text(const AccountsFileDamage& damage);

// Where the active index goes when the account at `removed` leaves a list of `size`
// accounts: the next account takes over from a removed active one (the one before
// it when it was the last; none when the list empties), an index behind the removed
// one moves down with its account.
int active_after_removal(int active, int removed, int size);

class AccountsModel {
public:
    explicit AccountsModel(AccountsDeps deps) : deps_(std::move(deps)) {}

    std::vector<Account> accounts; // the list as last loaded or written
    bool save_failed = false;      // the last change could not be written to the file
    AccountsFileDamage damage;     // what the read of the file found wrong
    void load();

    // Appends the account (entries trimmed) and saves the list; a testnet account
    // also gets its initial paper file unless it has one. Nothing changes when the
    // check refuses it; NotSaved: the account was added but the file could not be written.
    AddProblem add(const std::string& name, bool testnet, const std::string& api_key, const std::string& api_secret);
    // Makes the account with this name and testnet flag the active one; the frame loop
    // applies it. False when it is gone.
    bool switch_to(const std::string& name, bool testnet, AppState& state);
    // Removes the account with this name and testnet flag. The active one ends its
    // session first and the next account takes over (see active_after_removal). Its
    // files stay on disk.
    bool remove(const std::string& name, bool testnet, AppState& state);

private:
    int find(const std::string& name, bool testnet) const;
    AccountsDeps deps_;
};
