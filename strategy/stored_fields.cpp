/*
 * Compares a strategy object as the file held it with what the program would write back, and words
 * what differs. member and same do the lookups and value comparisons; say_what_does_not_come_back
 * walks both objects' keys together and notes each key whose value is dropped, added or changed,
 * passing over keys already noted or rewritten by the caller. The text helpers render values
 * through stored_value_text, with their own wording when StoredJson::repeated reports a key given
 * several times.
 */
#include "strategy/stored_fields.h"

#include "strategy/stored_json.h"

#include <algorithm>

using nlohmann::json;

// nullptr both for a non-object and for a missing key, so callers need a single check.
const json* StoredFields::member(const json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Clamps to the float range so a huge double does not turn into infinity; e.g. 1e39 gives FLT_MAX.
// NaN fails both comparisons and stays NaN.
float StoredFields::to_float(double d)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    return static_cast<float>(d > kMax ? kMax : (d < -kMax ? -kMax : d));
}

// Names at most three keys: a, b, c, d, e give " (it holds "a", "b", "c" and 2 more, keys this
// program does not write)", one key gives "... "a", a key ...". The leading space lets it follow a
// sentence directly.
std::string StoredFields::unknown_keys_text(const std::vector<std::string>& keys)
{
    if (keys.empty())
        return {};
    std::string names;
    const size_t shown = std::min<size_t>(keys.size(), 3);
    for (size_t i = 0; i < shown; ++i)
        names += (i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + ("\"" + keys[i] + "\"");
    if (keys.size() > shown)
        names += " and " + std::to_string(keys.size() - shown) + " more";
    return " (it holds " + names + (keys.size() == 1 ? ", a key" : ", keys") + " this program does not write)";
}

bool StoredFields::same(const json& a, const json& b, bool as_float)
{
    // A value that is not a number is written as null.
    const auto null_like = [](const json& v) {
        // A NaN or infinite float counts as null because it is written as null, so it matches null
        // and nothing else.
        return v.is_null() || (v.is_number_float() && !std::isfinite(v.get<double>()));
    };
    if (null_like(a) || null_like(b))
        return null_like(a) && null_like(b);
    if (a.is_number() && b.is_number()) {
        if (!a.is_number_float() && !b.is_number_float())
            return a == b; // whole numbers exactly (a strategy id uses all 64 bits)
        const double x = a.get<double>(), y = b.get<double>();
        // With as_float, values equal after rounding to float also match; nested values always
        // recurse with as_float false.
        return x == y || (as_float && static_cast<float>(x) == static_cast<float>(y));
    }
    // Scalars have size 1 here, so the size test only separates arrays and objects; for objects,
    // equal sizes plus every key of a found in b mean the key sets are the same.
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i) {
            if (!same(a[i], b[i], false))
                return false;
        }
        return true;
    }
    if (a.is_object()) {
        for (const auto& [key, value] : a.items()) {
            const json* other = member(b, key.c_str());
            if (!other || !same(value, *other, false))
                return false;
        }
        return true;
    }
    return a == b;
}

void StoredFields::say_what_does_not_come_back(const json& written, std::span<const std::string_view> rewritten,
                                               const SameValue& same, bool older_form)
{
    // Both objects keep their keys in byte order: one walk over the two.
    const auto& file_keys = obj_.get_ref<const json::object_t&>();
    const auto& written_keys = written.get_ref<const json::object_t&>();
    auto in_file = file_keys.begin();
    auto in_written = written_keys.begin();
    while (in_file != file_keys.end() || in_written != written_keys.end()) {
        // Both objects must be objects (get_ref throws otherwise). At equal keys both flags are
        // set and both iterators advance; otherwise only the side with the smaller key moves, so a
        // key missing from one object gets a null pointer on that side.
        const bool from_file = in_written == written_keys.end() ||
                               (in_file != file_keys.end() && in_file->first <= in_written->first);
        const bool from_written = in_file == file_keys.end() ||
                                  (in_written != written_keys.end() && in_written->first <= in_file->first);
        const std::string& key = from_file ? in_file->first : in_written->first;
        const json* held = from_file ? &in_file->second : nullptr;
        const json* reads = from_written ? &in_written->second : nullptr;
        if (from_file)
            ++in_file;
        if (from_written)
            ++in_written;
        if (said(key) || std::find(rewritten.begin(), rewritten.end(), key) != rewritten.end())
            continue;
        if (held && reads && same(key, *held, *reads))
            continue;
        // In the older form a key the program writes but the file lacks is expected and not noted.
        if (!held && older_form)
            continue;
        const auto text = [](const json* v) { return stored_value_text(dump_compact(*v)); };
        // Three wordings: the value is dropped on write, the file lacked the key and it reads as a
        // default, or the value changed.
        if (!reads)
            note_key(key, "\"" + key + "\" held " + text(held) + ", which is not read back; it is left out");
        else if (!held)
            note_key(key, "the file holds no \"" + key + "\"; it reads as " + text(reads));
        else
            note_key(key, "\"" + key + "\" held " + text(held) + ", which reads back as " + text(reads));
    }
}


std::string StoredFields::shown_value(const json& v)
{
    // A key the file gave several times shows each value, joined by " or ".
    const json* values = StoredJson::repeated(v);
    if (!values)
        return stored_value_text(dump_compact(v));
    std::string shown;
    for (const json& each : *values)
        shown += (shown.empty() ? "" : " or ") + stored_value_text(dump_compact(each));
    return shown;
}

namespace {

// "twice: a, then b", "3 times: a, b, then c".
std::string given_values_text(const nlohmann::json& values)
{
    // E.g. three values 1, 2, 3 give "3 times: 1, 2, then 3"; two give "twice: 1, then 2".
    std::string text = (values.size() == 2 ? std::string("twice") : std::to_string(values.size()) + " times") + ": ";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i == 0 ? "" : i + 1 == values.size() ? ", then " : ", ") + stored_value_text(dump_compact(values[i]));
    return text;
}

} // namespace

// held_text words the value alone, while key_held_text puts the key's name first, for messages
// that do not already say which field.
std::string StoredFields::held_text(std::string_view key, const json& v, std::string_view why)
{
    if (const json* values = StoredJson::repeated(v))
        return "the file gives \"" + std::string(key) + "\" " + given_values_text(*values);
    return "the file holds " + stored_value_text(dump_compact(v)) + ", " + std::string(why);
}

std::string StoredFields::key_held_text(std::string_view key, const json& v, std::string_view why)
{
    if (const json* values = StoredJson::repeated(v))
        return "\"" + std::string(key) + "\" is given " + given_values_text(*values);
    return "\"" + std::string(key) + "\" held " + stored_value_text(dump_compact(v)) + ", " + std::string(why);
}
