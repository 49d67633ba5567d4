#pragma once
// The decisions of the ACCOUNTS window without drawing: the check of a new
// account, and ADD, SWITCH and REMOVE. Every change starts from a fresh copy of
// the accounts list, so settings the frame loop stored meanwhile are never
// written back stale. UI thread only.
#include "core/accounts.h"
#include "core/app_state.h"

#include <functional>
#include <string>
#include <vector>

// What the window calls out to; main wires them (tests use fakes).
struct AccountsDeps {
    std::function<std::vector<Account>()> load_accounts;
    std::function<bool(const std::vector<Account>&)> save_accounts;
    std::function<void(const AppState&)> save_app_state;
    std::function<void(const Account&)> set_client_account;     // may be empty
    std::function<void(const std::string&)> create_testnet_file; // may be empty
};

// Why a new account cannot be added; None when it can.
enum class AddProblem { None, EmptyName, UnsafeName, DuplicateName, MissingKeys, NotSaved };

// The name becomes the prefix of the account's files: it must be a safe file-name
// part and no other account may have it (two accounts would share every file).
AddProblem check_new_account(const std::string& name, bool testnet, const std::string& api_key,
                             const std::string& api_secret, const std::vector<Account>& existing);
// The line shown under the form; "" for None and for an empty form.
const char* add_problem_text(AddProblem problem);

class AccountsModel {
public:
    explicit AccountsModel(AccountsDeps deps) : deps_(std::move(deps)) {}

    std::vector<Account> accounts; // the list as last loaded or written
    bool save_failed = false;      // the last change could not be written to the file
    void load();

    // Appends the account and saves the list; a testnet account also gets its
    // initial paper file. Nothing changes when the check refuses it; NotSaved: the
    // account was added but the file could not be written.
    AddProblem add(const std::string& name, bool testnet, const std::string& api_key, const std::string& api_secret);
    // Makes the account with this name and testnet flag the active one. False when it is gone.
    bool switch_to(const std::string& name, bool testnet, AppState& state);
    // Removes the account with this name and testnet flag; the active index follows
    // (the active account itself leaves none active). Its files stay on disk.
    bool remove(const std::string& name, bool testnet, AppState& state);

private:
    int find(const std::string& name, bool testnet) const;
    AccountsDeps deps_;
};
