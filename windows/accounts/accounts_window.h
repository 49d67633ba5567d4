#pragma once
// The ACCOUNTS window (tab 5): the exchange accounts with the active one marked,
// SWITCH, REMOVE after a confirmation, and the form that adds a live or testnet
// account. The decisions live in AccountsModel; this class draws. UI thread only.
#include "core/app_state.h"
#include "windows/accounts/accounts_model.h"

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
    char new_title[128] = {};
    char new_api_key[128] = {};
    char new_api_secret[128] = {};

private:
    void render_account(int index, const Account& account, AppState& state);
    void render_add_form();
    void clear_form();
};
