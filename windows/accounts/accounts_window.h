#pragma once
// The ACCOUNTS window (tab 5): the exchange accounts with the active one marked,
// SWITCH, REMOVE after a confirmation, and the form that adds a live or testnet
// account. The decisions live in AccountsModel; this class draws. UI thread only.
#include "core/app_state.h"
#include "windows/accounts/accounts_model.h"

#include <cstddef>

// What the removal confirmation says: nothing is deleted on one click.
inline constexpr const char* kRemovalMessage =
    "The account's files (strategies, run logs, paper balances and orders, parameters) stay in the data folder";

class SettingsWindow {
public:
    // Reads the accounts at once (the process-wide instance does so before main runs).
    explicit SettingsWindow(AccountsDeps deps);

    void load_accounts() { model.load(); }
    void render(AppState& state);
    // The action of the "DELETE ACCOUNT?" confirmation for the named account.
    void confirm_delete_account(const std::string& name, bool testnet, AppState& state);

    AccountsModel model;
    bool show_add_form = false;
    bool new_testnet = false;
    // Larger than an entry may be, so a pasted text that does not fit is seen whole
    // and refused with the reason instead of being cut without a word.
    static constexpr size_t kEntryBuffer = 512;
    char new_title[kEntryBuffer] = {};
    char new_api_key[kEntryBuffer] = {};
    char new_api_secret[kEntryBuffer] = {};

private:
    void render_account(int index, const Account& account, AppState& state);
    void render_add_form();
    void clear_form();
};
