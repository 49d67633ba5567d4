// Composition root: the process-wide objects in their order, start-up, the frame
// loop and the ordered shutdown. Everything here runs on the UI thread.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "advice/advice_model.h"
#include "exchange/binance_client.h"
#include "exchange/symbol_rules.h"
#include "core/accounts.h"
#include "core/atomic_file.h"
#include "app/active_account.h"
#include "core/app_state.h"
#include "core/data_folder_guard.h"
#include "core/process_end.h"
#include "app/chart_switch.h"
#include "app/frame_pacer.h"
#include "app/home_guard.h"
#include "app/key_input.h"
#include "app/present_frame.h"
#include "ui/confirm_dialog.h"
#include "ui/resources.h"
#include "app/side_bar.h"
#include "ui/textures.h"
#include "ui/ui_style.h"
#include "prism/prism_bridge.h"
#include "strategy/signal_source.h"
#include "strategy/strategy_executor.h"
#include "strategy/strategy_market.h"
#include "strategy/strategy_order_callback.h"
#include "windows/accounts/accounts_window.h"
#include "windows/market/ai_panel.h"
#include "windows/market/chart_view.h"
#include "windows/market/market_tab_layout.h"
#include "windows/market/market_window.h"
#include "windows/market/order_book_view.h"
#include "windows/market/portfolio_window.h"
#include "windows/market/price_decimals.h"
#include "windows/market/ticker_bar.h"
#include "windows/market/trading_desk.h"
#include "windows/prism/prism_settings_window.h"
#include "windows/prism/prism_window.h"
#include "windows/strategy/node_chain_editor_view.h"
#include "windows/world/world_window.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// ---- Process-wide objects, in construction order --------------------------------
// One translation unit defines them, so they are constructed top to bottom before
// main runs. The accounts cache (core/accounts.cpp) is constant-initialised and so
// usable before any of them.
// First of all, the data folder: a second copy started on a folder in use ends
// here, before any object below reads a file of it or writes one (the accounts
// window keeps a damaged data.bin aside while it is constructed).
HomeLock home_lock = take_home_or_exit();
BinanceClient binance; // starts its worker pool of 4 threads
ChartViewer chart_viewer;
OrderBook order_book;
SideBar side_bar; // constant-initialised: all zero, no constructor runs
WorldWindow world_window; // starts the map download on its loader thread
AppState app_state;
PrismBridge g_prism; // the signal engine; no thread runs until init_bare
// g_lua, node_chain_editor and strategy_executor are defined in strategy/; the
// strategies reach the client and the signal engine through these two.
BinanceStrategyMarket strategy_market(binance);
PrismSignalSource strategy_signals(g_prism);
TickerBar ticker_bar;
PortfolioWindow portfolio_window;
void end_active_session(); // the accounts window's removal of the active account
StrategiesWindow strategies_window; // the trading desk
// Tab 5: reads data.bin while the process-wide objects are constructed.
SettingsWindow settings_window(AccountsDeps{
    .load_accounts = [] { return LoadAccountsEncrypted(); },
    .save_accounts = [](const std::vector<Account>& l) { return SaveAccountsEncrypted(l); },
    .save_app_state = [](const AppState& s) { SaveAppState(s); },
    .end_active_session = [] { end_active_session(); },
    .create_testnet_file = [](const std::string& name) { binance.create_initial_testnet_file(name); },
    .file_damage = [] { return AccountsFileDamageFound(); },
});
PrismWindow prism_window;                // tab 2: the signals window
PrismSettingsWindow g_prism_settings;    // tab 2: the parameters window

// Process-wide UI state owned by main.
bool reset_view = true;               // the chart must fit its view again
std::atomic<bool> is_syncing{false};  // a symbol or interval change is being handed to the client
MarketWindow market_window;           // tab 0: the "Market Chart" window and its view state
AdviceModel advice_model;             // the data folder's advice.gguf, loaded at start-up
ControlPanel ai_panel;                // tab 0, only with a model file: the AI advice panel

// Symbol and interval changes from the chart header and the ticker bar, and the
// chart's request for older history.
ChartSwitch chart_switch(app_state, reset_view, is_syncing,
                         ChartSwitchDeps{
                             .save_app_state = [](const AppState& s) { SaveAppState(s); },
                             .load_accounts = [] { return LoadAccountsEncrypted(); },
                             .save_accounts = [](const std::vector<Account>& l) { return SaveAccountsEncrypted(l); },
                             .start_detached = [](std::function<void()> t) { return binance.start_background(std::move(t)); },
                             .chart_selection = [] { return binance.chart_selection(); },
                             .sync_history = [](const std::string& s, const std::string& i) { binance.sync_history(s, i); },
                             .load_more_history_left = [](unsigned n) { return binance.request_older_history(n); },
                             .is_valid_symbol = [](const std::string& s) { return SymbolRules::is_valid_symbol(s); },
                             .is_valid_interval = [](const std::string& i) { return SymbolRules::is_valid_interval(i); },
                         });
void change_interval(const std::string& interval) { chart_switch.change_interval(interval); }
void on_symbol_change(const std::string& symbol) { chart_switch.on_symbol_change(symbol); }
void on_chart_scroll_left() { chart_switch.on_chart_scroll_left(); }

namespace {

// Copies an account's per-account settings into AppState (the first step of applying it).
void apply_account_settings(const Account& account) { CopyAccountSettingsToAppState(account, app_state); }

// Start-up: the client's chart and watch list follow AppState, with or without an
// account (the client's own default interval is not the application's). No other
// thread reads them yet: the network thread starts later. A selection the client
// cannot use falls back to its defaults, and AppState shows what the chart shows.
void hand_selection_to_client()
{
    binance.set_chart_selection(app_state.symbol, app_state.interval);
    std::tie(app_state.symbol, app_state.interval) = binance.chart_selection();
    binance.set_watch_list(app_state.watch_list);
}

// Start-up: makes the account the active one (the selection follows it through
// hand_selection_to_client).
void apply_account(const Account& account)
{
    apply_account_settings(account);
    binance.set_account(account);
}

// The name of the active account's files; "default" without an account.
std::string active_account_name(const std::vector<Account>& accounts)
{
    const int i = app_state.active_account;
    return i >= 0 && i < static_cast<int>(accounts.size()) ? accounts[i].name : "default";
}

// The parameters window hands saved values to the running engine through these.
PrismSettings::EngineLink prism_engine_link()
{
    return PrismSettings::EngineLink{
        .base_config = [] { return g_prism.config; },
        // The bridge hands them on off the UI thread, to the symbols the engine follows.
        .apply = [](Prism::EngineParams params) { g_prism.set_params(std::move(params)); },
    };
}


// The body of the network thread: the start-up bootstrap and history on a thread of
// their own, the stream at once.
void network_thread_main()
{
    binance.start_up();
    binance.run();
}

// Makes the strategy editor hold the account's strategies (stopping those of the
// account they replace).
void load_strategies_of(const std::string& account, const std::vector<std::string>& watch_list)
{
    strategy_executor.follow_account(account, watch_list, [](const auto& pairs) {
        binance.migrate_order_strategy_ids(pairs);
    });
}

// Copies AppState's per-account settings back into accounts[index] and saves the list.
void store_account(std::vector<Account>& accounts, int index)
{
    if (index < 0 || index >= static_cast<int>(accounts.size()))
        return;
    CopyAppStateSettingsToAccount(app_state, accounts[index]);
    SaveAccountsEncrypted(accounts);
}

bool valid_account_index(const std::vector<Account>& accounts, int index)
{
    return index >= 0 && index < static_cast<int>(accounts.size());
}

// Which account AppState's per-account settings belong to (see ActiveAccountTracker).
ActiveAccountTracker account_seen_last;

// Frame loop: runs only in the frame in which AppState's account changed (its
// index, or the account at the index after the active one was removed). The one
// place that hands an account to the client: one switch, one set_account.
void switch_account_if_changed()
{
    // The window's list: current after every change of the list, and no copy per frame.
    if (!account_seen_last.switch_needed(settings_window.model.accounts, app_state.active_account))
        return;
    std::vector<Account> accounts = LoadAccountsEncrypted();
    const AccountSwitchPlan plan = account_seen_last.switch_to(accounts, app_state.active_account);
    if (plan.store >= 0)
        store_account(accounts, plan.store);
    if (plan.account_changed)
        strategy_executor.stop_all_strategies(); // none may place an order for the next account
    if (plan.apply >= 0) {
        const Account& account = accounts[plan.apply];
        apply_account_settings(account);
        binance.set_account(account);
        binance.sync_history(app_state.symbol, app_state.interval);
    } else if (plan.account_changed) {
        end_active_session();
    }
    if (plan.account_changed)
        g_prism_settings.reload_for_account(active_account_name(accounts), app_state.watch_list);
}

} // namespace

// Ends the client's account's session: its running strategies stop (END lines),
// its paper state and order tags are written, the client forgets its keys and its
// state, and the editor lets go of its strategies, whose saves are on disk when
// this returns. Called while the account is still in the list (a removal asks for
// it first), so every last save is written as that account's own file; nothing is
// written for it afterwards. Nothing when the client has no account.
void end_active_session()
{
    if (binance.account_name().empty())
        return;
    strategy_executor.stop_all_strategies();
    binance.save_offline_data();
    binance.set_account(Account{});
    // After the client's orders are gone: the migration of the next strategies
    // cannot touch the removed account's orders.
    load_strategies_of("", app_state.watch_list);
    node_chain_editor.flush();
}

namespace {

// Autosave and shutdown: the settings go into the account they belong to, never
// into another one that took its index.
void store_active_account()
{
    std::vector<Account> accounts = LoadAccountsEncrypted();
    const int target = account_seen_last.store_target(accounts, app_state.active_account);
    if (target >= 0)
        store_account(accounts, target);
}

// What start-up could not read whole: a damaged app_state.txt (read as far as it
// goes and kept aside), and an app_state.txt or data.bin that is there but cannot be
// read (never written over). Said once, in one notice.
void show_start_notice()
{
    std::vector<std::pair<std::string, std::string>> found; // title, words
    const AppStateFileDamage& layout = AppStateDamageFound();
    if (std::string text = AppStateDamageText(layout, LoadAccountsEncrypted()); !text.empty())
        found.emplace_back(AppStateDamageTitle(layout), std::move(text));
    if (const AccountsFileDamage accounts = AccountsFileDamageFound(); !accounts.unreadable.empty())
        found.emplace_back("ACCOUNTS FILE NOT READ", accounts_damage_text(accounts));
    if (found.empty())
        return;
    WinUI::ConfirmDialog::Params notice;
    notice.title = found.size() == 1 ? found.front().first : "FILES NOT READ";
    for (const auto& [title, text] : found)
        notice.message += (notice.message.empty() ? "" : "\n\n") + text;
    notice.confirm_label = "OK";
    notice.cancel_label = ""; // a notice: one button
    WinUI::ConfirmDialog::instance().show(notice);
}

// The data folder replaced while the program runs (moved away, a copy put at its
// path): no save goes there any more (DataFolderGuard), and the window says so,
// each time it happens (moved back, saving goes on, and may be lost again).
void show_folder_notice_when_lost()
{
    if (!DataFolderGuard::take_unsaid_loss())
        return;
    WinUI::ConfirmDialog::Params notice;
    notice.title = DataFolderGuard::kNoticeTitle;
    notice.message = DataFolderGuard::notice_text();
    notice.confirm_label = "OK";
    notice.cancel_label = ""; // a notice: one button
    WinUI::ConfirmDialog::instance().show(notice);
}

// The layout's saves refused (what would be written does not read back as written):
// the window says so once, not only standard error, when no question is open.
void show_layout_notice_when_refused()
{
    if (WinUI::ConfirmDialog::instance().open || !TakeUnsaidAppStateSaveRefusal())
        return;
    WinUI::ConfirmDialog::Params notice;
    notice.title = kAppStateSaveRefusalTitle;
    notice.message = AppStateSaveRefusalText();
    notice.confirm_label = "OK";
    notice.cancel_label = ""; // a notice: one button
    WinUI::ConfirmDialog::instance().show(notice);
}

// The 28 icons of the resource pack, in load order; the ids index `icons` in main.
enum Icon {
    kIconLogo, kIconLogoBig,
    kIconPortfolio, kIconCharts, kIconFeed, kIconSchema, kIconPrism, kIconAi, kIconSettings, kIconGlobe,
    kIconExit,
    kIconSignal, kIconWait, kIconCmd, kIconIf, kIconCopy, kIconDuplicate, kIconLock, kIconDel, kIconIn,
    kIconOut, kIconEditorSettings, kIconCode, kIconVar,
    kIconObAll, kIconObBid, kIconObAsk,
    kIconLoading,
    kIconCount
};
constexpr const char* kIconNames[kIconCount] = {
    "logo.png", "logo_big.png",
    "b_portfolio.png", "b_charts.png", "b_feed.png", "b_schema.png", "b_prism.png", "b_ai.png", "b_settings.png",
    "b_globe.png", "b_exit.png",
    "i_signal.png", "i_wait.png", "i_cmd.png", "i_if.png", "i_copy.png", "i_duplicate.png", "i_lock.png",
    "i_del.png", "i_in.png", "i_out.png", "i_settings.png", "i_code.png", "i_var.png",
    "i_ob_all.png", "i_ob_bid.png", "i_ob_ask.png",
    "loading.png",
};

// Makes a texture of the named icon of the pack; on failure `texture` stays as it was (0).
bool load_icon_texture(const char* name, uint32_t& texture, int& width, int& height)
{
    std::size_t size = 0;
    const unsigned char* bytes = ResourceManager::Get().GetResource(name, size);
    return bytes && LoadTextureFromMemory(bytes, size, texture, width, height);
}

// Start-up cannot open its window: one line on standard error naming what failed,
// with the window library's own reason, and the process ends with status 255.
[[noreturn]] void window_start_failed(const char* what)
{
    const char* reason = nullptr;
    glfwGetError(&reason);
    std::fprintf(stderr, "zelkmar: cannot start: %s (%s)\n", what, reason && *reason ? reason : "no reason given");
    glfwTerminate();
    end_process(255);
}

} // namespace

int main()
{
    // A library that ends the process (the window library, when the display goes
    // away) must not destroy the process-wide objects under their running threads.
    end_process_on_library_exit();

    // The data directory is resolved once, now: a binary replaced while it runs
    // keeps saving beside the one that was started. An interrupted save of an
    // earlier run may have left its temporary files there.
    AtomicFile::remove_stale_temp_files(GetExeDirectory(), {"app_state.txt", "data.bin", "prism.bin"});

    // 1-3: restore the UI state and make sure the accounts cache is filled.
    LoadAppState(app_state);
    LoadAccountsEncrypted();
    side_bar.active_tab = app_state.active_tab;

    // 4-6: the window.
    if (!glfwInit())
        window_start_failed("the window system could not be initialised");
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    global_scale = 1.0f;
    AdjustAppStateToScale(app_state, 1.0f);
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
        window_start_failed("no monitor was found");
    const int display_refresh_hz = mode->refreshRate;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window =
        glfwCreateWindow(mode->width, mode->height, "Zelkmar - Intelligent Varnolux", monitor, nullptr);
    if (!window)
        window_start_failed("the full-screen window with an OpenGL 3.3 context could not be created");
    glfwMakeContextCurrent(window);
    glfwMaximizeWindow(window);
    glfwSwapInterval(1);

    // 7: GLEW; a failure is not reported.
    glewExperimental = GL_TRUE;
    glewInit();

    // 8-12: the GUI library, the resource pack, the font, the style and the backends.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    ResourceManager::Get().Load(GetExeDirectory() + "resources.dat"); // without it: default font, no icons
    {
        // The resource cache keeps the font bytes until exit; the atlas is not given them to own.
        std::size_t font_size = 0;
        const unsigned char* font = ResourceManager::Get().GetResource("JetBrainsMono-Regular.ttf", font_size);
        io.FontDefault = UIStyle::add_app_font(io.Fonts, font, font_size, global_scale);
    }
    io.FontGlobalScale = 1.0f;
    UIStyle::apply_theme(global_scale);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    install_key_input(window); // between the window's key callbacks and the GUI's
    ImGui_ImplOpenGL3_Init("#version 330");

    // 13: the 28 icons (id 0: not loaded), handed to their receivers.
    uint32_t icons[kIconCount] = {};
    int icon_w = 0, icon_h = 0; // shared by all loads: ends as the size of "loading.png"
    for (int i = 0; i < kIconCount; ++i)
        load_icon_texture(kIconNames[i], icons[i], icon_w, icon_h);
    side_bar.tex_logo = icons[kIconLogo];
    side_bar.tex_portfolio = icons[kIconPortfolio];
    side_bar.tex_charts = icons[kIconCharts];
    side_bar.tex_feed = icons[kIconFeed];
    side_bar.tex_schema = icons[kIconSchema];
    side_bar.tex_prism = icons[kIconPrism];
    side_bar.tex_ai = icons[kIconAi];
    side_bar.tex_globe = icons[kIconGlobe];
    side_bar.tex_settings = icons[kIconSettings];
    side_bar.tex_exit = icons[kIconExit];
    side_bar.tex_logo_big = icons[kIconLogoBig];
    market_window.icon_all = icons[kIconObAll];
    market_window.icon_bid = icons[kIconObBid];
    market_window.icon_ask = icons[kIconObAsk];
    order_book.loading_tex = icons[kIconLoading]; // the last load: icon_w and icon_h are its size
    order_book.loading_tex_w = icon_w;
    order_book.loading_tex_h = icon_h;
    ticker_bar.loading_strip = {icons[kIconLoading], icon_w, icon_h};
    portfolio_window.loading_strip = ticker_bar.loading_strip;
    market_window.loading_strip = ticker_bar.loading_strip;
    ai_panel.loading_strip = ticker_bar.loading_strip;
    prism_window.loading_tex = icons[kIconLoading];
    prism_window.loading_tex_w = icon_w;
    prism_window.loading_tex_h = icon_h;
    world_window.loading_tex = icons[kIconLoading];
    world_window.loading_tex_w = icon_w;
    world_window.loading_tex_h = icon_h;
    node_chain_editor_view.set_textures(icons[kIconSignal], icons[kIconWait], icons[kIconCmd], icons[kIconIf],
                                        icons[kIconCopy], icons[kIconDuplicate], icons[kIconLock], icons[kIconDel],
                                        icons[kIconIn], icons[kIconOut], icons[kIconEditorSettings],
                                        icons[kIconCode], icons[kIconVar]);

    // 14: apply the active account.
    {
        std::vector<Account> accounts = LoadAccountsEncrypted();
        if (valid_account_index(accounts, app_state.active_account))
            apply_account(accounts[app_state.active_account]);
    }
    hand_selection_to_client(); // with or without an account

    // 15: the Lua engine with its order callback; the client wakes the execution
    // thread and clears strategies' order variables.
    g_lua.set_signal_source(&strategy_signals);
    g_lua.init();
    // The order callback runs inside a script run of an execution pass, which holds
    // the strategy list guard.
    g_lua.set_order_callback(order_callback_for(strategy_market, node_chain_editor.strategies));
    // Orders are charged at the live price they trade at, read when each is placed.
    g_lua.set_price_callback(price_callback_for(strategy_market));
    // A strategies save is written once the account file holds what was asked of it
    // before the save's copy: the remaining budgets it holds never count a sale the
    // account's file does not hold.
    node_chain_editor.save_barrier = [] {
        const uint64_t mark = strategy_market.save_mark();
        return std::function<void()>([mark] { strategy_market.await_saved_through(mark); });
    };
    binance.hooks.notify_data_changed = [] { strategy_executor.notify_data_changed(); };
    binance.hooks.clear_order_var = [](const std::string& name, int64_t id) { g_lua.clear_order_var(name, id); };

    // 16: the signal engine on the watch list (its I/O thread starts later, from the client).
    g_prism.init_bare(app_state.watch_list);
    binance.candle_store = &g_prism.store;
    binance.hooks.bootstrap_symbol = [](const std::string& symbol, const KlineFetcher& fetch) {
        return g_prism.sync_bootstrap_symbol(symbol, fetch);
    };
    binance.hooks.start_signal_io = [](const KlineFetcher& fetch) { g_prism.start_io(fetch); };
    ticker_bar.on_watchlist_changed = [](const std::vector<std::string>& symbols) { g_prism.set_watchlist(symbols); };
    binance.hooks.enqueue_1m_candle = [](const std::string& symbol, double open, double high, double low,
                                         double close, double volume, int64_t close_ms) {
        g_prism.enqueue_1m_candle(symbol, open, high, low, close, volume, close_ms);
    };
    // 17: the signals window's subscription; the active account's saved parameters,
    // shown and handed to the engine.
    prism_window.init(g_prism.engine.get(), &g_prism.barman);
    if (g_prism.engine)
        g_prism_settings.model.engine = prism_engine_link();
    g_prism_settings.init(active_account_name(LoadAccountsEncrypted()), app_state.watch_list);

    // The advice model, when the data folder has one, loads on its own thread.
    advice_model.start(GetExeDirectory());

    // 18: the network thread.
    std::thread network_thread(network_thread_main);

    // 19: loop state.
    bool exit_requested = false;
    double last_autosave = glfwGetTime();
    account_seen_last.remember(LoadAccountsEncrypted(), app_state.active_account);
    int tab_seen_last = side_bar.active_tab;
    binance.set_ob_active(tab_seen_last == 0);
    // 20: the strategy execution thread; stopping all strategies saves them.
    node_chain_editor.ui_scale = global_scale;
    strategy_executor.set_saver([] { node_chain_editor.save(); });
    strategy_executor.start_execution_thread(strategy_market);
    const MarketWindowActions market_actions{change_interval, on_chart_scroll_left,
                                             [](const AppState& state) { SaveAppState(state); }};
    const DeskActions desk_actions{
        .run_toggled = [](AlgoWindow& s, bool run) { strategy_executor.on_strategy_run_toggled(s, run); },
        .stop_held = [](AlgoWindow& s) { strategy_executor.hold_stop(s); },
        .ensure_loaded = [](const std::string& account, const std::vector<std::string>& watch_list) {
            load_strategies_of(account, watch_list);
        },
        .accounts_exist = [] { return !settings_window.model.accounts.empty(); },
    };

    show_start_notice();

    EditorActions editor_actions;
    editor_actions.run_toggled = desk_actions.run_toggled;
    editor_actions.stop_held = desk_actions.stop_held;
    editor_actions.ensure_loaded = desk_actions.ensure_loaded;
    editor_actions.recompile = [](AlgoWindow& s) { strategy_executor.recompile(s); };
    node_chain_editor_view.set_actions(editor_actions);

    // Where the display ignores the swap interval, the loop waits out each refresh itself.
    FramePacer frame_pacer(display_refresh_hz);
    while (!glfwWindowShouldClose(window)) {
        // 1: events and a new frame.
        frame_pacer.frame_begins(FramePacer::Clock::now());
        deliver_held_key_input(window);
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();

        // 2: the side bar.
        exit_requested = false;
        side_bar.render(exit_requested);
        if (exit_requested) {
            strategy_executor.stop_all_strategies();
            glfwSetWindowShouldClose(window, GLFW_TRUE); // the loop ends after this frame
        }

        // 3: tab change.
        if (side_bar.active_tab != tab_seen_last) {
            binance.set_ob_active(side_bar.active_tab == 0);
            tab_seen_last = side_bar.active_tab;
        }

        // 4: account switch.
        switch_account_if_changed();
        // Parameter rows follow the watch list (the ticker bar hands it to the engine).
        g_prism_settings.set_symbols(app_state.watch_list);

        // 5: the ticker bar, on every tab. It shows the account's balance, so a live
        // account's failed reads are asked again while it is drawn.
        binance.retry_account_reads_if_due();
        // History that an outage kept from the chart and the candle store, on every
        // tab (the signal engine reads the store whatever is shown).
        binance.retry_history_if_due();
        ticker_bar.render(binance, app_state, on_symbol_change);

        // 6: the strategy editor holds the client's account's strategies.
        load_strategies_of(binance.account_name(), app_state.watch_list);

        // 7: the selected tab.
        switch (side_bar.active_tab) {
        case 0:
            market_window.render(binance, app_state, chart_viewer, order_book, reset_view, market_actions);
            strategies_window.render(binance, app_state, node_chain_editor, desk_actions);
            ai_panel.render(
                PanelChart{
                    .symbol = market_window.feed.symbol,
                    .interval = market_window.feed.interval,
                    .price = MarketLogic::chart_price(market_window.feed.chart_candles, binance.last_price.load()),
                    .candles = market_window.feed.chart_candles,
                    .syncing = is_syncing.load(),
                    .price_decimals = PriceDecimals::of(binance, market_window.feed.symbol),
                    .price_stale = MarketLogic::price_look(binance, market_window.feed.symbol).dimmed,
                },
                change_interval, advice_model, app_state);
            MarketTabLayout::keep_uncovered({"Market Chart", "TRADING DESK", ControlPanel::kAssistantWindow});
            ControlPanel::keep_in_front({"Market Chart", "TRADING DESK"});
            break;
        case 1:
            node_chain_editor_view.render(&binance, app_state);
            break;
        case 3:
            portfolio_window.render(app_state, binance);
            break;
        case 2:
            prism_window.render(app_state);
            g_prism_settings.render(app_state);
            break;
        case 5:
            settings_window.render(app_state);
            break;
        case 4:
            world_window.render(app_state);
            break;
        default:
            break;
        }

        // 8: autosave every 5 seconds (into the data folder only while its path
        // still leads to the folder this copy holds: checked first, so the window
        // says so even when nothing changed).
        const double now = glfwGetTime();
        if (now - last_autosave >= 5.0) {
            DataFolderGuard::check();
            app_state.active_tab = side_bar.active_tab;
            SaveAppState(app_state);
            store_active_account();
            last_autosave = now;
        }

        // 9: the shared confirmation dialog, after every window.
        show_folder_notice_when_lost();
        show_layout_notice_when_refused();
        WinUI::ConfirmDialog::instance().render(app_state);

        // 10: render and present, then wait for the next frame's time, if any.
        present_frame(window, side_bar.active_tab == 1 ? node_chain_editor_view.backdrop() : std::nullopt);
        std::this_thread::sleep_until(frame_pacer.frame_ends(FramePacer::Clock::now()));
    }

    // Shutdown, in order.
    // 1: stop the network loop (the raised restart flag ends a blocked read) and
    // cancel every REST request, so each step in flight (a name look-up included)
    // ends at once; join the network thread, then the client's background threads
    // and request workers, which call into the signal engine shut down at step 7.
    binance.running.store(false, std::memory_order_release);
    binance.stream_restart.store(true, std::memory_order_release);
    binance.cancel_requests();
    network_thread.join();
    binance.stop_background_work(std::chrono::milliseconds(1500));
    // 2: the GUI backends and contexts.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    // 3: the icon textures.
    static_assert(sizeof(GLuint) == sizeof(uint32_t));
    glDeleteTextures(kIconCount, reinterpret_cast<const GLuint*>(icons));
    // 4: the window library.
    glfwTerminate();
    // 5: the strategies: no pass runs any more, every strategy stops (and is saved);
    // the editor's writer puts every save on disk and ends.
    strategy_executor.stop_execution_thread();
    strategy_executor.stop_all_strategies();
    node_chain_editor.stop_writer();
    // The paper account's last orders and fills reach its file (its writer thread is
    // not waited for by the end below).
    binance.save_offline_data();
    // 6: the UI state, and the active account's settings (changes of the last
    // seconds before exit would otherwise be lost).
    app_state.active_tab = side_bar.active_tab;
    SaveAppState(app_state);
    store_active_account();
    // 7: the signal engine: its I/O thread drains the queue and saves "prism.bin",
    // then the engine's workers are joined.
    g_prism.shutdown();
    // 8: end at once, without running the destructors of the process-wide objects.
    end_process(0);
}
