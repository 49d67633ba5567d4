#include "core/app_state.h"

#include "core/accounts.h"
#include "core/atomic_file.h"
#include "core/damaged_file.h"
#include "core/data_directory.h"
#include "core/text_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <cmath>
#include <filesystem>
#include <locale>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace {

// A rectangle without a positive width and height is unset: its window takes its
// default place (a cut-short file must not leave a window a few pixels wide).
WindowRect checked_rect(const WindowRect& r)
{
    return r[2] > 0.0f && r[3] > 0.0f ? r : kUnsetRect;
}

// What the writer puts out must read back: "inf" and "nan" would not.
template <class T> T finite_or(T v, T fallback) { return std::isfinite(v) ? v : fallback; }

WindowRect finite_rect(const WindowRect& r)
{
    for (float v : r)
        if (!std::isfinite(v))
            return kUnsetRect;
    return r;
}

// Scaled values stay finite, however extreme the stored ones are.
void scale_if_positive(float& v, float factor)
{
    if (v > 0.0f)
        v = std::min(v * factor, std::numeric_limits<float>::max());
}

// Numbers as the default stream formatting writes them (like printf "%g").
class Writer {
public:
    Writer() { out_.imbue(std::locale::classic()); }

    template <class T> Writer& operator<<(const T& v)
    {
        out_ << v;
        return *this;
    }
    Writer& rect(const WindowRect& r)
    {
        out_ << r[0] << ' ' << r[1] << ' ' << r[2] << ' ' << r[3] << '\n';
        return *this;
    }
    // A window's rectangle: unset when it could not place a window.
    Writer& window_rect(const WindowRect& r) { return rect(checked_rect(finite_rect(r))); }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};


// The rectangles of the windows (the rectangle list belongs to no window).
std::array<WindowRect*, 8> window_rects(AppState& s)
{
    return {&s.settings_rect, &s.desk_rect,  &s.market_rect,         &s.portfolio_rect,
            &s.order_history_rect, &s.prism_rect, &s.prism_settings_rect, &s.spare_rect};
}

// A rectangle is four white-space separated numbers.
bool read_rect(TextReader& in, WindowRect& r)
{
    return in.number(r[0]) && in.number(r[1]) && in.number(r[2]) && in.number(r[3]);
}

// A title the reader would refuse selects nothing rather than making the file unreadable.
std::string stored_title(const std::string& title)
{
    std::string line = one_line(title);
    return line.size() <= kMaxStoredTitleBytes ? line : std::string();
}

void scale_rect(WindowRect& r, float factor)
{
    for (float& v : r)
        scale_if_positive(v, factor);
}

} // namespace

std::string AppStateToText(const AppState& s, float current_scale)
{
    const AppState d; // defaults stand in for values that could not be read back
    Writer w;
    w << "13\n" << std::max(finite_or(s.chart_span, d.chart_span), 0.0) << '\n' << finite_or(s.ob_width, d.ob_width)
      << '\n' << finite_or(s.pane_ratios[0], d.pane_ratios[0]) << '\n' << finite_or(s.pane_ratios[1], d.pane_ratios[1])
      << '\n' << s.active_tab << '\n' << stored_title(s.selected_strategy) << '\n' << s.rect_list.size() << '\n';
    for (const WindowRect& r : s.rect_list)
        w.rect(finite_rect(r));
    w.window_rect(s.settings_rect).window_rect(s.desk_rect);
    w << finite_or(s.desk_list_height, d.desk_list_height) << '\n';
    w.window_rect(s.market_rect)
        .window_rect(s.portfolio_rect)
        .window_rect(s.order_history_rect)
        .window_rect(s.prism_rect)
        .window_rect(s.prism_settings_rect)
        .window_rect(s.spare_rect);
    w << s.active_account << ' ' << finite_or(current_scale, 1.0f) << '\n';
    return w.text();
}

namespace {

// Longer than any number line the writer makes; a longer one is damage.
constexpr size_t kMaxNumberLineBytes = 256;
// Problems listed one by one; past these, only counted.
constexpr size_t kListedProblems = 16;

class Problems {
public:
    explicit Problems(AppStateReadReport* report) : report_(report) {}
    void add(std::string problem)
    {
        if (!report_)
            return;
        if (report_->problems.size() < kListedProblems)
            report_->problems.push_back(std::move(problem));
        else
            ++report_->more;
    }
    void add_first(std::string problem)
    {
        if (report_)
            report_->problems.insert(report_->problems.begin(), std::move(problem));
    }

private:
    AppStateReadReport* report_;
};

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

bool nothing_else(TextReader& r)
{
    std::string extra;
    return !r.word(extra);
}

// Exactly one number on the line; `member` keeps its value otherwise.
template <class T> bool one_number(std::string_view line, T& member)
{
    if (line.size() > kMaxNumberLineBytes)
        return false;
    TextReader r(line);
    T value{};
    if (!r.number(value) || !nothing_else(r))
        return false;
    member = value;
    return true;
}

// Exactly the four numbers of a rectangle on the line.
bool rect_line(std::string_view line, WindowRect& member)
{
    if (line.size() > kMaxNumberLineBytes)
        return false;
    TextReader r(line);
    WindowRect value{};
    if (!read_rect(r, value) || !nothing_else(r))
        return false;
    member = value;
    return true;
}

// The layout of a file's lines: versions 11 and 12 lack the last rectangle,
// version 11 the scale too.
struct LineLayout {
    bool spare = true;
    bool scale = true;
};

constexpr size_t kHeadLines = 8; // the version up to the rectangle count

size_t tail_lines(const LineLayout& layout)
{
    return 8 + (layout.spare ? 1 : 0) + 1; // the window places and list height, the last one, the last line
}

// Reads a file laid out line by line as the writer lays it out: each line that
// does not read is refused alone. False, with nothing read, when the lines have
// another shape.
bool read_lines(const std::vector<std::string_view>& lines, const LineLayout& layout, AppState& s, Problems& problems)
{
    const size_t tail = tail_lines(layout);
    if (lines.size() < kHeadLines + tail)
        return false;
    int count = 0;
    const bool count_read = one_number(lines[7], count) && count >= 0 && count <= kMaxStoredRects;
    if (count_read) {
        if (lines.size() != kHeadLines + static_cast<size_t>(count) + tail)
            return false;
    } else {
        // The lines themselves say how many rectangles there are.
        const size_t listed = lines.size() - kHeadLines - tail;
        if (listed > static_cast<size_t>(kMaxStoredRects))
            return false;
        count = static_cast<int>(listed);
    }

    size_t at = 1;
    auto refused = [&](size_t line, const char* what, const char* how = "cannot be read") {
        problems.add("line " + std::to_string(line + 1) + " (" + what + ") " + how);
    };
    auto number = [&](auto& member, const char* what) {
        if (!one_number(lines[at], member))
            refused(at, what);
        ++at;
    };
    auto rect = [&](WindowRect& member, const char* what) {
        if (!rect_line(lines[at], member))
            refused(at, what);
        ++at;
    };
    number(s.chart_span, "the chart's time span");
    number(s.ob_width, "the order book's width");
    number(s.pane_ratios[0], "the price pane's height");
    number(s.pane_ratios[1], "the volume pane's height");
    number(s.active_tab, "the tab");
    if (lines[at].size() > kMaxStoredTitleBytes)
        refused(at, "the selected strategy", "is longer than 1024 bytes");
    else
        s.selected_strategy = std::string(lines[at]);
    ++at;
    if (!count_read)
        refused(at, "the number of stored rectangles");
    ++at;
    // A rectangle of the list that does not read stays in it, unset.
    s.rect_list.assign(static_cast<size_t>(count), kUnsetRect);
    for (WindowRect& r : s.rect_list)
        rect(r, "a stored rectangle");
    rect(s.settings_rect, "the ACCOUNTS window's place");
    rect(s.desk_rect, "the TRADING DESK's place");
    number(s.desk_list_height, "the TRADING DESK's order list height");
    rect(s.market_rect, "the Market Chart window's place");
    rect(s.portfolio_rect, "the PORTFOLIO window's place");
    rect(s.order_history_rect, "the ORDER HISTORY window's place");
    rect(s.prism_rect, "the SIGNALS window's place");
    rect(s.prism_settings_rect, "the PRISM SETTINGS window's place");
    if (layout.spare)
        rect(s.spare_rect, "the AI panel's place");

    // The last line: the active account and the scale, each refused alone.
    const std::string_view last = lines[at];
    TextReader words(last.size() > kMaxNumberLineBytes ? std::string_view() : last);
    std::string word;
    if (!(words.word(word) && one_number(word, s.active_account)))
        refused(at, "the active account");
    if (layout.scale) {
        if (!(words.word(word) && one_number(word, s.ui_scale)))
            refused(at, "the UI scale");
    } else {
        s.ui_scale = 1.0f;
    }
    if (!nothing_else(words))
        refused(at, "the last line", "goes on past its values");
    return true;
}

// The leading integer of the version line; none when there is none.
std::optional<int> version_number(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i < line.size() && line[i] == '+')
        ++i;
    int version = 0;
    auto r = std::from_chars(line.data() + i, line.data() + line.size(), version);
    if (r.ec != std::errc())
        return std::nullopt;
    return version;
}

// A file of another shape (the line breaks between numbers do not matter there),
// read number by number; the first number that does not read ends the reading.
void read_numbers(std::string_view text, AppState& s, Problems& problems)
{
    TextReader in(text);
    std::string line;
    const bool has_line = in.line(line);
    const std::optional<int> read_version = has_line ? version_number(line) : std::nullopt;
    if (has_line && !read_version)
        problems.add("line 1 (the version) cannot be read");
    const int version = read_version.value_or(0);
    if (version >= 1 && version <= 10) {
        in.line(line);
        in.line(line);
    }
    // The active tab and the record count go through locals that start at 0, so a
    // failure before them leaves tab 0 and an empty list.
    int tab = 0;
    (void)(in.number(s.chart_span) && in.number(s.ob_width) && in.number(s.pane_ratios[0]) &&
        in.number(s.pane_ratios[1]) && in.number(tab));
    s.active_tab = tab;
    in.skip_rest_of_line();
    in.line(s.selected_strategy, kMaxStoredTitleBytes);

    // A damaged count must not make the reader allocate without limit.
    int count = 0;
    in.count(count, kMaxStoredRects);
    s.rect_list.resize(static_cast<size_t>(count));
    for (WindowRect& r : s.rect_list) {
        if (!read_rect(in, r))
            break;
    }
    (void)(read_rect(in, s.settings_rect) && read_rect(in, s.desk_rect) && in.number(s.desk_list_height) &&
        read_rect(in, s.market_rect) && read_rect(in, s.portfolio_rect) && read_rect(in, s.order_history_rect) &&
        read_rect(in, s.prism_rect) && read_rect(in, s.prism_settings_rect) &&
        (version < 13 || read_rect(in, s.spare_rect)) && in.number(s.active_account));
    if (version < 12)
        s.ui_scale = 1.0f;
    else
        in.number(s.ui_scale);

    // An empty file is no damage: there is nothing in it to keep.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return;
    const size_t stop = in.position();
    const size_t stop_line = static_cast<size_t>(std::count(text.begin(), text.begin() + stop, '\n')) + 1;
    if (in.failed()) {
        problems.add("from line " + std::to_string(stop_line) + " on, it cannot be read");
        return;
    }
    in.skip_rest_of_line();
    if (text.find_first_not_of(" \t\r\n", in.position()) != std::string_view::npos)
        problems.add("it goes on past its last value (line " + std::to_string(stop_line) + ")");
}

} // namespace

void AppStateFromText(std::string_view text, AppState& s, AppStateReadReport* report)
{
    Problems problems(report);
    const std::vector<std::string_view> lines = lines_of(text);
    const std::optional<int> version = lines.empty() ? std::nullopt : version_number(lines[0]);
    bool read = false;
    if (version && *version >= 11) {
        read = read_lines(lines, LineLayout{.spare = *version >= 13, .scale = *version >= 12}, s, problems);
    } else if (!version && !lines.empty()) {
        // A damaged version line in a file laid out as this program writes it.
        read = read_lines(lines, LineLayout{}, s, problems);
        if (read)
            problems.add_first("line 1 (the version) cannot be read");
    }
    if (!read)
        read_numbers(text, s, problems);
    if (s.chart_span < 0.0)
        s.chart_span = 0.0;
    for (WindowRect* r : window_rects(s))
        *r = checked_rect(*r);
}

bool AppStateTextReadsBack(std::string_view text)
{
    AppState back;
    AppStateFromText(text, back);
    return AppStateToText(back, back.ui_scale) == text;
}

bool SaveAppStateTo(const std::string& path, const AppState& state, float current_scale)
{
    const std::string text = AppStateToText(state, current_scale);
    if (!AppStateTextReadsBack(text)) {
        std::fprintf(stderr, "zelkmar: %s not saved: it would not read back as written; the old file is kept\n",
                     path.c_str());
        return false;
    }
    return AtomicFile::write_if_changed(path, text);
}

bool LoadAppStateFrom(const std::string& path, AppState& state, AppStateFileDamage* damage)
{
    std::string text;
    // One byte past the bound tells a file longer than the writer ever makes it.
    const AtomicFile::ReadOutcome outcome = AtomicFile::read_file(path, text, kMaxAppStateBytes + 1);
    if (outcome.unreadable()) {
        std::fprintf(stderr, "zelkmar: %s %s; the default layout is used and nothing is saved over it\n",
                     path.c_str(), AtomicFile::cannot_read_text(outcome).c_str());
        if (damage)
            damage->unreadable = outcome.reason;
    }
    if (!outcome.read())
        return false;
    const bool too_long = text.size() > kMaxAppStateBytes;
    if (too_long)
        text.resize(kMaxAppStateBytes);
    AppStateReadReport report;
    AppStateFromText(text, state, &report);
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
    }
    return true;
}

namespace {

// LoadAppState's finding; UI thread.
AppStateFileDamage& loaded_damage()
{
    static AppStateFileDamage damage;
    return damage;
}

std::string app_state_path() { return GetExeDirectory() + "app_state.txt"; }

} // namespace

bool SaveAppStateOver(const std::string& path, const AppState& state, float current_scale,
                      AppStateFileDamage& damage)
{
    if (!damage.unreadable.empty())
        return false;
    if (damage.damaged && damage.kept_copy.empty()) {
        damage.kept_copy = DamagedFile::keep_file(path);
        if (damage.kept_copy.empty()) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)
                return false;
            damage = AppStateFileDamage{};
        }
    }
    return SaveAppStateTo(path, state, current_scale);
}

const AppStateFileDamage& AppStateDamageFound() { return loaded_damage(); }

std::string AppStateDamageText(const AppStateFileDamage& damage)
{
    if (!damage.unreadable.empty())
        return "The saved layout (app_state.txt) cannot be read (" + damage.unreadable +
               "). The default layout is used, and nothing is saved over the file until it can be read (at the "
               "next start).";
    if (!damage.damaged)
        return {};
    std::string text = "The saved layout (app_state.txt) did not read whole: " + damage.problem +
                       ". What could be read of it was used. ";
    if (damage.kept_copy.empty())
        return text + "No copy of the file could be kept, so it is not written over.";
    return text + "The file as it was is kept as \"" + std::filesystem::path(damage.kept_copy).filename().string() +
           "\".";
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
    SaveAppStateOver(app_state_path(), state, current_scale, loaded_damage());
}

bool LoadAppState(AppState& state)
{
    return LoadAppStateFrom(app_state_path(), state, &loaded_damage());
}

void AdjustAppStateToScale(AppState& s, float new_scale)
{
    const float old_scale = s.ui_scale;
    if (old_scale <= 0.01f || std::fabs(old_scale - new_scale) < 0.001f)
        return;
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
    s.ui_scale = new_scale;
}

void CopyAccountSettingsToAppState(const Account& a, AppState& s)
{
    static_cast<AccountViewSettings&>(s) = a;
}

void CopyAppStateSettingsToAccount(const AppState& s, Account& a)
{
    static_cast<AccountViewSettings&>(a) = s;
}
