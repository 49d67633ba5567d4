#include "strategy/strategies_salvage.h"

#include "strategy/stored_json.h"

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
// `limit` (or the text ends in it). `open`: brackets already open before `at` (the
// value then ends where they close).
size_t value_end(std::string_view t, size_t at, size_t limit, size_t open = 0)
{
    if (at >= limit)
        return npos;
    if (t[at] == '"' && open == 0)
        return string_end(t, at, limit);
    if (t[at] == '{' || t[at] == '[' || open > 0) {
        size_t depth = open;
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
    // The key a number after ':' belongs to, as the text holds it: read only for a number
    // past the range (most texts that fail to parse hold none).
    std::string_view last_string;
    std::string_view key;
    bool after_colon = false;
    for (size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '"') {
            const size_t end = string_end(t, i, t.size());
            const size_t stop = end == npos ? t.size() : end;
            last_string = t.substr(i, stop - i);
            out.append(last_string);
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
                found.push_back({after_colon ? string_token_text(key) : std::string(), token});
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
            else if (auto v = parse_allowing_out_of_range(value, ignored)) {
                if (!s.layout.contains(key))
                    s.layout[key] = *v;
                else if (s.layout[key] != *v) // given again, otherwise: no value is taken
                    s.layout[key] = StoredJson::repeated_marker(json::array({s.layout[key], *v}));
            }
        } else {
            s.other_keys.push_back(key);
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

// Whether the bytes name a key every strategy is written with (as `"key":`): a part of
// a strategy, not a stray byte.
bool names_a_strategy_key(std::string_view bytes, std::span<const std::string_view> keys)
{
    for (size_t at = bytes.find('"'); at != npos; at = bytes.find('"', at + 1)) {
        for (const std::string_view key : keys) {
            if (bytes.substr(at + 1).starts_with(key) && bytes.substr(at + 1 + key.size()).starts_with("\":"))
                return true;
        }
    }
    return false;
}

bool holds_every_key(const json& v, std::span<const std::string_view> keys)
{
    return v.is_object() && std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return v.contains(k); });
}

// A strategy whose opening is damaged (its first key or value, or the byte that opens
// it): what follows its first member, read as the strategy, when the damaged bytes are
// all it lacks then (its keys come in byte order, so those are the keys before the first
// one read). Sets the piece and where it ends in `t`; false when it does not read so.
bool read_past_damaged_opening(std::string_view t, size_t pos, size_t limit, std::span<const std::string_view> keys,
                               Piece& p, size_t& end)
{
    // The first member's key and value are short (a width): its comma comes early.
    constexpr size_t kOpeningBytes = 64;
    const size_t q = t.substr(0, std::min(limit, pos + kOpeningBytes)).find(",\"", pos);
    if (q == npos)
        return false;
    // The object from its second member on ends where a "{" before that member would
    // close.
    const size_t object_end = value_end(t, q, limit, 1);
    if (object_end == npos)
        return false;
    std::string candidate = "{";
    candidate.append(t.substr(q + 1, object_end - q - 1));
    const std::string_view object = candidate;
    if (nesting_depth(object) > kMaxStrategyDepth)
        return false;
    std::vector<OutOfRange> out_of_range;
    size_t agreeing = 0;
    std::optional<json> v = parse_allowing_out_of_range(object, out_of_range, &agreeing);
    if (!v || !v->is_object() || v->empty())
        return false;
    const std::string& first = v->items().begin().key();
    for (const std::string_view key : keys) {
        if (!v->contains(key) && key >= first)
            return false; // more than the opening is damaged
    }
    p.value = std::move(v);
    p.out_of_range = std::move(out_of_range);
    p.agreeing = agreeing;
    p.damaged_opening = std::string(t.substr(pos, q + 1 - pos));
    end = object_end;
    return true;
}

void walk_list(std::string_view t, size_t pos, Salvage& s, std::span<const std::string_view> keys)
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
        // This element ends, at the latest, where the next strategy starts.
        const size_t next = starts.at_or_after(pos + 1);
        const size_t limit = next == npos ? n : next;
        Piece p;
        p.offset = pos;
        size_t end = npos;
        if (c != ']' && c != '}' && c != ',' && c != ':') // none starts a value
            end = value_end(t, pos, limit);
        bool followed_well = false;
        if (end != npos) {
            const std::string_view text = t.substr(pos, end - pos);
            const size_t after = skip_space(t, end);
            // Followed the way the writer follows it: by a comma and the next strategy, or by
            // the end of the list (or of the text, when its end is lost).
            followed_well = after >= n;
            if (after < n && t[after] == ',')
                followed_well = !marked || (next != npos && skip_space(t, after + 1) == next) ||
                                skip_space(t, after + 1) >= n;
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
                p.value = parse_allowing_out_of_range(text, p.out_of_range, &p.agreeing);
            }
            // Parsed, but followed by bytes of no strategy: a stray quote or bracket may have
            // ended it early. It is whole only when it holds all a strategy is written with.
            if (p.value && !followed_well && !holds_every_key(*p.value, keys)) {
                p.value.reset();
                p.out_of_range.clear();
                p.agreeing = 0;
            }
        }
        // Only in a file of this program's: there every strategy opens alike, and the bytes
        // looked at end at the next one.
        if (!p.value && !p.too_deep && marked && read_past_damaged_opening(t, pos, limit, keys, p, end)) {
            const size_t after = skip_space(t, end);
            followed_well = after >= n || (after < n && t[after] == ',') ||
                            (t[after] == ']' && clean_end(t, after + 1, s.array_form));
        }
        const bool whole = p.value || p.too_deep;
        if (p.too_deep)
            p.title = title_in(*p.too_deep); // said of it, since it is not read
        if (!whole) {
            // Part of a strategy (it names a strategy's key) is a strategy lost; anything else
            // belongs to none. Its bytes end where it ends, or else at the next strategy.
            const size_t region_end = end != npos && followed_well ? end : limit;
            const std::string_view region = t.substr(pos, region_end - pos);
            if (names_a_strategy_key(region, keys)) {
                // The title of one cut short by damage may lie past where it ended.
                p.title = title_in(region);
                p.cut = end == npos && next == npos;
                s.pieces.push_back(std::move(p));
            } else {
                s.stray.push_back(pos);
            }
            if (end == npos || !followed_well) {
                // What follows up to the next strategy was part of it.
                if (next == npos) {
                    s.ends_early = s.ends_early || end == npos;
                    return;
                }
                pos = next;
                continue;
            }
        } else {
            s.pieces.push_back(std::move(p));
        }
        const size_t after = skip_space(t, end);
        if (after >= n) {
            s.ends_early = true;
            return;
        }
        if (t[after] == ']' && clean_end(t, after + 1, s.array_form))
            return;
        if (t[after] == ',') {
            // The next element: the next strategy, or the bytes before it (a strategy whose
            // opening is damaged, or bytes of none), which the next round accounts for. A
            // text that ends after the comma lost whatever followed it.
            pos = after + 1;
            continue;
        }
        // Bytes other than a separator follow a whole strategy: the next round accounts for
        // them, up to the next strategy.
        pos = after;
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

std::optional<json> parse_allowing_out_of_range(std::string_view text, std::vector<OutOfRange>& found,
                                               size_t* agreeing)
{
    json j = StoredJson::parse(text, agreeing);
    if (!j.is_discarded())
        return j;
    std::vector<OutOfRange> here;
    const std::string repaired = nulls_for_out_of_range(text, here);
    if (here.empty())
        return std::nullopt;
    j = StoredJson::parse(repaired, agreeing);
    if (j.is_discarded())
        return std::nullopt;
    found.insert(found.end(), here.begin(), here.end());
    return j;
}

Salvage salvage_strategies(std::string_view text, std::span<const std::string_view> keys)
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
    walk_list(text, list, s, keys);
    return s;
}

} // namespace StrategiesSalvage
