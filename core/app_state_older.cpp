#include "core/app_state_text.h"

#include "core/line_alignment.h"
#include "core/text_reader.h"

#include <algorithm>
#include <optional>

// Files of versions up to 13: the values by their place, one a line after the
// version (11 to 13), or white-space separated numbers (before 11). Such a file
// names no field, so a line lost and another doubled can leave a file that reads
// whole with values one field on; the program no longer writes them.
namespace AppStateText {

namespace {

// The versions whose files are laid out one value a line.
constexpr int kFirstLaidOutVersion = 11;
constexpr int kLastPlausibleVersion = 99;
// A file of an older version, or with a damaged version line, is read by its
// lines only when it is this close to the layout: two lines lost, added or
// damaged. Else it is read number by number, as an older program wrote it.
constexpr int kOlderLayoutMaxCost = 2 * LineAlignment::kCostNotFitting;
constexpr size_t kHeadLines = 8; // the version up to the rectangle count

bool no_more_words(TextReader& r)
{
    std::string extra;
    return !r.word(extra);
}

// A rectangle is four white-space separated numbers.
bool read_rect(TextReader& in, WindowRect& r)
{
    return in.number(r[0]) && in.number(r[1]) && in.number(r[2]) && in.number(r[3]);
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

// The last line as an older writer writes it: the active account (an index, or -1
// for none), then the scale; version 11 has the account alone.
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
    if (!no_more_words(r))
        return false;
    out = value;
    return true;
}

// What a line reads as, worked out once per line: every layout and rectangle
// count tried asks it of every line near its place.
struct LineShape {
    std::optional<double> span;
    std::optional<float> number;
    std::optional<int> whole;
    bool rect = false;
    bool last_with_scale = false;
    bool last_alone = false;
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
    LastLine last;
    shape.last_with_scale = read_last(line, true, last);
    shape.last_alone = read_last(line, false, last);
    return shape;
}

bool fits(Kind kind, const LineShape& line, int count, const LineLayout& layout)
{
    switch (kind) {
    case Kind::Version:
        return line.whole && *line.whole >= kFirstLaidOutVersion && *line.whole <= kLastPlausibleVersion;
    case Kind::Span:
        return line.span.has_value();
    case Kind::Pixels: // a fraction is no width in pixels
        return line.number && is_pixels(*line.number);
    case Kind::Ratio: // nor a pixel count (nor 0 or 1) a pane's share
        return line.number && is_share(*line.number);
    case Kind::Tab:
        return line.whole && is_tab(*line.whole);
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

// A title may be any text, a number too (a strategy named "3" beside tab 3): it
// fits like any title. A count line naming another count than the one tried is
// weighed against the lines: the stored rectangles and the window places all read
// alike, so a count taken as damaged in their stead would shift places from one
// window to the next.
LineAlignment::Fit fit_of(Kind kind, const LineShape& line, int count, const LineLayout& layout)
{
    using LineAlignment::Fit;
    if (kind == Kind::Count && line.whole && *line.whole >= 0 && *line.whole <= kMaxStoredRects &&
        *line.whole != count)
        return Fit::Contradicts;
    if (!fits(kind, line, count, layout))
        return Fit::No;
    return Fit::Yes;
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
                {.cut_short = cut_short});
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

void read_older(std::string_view text, const std::vector<std::string_view>& lines, AppState& s, Problems& problems,
                LastFound& last)
{
    // The leading integer of the first line; 0 where it has none.
    const int version = lines.empty() ? 0 : version_number(lines[0]).value_or(0);
    bool read = false;
    if (version >= kFirstLaidOutVersion) {
        // A version line that names an older layout may be another line of a file
        // whose first line was lost: version 13's layout is tried too.
        std::vector<LineLayout> layouts;
        if (version < 13)
            layouts.push_back(LineLayout{.spare = false, .scale = version >= 12});
        layouts.push_back(LineLayout{});
        read = read_laid_out(lines, layouts, std::nullopt, s, problems, last);
    } else if (!lines.empty()) {
        // An older version, or a damaged version line: laid out as version 13 (a
        // lost version line), it is read by its lines.
        read = read_laid_out(lines, {LineLayout{}}, kOlderLayoutMaxCost, s, problems, last);
    }
    if (!read)
        read_numbers(text, s, problems, last);
}

} // namespace AppStateText
