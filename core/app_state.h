#pragma once
// AppState: the one record of user-interface state, and its file "app_state.txt".
// Used only on the UI thread; it has no lock. Other threads get copies.
#include "core/account_view_settings.h"

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct Account;

// A window rectangle: x, y (relative to the main viewport), width, height in
// pixels; -1 while unset.
using WindowRect = std::array<float, 4>;
inline constexpr WindowRect kUnsetRect = {-1.0f, -1.0f, -1.0f, -1.0f};

// The view settings (AccountViewSettings) are the active account's, copied from and to it.
struct AppState : AccountViewSettings {
    int active_tab = 0; // 0 market, 1 strategies, 2 signals, 3 portfolio, 4 world map, 5 accounts
    std::string selected_strategy;
    double chart_span = 0.0;         // seconds; never negative after a load
    float ob_width = -1.0f;          // <= 0: 22 % of the window
    std::array<float, 2> pane_ratios = {0.75f, 0.25f};
    std::vector<WindowRect> rect_list;
    WindowRect settings_rect = kUnsetRect;
    WindowRect desk_rect = kUnsetRect;
    float desk_list_height = 120.0f;
    int order_side = 0;              // not in the file
    char order_price_text[32] = {};  // not in the file
    char order_amount_text[32] = {}; // not in the file
    bool order_price_prefilled = false; // the price field is settled for the chart symbol: filled
                                        // from the market, or typed by the user (no prefill then)
    long long selected_order_id = 0; // 0: none
    std::string selected_order_symbol; // the selected order's: ids are unique per symbol only
    WindowRect market_rect = kUnsetRect;
    WindowRect portfolio_rect = kUnsetRect;
    WindowRect order_history_rect = kUnsetRect;
    WindowRect prism_rect = kUnsetRect;
    WindowRect prism_settings_rect = kUnsetRect;
    WindowRect spare_rect = kUnsetRect; // the AI advice panel's: its strip and the assistant below it
    int active_account = -1;         // index into the accounts list; -1: none

    float ui_scale = 1.0f;           // the UI scale the stored pixel values belong to
};

// The rectangle count of app_state.txt above which the count is treated as damage.
inline constexpr int kMaxStoredRects = 4096;
// The longest selected-strategy title the file holds (a title typed in the editor
// has at most 63 bytes); a longer line is damage, and a longer title is not stored.
inline constexpr size_t kMaxStoredTitleBytes = 1024;
// Longer than any app_state.txt the writer makes (its rectangles and title at their
// bounds); only this much of a file is read.
inline constexpr size_t kMaxAppStateBytes = 1 << 20;

// The text of app_state.txt (version 13) for a program running at `current_scale`.
std::string AppStateToText(const AppState& state, float current_scale);
// Reads app_state.txt text of any version into `state` (see the failure rules).
// A window rectangle without a positive width and height reads as unset. The
// writer puts out finite numbers only (defaults in place of others) and unset
// rectangles in place of such degenerate ones, so everything it writes reads back.
void AppStateFromText(std::string_view text, AppState& state);

// True when the text reads back as exactly itself (written again, the same bytes).
bool AppStateTextReadsBack(std::string_view text);

// Writes the file atomically and only when its bytes change; false when it could
// not be written or would not read back as written (the old file is kept; the
// latter is reported on standard error).
bool SaveAppStateTo(const std::string& path, const AppState& state, float current_scale);
// False when the file cannot be read; `state` is then untouched.
bool LoadAppStateFrom(const std::string& path, AppState& state);

// The running UI scale; defined with the UI kit.
extern float global_scale;

// GetExeDirectory() + "app_state.txt", written with the running UI scale.
void SaveAppState(const AppState& state, float current_scale);
inline void SaveAppState(const AppState& state) { SaveAppState(state, global_scale); }
bool LoadAppState(AppState& state);

// Converts the stored pixel values from state.ui_scale to new_scale.
void AdjustAppStateToScale(AppState& state, float new_scale);

// The per-account copies: the AccountViewSettings only; name, keys and testnet flag
// are never touched.
void CopyAccountSettingsToAppState(const Account& account, AppState& state);
void CopyAppStateSettingsToAccount(const AppState& state, Account& account);
