/*
 * Splits one run-log line into coloured segments. The line is first cut to a UTF-8 prefix, and
 * then one rule is picked. A frame line becomes a single segment. A barman line gets its words
 * coloured by position, with one square segment per history candle. Any other line goes through
 * plain_line, which looks for a price bar, an order or a keyword. The three is_ predicates are
 * also used outside the parser to recognise headers, frame lines and order lines.
 */
#include "strategy/run_log_parser.h"

#include "strategy/strategy_model.h"

#include <charconv>
#include <optional>

namespace {

using namespace LogColors;

// It holds a reference, so the copies passed by value into the helpers all append to the same
// entry.
struct Segments {
    std::vector<LogSegment>& out;
    // Each segment owns a copy of its text.
    void add(std::string_view text, LogColor color) { out.push_back({std::string(text), color}); }
};

std::string joined(std::string_view a, std::string_view b)
{
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a);
    out.append(b);
    return out;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The words of `text` at every single space, at most `max_words`: the last one then
// holds the rest of the text, spaces and all.
std::vector<std::string_view> split_at_spaces(std::string_view text, size_t max_words)
{
    std::vector<std::string_view> words;
    size_t start = 0;
    for (;;) {
        size_t space = text.find(' ', start);
        // Stopping one word short of max_words gives the last word the rest of the text: "a b c d"
        // with max 3 gives "a", "b" and "c d". A double space yields an empty word.
        if (space == std::string_view::npos || words.size() + 1 == max_words) {
            words.push_back(text.substr(start));
            return words;
        }
        words.push_back(text.substr(start, space - start));
        start = space + 1;
    }
}

// The number that starts at the first digit or "." of the text; nothing when there is
// no such character or no number reads there. Independent of the C locale.
std::optional<double> first_number(std::string_view text)
{
    // A "." is searched for too, so ".5" reads as 0.5. A lone "." fails to parse and gives
    // nothing. A minus sign before the digit is skipped, so "-3" reads as 3.
    size_t at = text.find_first_of("0123456789.");
    if (at == std::string_view::npos)
        return std::nullopt;
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (ec != std::errc())
        return std::nullopt;
    return value;
}

int leading_int_or_one(std::string_view word)
{
    int value = 1;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // An unparsable word such as "?" counts as 1, and "3x" gives 3 because from_chars stops at the
    // first non-digit.
    return ec == std::errc() ? value : 1;
}

LogColor direction_color(std::string_view word)
{
    // Every word other than LONG, including SHORT, gets the bear colour.
    return word == "LONG" ? bull : bear;
}

void history_squares(Segments s, std::string_view history, int run)
{
    // Only the newest candles: a run never spans more, and older ones are not drawn.
    if (history.size() > kMaxLogHistorySquares)
        history = history.substr(history.size() - kMaxLogHistorySquares);
    // The bracket opens this many squares before the end: history "UUDDU" with run 2 opens before
    // index 3. A run of 0, or one larger than the history, gives no opening bracket, but the
    // closing one is added regardless.
    const long open_at = static_cast<long>(history.size()) - run;
    for (size_t i = 0; i < history.size(); ++i) {
        if (static_cast<long>(i) == open_at)
            s.add("[", bracket_grey);
        // "U" and "." are drawn as up squares, and every other character as a down square.
        const bool up = history[i] == 'U' || history[i] == '.';
        s.add(kLogSquareMarker, up ? up_square : down_square);
    }
    s.add("]", bracket_grey);
}

void barman_words(Segments s, const std::vector<std::string_view>& w)
{
    // The caller guarantees at least four words, so indices up to 3 are always present.
    s.add(joined(w[0], " "), text_grey);
    size_t next = 0;
    // With ANY the layout is label, ANY, third word, direction. Otherwise it is label, key,
    // direction, and then either a single grey word or a count followed by the history.
    if (w[1] == "ANY") {
        s.add("ANY ", key_blue);
        s.add(joined(w[2], " "), key_blue);
        s.add(joined(w[3], " "), direction_color(w[3]));
        next = 4;
    } else {
        s.add(joined(w[1], " "), key_blue);
        s.add(joined(w[2], " "), direction_color(w[2]));
        if (w.size() == 4) {
            s.add(joined(w[3], " "), text_grey);
            return;
        }
        // The fourth word is the run length and the fifth is the history. For example, "3 UUDUD"
        // brackets the last three squares.
        history_squares(s, w[4], leading_int_or_one(w[3]));
        next = 5;
    }
    // Trailing words keep their leading space so the line reads as written.
    for (size_t i = next; i < w.size(); ++i)
        s.add(joined(" ", w[i]), text_grey);
}

// `text` split at the first `key`: before in grey, the key in `key_color`, the rest in grey.
void keyword_line(Segments s, std::string_view text, std::string_view key, LogColor key_color)
{
    // Callers only pass a key they found in the text, so at is never npos here.
    size_t at = text.find(key);
    s.add(text.substr(0, at), text_grey);
    s.add(key, key_color);
    s.add(text.substr(at + key.size()), text_grey);
}

void set_level_line(Segments s, std::string_view text)
{
    constexpr std::string_view key = "set LEVEL";
    constexpr std::string_view arrow = "\xE2\x86\x92"; // "→"
    size_t at = text.find(key);
    s.add(text.substr(0, at), text_grey);
    s.add(key, key_blue);
    std::string_view rest = text.substr(at + key.size());
    size_t arrow_at = rest.find(arrow);
    if (arrow_at == std::string_view::npos) {
        s.add(rest, text_grey);
        return;
    }
    // before keeps the arrow, and the old value is read from the text ahead of it.
    std::string_view before = rest.substr(0, arrow_at + arrow.size());
    std::string_view after = rest.substr(arrow_at + arrow.size());
    const std::optional<double> old_value = first_number(before);
    const double d = old_value.value_or(0.0);
    // The new value colours the rest: "100 → 105" is bull, "→ 95" is bear, and a change within
    // 1e-8 is grey. With no old number, both values read as 0 and the rest stays grey.
    const double o = old_value ? first_number(after).value_or(0.0) : 0.0;
    s.add(before, text_grey);
    s.add(after, o > d + 1e-8 ? bull : (o < d - 1e-8 ? bear : text_grey));
}

void open_order_line(Segments s, std::string_view text)
{
    constexpr std::string_view key = "open order";
    size_t at = text.find(key);
    s.add(text.substr(0, at), text_grey);
    s.add(key, key_blue);
    std::string_view rest = text.substr(at + key.size());
    size_t paren = rest.find(" (");
    if (paren != std::string_view::npos) {
        std::string_view tail = rest.substr(paren);
        // A tail holding a signed change in parentheses is coloured bull. Otherwise the whole rest
        // stays grey.
        if (contains(tail, "(+") || contains(tail, "(-")) {
            s.add(rest.substr(0, paren), text_grey);
            s.add(tail, bull);
            return;
        }
    }
    s.add(rest, text_grey);
}

// Rules for everything but the frame and the run-detector lines.
void plain_line(Segments s, std::string_view line)
{
    const bool has_bar = contains(line, " | ");
    // A bar line that is not an order line colours the text after its first " | " by the sign of
    // the change: "(+" bull, "(-" bear, otherwise grey. An order line with a bar falls through to
    // the order rule.
    if (has_bar && !contains(line, " open order ")) {
        size_t cut = line.find(" | ") + 3;
        std::string_view rest = line.substr(cut);
        LogColor color = contains(rest, "(+") ? bull : (contains(rest, "(-") ? bear : text_grey);
        s.add(line.substr(0, cut), text_grey);
        s.add(rest, color);
    } else if (contains(line, "open order")) {
        open_order_line(s, line);
    } else if (contains(line, "set BASE")) {
        keyword_line(s, line, "set BASE", key_blue);
    } else if (contains(line, "set LEVEL")) {
        set_level_line(s, line);
    } else if (contains(line, "set_var")) {
        keyword_line(s, line, "set_var", variable_green);
    } else {
        s.add(line, text_grey);
    }
}

} // namespace

LogEntry parse_log_line_into_segments(std::string_view line)
{
    LogEntry entry;
    // Cutting on a character boundary keeps multi-byte characters whole.
    const std::string_view shown = utf8_prefix(line, kMaxLogDisplayBytes);
    entry.text = std::string(shown);
    if (shown.size() < line.size())
        entry.text += "\xE2\x80\xA6"; // "…": the file keeps the whole line
    // From here on, line views entry.text, so every rule sees the cut text.
    line = entry.text;
    Segments s{entry.segments};
    constexpr std::string_view barman_prefix = "[BARMAN] ";
    if (is_run_log_frame_line(line)) {
        s.add(line, frame_grey);
    } else if (line.starts_with(barman_prefix)) {
        s.add(barman_prefix, frame_grey);
        std::string_view rest = line.substr(barman_prefix.size());
        // Five fixed words, then the trailing ones, then the rest as one word.
        std::vector<std::string_view> words = split_at_spaces(rest, 5 + kMaxLogTrailingWords + 1);
        // Four or more words take the barman layout; fewer fall back to the plain rules.
        if (words.size() > 3)
            barman_words(s, words);
        else
            plain_line(s, rest); // the prefix is shown once, not repeated by the rest
    } else {
        plain_line(s, line);
    }
    return entry;
}

bool is_run_log_frame_line(std::string_view line)
{
    return line.starts_with("--- ") || line.starts_with("[NO PRICE] ");
}

bool is_run_log_tick_header(std::string_view line)
{
    // The time "DD.MM.YYYY HH:MM:SS" and the separator, at fixed places.
    constexpr std::string_view shape = "00.00.0000 00:00:00 | ";
    // The shortest rest that can hold " (" and end with "%)" is " (%)", which is four characters.
    if (line.size() < shape.size() + 4)
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        // A "0" in the shape stands for any digit, and every other character must match exactly.
        if (shape[i] == '0' ? !digit : line[i] != shape[i])
            return false;
    }
    const std::string_view rest = line.substr(shape.size());
    // A rest that holds another " | " is not taken as a header.
    return rest.ends_with("%)") && rest.find(" (") != std::string_view::npos &&
           rest.find(" | ") == std::string_view::npos;
}

bool is_run_log_order_line(std::string_view line)
{
    // Only a line that starts with the arrow counts, so "open order" inside other text does not.
    return line.starts_with("\xE2\x86\x92 open order ");
}
