// ctest-libs: strategy
// ctest-labels: asan
#include "strategy/stored_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

// A key given more than once is seen before anything merges: with values that differ it
// holds them all, in file order, and is written back as the file gave it; with the same
// value it is that value, and counted.
TEST(StoredJson, AKeyGivenAgainIsKeptApartAndWrittenBackAsGiven)
{
    struct Case {
        const char* text;
        const char* key;              // in the object at "/o" (or the top object)
        json values;                  // what the marker holds; null: no marker
        size_t agreeing;
    };
    const Case cases[] = {
        {R"({"a":1,"a":2})", "a", json::array({1, 2}), 0},
        {R"({"a":1,"b":0,"a":2.5,"a":"x"})", "a", json::array({1, 2.5, "x"}), 0},
        {R"({"o":{"s_t":1,"s_t":0},"p":[{"q":1,"q":1}]})", "s_t", json::array({1, 0}), 1},
        {R"({"a":{"b":1},"a":{"b":1}})", "a", json(), 1},
        {R"({"a":[1,{"c":2,"c":3}],"a":true})", "a", json::array({json::array({1, json::object()}), true}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        size_t agreeing = 99;
        const json v = StoredJson::parse(c.text, &agreeing);
        ASSERT_FALSE(v.is_discarded());
        EXPECT_EQ(agreeing, c.agreeing);
        const json& in = v.contains("o") ? v["o"] : v;
        const json* values = StoredJson::repeated(in[c.key]);
        EXPECT_EQ(values != nullptr, !c.values.is_null());
        EXPECT_EQ(StoredJson::holds_repeated(v), values != nullptr || std::string(c.text).find("\"c\":2") != std::string::npos);
        if (values && c.values.size() == values->size()) {
            for (size_t i = 0; i < values->size(); ++i) {
                if (c.values[i].is_array()) // a repeat inside a repeated value stays a repeat
                    EXPECT_TRUE(StoredJson::holds_repeated((*values)[i]));
                else
                    EXPECT_EQ((*values)[i], c.values[i]);
            }
        }
        if (c.agreeing == 0) { // what differs goes back byte for byte (the keys here are in order)
            const json again = StoredJson::parse(StoredJson::dump(v));
            EXPECT_EQ(again, v);
        }
    }
    // Written back in key order, each value of a repeated key in the order given.
    EXPECT_EQ(StoredJson::dump(StoredJson::parse(R"({"b":0,"a":1,"a":2})")), R"({"a":1,"a":2,"b":0})");
    EXPECT_EQ(StoredJson::dump(StoredJson::parse(R"([{"a":1,"a":2}])")), R"([{"a":1,"a":2}])");
    // A marker that is no member's value is written as the object it is.
    EXPECT_EQ(StoredJson::dump(StoredJson::repeated_marker(json::array({1, 2}))).find("given more than once"), 8u);
}

TEST(StoredJson, OnlyStrictJsonReads)
{
    for (const char* text : {"", "{", R"({"a":1} x)", R"({"a":1,})", "// c\n{}", "[1e400]", "{\"a\":\"\t\"}"})
        EXPECT_TRUE(StoredJson::parse(text).is_discarded()) << text;
    EXPECT_EQ(StoredJson::parse(R"( {"a":[1,2.5,"x",null,true]} )"), json::parse(R"({"a":[1,2.5,"x",null,true]})"));
    // Invalid UTF-8 in a text is replaced when written, never a failure.
    EXPECT_EQ(StoredJson::dump(json("a\xff")), "\"a\xef\xbf\xbd\"");
}

} // namespace
