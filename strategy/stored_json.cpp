#include "strategy/stored_json.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace StoredJson {

namespace {

using json = nlohmann::json;

// The marker's one key: a file that holds it as a key of its own is read as what it
// says (a key given more than once), which only ever refuses a value.
const std::string kRepeatedKey("\0given more than once", 21);

// Builds the value as nlohmann's own parser does, without recursion, but sees every
// key of an object before a later copy of it could replace an earlier one.
class Builder {
public:
    json root;
    size_t agreeing = 0;

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    bool string(json::string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t& v) { return put(json(json::binary_t(std::move(v)))); }
    bool start_object(std::size_t)
    {
        open_.push_back(place(json(json::value_t::object)));
        objects_.emplace_back();
        return true;
    }
    bool key(json::string_t& name)
    {
        auto& members = open_.back()->get_ref<json::object_t&>();
        auto [it, fresh] = members.try_emplace(std::move(name));
        if (!fresh) {
            // Given again: the values so far wait beside the object until it closes.
            std::unique_ptr<Earlier>& earlier = objects_.back();
            if (!earlier)
                earlier = std::make_unique<Earlier>();
            (*earlier)[it->first].push_back(std::move(it->second));
            it->second = json();
        }
        member_ = &it->second;
        return true;
    }
    bool end_object()
    {
        if (const std::unique_ptr<Earlier>& earlier = objects_.back()) {
            auto& members = open_.back()->get_ref<json::object_t&>();
            for (auto& [name, values] : *earlier) {
                json& last = members[name];
                bool same = true;
                for (const json& v : values)
                    same = same && v == last;
                if (same) {
                    agreeing += values.size();
                    continue;
                }
                values.push_back(std::move(last));
                last = repeated_marker(json(std::move(values)));
            }
        }
        objects_.pop_back();
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        open_.push_back(place(json(json::value_t::array)));
        return true;
    }
    bool end_array()
    {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    using Earlier = std::map<std::string, std::vector<json>>;

    // Where a value goes: the root, the end of the open array, or the member just named.
    json* place(json value)
    {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool put(json value)
    {
        place(std::move(value));
        return true;
    }

    std::vector<json*> open_; // the objects and arrays being read, innermost last
    // Per open object, innermost last: the earlier values of its repeated keys (null: none).
    std::vector<std::unique_ptr<Earlier>> objects_;
    json* member_ = nullptr;                     // the member whose key was read last
};

bool holds_marker_member(const json& v)
{
    if (v.is_object()) {
        for (const auto& [name, member] : v.items()) {
            if (repeated(member) || holds_marker_member(member))
                return true;
        }
    } else if (v.is_array()) {
        for (const json& item : v) {
            if (holds_marker_member(item))
                return true;
        }
    }
    return false;
}

std::string plain_dump(const json& v)
{
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

void put(std::string& out, const json& v)
{
    if (v.is_object()) {
        out += '{';
        bool first = true;
        const auto member = [&](const std::string& name, const json& value) {
            if (!first)
                out += ',';
            first = false;
            out += plain_dump(json(name));
            out += ':';
            put(out, value);
        };
        for (const auto& [name, value] : v.items()) {
            if (const json* values = repeated(value)) {
                for (const json& each : *values)
                    member(name, each);
            } else {
                member(name, value);
            }
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0)
                out += ',';
            put(out, v[i]);
        }
        out += ']';
    } else {
        out += plain_dump(v);
    }
}

} // namespace

json parse(std::string_view text, size_t* agreeing)
{
    Builder builder;
    const bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
    if (!ok)
        return json(json::value_t::discarded);
    if (agreeing)
        *agreeing = builder.agreeing;
    return std::move(builder.root);
}

const json* repeated(const json& value)
{
    if (!value.is_object() || value.size() != 1)
        return nullptr;
    const auto it = value.find(kRepeatedKey);
    return it != value.end() && it->is_array() && it->size() >= 2 ? &*it : nullptr;
}

bool holds_repeated(const json& value)
{
    return repeated(value) != nullptr || holds_marker_member(value);
}

json repeated_marker(json values)
{
    json marker = json::object();
    marker.get_ref<json::object_t&>().emplace(kRepeatedKey, std::move(values));
    return marker;
}

std::string dump(const json& value)
{
    if (!holds_marker_member(value))
        return plain_dump(value);
    std::string out;
    put(out, value);
    return out;
}

} // namespace StoredJson
