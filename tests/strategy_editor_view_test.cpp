// ctest-libs: windows test_support
// The Strategies tab driven headless: drags from the toolbar and by a block's marker,
// the delete button and its confirmation, "+", tab reordering, the list operations
// that confirmations trigger, and the load message above the tabs.
#include "strategy/strategy_checks.h"
#include "tests/support/disabled_look.h"
#include "tests/support/drawn_text.h"
#include "tests/support/drawn_vertices.h"
#include "strategy/script_generator.h"
#include "strategy/strategy_files.h"
#include "strategy/strategy_json.h"
#include "tests/support/headless_imgui.h"
#include "tests/support/restart_loop.h"
#include "tests/support/stored_strategies.h"
#include "tests/support/temp_dir.h"
#include "ui/confirm_dialog.h"
#include "ui/ui_style.h"
#include "windows/strategy/node_chain_editor_view.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

namespace {

AlgoBlock tagged(BlockType type, int tag)
{
    AlgoBlock b;
    b.type = type;
    b.w_t = tag;
    return b;
}

// A child window whose name holds `part` (child names carry their parents' names).
ImGuiWindow* active_window_named(HeadlessImGui& ui, const char* part)
{
    for (ImGuiWindow* w : ui.context()->Windows) {
        if (w->Active && std::strstr(w->Name, part) != nullptr)
            return w;
    }
    return nullptr;
}

// The Strategies tab alone on a screen of `size`, showing strategy "A" with its
// settings pane open; a test shapes `strategy` before it is shown.
struct OneStrategyScreen {
    explicit OneStrategyScreen(ImVec2 size) : ui(options(size))
    {
        global_scale = 1.0f;
        WinUI::ConfirmDialog::instance().open = false;
        strategy.title = "A";
        strategy.show_set = true;
        state.selected_strategy = "A";
    }
    void show(int frames, BinanceClient* client = nullptr)
    {
        editor.strategies = {strategy};
        NodeChainEditorView view(editor, {});
        ui.frames(frames, [&] { view.render(client, state); });
        backdrop = view.backdrop();
    }
    static HeadlessImGui::Options options(ImVec2 size)
    {
        HeadlessImGui::Options o;
        o.display_size = size;
        return o;
    }

    HeadlessImGui ui;
    NodeChainEditor editor;
    AppState state;
    AlgoWindow strategy;
    std::optional<ImVec4> backdrop; // what the last frame asked to be cleared to
};

class EditorViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        global_scale = 1.0f;
        AlgoWindow a;
        a.title = "A";
        a.strategy_id = 11;
        a.blocks = {tagged(BlockType::WAIT, 1), tagged(BlockType::WAIT, 2), tagged(BlockType::WAIT, 3)};
        AlgoWindow b;
        b.title = "B";
        b.strategy_id = 12;
        editor.strategies = {a, b};
        state.selected_strategy = "A";
        view.set_textures(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);
        WinUI::ConfirmDialog::instance().open = false;
        ui.mouse_move(ImVec2(5, 5));
        draw();
        draw();
    }

    void draw()
    {
        ui.frame([this] { view.render(nullptr, state); });
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            draw();
    }

    ImGuiWindow* window_named(const char* part) { return active_window_named(ui, part); }
    // Where the mouse hovers the settings pane's field `id`, looked for `x` pixels in;
    // (0, 0) when it is not found.
    ImVec2 settings_field(const char* id, float x)
    {
        ImGuiWindow* settings = window_named("##settings_inner_scroll");
        if (settings == nullptr)
            return ImVec2(0, 0);
        return ui.find_by_hover(settings->GetID(id), settings->Pos.x + x, settings->Pos.y,
                                settings->Pos.y + settings->Size.y, [this] { view.render(nullptr, state); });
    }
    // Selects the field's text, pastes `text` over it ("" erases it) and leaves the field.
    void enter_in_field(ImVec2 field, const char* text)
    {
        const auto render = [this] { view.render(nullptr, state); };
        ui.click(field, render);
        ui.modifiers(true, false, false);
        ui.press_key(ImGuiKey_A, render);
        ui.modifiers(false, false, false);
        if (*text)
            ui.paste(text, render);
        else
            ui.press_key(ImGuiKey_Backspace, render);
        ui.click(ImVec2(5, 5), render);
    }
    ImVec2 canvas_origin()
    {
        ImGuiWindow* w = window_named("##canvas_scroll");
        EXPECT_NE(w, nullptr);
        return w ? w->Pos : ImVec2();
    }
    // The centre of toolbar block button k (0 SIGNAL, 1 WAIT, 2 CMD, 3 IF, 4 VAR).
    ImVec2 toolbar_button(int k)
    {
        ImGuiWindow* header = window_named("##NC_header");
        EXPECT_NE(header, nullptr);
        const float b = 24.0f;
        const float x = header->Pos.x + header->Size.x - (8 * b + 7 * 4 + 12) - 6 + float(k) * (b + 4);
        const float y = header->Pos.y + (UIStyle::global.header_height - b) / 2 + 2;
        return ImVec2(x + b / 2, y + b / 2);
    }
    ImGuiTabBar* tab_bar() { return ui.context()->TabBars.GetByIndex(0); }
    // Screen centre of the tab at position `k` among the strategy tabs, and the "+" tab.
    ImVec2 tab_centre(const ImGuiTabItem& tab)
    {
        ImGuiTabBar* bar = tab_bar();
        return ImVec2(bar->BarRect.Min.x + tab.Offset + tab.Width / 2, (bar->BarRect.Min.y + bar->BarRect.Max.y) / 2);
    }
    const ImGuiTabItem* tab_with_label_part(const char* part)
    {
        ImGuiTabBar* bar = tab_bar();
        for (const ImGuiTabItem& t : bar->Tabs) {
            if (std::strstr(bar->GetTabName(&t), part) != nullptr)
                return &t;
        }
        return nullptr;
    }

    void drag(ImVec2 from, ImVec2 to)
    {
        ui.mouse_move(from);
        draw();
        ui.mouse_button(0, true);
        draw();
        for (int i = 1; i <= 6; ++i) {
            ui.mouse_move(ImVec2(from.x + (to.x - from.x) * float(i) / 6, from.y + (to.y - from.y) * float(i) / 6));
            draw();
        }
        draw();
        ui.mouse_button(0, false);
        draw();
        draw(); // the pending move is carried out in the next canvas pass
    }

    AlgoWindow& strategy(const char* title)
    {
        for (AlgoWindow& w : editor.strategies)
            if (w.title == title)
                return w;
        throw std::runtime_error("no such strategy");
    }

    static void add_variables(AlgoWindow& w, std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            StrategyVariable v;
            copy_to_text_buffer(v.n, name);
            w.vars.push_back(v);
        }
    }

    std::vector<int> tags(const std::vector<AlgoBlock>& list)
    {
        std::vector<int> out;
        for (const AlgoBlock& b : list)
            out.push_back(b.w_t);
        return out;
    }

    HeadlessImGui ui;
    NodeChainEditor editor;
    AppState state;
    std::vector<std::string> deleted_logs, renamed_logs, copied;
    std::set<std::string> taken_logs; // titles whose log name a file has already
    std::vector<std::pair<std::string, bool>> toggles;
    std::vector<std::string> held; // user's stops of strategies already stopped
    EditorActions actions()
    {
        EditorActions a;
        a.run_toggled = [this](AlgoWindow& w, bool run) { toggles.emplace_back(w.title, run); };
        a.stop_held = [this](AlgoWindow& w) { held.push_back(w.title); };
        a.rename_log = [this](const std::string&, const std::string& o, const std::string& n) {
            if (taken_logs.contains(n))
                return std::string("a run log of that title is there already");
            if (!o.empty())
                renamed_logs.push_back(o + ">" + n);
            return std::string();
        };
        a.delete_log = [this](const std::string&, const std::string& t) { deleted_logs.push_back(t); };
        a.copy_text = [this](const std::string& text) { copied.push_back(text); };
        return a;
    }
    NodeChainEditorView view{editor, actions()};
};

TEST_F(EditorViewTest, DragFromTheToolbarAddsABlockWhereItIsDropped)
{
    std::mutex saved_mutex;
    std::string saved;
    editor.write_file = [&](const std::string&, const std::string& text) {
        std::lock_guard lock(saved_mutex);
        saved = text;
        return true;
    };
    editor.account = "paper";
    const ImVec2 o = canvas_origin();
    // IF onto the upper half of the first block: it becomes the first block.
    drag(toolbar_button(3), ImVec2(o.x + 100, o.y + 6 + 5));
    ASSERT_EQ(strategy("A").blocks.size(), 4u);
    EXPECT_EQ(strategy("A").blocks[0].type, BlockType::IF);
    // SIGNAL onto the lower half of the IF's header: its first child, an order signal.
    drag(toolbar_button(0), ImVec2(o.x + 100, o.y + 6 + 20));
    ASSERT_EQ(strategy("A").blocks[0].children.size(), 1u);
    EXPECT_EQ(strategy("A").blocks[0].children[0].type, BlockType::SIGNAL);
    EXPECT_EQ(strategy("A").blocks[0].children[0].s_t, 1);
    editor.flush(); // every drop is saved, with the script made from the blocks
    {
        std::lock_guard lock(saved_mutex);
        EXPECT_NE(saved.find("order('BUY'"), std::string::npos) << saved;
    }

    // A running strategy accepts no drop.
    strategy("A").running = true;
    draw();
    drag(toolbar_button(1), ImVec2(o.x + 100, o.y + 400));
    EXPECT_EQ(count_blocks_recursive(strategy("A").blocks), 5u);
}

TEST_F(EditorViewTest, MarkerDragMovesABlock)
{
    const ImVec2 o = canvas_origin();
    const ImVec2 first_marker(o.x + 8 + 8, o.y + 6 + 6 + 8);
    drag(first_marker, ImVec2(o.x + 100, o.y + 6 + 3 * 28 + 40)); // below the last block
    EXPECT_EQ(tags(strategy("A").blocks), (std::vector<int>{2, 3, 1}));
    EXPECT_FALSE(strategy("A").move_pending);
}

TEST_F(EditorViewTest, HoverDeleteConfirmRemovesTheBlock)
{
    const ImVec2 o = canvas_origin();
    ImGuiWindow* canvas = window_named("##canvas_scroll");
    const float d = ImGui::GetFontSize() + 5;
    const ImVec2 box(o.x + canvas->Size.x - 8 - d - 6 + d / 2, o.y + 6 + 28 + 14); // second block's button
    ui.click(box, [this] { view.render(nullptr, state); });
    auto& dialog = WinUI::ConfirmDialog::instance();
    ASSERT_TRUE(dialog.open);
    EXPECT_EQ(dialog.params.title, "DELETE LOGIC BLOCK?");
    EXPECT_FALSE(dialog.params.show_dont_ask);
    dialog.params.on_confirm();
    dialog.open = false;
    draw();
    EXPECT_EQ(tags(strategy("A").blocks), (std::vector<int>{1, 3}));

    // A stale path deletes nothing and is cleared.
    view.confirm_delete_block(strategy("A").id, {9});
    draw();
    EXPECT_EQ(strategy("A").blocks.size(), 2u);
    EXPECT_TRUE(editor.pending_delete_path.empty());
}

TEST_F(EditorViewTest, PlusAddsASelectedStrategyAndTabsReorderByDragging)
{
    const ImGuiTabItem* plus = nullptr;
    for (const ImGuiTabItem& t : tab_bar()->Tabs)
        if (t.Flags & ImGuiTabItemFlags_Button)
            plus = &t;
    ASSERT_NE(plus, nullptr);
    ui.click(tab_centre(*plus), [this] { view.render(nullptr, state); });
    frames(3);
    ASSERT_EQ(editor.strategies.size(), 3u);
    EXPECT_EQ(editor.strategies[2].title, "STRATEGY 3");
    EXPECT_EQ(state.selected_strategy, "STRATEGY 3");
    // The new tab stayed at the end although its first frame had no rectangle.
    EXPECT_EQ(editor.strategies[0].title, "A");

    // Drag tab A past tab B: the stored order follows once the button is released.
    const ImVec2 a = tab_centre(*tab_with_label_part("A###"));
    const ImVec2 b = tab_centre(*tab_with_label_part("B###"));
    ui.mouse_move(a);
    draw();
    ui.mouse_button(0, true);
    draw();
    for (int i = 1; i <= 8; ++i) {
        ui.mouse_move(ImVec2(a.x + (b.x + 4 - a.x) * float(i) / 8, a.y));
        draw();
        EXPECT_EQ(editor.strategies[0].title, "A"); // nothing stored while held
    }
    ui.mouse_button(0, false);
    frames(3);
    EXPECT_EQ(editor.strategies[0].title, "B");
    EXPECT_EQ(editor.strategies[1].title, "A");
}

TEST_F(EditorViewTest, RunConfirmationActsOnTheStateItAskedAbout)
{
    const int64_t id = strategy("A").id;
    // A schedule started it after "RUN STRATEGY?" was asked: confirming changes nothing.
    strategy("A").running = true;
    view.confirm_run_toggle(id, false);
    EXPECT_TRUE(strategy("A").running);
    EXPECT_TRUE(toggles.empty());
    view.confirm_run_toggle(id, true);
    EXPECT_FALSE(strategy("A").running);
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0], std::make_pair(std::string("A"), false));
    // A script stopped it after "STOP STRATEGY?" was asked (another strategy may start
    // it again a moment later): the user's stop still holds it.
    view.confirm_run_toggle(id, true);
    EXPECT_EQ(toggles.size(), 1u);
    EXPECT_EQ(held, (std::vector<std::string>{"A"}));
    // Two strategies with one title: neither may start.
    strategy("B").title = "A";
    view.confirm_run_toggle(id, false);
    EXPECT_FALSE(editor.strategies[0].running);
}

// STORM restarts BUYER on every other pass and BUYER stops itself, so BUYER's running
// flag flips between frames. Its button shows Stop throughout, and presses at random
// moments (a pass between the last frame and the press, or while it is held; with and
// without the STOP question) each end with BUYER stopped under the user's hold: never a
// Run, never "START | USER", never more than its budget.
TEST_F(EditorViewTest, APressOnAStrategyAnotherKeepsRestartingStopsIt)
{
    TestSupport::RestartLoop loop(editor);
    EditorActions wired;
    wired.run_toggled = [&](AlgoWindow& w, bool run) { loop.run_toggled(w, run); };
    wired.stop_held = [&](AlgoWindow& w) { loop.stop_held(w); };
    NodeChainEditorView looped(editor, wired);
    std::mt19937 random(20260611);
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        loop.reset();
        state.selected_strategy = "BUYER";
        state.dont_ask_stop = trial % 2 == 0;
        ui.frames(2, [&] { looped.render(nullptr, state); });
        ImGuiWindow* header = window_named("##NC_header");
        ASSERT_NE(header, nullptr);
        loop.press_at_random(ui, ImVec2(header->Pos.x + header->Size.x - 238 + 232 - 12, header->Pos.y + 25), random,
                             [&] { looped.render(nullptr, state); });
        loop.expect_stopped_by_the_user();
    }
}

TEST_F(EditorViewTest, DeletionsRecheckAndStopFirst)
{
    // Locked after the question: the confirmation does nothing.
    strategy("A").locked = true;
    view.confirm_delete_strategy(strategy("A").id);
    EXPECT_FALSE(strategy("A").delete_requested);
    strategy("A").locked = false;

    // A request that meets a running strategy stops it properly, then deletes it.
    strategy("A").delete_requested = true;
    strategy("A").running = true;
    view.apply_list_requests(state.watch_list);
    ASSERT_EQ(editor.strategies.size(), 1u);
    EXPECT_EQ(toggles, (std::vector<std::pair<std::string, bool>>{{"A", false}}));
    EXPECT_EQ(deleted_logs, std::vector<std::string>{"A"});

    // The last strategy gone: a fresh "STRATEGY 1" replaces it.
    editor.strategies[0].delete_requested = true;
    view.apply_list_requests(state.watch_list);
    ASSERT_EQ(editor.strategies.size(), 1u);
    EXPECT_EQ(editor.strategies[0].title, "STRATEGY 1");
    EXPECT_NE(editor.strategies[0].strategy_id, 0u);
    EXPECT_EQ(editor.strategies[0].ticker, state.watch_list.front());
}

TEST_F(EditorViewTest, SharedTitlesKeepTheirLogs)
{
    // Deleting one of two strategies with the same title leaves the other's log.
    strategy("B").title = "A";
    editor.strategies[0].delete_requested = true;
    view.apply_list_requests(state.watch_list);
    EXPECT_TRUE(deleted_logs.empty());
    ASSERT_EQ(editor.strategies.size(), 1u);

    // Renaming through another strategy's title never moves its log: "X" -> "A" (taken)
    // keeps the file as "X"; "A" -> "AB" then renames "X" -> "AB".
    AlgoWindow x;
    x.title = "X";
    editor.strategies.push_back(x);
    AlgoWindow& moving = editor.strategies.back();
    view.rename_strategy(moving, "A", nullptr);
    EXPECT_TRUE(renamed_logs.empty());
    view.rename_strategy(moving, "AB", nullptr);
    EXPECT_EQ(renamed_logs, std::vector<std::string>{"X>AB"});
    view.rename_strategy(moving, "", nullptr);
    EXPECT_EQ(renamed_logs.size(), 1u);
}

// A title whose run-log name a log left by a strategy gone has already is refused: the
// strategy keeps its title and its log (it would show and write into the other), and
// the refusal is said above the tabs; typing on to a free title takes it.
TEST_F(EditorViewTest, ATitleWhoseLogNameIsTakenIsRefusedAndSaid)
{
    draw();
    const float tabs_alone = tab_bar()->BarRect.Min.y;
    taken_logs.insert("GONE");
    AlgoWindow& a = strategy("A");
    view.rename_strategy(a, "GONE", nullptr);
    EXPECT_EQ(a.title, "A");
    EXPECT_TRUE(renamed_logs.empty());
    draw();
    EXPECT_GT(tab_bar()->BarRect.Min.y, tabs_alone + 4);
    view.rename_strategy(a, "GONER", nullptr);
    EXPECT_EQ(a.title, "GONER");
    EXPECT_EQ(renamed_logs, std::vector<std::string>{"A>GONER"});
}

TEST_F(EditorViewTest, DuplicatesAndNewStrategiesGetFreeTitles)
{
    strategy("A").duplicate_requested = true;
    strategy("B").duplicate_requested = true;
    strategy("A").running = true;
    view.apply_list_requests(state.watch_list);
    ASSERT_EQ(editor.strategies.size(), 4u);
    EXPECT_EQ(editor.strategies[2].title, "STRATEGY 3");
    EXPECT_EQ(editor.strategies[3].title, "STRATEGY 4");
    EXPECT_FALSE(editor.strategies[2].running);
    EXPECT_EQ(editor.strategies[2].blocks.size(), 3u);
    // "+" skips a number that a strategy already carries.
    editor.strategies[0].title = "STRATEGY 5";
    view.add_strategy(state.watch_list);
    EXPECT_EQ(editor.strategies.back().title, "STRATEGY 6");
}

// A start that answers filled orders at once trades: it asks though "Don't ask
// anymore" is ticked, without the box, and says what it answers.
TEST_F(EditorViewTest, ARunThatTradesAtOnceAsksThoughNotToAskIsTicked)
{
    BinanceClient client;
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        Order filled;
        filled.orderId = 1;
        filled.symbol = "BTCUSDT";
        filled.side = "BUY"; // A sells: it answers filled BUYs
        filled.amount = 0.5;
        filled.price = 100.0;
        filled.filled = true;
        client.orders = {filled};
    }
    state.dont_ask_run = true;
    const auto render = [&] { view.render(&client, state); };
    ui.frames(2, render);
    ImGuiWindow* header = window_named("##NC_header");
    ASSERT_NE(header, nullptr);
    ui.click(ImVec2(header->Pos.x + header->Size.x - 238 + 232 - 12, header->Pos.y + 25), render);
    EXPECT_FALSE(strategy("A").running);
    ASSERT_TRUE(WinUI::ConfirmDialog::instance().open);
    const auto& asked = WinUI::ConfirmDialog::instance().params;
    EXPECT_EQ(asked.title, "RUN STRATEGY?");
    EXPECT_NE(asked.message.find("It will answer 1 filled BUY order, 0.5 BTC, now."), std::string::npos)
        << asked.message;
    EXPECT_FALSE(asked.show_dont_ask);
    asked.on_confirm();
    EXPECT_TRUE(strategy("A").running);
    WinUI::ConfirmDialog::instance().open = false;
}

// A strategy that nothing limits (no budget, the filter NONE, an order block) asks
// before it starts though "Don't ask anymore" is ticked, and says why.
TEST_F(EditorViewTest, ARunThatNothingLimitsAsksThoughNotToAskIsTicked)
{
    AlgoBlock buy;
    buy.type = BlockType::SIGNAL;
    buy.s_t = 1;
    buy.s_a_t = 1; // VALUE
    strategy("A").blocks = {buy};
    strategy("A").l_f_i = 3;
    state.dont_ask_run = true;
    frames(2);
    ImGuiWindow* header = window_named("##NC_header");
    ASSERT_NE(header, nullptr);
    const ImVec2 run(header->Pos.x + header->Size.x - 238 + 232 - 12, header->Pos.y + 25);
    ui.click(run, [this] { view.render(nullptr, state); });
    EXPECT_FALSE(strategy("A").running);
    auto& dialog = WinUI::ConfirmDialog::instance();
    ASSERT_TRUE(dialog.open);
    EXPECT_EQ(dialog.params.message, "No budget: it orders at every pass until you press STOP.");
    dialog.open = false;
    // With a budget the box is honoured again.
    strategy("A").sb_a = true;
    frames(2);
    ui.click(run, [this] { view.render(nullptr, state); });
    EXPECT_TRUE(strategy("A").running);
    EXPECT_FALSE(dialog.open);
}

// A side the file held outside its list is neither side: the toolbar says "--" as the
// settings do, not "SELL" (the strategy does not start until one is chosen).
TEST_F(EditorViewTest, ASideOutsideItsListShowsAsNeither)
{
    strategy("A").side = 7;
    frames(2);
    ImGuiWindow* header = window_named("##NC_header");
    ASSERT_NE(header, nullptr);
    const std::string shown = drawn_text(header);
    EXPECT_EQ(shown.find("SELL"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("BUY"), std::string::npos) << shown;
    EXPECT_NE(shown.find("--/"), std::string::npos) << shown;
    strategy("A").side = 1;
    frames(2);
    EXPECT_NE(drawn_text(window_named("##NC_header")).find("BUY/"), std::string::npos);
}

TEST_F(EditorViewTest, RunWithoutAskingAndTheActionBar)
{
    state.dont_ask_run = true;
    ImGuiWindow* header = window_named("##NC_header");
    ASSERT_NE(header, nullptr);
    const ImVec2 run(header->Pos.x + header->Size.x - 238 + 232 - 12, header->Pos.y + 25);
    ui.click(run, [this] { view.render(nullptr, state); });
    EXPECT_TRUE(strategy("A").running);
    EXPECT_EQ(toggles, (std::vector<std::pair<std::string, bool>>{{"A", true}}));
    EXPECT_FALSE(WinUI::ConfirmDialog::instance().open);
    // Stopping asks first (dont_ask_stop is not set), and says how long the stop holds:
    // against other strategies' RUN, and against the daily schedule.
    ui.click(run, [this] { view.render(nullptr, state); });
    EXPECT_TRUE(strategy("A").running);
    EXPECT_EQ(WinUI::ConfirmDialog::instance().params.title, "STOP STRATEGY?");
    EXPECT_EQ(WinUI::ConfirmDialog::instance().params.message, "Other strategies' RUN cannot start it; only Run does.");
    WinUI::ConfirmDialog::instance().open = false;
    copy_to_text_buffer(strategy("A").start_at, "09:05");
    strategy("A").start_at_active = strategy("A").stop_at_active = true;
    ui.click(run, [this] { view.render(nullptr, state); });
    EXPECT_EQ(WinUI::ConfirmDialog::instance().params.message,
              "It stays stopped until the schedule's next START AT (09:05), or until Run. "
              "Other strategies' RUN cannot start it.");
    WinUI::ConfirmDialog::instance().open = false;
    strategy("A").start_at_active = strategy("A").stop_at_active = false;

    // Copy script: the text without its METADATA line.
    ImGuiWindow* bar = window_named("##action_bar");
    ASSERT_NE(bar, nullptr);
    const float b = 24, y = bar->Pos.y + 16;
    const float first = bar->Pos.x + bar->Size.x - 10 - 4 * b - 12 + b / 2;
    ui.click(ImVec2(first, y), [this] { view.render(nullptr, state); });
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].find("-- METADATA:"), std::string::npos);
    EXPECT_NE(copied[0].find("wait_until"), std::string::npos);
    // Lock is disabled while running; after a stop it locks, and a locked strategy
    // cannot be deleted.
    ui.click(ImVec2(first + 2 * (b + 4), y), [this] { view.render(nullptr, state); });
    EXPECT_FALSE(strategy("A").locked);
    view.confirm_run_toggle(strategy("A").id, true);
    frames(2);
    ui.click(ImVec2(first + 2 * (b + 4), y), [this] { view.render(nullptr, state); });
    EXPECT_TRUE(strategy("A").locked);
    ui.click(ImVec2(first + 3 * (b + 4), y), [this] { view.render(nullptr, state); });
    EXPECT_FALSE(WinUI::ConfirmDialog::instance().open);
}

TEST_F(EditorViewTest, LogSelectionByMouseAndCopy)
{
    for (int i = 0; i < 3; ++i) {
        LogEntry e;
        e.text = "line number " + std::to_string(i);
        e.segments = {{e.text, {1, 1, 1, 1}}};
        strategy("A").run_log.push_back(e);
    }
    draw();
    ImGuiWindow* log = window_named("##run_log_text_scroll");
    ASSERT_NE(log, nullptr);
    const float line_h = ImGui::GetTextLineHeightWithSpacing() * 0.9f; // drawn at 0.9 of the font
    const float char_w = ImGui::CalcTextSize("l").x * 0.9f;
    const ImVec2 from(log->Pos.x + 10 + 5 * char_w, log->Pos.y + 8 + line_h / 2);
    const ImVec2 to(log->Pos.x + 10 + 4 * char_w, log->Pos.y + 8 + 2 * line_h + line_h / 2);
    ui.mouse_move(from);
    draw();
    ui.mouse_button(0, true);
    draw();
    ui.mouse_move(ImVec2((from.x + to.x) / 2, (from.y + to.y) / 2));
    draw();
    ui.mouse_move(to);
    draw();
    ui.mouse_button(0, false);
    draw();
    ui.modifiers(true, false, false);
    ui.press_key(ImGuiKey_C, [this] { view.render(nullptr, state); });
    ui.modifiers(false, false, false);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0], "number 0\nline number 1\nline");
}

// The right edge of the text glyphs drawn between the top of the workspace and its tabs.
float load_line_right_edge(const HeadlessImGui& ui, float top, float bottom)
{
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    float right = 0;
    const ImDrawData* data = ui.draw_data();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            if (v.pos.y > top && v.pos.y < bottom && (v.uv.x != white.x || v.uv.y != white.y))
                right = std::max(right, v.pos.x);
        }
    }
    return right;
}

TEST_F(EditorViewTest, LoadMessageShowsAboveTheTabsUntilDismissed)
{
    const float tabs_alone = tab_bar()->BarRect.Min.y;
    const float top = ui.find_window("##NC_Workspace")->Pos.y;
    // Percent signs are text, never a format: "%%" is drawn as two glyphs.
    float right[2] = {};
    const char* messages[2] = {"damaged W", "damaged W%%"};
    for (int i = 0; i < 2; ++i) {
        editor.load_notices = {messages[i]};
        draw();
        ASSERT_GT(tab_bar()->BarRect.Min.y, tabs_alone + 4); // the tabs moved down by the line
        right[i] = load_line_right_edge(ui, top, tab_bar()->BarRect.Min.y);
    }
    EXPECT_NEAR(right[1] - right[0], ImGui::CalcTextSize("%%").x, 1.0f);

    // The "x" at the start of the line dismisses the message.
    const ImVec2 x_button(ui.find_window("##NC_Workspace")->Pos.x + 8 + ImGui::CalcTextSize("x").x / 2,
                          (top + tab_bar()->BarRect.Min.y) / 2);
    ui.click(x_button, [this] { view.render(nullptr, state); });
    EXPECT_TRUE(editor.load_notices.empty());
    draw();
    EXPECT_EQ(tab_bar()->BarRect.Min.y, tabs_alone);

    // Several notices are all listed, the later ones a scroll away, none in place of another.
    for (int i = 1; i <= 8; ++i)
        editor.load_notices.push_back("Notice" + std::to_string(i));
    draw();
    ImGuiWindow* list = window_named("##load_notices");
    ASSERT_NE(list, nullptr);
    EXPECT_NE(drawn_text(ui.find_window("##NC_Workspace")).find("8thingswerefound"), std::string::npos);
    const std::string shown = drawn_text(list);
    for (int i = 1; i <= 5; ++i)
        EXPECT_NE(shown.find("Notice" + std::to_string(i)), std::string::npos) << shown;
    list->Scroll.y = list->ScrollMax.y; // the rest is listed below them
    ui.frames(2, [this] { view.render(nullptr, state); });
    list->Scroll.y = list->ScrollMax.y;
    draw();
    EXPECT_NE(drawn_text(window_named("##load_notices")).find("Notice8"), std::string::npos);

    // A file damaged in every strategy leaves a notice each: the list draws the lines
    // in view, from the first to the last.
    for (int i = 9; i <= 200000; ++i)
        editor.load_notices.push_back("Notice" + std::to_string(i));
    list->Scroll.y = 0;
    ui.frames(2, [this] { view.render(nullptr, state); });
    EXPECT_NE(drawn_text(window_named("##load_notices")).find("Notice1"), std::string::npos);
    list->Scroll.y = list->ScrollMax.y;
    ui.frames(2, [this] { view.render(nullptr, state); });
    list->Scroll.y = list->ScrollMax.y;
    draw();
    EXPECT_NE(drawn_text(window_named("##load_notices")).find("Notice200000"), std::string::npos);
}

// A budget pasted as "1,5" once became 15. Now it stays in the field as pasted, red,
// the stored budget is kept, and the strategy does not start until the field holds a
// number; the Run button says why.
TEST_F(EditorViewTest, ARefusedBudgetStaysAsPastedAndKeepsTheStrategyFromStarting)
{
    AlgoWindow& a = strategy("A");
    a.show_set = true;
    a.sb_v = 300.0;
    frames(2);
    const ImVec2 field = settings_field("##strat_budget_val", 280);
    ASSERT_NE(field.x, 0.0f) << "budget field not found";
    const ImGuiID field_id = window_named("##settings_inner_scroll")->GetID("##strat_budget_val");
    const auto edit = [&](const char* text) { enter_in_field(field, text); };

    edit("1,5");
    EXPECT_EQ(a.sb_v, 300.0);
    ASSERT_EQ(a.refused.count("sb_v"), 1u);
    EXPECT_EQ(a.refused.at("sb_v").text, "1,5");
    EXPECT_STREQ(run_button_tooltip(a, editor.strategies), "Error: STRAT BUDGET: Not a plain number: 1,5");
    ui.click(field, [this] { view.render(nullptr, state); });
    ImGuiInputTextState* shown = ImGui::GetInputTextState(field_id);
    ASSERT_NE(shown, nullptr);
    EXPECT_STREQ(shown->TextA.Data, "1,5"); // as pasted, also after the field was left

    edit("1.5");
    EXPECT_EQ(a.sb_v, 1.5);
    EXPECT_TRUE(a.refused.empty());
    EXPECT_TRUE(may_run(a, editor.strategies));
}

// A schedule time the schedule cannot read, stored so in a file ("25:00") or left
// empty while ticked, is red with its reason, and Run says why it is refused until the
// field holds a time.
TEST_F(EditorViewTest, AScheduleTimeThatIsNotATimeIsRedAndRefusesRun)
{
    AlgoWindow& a = strategy("A");
    a.show_set = true;
    copy_to_text_buffer(a.start_at, "25:00");
    a.start_at_active = a.stop_at_active = true;
    frames(2);
    const ImVec2 field = settings_field("##start_at", 160);
    ASSERT_NE(field.x, 0.0f) << "START AT field not found";
    const auto red_with_reason = [&] {
        ui.mouse_move(field);
        frames(2); // a tooltip is measured in its first frame and drawn from the next
        return ui.tooltip_visible();
    };
    const auto edit = [&](const char* text) { enter_in_field(field, text); };

    EXPECT_TRUE(red_with_reason());
    EXPECT_STREQ(run_button_tooltip(a, editor.strategies),
                 "Error: START AT: Not a time of day: \"25:00\". A time of day from 00:00 to 23:59 (hours:minutes).");
    edit("");
    EXPECT_STREQ(a.start_at, ""); // nothing is a value the field takes...
    EXPECT_TRUE(red_with_reason()); // ...but not while ticked
    EXPECT_STREQ(run_button_tooltip(a, editor.strategies),
                 "Error: START AT: Empty while ticked. A time of day from 00:00 to 23:59 (hours:minutes).");
    edit("9:5");
    EXPECT_STREQ(a.start_at, "9:5");
    EXPECT_FALSE(red_with_reason());
    EXPECT_TRUE(may_run(a, editor.strategies));
}

// With variables bx and z, a VAR block setting z and an IF comparing with bx: erasing
// z's name and typing another one in its field never moves the VAR block onto bx.
TEST_F(EditorViewTest, RetypingAVariableNameKeepsEveryBlockOnItsVariable)
{
    AlgoWindow& a = strategy("A");
    a.show_set = true;
    add_variables(a, {"bx", "z"});
    AlgoBlock set_z;
    set_z.type = BlockType::VAR;
    set_z.c_s = "z"; // = CURRENT PRICE
    AlgoBlock compare;
    compare.type = BlockType::IF;
    compare.p1 = 0;
    compare.p2 = 7; // bx
    a.blocks = {set_z, compare};
    frames(2);

    // z's name field: found by hovering the settings pane.
    ImGuiWindow* pane = window_named("##settings_inner_scroll");
    ASSERT_NE(pane, nullptr);
    const int index = 1;
    const ImGuiID field = ImHashStr("##var_name", 0, ImHashData(&index, sizeof index, pane->ID));
    ImVec2 at(0, 0);
    for (float y = pane->Pos.y; y < pane->Pos.y + pane->Size.y && at.y == 0; y += 2) {
        ui.mouse_move(ImVec2(pane->Pos.x + 180, y));
        draw();
        if (ImGui::GetCurrentContext()->HoveredId == field)
            at = ImVec2(pane->Pos.x + 180, y);
    }
    ASSERT_NE(at.y, 0) << "the name field of z";
    const auto render = [this] { view.render(nullptr, state); };
    ui.click(at, render);
    ui.press_key(ImGuiKey_End, render);
    ui.press_key(ImGuiKey_Backspace, render);
    frames(2);
    AlgoWindow& b = strategy("A");
    EXPECT_EQ(b.vars[1].name(), "z"); // the blocks keep using it while the field is empty
    EXPECT_EQ(b.vars[1].typed_name, std::optional<std::string>(""));
    EXPECT_EQ(b.blocks[0].c_s, "z");
    EXPECT_EQ(run_verdict(b, editor.strategies), RunVerdict::BadVariableNames);

    ui.type_text("y");
    frames(2);
    EXPECT_EQ(b.vars[1].name(), "y");
    EXPECT_FALSE(b.vars[1].typed_name);
    EXPECT_EQ(b.blocks[0].c_s, "y");
    EXPECT_EQ(b.blocks[1].p2, 7); // still bx
    EXPECT_EQ(ScriptGenerator::generate_lines(b.blocks, b).front().first, "set_var('y', price)");
    EXPECT_EQ(run_verdict(b, editor.strategies), RunVerdict::MayRun);
}

// CMD blocks and BY STRATEGY filters follow a rename of the strategy they name, never
// onto a title being typed or another strategy's title; a name that no strategy has
// shows as missing and keeps the strategy from running.
TEST_F(EditorViewTest, ReferencesToAStrategyFollowItsRename)
{
    AlgoBlock run_b;
    run_b.type = BlockType::CMD;
    run_b.c_s = "B";
    AlgoWindow& a = strategy("A");
    a.blocks = {run_b};
    a.l_f_i = 1; // BY STRATEGY
    a.l_f_s = {"B"};
    a.running = true;
    std::vector<std::string> recompiled;
    EditorActions with_recompile = actions();
    with_recompile.recompile = [&](AlgoWindow& w) { recompiled.push_back(ScriptGenerator::generate_lines(w.blocks, w).front().first); };
    view.set_actions(with_recompile);

    AlgoWindow& b = strategy("B");
    for (const char* typed : {"", "A", "C"}) // erased, another's title, then a new one
        view.rename_strategy(b, typed, nullptr);
    EXPECT_EQ(strategy("A").blocks[0].c_s, "C");
    EXPECT_EQ(strategy("A").l_f_s, (std::set<std::string>{"C"}));
    EXPECT_EQ(recompiled, std::vector<std::string>{"cmd('RUN', 'C')"}); // what runs is what it shows
    strategy("A").running = false;
    EXPECT_EQ(run_verdict(strategy("A"), editor.strategies), RunVerdict::MayRun);

    // Gone: shown as missing, and no run.
    strategy("C").delete_requested = true;
    view.apply_list_requests(state.watch_list);
    EXPECT_EQ(EditorLogic::cmd_target_index(editor.strategies, "C"), -1);
    EXPECT_EQ(EditorLogic::missing_label("C"), "C (missing)");
    EXPECT_EQ(run_verdict(strategy("A"), editor.strategies), RunVerdict::MissingCmdTarget);
    strategy("A").blocks.clear();
    EXPECT_EQ(run_verdict(strategy("A"), editor.strategies), RunVerdict::MissingFilterStrategy);
    EXPECT_STREQ(run_button_tooltip(strategy("A"), editor.strategies),
                 "Error: The order filter names a strategy that does not exist");
}

// A CMD target that was missing when the file was read stays missing while another
// strategy is renamed through that very title, and after a save and a restart in
// between: only the trader's choice resolves it.
TEST_F(EditorViewTest, AMissingTargetIsNotTakenOverByARename)
{
    AlgoBlock run_tgt;
    run_tgt.type = BlockType::CMD;
    run_tgt.c_s = "TGT";
    strategy("A").blocks = {run_tgt};
    // Saved (scripts made from the blocks, as every save does) and read again.
    const auto reloaded = [](std::vector<AlgoWindow> list) {
        for (AlgoWindow& w : list)
            w.script = ScriptGenerator::generate(w.blocks, w);
        return strategies_from_json_text(strategies_to_json_text(list, 0.0f, 1.0f), 1.0f);
    };
    // As a load leaves it: no strategy is titled "TGT".
    StrategiesRead read = reloaded(editor.strategies);
    ASSERT_EQ(read.strategies.size(), 2u);
    editor.strategies = read.strategies;
    ASSERT_TRUE(strategy("A").blocks[0].c_miss);
    EXPECT_EQ(run_verdict(strategy("A"), editor.strategies), RunVerdict::MissingCmdTarget);

    AlgoWindow* renamed = &strategy("B");
    for (const char* typed : {"TG", "TGT", "TGTX"}) {
        view.rename_strategy(*renamed, typed, nullptr);
        EXPECT_EQ(strategy("A").blocks[0].c_s, "TGT") << typed;
        EXPECT_EQ(run_verdict(strategy("A"), editor.strategies), RunVerdict::MissingCmdTarget) << typed;
        if (std::string(typed) == "TGT") {
            // Shown as missing, not as the strategy that now has the title.
            frames(3);
            ImGuiWindow* canvas = window_named("##canvas_part");
            ASSERT_NE(canvas, nullptr);
            EXPECT_NE(drawn_text(canvas).find("TGT(missing)"), std::string::npos) << drawn_text(canvas);
            // Saved now and read again, it is still missing.
            read = reloaded(editor.strategies);
            EXPECT_TRUE(read.strategies[0].blocks[0].c_miss);
            EXPECT_EQ(run_verdict(read.strategies[0], read.strategies), RunVerdict::MissingCmdTarget);
        }
    }
    // A deleted target is missing the same way: "TGTX" deleted, "B" renamed to it.
    strategy("A").blocks[0].c_s = "TGTX";
    strategy("A").blocks[0].c_miss = false;
    AlgoWindow extra;
    extra.title = "B";
    editor.strategies.push_back(extra);
    EXPECT_EQ(run_verdict(strategy("A"), editor.strategies), RunVerdict::MayRun);
    strategy("TGTX").delete_requested = true;
    view.apply_list_requests(state.watch_list);
    view.rename_strategy(strategy("B"), "TGTX", nullptr);
    EXPECT_EQ(run_verdict(strategy("A"), editor.strategies), RunVerdict::MissingCmdTarget);
}

// The run log's text scrolls to its last line and no further, however often the wheel
// turns there; the scroll range stays what the lines need.
TEST_F(EditorViewTest, TheRunLogScrollsToItsLastLineAndStops)
{
    for (int i = 0; i < 300; ++i) {
        LogEntry e;
        e.text = "entry" + std::to_string(i);
        e.segments = {{e.text, {1, 1, 1, 1}}};
        strategy("A").run_log.push_back(e);
    }
    draw();
    draw();
    ImGuiWindow* log = window_named("##run_log_text_scroll");
    ASSERT_NE(log, nullptr);
    const float range = log->ScrollMax.y;
    ASSERT_GT(range, 0.0f);
    ui.mouse_move(ImVec2(log->Pos.x + log->Size.x / 2, log->Pos.y + log->Size.y / 2));
    for (int notch = 0; notch < 400; ++notch) {
        ui.wheel(-1.0f);
        draw();
    }
    draw();
    log = window_named("##run_log_text_scroll");
    EXPECT_EQ(log->ScrollMax.y, range);
    EXPECT_EQ(log->Scroll.y, range);
    EXPECT_NE(drawn_text(log).find("entry299"), std::string::npos); // the last line is in view
}

TEST_F(EditorViewTest, DeletingAVariableRenumbersTheBlocks)
{
    AlgoWindow& a = strategy("A");
    add_variables(a, {"a", "b"});
    AlgoBlock cmp;
    cmp.type = BlockType::IF;
    cmp.p1 = 0;
    cmp.p2 = 8; // b
    a.blocks = {cmp};
    a.running = true;
    view.confirm_delete_variable(a.id, 0); // running: the settings are read-only
    EXPECT_EQ(a.vars.size(), 2u);
    a.running = false;
    view.confirm_delete_variable(a.id, 0);
    ASSERT_EQ(a.vars.size(), 1u);
    EXPECT_EQ(a.blocks[0].p2, 7);
    view.confirm_delete_variable(a.id, 5); // no such variable
    EXPECT_EQ(a.vars.size(), 1u);
}

} // namespace

namespace {

// The tint alpha of the icon drawn with `texture` in the last frame; -1 when none.
float icon_alpha(const HeadlessImGui& ui, uintptr_t texture)
{
    for (const auto& image : ui.images()) {
        if (reinterpret_cast<uintptr_t>(image.texture) == texture)
            return image.tint.w;
    }
    return -1.0f;
}

// Whether glyphs (font-texture quads other than plain fills) were drawn in `window`
// between x0 and x1.
bool text_between(const HeadlessImGui&, ImGuiWindow* window, float x0, float x1)
{
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImDrawList* list = window->DrawList;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.TextureId != HeadlessImGui::kFontTexture || cmd.UserCallback)
            continue;
        for (unsigned int i = 0; i < cmd.ElemCount; ++i) {
            const ImDrawVert& v = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
            if (v.pos.x > x0 && v.pos.x < x1 && (v.uv.x != white.x || v.uv.y != white.y))
                return true;
        }
    }
    return false;
}

} // namespace

// Copy (no blocks), Lock and Delete (running) look disabled: their icons fade with the
// kit's one disabled look; enabled ones are drawn whole.
TEST_F(EditorViewTest, ActionBarButtonsThatCannotActLookDisabled)
{
    constexpr uintptr_t kCopy = 5, kLock = 7, kDelete = 8;
    draw();
    EXPECT_FLOAT_EQ(icon_alpha(ui, kCopy), 1.0f);
    EXPECT_FLOAT_EQ(icon_alpha(ui, kLock), 1.0f);
    EXPECT_FLOAT_EQ(icon_alpha(ui, kDelete), 1.0f);

    strategy("A").running = true;
    draw();
    EXPECT_NEAR(icon_alpha(ui, kLock), UIStyle::kDisabledAlpha, 0.01f);
    EXPECT_NEAR(icon_alpha(ui, kDelete), UIStyle::kDisabledAlpha, 0.01f);
    strategy("A").running = false;

    strategy("A").blocks.clear();
    draw();
    EXPECT_NEAR(icon_alpha(ui, kCopy), UIStyle::kDisabledAlpha, 0.01f);
}

// While the strategy runs or is locked the run log's view controls take the kit's
// disabled look, refuse clicks and say in their tooltip what would free them.
TEST_F(EditorViewTest, RunLogViewControlsOfARunningOrLockedStrategyLookDisabledAndSayWhy)
{
    constexpr uintptr_t kOut = 10;
    draw();
    EXPECT_FLOAT_EQ(icon_alpha(ui, kOut), 1.0f);
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "locked");
        strategy("A").running = running;
        strategy("A").locked = !running;
        strategy("A").s_i_o = true; // the input view: OUTPUT would switch it
        ui.mouse_move(ImVec2(5, 5));
        draw();
        EXPECT_NEAR(icon_alpha(ui, kOut), UIStyle::kDisabledAlpha, 0.01f);
        ImGuiWindow* header = window_named("##NC_log_header");
        ASSERT_NE(header, nullptr);
        const float b = 24;
        const ImVec2 out(header->Pos.x + header->Size.x - 8 - b / 2, header->Pos.y + header->Size.y / 2);
        ui.click(out, [this] { view.render(nullptr, state); });
        EXPECT_TRUE(strategy("A").s_i_o);
        EXPECT_TRUE(ui.tooltip_visible());
        EXPECT_NE(ui.mouse_cursor(), ImGuiMouseCursor_Hand);
    }
}

// The order filter says on hover what BY STRATEGY answers as the pass does it: the
// orders of the strategies ticked beside it, not the strategy's own.
TEST_F(EditorViewTest, TheOrderFilterSaysWhatByStrategyAnswers)
{
    draw();
    ImGuiWindow* header = window_named("##NC_log_header");
    ASSERT_NE(header, nullptr);
    const ImVec2 at = ui.find_by_hover(header->GetID("##log_filter"), header->Pos.x + 40, header->Pos.y,
                                       header->Pos.y + header->Size.y, [this] { view.render(nullptr, state); }, 1.0f);
    ASSERT_NE(at.x, 0.0f) << "order filter not found";
    frames(2); // a tooltip is measured in its first frame and drawn from the next
    ImGuiWindow* tip = window_named("##Tooltip_");
    ASSERT_NE(tip, nullptr);
    const std::string text = drawn_text(tip);
    EXPECT_NE(text.find("BYSTRATEGY(thoseofthestrategiesticked"), std::string::npos) << text;
}

// Copy script says that it copied, beside the action bar, for a moment.
TEST_F(EditorViewTest, CopyScriptShowsThatItCopied)
{
    ImGuiWindow* bar = window_named("##action_bar");
    ASSERT_NE(bar, nullptr);
    const float b = 24, buttons = bar->Pos.x + bar->Size.x - 10 - 4 * b - 12;
    EXPECT_FALSE(text_between(ui, bar, bar->Pos.x, buttons));
    ui.click(ImVec2(buttons + b / 2, bar->Pos.y + 16), [this] { view.render(nullptr, state); });
    ASSERT_EQ(copied.size(), 1u);
    draw();
    EXPECT_TRUE(text_between(ui, window_named("##action_bar"), bar->Pos.x, buttons));
    frames(200); // about three seconds of frames
    EXPECT_FALSE(text_between(ui, window_named("##action_bar"), bar->Pos.x, buttons));
}

// A failed save and a refused block delete are said above the tabs; the save line goes
// once a save succeeds again.
TEST_F(EditorViewTest, FailedSavesAndRefusedDeletesAreSaidAboveTheTabs)
{
    const float tabs_alone = tab_bar()->BarRect.Min.y;
    bool fail = true;
    editor.write_file = [&](const std::string&, const std::string&) {
        errno = ENOSPC;
        return !fail;
    };
    editor.account = "paper";
    editor.save();
    editor.flush();
    draw();
    const float with_failure = tab_bar()->BarRect.Min.y;
    EXPECT_GT(with_failure, tabs_alone + 4);
    fail = false;
    editor.save();
    editor.flush();
    draw();
    EXPECT_EQ(tab_bar()->BarRect.Min.y, tabs_alone);

    // The strategy started (say by its schedule) while the question was open.
    view.confirm_delete_block(strategy("A").id, {0});
    strategy("A").running = true;
    frames(2);
    EXPECT_EQ(strategy("A").blocks.size(), 3u);
    EXPECT_TRUE(editor.pending_delete_path.empty());
    EXPECT_GT(tab_bar()->BarRect.Min.y, tabs_alone + 4);
    frames(600); // the notice goes after a while
    EXPECT_EQ(tab_bar()->BarRect.Min.y, tabs_alone);

    // A strategy or variable delete refused the same way is said too.
    strategy("A").running = false;
    strategy("A").locked = true;
    view.confirm_delete_strategy(strategy("A").id);
    draw();
    EXPECT_FALSE(strategy("A").delete_requested);
    EXPECT_GT(tab_bar()->BarRect.Min.y, tabs_alone + 4);
}

// At first use on a 1600 x 900 screen the orders table shows every column whole and
// about ten rows, and the settings pane shows every row down to the variables.
TEST(EditorFirstUse, OrdersTableAndSettingsPaneShowWhole)
{
    OneStrategyScreen screen(ImVec2(1600, 900));
    screen.strategy.strategy_id = 7;
    screen.strategy.s_i_o = false; // its own orders
    screen.strategy.vars.emplace_back();
    BinanceClient client;
    for (int i = 0; i < 30; ++i) {
        Order o;
        o.orderId = 1000 + i;
        o.symbol = "BTCUSDT";
        o.side = i % 2 ? "SELL" : "BUY";
        o.price = 95123.45 + i;
        o.amount = 0.00123456;
        o.filled = true;
        o.handled = true;
        o.strategy_id = 7;
        o.time = 1700000000000 + i;
        client.orders.push_back(o);
    }
    screen.show(4, &client);
    HeadlessImGui& ui = screen.ui;

    ImGuiTable* table = nullptr;
    for (int i = 0; i < ui.context()->Tables.GetBufSize(); ++i) {
        ImGuiTable* t = ui.context()->Tables.TryGetMapData(i);
        if (t != nullptr && t->ColumnsCount == 7 && t->InnerWindow && t->InnerWindow->Active)
            table = t;
    }
    ASSERT_NE(table, nullptr);
    for (int c = 0; c < table->ColumnsCount; ++c) {
        const ImGuiTableColumn& column = table->Columns[c];
        SCOPED_TRACE(c);
        EXPECT_LE(std::max(column.ContentMaxXUnfrozen, column.ContentMaxXHeadersIdeal), column.WorkMaxX + 0.5f);
    }
    const float row = 18.0f;
    EXPECT_GE(table->InnerClipRect.GetHeight(), 9 * row); // a header and at least eight rows

    ImGuiWindow* settings = active_window_named(ui, "##settings_inner_scroll");
    ASSERT_NE(settings, nullptr);
    EXPECT_LE(settings->ContentSize.y, settings->Size.y); // nothing to scroll to
}

// The tab body's colour is the frame's clear, so the body paints no fill: the panels
// and sections inside are of its colour and paint none either, and the window's own
// colour is painted only above the body (from the screen's top, between the bars).
// Each layer costs a software renderer: nested backgrounds once filled this screen
// four times over, and even one fill of it cost more than the rest of the tab.
TEST(EditorFrameCost, TheBodyIsTheClearAndOnlyItsContentIsFilled)
{
    OneStrategyScreen screen(ImVec2(1600, 900));
    screen.strategy.show_s = true; // the script pane as well as the settings
    screen.strategy.blocks = {tagged(BlockType::WAIT, 1), tagged(BlockType::CMD, 2), tagged(BlockType::IF, 3)};
    for (int i = 0; i < 60; ++i) {
        LogEntry e;
        e.text = "line number " + std::to_string(i);
        e.segments = {{e.text, {1, 1, 1, 1}}};
        screen.strategy.run_log.push_back(e);
    }
    BinanceClient client; // the orders table and the statistics
    screen.show(4, &client);
    const ImDrawData* data = screen.ui.draw_data();
    const ImGuiWindow* workspace = screen.ui.find_window("##NC_Workspace");
    const ImGuiWindow* body = active_window_named(screen.ui, "##TabBody");
    ASSERT_NE(workspace, nullptr);
    ASSERT_NE(body, nullptr);
    const ImRect area = workspace->Rect(), inside = body->Rect();
    EXPECT_LT(covered_pixels(data, inside), 0.3 * inside.GetWidth() * inside.GetHeight());
    const ImU32 body_colour = ImGui::ColorConvertFloat4ToU32(UIStyle::global.child_bg);
    EXPECT_TRUE(vertices_of(data, body_colour).IsInverted()) << "the body's colour is the clear's";

    // What shows is unchanged: the window's colour above the body, the body's below,
    // to the screen's bottom right.
    ASSERT_TRUE(screen.backdrop.has_value());
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(*screen.backdrop), body_colour);
    EXPECT_EQ(inside.Max.x, 1600);
    EXPECT_EQ(inside.Max.y, 900);
    const ImRect strip = vertices_of(data, ImGui::ColorConvertFloat4ToU32(ImVec4(0.106f, 0.114f, 0.137f, 1)));
    EXPECT_EQ(strip.Min.x, area.Min.x);
    EXPECT_EQ(strip.Min.y, 0);
    EXPECT_EQ(strip.Max.x, area.Max.x);
    EXPECT_EQ(strip.Max.y, body->Pos.y);
}

// With no strategy there is no body: the frame is cleared to the page's colour.
TEST(EditorFrameCost, NoBodyNoBackdrop)
{
    OneStrategyScreen screen(ImVec2(1600, 900));
    screen.editor.strategies.clear();
    NodeChainEditorView view(screen.editor, {});
    screen.ui.frames(2, [&] { view.render(nullptr, screen.state); });
    EXPECT_FALSE(view.backdrop().has_value());
}

// A 63-character title ends before the toolbar; in a crowded bar every running tab
// keeps its dot inside its own tab.
TEST_F(EditorViewTest, LongTitlesEndBeforeTheToolbarAndKeepTheRunningDot)
{
    strategy("A").title = std::string(63, 'W');
    for (int i = 0; i < 10; ++i) {
        AlgoWindow w;
        w.title = std::string(60, 'M') + std::to_string(i);
        w.running = i % 2 == 0;
        editor.strategies.push_back(w);
    }
    strategy(std::string(63, 'W').c_str()).running = true;
    state.selected_strategy = std::string(63, 'W');
    editor.select_tab = true;
    frames(3);

    ImGuiWindow* header = window_named("##NC_header");
    ASSERT_NE(header, nullptr);
    const float tools_x = header->Pos.x + header->Size.x - (8 * 24 + 7 * 4 + 12) - 6;
    EXPECT_TRUE(text_between(ui, header, header->Pos.x, tools_x));
    EXPECT_FALSE(text_between(ui, header, tools_x, header->Pos.x + header->Size.x));

    ImGuiTabBar* bar = tab_bar();
    ImGuiWindow* workspace = ui.find_window("##NC_Workspace");
    const ImU32 green = IM_COL32(46, 204, 113, 255);
    std::set<int> tabs_with_dots;
    int stray = 0;
    for (const ImDrawVert& v : workspace->DrawList->VtxBuffer) {
        if (v.col != green)
            continue;
        int inside = -1;
        for (int t = 0; t < bar->Tabs.Size; ++t) {
            const float left = bar->BarRect.Min.x + bar->Tabs[t].Offset;
            if (v.pos.x >= left && v.pos.x <= left + bar->Tabs[t].Width)
                inside = t;
        }
        if (inside < 0)
            ++stray;
        else
            tabs_with_dots.insert(inside);
    }
    EXPECT_EQ(stray, 0);
    EXPECT_EQ(tabs_with_dots.size(), 6u); // the five running copies and the first
}

// In a narrow column the canvas and the settings pane scroll sideways.
TEST(EditorNarrowColumn, CanvasAndSettingsScrollSideways)
{
    OneStrategyScreen screen(ImVec2(420, 700));
    AlgoBlock condition; // IF CURRENT PRICE > ORDER PRICE: wider than the column
    condition.type = BlockType::IF;
    screen.strategy.blocks = {condition};
    screen.show(3);
    for (const char* name : {"##canvas_scroll", "##settings_inner_scroll"}) {
        ImGuiWindow* pane = active_window_named(screen.ui, name);
        ASSERT_NE(pane, nullptr) << name;
        EXPECT_TRUE(pane->ScrollbarX) << name;
    }
}

// The script pane follows every edit of the blocks (its lines are remade from them).
TEST_F(EditorViewTest, ScriptPaneFollowsBlockEdits)
{
    strategy("A").show_s = true;
    frames(2);
    ImGuiWindow* pane = window_named("##script_part");
    ASSERT_NE(pane, nullptr);
    const float before = pane->ContentSize.y;
    view.confirm_delete_block(strategy("A").id, {0});
    frames(2);
    EXPECT_EQ(strategy("A").blocks.size(), 2u);
    EXPECT_LT(window_named("##script_part")->ContentSize.y, before);
}

namespace {

// Every control of a running or a locked strategy that cannot act says why on hover:
// the block toolbar, the blocks' controls, the settings and the order filter.
TEST_F(EditorViewTest, EveryDisabledControlSaysWhyOnHover)
{
    AlgoBlock signal;
    signal.type = BlockType::SIGNAL;
    AlgoBlock cmd;
    cmd.type = BlockType::CMD;
    strategy("A").blocks = {signal, cmd, tagged(BlockType::WAIT, 1)};
    strategy("A").show_set = true;
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "locked");
        strategy("A").running = running;
        strategy("A").locked = !running;
        const HoverSweep sweep =
            sweep_hover(ui, ImRect(0, 0, 1280, 800), 8.0f, [this] { view.render(nullptr, state); });
        EXPECT_GE(sweep.disabled_count(), 20); // toolbar, settings, blocks and filter
        for (const ImVec2& at : sweep.silent_disabled())
            ADD_FAILURE() << "a disabled control at " << at.x << ", " << at.y << " says nothing";
    }
}

} // namespace

namespace {

// In the settings of a stopped strategy every checkbox says what it does, and the
// order budget's unit, idle while the strategy budget is off, says why.
TEST_F(EditorViewTest, SettingsCheckboxesSayWhatTheyDo)
{
    strategy("A").show_set = true;
    strategy("A").sb_a = false;
    draw();
    ImGuiWindow* settings = window_named("##settings_inner_scroll");
    ASSERT_NE(settings, nullptr);
    const HoverSweep sweep = sweep_hover(ui, settings->Rect(), 6.0f, [this] { view.render(nullptr, state); });
    for (const char* id : {"##strat_budget_active", "##order_budget_active", "##start_at_active", "##stop_at_active"}) {
        SCOPED_TRACE(id);
        const auto found = sweep.controls.find(ImHashStr(id, 0, settings->ID));
        ASSERT_NE(found, sweep.controls.end());
        EXPECT_FALSE(found->second.disabled);
        EXPECT_TRUE(found->second.always_tooltip);
    }
    EXPECT_EQ(sweep.disabled_count(), 1); // the order budget's unit
    EXPECT_TRUE(sweep.silent_disabled().empty());
}

} // namespace

// A strategies file damaged one way per row: every strategy loads, the damage is said
// and keeps its strategy (only it) from starting, and what would run is the same
// whether or not its tab was ever drawn.
TEST(EditorDamagedFile, EveryStrategyLoadsAndRunsOnlyWhatTheWindowShows)
{
    using nlohmann::json;
    const auto script = [](const json& blocks) { return "\n-- METADATA: " + json{{"blocks", blocks}}.dump() + "\n"; };
    // A block as the script generator writes it (every key), with `members` in their place.
    const auto block = [](BlockType type, const json& members) {
        AlgoBlock b;
        b.type = type;
        json j = block_to_json(b);
        j.update(members);
        return j;
    };
    const json buy_value = block(BlockType::SIGNAL, {{"s_t", 1}, {"s_a_t", 1}, {"s_a_v", 0.001}});
    const auto strategy = [&](const char* title, json more = json::object()) {
        json s = stored_strategy({{"title", title},
                                  {"ticker", "BTCUSDT"},
                                  {"side", 1},
                                  {"l_f_i", 3},
                                  {"show_set", true},
                                  {"show_s", true},
                                  {"script", script(json::array({buy_value}))}});
        s.update(more);
        return s;
    };
    struct Row {
        const char* what;
        json list;
        const char* damaged;       // the one strategy that may not run ("" none)
        const char* notice;        // among the notices ("" none at all)
        const char* never_scripted; // in no script of it, drawn or not ("" none)
    };
    const Row rows[] = {
        {"a wrong type early, valid ones after",
         json::array({strategy("A"), strategy("B", {{"sb_a", true}, {"sb_v", "abc"}}), strategy("C"), strategy("D")}),
         "B", "Strategy 2 \"B\": STRAT BUDGET: the file holds abc, not a number", ""},
        {"a damaged block",
         json::array({strategy("A", {{"script", script(json::array(
                                                  {buy_value, block(BlockType::CMD, {{"c_t", "x"}})}))}}),
                      strategy("B")}),
         "A", "Strategy 1 \"A\": CMD block 2: command: the file holds x, not a number", "cmd('RUN'"},
        {"SIGNAL kind out of range in a BUY strategy",
         json::array({strategy("A", {{"script", script(json::array({block(BlockType::SIGNAL, {{"s_t", 7}})}))}})}),
         "A", "SIGNAL block 1: kind: the file holds 7, outside its list (0 to 2)", "order("},
        {"CMD command out of range",
         json::array({strategy("A", {{"script", script(json::array({block(BlockType::CMD, {{"c_t", 5}})}))}})}),
         "A", "CMD block 1: command: the file holds 5", "cmd('RUN'"},
        {"a variable whose value and text disagree",
         json::array({strategy("A", {{"vars", {{{"n", "amt"}, {"v", 0.002}, {"nd", true}, {"vb", "0.0001"}}}}})}),
         "A", "Variable amt: the file holds the text 0.0001 with the value 0.002", ""},
        {"an order budget in % without a strategy budget",
         json::array({strategy("A", {{"sb_a", false}, {"ob_a", true}, {"ob_u", 0}, {"ob_v", 10}})}), "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir tmp;
        StrategyFiles files(tmp.dir(), "KEY", [](const std::string&) { return true; });
        ASSERT_TRUE(files.save_strategies("paper", stored_strategies_text(row.list)));
        HeadlessImGui ui;
        global_scale = 1.0f;
        NodeChainEditor editor;
        editor.files = &files;
        editor.ensure_loaded_for_account("paper", {"BTCUSDT"});
        ASSERT_EQ(editor.strategies.size(), row.list.size());
        std::string notices;
        for (const std::string& n : editor.load_notices)
            notices += n + "\n";
        if (*row.notice == '\0')
            EXPECT_TRUE(editor.load_notices.empty()) << notices;
        else
            EXPECT_NE(notices.find(row.notice), std::string::npos) << notices;

        std::vector<std::string> before;
        for (const AlgoWindow& w : editor.strategies) {
            before.push_back(ScriptGenerator::generate(w.blocks, w));
            EXPECT_EQ(run_verdict(w, editor.strategies) == RunVerdict::DamagedValue, w.title == row.damaged) << w.title;
        }
        // Every tab drawn, with its settings and script panes.
        AppState state;
        NodeChainEditorView view(editor, {});
        for (const AlgoWindow& w : std::vector<AlgoWindow>(editor.strategies)) {
            state.selected_strategy = w.title;
            editor.select_tab = true;
            ui.frames(3, [&] { view.render(nullptr, state); });
        }
        for (size_t i = 0; i < editor.strategies.size(); ++i) {
            const AlgoWindow& w = editor.strategies[i];
            EXPECT_EQ(ScriptGenerator::generate(w.blocks, w), before[i]) << w.title;
            if (*row.never_scripted != '\0' && w.title == row.damaged) {
                EXPECT_EQ(before[i].substr(0, before[i].find("-- METADATA")).find(row.never_scripted),
                          std::string::npos)
                    << before[i];
            }
        }
    }
}

// The selected tab's title (kept in app_state.txt) names a strategy of the account: the
// default strategy of no account (data.bin could not be read) and the stand-in of a
// strategies file that could not be read neither change it nor use up the selection,
// which the account's own list then takes.
TEST(EditorSelectedTitle, OnlyAnAccountsOwnListTakesOrChangesIt)
{
    using nlohmann::json;
    TempDir tmp;
    StrategyFiles files(tmp.dir(), "KEY", [](const std::string&) { return true; });
    HeadlessImGui ui;
    global_scale = 1.0f;
    NodeChainEditor editor;
    editor.files = &files;
    NodeChainEditorView view(editor, {});
    AppState state;
    state.selected_strategy = "MINE";
    const auto shown = [&] {
        ui.frames(3, [&] { view.render(nullptr, state); });
        return state.selected_strategy;
    };

    editor.ensure_loaded_for_account("", {"BTCUSDT"}); // no account
    ASSERT_EQ(editor.strategies.size(), 1u);
    EXPECT_EQ(shown(), "MINE");

    std::filesystem::create_directories(tmp.path() / "strategies/strategies_paper.bin"); // not readable
    editor.ensure_loaded_for_account("paper", {"BTCUSDT"});
    ASSERT_EQ(editor.strategies[0].title, NodeChainEditor::kFileNotReadTitle);
    EXPECT_EQ(shown(), "MINE");

    ASSERT_TRUE(files.save_strategies("live", stored_strategies_text(json::array(
                                                  {{{"title", "OTHER"}, {"strategy_id", 1}},
                                                   {{"title", "MINE"}, {"strategy_id", 2}}}))));
    editor.ensure_loaded_for_account("live", {"BTCUSDT"});
    EXPECT_EQ(shown(), "MINE"); // its tab is the one open (the first, OTHER, would say so)
    EXPECT_FALSE(editor.select_tab);
}
