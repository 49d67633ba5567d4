#pragma once
// AppState: the one record of user-interface state, and its file "app_state.txt".
// Used only on the UI thread; it has no lock. Other threads get copies.
#include "core/account_view_settings.h"

#include <array>
#include <cstddef>
#include <map>
#include <optional>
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
// The side bar's tabs; a stored tab outside 0 .. kTabCount - 1 is damage.
inline constexpr int kTabCount = 6;
// The UI scales a stored layout may belong to; another is damage.
inline constexpr float kMinStoredScale = 0.5f;
inline constexpr float kMaxStoredScale = 4.0f;
// Longer than any app_state.txt the writer makes (its rectangles and title at their
// bounds); only this much of a file is read.
inline constexpr size_t kMaxAppStateBytes = 1 << 20;

// The text of app_state.txt (version 14: a key on every line) for a program running
// at `current_scale`.
std::string AppStateToText(const AppState& state, float current_scale);
// What a read of app_state.txt found of the active account.
struct AppStateAccountFinding {
    // Its line is damaged, lost or cannot be told: no account is made active (a
    // damaged file never makes another account the active one).
    bool withheld = false;
    // Withheld: the index the damaged line still names (-1: none); nothing when no
    // line can be told to be it.
    std::optional<int> named;
};

// What a read of app_state.txt found that the writer does not write.
struct AppStateReadReport {
    std::vector<std::string> problems; // in file order, in words ("line 7 (the selected strategy) is ...")
    size_t more = 0;                   // problems past those listed
    AppStateAccountFinding account;
    bool damaged() const { return !problems.empty(); }
};

// Reads app_state.txt text of any version into `state`; values not read keep what
// they had. A file of this program's layout (version 14) names the field on every
// line, and a line is taken only for the field it names and only when its value
// can be that field's (a fraction is no width in pixels, a pixel count no pane's
// share): a line lost, doubled or added costs only its own value, two lines that
// give one field different values cost that field, and fields that share a value
// (two panes at 0.5, two windows at one place) read as written. A final line
// without its line end is never taken. The active account is taken only from its
// own line read whole, else none is active; the scale only from a file that reads
// whole, and only within kMinStoredScale .. kMaxStoredScale, so a damaged file
// never rescales the stored places.
// Files of versions 11 to 13 hold values by their place alone: their lines are
// aligned against the layout (LineAlignment), for every rectangle count the lines
// may hold, so a file laid out as its writer wrote it reads so (fields sharing
// values too), one lost, doubled or stray blank line costs only the values whose
// place cannot be told, and a line is never taken for a field its value cannot be;
// two damaged lines among fields of one kind can leave a file that reads as whole,
// values one field on, which nothing in it can tell apart. A file of an older
// version that is not laid out so is read number by number. A window
// rectangle without a positive width and height reads as unset. The writer puts
// out only values that read back (defaults in place of others, unset rectangles
// in place of degenerate ones).
void AppStateFromText(std::string_view text, AppState& state, AppStateReadReport* report = nullptr);

// True when the text reads back as exactly itself (written again, the same bytes).
bool AppStateTextReadsBack(std::string_view text);

// Writes the file atomically and only when its bytes change; false when it could
// not be written or would not read back as written (the old file is kept; the
// latter sets `refused` and is reported on standard error).
bool SaveAppStateTo(const std::string& path, const AppState& state, float current_scale, bool* refused = nullptr);
// The same for a text: written only when it reads back as exactly itself.
bool SaveAppStateTextTo(const std::string& path, const std::string& text, bool* refused = nullptr);
// A damaged app_state.txt, as its read found it.
struct AppStateFileDamage {
    bool damaged = false;
    std::string problem;   // the first thing found wrong, in words
    std::string kept_copy; // the file as it was, kept beside it; "" while no copy could be made
    // The file is there but cannot be read (no permission, an I/O error, a folder in
    // its place): why. Nothing is written over it.
    std::string unreadable;
    AppStateAccountFinding account;
};

// False when there is no file, or it cannot be read; `state` is then untouched. A
// file that is there but cannot be read is said on standard error and in `damage`.
// A file that does not read as written is kept beside it (DamagedFile) at once,
// before anything is written over it, and each problem is said in a line on
// standard error; `damage` (when given) says what was found and where the copy is.
bool LoadAppStateFrom(const std::string& path, AppState& state, AppStateFileDamage* damage = nullptr);

// Saves over a file whose read found `damage`: when its bytes could not be kept
// then, they are kept now, and until they are nothing is written over them (false).
// A file gone meanwhile has nothing left to keep: `damage` is cleared. A file that
// could not be read is never written over (false).
bool SaveAppStateOver(const std::string& path, const AppState& state, float current_scale,
                      AppStateFileDamage& damage, bool* refused = nullptr);

// What the start-up's LoadAppState found (UI thread); SaveAppState saves over it.
const AppStateFileDamage& AppStateDamageFound();
// The window's words for it, naming the account the file had active when it was
// not made active (`accounts`: the accounts list), and the notice's title; "" when
// the file read as written.
std::string AppStateDamageText(const AppStateFileDamage& damage, const std::vector<Account>& accounts);
std::string AppStateDamageTitle(const AppStateFileDamage& damage);

// Whether the window has said that the layout's saves are refused (they would not
// read back as written): once when they begin to be, and again only after a save
// went through and a later one was refused.
class AppStateSaveRefusalNotice {
public:
    void saved(bool refused); // after each save
    bool take_unsaid();       // true once per run of refused saves
private:
    bool refusing_ = false;
    bool unsaid_ = false;
};
// SaveAppState's refusals not yet said in the window (UI thread), and the words.
bool TakeUnsaidAppStateSaveRefusal();
std::string AppStateSaveRefusalText();
inline constexpr const char* kAppStateSaveRefusalTitle = "LAYOUT NOT SAVED";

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
