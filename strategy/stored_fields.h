#pragma once
// The members of one stored JSON object (a strategy, a block, a variable) as the fields
// of the model hold them, and the check that what was read comes back as the file held
// it. A value of the wrong kind for a key that is `kept` (one the strategy or block
// uses) goes into `refused` with the file's text, and the member gets a value no field
// offers (-1, NaN, "", false), so the window shows it refused; any other key gets its
// default and a note. A key the object is always written with (expect) that is missing
// is damage to its field in the same way: a kept one is refused (and written back
// missing), any other gets its default and a note.
#include "core/number_text.h"
#include "strategy/stored_damage.h"
#include "strategy/strategy_json.h"
#include "strategy/strategy_model.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class StoredFields {
public:
    using json = nlohmann::json;

    // ---- Reading one value ----------------------------------------------------------
    // The member `key` of an object, or null.
    static const json* member(const json& obj, const char* key);
    static float to_float(double d);
    // A JSON integer (or a whole number written with a fraction part, "2.0") inside the
    // range as Int; nullopt with `why` otherwise (a fraction is never cut to a whole one).
    template <class Int> static std::optional<Int> as_integer(const json& v, const char*& why);
    // A value as a notice shows it: a text without its quotes, anything else as JSON.
    template <class T> static std::string shown(const T& value);
    // The keys an object holds that this program does not write, as a notice names them
    // after a missing one (" (it holds "sc_a", a key this program does not write)").
    static std::string unknown_keys_text(const std::vector<std::string>& keys);
    // Whether two values are the same as the writer gives them back: numbers by value (a
    // float member at a float's precision), a value that is not a number as null,
    // everything else exactly.
    static bool same(const json& a, const json& b, bool as_float);

    StoredFields(const json& obj, RefusedTexts& refused, std::vector<std::string>* notes, std::string where)
        : obj_(obj), refused_(refused), notes_(notes), where_(std::move(where))
    {
    }

    // `required`: the keys the object is always written with. `meta` (may be null): the
    // script's METADATA object, which holds some settings of a strategy. `unknown`: the
    // keys it holds that this program does not write, in words (" (it holds ...)").
    void expect(std::span<const std::string_view> required, const json* meta, std::string unknown)
    {
        required_ = required;
        meta_ = meta;
        unknown_ = std::move(unknown);
    }

    template <class Int> Int integer(const char* key, Int fallback, bool kept = false)
    {
        const json* v = member(obj_, key);
        if (!v)
            return absent<Int>(key, fallback, kept);
        const char* why = "";
        if (std::optional<Int> i = as_integer<Int>(*v, why))
            return *i;
        if constexpr (std::is_signed_v<Int>)
            return wrong(key, *v, why, kept) ? Int(-1) : fallback;
        wrong(key, *v, why, false);
        return fallback;
    }
    // A number nothing shows (sb_r); null (a NaN or an infinity) reads as the fallback.
    double number(const char* key, double fallback)
    {
        const json* v = member(obj_, key);
        if (!v)
            return absent<double>(key, fallback, false);
        if (v->is_null())
            return fallback;
        if (v->is_number())
            return v->get<double>();
        wrong(key, *v, "not a number", false);
        return fallback;
    }
    // The value of a number field. null (how a NaN or an infinity is written) reads as
    // NaN, not as a value nobody typed: the field shows it refused.
    double field(const char* key, bool kept)
    {
        const json* v = member(obj_, key);
        if (!v)
            return absent<double>(key, 0.0, kept);
        if (v->is_null())
            return std::numeric_limits<double>::quiet_NaN();
        if (v->is_number())
            return v->get<double>();
        return wrong(key, *v, "not a number", kept) ? std::numeric_limits<double>::quiet_NaN() : 0.0;
    }
    float layout(const char* key, float fallback) { return to_float(number(key, fallback)); }
    bool flag(const char* key, bool fallback, bool kept = false)
    {
        const json* v = member(obj_, key);
        if (!v)
            return absent<bool>(key, fallback, kept);
        if (v->is_boolean())
            return v->get<bool>();
        return wrong(key, *v, "not true or false", kept) ? false : fallback;
    }
    std::string text(const char* key, const std::string& fallback, bool kept = false)
    {
        const json* v = member(obj_, key);
        if (!v)
            return absent<std::string>(key, fallback, kept);
        if (v->is_string())
            return v->get<std::string>();
        return wrong(key, *v, "not a text", kept) ? std::string() : fallback;
    }
    // Notes a problem with no field behind it.
    void note(const std::string& text) const
    {
        if (notes_)
            notes_->push_back(where_ + ": " + text);
    }
    // Notes a problem with the value of `key`.
    void note_key(std::string_view key, const std::string& text)
    {
        noted_.emplace(key);
        note(text);
    }
    // Whether what the file holds at `key` was said already (noted or refused).
    bool said(const std::string& key) const { return noted_.contains(key); }
    void mark_said(std::string_view key) { noted_.emplace(key); }
    const std::string& unknown() const { return unknown_; }
    // A value that keeps something from happening (the user's stop, a reference that is
    // missing): absent, it reads as `absent`; damaged, as `damaged`, never as what would
    // let the thing happen, with a note saying what it now reads as.
    template <class T> T guard(const char* key, T absent, T damaged, const char* reads_as)
    {
        const json* v = member(obj_, key);
        if (!v)
            return absent;
        const char* why = "not true or false";
        if constexpr (std::is_same_v<T, bool>) {
            if (v->is_boolean())
                return v->get<bool>();
        } else if (std::optional<T> i = as_integer<T>(*v, why)) {
            return *i;
        }
        note_key(key, key_held_text(key, *v, why) + "; " + reads_as);
        return damaged;
    }

    // A value as a field shows it refused: a key given more than once shows its values
    // ("0.5 or 1"), anything else as stored_value_text.
    static std::string shown_value(const json& v);
    // What a reason says the file holds at `key`: "the file holds x, <why>", or, for a
    // key given more than once, "the file gives "k" twice: a, then b".
    static std::string held_text(std::string_view key, const json& v, std::string_view why);
    // The same as a note says it: "\"k\" held x, <why>", or "\"k\" is given twice: a, then b".
    static std::string key_held_text(std::string_view key, const json& v, std::string_view why);

    // Took all of it: what the next save writes for the object (`written`) is compared
    // with what the file holds, key by key, and whatever differs that no notice has said
    // yet is said (the file is then kept aside before a save replaces it): one check for
    // every damage, foreseen or not. `rewritten`: keys the writer rewrites by design (a
    // block's position and body); `same` compares one key's values; `older_form`: a file
    // whose writer may have lacked keys added since, which are written now and lose
    // nothing.
    using SameValue = std::function<bool(const std::string& key, const json& held, const json& reads)>;
    void say_what_does_not_come_back(const json& written, std::span<const std::string_view> rewritten,
                                     const SameValue& same, bool older_form);

private:
    // True when the value is kept refused, false when the default applies.
    bool wrong(const char* key, const json& v, const char* why, bool kept)
    {
        noted_.emplace(key);
        if (kept) {
            refused_.insert_or_assign(key, RefusedText{shown_value(v), held_text(key, v, why), dump_compact(v)});
            return true;
        }
        note(key_held_text(key, v, why) + "; it is back at its default");
        return false;
    }

    // A key the object lacks. One it is always written with is damage: kept, its field
    // is refused (shown with the METADATA line's value where that holds it), so the
    // strategy does not start until the trader sets it, and it is written back missing.
    template <class T> T absent(const char* key, T fallback, bool kept)
    {
        if (std::find(required_.begin(), required_.end(), key) == required_.end())
            return fallback;
        const std::string missing = "the file holds no \"" + std::string(key) + "\"" + unknown_;
        if (!kept) {
            note_key(key, missing + "; it reads as " + shown(fallback));
            return fallback;
        }
        const std::optional<T> held = from_meta<T>(key);
        std::string reason = missing;
        if (held)
            reason += "; the script's METADATA line holds " + shown(*held) + ", which it shows";
        refused_.insert_or_assign(key, RefusedText{held ? shown(*held) : std::string(), reason, std::string()});
        noted_.emplace(key); // the damage list says it
        if (held)
            return *held;
        if constexpr (std::is_same_v<T, double>)
            return std::numeric_limits<double>::quiet_NaN();
        else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>)
            return T{};
        else
            return T(-1);
    }
    template <class T> std::optional<T> from_meta(const char* key) const
    {
        const json* v = meta_ ? member(*meta_, key) : nullptr;
        if (!v)
            return std::nullopt;
        if constexpr (std::is_same_v<T, bool>)
            return v->is_boolean() ? std::optional<T>(v->get<bool>()) : std::nullopt;
        else if constexpr (std::is_same_v<T, std::string>)
            return v->is_string() ? std::optional<T>(v->get<std::string>()) : std::nullopt;
        else if constexpr (std::is_same_v<T, double>)
            return v->is_number() ? std::optional<T>(v->get<double>()) : std::nullopt;
        else {
            const char* why = "";
            return as_integer<T>(*v, why);
        }
    }

    const json& obj_;
    RefusedTexts& refused_;
    std::vector<std::string>* notes_;
    std::string where_;
    std::span<const std::string_view> required_;
    const json* meta_ = nullptr;
    std::string unknown_;
    std::set<std::string> noted_;
};

template <class Int> std::optional<Int> StoredFields::as_integer(const json& v, const char*& why)
{
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (std::in_range<Int>(u))
            return static_cast<Int>(u);
    } else if (v.is_number_integer()) {
        const auto i = v.get<int64_t>();
        if (std::in_range<Int>(i))
            return static_cast<Int>(i);
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        // A fraction is no whole number: never cut to one (0.5 is no choice of a list).
        if (std::isfinite(d) && d != std::trunc(d)) {
            why = "not a whole number";
            return std::nullopt;
        }
        // max() rounds up to a power of two as a double, so the upper bound is exclusive.
        if (std::isfinite(d) && d >= static_cast<double>(std::numeric_limits<Int>::min()) &&
            d < static_cast<double>(std::numeric_limits<Int>::max()))
            return static_cast<Int>(d);
    } else {
        why = "not a number";
        return std::nullopt;
    }
    why = "too large for its field";
    return std::nullopt;
}

template <class T> std::string StoredFields::shown(const T& value)
{
    if constexpr (std::is_same_v<T, double>)
        return NumberText::plain(value);
    else
        return stored_value_text(dump_compact(json(value)));
}
