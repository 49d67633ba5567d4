// ctest-labels: asan
// ctest-libs: exchange
// The paper-account file and the order-tag file: exact text, round trips,
// damaged files, paths from account names, the first file and ordered writes.
#include "exchange/paper_files.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>

namespace {

using PaperFiles::LoadStatus;

Order sample_order()
{
    Order o;
    o.orderId = 1'700'000'000'123;
    o.symbol = "ETHUSDT";
    o.side = "SELL";
    o.price = 0.1;
    o.amount = 1e-8;
    o.target_price = 2500.25;
    o.strategy_name = "Grid \xc3\xa9t\xc3\xa9 \"quoted\"";
    o.strategy_id = std::numeric_limits<uint64_t>::max();
    o.time = 1'700'000'000'120;
    o.active = true;
    o.handled = true;
    o.base = 1.0 / 3.0;
    o.parent_order_id = -7;
    return o;
}

void expect_same_order(const Order& a, const Order& b)
{
    EXPECT_EQ(a.orderId, b.orderId);
    EXPECT_EQ(a.symbol, b.symbol);
    EXPECT_EQ(a.side, b.side);
    EXPECT_EQ(a.price, b.price);
    EXPECT_EQ(a.amount, b.amount);
    EXPECT_EQ(a.target_price, b.target_price);
    EXPECT_EQ(a.strategy_name, b.strategy_name);
    EXPECT_EQ(a.strategy_id, b.strategy_id);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.active, b.active);
    EXPECT_EQ(a.filled, b.filled);
    EXPECT_EQ(a.canceled, b.canceled);
    EXPECT_EQ(a.handled, b.handled);
    EXPECT_EQ(std::isnan(a.base), std::isnan(b.base));
    if (!std::isnan(a.base)) {
        EXPECT_EQ(a.base, b.base);
    }
    EXPECT_EQ(std::isnan(a.level), std::isnan(b.level));
    if (!std::isnan(a.level)) {
        EXPECT_EQ(a.level, b.level);
    }
    EXPECT_EQ(a.parent_order_id, b.parent_order_id);
}

TEST(PaperFileText, DefaultStateExactText)
{
    const auto s = PaperFiles::default_state();
    const std::string expected = R"({
    "balances": [
        {
            "asset": "BTC",
            "free": 10000.0,
            "locked": 0.0
        },
        {
            "asset": "ETH",
            "free": 10000.0,
            "locked": 0.0
        }
    ],
    "orders": [],
    "usdt": 10000.0
})";
    EXPECT_EQ(PaperFiles::paper_state_text(s.usdt, s.balances, s.orders), expected);
}

TEST(PaperFileText, OrderRecordKeysInByteOrderAndNaNLeftOut)
{
    Order o;
    o.orderId = 5;
    o.symbol = "BTCUSDT";
    o.side = "BUY";
    o.price = 3.0;
    o.amount = 2.0;
    o.base = 1.5; // level stays NaN
    const std::string expected = R"({
    "balances": [],
    "orders": [
        {
            "active": false,
            "amount": 2.0,
            "base": 1.5,
            "canceled": false,
            "filled": false,
            "handled": false,
            "orderId": 5,
            "parent_order_id": 0,
            "price": 3.0,
            "side": "BUY",
            "strategy_id": 0,
            "strategy_name": "",
            "symbol": "BTCUSDT",
            "target_price": 0.0,
            "time": 0
        }
    ],
    "usdt": 0.5
})";
    EXPECT_EQ(PaperFiles::paper_state_text(0.5, {}, {o}), expected);
}

TEST(PaperFileRoundTrip, StateWithEveryFieldIncludingNaNBaseAndLevel)
{
    Order full = sample_order();
    Order level_only;
    level_only.orderId = 9;
    level_only.symbol = "BTCUSDT";
    level_only.side = "BUY";
    level_only.level = -2.5;
    Order bare;
    bare.orderId = 10;
    bare.symbol = "SOLUSDT";
    bare.filled = true;
    bare.canceled = true;

    const std::vector<Balance> balances = {{"BTC", 0.30000000000000004, 1e-300}, {"", 0.0, 0.0}};
    const std::vector<Order> orders = {full, level_only, bare};
    const std::string text = PaperFiles::paper_state_text(123.456, balances, orders);
    EXPECT_EQ(text.back(), '}'); // no trailing newline

    const auto loaded = PaperFiles::parse_paper_state(text);
    ASSERT_EQ(loaded.status, LoadStatus::Loaded);
    EXPECT_EQ(loaded.state.usdt, 123.456);
    ASSERT_EQ(loaded.state.balances.size(), 2u);
    EXPECT_EQ(loaded.state.balances[0].free, 0.30000000000000004);
    EXPECT_EQ(loaded.state.balances[0].locked, 1e-300);
    EXPECT_EQ(loaded.state.balances[1].asset, "");
    ASSERT_EQ(loaded.state.orders.size(), 3u);
    for (size_t i = 0; i < orders.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same_order(loaded.state.orders[i], orders[i]);
    }
    // And the text is stable.
    EXPECT_EQ(PaperFiles::paper_state_text(loaded.state.usdt, loaded.state.balances, loaded.state.orders), text);
}

// The files are written without a json tree; nlohmann's own dump(4) of the parsed
// text must give the very same bytes (layout, key order, number forms, escapes).
TEST(PaperFileText, MatchesTheJsonLibrarysOwnDump)
{
    std::mt19937_64 rng(7);
    const double specials[] = {0.0, -0.0, 1.0, 0.1, 1e-300, 1e300, 1e15, 1e16, 123456789012345678.0,
                               2.5e-5, 1e-4, 0.30000000000000004, 10000.0, -3.75};
    auto number = [&] {
        if (rng() % 2)
            return specials[rng() % std::size(specials)];
        return std::ldexp(static_cast<double>(rng() % 1000000), static_cast<int>(rng() % 80) - 40);
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<Balance> balances;
        std::vector<Order> orders;
        for (int i = 0; i < round % 4; ++i)
            balances.push_back({"A" + std::to_string(i), number(), number()});
        for (int i = 0; i < round; ++i) {
            Order o = sample_order();
            o.price = number();
            o.amount = number();
            o.target_price = number();
            o.base = rng() % 3 ? number() : std::nan("");
            o.level = rng() % 3 ? number() : std::nan("");
            o.orderId = static_cast<int64_t>(rng());
            o.strategy_id = rng();
            o.strategy_name = "tab\t nl\n \x01 \\ \"q\" ";
            o.strategy_name.append(std::to_string(i));
            o.handled = rng() % 2;
            orders.push_back(o);
        }
        SCOPED_TRACE(round);
        const std::string paper = PaperFiles::paper_state_text(number(), balances, orders);
        EXPECT_EQ(nlohmann::json::parse(paper).dump(4), paper);
        const std::string tags = PaperFiles::order_tags_text(orders);
        if (!tags.empty()) {
            EXPECT_EQ(nlohmann::json::parse(tags).dump(4), tags);
        }
    }
}

TEST(TagFileText, HoldsOnlyTaggedOrdersWithoutTargetPrice)
{
    Order plain;
    plain.orderId = 1;
    plain.symbol = "BTCUSDT";
    Order named = plain;
    named.orderId = 2;
    named.strategy_name = "S";
    named.target_price = 9.0;
    Order handled = plain;
    handled.orderId = 3;
    handled.handled = true;
    Order with_base = plain;
    with_base.orderId = 4;
    with_base.base = 0.0;
    Order with_level_only = plain;
    with_level_only.orderId = 5;
    with_level_only.level = 1.0; // a level alone is no tag

    EXPECT_EQ(PaperFiles::order_tags_text({plain, with_level_only}), "");
    const std::string text = PaperFiles::order_tags_text({plain, named, handled, with_base, with_level_only});
    EXPECT_EQ(text.find("target_price"), std::string::npos);
    // Read back through the paper reader (same record shape): ids 2, 3, 4 in order.
    const auto loaded = PaperFiles::parse_paper_state(text);
    ASSERT_EQ(loaded.status, LoadStatus::Loaded);
    ASSERT_EQ(loaded.state.orders.size(), 3u);
    EXPECT_EQ(loaded.state.orders[0].orderId, 2);
    EXPECT_EQ(loaded.state.orders[0].strategy_name, "S");
    EXPECT_EQ(loaded.state.orders[0].target_price, 0.0);
    EXPECT_TRUE(loaded.state.orders[1].handled);
    EXPECT_EQ(loaded.state.orders[2].base, 0.0);
    EXPECT_TRUE(std::isnan(loaded.state.orders[2].level));
    EXPECT_EQ(text.find("\n    \"orders\": ["), 1u);
}

TEST(PaperFileText, InvalidUtf8InANameIsReplacedNotFatal)
{
    Order o;
    o.orderId = 1;
    o.symbol = "BTCUSDT";
    o.strategy_name = "bad\xff";
    const std::string text = PaperFiles::paper_state_text(1.0, {}, {o});
    const auto loaded = PaperFiles::parse_paper_state(text);
    ASSERT_EQ(loaded.status, LoadStatus::Loaded);
    EXPECT_EQ(loaded.state.orders.at(0).strategy_name.substr(0, 3), "bad");
}

// ---- Loading: lenient numbers, strict shapes -------------------------------------

TEST(PaperFileLoad, LenientValuesAndDefaults)
{
    {
        const auto r = PaperFiles::parse_paper_state("{}");
        EXPECT_EQ(r.status, LoadStatus::Loaded);
        EXPECT_EQ(r.state.usdt, 10000.0);
        EXPECT_TRUE(r.state.balances.empty());
        EXPECT_TRUE(r.state.orders.empty());
    }
    {
        const auto r = PaperFiles::parse_paper_state(
            " \r\n\t{\"usdt\": \"lots\", \"balances\": [{\"asset\": \"BTC\", \"free\": \"1\"}],"
            " \"orders\": [{\"symbol\": \"BTCUSDT\", \"price\": \"x\", \"amount\": 2, \"base\": null,"
            " \"level\": 4, \"target_price\": true}, {\"symbol\": \"\", \"side\": \"BUY\"}, {\"side\": \"SELL\"}]}");
        ASSERT_EQ(r.status, LoadStatus::Loaded);
        EXPECT_EQ(r.state.usdt, 10000.0);
        ASSERT_EQ(r.state.balances.size(), 1u);
        EXPECT_EQ(r.state.balances[0].free, 0.0);
        EXPECT_EQ(r.state.balances[0].locked, 0.0);
        ASSERT_EQ(r.state.orders.size(), 1u); // orders without a symbol are dropped
        const Order& o = r.state.orders[0];
        EXPECT_EQ(o.price, 0.0);
        EXPECT_EQ(o.amount, 2.0);
        EXPECT_EQ(o.target_price, 0.0);
        EXPECT_TRUE(std::isnan(o.base));
        EXPECT_EQ(o.level, 4.0);
        EXPECT_EQ(o.side, "");
        EXPECT_FALSE(o.active);
    }
}

TEST(PaperFileLoad, DamagedFilesFallBackToTheDefaultState)
{
    const char* cases[] = {
        "",
        " \n\t ",
        "[{\"usdt\": 5}]",
        "\"text\"",
        "{",
        "{\"usdt\": }",
        "{\"usdt\": 5} trailing",
        "{\"usdt\": 1e999}", // out of a double's range: not readable JSON
        "{\"balances\": {\"asset\": \"BTC\"}}",
        "{\"balances\": [5]}",
        "{\"balances\": [{\"asset\": 7}]}",
        "{\"orders\": \"none\"}",
        "{\"orders\": [\"x\"]}",
        "{\"orders\": [{\"symbol\": \"BTCUSDT\", \"active\": \"yes\"}]}",
        "{\"orders\": [{\"symbol\": \"BTCUSDT\", \"orderId\": 1.5}]}",
        "{\"orders\": [{\"symbol\": \"BTCUSDT\", \"orderId\": 18446744073709551615}]}",
        "{\"orders\": [{\"symbol\": \"BTCUSDT\", \"strategy_id\": -1}]}",
        "{\"orders\": [{\"symbol\": 5}]}",
        "{\"orders\": [{\"symbol\": \"BTCUSDT\", \"strategy_name\": null}]}",
        "{\"orders\": [{\"symbol\": \"BTCUSDT\", \"time\": \"now\"}]}",
    };
    const auto def = PaperFiles::default_state();
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const auto r = PaperFiles::parse_paper_state(text);
        EXPECT_EQ(r.status, LoadStatus::Damaged);
        EXPECT_EQ(r.state.usdt, 10000.0);
        ASSERT_EQ(r.state.balances.size(), 2u);
        EXPECT_EQ(r.state.balances[0].asset, "BTC");
        EXPECT_EQ(r.state.balances[1].asset, "ETH");
        EXPECT_TRUE(r.state.orders.empty());
    }
}

TEST(PaperFileLoad, MissingFileAndUnreadablePath)
{
    TempDir dir;
    EXPECT_EQ(PaperFiles::read_paper_file(dir.file("nobody_test.bin")).status, LoadStatus::Missing);
    EXPECT_EQ(PaperFiles::read_paper_file("").status, LoadStatus::Missing);
    dir.write("a_test.bin", "[]");
    EXPECT_EQ(PaperFiles::read_paper_file(dir.file("a_test.bin")).status, LoadStatus::Damaged);
}

// ---- Paths, the first file, ordered writes ---------------------------------------

TEST(PaperFilePaths, UnsafeNamesBuildNoPath)
{
    EXPECT_EQ(PaperFiles::paper_file_path("/data/", "Main"), "/data/Main_test.bin");
    EXPECT_EQ(PaperFiles::tag_file_path("/data/", "Main"), "/data/Main_meta.bin");
    // A ".." inside a name stays in the folder: such an account keeps its paper file.
    EXPECT_EQ(PaperFiles::paper_file_path("/data/", "x..y"), "/data/x..y_test.bin");
    for (const char* name : {"", "..", "../x", ".hidden", "a/b", "a\\b", "line\nbreak"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PaperFiles::paper_file_path("/data/", name), "");
        EXPECT_EQ(PaperFiles::tag_file_path("/data/", name), "");
    }
}

TEST(PaperFileCreate, WritesDefaultOnceAndNeverOverwrites)
{
    TempDir dir;
    ASSERT_TRUE(PaperFiles::create_initial_testnet_file(dir.dir(), "Paper"));
    const auto def = PaperFiles::default_state();
    EXPECT_EQ(dir.read("Paper_test.bin"), PaperFiles::paper_state_text(def.usdt, def.balances, def.orders));

    dir.write("Paper_test.bin", "{\"usdt\": 1.0}");
    EXPECT_TRUE(PaperFiles::create_initial_testnet_file(dir.dir(), "Paper"));
    EXPECT_EQ(dir.read("Paper_test.bin"), "{\"usdt\": 1.0}");

    EXPECT_FALSE(PaperFiles::create_initial_testnet_file(dir.dir(), ""));
    EXPECT_FALSE(PaperFiles::create_initial_testnet_file(dir.dir() + "sub/", "../Escape"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Escape_test.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "_test.bin"));
}

TEST(PaperFileWrite, AnOlderDocumentNeverReplacesANewerOne)
{
    TempDir dir;
    const std::string path = dir.file("A_test.bin");
    const uint64_t older = PaperFiles::next_save_sequence();
    const uint64_t newer = PaperFiles::next_save_sequence();
    ASSERT_LT(older, newer);
    EXPECT_TRUE(PaperFiles::write_ordered(path, "new", newer));
    EXPECT_FALSE(PaperFiles::write_ordered(path, "old", older));
    EXPECT_EQ(dir.read("A_test.bin"), "new");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // A folder that does not exist: nothing written, nothing thrown.
    EXPECT_FALSE(PaperFiles::write_ordered(dir.file("missing/B_test.bin"), "x", PaperFiles::next_save_sequence()));
}

} // namespace
