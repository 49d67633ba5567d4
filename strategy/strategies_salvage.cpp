#include "strategy/strategies_salvage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace StrategiesSalvage {

namespace {

using json = nlohmann::json;
constexpr size_t npos = std::string_view::npos;

// Every strategy object this program writes starts so (keys in byte order). Inside a
// JSON text its quotes are escaped, so the bytes never occur within a string.
constexpr std::string_view kStrategyStart = "{\"l_c_w\":";
constexpr std::string_view kListKey = "\"strategies\":[";
// How the text this program writes starts (the top object's first key).
constexpr std::string_view kTextStart = "{\"curr_gs\":";
constexpr std::string_view kTitleKey = "\"title\":\"";
// A strategy sits two levels down in the text (the top object, the list).
constexpr size_t kMaxStrategyDepth = kMaxTextDepth - 2;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

size_t skip_space(std::string_view t, size_t at)
{
    while (at < t.size() && is_space(t[at]))
        ++at;
    return at;
}

// Just past the closing quote of the string that starts at `at`; npos when `limit`
// comes first.
size_t string_end(std::string_view t, size_t at, size_t limit)
{
    for (size_t i = at + 1; i < limit; ++i) {
        if (t[i] == '\\')
            ++i;
        else if (t[i] == '"')
            return i + 1;
    }
    return npos;
}

// Just past the value that starts at `at`, by its brackets and quotes alone (the
// grammar is checked by the parse that follows); npos when it does not end before
// `limit` (or the text ends in it).
size_t value_end(std::string_view t, size_t at, size_t limit)
{
    if (at >= limit)
        return npos;
    if (t[at] == '"')
        return string_end(t, at, limit);
    if (t[at] == '{' || t[at] == '[') {
        size_t depth = 0;
        for (size_t i = at; i < limit; ++i) {
            const char c = t[i];
            if (c == '"') {
                i = string_end(t, i, limit);
                if (i == npos)
                    return npos;
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return npos;
    }
    size_t i = at;
    while (i < limit && !is_space(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}')
        ++i;
    return i < t.size() ? i : npos; // inside a list, a scalar at the very end was cut
}

std::string string_token_text(std::string_view token)
{
    const json j = json::parse(token, nullptr, false, false);
    return j.is_string() ? j.get<std::string>() : std::string(token.substr(1, token.size() > 1 ? token.size() - 2 : 0));
}

bool number_start(char c) { return c == '-' || (c >= '0' && c <= '9'); }
bool number_char(char c) { return number_start(c) || c == '.' || c == 'e' || c == 'E' || c == '+'; }

// The text with every number outside strings that is past a double's range written
// as null.
std::string nulls_for_out_of_range(std::string_view t, std::vector<OutOfRange>& found)
{
    std::string out;
    out.reserve(t.size());
    std::string last_string; // the key a number after ':' belongs to
    std::string key;
    bool after_colon = false;
    for (size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '"') {
            const size_t end = string_end(t, i, t.size());
            const size_t stop = end == npos ? t.size() : end;
            last_string = string_token_text(t.substr(i, stop - i));
            out.append(t.substr(i, stop - i));
            i = stop;
            after_colon = false;
            continue;
        }
        if (number_start(c)) {
            size_t end = i + 1;
            while (end < t.size() && number_char(t[end]))
                ++end;
            const std::string token(t.substr(i, end - i));
            if (!std::isfinite(std::strtod(token.c_str(), nullptr))) {
                found.push_back({after_colon ? key : std::string(), token});
                out += "null";
            } else {
                out += token;
            }
            i = end;
            after_colon = false;
            continue;
        }
        if (c == ':') {
            key = last_string;
            after_colon = true;
        } else if (!is_space(c)) {
            after_colon = false;
        }
        out += c;
        ++i;
    }
    return out;
}

// The title a strategy's text names, when it can be read.
std::string title_in(std::string_view piece)
{
    const size_t at = piece.find(kTitleKey);
    if (at == npos)
        return {};
    const size_t start = at + kTitleKey.size() - 1; // the opening quote
    const size_t end = string_end(piece, start, piece.size());
    if (end == npos)
        return {};
    const json j = json::parse(piece.substr(start, end - start), nullptr, false, false);
    return j.is_string() ? j.get<std::string>() : std::string();
}

// Where the walk of the list starts in the top object (just past its `[`), reading the
// members before it one by one and keeping the layout values that read; npos when
// there is no list.
size_t list_in_object(std::string_view t, size_t at, Salvage& s)
{
    size_t pos = at + 1;
    for (;;) {
        pos = skip_space(t, pos);
        if (pos >= t.size() || t[pos] != '"')
            break;
        const size_t key_end = string_end(t, pos, t.size());
        if (key_end == npos)
            break;
        const std::string key = string_token_text(t.substr(pos, key_end - pos));
        pos = skip_space(t, key_end);
        if (pos >= t.size() || t[pos] != ':')
            break;
        pos = skip_space(t, pos + 1);
        if (key == "strategies") {
            if (pos < t.size() && t[pos] == '[')
                return pos + 1;
            break;
        }
        const size_t end = value_end(t, pos, t.size());
        if (end == npos)
            break;
        if (key == "curr_gs" || key == "shared_col_w") {
            const std::string_view value = t.substr(pos, end - pos);
            std::vector<OutOfRange> ignored;
            if (nesting_depth(value) > kMaxStrategyDepth)
                s.layout_dropped.push_back(key);
            else if (auto v = parse_allowing_out_of_range(value, ignored))
                s.layout[key] = *v;
        }
        pos = skip_space(t, end);
        if (pos >= t.size() || t[pos] != ',')
            break;
        ++pos;
    }
    // A member before the list is damaged: the list is found by its key, or, when that
    // is damaged too, from where its first strategy starts.
    if (const size_t found = t.find(kListKey, at); found != npos)
        return found + kListKey.size();
    return t.find(kStrategyStart, at);
}

// Whether only blanks (and the top object's end) follow the list's end at `at`.
bool clean_end(std::string_view t, size_t at, bool array_form)
{
    at = skip_space(t, at);
    if (!array_form) {
        if (at >= t.size() || t[at] != '}')
            return false;
        at = skip_space(t, at + 1);
    }
    return at == t.size();
}

// The next start of a strategy at or after a position, for positions that only grow:
// each byte is searched once, however many strategies ask.
class StrategyStarts {
public:
    explicit StrategyStarts(std::string_view t) : t_(t) {}
    size_t at_or_after(size_t from)
    {
        if (!searched_ || (found_ != npos && found_ < from)) {
            found_ = t_.find(kStrategyStart, from);
            searched_ = true;
        }
        return found_;
    }

private:
    std::string_view t_;
    size_t found_ = npos;
    bool searched_ = false;
};

void walk_list(std::string_view t, size_t pos, Salvage& s,
               const std::function<bool(const nlohmann::json&)>& complete)
{
    const size_t n = t.size();
    StrategyStarts starts(t);
    // A file of this program's: a comma is followed by the next strategy's start.
    const bool marked = starts.at_or_after(pos) != npos;
    for (;;) {
        pos = skip_space(t, pos);
        if (pos >= n) {
            s.ends_early = true;
            return;
        }
        const char c = t[pos];
        if (c == ']' && clean_end(t, pos + 1, s.array_form))
            return;
        if (c == ']' || c == '}' || c == ',' || c == ':') {
            // No strategy starts so: a stray byte, which may have strategies after it.
            s.stray.push_back(pos);
            pos = starts.at_or_after(pos + 1);
            if (pos == npos)
                return;
            continue;
        }
        // This element ends, at the latest, where the next strategy starts.
        const size_t next = starts.at_or_after(pos + 1);
        const size_t limit = next == npos ? n : next;
        Piece p;
        p.offset = pos;
        const size_t end = value_end(t, pos, limit);
        if (end == npos) {
            p.cut = next == npos;
            p.title = title_in(t.substr(pos, limit - pos));
            if (c == '{')
                s.pieces.push_back(std::move(p));
            else
                s.stray.push_back(pos);
            if (next == npos) {
                s.ends_early = true;
                return;
            }
            pos = next;
            continue;
        }
        const std::string_view text = t.substr(pos, end - pos);
        const size_t after = skip_space(t, end);
        // Followed the way the writer follows it: by a comma and the next strategy, or by
        // the end of the list (or of the text, when its end is lost).
        bool followed_well = after >= n;
        if (after < n && t[after] == ',')
            followed_well = !marked || (next != npos && skip_space(t, after + 1) == next);
        else if (after < n && t[after] == ']')
            followed_well = clean_end(t, after + 1, s.array_form);

        const size_t depth = nesting_depth(text);
        if (depth > kMaxStrategyDepth) {
            // Never built as values (nothing walks them without a bound): kept as it is.
            if (followed_well && json::accept(text)) {
                p.too_deep = std::string(text);
                p.depth = depth;
            }
        } else {
            p.value = parse_allowing_out_of_range(text, p.out_of_range);
        }
        // Parsed, but followed by bytes of no strategy: a stray quote or bracket may have
        // ended it early. It is whole only when it holds all a strategy is written with.
        if (p.value && !followed_well && !complete(*p.value)) {
            p.value.reset();
            p.out_of_range.clear();
        }
        const bool whole = p.value || p.too_deep;
        if (!p.value) // the title of one cut short by damage may lie past where it ended
            p.title = title_in(t.substr(pos, (followed_well ? end : limit) - pos));
        if (whole || c == '{')
            s.pieces.push_back(std::move(p));
        else
            s.stray.push_back(pos); // neither a strategy nor any part of one
        if (followed_well) {
            if (after >= n) {
                s.ends_early = true;
                return;
            }
            if (t[after] == ']')
                return;
            pos = after + 1;
            continue;
        }
        // What follows a whole strategy up to the next one belongs to none; what follows
        // one cut short by damage was part of it.
        if (whole)
            s.stray.push_back(after);
        if (next == npos)
            return;
        pos = next;
    }
}

} // namespace

size_t nesting_depth(std::string_view t)
{
    size_t depth = 0, deepest = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '"') {
            for (++i; i < t.size() && t[i] != '"'; ++i) {
                if (t[i] == '\\')
                    ++i;
            }
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::optional<json> parse_allowing_out_of_range(std::string_view text, std::vector<OutOfRange>& found)
{
    json j = json::parse(text, nullptr, false, false);
    if (!j.is_discarded())
        return j;
    std::vector<OutOfRange> here;
    const std::string repaired = nulls_for_out_of_range(text, here);
    if (here.empty())
        return std::nullopt;
    j = json::parse(repaired, nullptr, false, false);
    if (j.is_discarded())
        return std::nullopt;
    found.insert(found.end(), here.begin(), here.end());
    return j;
}

Salvage salvage_strategies(std::string_view text, const std::function<bool(const nlohmann::json&)>& complete)
{
    Salvage s;
    const size_t at = skip_space(text, 0);
    size_t list = npos;
    if (const size_t top = text.find(kTextStart); top != npos) {
        list = list_in_object(text, top, s); // whatever stray bytes come before it
    } else if (at < text.size() && text[at] == '[') {
        s.array_form = true;
        list = at + 1;
    } else if (at < text.size() && text[at] == '{') {
        list = list_in_object(text, at, s);
    } else if (const size_t key = text.find(kListKey); key != npos) {
        list = key + kListKey.size();
    } else {
        list = text.find(kStrategyStart);
    }
    if (list == npos)
        return s;
    s.list = true;
    walk_list(text, list, s, complete);
    return s;
}

} // namespace StrategiesSalvage
