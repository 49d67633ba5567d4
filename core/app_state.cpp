#include "core/app_state.h"

#include "core/accounts.h"
#include "core/atomic_file.h"
#include "core/text_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <cmath>
#include <locale>
#include <sstream>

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

// The leading integer of the version line; 0 when there is none.
int version_of(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i < line.size() && line[i] == '+')
        ++i;
    int version = 0;
    auto r = std::from_chars(line.data() + i, line.data() + line.size(), version);
    return r.ec == std::errc() ? version : 0;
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

void AppStateFromText(std::string_view text, AppState& s)
{
    TextReader in(text);
    std::string line;
    const int version = in.line(line) ? version_of(line) : 0;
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

bool LoadAppStateFrom(const std::string& path, AppState& state)
{
    std::string text;
    if (!AtomicFile::read(path, text, kMaxAppStateBytes))
        return false;
    AppStateFromText(text, state);
    return true;
}

void SaveAppState(const AppState& state, float current_scale)
{
    // A failed write keeps the old file; the next save tries again.
    SaveAppStateTo(GetExeDirectory() + "app_state.txt", state, current_scale);
}

bool LoadAppState(AppState& state)
{
    return LoadAppStateFrom(GetExeDirectory() + "app_state.txt", state);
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
