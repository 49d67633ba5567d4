/*
 * Turns the values of the state file into text and back, and holds the checks each field's value
 * must pass. Readers split a file with lines_of, check its last line with final_line_cut and its
 * version with version_number, then parse values with one_number or rect_line. Those parsers write
 * their target only once the whole line has parsed. Writers format with number_text and rect_text
 * in the classic locale. Problems collects what a read found, listing the first few and counting
 * the rest.
 */
#include "core/app_state_text.h"

#include "core/text_reader.h"

#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>

namespace AppStateText {

bool is_span(double seconds) { return std::isfinite(seconds) && seconds >= 0.0; }
// Zero and negatives mean unset, so only the gap between them and one pixel is refused: 0.5 fails,
// while 0 and 1 pass.
bool is_pixels(float pixels) { return std::isfinite(pixels) && (pixels <= 0.0f || pixels >= 1.0f); }
bool is_share(float share) { return share > 0.0f && share < 1.0f; }
bool is_tab(int tab) { return tab >= 0 && tab < kTabCount; }
bool is_account(int account) { return account >= -1; }
bool is_scale(float scale) { return scale >= kMinStoredScale && scale <= kMaxStoredScale; }
bool is_title(std::string_view line) { return line.size() <= kMaxStoredTitleBytes; }

namespace {

// True only when the reader holds no further word.
bool nothing_else(TextReader& r)
{
    std::string extra;
    return !r.word(extra);
}

// Parses into a local first, so on any failure the caller's member keeps its old value.
template <class T> bool read_one_number(std::string_view line, T& member)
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

template <class T> std::string stream_text(T v)
{
    std::ostringstream out;
    // The classic locale keeps the decimal point a '.', whatever the program's global locale is.
    out.imbue(std::locale::classic());
    out << v;
    return out.str();
}

} // namespace

bool one_number(std::string_view line, int& member) { return read_one_number(line, member); }
bool one_number(std::string_view line, float& member) { return read_one_number(line, member); }
bool one_number(std::string_view line, double& member) { return read_one_number(line, member); }

bool rect_line(std::string_view line, WindowRect& member)
{
    if (line.size() > kMaxNumberLineBytes)
        return false;
    TextReader r(line);
    WindowRect value{};
    std::string word;
    // Each of the four words is parsed on its own: "1 2 3" fails for lack of a fourth word, and "1
    // 2 3 4 5" fails at nothing_else.
    for (float& v : value) {
        if (!r.word(word) || !one_number(word, v))
            return false;
    }
    if (!nothing_else(r))
        return false;
    member = value;
    return true;
}

std::string number_text(double v) { return stream_text(v); }
std::string number_text(float v) { return stream_text(v); }
std::string number_text(int v) { return stream_text(v); }

std::string rect_text(const WindowRect& r)
{
    return number_text(r[0]) + ' ' + number_text(r[1]) + ' ' + number_text(r[2]) + ' ' + number_text(r[3]);
}

WindowRect finite_rect(const WindowRect& r)
{
    for (float v : r)
        if (!std::isfinite(v))
            return kUnsetRect;
    return r;
}

WindowRect checked_rect(const WindowRect& r)
{
    return r[2] > 0.0f && r[3] > 0.0f ? r : kUnsetRect;
}

std::string stored_title(const std::string& title)
{
    std::string line = one_line(title);
    return is_title(line) ? line : std::string();
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t from = 0;
    // "a\nb\n" yields "a" and "b": after the last line feed, from equals the size, so no empty
    // line is added.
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
    while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string_view::npos)
        lines.pop_back();
    return lines;
}

bool final_line_cut(std::string_view text)
{
    // "0 6" gives last = 2 and no line feed after it, so true; "0 6\n" finds one, so false; blank
    // text gives false.
    const size_t last = text.find_last_not_of(" \t\r\n");
    return last != std::string_view::npos && text.find('\n', last) == std::string_view::npos;
}

std::optional<int> version_number(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // "  +14" skips the blanks and the sign, then reads 14.
    if (i < line.size() && line[i] == '+')
        ++i;
    int version = 0;
    auto r = std::from_chars(line.data() + i, line.data() + line.size(), version);
    if (r.ec != std::errc())
        return std::nullopt;
    return version;
}

std::string line_no(size_t line) { return "line " + std::to_string(line + 1); }

// Only the first kListedProblems are kept in words; each later one only raises more.
void Problems::add(std::string problem)
{
    if (report_.problems.size() < kListedProblems)
        report_.problems.push_back(std::move(problem));
    else
        ++report_.more;
}

std::optional<int> account_named_by(std::string_view line)
{
    // An over-long line is read as empty, so it names no account.
    TextReader r(line.size() > kMaxNumberLineBytes ? std::string_view() : line);
    std::string word;
    int account = 0;
    if (r.word(word) && one_number(word, account) && is_account(account))
        return account;
    return std::nullopt;
}

} // namespace AppStateText
