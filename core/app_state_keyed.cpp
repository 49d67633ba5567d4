#include "core/app_state_text.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>

// The keyed layout (version 14): the version line, then one line a field, each
// its key, one blank and its value:
//   14
//   chart_span 86400
//   ob_width 310.5
//   price_pane 0.7
//   volume_pane 0.3
//   active_tab 2
//   selected_strategy Grid bot        (the rest of the line; the key alone: none)
//   rect_list 2                       (the stored rectangles, then each by its index)
//   rect_list.0 1 2 3 4
//   rect_list.1 -1 -1 -1 -1
//   settings_rect 100 200 300 400     (x, y, width, height; -1 -1 -1 -1 unset)
//   desk_rect ... desk_list_height 150 ... spare_rect ...
//   active_account 1
//   ui_scale 1
// A line is taken only for the field its key names, and only when its value can be
// that field's; so a line lost, doubled or added costs only its own value, and two
// fields alike (two panes at 0.5, two windows at one place) read as written.
namespace AppStateText {

namespace {

constexpr int kKeyedVersion = 14;
constexpr std::string_view kListKey = "rect_list";

enum class ValueKind { Span, Pixels, Share, Tab, Title, Count, Rect, Account, Scale };

struct KeyedField {
    std::string_view key;
    ValueKind kind;
    const char* what;
};

// In the order the writer writes them; the stored rectangles follow the count.
constexpr KeyedField kFields[] = {
    {"chart_span", ValueKind::Span, "the chart's time span"},
    {"ob_width", ValueKind::Pixels, "the order book's width"},
    {"price_pane", ValueKind::Share, "the price pane's height"},
    {"volume_pane", ValueKind::Share, "the volume pane's height"},
    {"active_tab", ValueKind::Tab, "the tab"},
    {"selected_strategy", ValueKind::Title, "the selected strategy"},
    {"rect_list", ValueKind::Count, "the number of stored rectangles"},
    {"settings_rect", ValueKind::Rect, "the ACCOUNTS window's place"},
    {"desk_rect", ValueKind::Rect, "the TRADING DESK's place"},
    {"desk_list_height", ValueKind::Pixels, "the TRADING DESK's order list height"},
    {"market_rect", ValueKind::Rect, "the Market Chart window's place"},
    {"portfolio_rect", ValueKind::Rect, "the PORTFOLIO window's place"},
    {"order_history_rect", ValueKind::Rect, "the ORDER HISTORY window's place"},
    {"prism_rect", ValueKind::Rect, "the SIGNALS window's place"},
    {"prism_settings_rect", ValueKind::Rect, "the PRISM SETTINGS window's place"},
    {"spare_rect", ValueKind::Rect, "the AI panel's place"},
    {"active_account", ValueKind::Account, "the active account"},
    {"ui_scale", ValueKind::Scale, "the UI scale"},
};
constexpr size_t kFieldCount = std::size(kFields);

WindowRect* rect_member(AppState& s, std::string_view key)
{
    if (key == "settings_rect") return &s.settings_rect;
    if (key == "desk_rect") return &s.desk_rect;
    if (key == "market_rect") return &s.market_rect;
    if (key == "portfolio_rect") return &s.portfolio_rect;
    if (key == "order_history_rect") return &s.order_history_rect;
    if (key == "prism_rect") return &s.prism_rect;
    if (key == "prism_settings_rect") return &s.prism_settings_rect;
    if (key == "spare_rect") return &s.spare_rect;
    return nullptr;
}

// A value as the writer puts it out: its text, when that text reads back as a value
// the field may hold, else the field's default.
template <class T> std::string checked_text(T value, bool (*may_be)(T), T fallback)
{
    std::string text = number_text(value);
    T back{};
    return one_number(text, back) && may_be(back) ? text : number_text(fallback);
}

// A rectangle as the writer puts it out: unset when its text would not read back
// as a place (for a window: with a positive width and height).
std::string rect_value(const WindowRect& r, bool window)
{
    const WindowRect kept = window ? checked_rect(finite_rect(r)) : finite_rect(r);
    std::string text = rect_text(kept);
    WindowRect back{};
    if (!rect_line(text, back) || (window && checked_rect(back) != back))
        return rect_text(kUnsetRect);
    return text;
}

// A line's key and its value (the rest of the line after one blank).
struct KeyedLine {
    std::string_view key;
    std::string_view value;
};

KeyedLine split(std::string_view line)
{
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return {line, {}};
    return {line.substr(0, blank), line.substr(blank + 1)};
}

std::optional<size_t> field_of(std::string_view key)
{
    for (size_t i = 0; i < kFieldCount; ++i)
        if (kFields[i].key == key)
            return i;
    return std::nullopt;
}

// The index of a stored rectangle's key ("rect_list.7"); none for another key.
std::optional<size_t> list_index_of(std::string_view key)
{
    if (key.size() <= kListKey.size() + 1 || key.substr(0, kListKey.size()) != kListKey ||
        key[kListKey.size()] != '.')
        return std::nullopt;
    const std::string_view digits = key.substr(kListKey.size() + 1);
    size_t index = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || index >= kMaxStoredRects)
        return std::nullopt;
    return index;
}

// Where a field's line is: none yet, one line, or lines that say different values.
struct Seen {
    std::optional<size_t> line;
    std::optional<size_t> other; // a second line with another value: neither is taken
};

class KeyedReader {
public:
    KeyedReader(const std::vector<std::string_view>& lines, Problems& problems, LastFound& last)
        : lines_(lines), problems_(problems), last_(last)
    {
    }

    void read(AppState& s)
    {
        sort_lines();
        for (size_t f = 0; f < kFieldCount; ++f)
            read_field(f, s);
        read_list(s);
    }

private:
    // Notes each line under its field, and says every line that is no field's.
    void sort_lines()
    {
        size_t first = 0;
        const std::optional<int> version = lines_.empty() ? std::nullopt : version_number(lines_[0]);
        if (version && *version >= kKeyedVersion) {
            first = 1;
        } else if (!lines_.empty() && (field_of(split(lines_[0]).key) || list_index_of(split(lines_[0]).key))) {
            problems_.add("the version: its line was lost (line 1)");
        } else {
            problems_.add("line 1 (the version) cannot be read");
            first = 1;
        }
        for (size_t j = first; j < lines_.size(); ++j) {
            const std::string_view line = lines_[j];
            if (line.find_first_not_of(" \t") == std::string_view::npos) {
                problems_.add(line_no(j) + " is a stray blank line; it was left out");
                continue;
            }
            const std::string_view key = split(line).key;
            if (const std::optional<size_t> f = field_of(key)) {
                note(fields_[*f], j);
            } else if (const std::optional<size_t> i = list_index_of(key)) {
                note(list_[*i], j);
            } else {
                problems_.add(line_no(j) + " does not belong to the layout; it was left out");
            }
        }
    }

    void note(Seen& seen, size_t line)
    {
        if (!seen.line) {
            seen.line = line;
        } else if (lines_[*seen.line] == lines_[line]) {
            problems_.add(line_no(line) + " repeats " + line_no(*seen.line) + "; it was left out");
        } else if (!seen.other) {
            seen.other = line;
        }
    }

    // The line whose value the field takes: there once (or repeated alike), whole.
    std::optional<std::string_view> value_of(const Seen& seen, const char* what)
    {
        if (seen.other) {
            problems_.add(std::string(what) + ": " + line_no(*seen.line) + " and " + line_no(*seen.other) +
                          " give it two values; neither was used");
            return std::nullopt;
        }
        if (!seen.line) {
            problems_.add(std::string(what) + ": its line was lost");
            return std::nullopt;
        }
        if (last_.final_line_cut && *seen.line + 1 == lines_.size()) {
            // A line cut short may read as a shorter value of its field: not taken.
            problems_.add(line_no(*seen.line) + " (" + what + ") is cut short: it has no line end");
            return std::nullopt;
        }
        return split(lines_[*seen.line]).value;
    }

    void cannot_read(size_t f)
    {
        problems_.add(line_no(*fields_[f].line) + " (" + kFields[f].what + ") cannot be read");
    }

    void read_field(size_t f, AppState& s)
    {
        const KeyedField& field = kFields[f];
        const std::optional<std::string_view> value = value_of(fields_[f], field.what);
        if (field.kind == ValueKind::Account) {
            read_account(value, f);
            return;
        }
        if (!value)
            return;
        bool read = false;
        switch (field.kind) {
        case ValueKind::Span: read = take(*value, s.chart_span, is_span); break;
        case ValueKind::Pixels:
            read = take(*value, field.key == "ob_width" ? s.ob_width : s.desk_list_height, is_pixels);
            break;
        case ValueKind::Share: read = take(*value, field.key == "price_pane" ? s.pane_ratios[0] : s.pane_ratios[1], is_share); break;
        case ValueKind::Tab: read = take(*value, s.active_tab, is_tab); break;
        case ValueKind::Title:
            read = is_title(*value);
            if (read)
                s.selected_strategy = std::string(*value);
            else
                problems_.add(line_no(*fields_[f].line) + " (" + field.what + ") is longer than 1024 bytes");
            return;
        case ValueKind::Count: {
            int count = -1;
            read = one_number(*value, count) && count >= 0 && count <= kMaxStoredRects;
            if (read)
                count_ = count;
            break;
        }
        case ValueKind::Rect: {
            WindowRect r{};
            read = rect_line(*value, r);
            if (read)
                *rect_member(s, field.key) = r;
            break;
        }
        case ValueKind::Scale: {
            float scale = 0;
            if (!one_number(*value, scale)) {
                cannot_read(f);
            } else if (!is_scale(scale)) {
                problems_.add(line_no(*fields_[f].line) + " (the UI scale) is " + number_text(scale) +
                              ", not a scale the layout can belong to");
            } else {
                last_.scale = scale;
            }
            return;
        }
        case ValueKind::Account: break;
        }
        if (!read)
            cannot_read(f);
    }

    template <class T> static bool take(std::string_view value, T& member, bool (*may_be)(T))
    {
        T v{};
        if (!one_number(value, v) || !may_be(v))
            return false;
        member = v;
        return true;
    }

    // The active account is taken only from its own line read whole: a damaged
    // file never makes another account the active one.
    void read_account(const std::optional<std::string_view>& value, size_t f)
    {
        last_.account.withheld = true;
        if (!value)
            return;
        int account = 0;
        if (!one_number(*value, account) || !is_account(account)) {
            cannot_read(f);
            last_.account.named = account_named_by(*value);
            return;
        }
        last_.account = AppStateAccountFinding{};
        last_.whole = LastLine{account, 1.0f};
    }

    // The stored rectangles, each by its index; without a count, as many as the
    // highest index found.
    void read_list(AppState& s)
    {
        size_t size = count_ ? static_cast<size_t>(*count_) : 0;
        if (!count_) {
            for (const auto& [index, seen] : list_)
                size = std::max(size, index + 1);
            if (size == 0)
                return; // nothing of the list: it keeps what it had
        }
        std::vector<WindowRect> list(size, kUnsetRect);
        for (const auto& [index, seen] : list_) {
            if (index >= size) {
                problems_.add(line_no(*seen.line) + " (a stored rectangle) is past their number; it was left out");
                continue;
            }
            const std::string what = "stored rectangle " + std::to_string(index + 1);
            if (const std::optional<std::string_view> value = value_of(seen, what.c_str())) {
                if (!rect_line(*value, list[index]))
                    problems_.add(line_no(*seen.line) + " (" + what + ") cannot be read");
            }
        }
        for (size_t index = 0; count_ && index < size; ++index) {
            if (!list_.count(index))
                problems_.add("stored rectangle " + std::to_string(index + 1) + ": its line was lost");
        }
        s.rect_list = std::move(list);
    }

    const std::vector<std::string_view>& lines_;
    Problems& problems_;
    LastFound& last_;
    Seen fields_[kFieldCount];
    std::map<size_t, Seen> list_; // by index
    std::optional<int> count_;
};

} // namespace

std::string keyed_text(const AppState& s, float current_scale)
{
    const AppState d; // defaults stand in for values that could not be read back
    std::string out = std::to_string(kKeyedVersion) + '\n';
    auto line = [&out](std::string_view key, const std::string& value) {
        out.append(key).append(value.empty() ? "" : " ").append(value).append("\n");
    };
    line("chart_span", checked_text(s.chart_span, is_span, d.chart_span));
    line("ob_width", checked_text(s.ob_width, is_pixels, d.ob_width));
    // The panes are a pair: both as they are, or both their defaults.
    auto share_reads_back = [](float v) {
        float back = 0;
        return one_number(number_text(v), back) && is_share(back);
    };
    const bool panes = share_reads_back(s.pane_ratios[0]) && share_reads_back(s.pane_ratios[1]);
    const auto& ratios = panes ? s.pane_ratios : d.pane_ratios;
    line("price_pane", number_text(ratios[0]));
    line("volume_pane", number_text(ratios[1]));
    line("active_tab", number_text(is_tab(s.active_tab) ? s.active_tab : d.active_tab));
    line("selected_strategy", stored_title(s.selected_strategy));
    const size_t listed = std::min(s.rect_list.size(), static_cast<size_t>(kMaxStoredRects));
    line(kListKey, std::to_string(listed));
    for (size_t i = 0; i < listed; ++i)
        line(std::string(kListKey) + '.' + std::to_string(i), rect_value(s.rect_list[i], false));
    line("settings_rect", rect_value(s.settings_rect, true));
    line("desk_rect", rect_value(s.desk_rect, true));
    line("desk_list_height", checked_text(s.desk_list_height, is_pixels, d.desk_list_height));
    line("market_rect", rect_value(s.market_rect, true));
    line("portfolio_rect", rect_value(s.portfolio_rect, true));
    line("order_history_rect", rect_value(s.order_history_rect, true));
    line("prism_rect", rect_value(s.prism_rect, true));
    line("prism_settings_rect", rect_value(s.prism_settings_rect, true));
    line("spare_rect", rect_value(s.spare_rect, true));
    line("active_account", number_text(std::max(s.active_account, -1)));
    // The scale written is the running one: the values belong to it.
    line("ui_scale", checked_text(current_scale, is_scale, 1.0f));
    return out;
}

bool is_keyed(const std::vector<std::string_view>& lines)
{
    if (lines.empty())
        return false;
    const std::optional<int> version = version_number(lines[0]);
    if (version && *version < kKeyedVersion)
        return false;
    // Keys near the top (the version line, or the first fields, may be lost); a
    // file of an older version has none there, whatever number its first line holds.
    for (size_t j = 0; j < std::min<size_t>(lines.size(), 4); ++j) {
        const std::string_view key = split(lines[j]).key;
        if (field_of(key) || list_index_of(key))
            return true;
    }
    return false;
}

void read_keyed(const std::vector<std::string_view>& lines, AppState& s, Problems& problems, LastFound& last)
{
    KeyedReader(lines, problems, last).read(s);
}

} // namespace AppStateText
