/*
 * Reads, writes and reports on the saved layout file, app_state.txt, next to the executable.
 * Loading parses the text through AppStateText; when the read report shows damage, it keeps a copy
 * of the file aside and records the finding in a UI-thread static that later saves consult. A file
 * that cannot be read is never saved over, and a damaged one is written over only once its bytes
 * are kept or it is gone. Every save first checks that its text reads back as itself, and refused
 * saves feed a notice that speaks once per run of refusals. Scale adjustment converts stored sizes
 * between UI scales.
 */
#include "core/app_state.h"

#include "core/accounts.h"
#include "core/atomic_file.h"
#include "core/damaged_file.h"
#include "core/app_state_text.h"
#include "core/data_directory.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace {

// Scaled values stay finite, however extreme the stored ones are.
void scale_if_positive(float& v, float factor)
{
    // Zero and negative values are left as they are. Overflow clamps: a value near the float
    // maximum times 2 becomes infinity, and std::min turns that into the maximum. For example, 300
    // with factor 1.5 becomes 450.
    if (v > 0.0f)
        v = std::min(v * factor, std::numeric_limits<float>::max());
}

void scale_rect(WindowRect& r, float factor)
{
    for (float& v : r)
        scale_if_positive(v, factor);
}

// The rectangles of the windows (the rectangle list belongs to no window).
std::array<WindowRect*, 8> window_rects(AppState& s)
{
    // Each of these is passed through checked_rect after a read; rect_list is not part of this
    // set.
    return {&s.settings_rect, &s.desk_rect,  &s.market_rect,         &s.portfolio_rect,
            &s.order_history_rect, &s.prism_rect, &s.prism_settings_rect, &s.spare_rect};
}

} // namespace

std::string AppStateToText(const AppState& s, float current_scale)
{
    return AppStateText::keyed_text(s, current_scale);
}

void AppStateFromText(std::string_view text, AppState& s, AppStateReadReport* report)
{
    using namespace AppStateText;
    // Problems are gathered in a local report that is handed out only at the end, so a null
    // `report` still gets full checking.
    AppStateReadReport found;
    Problems problems(found);
    LastFound last;
    // Taken from the raw text before it is split into lines, since the split lines no longer show
    // whether the last one ended with a line feed.
    last.final_line_cut = final_line_cut(text);
    const std::vector<std::string_view> lines = lines_of(text);
    if (is_keyed(lines))
        read_keyed(lines, s, problems, last);
    else
        read_older(text, lines, s, problems, last);

    // The withheld check comes first, so a damaged account line gives no active account even when
    // a whole record names one.
    if (last.account.withheld)
        s.active_account = -1; // damage never makes another account the active one
    else if (last.whole)
        s.active_account = last.whole->account;
    // The stored places are converted only from a file that read whole: a damaged
    // one's scale may be any number that landed on its line.
    if (!problems.found() && last.scale) {
        // The stored scale is adopted only when no problem was found. Otherwise a scale that
        // differs by 0.001 or more becomes one more problem; for example, a stored 1.5 against a
        // current 1.0.
        s.ui_scale = *last.scale;
    } else if (last.scale && std::fabs(*last.scale - s.ui_scale) >= 0.001f) {
        problems.add("its UI scale " + number_text(*last.scale) +
                     " is not applied to a damaged file: the places are used as stored");
    }
    // Negative spans are clamped to 0; other values pass unchanged.
    if (s.chart_span < 0.0)
        s.chart_span = 0.0;
    for (WindowRect* r : window_rects(s))
        *r = checked_rect(*r);
    found.account = last.account;
    if (report)
        *report = std::move(found);
}

bool AppStateTextReadsBack(std::string_view text)
{
    // Parses into a default state and writes it again at its own stored scale, so nothing is
    // converted. Only a byte-for-byte match counts as reading back.
    AppState back;
    AppStateFromText(text, back);
    return AppStateToText(back, back.ui_scale) == text;
}

bool SaveAppStateTextTo(const std::string& path, const std::string& text, bool* refused)
{
    const bool reads_back = AppStateTextReadsBack(text);
    // Set on every call, before the outcome is known, so a caller never sees a stale flag.
    if (refused)
        *refused = !reads_back;
    if (!reads_back) {
        std::fprintf(stderr, "zelkmar: %s not saved: it would not read back as written; the old file is kept\n",
                     path.c_str());
        return false;
    }
    return AtomicFile::write_if_changed(path, text);
}

bool SaveAppStateTo(const std::string& path, const AppState& state, float current_scale, bool* refused)
{
    return SaveAppStateTextTo(path, AppStateToText(state, current_scale), refused);
}

bool LoadAppStateFrom(const std::string& path, AppState& state, AppStateFileDamage* damage)
{
    std::string text;
    // One byte past the bound tells a file longer than the writer ever makes it.
    const AtomicFile::ReadOutcome outcome = AtomicFile::read_file(path, text, kMaxAppStateBytes + 1);
    // Unreadable is reported and recorded. Every outcome that did not read, whether unreadable or
    // otherwise, then returns false, leaving `state` untouched.
    if (outcome.unreadable()) {
        std::fprintf(stderr, "zelkmar: %s %s; the default layout is used and nothing is saved over it\n",
                     path.c_str(), AtomicFile::cannot_read_text(outcome).c_str());
        if (damage)
            damage->unreadable = outcome.reason;
    }
    if (!outcome.read())
        return false;
    const bool too_long = text.size() > kMaxAppStateBytes;
    // Cut to exactly the bound, so only the first MiB is parsed.
    if (too_long)
        text.resize(kMaxAppStateBytes);
    AppStateReadReport report;
    AppStateFromText(text, state, &report);
    // Inserted at the front, so it is said first and becomes `damage->problem`.
    if (too_long)
        report.problems.insert(report.problems.begin(), "it is longer than 1 MiB; only its first MiB was read");
    if (!report.damaged())
        return true;
    // Kept before anything is written over it; a long file is not read whole for it.
    const std::string kept = too_long ? DamagedFile::keep_file(path) : DamagedFile::keep_copy_once(path, text);
    const std::string name = std::filesystem::path(path).filename().string();
    for (const std::string& problem : report.problems)
        std::fprintf(stderr, "zelkmar: %s: %s\n", name.c_str(), problem.c_str());
    if (report.more > 0)
        std::fprintf(stderr, "zelkmar: %s: and %zu more lines that cannot be read\n", name.c_str(), report.more);
    if (kept.empty())
        std::fprintf(stderr, "zelkmar: %s: no copy of it could be kept, so it is not written over\n", name.c_str());
    else
        std::fprintf(stderr, "zelkmar: %s: the file as it was is kept as %s\n", name.c_str(), kept.c_str());
    if (damage) {
        damage->damaged = true;
        damage->problem = report.problems.front();
        damage->kept_copy = kept;
        damage->account = report.account;
    }
    return true;
}

namespace {

// LoadAppState's finding; UI thread.
AppStateFileDamage& loaded_damage()
{
    // A function-local static, so it is built on first use. It is touched only from the UI thread,
    // so it has no lock.
    static AppStateFileDamage damage;
    return damage;
}

// Whether SaveAppState's saves are refused, for the window; UI thread.
AppStateSaveRefusalNotice& refusal_notice()
{
    static AppStateSaveRefusalNotice notice;
    return notice;
}

std::string app_state_path() { return GetExeDirectory() + "app_state.txt"; }

} // namespace

bool SaveAppStateOver(const std::string& path, const AppState& state, float current_scale,
                      AppStateFileDamage& damage, bool* refused)
{
    if (refused)
        *refused = false;
    // An unreadable file is never written over. `refused` stays false, because the text was never
    // checked.
    if (!damage.unreadable.empty())
        return false;
    if (damage.damaged && damage.kept_copy.empty()) {
        // Keeping the copy failed at load, so it is tried again here.
        damage.kept_copy = DamagedFile::keep_file(path);
        if (damage.kept_copy.empty()) {
            struct stat st {};
            // When keeping fails again, the save is given up while the file still exists or lstat
            // fails for any reason other than ENOENT. If the file is gone, the damage record is
            // cleared and the save proceeds.
            if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)
                return false;
            damage = AppStateFileDamage{};
        }
    }
    return SaveAppStateTo(path, state, current_scale, refused);
}

const AppStateFileDamage& AppStateDamageFound() { return loaded_damage(); }

namespace {

// What the notice says of the active account when the file's was not made active.
std::string withheld_account_text(const AppStateAccountFinding& account, const std::vector<Account>& accounts)
{
    // `named == -1` is true only when the optional holds -1. An empty optional falls through to
    // value_or(-1) and then to the generic sentence.
    if (!account.withheld || accounts.empty() || account.named == -1)
        return {};
    const int named = account.named.value_or(-1);
    // For example, named 2 with five accounts reads "account 3 of 5".
    if (named >= 0 && named < static_cast<int>(accounts.size()))
        return " No account was made active, since the line that names it is damaged: it names \"" +
               accounts[static_cast<size_t>(named)].name + "\" (account " + std::to_string(named + 1) + " of " +
               std::to_string(accounts.size()) + "). Choose it in Settings (SWITCH) if it is the one you used.";
    return " No account was made active, since the file does not tell which one was: choose one in Settings "
           "(SWITCH).";
}

} // namespace

std::string AppStateDamageText(const AppStateFileDamage& damage, const std::vector<Account>& accounts)
{
    // An unreadable file takes precedence over damage.
    if (!damage.unreadable.empty())
        return "The saved layout (app_state.txt) cannot be read (" + damage.unreadable +
               "). The default layout is used, and nothing is saved over the file until it can be read (at the "
               "next start).";
    if (!damage.damaged)
        return {};
    std::string text = "The saved layout (app_state.txt) did not read whole: " + damage.problem +
                       ". What could be read of it was used. ";
    if (damage.kept_copy.empty())
        text += "No copy of the file could be kept, so it is not written over.";
    else
        text += "The file as it was is kept as \"" + std::filesystem::path(damage.kept_copy).filename().string() +
                "\".";
    return text + withheld_account_text(damage.account, accounts);
}

std::string AppStateDamageTitle(const AppStateFileDamage& damage)
{
    if (!damage.unreadable.empty())
        return "LAYOUT FILE NOT READ";
    return damage.damaged ? "LAYOUT FILE DAMAGED" : "";
}

void SaveAppState(const AppState& state, float current_scale)
{
    // A failed write keeps the old file; the next save tries again.
    bool refused = false;
    // The result is ignored: the next save simply tries again.
    SaveAppStateOver(app_state_path(), state, current_scale, loaded_damage(), &refused);
    refusal_notice().saved(refused);
}

void AppStateSaveRefusalNotice::saved(bool refused)
{
    // Becomes unsaid only when refusals start, so a run of refused saves is said once. A save that
    // is not refused resets `refusing_`, so a later refusal is said again.
    if (refused && !refusing_)
        unsaid_ = true;
    refusing_ = refused;
}

// Reports the pending notice and clears it in one step.
bool AppStateSaveRefusalNotice::take_unsaid() { return std::exchange(unsaid_, false); }

bool TakeUnsaidAppStateSaveRefusal() { return refusal_notice().take_unsaid(); }

std::string AppStateSaveRefusalText()
{
    return "The layout is not being saved: app_state.txt as it would be written now does not read back the "
           "same, so the file is kept as it was. Changes to the layout (windows, panes, the selected tab) may "
           "be lost at exit; the program tries again at every save.";
}

bool LoadAppState(AppState& state)
{
    return LoadAppStateFrom(app_state_path(), state, &loaded_damage());
}

void AdjustAppStateToScale(AppState& s, float new_scale)
{
    const float old_scale = s.ui_scale;
    // Guards the division: a stored scale of 0.01 or less is not converted. A change under 0.001
    // counts as none.
    if (old_scale <= 0.01f || std::fabs(old_scale - new_scale) < 0.001f)
        return;
    // For example, moving from 1.0 to 1.25 gives a factor of 1.25, so an ob_width of 400 becomes
    // 500.
    const float factor = new_scale / old_scale;
    scale_if_positive(s.ob_width, factor);
    for (WindowRect& r : s.rect_list)
        scale_rect(r, factor);
    scale_rect(s.settings_rect, factor);
    scale_rect(s.desk_rect, factor);
    scale_if_positive(s.desk_list_height, factor);
    for (WindowRect* r : {&s.market_rect, &s.portfolio_rect, &s.order_history_rect, &s.prism_rect,
                          &s.prism_settings_rect, &s.spare_rect})
        scale_rect(*r, factor);
    // Set last, so calling again with the same scale changes nothing.
    s.ui_scale = new_scale;
}

void CopyAccountSettingsToAppState(const Account& a, AppState& s)
{
    // Assigning through the base reference copies only the AccountViewSettings part. The name,
    // keys, testnet flag and run_id of the account are left untouched.
    static_cast<AccountViewSettings&>(s) = a;
}

void CopyAppStateSettingsToAccount(const AppState& s, Account& a)
{
    static_cast<AccountViewSettings&>(a) = s;
}
