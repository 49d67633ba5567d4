#include "strategy/strategies_salvage.h"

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
constexpr std::string_view kTitleKey = "\"title\":\"";

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

size_t skip_space(std::string_view t, size_t at)
{
    while (at < t.size() && is_space(t[at]))
        ++at;
    return at;
}

// Just past the closing quote of the string that starts at `at`; npos when the text
// ends first.
size_t string_end(std::string_view t, size_t at)
{
    for (size_t i = at + 1; i < t.size(); ++i) {
        if (t[i] == '\\')
            ++i;
        else if (t[i] == '"')
            return i + 1;
    }
    return npos;
}

// Just past the value that starts at `at`, by its brackets and quotes alone (the
// grammar is checked by the parse that follows); npos when the text ends first.
size_t value_end(std::string_view t, size_t at)
{
    if (at >= t.size())
        return npos;
    if (t[at] == '"')
        return string_end(t, at);
    if (t[at] == '{' || t[at] == '[') {
        int depth = 0;
        for (size_t i = at; i < t.size(); ++i) {
            const char c = t[i];
            if (c == '"') {
                i = string_end(t, i);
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
    while (i < t.size() && !is_space(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}')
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
            const size_t end = string_end(t, i);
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
    const size_t end = string_end(piece, start);
    if (end == npos)
        return {};
    const json j = json::parse(piece.substr(start, end - start), nullptr, false, false);
    return j.is_string() ? j.get<std::string>() : std::string();
}

// Where the list starts in the top object (the `[`), reading its members one by one
// and keeping the layout values that read; npos when there is no list.
size_t list_in_object(std::string_view t, size_t at, Salvage& s)
{
    size_t pos = at + 1;
    for (;;) {
        pos = skip_space(t, pos);
        if (pos >= t.size() || t[pos] != '"')
            break;
        const size_t key_end = string_end(t, pos);
        if (key_end == npos)
            break;
        const std::string key = string_token_text(t.substr(pos, key_end - pos));
        pos = skip_space(t, key_end);
        if (pos >= t.size() || t[pos] != ':')
            break;
        pos = skip_space(t, pos + 1);
        if (key == "strategies")
            return pos < t.size() && t[pos] == '[' ? pos : npos;
        const size_t end = value_end(t, pos);
        if (end == npos)
            break;
        if (key == "curr_gs" || key == "shared_col_w") {
            std::vector<OutOfRange> ignored;
            if (auto v = parse_allowing_out_of_range(t.substr(pos, end - pos), ignored))
                s.layout[key] = *v;
        }
        pos = skip_space(t, end);
        if (pos >= t.size() || t[pos] != ',')
            break;
        ++pos;
    }
    // A member before the list is damaged: the list is found by its key.
    const size_t found = t.find(kListKey, at);
    return found == npos ? npos : found + kListKey.size() - 1;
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

void walk_list(std::string_view t, size_t pos, Salvage& s)
{
    for (;;) {
        pos = skip_space(t, pos);
        if (pos >= t.size()) {
            s.ends_early = true;
            return;
        }
        if (t[pos] == ']') {
            s.stray_bytes = s.stray_bytes || !clean_end(t, pos + 1, s.array_form);
            return;
        }
        Piece p;
        p.offset = pos;
        size_t end = value_end(t, pos);
        if (end == npos) {
            p.cut = true;
            end = t.size();
        } else {
            p.value = parse_allowing_out_of_range(t.substr(pos, end - pos), p.out_of_range);
        }
        if (!p.value) {
            // Damage may hide where this element ends: the next strategy is found by the
            // way each one starts.
            const size_t next = t.find(kStrategyStart, pos + 1);
            p.title = title_in(t.substr(pos, (next == npos ? end : next) - pos));
            if (next != npos) {
                p.cut = false;
                s.pieces.push_back(std::move(p));
                pos = next;
                continue;
            }
        }
        const bool cut = p.cut;
        s.pieces.push_back(std::move(p));
        if (cut) {
            s.ends_early = true;
            return;
        }
        pos = skip_space(t, end);
        if (pos < t.size() && t[pos] == ',') {
            ++pos;
            continue;
        }
        if (pos < t.size() && t[pos] == ']')
            continue;
        if (pos >= t.size()) {
            s.ends_early = true;
            return;
        }
        // No separator: what follows belongs to no strategy, up to the next one.
        s.stray_bytes = true;
        pos = t.find(kStrategyStart, pos);
        if (pos == npos)
            return;
    }
}

} // namespace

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

Salvage salvage_strategies(std::string_view text)
{
    Salvage s;
    const size_t at = skip_space(text, 0);
    size_t list = npos;
    if (at < text.size() && text[at] == '[') {
        s.array_form = true;
        list = at;
    } else if (at < text.size() && text[at] == '{') {
        list = list_in_object(text, at, s);
    }
    if (list == npos)
        return s;
    s.list = true;
    walk_list(text, list + 1, s);
    return s;
}

} // namespace StrategiesSalvage
