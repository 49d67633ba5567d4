// ctest-libs: windows test_support
// The ACCOUNTS window: the check of a new account's title as a table, and ADD,
// SWITCH and REMOVE clicked in a headless window over a fake accounts file that
// the frame loop changes behind the window's back.
#include "tests/support/headless_imgui.h"
#include "ui/confirm_dialog.h"
#include "windows/accounts/accounts_window.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>

namespace {

Account account(const std::string& name, bool testnet = false)
{
    Account a;
    a.name = name;
    a.testnet = testnet;
    if (!testnet) {
        a.api_key = "key-" + name;
        a.api_secret = "secret-" + name;
    }
    return a;
}

TEST(AccountsCheck, NewAccountTable)
{
    const std::vector<Account> existing = {account("main"), account("paper", true)};
    struct Case {
        const char* name;
        bool testnet;
        const char* key;
        const char* secret;
        AddProblem expected;
    };
    const Case cases[] = {
        {"second", false, "k", "s", AddProblem::None},
        {"paper2", true, "", "", AddProblem::None},
        {"a..b", true, "", "", AddProblem::None}, // ".." inside a name cannot leave the folder
        {"", true, "", "", AddProblem::EmptyName},
        {"a/b", true, "", "", AddProblem::UnsafeName},
        {"a\\b", true, "", "", AddProblem::UnsafeName},
        {"tab\there", true, "", "", AddProblem::UnsafeName},
        {".hidden", true, "", "", AddProblem::UnsafeName},
        {"..", true, "", "", AddProblem::UnsafeName},
        {"main", true, "", "", AddProblem::DuplicateName},  // also across the testnet flag
        {"paper", false, "k", "s", AddProblem::DuplicateName},
        {"live", false, "k", "", AddProblem::MissingKeys},
        {"live", false, "", "s", AddProblem::MissingKeys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_new_account(c.name, c.testnet, c.key, c.secret, existing), c.expected);
    }
    EXPECT_STRNE(add_problem_text(AddProblem::DuplicateName), "");
    EXPECT_STREQ(add_problem_text(AddProblem::EmptyName), "");
}

class AccountsWindowTest : public testing::Test {
protected:
    AccountsWindowTest() : window(deps())
    {
        ui.mouse_move(ImVec2(1, 1));
        state.settings_rect = {60.0f, 60.0f, 420.0f, 730.0f}; // room for five accounts and the form
        WinUI::ConfirmDialog::instance().open = false;
        WinUI::ConfirmDialog::instance().params = {};
    }
    ~AccountsWindowTest() override { WinUI::ConfirmDialog::instance().params = {}; }

    AccountsDeps deps()
    {
        file = {account("main"), account("paper", true), account("spare")};
        return AccountsDeps{
            .load_accounts = [this] { return file; },
            .save_accounts =
                [this](const std::vector<Account>& list) {
                    file = list;
                    ++account_saves;
                    return true;
                },
            .save_app_state = [this](const AppState& s) { saved_active = s.active_account; },
            .set_client_account = [this](const Account& a) { client_account = a.name; },
            .create_testnet_file = [this](const std::string& name) { paper_files.push_back(name); },
        };
    }

    std::function<void()> draw()
    {
        return [this] { window.render(state); };
    }

    ImGuiWindow* child(const char* prefix) const
    {
        for (ImGuiWindow* w : ui.context()->Windows)
            if (std::strncmp(w->Name, prefix, std::strlen(prefix)) == 0)
                return w;
        return nullptr;
    }

    // Finds the item with this id on a vertical line at x of `w` by hovering down
    // the window, then clicks it. False when nothing there has the id.
    bool click(ImGuiWindow* w, float x, ImGuiID id)
    {
        for (float y = w->Pos.y + 1; y < w->Pos.y + w->Size.y; y += 3) {
            ui.mouse_move(ImVec2(x, y));
            ui.frame(draw());
            if (ui.context()->HoveredId == id) {
                ui.click(ImVec2(x, y), draw());
                ui.frame(draw());
                return true;
            }
        }
        return false;
    }
    ImGuiWindow* content() const { return child("SettingsWindow/SettingsContent"); }
    // An account row's button (inside the row's id scope).
    bool click_row_button(int row, const char* label, float x_from_right)
    {
        ImGuiWindow* w = content();
        const ImGuiID id = ImHashStr(label, 0, ImHashData(&row, sizeof row, w->ID));
        return click(w, w->Pos.x + w->Size.x - x_from_right, id);
    }
    bool click_switch(int row) { return click_row_button(row, "SWITCH", 20 + 80 + 6 + 40); }
    bool click_remove(int row) { return click_row_button(row, "REMOVE", 20 + 40); }
    bool click_add_account()
    {
        ImGuiWindow* w = content();
        return click(w, w->Pos.x + 20 + 100 + 70, ImHashStr("ADD ACCOUNT", 0, w->ID));
    }
    bool click_add_toggle()
    {
        ImGuiWindow* w = child("SettingsWindow/##accounts_header");
        return click(w, w->Pos.x + w->Size.x - 72 + 30, ImHashStr("ADD##add_acc", 0, w->ID));
    }

    std::vector<Account> file;
    int account_saves = 0;
    int saved_active = -99;
    std::string client_account;
    std::vector<std::string> paper_files;
    HeadlessImGui ui;
    AppState state;
    SettingsWindow window;
};

TEST_F(AccountsWindowTest, SwitchMakesTheAccountActiveFromAFreshList)
{
    state.active_account = 0;
    ui.frames(2, draw());
    EXPECT_FALSE(click_switch(0)); // the active account shows ACTIVE, no SWITCH
    EXPECT_EQ(client_account, "");
    // The frame loop stored new settings meanwhile; the switch must not undo them.
    file[0].symbol = "ETHUSDT";
    ASSERT_TRUE(click_switch(2));
    EXPECT_EQ(state.active_account, 2);
    EXPECT_EQ(saved_active, 2);
    EXPECT_EQ(client_account, "spare");
    EXPECT_EQ(account_saves, 0);
    EXPECT_EQ(file[0].symbol, "ETHUSDT");
}

TEST_F(AccountsWindowTest, RemoveAsksAndKeepsTheActiveAccount)
{
    state.active_account = 2;
    ui.frames(2, draw());
    file[2].interval = "1h"; // stored by the frame loop after the window loaded the list
    ASSERT_TRUE(click_remove(0));
    auto& dialog = WinUI::ConfirmDialog::instance();
    ASSERT_TRUE(dialog.open);
    EXPECT_EQ(dialog.params.title, "DELETE ACCOUNT?");
    EXPECT_EQ(dialog.params.message, "Strategies, stats, and logs will be deleted");
    EXPECT_EQ(dialog.params.confirm_label, "DELETE");
    EXPECT_FALSE(dialog.params.show_dont_ask);
    EXPECT_EQ(file.size(), 3u); // nothing before the answer

    // Meanwhile another account is added in front of it; the confirmation still removes "main".
    file.insert(file.begin(), account("first"));
    state.active_account = 3;
    dialog.params.on_confirm();
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[0].name, "first");
    EXPECT_EQ(file[2].name, "spare");
    EXPECT_EQ(file[2].interval, "1h"); // not written back stale
    EXPECT_EQ(state.active_account, 2); // still "spare"
    EXPECT_EQ(saved_active, 2);
    EXPECT_EQ(window.model.accounts, file);

    // Removing the active account leaves none active.
    window.confirm_delete_account("spare", false, state);
    EXPECT_EQ(state.active_account, -1);
}

TEST_F(AccountsWindowTest, AddTestnetAndLiveAccounts)
{
    ui.frames(2, draw());
    ASSERT_TRUE(click_add_toggle());
    EXPECT_TRUE(window.show_add_form);

    // A duplicate title leaves the button disabled.
    std::strcpy(window.new_title, "paper");
    window.new_testnet = true;
    ASSERT_TRUE(click_add_account());
    EXPECT_EQ(file.size(), 3u);
    EXPECT_TRUE(window.show_add_form);

    std::strcpy(window.new_title, "paper2");
    ASSERT_TRUE(click_add_account());
    ASSERT_EQ(file.size(), 4u);
    EXPECT_EQ(file[3].name, "paper2");
    EXPECT_TRUE(file[3].testnet);
    EXPECT_EQ(paper_files, std::vector<std::string>{"paper2"});
    EXPECT_FALSE(window.show_add_form);
    EXPECT_STREQ(window.new_title, "");

    // A live account needs both key and secret.
    ASSERT_TRUE(click_add_toggle());
    std::strcpy(window.new_title, "live");
    std::strcpy(window.new_api_key, "KEY");
    ASSERT_TRUE(click_add_account());
    EXPECT_EQ(file.size(), 4u);
    std::strcpy(window.new_api_secret, "SECRET123456");
    ASSERT_TRUE(click_add_account());
    ASSERT_EQ(file.size(), 5u);
    EXPECT_EQ(file[4].api_key, "KEY");
    EXPECT_EQ(file[4].api_secret, "SECRET123456");
    EXPECT_FALSE(file[4].testnet);
    EXPECT_EQ(paper_files.size(), 1u);
    EXPECT_STREQ(window.new_api_secret, "");
}

TEST_F(AccountsWindowTest, AnUnsafeTitleIsRefusedAtAdd)
{
    window.new_testnet = true;
    for (const char* name : {"../up", ".x", "a/b"}) {
        SCOPED_TRACE(name);
        std::strcpy(window.new_title, name);
        EXPECT_EQ(window.model.add(name, true, "", ""), AddProblem::UnsafeName);
    }
    EXPECT_EQ(account_saves, 0);
    EXPECT_TRUE(paper_files.empty());
}

} // namespace
