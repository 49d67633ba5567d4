#pragma once
// Checked reads of the exchange's JSON replies and stream payloads: each throws
// JsonShape::ShapeError when a value does not have the documented shape, so a
// parser reads the happy path straight and refuses a malformed message in one catch.
#include "exchange/symbol_rules.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace JsonShape {

struct ShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using nlohmann::json;

inline const json& field(const json& object, const char* key)
{
    if (!object.is_object())
        throw ShapeError("not an object");
    auto it = object.find(key);
    if (it == object.end())
        throw ShapeError("missing key");
    return *it;
}

// Prices and quantities come as decimal strings.
inline double decimal(const json& value)
{
    double out = 0.0;
    if (!value.is_string() || !SymbolRules::parse_decimal(value.get_ref<const std::string&>(), out))
        throw ShapeError("not a decimal string");
    return out;
}

inline double decimal(const json& object, const char* key) { return decimal(field(object, key)); }

inline int64_t integer(const json& value)
{
    if (!value.is_number_integer())
        throw ShapeError("not an integer");
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        throw ShapeError("out of range");
    return value.get<int64_t>();
}

inline int64_t integer(const json& object, const char* key) { return integer(field(object, key)); }

inline const std::string& text(const json& value)
{
    if (!value.is_string())
        throw ShapeError("not a string");
    return value.get_ref<const std::string&>();
}

inline const std::string& text(const json& object, const char* key) { return text(field(object, key)); }

inline const json& array_field(const json& object, const char* key)
{
    const json& value = field(object, key);
    if (!value.is_array())
        throw ShapeError("missing array");
    return value;
}

inline const json& element(const json& array, size_t index)
{
    if (!array.is_array() || array.size() <= index)
        throw ShapeError("short array");
    return array[index];
}

} // namespace JsonShape
