#include "core/app_state.h"

#include "core/accounts.h"
#include "core/atomic_file.h"
#include "core/damaged_file.h"
#include "core/line_alignment.h"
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

// A pane's share of the chart's height.
float ratio_or(float v, float fallback) { return v >= 0.0f && v <= 1.0f ? v : fallback; }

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
      << '\n' << ratio_or(s.pane_ratios[0], d.pane_ratios[0]) << '\n' << ratio_or(s.pane_ratios[1], d.pane_ratios[1])
      << '\n' << (s.active_tab >= 0 && s.active_tab < kTabCount ? s.active_tab : d.active_tab) << '\n'
      << stored_title(s.selected_strategy) << '\n' << s.rect_list.size() << '\n';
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
    const bool scale_in_range = current_scale >= kMinStoredScale && current_scale <= kMaxStoredScale;
    w << std::max(s.active_account, -1) << ' ' << (scale_in_range ? current_scale : 1.0f) << '\n';
    return w.text();
}

namespace {

// Longer than any number line the writer makes; a longer one is damage.
constexpr size_t kMaxNumberLineBytes = 256;
// Problems listed one by one; past these, only counted.
constexpr size_t kListedProblems = 16;
// The versions whose files are laid out line by line as this program writes them;
// a later one reads as the last.
constexpr int kFirstLaidOutVersion = 11;
constexpr int kLastPlausibleVersion = 99;
// A file of an older version, or with a damaged version line, is read by its
// lines only when it is this close to the layout: two lines lost, added or
// damaged. Else it is read number by number, as an older program wrote it.
constexpr int kOlderLayoutMaxCost = 2 * LineAlignment::kCostNotFitting;
constexpr size_t kHeadLines = 8; // the version up to the rectangle count

class Problems {
public:
    explicit Problems(AppStateReadReport& report) : report_(report) {}
    void add(std::string problem)
    {
        if (report_.problems.size() < kListedProblems)
            report_.problems.push_back(std::move(problem));
        else
            ++report_.more;
    }
    bool found() const { return report_.damaged(); }

private:
    AppStateReadReport& report_;
};

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1); // a file that went through an editor using CRLF
        lines.push_back(line);
        from = end + 1;
    }
    // Blank lines after the last one hold nothing and shift nothing.
    while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string_view::npos)
        lines.pop_back();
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

// Exactly the four numbers of a rectangle on the line, each a word of its own.
bool rect_line(std::string_view line, WindowRect& member)
{
    if (line.size() > kMaxNumberLineBytes)
        return false;
    TextReader r(line);
    WindowRect value{};
    std::string word;
    for (float& v : value) {
        if (!r.word(word) || !one_number(word, v))
            return false;
    }
    if (!nothing_else(r))
        return false;
    member = value;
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

// The layout of a file's lines: versions 11 and 12 lack the last rectangle,
// version 11 the scale too.
struct LineLayout {
    bool spare = true;
    bool scale = true;
};

size_t tail_lines(const LineLayout& layout)
{
    return 8 + (layout.spare ? 1 : 0) + 1; // the window places and list height, the last one, the last line
}

// What a line of the layout holds: it decides which lines may stand in its place,
// so that a value can only be taken from a line that reads as that kind of value.
enum class Kind { Version, Span, Pixels, Ratio, Tab, Title, Count, Rect, Last };

enum class FieldId {
    Version, ChartSpan, ObWidth, PricePane, VolumePane, Tab, Title, Count, ListRect, SettingsRect, DeskRect,
    DeskListHeight, MarketRect, PortfolioRect, OrderHistoryRect, PrismRect, PrismSettingsRect, SpareRect, Last,
};

struct Field {
    FieldId id;
    Kind kind;
    const char* what;
    size_t list_index = 0; // ListRect: which one
};

std::vector<Field> fields_of(const LineLayout& layout, int count)
{
    std::vector<Field> f = {
        {FieldId::Version, Kind::Version, "the version"},
        {FieldId::ChartSpan, Kind::Span, "the chart's time span"},
        {FieldId::ObWidth, Kind::Pixels, "the order book's width"},
        {FieldId::PricePane, Kind::Ratio, "the price pane's height"},
        {FieldId::VolumePane, Kind::Ratio, "the volume pane's height"},
        {FieldId::Tab, Kind::Tab, "the tab"},
        {FieldId::Title, Kind::Title, "the selected strategy"},
        {FieldId::Count, Kind::Count, "the number of stored rectangles"},
    };
    for (int i = 0; i < count; ++i)
        f.push_back({FieldId::ListRect, Kind::Rect, "a stored rectangle", static_cast<size_t>(i)});
    f.push_back({FieldId::SettingsRect, Kind::Rect, "the ACCOUNTS window's place"});
    f.push_back({FieldId::DeskRect, Kind::Rect, "the TRADING DESK's place"});
    f.push_back({FieldId::DeskListHeight, Kind::Pixels, "the TRADING DESK's order list height"});
    f.push_back({FieldId::MarketRect, Kind::Rect, "the Market Chart window's place"});
    f.push_back({FieldId::PortfolioRect, Kind::Rect, "the PORTFOLIO window's place"});
    f.push_back({FieldId::OrderHistoryRect, Kind::Rect, "the ORDER HISTORY window's place"});
    f.push_back({FieldId::PrismRect, Kind::Rect, "the SIGNALS window's place"});
    f.push_back({FieldId::PrismSettingsRect, Kind::Rect, "the PRISM SETTINGS window's place"});
    if (layout.spare)
        f.push_back({FieldId::SpareRect, Kind::Rect, "the AI panel's place"});
    f.push_back({FieldId::Last, Kind::Last, layout.scale ? "the active account and the UI scale" : "the active account"});
    return f;
}

// The last line as the writer writes it: the active account (an index, or -1 for
// none), then the scale; version 11 has the account alone.
struct LastLine {
    int account = -1;
    float scale = 1.0f;
};

bool read_last(std::string_view line, bool with_scale, LastLine& out)
{
    if (line.size() > kMaxNumberLineBytes)
        return false;
    TextReader r(line);
    LastLine value;
    std::string word;
    if (!(r.word(word) && one_number(word, value.account) && value.account >= -1))
        return false;
    if (with_scale && !(r.word(word) && one_number(word, value.scale)))
        return false;
    if (!nothing_else(r))
        return false;
    out = value;
    return true;
}

// The account a damaged last line still names: its first word, when that reads.
std::optional<int> account_named_by(std::string_view line)
{
    TextReader r(line.size() > kMaxNumberLineBytes ? std::string_view() : line);
    std::string word;
    int account = 0;
    if (r.word(word) && one_number(word, account) && account >= -1)
        return account;
    return std::nullopt;
}

// What a line reads as, worked out once per line: every layout and rectangle
// count tried asks it of every line near its place.
struct LineShape {
    std::optional<double> span;
    std::optional<float> number;
    std::optional<int> whole;
    bool rect = false;
    bool unset_rect = false;
    bool last_with_scale = false;
    bool last_alone = false;
    bool numbers_only = false; // one or more numbers and nothing else
    size_t size = 0;
};

LineShape shape_of(std::string_view line)
{
    LineShape shape;
    shape.size = line.size();
    double span = 0;
    float number = 0;
    int whole = 0;
    if (one_number(line, span))
        shape.span = span;
    if (one_number(line, number))
        shape.number = number;
    if (one_number(line, whole))
        shape.whole = whole;
    WindowRect r{};
    shape.rect = rect_line(line, r);
    shape.unset_rect = shape.rect && r == kUnsetRect;
    LastLine last;
    shape.last_with_scale = read_last(line, true, last);
    shape.last_alone = read_last(line, false, last);
    if (line.size() <= kMaxNumberLineBytes) {
        TextReader words(line);
        std::string word;
        double v = 0;
        bool all = true, any = false;
        while (all && words.word(word)) {
            all = one_number(word, v);
            any = true;
        }
        shape.numbers_only = all && any;
    }
    return shape;
}

bool fits(Kind kind, const LineShape& line, int count, const LineLayout& layout)
{
    switch (kind) {
    case Kind::Version:
        return line.whole && *line.whole >= kFirstLaidOutVersion && *line.whole <= kLastPlausibleVersion;
    case Kind::Span:
        return line.span.has_value();
    case Kind::Pixels:
        return line.number.has_value();
    case Kind::Ratio:
        return line.number && *line.number >= 0.0f && *line.number <= 1.0f;
    case Kind::Tab:
        return line.whole && *line.whole >= 0 && *line.whole < kTabCount;
    case Kind::Title:
        return line.size <= kMaxStoredTitleBytes;
    case Kind::Count:
        return line.whole && *line.whole == count;
    case Kind::Rect:
        return line.rect;
    case Kind::Last:
        return layout.scale ? line.last_with_scale : line.last_alone;
    }
    return false;
}

// A title that reads as numbers (a count, a place, the last line) is more likely
// such a line in the title's place than a title: it fits, at a cost. A count line
// naming another count than the one tried is weighed against the lines: the
// stored rectangles and the window places all read alike, so a count taken as
// damaged in their stead would shift places from one window to the next.
LineAlignment::Fit fit_of(Kind kind, const LineShape& line, int count, const LineLayout& layout)
{
    using LineAlignment::Fit;
    if (kind == Kind::Count && line.whole && *line.whole >= 0 && *line.whole <= kMaxStoredRects &&
        *line.whole != count)
        return Fit::Contradicts;
    if (!fits(kind, line, count, layout))
        return Fit::No;
    return kind == Kind::Title && line.numbers_only ? Fit::Odd : Fit::Yes;
}

// Takes the value of a line that fits the field (the version, the count and the
// last line are read by the caller).
void take(const Field& f, std::string_view line, AppState& s, std::vector<WindowRect>& list)
{
    switch (f.id) {
    case FieldId::ChartSpan: one_number(line, s.chart_span); break;
    case FieldId::ObWidth: one_number(line, s.ob_width); break;
    case FieldId::PricePane: one_number(line, s.pane_ratios[0]); break;
    case FieldId::VolumePane: one_number(line, s.pane_ratios[1]); break;
    case FieldId::Tab: one_number(line, s.active_tab); break;
    case FieldId::Title: s.selected_strategy = std::string(line); break;
    case FieldId::ListRect: rect_line(line, list[f.list_index]); break;
    case FieldId::SettingsRect: rect_line(line, s.settings_rect); break;
    case FieldId::DeskRect: rect_line(line, s.desk_rect); break;
    case FieldId::DeskListHeight: one_number(line, s.desk_list_height); break;
    case FieldId::MarketRect: rect_line(line, s.market_rect); break;
    case FieldId::PortfolioRect: rect_line(line, s.portfolio_rect); break;
    case FieldId::OrderHistoryRect: rect_line(line, s.order_history_rect); break;
    case FieldId::PrismRect: rect_line(line, s.prism_rect); break;
    case FieldId::PrismSettingsRect: rect_line(line, s.prism_settings_rect); break;
    case FieldId::SpareRect: rect_line(line, s.spare_rect); break;
    case FieldId::Version:
    case FieldId::Count:
    case FieldId::Last: break;
    }
}

// One way the lines may have been written: a layout, a rectangle count and the
// best alignment of the lines against them.
struct Reading {
    LineLayout layout;
    int count = 0;
    std::vector<Field> fields;
    LineAlignment::Result alignment;
};

// Whether the writer may write a field and the field before it as this same
// line: two windows without a place (it writes the same line for each). Other
// neighbours alike are more likely a line lost and one doubled than chance.
bool may_repeat(const std::vector<Field>& fields, size_t field, const LineShape& line)
{
    return field > 0 && fields[field].kind == Kind::Rect && fields[field - 1].kind == Kind::Rect && line.unset_rect;
}

// The rectangle counts the lines may hold: what a line near the count line says
// (one or two lines may have been lost or added above it, and a line near it may
// be the count), what the number of lines says (with a line or two lost or added),
// and none. The alignments tell which of them the lines fit best.
std::vector<int> counts_to_try(const std::vector<std::string_view>& lines, const LineLayout& layout)
{
    std::vector<int> counts;
    auto add = [&counts](long count) {
        if (count >= 0 && count <= kMaxStoredRects && std::find(counts.begin(), counts.end(), count) == counts.end())
            counts.push_back(static_cast<int>(count));
    };
    for (long shift : {0L, -1L, 1L, -2L, 2L}) {
        const long at = static_cast<long>(kHeadLines) - 1 + shift;
        int count = -1;
        if (at < static_cast<long>(lines.size()) && one_number(lines[static_cast<size_t>(at)], count))
            add(count);
    }
    const long by_lines = static_cast<long>(lines.size()) - static_cast<long>(kHeadLines + tail_lines(layout));
    for (long shift : {0L, 1L, -1L, 2L, -2L})
        add(by_lines + shift);
    add(0);
    return counts;
}

// The readings that explain the lines at the least cost; empty when the lines are
// too far from every layout to be aligned.
std::vector<Reading> best_readings(const std::vector<std::string_view>& lines, const std::vector<LineLayout>& layouts,
                                   bool cut_short)
{
    // Worked out for the lines an alignment looks at (a long tail is not).
    std::vector<std::optional<LineShape>> known(lines.size());
    auto shape = [&](size_t line) -> const LineShape& {
        if (!known[line])
            known[line] = shape_of(lines[line]);
        return *known[line];
    };
    std::vector<Reading> best;
    for (const LineLayout& layout : layouts) {
        for (int count : counts_to_try(lines, layout)) {
            std::vector<Field> fields = fields_of(layout, count);
            std::optional<LineAlignment::Result> result = LineAlignment::align(
                fields.size(), lines,
                [&](size_t field, size_t line) { return fit_of(fields[field].kind, shape(line), count, layout); },
                {.may_repeat = [&](size_t field, size_t line) { return may_repeat(fields, field, shape(line)); },
                 .cut_short = cut_short});
            if (!result || (!best.empty() && result->cost > best.front().alignment.cost))
                continue;
            if (!best.empty() && result->cost < best.front().alignment.cost)
                best.clear();
            best.push_back(Reading{layout, count, std::move(fields), std::move(*result)});
            // Lines that all stand in place: no other count or layout puts them there too.
            if (best.front().alignment.cost == 0)
                return best;
        }
    }
    return best;
}

// Where readings as good as each other disagree about a field (another count
// puts other lines in its place), its place cannot be told; nor can the stored
// rectangles' places when the readings disagree on their number.
void keep_only_what_all_agree_on(std::vector<Reading>& readings, const std::vector<std::string_view>& lines)
{
    using Where = LineAlignment::Placement::Where;
    Reading& first = readings.front();
    const bool one_count = std::all_of(readings.begin(), readings.end(),
                                       [&](const Reading& r) { return r.count == first.count; });
    for (size_t i = 0; i < first.fields.size(); ++i) {
        LineAlignment::Placement& p = first.alignment.fields[i];
        if (first.fields[i].id == FieldId::ListRect) {
            if (!one_count)
                p.where = Where::Unsure;
            continue;
        }
        for (size_t r = 1; r < readings.size(); ++r) {
            const Reading& other = readings[r];
            for (size_t j = 0; j < other.fields.size(); ++j) {
                if (other.fields[j].id != first.fields[i].id)
                    continue;
                const LineAlignment::Placement& q = other.alignment.fields[j];
                const bool same = p.where == q.where &&
                                  (p.where != Where::Found || (lines[p.line] == lines[q.line] && p.fits == q.fits));
                if (!same)
                    p.where = Where::Unsure;
            }
        }
    }
}

std::string line_no(size_t line) { return "line " + std::to_string(line + 1); }

// A number as the file writes it.
std::string number_text(float v)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v;
    return out.str();
}

// The problem of a line left out of the layout.
std::string stray_problem(const std::vector<std::string_view>& lines, size_t line)
{
    if (lines[line].find_first_not_of(" \t") == std::string_view::npos)
        return line_no(line) + " is a stray blank line; it was left out";
    if (line > 0 && lines[line] == lines[line - 1])
        return line_no(line) + " repeats the line before it; it was left out";
    if (line + 1 < lines.size() && lines[line] == lines[line + 1])
        return line_no(line) + " repeats the line after it; it was left out";
    return line_no(line) + " does not belong to the layout (a line too many); it was left out";
}

// The problem of fields whose lines are lost or cannot be told apart, from lines
// `first_line` to `last_line`.
std::string untold_problem(const Field& from, const Field& to, bool all_missing, size_t first_line,
                           size_t last_line)
{
    const std::string lines_text = first_line >= last_line ? "near " + line_no(first_line)
                                                           : "lines " + std::to_string(first_line + 1) + " to " +
                                                                 std::to_string(last_line + 1);
    if (&from == &to && all_missing)
        return std::string(from.what) + ": its line was lost (" + lines_text + ")";
    if (&from == &to)
        return std::string(from.what) + ": its place cannot be told (" + lines_text +
               "): a line near it was lost or is one too many";
    return std::string(from.what) + " to " + to.what + ": their places cannot be told apart (" + lines_text +
           "): a line among them was lost or is one too many";
}

// What the read found on the last line.
struct LastFound {
    bool final_line_cut = false;   // the text's final line has no line feed: it may be any line cut short
    std::optional<LastLine> whole; // read whole, the scale in range
    AppStateAccountFinding account;
    std::optional<float> scale; // read and in range
};

// Whether the text's final line (blank lines after it aside) lacks its line feed,
// as every line the writer writes has one: such a line may be a longer line cut
// short ("0 60 420 380" cut to "0 6" reads like a last line).
bool final_line_cut(std::string_view text)
{
    const size_t last = text.find_last_not_of(" \t\r\n");
    return last != std::string_view::npos && text.find('\n', last) == std::string_view::npos;
}

void read_last_line(const Field& f, const LineAlignment::Placement& p, const std::vector<std::string_view>& lines,
                    const LineLayout& layout, Problems& problems, LastFound& found)
{
    using Where = LineAlignment::Placement::Where;
    found.account.withheld = true;
    if (p.where != Where::Found)
        return; // said with the lines around it
    if (found.final_line_cut && p.line + 1 == lines.size()) {
        problems.add(line_no(p.line) + " (" + f.what + ") is cut short: it has no line end");
        return;
    }
    LastLine last;
    if (!p.fits || !read_last(lines[p.line], layout.scale, last)) {
        problems.add(line_no(p.line) + " (" + f.what + ") cannot be read");
        found.account.named = account_named_by(lines[p.line]);
        return;
    }
    if (layout.scale && !(last.scale >= kMinStoredScale && last.scale <= kMaxStoredScale)) {
        problems.add(line_no(p.line) + " (the UI scale) is " + number_text(last.scale) +
                     ", not a scale the layout can belong to");
        found.account.named = last.account;
        return;
    }
    found.account = AppStateAccountFinding{};
    found.whole = last;
    if (layout.scale)
        found.scale = last.scale;
}

// Takes every value whose place the reading tells, in file order, and says what
// it could not place or read.
void apply(const Reading& reading, const std::vector<std::string_view>& lines, AppState& s, Problems& problems,
           LastFound& last)
{
    using Where = LineAlignment::Placement::Where;
    using Op = LineAlignment::Step::Op;
    std::vector<WindowRect> list(static_cast<size_t>(reading.count), kUnsetRect);
    std::vector<LineAlignment::Step> path = reading.alignment.path;
    for (size_t line = reading.alignment.tail; line < lines.size(); ++line)
        path.push_back({Op::Stray, 0, line});
    for (size_t at = 0; at < path.size(); ++at) {
        const LineAlignment::Step& step = path[at];
        if (step.op == Op::Stray) {
            size_t end = at;
            while (end + 1 < path.size() && path[end + 1].op == Op::Stray)
                ++end;
            problems.add(end == at ? stray_problem(lines, step.line)
                                   : "lines " + std::to_string(step.line + 1) + " to " +
                                         std::to_string(path[end].line + 1) +
                                         " do not belong to the layout (lines too many); they were left out");
            at = end;
            continue;
        }
        const Field& f = reading.fields[step.field];
        const LineAlignment::Placement& p = reading.alignment.fields[step.field];
        if (f.id == FieldId::Last)
            read_last_line(f, p, lines, reading.layout, problems, last);
        if (p.where != Where::Found) {
            // The run of fields whose place cannot be told, said once.
            size_t end = at;
            bool all_missing = p.where == Where::Missing;
            while (end + 1 < path.size() && path[end + 1].op != Op::Stray &&
                   reading.alignment.fields[path[end + 1].field].where != Where::Found) {
                ++end;
                all_missing = all_missing && reading.alignment.fields[path[end].field].where == Where::Missing;
                if (reading.fields[path[end].field].id == FieldId::Last)
                    read_last_line(reading.fields[path[end].field], reading.alignment.fields[path[end].field],
                                   lines, reading.layout, problems, last);
            }
            const size_t last_line = std::min(path[end].line, lines.empty() ? 0 : lines.size() - 1);
            problems.add(untold_problem(f, reading.fields[path[end].field], all_missing,
                                        std::min(step.line, last_line), last_line));
            at = end;
            continue;
        }
        if (f.id == FieldId::Last)
            continue;
        if (last.final_line_cut && p.line + 1 == lines.size()) {
            // A line cut short may read as a shorter value of its field: not taken.
            problems.add(line_no(p.line) + " (" + f.what + ") is cut short: it has no line end");
        } else if (p.fits) {
            take(f, lines[p.line], s, list);
        } else if (f.id == FieldId::Title) {
            problems.add(line_no(p.line) + " (" + f.what + ") is longer than 1024 bytes");
        } else if (f.id == FieldId::Count) {
            problems.add(line_no(p.line) + " (" + f.what + ") does not match the lines that follow it");
        } else {
            problems.add(line_no(p.line) + " (" + f.what + ") cannot be read");
        }
    }
    s.rect_list = std::move(list);
}

// Reads a file laid out line by line, aligned against `layouts` (the first is the
// one its version names). False, with nothing read, when the best alignment costs
// more than `max_cost`. (Every file of a line or more aligns against some count:
// none at all is tried too.)
bool read_laid_out(const std::vector<std::string_view>& lines, const std::vector<LineLayout>& layouts,
                   std::optional<int> max_cost, AppState& s, Problems& problems, LastFound& last)
{
    std::vector<Reading> readings = best_readings(lines, layouts, last.final_line_cut);
    if (max_cost && (readings.empty() || readings.front().alignment.cost > *max_cost))
        return false;
    if (readings.empty()) {
        last.account.withheld = true;
        problems.add("it does not read as laid out (" + std::to_string(lines.size()) + " lines); nothing of it was used");
        return true;
    }
    keep_only_what_all_agree_on(readings, lines);
    apply(readings.front(), lines, s, problems, last);
    if (!readings.front().layout.scale && last.whole)
        last.scale = 1.0f; // version 11: the values belong to scale 1
    return true;
}

// A file of an older version (before 11: no last rectangle, no scale), read
// number by number as the program that wrote it laid it out (the line breaks
// between numbers do not matter there); the first
// number that does not read ends the reading. The active account is taken only
// when every number before it read and nothing follows the last: where they did
// not, it would be some other number of the file, or 0.
void read_numbers(std::string_view text, AppState& s, Problems& problems, LastFound& last)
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
    s.active_tab = tab >= 0 && tab < kTabCount ? tab : 0;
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
    LastLine read;
    (void)(read_rect(in, s.settings_rect) && read_rect(in, s.desk_rect) && in.number(s.desk_list_height) &&
        read_rect(in, s.market_rect) && read_rect(in, s.portfolio_rect) && read_rect(in, s.order_history_rect) &&
        read_rect(in, s.prism_rect) && read_rect(in, s.prism_settings_rect) && in.number(read.account));

    // An empty file is no damage: there is nothing in it to keep.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        last.scale = 1.0f;
        return;
    }
    last.account.withheld = true;
    const size_t stop = in.position();
    const size_t stop_line = static_cast<size_t>(std::count(text.begin(), text.begin() + stop, '\n')) + 1;
    if (in.failed()) {
        problems.add("from line " + std::to_string(stop_line) + " on, it cannot be read");
        return;
    }
    // Nothing may follow the last number, not on its line either: one number too
    // many anywhere would have put another number there.
    if (text.find_first_not_of(" \t\r\n", in.position()) != std::string_view::npos) {
        problems.add("it goes on past its last value (line " + std::to_string(stop_line) + ")");
        return;
    }
    if (read.account < -1) {
        problems.add("line " + std::to_string(stop_line) + " (the active account) cannot be read");
        return;
    }
    if (last.final_line_cut) {
        problems.add("line " + std::to_string(stop_line) + " (the active account) is cut short: it has no line end");
        return;
    }
    last.account = AppStateAccountFinding{};
    last.whole = read;
    last.scale = 1.0f; // older versions have no scale: their values belong to scale 1
}

} // namespace

void AppStateFromText(std::string_view text, AppState& s, AppStateReadReport* report)
{
    AppStateReadReport found;
    Problems problems(found);
    LastFound last;
    last.final_line_cut = final_line_cut(text);
    const std::vector<std::string_view> lines = lines_of(text);
    // The leading integer of the first line; 0 where it has none.
    const int version = lines.empty() ? 0 : version_number(lines[0]).value_or(0);
    bool read = false;
    if (version >= kFirstLaidOutVersion) {
        // A version line that names an older layout may be another line of a file
        // whose first line was lost: this program's layout is tried too.
        std::vector<LineLayout> layouts;
        if (version < 13)
            layouts.push_back(LineLayout{.spare = false, .scale = version >= 12});
        layouts.push_back(LineLayout{});
        read = read_laid_out(lines, layouts, std::nullopt, s, problems, last);
    } else if (!lines.empty()) {
        // An older version, or a damaged version line: laid out as this program
        // writes it (a lost version line), it is read by its lines.
        read = read_laid_out(lines, {LineLayout{}}, kOlderLayoutMaxCost, s, problems, last);
    }
    if (!read)
        read_numbers(text, s, problems, last);

    if (last.account.withheld)
        s.active_account = -1; // damage never makes another account the active one
    else if (last.whole)
        s.active_account = last.whole->account;
    // The stored places are converted only from a file that read whole: a damaged
    // one's scale may be any number that landed on its line.
    if (!problems.found() && last.scale) {
        s.ui_scale = *last.scale;
    } else if (last.scale && std::fabs(*last.scale - s.ui_scale) >= 0.001f) {
        problems.add("its UI scale " + number_text(*last.scale) +
                     " is not applied to a damaged file: the places are used as stored");
    }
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
        damage->account = report.account;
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

namespace {

// What the notice says of the active account when the file's was not made active.
std::string withheld_account_text(const AppStateAccountFinding& account, const std::vector<Account>& accounts)
{
    if (!account.withheld || accounts.empty() || account.named == -1)
        return {};
    const int named = account.named.value_or(-1);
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
