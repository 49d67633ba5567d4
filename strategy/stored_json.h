#pragma once
// JSON as the strategies file holds it, keys given more than once included. A parser
// that keeps the last value of a repeated key would let the last copy of a damaged
// object win unseen (a second "s_t" turning a BUY into a SELL), so the reading here sees
// every object before anything merges: a key given more than once with values that
// differ holds a marker listing them all in file order (repeated() gives them), which
// no field takes, so the field is refused like any value of the wrong kind; one given
// more than once with the same value reads as that value, and is counted. dump() writes
// a marker back as the key given once per value, so a refused value goes back to the
// file as the file held it.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace StoredJson {

// Strict JSON (no comments, nothing after the value); a discarded value when the text
// does not parse. `agreeing` (may be null) gets how many repeats held the value their
// key had already.
nlohmann::json parse(std::string_view text, size_t* agreeing = nullptr);

// The values a repeated key was given, in file order (an array of two or more), or
// null when `value` is no such marker.
const nlohmann::json* repeated(const nlohmann::json& value);
// Whether `value` is a marker or holds one anywhere.
bool holds_repeated(const nlohmann::json& value);
// A marker for `values` (two or more, in file order).
nlohmann::json repeated_marker(nlohmann::json values);

// Compact, keys in byte order, UTF-8 unescaped, invalid UTF-8 replaced; a member
// holding a marker is written once per value it lists.
std::string dump(const nlohmann::json& value);

} // namespace StoredJson
