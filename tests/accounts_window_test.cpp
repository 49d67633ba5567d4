// ctest-libs: windows test_support
// The ACCOUNTS window: the check of a new account's entries as a table, where the
// active index goes on a removal, and ADD, SWITCH and REMOVE clicked in a headless
// window over a fake accounts file that the frame loop changes behind the window's back;
// a refused ADD ACCOUNT drawn disabled with its reason.
#include "tests/support/disabled_look.h"
#include "tests/support/drawn_vertices.h"
#include "tests/support/headless_imgui.h"
#include "ui/confirm_dialog.h"
#include "ui/ui_style.h"
#include "windows/accounts/accounts_window.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>

namespace {

const ImVec4 kGoldText(0.9098f, 0.6313f, 0.1294f, 1.0f); // account titles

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
        {"live", false, "  ", "s", AddProblem::MissingKeys}, // a blank key is no key
        // Blanks around an entry are not part of it: no second "paper" that looks the same.
        {"paper ", true, "", "", AddProblem::DuplicateName},
        {" main\t", false, "k", "s", AddProblem::DuplicateName},
        {"   ", true, "", "", AddProblem::EmptyName},
        // The settings used without an account have this title's parameter file.
        {"default", true, "", "", AddProblem::ReservedName},
        {"Default", false, "k", "s", AddProblem::ReservedName},
        {"defaults", true, "", "", AddProblem::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_new_account(c.name, c.testnet, c.key, c.secret, existing), c.expected);
    }
    EXPECT_STRNE(add_problem_text(AddProblem::DuplicateName), "");
    EXPECT_STREQ(add_problem_text(AddProblem::EmptyName), "");
}

// Entries longer than an account may hold are refused, never cut to fit.
TEST(AccountsCheck, EntriesThatDoNotFitAreRefused)
{
    const std::string fits(kMaxAccountEntryBytes, 'k');
    const std::string too_long(kMaxAccountEntryBytes + 1, 'k');
    struct Case {
        const char* what;
        std::string name, key, secret;
        bool testnet;
        AddProblem expected;
    };
    const Case cases[] = {
        {"127-byte entries", fits, fits, fits, false, AddProblem::None},
        {"title", too_long, "k", "s", false, AddProblem::TooLong},
        {"key", "live", too_long, "s", false, AddProblem::TooLong},
        {"secret", "live", "k", too_long, false, AddProblem::TooLong},
        {"blanks around do not count", " " + fits + " ", "k", "s", false, AddProblem::None},
        {"a paper account's keys are not kept", "paper", too_long, too_long, true, AddProblem::None},
        {"a title of multi-byte letters counts its bytes", std::string(64, ' ') + std::string(64, 'x') + "\xC3\x9C",
         "k", "s", false, AddProblem::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_new_account(c.name, c.testnet, c.key, c.secret, {}), c.expected);
    }
    EXPECT_EQ(check_new_account(std::string(63, 'x') + std::string(33, '\xC3') + "\x9C", true, "", "", {}),
              AddProblem::None);
    EXPECT_EQ(check_new_account(std::string(64, '\xC3') + std::string(64, '\x9C'), true, "", "", {}),
              AddProblem::TooLong);
}

// Where AppState's active index goes when one account of the list is removed.
TEST(AccountsCheck, ActiveIndexAfterRemoval)
{
    struct Case {
        const char* what;
        int active, removed, size, expected;
    };
    const Case cases[] = {
        {"the active one: the next takes over", 1, 1, 3, 1},
        {"the active first one: the next takes over", 0, 0, 3, 0},
        {"the active last one: the one before takes over", 2, 2, 3, 1},
        {"the only one: no account", 0, 0, 1, -1},
        {"one before the active one: it moves down", 2, 0, 3, 1},
        {"one behind the active one: unchanged", 0, 2, 3, 0},
        {"none active: none", -1, 0, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(active_after_removal(c.active, c.removed, c.size), c.expected);
    }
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
            .end_active_session = [this] { sessions_ended.push_back(file); },
            .create_testnet_file = [this](const std::string& name) { paper_files.push_back(name); },
            .file_damage = [this] { return damage; },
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
        if (!hover(w, x, id))
            return false;
        ui.click(ui.io().MousePos, draw());
        ui.frame(draw());
        return true;
    }
    // Leaves the mouse over the item (a disabled one too); false when nothing there has the id.
    bool hover(ImGuiWindow* w, float x, ImGuiID id)
    {
        for (float y = w->Pos.y + 1; y < w->Pos.y + w->Size.y; y += 3) {
            ui.mouse_move(ImVec2(x, y));
            ui.frame(draw());
            if (ui.context()->HoveredId == id)
                return true;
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
    bool hover_add_account()
    {
        ImGuiWindow* w = content();
        return hover(w, w->Pos.x + 20 + 100 + 70, ImHashStr("ADD ACCOUNT", 0, w->ID));
    }
    bool click_add_toggle()
    {
        ImGuiWindow* w = child("SettingsWindow/##accounts_header");
        return click(w, w->Pos.x + w->Size.x - 72 + 30, ImHashStr("ADD##add_acc", 0, w->ID));
    }

    std::vector<Account> file;
    AccountsFileDamage damage; // what the fake file's read found
    int account_saves = 0;
    int saved_active = -99;
    std::vector<std::vector<Account>> sessions_ended; // the file as each session end found it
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
    // The frame loop stored new settings meanwhile; the switch must not undo them.
    file[0].symbol = "ETHUSDT";
    ASSERT_TRUE(click_switch(2));
    EXPECT_EQ(state.active_account, 2);
    EXPECT_EQ(saved_active, 2);
    // The frame loop applies it: the window hands nothing to the client, so a
    // switch sets the account once.
    EXPECT_TRUE(sessions_ended.empty());
    EXPECT_EQ(account_saves, 0);
    EXPECT_EQ(file[0].symbol, "ETHUSDT");
}

// A long title ends in "…" before SWITCH (and before ACTIVE), never under the
// buttons, and shows whole when hovered.
TEST_F(AccountsWindowTest, ALongTitleIsCutBeforeTheButtonsAndShownWholeOnHover)
{
    const std::string long_title = "Savings held jointly with my brother-in-law for the house, rebalanced monthly";
    for (const int active : {0, 1}) {
        SCOPED_TRACE(active);
        file = {account(long_title), account("paper", true)};
        window.model.load();
        state.active_account = active;
        ui.frames(2, draw());
        ImGuiWindow* w = content();
        ASSERT_NE(w, nullptr);
        const float switch_left = w->Pos.x + w->Size.x - 20 - 80 - 6 - 80;
        const ImRect title = vertices_within(ui.draw_data(), ImGui::ColorConvertFloat4ToU32(kGoldText),
                                             ImRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + 40)));
        ASSERT_FALSE(title.IsInverted());
        EXPECT_LT(title.Max.x, switch_left);
        EXPECT_GT(title.Max.x, switch_left - 60); // cut, not dropped

        ui.mouse_move(ImVec2(title.Min.x + 20, (title.Min.y + title.Max.y) / 2));
        ui.frames(2, draw());
        EXPECT_TRUE(ui.tooltip_visible());
    }
}

// A key of 64 characters (the exchange's length) and as long a secret end in "…"
// where REMOVE ends, never past the window's edge; the key shows whole on hover.
TEST_F(AccountsWindowTest, ALongKeyAndSecretEndInsideTheWindow)
{
    Account live = account("live");
    live.api_key = std::string(64, 'K');
    live.api_secret = std::string(64, 'S');
    file = {live};
    window.model.load();
    ui.frames(2, draw());
    ImGuiWindow* w = content();
    ASSERT_NE(w, nullptr);
    const float right = w->Pos.x + w->Size.x - 20; // REMOVE's right edge
    const ImRect rows(ImVec2(w->Pos.x, w->Pos.y + 30), ImVec2(w->Pos.x + w->Size.x, w->Pos.y + 80)); // key, secret
    const ImRect text = vertices_within(ui.draw_data(), ImGui::GetColorU32(ImGuiCol_Text), rows);
    ASSERT_FALSE(text.IsInverted());
    EXPECT_LE(text.Max.x, right);
    EXPECT_GT(text.Max.x, right - 30); // cut, not dropped

    const float key_y = text.Min.y + 6;
    ui.mouse_move(ImVec2(text.Min.x + 100, key_y));
    ui.frames(2, draw());
    EXPECT_TRUE(ui.tooltip_visible());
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
    // Nothing is deleted, and the question says so.
    EXPECT_NE(dialog.params.message.find("stay in the data folder"), std::string::npos);
    EXPECT_EQ(dialog.params.message.find("deleted"), std::string::npos);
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
    EXPECT_TRUE(sessions_ended.empty()); // not the active one

    // Removing the active account ends its session while the file still holds it
    // (its last saves must still find it), then the one before it takes over.
    window.confirm_delete_account("spare", false, state);
    ASSERT_EQ(sessions_ended.size(), 1u);
    EXPECT_EQ(sessions_ended[0].back().name, "spare");
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(state.active_account, 1);
    EXPECT_EQ(file[1].name, "paper");
    EXPECT_EQ(saved_active, 1);

    // The next account takes the index of a removed active first one; the last one leaves none.
    window.confirm_delete_account("first", false, state = AppState{});
    EXPECT_EQ(sessions_ended.size(), 1u); // none was active
    state.active_account = 0;
    window.confirm_delete_account("paper", true, state);
    EXPECT_EQ(sessions_ended.size(), 2u);
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(state.active_account, -1);
    EXPECT_EQ(saved_active, -1);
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

// Without any account the empty list says where the form is; the form replaces the line.
TEST_F(AccountsWindowTest, AnEmptyListSaysToPressAdd)
{
    const ImU32 hint = ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    auto hint_drawn = [&] { return !glyphs_of(ui.draw_data(), hint, content()->Rect()).empty(); };
    ui.frames(2, draw());
    EXPECT_FALSE(hint_drawn()); // accounts listed: no line

    file.clear();
    window.model.load();
    ui.frames(2, draw());
    EXPECT_TRUE(hint_drawn());
    ASSERT_TRUE(click_add_toggle());
    EXPECT_TRUE(window.show_add_form);
    EXPECT_FALSE(hint_drawn());
}

TEST_F(AccountsWindowTest, AddStoresTrimmedEntries)
{
    EXPECT_EQ(window.model.add("  live2 ", false, " KEY\n", "\tSECRET "), AddProblem::None);
    ASSERT_EQ(file.size(), 4u);
    EXPECT_EQ(file[3].name, "live2");
    EXPECT_EQ(file[3].api_key, "KEY");
    EXPECT_EQ(file[3].api_secret, "SECRET");
    EXPECT_EQ(window.model.add("live2 ", true, "", ""), AddProblem::DuplicateName);
    EXPECT_EQ(file.size(), 4u);
}

// Whatever keeps ADD ACCOUNT from acting, it wears the kit's disabled face and its
// tooltip says why: an untouched form too, which has no red line.
TEST_F(AccountsWindowTest, ARefusedAddIsDrawnDisabledWithItsReason)
{
    const struct {
        const char* title;
        bool testnet;
        const char* key;
    } cases[] = {
        {"", true, ""},        // no title yet
        {"live", false, "K"},  // no secret
        {"paper", true, ""},   // a title that exists
    };
    window.show_add_form = true;
    ui.frames(2, draw());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::strcpy(window.new_title, c.title);
        std::strcpy(window.new_api_key, c.key);
        window.new_testnet = c.testnet;
        ASSERT_TRUE(hover_add_account());
        ui.frame(draw());
        EXPECT_TRUE(ui.tooltip_visible());
        EXPECT_NE(ui.mouse_cursor(), ImGuiMouseCursor_Hand);
        ImGuiWindow* w = content();
        EXPECT_TRUE(drawn_within(ui.draw_data(), disabled_face(), w->Rect()));
    }
}

// A refusal longer than the window is broken into lines inside it, not cut at its edge.
TEST_F(AccountsWindowTest, TheRefusalLineWraps)
{
    window.show_add_form = true;
    window.new_testnet = true;
    std::strcpy(window.new_title, "a/b");
    ui.frames(2, draw());
    ImGuiWindow* w = content();
    ASSERT_NE(w, nullptr);
    const char* why = add_problem_text(AddProblem::UnsafeName);
    ASSERT_GT(ImGui::CalcTextSize(why).x + 20.0f, w->Size.x); // would not fit on one line
    EXPECT_LE(w->ContentSize.x, w->Size.x);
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

// An accounts file that did not read is said in the window, above the accounts,
// with the name of the kept copy; a clean one says nothing.
TEST_F(AccountsWindowTest, AnUnreadableAccountsFileIsSaidInTheWindow)
{
    const ImU32 red = ImGui::ColorConvertFloat4ToU32(UIStyle::kProblemText);
    ui.frames(2, draw());
    EXPECT_TRUE(vertices_of(ui.draw_data(), red).IsInverted());

    file = {account("main")};
    damage = {true, 1, "/data/data.bin.damaged-20260101T000000Z", {}};
    window.load_accounts();
    ui.frames(2, draw());
    const ImRect line = vertices_of(ui.draw_data(), red);
    ASSERT_FALSE(line.IsInverted());
    ImGuiWindow* w = content();
    EXPECT_TRUE(w->Rect().Contains(line));
    const ImRect name = vertices_of(ui.draw_data(), IM_COL32(232, 161, 33, 255)); // the account's gold title
    ASSERT_FALSE(name.IsInverted());
    EXPECT_LT(line.Max.y, name.Min.y);
}

TEST(AccountsCheck, DamageTextNamesTheKeptCopy)
{
    EXPECT_EQ(accounts_damage_text({}), "");
    EXPECT_EQ(accounts_damage_text({true, 0, "/d/data.bin.damaged-20260101T000000Z", {}}),
              "The accounts file could not be read. The file as it was is kept as "
              "\"/d/data.bin.damaged-20260101T000000Z\".");
    EXPECT_EQ(accounts_damage_text({true, 2, "/d/c", {}}),
              "The accounts file could not be read whole; 2 accounts were read from it. The file as it was is "
              "kept as \"/d/c\".");
    EXPECT_EQ(accounts_damage_text({true, 1, "", {}}),
              "The accounts file could not be read whole; 1 account was read from it. No copy of it could be kept, "
              "so it is not written over.");
}

} // namespace
