// ctest-labels: asan
// ctest-libs: exchange
// The paper-account file and the order-tag file: exact text, round trips,
// damaged files, paths from account names, the first file and ordered writes.
#include "exchange/paper_file_reader.h"
#include "exchange/paper_files.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>

#include <sys/stat.h>

namespace {

using PaperFiles::LoadStatus;

// Builds an order whose values sit at the edges a writer can get wrong: the largest uint64
// strategy id, a negative parent id, fractions such as 0.1 and 1/3 that binary cannot hold
// exactly, and a name with escaped bytes and embedded quotes. level and filled/canceled keep their
// defaults.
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

// Compares every field one by one. base and level are compared first by whether they are NaN,
// because NaN never equals itself and a plain EXPECT_EQ would fail for two unset values.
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

// Pins the default account byte for byte: four-space indent, keys in sorted order, whole numbers
// written with ".0", and an empty orders array written as "[]" on one line.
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

// Keys come out in byte order, so "orderId" follows "handled" and precedes "parent_order_id".
// level is NaN, so its key is absent. Fields that were never set still appear at 0, "" or false.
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

// Three orders cover a fully set record, one with only level set (base NaN), and one with both
// filled and canceled true. The balances hold 0.30000000000000004 and 1e-300, which only a
// shortest round-trip number form reproduces exactly.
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
    // The writer adds no newline after the closing brace, so text.back() is '}'.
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
    // A fixed seed keeps every round the same on each run, so a failing case can be reproduced.
    std::mt19937_64 rng(7);
    const double specials[] = {0.0, -0.0, 1.0, 0.1, 1e-300, 1e300, 1e15, 1e16, 123456789012345678.0,
                               2.5e-5, 1e-4, 0.30000000000000004, 10000.0, -3.75};
    // Half the draws come from the special values. The other half are an integer below 1,000,000
    // scaled by 2 to a power from -40 to 39. For example, 3 with exponent -2 gives 0.75, an exact
    // binary value, so magnitudes vary widely without rounding noise.
    auto number = [&] {
        if (rng() % 2)
            return specials[rng() % std::size(specials)];
        return std::ldexp(static_cast<double>(rng() % 1000000), static_cast<int>(rng() % 80) - 40);
    };
    // Round r writes r orders and r % 4 balances. Round 0 therefore has neither, and it tests the
    // empty-array form.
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
            // About one draw in three leaves base or level NaN, which drops that key from the
            // record.
            o.base = rng() % 3 ? number() : std::nan("");
            o.level = rng() % 3 ? number() : std::nan("");
            o.orderId = static_cast<int64_t>(rng());
            o.strategy_id = rng();
            // The tab, newline, \x01, backslash and quotes each need a JSON escape. The trailing
            // index keeps the names distinct.
            o.strategy_name = "tab\t nl\n \x01 \\ \"q\" ";
            o.strategy_name.append(std::to_string(i));
            o.handled = rng() % 2;
            orders.push_back(o);
        }
        SCOPED_TRACE(round);
        const std::string paper = PaperFiles::paper_state_text(number(), balances, orders);
        EXPECT_EQ(nlohmann::json::parse(paper).dump(4), paper);
        const std::string tags = PaperFiles::order_tags_text(orders);
        // The tag text is empty when no order carries a tag, as in round 0. An empty string is not
        // JSON, so it is only parsed when non-empty.
        if (!tags.empty()) {
            EXPECT_EQ(nlohmann::json::parse(tags).dump(4), tags);
        }
    }
}

// An order is tagged when it has a strategy name, is handled, or has a base, even a base of 0.0. A
// level alone does not make it tagged, and target_price is never written to this file.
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

    // With no tagged order the whole tag text is empty, not an empty document.
    EXPECT_EQ(PaperFiles::order_tags_text({plain, with_level_only}), "");
    const std::string text = PaperFiles::order_tags_text({plain, named, handled, with_base, with_level_only});
    EXPECT_EQ(text.find("target_price"), std::string::npos);
    // Read back: ids 2, 3, 4 in order, whole.
    const auto loaded = PaperFiles::parse_order_tags(text);
    EXPECT_FALSE(loaded.damaged);
    ASSERT_EQ(loaded.records.size(), 3u);
    EXPECT_EQ(loaded.records[0].order.orderId, 2);
    EXPECT_EQ(loaded.records[0].order.strategy_name, "S");
    // target_price is absent from the tag file, so it reads back at its default 0.0 even though
    // 9.0 was set.
    EXPECT_EQ(loaded.records[0].order.target_price, 0.0);
    EXPECT_TRUE(loaded.records[1].order.handled);
    EXPECT_EQ(loaded.records[2].order.base, 0.0);
    EXPECT_TRUE(loaded.records[2].has_base);
    EXPECT_TRUE(std::isnan(loaded.records[2].order.level));
    EXPECT_FALSE(loaded.records[2].has_level);
    // Position 1 means the text opens with "{" followed directly by the orders key on the next
    // line.
    EXPECT_EQ(text.find("\n    \"orders\": ["), 1u);
}

// A byte that is not valid UTF-8 must not stop the write or the load. Only the readable prefix is
// checked, because the form of the replacement is not fixed here.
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

// ---- Loading: every record that reads is kept; anything else is damage ----------

TEST(PaperFileLoad, AnEmptyObjectIsASoundEmptyAccount)
{
    // An empty object is a sound account. usdt falls back to 10000.0, but the balances stay empty
    // instead of taking the default BTC and ETH.
    const auto r = PaperFiles::parse_paper_state("{}");
    EXPECT_EQ(r.status, LoadStatus::Loaded);
    EXPECT_EQ(r.state.usdt, 10000.0);
    EXPECT_TRUE(r.state.balances.empty());
    EXPECT_TRUE(r.state.orders.empty());
}

// Each text is damaged (its owner keeps a copy); what reads of it is kept.
TEST(PaperFileLoad, DamagedTextsKeepWhatReads)
{
    // A complete, readable order record, placed next to broken ones so each case can show that the
    // readable neighbour is still kept.
    const std::string a = R"({"active": false, "amount": 1.0, "canceled": false, "filled": true, "handled": false, )"
                          R"("orderId": 1, "parent_order_id": 0, "price": 2.0, "side": "BUY", "strategy_id": 0, )"
                          R"("strategy_name": "", "symbol": "BTCUSDT", "target_price": 0.0, "time": 5})";
    // usdt, balances and orders are what survive the load. lost counts skipped records.
    struct Case {
        std::string text;
        double usdt;
        size_t balances; // 2 with the default state's BTC and ETH
        size_t orders;
        size_t lost;
    };
    // When nothing can be read, even if there was an orders array whose three entries all failed,
    // the result is the default state with its two balances. Once an object reads, the balances
    // come only from the file. Skipped records count in lost, but a bad usdt value does not. A
    // number given as a string, such as "7.5", is accepted.
    const Case cases[] = {
        // Nothing readable: the default state.
        {"", 10000.0, 2, 0, 0},
        {" \n\t ", 10000.0, 2, 0, 0},
        {"[{\"usdt\": 5}]", 10000.0, 2, 0, 0},
        {"\"text\"", 10000.0, 2, 0, 0},
        {"{", 10000.0, 2, 0, 0},
        {"{\"usdt\": 1e999}", 10000.0, 2, 0, 0}, // beyond a double: not readable JSON
        {"{\"balances\": {\"asset\": \"BTC\"}}", 10000.0, 2, 0, 0},
        {"{\"orders\": \"none\"}", 10000.0, 2, 0, 0},
        {"{\"usdt\": true}", 10000.0, 2, 0, 0},
        {"{\"orders\": [\"x\", 5, []]}", 10000.0, 2, 0, 3},
        // Records that do not read are skipped, the others kept.
        {"{\"usdt\": 5} trailing", 5.0, 0, 0, 0},
        {"{\"usdt\": \"lots\", \"orders\": [" + a + "]}", 10000.0, 0, 1, 0},
        {"{\"balances\": [5, {\"asset\": 7, \"free\": 1.0, \"locked\": 0.0}, {\"asset\": \"A\", \"free\": 1.0, \"locked\": 0.0}]}",
         10000.0, 1, 0, 2},
        {"{\"balances\": [{\"asset\": \"BTC\", \"free\": \"1\"}], \"usdt\": \"7.5\"}", 7.5, 1, 0, 0},
        {"{\"orders\": [{\"symbol\": \"BTCUSDT\", \"active\": \"yes\"}, " + a + "]}", 10000.0, 0, 1, 1},
        {"{\"orders\": [{\"symbol\": \"BTCUSDT\", \"orderId\": 1.5}, " + a + "]}", 10000.0, 0, 1, 1},
        {"{\"orders\": [{\"symbol\": \"BTCUSDT\", \"orderId\": 18446744073709551615}, " + a + "]}", 10000.0, 0, 1, 1},
        {"{\"orders\": [{\"symbol\": \"BTCUSDT\", \"strategy_id\": -1}, " + a + "]}", 10000.0, 0, 1, 1},
        {"{\"orders\": [{\"symbol\": 5}, {\"symbol\": \"\"}, {\"side\": \"SELL\"}, " + a + "]}", 10000.0, 0, 1, 3},
        {"{\"orders\": [{\"symbol\": \"BTCUSDT\", \"strategy_name\": null}, " + a + "]}", 10000.0, 0, 1, 1},
        {"{\"orders\": [{\"symbol\": \"BTCUSDT\", \"price\": {\"x\": [1]}}, " + a + "]}", 10000.0, 0, 1, 1},
        {"{\"orders\": [" + a + ", {\"symbol\": \"ETHUSDT\", \"time\": \"now\"}]}", 10000.0, 0, 1, 1},
        {"{\"orders\": [" + a + ", {\"symbol\": \"BTCUSDT\"}]}", 10000.0, 0, 2, 0}, // missing keys: kept, at defaults
        {"{\"orders\": [" + a + ", " + a.substr(0, 60), 10000.0, 0, 1, 1},          // cut inside a record
    };
    // Every case must report Damaged with a non-empty problem text, even when most of it read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = PaperFiles::parse_paper_state(c.text);
        EXPECT_EQ(r.status, LoadStatus::Damaged);
        EXPECT_FALSE(r.problem.empty());
        EXPECT_EQ(r.state.usdt, c.usdt);
        EXPECT_EQ(r.state.balances.size(), c.balances);
        EXPECT_EQ(r.state.orders.size(), c.orders);
        EXPECT_EQ(r.lost, c.lost);
    }
}

// Numbers written as text are read (and still mark the text damaged); nulls stand
// for values that are not finite, as the JSON library writes them.
TEST(PaperFileLoad, NumbersAsTextAreReadAndNullsAreUnset)
{
    // Numbers written as strings are accepted, including the largest uint64 and a negative id. A
    // null base stays NaN, while a null price reads as 0.0. The whole load is still marked
    // Damaged.
    const auto r = PaperFiles::parse_paper_state(
        R"({"orders": [{"active": false, "amount": "2.5", "base": null, "canceled": false, "filled": true,)"
        R"( "handled": false, "level": 4, "orderId": "-7", "parent_order_id": 0, "price": null, "side": "BUY",)"
        R"( "strategy_id": "18446744073709551615", "strategy_name": "", "symbol": "BTCUSDT",)"
        R"( "target_price": "1e-8", "time": 3}], "usdt": 1.0})");
    EXPECT_EQ(r.status, LoadStatus::Damaged);
    ASSERT_EQ(r.state.orders.size(), 1u);
    const Order& o = r.state.orders[0];
    EXPECT_EQ(o.amount, 2.5);
    EXPECT_EQ(o.orderId, -7);
    EXPECT_EQ(o.strategy_id, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(o.target_price, 1e-8);
    EXPECT_EQ(o.price, 0.0);
    EXPECT_TRUE(std::isnan(o.base));
    EXPECT_EQ(o.level, 4.0);
    // String numbers are parsed strictly. A fraction for an integer field, a leading space, a
    // negative value for an unsigned field, "inf", and hex each make the record unreadable, so
    // lost is 1 and no order is kept.
    for (const char* bad : {R"("orderId": "1.5")", R"("orderId": " 1")", R"("strategy_id": "-1")", R"("amount": "inf")",
                            R"("amount": "0x10")"}) {
        SCOPED_TRACE(bad);
        const auto b = PaperFiles::parse_paper_state(std::string(R"({"orders": [{"symbol": "BTCUSDT", )") + bad + "}]}");
        EXPECT_EQ(b.lost, 1u);
        EXPECT_TRUE(b.state.orders.empty());
    }
}

// The file is read in pieces: what a long file holds reads the same as its text,
// nesting never takes the process down, and a stop ends the reading between pieces.
TEST(PaperFileLoad, LongFilesReadInPiecesDeepOnesStopAndAStopIsNoDamage)
{
    // 6000 copies of the sample order, each with a distinct descending id, push the text past 2
    // MiB (2u << 20). It is therefore read in several pieces, and the pieces must join to the same
    // state.
    TempDir dir;
    std::vector<Order> orders;
    for (int i = 0; i < 6000; ++i) { // about 3 MB: several pieces
        Order o = sample_order();
        o.orderId = 100000 - i;
        orders.push_back(o);
    }
    const std::string text = PaperFiles::paper_state_text(42.0, {{"BTC", 1.0, 0.0}}, orders);
    ASSERT_GT(text.size(), 2u << 20);
    dir.write("long_test.bin", text);
    const auto from_file = PaperFiles::read_paper_file(dir.file("long_test.bin"));
    ASSERT_EQ(from_file.status, LoadStatus::Loaded);
    ASSERT_EQ(from_file.state.orders.size(), orders.size());
    // Writing the state again reproduces the original text exactly, so no record was split or lost
    // at a piece boundary.
    EXPECT_EQ(PaperFiles::paper_state_text(from_file.state.usdt, from_file.state.balances, from_file.state.orders), text);

    // 2,000,000 levels: read up to the nesting limit, then stopped.
    std::string deep = "{\"orders\": [{\"x\": ";
    // Two million opening brackets followed by two million closing ones. Reading must stop at the
    // nesting limit and report it, not recurse until the stack runs out.
    deep.append(2'000'000, '[');
    deep.append(2'000'000, ']');
    deep += "}]}";
    dir.write("deep_test.bin", deep);
    const auto d = PaperFiles::read_paper_file(dir.file("deep_test.bin"));
    EXPECT_EQ(d.status, LoadStatus::Damaged);
    EXPECT_NE(d.problem.find("nested"), std::string::npos) << d.problem;

    // The stop is requested before reading begins, so reading ends at the first boundary between
    // pieces. The handler always returns true, so only the stop ends it. A stopped read is not
    // counted as damage.
    std::stop_source stop;
    stop.request_stop();
    size_t handed = 0;
    const auto stopped = PaperFileReader::read_file(dir.file("long_test.bin"), PaperFileReader::Records::Paper,
                                                    [&](Order&&) { return ++handed > 0; }, stop.get_token());
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.damaged);
}

// A path that names nothing, and an empty path, both count as Missing. A file holding "[]" is
// Damaged. A directory at the path is Unreadable, with this exact message, so it is never treated
// as absent and replaced.
TEST(PaperFileLoad, MissingFileAndUnreadablePath)
{
    TempDir dir;
    EXPECT_EQ(PaperFiles::read_paper_file(dir.file("nobody_test.bin")).status, LoadStatus::Missing);
    EXPECT_EQ(PaperFiles::read_paper_file("").status, LoadStatus::Missing);
    dir.write("a_test.bin", "[]");
    EXPECT_EQ(PaperFiles::read_paper_file(dir.file("a_test.bin")).status, LoadStatus::Damaged);
    // Something there that cannot be read is no missing file: it is never replaced.
    std::filesystem::create_directory(dir.path() / "folder_test.bin");
    const PaperFiles::LoadResult folder = PaperFiles::read_paper_file(dir.file("folder_test.bin"));
    EXPECT_EQ(folder.status, LoadStatus::Unreadable);
    EXPECT_EQ(folder.problem, "a folder is in its place");
}

// ---- Paths, the first file, ordered writes ---------------------------------------

TEST(PaperFilePaths, UnsafeNamesBuildNoPath)
{
    // The folder string is joined to the name as given, with "_test.bin" or "_meta.bin" appended,
    // so the folder must end with its separator.
    EXPECT_EQ(PaperFiles::paper_file_path("/data/", "Main"), "/data/Main_test.bin");
    EXPECT_EQ(PaperFiles::tag_file_path("/data/", "Main"), "/data/Main_meta.bin");
    // A ".." inside a name stays in the folder: such an account keeps its paper file.
    EXPECT_EQ(PaperFiles::paper_file_path("/data/", "x..y"), "/data/x..y_test.bin");
    // An empty name, one starting with a dot, or one holding a path separator or newline gives an
    // empty path. These names could leave the folder or hide the file.
    for (const char* name : {"", "..", "../x", ".hidden", "a/b", "a\\b", "line\nbreak"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PaperFiles::paper_file_path("/data/", name), "");
        EXPECT_EQ(PaperFiles::tag_file_path("/data/", name), "");
    }
}

// The first call writes exactly the default state's text. A later call leaves an existing file
// untouched and still returns true.
TEST(PaperFileCreate, WritesDefaultOnceAndNeverOverwrites)
{
    TempDir dir;
    ASSERT_TRUE(PaperFiles::create_initial_testnet_file(dir.dir(), "Paper"));
    const auto def = PaperFiles::default_state();
    EXPECT_EQ(dir.read("Paper_test.bin"), PaperFiles::paper_state_text(def.usdt, def.balances, def.orders));

    dir.write("Paper_test.bin", "{\"usdt\": 1.0}");
    EXPECT_TRUE(PaperFiles::create_initial_testnet_file(dir.dir(), "Paper"));
    EXPECT_EQ(dir.read("Paper_test.bin"), "{\"usdt\": 1.0}");
    // Something there that does not read as a file is left for the account's load to report.
    ASSERT_EQ(::mkfifo((dir.path() / "Fifo_test.bin").c_str(), 0600), 0);
    EXPECT_TRUE(PaperFiles::create_initial_testnet_file(dir.dir(), "Fifo"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir.path() / "Fifo_test.bin"));

    // An empty name or an escaping name returns false and creates nothing, neither inside the
    // folder nor one level up.
    EXPECT_FALSE(PaperFiles::create_initial_testnet_file(dir.dir(), ""));
    EXPECT_FALSE(PaperFiles::create_initial_testnet_file(dir.dir() + "sub/", "../Escape"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Escape_test.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "_test.bin"));
}

// Sequence numbers come from one increasing counter. write_ordered refuses a document whose
// sequence is lower than the one already written to that path.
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
    // The temporary ".tmp" file used while writing is gone once the write finishes.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // A folder that does not exist: nothing written, nothing thrown.
    EXPECT_FALSE(PaperFiles::write_ordered(dir.file("missing/B_test.bin"), "x", PaperFiles::next_save_sequence()));
}

} // namespace
