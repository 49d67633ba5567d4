// ctest-libs: strategy test_support
// ctest-labels: asan
#include "core/accounts.h"
#include "core/atomic_file.h"
#include "strategy/node_chain_editor.h"
#include "strategy/strategy_checks.h"
#include "strategy/script_generator.h"
#include "strategy/strategy_files.h"
#include "strategy/strategy_json.h"
#include "strategy/stored_damage.h"
#include "strategy/stored_fields.h"

#include "tests/support/stored_strategies.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <set>

namespace {

using nlohmann::json;

// Every stored member of a strategy, as the file sees it.
json stored_form(const AlgoWindow& w)
{
    json j = strategy_to_json(w);
    json blocks = json::array();
    for (const AlgoBlock& b : w.blocks)
        blocks.push_back(block_to_json(b));
    j["blocks"] = blocks;
    j.erase("script");
    return j;
}

// Places in a JSON text (before the byte there, up to its end) where a byte put in or
// cut off can damage it: outside its strings, and right after a backslash inside one.
// Anywhere else in a string, a bracket or a ';' is one more byte of the text.
std::vector<size_t> damage_places(const std::string& text)
{
    std::vector<size_t> places;
    bool in_text = false;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (!in_text)
            places.push_back(i);
        if (i == text.size())
            break;
        if (in_text && text[i] == '\\')
            places.push_back(++i); // between the backslash and the byte it escapes
        else if (text[i] == '"')
            in_text = !in_text;
    }
    return places;
}

std::vector<size_t> every_place(const std::string& text)
{
    std::vector<size_t> places(text.size() + 1);
    std::iota(places.begin(), places.end(), size_t{0});
    return places;
}

std::vector<size_t> every(const std::vector<size_t>& places, size_t step)
{
    std::vector<size_t> out;
    for (size_t k = 0; k < places.size(); k += step)
        out.push_back(places[k]);
    return out;
}

AlgoBlock block(BlockType type)
{
    AlgoBlock b;
    b.type = type;
    return b;
}

// A strategy that uses every block kind and a non-default value in every stored member.
AlgoWindow full_strategy(const std::string& title)
{
    AlgoWindow w;
    w.strategy_id = 0xFEDCBA9876543210ull;
    w.title = title;
    w.side = 1;
    w.ticker = "ETHUSDT";
    w.show_s = true;
    w.show_set = true;
    w.set_h = 210.5f;
    w.script_h = 160.25f;
    w.l_s_h = 151.0f;
    w.l_t_h = 121.0f;
    w.l_c_w = 33.0f;
    w.locked = true;
    w.lp_t = 1765600000123;
    w.l_f_i = 2;
    w.l_f_s = {title, "second"};
    w.l_f_miss = {"gone \"q\""}; // ticked, then deleted: it stays missing
    w.obl = {{-5, {1.5, 2.5}}, {1765600000999, {0.0, 9999999.0}}};
    w.s_i_o = false;
    w.pnl_ss = 1765600000456;
    w.sb_v = 1000.5;
    w.sb_t = 1;
    w.sb_a = true;
    w.ob_v = 12.25;
    w.ob_t = 1;
    w.ob_u = 1;
    w.ob_a = true;
    w.sb_r = 987.125;
    w.sb_since = 1765600000789; // the budget paid for this strategy's BUYs since
    copy_to_text_buffer(w.start_at, "09:05");
    w.start_at_active = true;
    copy_to_text_buffer(w.stop_at, "22:00");
    w.stop_at_active = true;
    w.stop_hold = 29'474'100; // a stop by the user that holds until the next START AT
    StrategyVariable a;
    copy_to_text_buffer(a.n, "x");
    a.v = 1.25;
    a.nd = true;
    copy_to_text_buffer(a.vb, "1.25");
    StrategyVariable unnamed;
    w.vars = {a, unnamed};

    AlgoBlock cond = block(BlockType::IF);
    cond.pos = {10.5f, 20.25f};
    cond.p1 = 5, cond.op = 3, cond.p2 = 8, cond.p_dir = 1, cond.b_tf = 2, cond.b_cnt = 7, cond.old_ms = 99;
    cond.mod = true, cond.m_op = 1, cond.m_val = 0.75, cond.m_u = 1;
    AlgoBlock sig = block(BlockType::SIGNAL);
    sig.s_t = 2, sig.s_p_t = 2, sig.s_a_t = 1, sig.s_a_v = 0.5, sig.s_p_m = true, sig.s_p_o = 1, sig.s_p_v = 3.5;
    sig.s_p_u = 1, sig.s_a_m = true, sig.s_a_o = 1, sig.s_a_v_m = 4.5, sig.s_a_u = 1;
    sig.lvl_b_s = 0, sig.lvl_b_m = true, sig.lvl_b_o = 1, sig.lvl_b_v = 5.5, sig.lvl_b_u = 1;
    sig.lvl_s_s = 2, sig.lvl_s_m = true, sig.lvl_s_o = 1, sig.lvl_s_v = 6.5, sig.lvl_s_u = 1;
    AlgoBlock wait = block(BlockType::WAIT);
    wait.w_m = 1, wait.w_p_s = 1, wait.w_p_v = 7.5, wait.w_t = 1500, wait.w_p_m = true, wait.w_p_o = 1;
    wait.w_p_v_m = 8.5, wait.w_p_u = 1;
    AlgoBlock cmd = block(BlockType::CMD);
    cmd.c_t = 1, cmd.c_s = title;
    cmd.c_miss = true; // its target was gone when it was last chosen
    cmd.p1 = 3; // a parameter of another kind survives
    AlgoBlock var = block(BlockType::VAR);
    var.c_s = "x", var.c_v_pt = 1, var.c_v_pv = -2.5, var.cv_s = 6, var.cv_m = true, var.cv_o = 3, var.cv_mt = 1;
    var.cv_mv = 8, var.cv_v = 9.5, var.cv_u = 1;
    AlgoBlock inner = block(BlockType::IF);
    inner.p1 = 4;
    inner.children = {cmd};
    cond.children = {sig, inner};
    w.blocks = {cond, wait, var};
    return w;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

struct StrategyEditorTest : ::testing::Test {
    TempDir tmp;
    StrategyFiles files{tmp.dir(), "ZELKMAR_VARNOLUX_KEY_", [](const std::string& a) { return a == "paper"; }};

    std::unique_ptr<NodeChainEditor> editor(float scale = 1.0f)
    {
        auto e = std::make_unique<NodeChainEditor>();
        e->files = &files;
        e->ui_scale = scale;
        return e;
    }
    // Writes a strategies JSON text as the account's file.
    void store(const std::string& account, const std::string& text) { ASSERT_TRUE(files.save_strategies(account, text)); }
    int damaged_copies() const
    {
        int n = 0;
        for (auto& e : std::filesystem::directory_iterator(tmp.path() / "strategies"))
            n += e.path().filename().string().find(".damaged-") != std::string::npos;
        return n;
    }
};

} // namespace

TEST_F(StrategyEditorTest, EveryStoredFieldSurvivesSaveAndLoad)
{
    for (const std::string account : {"paper", "live"}) {
        auto before = editor();
        before->strategies = {full_strategy("it's a \\ \"test\" caf\xC3\xA9 -- METADATA: []"), full_strategy("second")};
        before->strategies[1].strategy_id = 0x0123456789ABCDEFull;
        before->shared_col_w = 321.5f;
        before->save_all_strategies(account);
        before->flush();

        auto after = editor();
        after->ensure_loaded_for_account(account, {"BTCUSDT"});
        ASSERT_EQ(after->strategies.size(), 2u) << account;
        EXPECT_TRUE(after->load_notices.empty()) << joined(after->load_notices);
        EXPECT_EQ(after->shared_col_w, 321.5f);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(stored_form(after->strategies[i]), stored_form(before->strategies[i])) << account << i;
            EXPECT_EQ(after->strategies[i].blocks, before->strategies[i].blocks);
            EXPECT_EQ(after->strategies[i].vars, before->strategies[i].vars);
            // A save stores scripts made from the blocks (the saver's copy is not refreshed).
            EXPECT_EQ(after->strategies[i].script,
                      ScriptGenerator::generate(before->strategies[i].blocks, before->strategies[i]));
            EXPECT_FALSE(after->strategies[i].running);
            EXPECT_NE(after->strategies[i].id, before->strategies[i].id); // new runtime ids
        }
        EXPECT_EQ(damaged_copies(), 0);
    }
}

TEST_F(StrategyEditorTest, GoldenBytes)
{
    AlgoWindow w;
    w.strategy_id = 7;
    w.title = "Gold";
    w.set_h = 200.0f; // the pane heights the golden text was made with
    w.l_t_h = 120.0f;
    AlgoBlock cmd = block(BlockType::CMD);
    cmd.pos = {1.5f, 2.0f};
    w.blocks = {cmd};
    w.script = ScriptGenerator::generate(w.blocks, w);
    w.obl = {{-3, {1.0, std::numeric_limits<double>::quiet_NaN()}}, {12, {0.5, 2.0}}};
    const std::string text = strategies_to_json_text({w}, 0.0f, 1.0f);
    std::ifstream golden(std::string(Z_TEST_SOURCE_DIR) + "/data/strategy_strategies_golden.json", std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(golden), {}};
    EXPECT_EQ(text, expected);
}

TEST_F(StrategyEditorTest, LayoutIsRescaledToTheCurrentUiScale)
{
    auto saved = editor(1.0f);
    saved->strategies = {full_strategy("A")};
    saved->shared_col_w = 100.0f;
    saved->save_all_strategies("paper");
    saved->flush();

    auto doubled = editor(2.0f);
    doubled->ensure_loaded_for_account("paper", {});
    ASSERT_EQ(doubled->strategies.size(), 1u);
    const AlgoWindow& w = doubled->strategies[0];
    EXPECT_EQ(doubled->shared_col_w, 200.0f);
    EXPECT_EQ(w.set_h, 421.0f);
    EXPECT_EQ(w.script_h, 320.5f);
    EXPECT_EQ(w.l_s_h, 302.0f);
    EXPECT_EQ(w.l_t_h, 242.0f);
    EXPECT_EQ(w.l_c_w, 66.0f);
    EXPECT_EQ(w.blocks[0].pos, (BlockPos{21.0f, 40.5f}));

    // Within 0.001 of the saved scale the panes stay, the block positions still scale.
    auto close = editor(1.0005f);
    close->ensure_loaded_for_account("paper", {});
    EXPECT_EQ(close->strategies[0].set_h, 210.5f);
    EXPECT_FLOAT_EQ(close->strategies[0].blocks[0].pos.x, 10.5f * 1.0005f);
}

TEST_F(StrategyEditorTest, OlderForms)
{
    // A top-level array: the first element's column width, saved scale 1.0. A bare-array
    // METADATA text. A CMD block with command 2 is the older VAR block.
    const std::string script = "cmd('RUN', 'SELF')\n\n-- METADATA: [{\"type\":3,\"pos\":[1,2],\"c_t\":2,\"c_s\":\"v\"},"
                               "{\"type\":0,\"pos\":[0,0],\"children\":[{\"type\":2,\"pos\":[0,0],\"w_m\":1}]}]\n";
    json legacy = json::array({{{"title", "Old"}, {"l_c_w", 77.0}, {"script", script}}, {{"title", "Two"}}});
    store("paper", legacy.dump());
    auto e = editor(2.0f);
    e->ensure_loaded_for_account("paper", {"SOLUSDT"});
    ASSERT_EQ(e->strategies.size(), 2u);
    EXPECT_EQ(e->shared_col_w, 154.0f);
    const AlgoWindow& w = e->strategies[0];
    ASSERT_EQ(w.blocks.size(), 2u);
    EXPECT_EQ(w.blocks[0].type, BlockType::VAR);
    EXPECT_EQ(w.blocks[0].c_s, "v");
    EXPECT_EQ(w.blocks[0].c_t, 2);
    EXPECT_EQ(w.blocks[0].pos, (BlockPos{2.0f, 4.0f}));
    EXPECT_EQ(w.blocks[0].p2, 0); // a missing key takes the reader's default
    ASSERT_EQ(w.blocks[1].children.size(), 1u);
    EXPECT_EQ(w.blocks[1].children[0].w_m, 1);
    EXPECT_TRUE(e->strategies[1].blocks.empty()); // the default script has no METADATA line
    EXPECT_EQ(e->strategies[1].ticker, "BTCUSDT");
    EXPECT_TRUE(e->load_notices.empty()) << joined(e->load_notices);
}

// Stored numbers are checked as typed ones: a value its field would refuse (not finite,
// outside the field's range, not whole) loads as it is, the strategy keeps its other
// values, and it does not start until the field is mended, also after a save and a
// restart (a non-finite value is written as null and never comes back as 0).
TEST_F(StrategyEditorTest, StoredNumbersTheFieldsRefuseKeepTheStrategyFromStarting)
{
    const json none = nullptr; // how a NaN or an infinity is written
    const json plain_block = {{"type", 3}, {"pos", {0, 0}}};
    struct Case {
        const char* name;
        json members;     // over a valid strategy
        json block;       // its one block
        const char* says; // in the run button's reason; "" when it may run
        RunVerdict verdict = RunVerdict::RefusedNumber;
    };
    const Case cases[] = {
        {"infinite budget", {{"sb_v", none}}, plain_block, "STRAT BUDGET: The stored value is not a finite number"},
        {"negative budget", {{"sb_v", -5}}, plain_block, "STRAT BUDGET: The stored value -5 is refused"},
        {"budget too large", {{"sb_v", 1e16}}, plain_block, "STRAT BUDGET"},
        {"order budget", {{"ob_v", none}}, plain_block, "ORDER BUDGET"},
        // The field shows "1" while the value it runs with is not finite: the pair disagrees.
        {"variable", {{"vars", {{{"n", "x"}, {"v", none}, {"nd", true}, {"vb", "1"}}}}}, plain_block,
         "Variable x", RunVerdict::DamagedValue},
        {"order amount", {}, {{"type", 1}, {"pos", {0, 0}}, {"s_t", 1}, {"s_a_t", 1}, {"s_a_v", none}},
         "SIGNAL amount"},
        {"order amount too large", {}, {{"type", 1}, {"pos", {0, 0}}, {"s_t", 1}, {"s_a_t", 1}, {"s_a_v", 1e16}},
         "SIGNAL amount"},
        {"amount change", {}, {{"type", 1}, {"pos", {0, 0}}, {"s_a_m", true}, {"s_a_v_m", none}},
         "SIGNAL amount change"},
        {"negative wait", {}, {{"type", 2}, {"pos", {0, 0}}, {"w_m", 1}, {"w_t", -1}}, "WAIT ms"},
        {"barman count 0", {}, {{"type", 0}, {"pos", {0, 0}}, {"p1", 5}, {"b_tf", 0}, {"b_cnt", 0}},
         "IF BARMAN bars"},
        {"barman count 11", {}, {{"type", 0}, {"pos", {0, 0}}, {"p1", 5}, {"b_tf", 0}, {"b_cnt", 11}},
         "IF BARMAN bars"},
        // What no field shows does not stop a strategy; the largest values the fields take do not either.
        {"wait of a price wait", {}, {{"type", 2}, {"pos", {0, 0}}, {"w_m", 0}, {"w_t", -1}}, ""},
        {"barman count of ANY", {}, {{"type", 0}, {"pos", {0, 0}}, {"p1", 5}, {"b_tf", 6}, {"b_cnt", 0}}, ""},
        {"largest values", {{"sb_v", 1e15}, {"ob_v", 0}},
         {{"type", 0}, {"pos", {0, 0}}, {"p1", 5}, {"b_tf", 0}, {"b_cnt", 10}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json strategy = {{"title", "S"}, {"ticker", "ETHUSDT"}, {"sb_a", true}, {"sb_v", 300}, {"ob_v", 10}};
        if (c.members.is_object())
            strategy.update(c.members);
        strategy["script"] = "-- METADATA: " + json::array({c.block}).dump() + "\n";
        store("paper", stored_strategies_text(json::array({strategy})));
        for (int restart = 0; restart < 2; ++restart) {
            auto e = editor();
            e->ensure_loaded_for_account("paper", {});
            ASSERT_EQ(e->strategies.size(), 1u);
            const AlgoWindow& w = e->strategies[0];
            // A value the field refuses is no damage to the file; a pair that disagrees is.
            EXPECT_EQ(e->load_notices.empty(), c.verdict != RunVerdict::DamagedValue) << joined(e->load_notices);
            EXPECT_EQ(w.ticker, "ETHUSDT"); // the other values are kept
            ASSERT_EQ(w.blocks.size(), 1u);
            const std::string tip = run_button_tooltip(w, e->strategies);
            if (*c.says == '\0') {
                EXPECT_EQ(run_verdict(w, e->strategies), RunVerdict::MayRun) << tip;
            } else {
                EXPECT_EQ(run_verdict(w, e->strategies), c.verdict);
                EXPECT_EQ(tip.rfind(std::string("Error: ") + c.says, 0), 0u) << tip;
            }
            e->save_all_strategies("paper"); // written back as read
            e->flush();
        }
    }
}

TEST(StrategyMetadata, TheRealLineIsTheLastOneThatStartsWithTheMarker)
{
    AlgoWindow w;
    w.title = "x\n-- METADATA: []";
    AlgoBlock cmd = block(BlockType::CMD);
    cmd.c_s = "-- METADATA: {\"blocks\":[]}";
    w.blocks = {cmd, block(BlockType::WAIT)};
    const std::string script = ScriptGenerator::generate(w.blocks, w);
    BlocksRead read = blocks_from_script(script, 1.0f);
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(read.blocks, w.blocks);

    EXPECT_TRUE(blocks_from_script("-- no line\n", 1.0f).complete);
    EXPECT_TRUE(blocks_from_script("-- no line\n", 1.0f).blocks.empty());
    EXPECT_FALSE(blocks_from_script("\n-- METADATA: {broken\n", 1.0f).complete);
    EXPECT_FALSE(blocks_from_script("\n-- METADATA:", 1.0f).complete);
}

// Nothing of a METADATA line is dropped: a block that cannot be read is kept whole, a
// value of the wrong kind is kept as it was, and both are written back so.
TEST(StrategyMetadata, DamagedBlocksAreKeptAndWrittenBackAsTheyWere)
{
    struct Case {
        const char* what;
        std::string blocks;
        size_t damaged; // the index of the damaged block
        const char* key; // the damaged key, written back as it was; "" the whole block
    };
    const Case cases[] = {
        {"missing type", R"([{"type":3,"pos":[0,0]},{"pos":[0,0]},{"type":3,"pos":[0,0]}])", 1, ""},
        {"unknown kind", R"([{"type":9,"pos":[0,0],"c_s":"x"},{"type":3,"pos":[0,0]}])", 0, ""},
        {"not an object", R"([{"type":3,"pos":[0,0]},7])", 1, ""},
        {"text for a target", R"([{"type":3,"pos":[0,0],"c_s":5}])", 0, "c_s"},
        {"index out of 32 bits", R"([{"type":3,"pos":[0,0]},{"type":0,"pos":[0,0],"p1":4294967296}])", 1, "p1"},
        {"huge float index", R"([{"type":0,"pos":[0,0],"op":1e300}])", 0, "op"},
        {"bool for an int", R"([{"type":0,"pos":[0,0],"op":true}])", 0, "op"},
        {"text for a command", R"([{"type":3,"pos":[0,0],"c_t":"x"},{"type":1,"pos":[0,0]}])", 0, "c_t"},
        {"text for an amount", R"([{"type":1,"pos":[0,0],"s_t":1,"s_a_t":1,"s_a_v":"abc"}])", 0, "s_a_v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json original = json::parse(c.blocks);
        BlocksRead r = blocks_from_script("\n-- METADATA: " + c.blocks + "\n", 1.0f);
        EXPECT_FALSE(r.complete);
        ASSERT_EQ(r.blocks.size(), original.size());
        for (size_t i = 0; i < r.blocks.size(); ++i)
            EXPECT_EQ(block_damage(r.blocks[i]).empty(), i != c.damaged) << i;
        const json written = block_to_json(r.blocks[c.damaged]);
        if (*c.key == '\0')
            EXPECT_EQ(written, original[c.damaged]);
        else
            EXPECT_EQ(written[c.key], original[c.damaged][c.key]);
    }
    // A value of another kind's parameter is not used: it takes its default, noted.
    BlocksRead other = blocks_from_script("\n-- METADATA: [{\"type\":3,\"pos\":[0,0],\"p1\":\"x\"}]\n", 1.0f);
    ASSERT_EQ(other.blocks.size(), 1u);
    EXPECT_TRUE(block_damage(other.blocks[0]).empty());
    EXPECT_EQ(other.blocks[0].p1, 0);
    ASSERT_EQ(other.notes.size(), 1u);
    EXPECT_NE(other.notes[0].find("\"p1\""), std::string::npos) << other.notes[0];

    // A damaged child is kept in its place in the body, between the others.
    BlocksRead r = blocks_from_script(
        "\n-- METADATA: [{\"type\":0,\"pos\":[0,0],\"children\":[{\"type\":3,\"pos\":[0,0]},{\"pos\":[0,0]},"
        "{\"type\":2,\"pos\":[0,0]}]},{\"type\":3,\"pos\":[0,0]}]\n",
        1.0f);
    ASSERT_EQ(r.blocks.size(), 2u);
    ASSERT_EQ(r.blocks[0].children.size(), 3u);
    EXPECT_FALSE(block_damage(r.blocks[0].children[1]).empty());
    // A METADATA text that does not read is kept as one block, and comes back the same.
    const std::string broken = "\n-- METADATA: {\"blocks\":[{\"type\":3,\"pos\":[0,0]}\n";
    r = blocks_from_script(broken, 1.0f);
    ASSERT_EQ(r.blocks.size(), 1u);
    AlgoWindow w;
    w.blocks = r.blocks;
    const std::string rewritten = ScriptGenerator::generate(w.blocks, w);
    const BlocksRead reread = blocks_from_script(rewritten, 1.0f);
    ASSERT_EQ(reread.blocks.size(), 1u);
    EXPECT_EQ(block_to_json(reread.blocks[0]), block_to_json(r.blocks[0]));
    EXPECT_NE(rewritten.find("{\\\"blocks\\\":[{\\\"type\\\":3"), std::string::npos) << rewritten;
    // Nesting beyond any editor's reach is kept whole, not recursed into.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "{\"type\":0,\"pos\":[0,0],\"children\":[";
    deep += "{\"type\":3,\"pos\":[0,0]}";
    for (int i = 0; i < 5000; ++i)
        deep += "]}";
    r = blocks_from_script("\n-- METADATA: [" + deep + "]\n", 1.0f);
    EXPECT_FALSE(r.complete);
    ASSERT_EQ(r.blocks.size(), 1u);
}

// A block of a METADATA line this program writes holds every key: one missing (here
// renamed: an order's side) refuses its field, the block is written back as it was
// held, and what would not come back as it was is said. A bare list of blocks (the older
// form) keeps its defaults.
TEST(StrategyMetadata, AMissingKeyOfAWrittenBlockRefusesItsField)
{
    AlgoBlock sig = block(BlockType::SIGNAL);
    sig.s_t = 1; // OPEN BUY ORDER
    json written = block_to_json(sig);
    written["s_u"] = written["s_t"];
    written.erase("s_t");
    BlocksRead r = blocks_from_script("\n-- METADATA: " + json{{"blocks", {written}}}.dump() + "\n", 1.0f);
    ASSERT_EQ(r.blocks.size(), 1u);
    const std::vector<StoredDamage> damage = block_damage(r.blocks[0]);
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].text(),
              "SIGNAL block: kind: the file holds no \"s_t\" (it holds \"s_u\", a key this program does not write)");
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(block_to_json(r.blocks[0]), written);

    // A fraction for a whole number is never cut to one: the field is refused, and the
    // fraction written back as held.
    AlgoBlock cond = block(BlockType::IF);
    json fraction = block_to_json(cond);
    fraction["p1"] = 1.5;
    r = blocks_from_script("\n-- METADATA: " + json{{"blocks", {fraction}}}.dump() + "\n", 1.0f);
    ASSERT_EQ(r.blocks.size(), 1u);
    ASSERT_EQ(block_damage(r.blocks[0]).size(), 1u);
    EXPECT_EQ(block_damage(r.blocks[0])[0].text(), "IF block: left operand: the file holds 1.5, not a whole number");
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(block_to_json(r.blocks[0]), fraction);

    r = blocks_from_script("\n-- METADATA: [{\"type\":1,\"pos\":[0,0],\"s_t\":1}]\n", 1.0f);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.notes.empty()) << joined(r.notes);
}

// Whatever one strategy of the file holds, every strategy loads, and a save writes each
// back: nothing the file held is lost to the next save. What keeps a strategy from
// starting is said, every item of it, and the file as it was is kept aside.
TEST_F(StrategyEditorTest, DamagedStrategiesAllLoadAndSaveAsTheyWere)
{
    struct Case {
        const char* what;
        json element;    // strategy 2 of 3
        const char* says; // in the Run tooltip of strategy 2
    };
    const Case cases[] = {
        {"text for a budget", {{"title", "B"}, {"sb_v", "abc"}}, "STRAT BUDGET: the file holds abc, not a number"},
        {"text for the side", {{"title", "B"}, {"side", "buy"}}, "SIDE: the file holds buy, not a number"},
        {"side outside its list", {{"title", "B"}, {"side", 7}}, "SIDE: the file holds 7, outside its list"},
        {"filter outside its list", {{"title", "B"}, {"l_f_i", 9}}, "order filter: the file holds 9"},
        {"number for the symbol", {{"title", "B"}, {"ticker", 5}}, "ASSET: the file holds 5, not a text"},
        {"text for a switch", {{"title", "B"}, {"sb_a", "yes"}}, "STRAT BUDGET switch"},
        {"not a strategy", 7, "the strategy: the file holds 7, not a strategy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json list = json::array({{{"title", "A"}, {"strategy_id", 1}}, c.element,
                                       {{"title", "C"}, {"strategy_id", 3}, {"l_f_s", {"A", 4}}}});
        store("live", stored_strategies_text(list));
        const int copies = damaged_copies();
        for (int restart = 0; restart < 3; ++restart) {
            auto e = editor();
            e->ensure_loaded_for_account("live", {"ETHUSDT"});
            ASSERT_EQ(e->strategies.size(), 3u);
            EXPECT_EQ(e->strategies[2].title, "C");
            EXPECT_EQ(e->strategies[2].l_f_s, std::set<std::string>{"A"}); // what reads stays
            const AlgoWindow& b = e->strategies[1];
            EXPECT_EQ(run_verdict(b, e->strategies), RunVerdict::DamagedValue);
            const std::string tip = run_button_tooltip(b, e->strategies);
            EXPECT_EQ(tip.rfind(std::string("Error: ") + c.says, 0), 0u) << tip;
            EXPECT_EQ(run_verdict(e->strategies[0], e->strategies), RunVerdict::MayRun);
            // Both problems are listed, not only the last.
            const std::string notices = joined(e->load_notices);
            EXPECT_NE(notices.find("Strategy 2"), std::string::npos) << notices;
            if (restart == 0) {
                EXPECT_NE(notices.find("Strategy 3 \"C\": \"l_f_s\" held 4"), std::string::npos) << notices;
            }
            e->save();
            e->flush();
        }
        // The damaged value is still in the file as it was.
        std::string bytes = tmp.read("strategies/strategies_live.bin");
        XorData(bytes, "ZELKMAR_VARNOLUX_KEY_");
        std::vector<std::string> kept = {",7,"};
        if (c.element.is_object()) {
            kept.clear();
            for (const auto& [key, value] : c.element.items())
                kept.push_back("\"" + key + "\":" + value.dump());
        }
        for (const std::string& text : kept)
            EXPECT_NE(bytes.find(text), std::string::npos) << text;
        // A copy for what the first load set to a default (C's 4), none for the values
        // written back as they were, however often they are read.
        EXPECT_EQ(damaged_copies(), copies + 1);
    }
}

// A damaged value that keeps something from happening still keeps it from happening:
// the user's stop still holds, and a CMD target that was gone stays missing, though
// another strategy has its name.
TEST(StrategyJsonGuards, ADamagedStopOrMissingMarkStillHolds)
{
    const StrategiesRead read = strategies_from_json_text(
        stored_strategies_text(json::parse(
            R"([{"title":"A","strategy_id":1,"stop_hold":"x"},)"
            R"({"title":"B","strategy_id":2,"script":"-- METADATA: {\"blocks\":[{\"type\":3,\"c_t\":0,\"c_s\":\"A\",\"c_miss\":\"yes\"}]}"},)"
            R"({"title":"C","strategy_id":3,"stop_hold":12,"script":"-- METADATA: {\"blocks\":[{\"type\":3,\"c_t\":0,\"c_s\":\"A\"}]}"}])")),
        1.0f);
    ASSERT_EQ(read.strategies.size(), 3u);
    const std::string notices = joined(read.notices);
    EXPECT_GE(read.strategies[0].stop_hold, 0);
    EXPECT_NE(notices.find("\"stop_hold\" held x, not a number; it holds as a stop by the user from now on"),
              std::string::npos)
        << notices;
    ASSERT_EQ(read.strategies[1].blocks.size(), 1u);
    EXPECT_TRUE(read.strategies[1].blocks[0].c_miss);
    EXPECT_EQ(run_verdict(read.strategies[1], read.strategies), RunVerdict::MissingCmdTarget);
    EXPECT_NE(notices.find("\"c_miss\" held yes, not true or false; its target counts as missing"), std::string::npos)
        << notices;
    // Readable values read as they are.
    EXPECT_EQ(read.strategies[2].stop_hold, 12);
    EXPECT_FALSE(read.strategies[2].blocks[0].c_miss);
    EXPECT_EQ(run_verdict(read.strategies[2], read.strategies), RunVerdict::MayRun);
}

// A stored remaining budget is never a limit of its own: one above the budget value
// reads as the budget value, one that is no number or below zero as 0, each with a
// notice; none lets the strategy spend more than its budget.
TEST(StrategyJsonGuards, AStoredRemainingBudgetNeverPassesTheBudget)
{
    const struct {
        const char* stored;
        double reads_as;
        const char* notice; // "" for none
    } cases[] = {
        {"900", 100.0, "the remaining budget held 900, more than the budget 100; it reads as 100"},
        {"null", 0.0, "the remaining budget held no number; it reads as 0"},
        {"-5", 0.0, "the remaining budget held -5, less than nothing; it reads as 0"},
        {"\"lots\"", 0.0, "\"sb_r\" held lots, not a number"},
        {"40", 40.0, ""},
        {"-1e-10", -1e-10, ""}, // what a budget spent to the last unit may leave
    };
    for (const auto& c : cases) {
        const StrategiesRead read = strategies_from_json_text(
            stored_strategies_text(json::array(
                {{{"title", "STORM"}, {"strategy_id", 1}, {"sb_a", true}, {"sb_v", 100},
                  {"sb_r", json::parse(c.stored)}}})),
            1.0f);
        ASSERT_EQ(read.strategies.size(), 1u) << c.stored;
        EXPECT_DOUBLE_EQ(read.strategies[0].sb_r, c.reads_as) << c.stored;
        const std::string notices = joined(read.notices);
        if (*c.notice)
            EXPECT_NE(notices.find(c.notice), std::string::npos) << notices;
        else
            EXPECT_TRUE(notices.empty()) << notices;
        // It starts like any other strategy: the value read is all it can spend.
        EXPECT_EQ(run_verdict(read.strategies[0], read.strategies), RunVerdict::MayRun) << c.stored;
    }
}

// A variable shows the text it was typed as and runs with the value read from it: a
// file whose pair disagrees keeps the strategy from starting until a value is typed.
TEST_F(StrategyEditorTest, AVariableWhoseTextAndValueDisagreeIsRefused)
{
    store("paper", stored_strategies_text(json::parse(R"([{"title":"A","strategy_id":1,"vars":[
        {"n":"amt","v":0.002,"nd":true,"vb":"0.0001"},{"n":"ok","v":0.5,"nd":true,"vb":"0.5"}]}])")));
    auto e = editor();
    e->ensure_loaded_for_account("paper", {});
    const AlgoWindow& w = e->strategies[0];
    EXPECT_EQ(run_verdict(w, e->strategies), RunVerdict::DamagedValue);
    const std::string tip = run_button_tooltip(w, e->strategies);
    EXPECT_NE(tip.find("Variable amt: the file holds the text 0.0001 with the value 0.002"), std::string::npos) << tip;
    EXPECT_TRUE(w.vars[1].refused.empty());
    EXPECT_EQ(joined(e->load_notices).find("Variable ok"), std::string::npos) << joined(e->load_notices);
}

TEST_F(StrategyEditorTest, UnreadableFilesGiveTheDefaultStrategyAndKeepACopy)
{
    for (const char* text : {"not json", "{\"other\":1}", "42", "{\"strategies\":[", "{\"strategies\":[]}// c"}) {
        store("paper", text);
        auto e = editor();
        e->ensure_loaded_for_account("paper", {"ETHUSDT"});
        ASSERT_EQ(e->strategies.size(), 1u) << text;
        EXPECT_EQ(e->strategies[0].title, "STRATEGY 1");
        EXPECT_EQ(e->strategies[0].ticker, "ETHUSDT");
        EXPECT_NE(e->strategies[0].strategy_id, 0u);
        EXPECT_FALSE(e->load_notices.empty()) << text;
    }
    EXPECT_EQ(damaged_copies(), 5);
}

// A damaged six-strategy file costs only what the damage touches: every strategy that
// still reads is loaded (no fresh one beside them), a value that cannot be told (a
// number past a double's range, a key given twice, a fraction for a choice) is one
// refused field, and the notices say exactly what was loaded and lost and where the
// file as it was is kept (one copy per damage, however often it is read). The next save
// writes what was loaded.
TEST_F(StrategyEditorTest, ADamagedFileLoadsEveryStrategyThatStillReads)
{
    std::vector<AlgoWindow> six;
    for (int i = 1; i <= 6; ++i) {
        AlgoWindow w = full_strategy("S" + std::to_string(i));
        w.strategy_id = static_cast<uint64_t>(i);
        w.sb_v = 10.0 * i;
        w.sb_r = w.sb_v;
        w.blocks[0].children[0].s_t = 1; // OPEN BUY ORDER
        w.script = ScriptGenerator::generate(w.blocks, w);
        six.push_back(w);
    }
    const std::string text = strategies_to_json_text(six, 0.0f, 1.0f);
    std::map<std::string, json> whole; // each strategy as the undamaged file loads it
    for (const AlgoWindow& w : strategies_from_json_text(text, 1.0f).strategies)
        whole[w.title] = stored_form(w);
    const auto start_of = [&](int number) { // where strategy `number` starts in the text
        size_t at = 0;
        for (int i = 0; i < number; ++i)
            at = text.find("{\"l_c_w\":", at + 1);
        return at;
    };
    using Bytes = std::function<void(std::string&)>; // changes the container's bytes
    const auto in_text = [&](std::function<void(std::string&)> change) {
        return Bytes([=](std::string& bytes) {
            std::string t = bytes.substr(19);
            change(t);
            bytes = bytes.substr(0, 15);
            for (int i = 0; i < 4; ++i)
                bytes += static_cast<char>((t.size() >> (8 * i)) & 0xFF);
            bytes += t;
        });
    };
    // `then` put right after `what` in strategy `number` (a key given twice).
    const auto after = [&](int number, std::string what, std::string then) {
        return in_text([=](std::string& t) { t.insert(t.find(what, start_of(number)) + what.size(), then); });
    };
    const auto replaced = [&](int number, std::string what, std::string by) {
        return in_text([=](std::string& t) { t.replace(t.find(what, start_of(number)), what.size(), by); });
    };
    const auto length_field = [](std::string& bytes, long change) {
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= uint32_t(uint8_t(bytes[15 + i])) << (8 * i);
        n = static_cast<uint32_t>(n + change);
        for (int i = 0; i < 4; ++i)
            bytes[15 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    };
    const auto titles_of = [](const NodeChainEditor& e) {
        std::vector<std::string> titles;
        for (const AlgoWindow& w : e.strategies)
            titles.push_back(w.title);
        return titles;
    };
    // The first block of the body of the first block: the OPEN BUY ORDER signal.
    const auto signal_of = [](const AlgoWindow& w) -> const AlgoBlock& { return w.blocks.at(0).children.at(0); };
    using Check = std::function<void(const std::vector<AlgoWindow>&)>;
    // Strategy `index`'s field `key` (a block's when `block`) is refused and it does not start.
    const auto refused = [&](size_t index, const char* key, bool block) {
        return Check([=](const std::vector<AlgoWindow>& list) {
            const AlgoWindow& w = list.at(index);
            EXPECT_TRUE(holds_stored_damage(block ? signal_of(w).refused : w.refused, key)) << key;
            EXPECT_EQ(run_verdict(w, list), RunVerdict::DamagedValue) << key;
        });
    };
    struct Case {
        const char* damage;
        Bytes apply;
        std::vector<std::string> titles; // loaded, in order
        std::vector<std::string> says;   // each in the notices
        const char* touched = nullptr;   // the strategy that may load otherwise than it was
        Check check = nullptr;
        // A copy is kept; a value of the wrong kind is only refused (written back as held).
        bool copied = true;
    };
    const std::vector<std::string> six_titles = {"S1", "S2", "S3", "S4", "S5", "S6"};
    const std::string mended = "; it does not start until this is mended.";
    const Case cases[] = {
        // Its opening damaged, a strategy is read from its second member on: what the
        // opening held is refused or back at its default.
        {"a ',' in S4 changed to ';'",
         in_text([&](std::string& t) { t[t.find(',', start_of(4))] = ';'; }),
         six_titles,
         {"every strategy in it could be read: 6 strategies loaded.",
          "Strategy 4 \"S4\": its opening is damaged (the file holds {\"l_c_w\":33.0;\"l_f_i\":2,); it was read",
          "Strategy 4 \"S4\": order filter: the file holds no \"l_f_i\"" + mended},
         "S4", refused(3, "l_f_i", false)},
        {"a NUL in S3's opening key", in_text([&](std::string& t) { t[start_of(3) + 4] = '\0'; }), six_titles,
         {"every strategy in it could be read: 6 strategies loaded.", "Strategy 3 \"S3\": its opening is damaged",
          "Strategy 3 \"S3\": the file holds no \"l_c_w\"; it reads as 0"},
         "S3"},
        {"S3's opening brace made a NUL", in_text([&](std::string& t) { t[start_of(3)] = '\0'; }), six_titles,
         {"every strategy in it could be read: 6 strategies loaded.", "Strategy 3 \"S3\": its opening is damaged"},
         "S3"},
        {"S3's budget 1e400",
         in_text([&](std::string& t) { t.replace(t.find("\"sb_v\":30.0"), 11, "\"sb_v\":1e400"); }),
         six_titles,
         {"every strategy in it could be read: 6 strategies loaded.",
          "Strategy 3 \"S3\": \"sb_v\" held 1e400, a number past a double's range"},
         "S3"},
        {"the ',' between S4 and S5 changed to ';'",
         in_text([&](std::string& t) { t[start_of(5) - 1] = ';'; }),
         six_titles,
         {"every strategy in it could be read: 6 strategies loaded."}},
        {"the last 30 bytes cut off", [](std::string& bytes) { bytes.resize(bytes.size() - 30); },
         {"S1", "S2", "S3", "S4", "S5"},
         {"The strategies file is damaged: it ends 30 bytes before the end its header gives (it was cut short); "
          "5 strategies were read whole and loaded; 1 strategy could not be read.",
          "Strategy 6 \"S6\" is cut off where the file ends: it was not loaded, and whatever followed it is lost."}},
        {"the file cut just after S2's comma", [&](std::string& bytes) { bytes.resize(19 + start_of(3)); },
         {"S1", "S2"},
         {"(it was cut short); 2 strategies were read whole and loaded.",
          "The file ends after strategy 2: whatever followed it is lost."}},
        // The text is where the writer puts it: all of it is read.
        {"the text's length 30 short", [&](std::string& bytes) { length_field(bytes, -30); },
         six_titles,
         {"it holds 30 bytes past the end its header gives (a length in it is damaged); the strategies text was "
          "read from byte 19 to the file's end; every strategy in it could be read: 6 strategies loaded."}},
        {"the text made bytes that are no JSON", [](std::string& bytes) { bytes = bytes.substr(0, 19) + "\x13\x07garbage"; },
         {"STRATEGY 1"},
         {"bytes before the end its header gives (it was cut short); no strategy in it could be read."}},
        {"the file cut inside the text's length", [](std::string& bytes) { bytes.resize(17); },
         {"STRATEGY 1"},
         {"it ends inside the header of an entry (it was cut short); no strategy could be read from it."}},
        // A container that decodes but lacks the entry, or counts none, is damage: the text
        // is read from where the writer puts it.
        {"the entry name \"strbtegies\"", [](std::string& bytes) { bytes[8] = 'b'; }, six_titles,
         {"The strategies file is damaged: it holds no entry named \"strategies\" (its one entry is named "
          "\"strbtegies\"); the strategies text was read from byte 19 to the file's end; every strategy in it "
          "could be read: 6 strategies loaded."}},
        {"the entry count 0", [](std::string& bytes) { bytes[0] = 0; }, six_titles,
         {"its header counts no entries, yet " + std::to_string(text.size() + 15) +
          " bytes follow it (the count is damaged); the strategies text was read from byte 19",
          "every strategy in it could be read: 6 strategies loaded."}},
        {"the entry count 2", [](std::string& bytes) { bytes[0] = 2; }, six_titles,
         {"it ends after 1 of the 2 entries its header counts (it was cut short, or the count is damaged); every "
          "strategy in it could be read: 6 strategies loaded."}},
        {"the name's length 11", [](std::string& bytes) { bytes[4] = 11; }, six_titles,
         {"(it was cut short); the strategies text was read from byte 19 to the file's end; every strategy in it "
          "could be read: 6 strategies loaded."}},
        {"the name's length 9", [](std::string& bytes) { bytes[4] = 9; }, six_titles,
         {"(it was cut short); the strategies text was read from byte 19 to the file's end; every strategy in it "
          "could be read: 6 strategies loaded."}},
        // Stray brackets and quotes cost at most the strategy they fell in.
        {"a ']' after S1", in_text([&](std::string& t) { t.insert(start_of(2) - 1, "]"); }), six_titles,
         {"The strategies file is damaged: every strategy in it could be read: 6 strategies loaded.",
          "Bytes at byte " + std::to_string(start_of(2) - 1) +
              " of the text, after strategy 1, belong to no strategy; they were left out."}},
        {"a '0' in S1's script made '\"'",
         in_text([&](std::string& t) { t[t.find(":0}", t.find("\"script\":", start_of(1))) + 1] = '"'; }),
         {"S2", "S3", "S4", "S5", "S6"},
         {"The strategies file is damaged: 5 strategies were read whole and loaded; 1 strategy could not be read.",
          "Strategy 1 \"S1\" is damaged"}},
        {"a '}' early in S1", in_text([&](std::string& t) { t.insert(t.find(',', start_of(1)), "}"); }), six_titles,
         {"every strategy in it could be read: 6 strategies loaded.", "Strategy 1 \"S1\": its opening is damaged"},
         "S1"},
        // A key given twice is read before anything merges: unless both values agree, the
        // field is refused (written back as the file held it), never the last value.
        {"S2's amount given twice", after(2, "\\\"s_a_v\\\":0.5", ",\\\"s_a_v\\\":5.0"), six_titles,
         {"Strategy 2 \"S2\": SIGNAL block 1.1: amount: the file gives \"s_a_v\" twice: 0.5, then 5.0" + mended},
         "S2", refused(1, "s_a_v", true)},
        {"S1's BUY given a second kind, SELL", after(1, "\\\"s_t\\\":1", ",\\\"s_t\\\":0"), six_titles,
         {"Strategy 1 \"S1\": SIGNAL block 1.1: kind: the file gives \"s_t\" twice: 1, then 0" + mended}, "S1",
         [&](const std::vector<AlgoWindow>& list) {
             refused(0, "s_t", true)(list);
             EXPECT_NE(signal_of(list[0]).s_t, 0); // never an OPEN SELL ORDER
         }},
        {"S1's amount given twice alike", after(1, "\\\"s_a_v\\\":0.5", ",\\\"s_a_v\\\":0.5"), six_titles,
         {"Strategy 1 \"S1\", blocks: the METADATA line gives a key again with the value it had; the next save "
          "writes each once."}},
        {"S3 ending with a second empty script", in_text([&](std::string& t) { t.insert(start_of(4) - 2, ",\"script\":\"\""); }),
         six_titles, {"Strategy 3 \"S3\": block 1: the file gives \"script\" twice: "}, "S3",
         [](const std::vector<AlgoWindow>& list) {
             ASSERT_EQ(list[2].blocks.size(), 1u); // the blocks kept whole, not none
             EXPECT_EQ(run_verdict(list[2], list), RunVerdict::DamagedValue);
         }},
        {"a body given twice in S1",
         in_text([&](std::string& t) {
             const size_t body = t.rfind("\\\"children\\\":[", t.find("\\\"c_miss\\\":true", start_of(1)));
             t.insert(body, "\\\"children\\\":[],");
         }),
         six_titles, {"Strategy 1 \"S1\": block 1.2.1: the file gives \"children\" twice: [], then [{"}, "S1",
         [](const std::vector<AlgoWindow>& list) {
             const AlgoBlock& inner = list[0].blocks.at(0).children.at(1);
             ASSERT_EQ(inner.children.size(), 1u);
             EXPECT_TRUE(holds_stored_damage(inner.children[0].refused, kUnreadableKey));
             EXPECT_EQ(run_verdict(list[0], list), RunVerdict::DamagedValue);
         }},
        {"S2's remaining budget given twice", after(2, "\"sb_r\":20.0", ",\"sb_r\":5000.0"), six_titles,
         {"Strategy 2 \"S2\": \"sb_r\" is given twice: 20.0, then 5000.0; it is back at its default"}, "S2",
         [](const std::vector<AlgoWindow>& list) { EXPECT_EQ(list[1].sb_r, 0.0); }},
        {"S4's id given twice", after(4, "\"strategy_id\":4", ",\"strategy_id\":9"), six_titles,
         {"Strategy 4 \"S4\": ID: the file gives \"strategy_id\" twice: 4, then 9; DUPLICATE gives a copy with a new id" +
          mended},
         "S4", refused(3, "strategy_id", false)},
        {"S5's lock given twice", after(5, "\"locked\":true", ",\"locked\":false"), six_titles,
         {"Strategy 5 \"S5\": \"locked\" is given twice: true, then false; it reads as locked"}, "S5",
         [](const std::vector<AlgoWindow>& list) { EXPECT_TRUE(list[4].locked); }},
        {"S6's STOP AT switch given twice", after(6, "\"stop_at_active\":true", ",\"stop_at_active\":false"),
         six_titles,
         {"Strategy 6 \"S6\": STOP AT switch: the file gives \"stop_at_active\" twice: true, then false" + mended},
         "S6", refused(5, "stop_at_active", false)},
        // A fraction is never cut to a choice.
        {"S1's BUY kind 0.5", replaced(1, "\\\"s_t\\\":1", "\\\"s_t\\\":0.5"), six_titles,
         {"Strategy 1 \"S1\": SIGNAL block 1.1: kind: the file holds 0.5, not a whole number" + mended}, "S1",
         refused(0, "s_t", true), false},
        {"S1's amount source 0.5", replaced(1, "\\\"s_a_t\\\":1", "\\\"s_a_t\\\":0.5"), six_titles,
         {"Strategy 1 \"S1\": SIGNAL block 1.1: amount source: the file holds 0.5, not a whole number" + mended},
         "S1", refused(0, "s_a_t", true), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        store("paper", text);
        std::string bytes = tmp.read("strategies/strategies_paper.bin");
        c.apply(bytes);
        tmp.write("strategies/strategies_paper.bin", bytes);

        auto e = editor();
        e->ensure_loaded_for_account("paper", {"BTCUSDT"});
        EXPECT_EQ(titles_of(*e), c.titles);
        const std::string notices = joined(e->load_notices);
        for (const std::string& words : c.says)
            EXPECT_NE(notices.find(words), std::string::npos) << words << "\n" << notices;
        EXPECT_EQ(notices.find("what could be read was loaded"), std::string::npos) << notices;
        EXPECT_EQ(notices.find("; ."), std::string::npos) << notices;
        // Never "every strategy" when one was lost.
        if (c.titles.size() != six.size()) {
            EXPECT_EQ(notices.find("every strategy in it could be read"), std::string::npos) << notices;
        }
        // The copy the notices name holds the file as it was.
        const size_t named = notices.find("is kept as \"");
        EXPECT_EQ(named != std::string::npos, c.copied) << notices;
        const std::string copy = named == std::string::npos
                                     ? std::string()
                                     : notices.substr(named + 12, notices.find('"', named + 12) - named - 12);
        std::string kept;
        EXPECT_EQ(AtomicFile::read_file(copy, kept).read(), c.copied) << copy;
        if (c.copied) {
            EXPECT_EQ(kept, bytes);
        }
        EXPECT_TRUE(e->file_problem().empty());
        if (c.check)
            c.check(e->strategies);
        for (const AlgoWindow& w : e->strategies) {
            if (std::isnan(w.sb_v)) { // the 1e400: refused alone
                EXPECT_EQ(refused_number_field(w).rfind("STRAT BUDGET: The stored value is not a finite number", 0), 0u)
                    << refused_number_field(w);
            } else if (whole.contains(w.title) && (c.touched == nullptr || w.title != c.touched)) {
                EXPECT_EQ(stored_form(w), whole[w.title]) << w.title;
            }
        }
        // What was loaded is what the next save writes; what is refused stays so, and the
        // copy kept for it is the only one, however often the file is read.
        for (int restart = 0; restart < 3; ++restart) {
            e->strategies.back().l_s_h += 1.0f; // a change: the file differs at every start
            e->save();
            e->flush();
            e = editor();
            e->ensure_loaded_for_account("paper", {"BTCUSDT"});
            EXPECT_EQ(titles_of(*e), c.titles);
            for (const std::string& line : e->load_notices) {
                const bool refusal = line.ends_with(mended) ||
                                     line.rfind("A copy of the file that holds this damage is kept as \"" + copy, 0) == 0;
                EXPECT_TRUE(refusal) << line;
            }
            if (c.check)
                c.check(e->strategies);
        }
        EXPECT_EQ(damaged_copies(), c.copied ? 1 : 0);
        std::filesystem::remove_all(tmp.path() / "strategies");
    }
}

// A key the writer always writes that is missing (here: renamed), or a setting that
// disagrees with the copy the script's METADATA line holds (a digit changed), is damage
// to its field alone: the field is refused, showing what the METADATA line holds where
// the key is missing, the strategy does not start until the field is set, the other
// strategy is untouched, and every save writes the strategy back as the file held it
// (a missing key missing, the renamed one kept) until then.
TEST_F(StrategyEditorTest, ADamagedSettingRefusesItsFieldAloneAndIsWrittenBackAsHeld)
{
    AlgoWindow dump = full_strategy("DUMP");
    dump.strategy_id = 41;
    dump.side = 0; // SELL
    dump.sb_a = true;
    dump.sb_v = 100.0;
    dump.sb_r = 100.0;
    dump.script = ScriptGenerator::generate(dump.blocks, dump);
    AlgoWindow other = full_strategy("OTHER");
    other.strategy_id = 42;
    other.stop_hold = -1; // a key of a later version, missing: its default, said nowhere
    other.sb_since = -1;
    other.script = ScriptGenerator::generate(other.blocks, other);
    const json file = json::parse(strategies_to_json_text({dump, other}, 0.0f, 1.0f));
    const auto renamed = [](const char* key, const char* to) {
        return [=](json& s) {
            s[to] = s[key];
            s.erase(key);
        };
    };
    const auto set = [](const char* key, json value) { return [=](json& s) { s[key] = value; }; };
    struct Row {
        const char* key;
        std::function<void(json&)> damage;
        const char* says; // the field's refusal, in the notice and the Run button's reason
        std::function<bool(const AlgoWindow&)> shows;
    };
    const Row rows[] = {
        // A key renamed: missing, with one this program does not write beside it.
        {"sb_a", renamed("sb_a", "sc_a"),
         "STRAT BUDGET switch: the file holds no \"sb_a\" (it holds \"sc_a\", a key this program does not write); "
         "the script's METADATA line holds true, which it shows",
         [](const AlgoWindow& w) { return w.sb_a; }},
        {"side", renamed("side", "sidf"),
         "SIDE: the file holds no \"side\" (it holds \"sidf\", a key this program does not write); the script's "
         "METADATA line holds 0, which it shows",
         [](const AlgoWindow& w) { return w.side == 0; }},
        {"ob_a", renamed("ob_a", "ob_b"),
         "ORDER BUDGET switch: the file holds no \"ob_a\" (it holds \"ob_b\", a key this program does not write); "
         "the script's METADATA line holds true",
         [](const AlgoWindow& w) { return w.ob_a; }},
        {"stop_at_active", renamed("stop_at_active", "stop_at_activf"),
         "STOP AT switch: the file holds no \"stop_at_active\" (it holds \"stop_at_activf\", a key this program does "
         "not write)",
         [](const AlgoWindow& w) { return !w.stop_at_active; }},
        {"strategy_id", renamed("strategy_id", "strategy_ie"),
         "ID: the file holds no \"strategy_id\" (it holds \"strategy_ie\", a key this program does not write); "
         "DUPLICATE gives a copy with a new id",
         [](const AlgoWindow& w) { return w.strategy_id == 0; }},
        {"ticker", renamed("ticker", "tickes"),
         "ASSET: the file holds no \"ticker\" (it holds \"tickes\", a key this program does not write); the script's "
         "METADATA line holds ETHUSDT, which it shows",
         [](const AlgoWindow& w) { return w.ticker == "ETHUSDT"; }},
        // The BASE and LEVEL of its orders set the prices it answers them at: none is no
        // stand-in for them.
        {"obl", renamed("obl", "obm"),
         "BASE and LEVEL of answered orders: the file holds no \"obl\" (it holds \"obm\", a key this program does "
         "not write); DUPLICATE gives a copy without them",
         [](const AlgoWindow& w) { return w.obl.empty(); }},
        {"obl", set("obl", "x"),
         "BASE and LEVEL of answered orders: the file holds x, not a list; DUPLICATE gives a copy without them",
         [](const AlgoWindow& w) { return w.obl.empty(); }},
        // A value changed by one byte: the METADATA line, saved with it, disagrees.
        {"sb_v", set("sb_v", 900.0),
         "STRAT BUDGET: the file holds 900.0, but the script's METADATA line, saved with it, holds 100.0, which it "
         "shows",
         [](const AlgoWindow& w) { return w.sb_v == 100.0 && w.sb_r <= 100.0; }},
        {"side", set("side", 1),
         "SIDE: the file holds 1, but the script's METADATA line, saved with it, holds 0, which it shows",
         [](const AlgoWindow& w) { return w.side == 0; }},
        {"ticker", set("ticker", "ETHUSDU"),
         "ASSET: the file holds ETHUSDU, but the script's METADATA line, saved with it, holds ETHUSDT, which it shows",
         [](const AlgoWindow& w) { return w.ticker == "ETHUSDT"; }},
    };
    const auto stored_file = [&] {
        std::string bytes = tmp.read("strategies/strategies_live.bin");
        XorData(bytes, "ZELKMAR_VARNOLUX_KEY_");
        return json::parse(bytes.substr(19));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.says);
        json changed = file;
        row.damage(changed["strategies"][0]);
        store("live", changed.dump());
        for (int restart = 0; restart < 2; ++restart) {
            auto e = editor();
            e->ensure_loaded_for_account("live", {"BTCUSDT"});
            ASSERT_EQ(e->strategies.size(), 2u);
            const AlgoWindow& w = e->strategies[0];
            EXPECT_TRUE(row.shows(w));
            EXPECT_EQ(run_verdict(w, e->strategies), RunVerdict::DamagedValue);
            const std::string tip = run_button_tooltip(w, e->strategies);
            EXPECT_EQ(tip.rfind(std::string("Error: ") + row.says, 0), 0u) << tip;
            const std::string notices = joined(e->load_notices);
            EXPECT_NE(notices.find(std::string("Strategy 1 \"DUMP\": ") + row.says), std::string::npos) << notices;
            EXPECT_EQ(notices.find("Strategy 2"), std::string::npos) << notices;
            EXPECT_FALSE(strategy_is_damaged(e->strategies[1]));
            EXPECT_EQ(e->strategies[1].strategy_id, 42u);
            e->save();
            e->flush();
            // The damaged key (and the renamed one) as the file held it.
            const json saved = stored_file()["strategies"][0];
            const json& held = changed["strategies"][0];
            for (const auto& [key, value] : held.items()) {
                if (!file["strategies"][0].contains(key)) {
                    EXPECT_EQ(saved.value(key, json()), value) << key;
                }
            }
            EXPECT_EQ(saved.value(row.key, json()), held.value(row.key, json()));
            if (restart == 1) {
                // Set by the trader (as the window shows it; an id by DUPLICATE): written as
                // it is, and the strategy is whole again.
                if (std::string(row.key) == "strategy_id")
                    e->strategies[0].strategy_id = 99; // what DUPLICATE gives its copy
                e->strategies[0].refused.erase(row.key);
                e->save();
                e->flush();
                EXPECT_EQ(stored_file()["strategies"][0][row.key], strategy_to_json(e->strategies[0])[row.key]);
                auto mended = editor();
                mended->ensure_loaded_for_account("live", {"BTCUSDT"});
                EXPECT_FALSE(strategy_is_damaged(mended->strategies[0]));
            }
        }
    }
}

// Nesting deeper than this program ever writes is never walked: a 100,000-deep "vars"
// keeps its strategy alone from starting (kept, and written back, as the file holds
// it), a METADATA line as deep costs only its blocks, and the other strategy loads. The
// file is kept aside once for it, not again at every start that finds it changed.
TEST_F(StrategyEditorTest, DeepNestingCostsOnlyWhatHoldsItAndNeverCrashes)
{
    constexpr size_t kDepth = 100'000;
    const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
    AlgoWindow vars = full_strategy("VARS");
    AlgoWindow blocks = full_strategy("BLOCKS");
    AlgoWindow plain = full_strategy("PLAIN");
    for (AlgoWindow* w : {&vars, &blocks, &plain}) {
        w->strategy_id = static_cast<uint64_t>(w == &vars ? 1 : w == &blocks ? 2 : 3);
        w->script = ScriptGenerator::generate(w->blocks, *w);
    }
    blocks.script = "\n-- METADATA: " + deep + "\n";
    std::string text = strategies_to_json_text({vars, blocks, plain}, 0.0f, 1.0f);
    const size_t vars_at = text.find("\"vars\":") + 7;
    const size_t vars_end = text.find("{\"l_c_w\":", vars_at) - 2; // the strategy's "}" and the ","
    text.replace(vars_at, vars_end - vars_at, deep);
    store("paper", text);

    std::string copy; // the one copy kept for it, however often it is read and changed
    for (int restart = 0; restart < 4; ++restart) {
        auto e = editor();
        e->ensure_loaded_for_account("paper", {"BTCUSDT"});
        ASSERT_EQ(e->strategies.size(), 3u);
        const std::string notices = joined(e->load_notices);
        EXPECT_NE(notices.find("Strategy 1 \"UNREADABLE 1\": the strategy: it nests 100001 levels deep, deeper than "
                               "this program ever writes (its title reads \"VARS\")"),
                  std::string::npos)
            << notices.substr(0, 2000);
        EXPECT_EQ(run_verdict(e->strategies[0], e->strategies), RunVerdict::DamagedValue);
        ASSERT_EQ(e->strategies[1].blocks.size(), 1u);
        EXPECT_EQ(run_verdict(e->strategies[1], e->strategies), RunVerdict::DamagedValue);
        if (restart == 0) { // then kept, as the text it is, in the METADATA line the save writes
            EXPECT_NE(notices.find("Strategy 2 \"BLOCKS\": block 1: the blocks nest 100000 levels deep"),
                      std::string::npos)
                << notices.substr(0, 2000);
        }
        EXPECT_EQ(e->strategies[2].title, "PLAIN");
        EXPECT_EQ(e->strategies[2].strategy_id, 3u);
        EXPECT_FALSE(strategy_is_damaged(e->strategies[2]));
        const size_t named = notices.find("is kept as \"");
        ASSERT_NE(named, std::string::npos) << notices.substr(0, 2000);
        const std::string here = notices.substr(named + 12, notices.find('"', named + 12) - named - 12);
        if (restart == 0)
            copy = here;
        EXPECT_EQ(here, copy);
        EXPECT_EQ(damaged_copies(), 1);
        e->strategies[2].l_s_h += 1.0f; // the file differs at every start
        e->save();
        e->flush();
        // The strategy kept whole is written back as the file held it.
        EXPECT_NE(tmp.read("strategies/strategies_paper.bin").find("\"vars\":" + deep + "}"), std::string::npos);
    }
}

// A strategies file of the other kind of account (a live account's found by a new paper
// account of the same name, or the reverse) is no damage: that kind neither reads nor
// writes it or its run logs, no copy is kept, and the notice says where it is; the new
// account keeps its own strategies and logs beside them, and each kind finds its own
// again, however often the account goes back and forth.
TEST_F(StrategyEditorTest, AFileOfTheOtherKindOfAccountIsLeftAsItIs)
{
    for (const bool paper_first : {false, true}) {
        SCOPED_TRACE(paper_first ? "paper first" : "live first");
        bool paper = paper_first;
        StrategyFiles kinds{tmp.dir(), "ZELKMAR_VARNOLUX_KEY_", [&](const std::string&) { return paper; }};
        const auto load = [&] {
            auto e = std::make_unique<NodeChainEditor>();
            e->files = &kinds;
            e->ensure_loaded_for_account("acct", {"BTCUSDT"});
            return e;
        };
        auto first = load();
        first->strategies[0].title = "ALPHA";
        first->strategies[0].sb_v = 5.0;
        first->save();
        first->flush();
        ASSERT_TRUE(kinds.append_log("acct", "ALPHA", "first line"));
        const std::string first_file = tmp.read("strategies/strategies_acct.bin");
        const std::string first_log = tmp.read("strategies/logs/acct_ALPHA_log.bin");

        paper = !paper_first; // the account removed, and one of the other kind added
        const std::string own = paper ? ".paper" : ".live";
        auto second = load();
        ASSERT_EQ(second->strategies.size(), 1u);
        EXPECT_EQ(second->strategies[0].title, "STRATEGY 1"); // it starts clean
        EXPECT_TRUE(second->file_problem().empty());
        const std::string notices = joined(second->load_notices);
        EXPECT_EQ(notices, std::string("A ") + (paper ? "live" : "paper") + " account of this name keeps its "
                               "strategies in \"" + tmp.file("strategies/strategies_acct.bin") + "\": this " +
                               (paper ? "paper" : "live") + " account leaves that file and its run logs as they are, "
                               "and keeps its own in \"" + tmp.file("strategies/strategies_acct.bin" + own) + "\".\n");
        second->strategies[0].title = "ALPHA";
        second->save();
        second->flush();
        ASSERT_TRUE(kinds.append_log("acct", "ALPHA", "second line"));
        EXPECT_EQ(tmp.read("strategies/strategies_acct.bin"), first_file);
        EXPECT_EQ(tmp.read("strategies/logs/acct_ALPHA_log.bin"), first_log);
        EXPECT_EQ(kinds.load_log("acct", "ALPHA").records, std::vector<std::string>{"second line"});
        // Its own file is of its own kind: a paper one plain, a live one scrambled.
        const std::string plain_start("\x01\0\0\0\x0A" "strategies", 15);
        EXPECT_EQ(tmp.read("strategies/strategies_acct.bin" + own).rfind(plain_start, 0) == 0, paper);

        for (int back = 0; back < 2; ++back) {
            paper = paper_first; // and back again
            auto again = load();
            ASSERT_EQ(again->strategies.size(), 1u);
            EXPECT_EQ(again->strategies[0].sb_v, 5.0);
            EXPECT_TRUE(again->load_notices.empty()) << joined(again->load_notices);
            EXPECT_EQ(kinds.load_log("acct", "ALPHA").records, std::vector<std::string>{"first line"});
            paper = !paper_first;
            auto other = load();
            ASSERT_EQ(other->strategies.size(), 1u);
            EXPECT_EQ(other->strategies[0].title, "ALPHA");
            EXPECT_EQ(kinds.load_log("acct", "ALPHA").records, std::vector<std::string>{"second line"});
        }
        EXPECT_EQ(tmp.read("strategies/strategies_acct.bin"), first_file);
        EXPECT_EQ(damaged_copies(), 0);
        std::filesystem::remove_all(tmp.path() / "strategies");
    }
}

// Two strategies of one id would share their orders and budget credits: the second is
// said and gets a new id (saved at once, the file as it was kept aside), and the order
// tags follow the new pairs.
TEST_F(StrategyEditorTest, TwoStrategiesOfOneIdAreSaidAndParted)
{
    // C has A's id (a digit changed); D is A copied whole (its title too).
    store("paper", stored_strategies_text(json::array({{{"title", "A"}, {"strategy_id", 7}},
                                                       {{"title", "B"}, {"strategy_id", 8}},
                                                       {{"title", "C"}, {"strategy_id", 7}},
                                                       {{"title", "A"}, {"strategy_id", 7}}})));
    auto e = editor();
    std::vector<std::pair<std::string, uint64_t>> migrated;
    e->ensure_loaded_for_account("paper", {}, [&](const auto& pairs) { migrated = pairs; });
    ASSERT_EQ(e->strategies.size(), 4u);
    const uint64_t c = e->strategies[2].strategy_id;
    const uint64_t d = e->strategies[3].strategy_id;
    EXPECT_EQ(e->strategies[0].strategy_id, 7u);
    EXPECT_EQ(e->strategies[1].strategy_id, 8u);
    EXPECT_EQ((std::set<uint64_t>{7, 8, c, d}.size()), 4u);
    EXPECT_FALSE(std::set<uint64_t>({c, d}).contains(0));
    const std::string notices = joined(e->load_notices);
    EXPECT_NE(notices.find("Strategy 3 \"C\": it has the id of Strategy 1 \"A\" (\"strategy_id\" 7); it gets a new id"),
              std::string::npos)
        << notices;
    EXPECT_NE(notices.find("Strategy 4 \"A\": it has the id of Strategy 1 \"A\""), std::string::npos) << notices;
    // The copy shares its title, so neither starts until one is renamed (their run log
    // is then kept apart).
    EXPECT_EQ(run_verdict(e->strategies[3], e->strategies), RunVerdict::DuplicateTitle);
    EXPECT_EQ(migrated, (std::vector<std::pair<std::string, uint64_t>>{{"A", 7}, {"B", 8}, {"C", c}, {"A", d}}));
    EXPECT_EQ(damaged_copies(), 1);
    e->flush();
    auto again = editor();
    again->ensure_loaded_for_account("paper", {});
    EXPECT_EQ(again->strategies[2].strategy_id, c);
    EXPECT_EQ(again->strategies[3].strategy_id, d);
    EXPECT_TRUE(again->load_notices.empty()) << joined(again->load_notices);
}

// A strategies file another program changed while the window had it (a backup put
// back) is kept beside it and said before a save replaces it; a save over what was
// read or last written here, or over the same bytes written again, keeps nothing.
TEST_F(StrategyEditorTest, AFileChangedOnDiskIsKeptAsideAndSaidBeforeASaveReplacesIt)
{
    std::vector<AlgoWindow> seven;
    for (int i = 1; i <= 7; ++i) {
        AlgoWindow w = full_strategy("S" + std::to_string(i));
        w.strategy_id = static_cast<uint64_t>(i);
        seven.push_back(w);
    }
    store("paper", strategies_to_json_text({seven.begin(), seven.begin() + 6}, 0.0f, 1.0f));
    auto e = editor();
    e->ensure_loaded_for_account("paper", {});
    ASSERT_EQ(e->strategies.size(), 6u);
    const auto changed_copies = [&] {
        std::vector<std::string> copies;
        for (auto& entry : std::filesystem::directory_iterator(tmp.path() / "strategies")) {
            if (entry.path().filename().string().starts_with("strategies_paper.bin.changed-"))
                copies.push_back(entry.path().string());
        }
        return copies;
    };
    const auto notices = [&] {
        auto lock = e->lock_strategies();
        e->collect_file_notices_locked();
        return joined(e->load_notices);
    };

    // The backup of seven strategies, put back by another program.
    TempDir other;
    StrategyFiles backup_files{other.dir(), "ZELKMAR_VARNOLUX_KEY_", [](const std::string&) { return true; }};
    ASSERT_TRUE(backup_files.save_strategies("paper", strategies_to_json_text(seven, 0.0f, 1.0f)));
    const std::string backup = other.read("strategies/strategies_paper.bin");
    tmp.write("strategies/strategies_paper.bin", backup);
    e->strategies[0].sb_v = 5.0;
    e->save();
    e->flush();
    const std::vector<std::string> copies = changed_copies();
    ASSERT_EQ(copies.size(), 1u);
    std::string kept;
    ASSERT_TRUE(AtomicFile::read_file(copies[0], kept).read());
    EXPECT_EQ(kept, backup);
    EXPECT_NE(notices().find("The strategies file \"" + tmp.file("strategies/strategies_paper.bin") +
                             "\" was changed by another program after it was read here; that file is kept as \"" +
                             copies[0] + "\""),
              std::string::npos)
        << notices();
    auto reread = editor();
    reread->ensure_loaded_for_account("paper", {});
    EXPECT_EQ(reread->strategies.size(), 6u);

    // Nothing more is kept for saves over its own file, or over the same bytes written again.
    e->save();
    e->flush();
    tmp.write("strategies/strategies_paper.bin", tmp.read("strategies/strategies_paper.bin"));
    e->strategies[0].sb_v = 6.0;
    e->save();
    e->flush();
    EXPECT_EQ(changed_copies().size(), 1u);
}


// Wherever a text is cut, what loads is the strategies before the cut, each as it was;
// wherever a byte is changed, every strategy before it loads as it was and at most the
// one it fell in differs. The notices never count more than loaded.
TEST(StrategySalvage, ACutOrAChangedByteCostsOnlyWhatItTouches)
{
    std::vector<AlgoWindow> three;
    for (const char* title : {"A", "B \"q\"", "C"}) {
        AlgoWindow w;
        w.title = title;
        w.strategy_id = three.size() + 1;
        w.blocks = {block(BlockType::CMD)};
        w.script = ScriptGenerator::generate(w.blocks, w);
        three.push_back(w);
    }
    const std::string text = strategies_to_json_text(three, 0.0f, 1.0f);
    std::vector<std::string> whole; // each strategy as the file stores it
    std::vector<size_t> ends;       // where each one's text ends
    for (const AlgoWindow& w : strategies_from_json_text(text, 1.0f).strategies) {
        whole.push_back(dump_compact(strategy_to_json(w)));
        ends.push_back(text.find(whole.back()) + whole.back().size());
    }
    ASSERT_EQ(whole.size(), 3u);
    const auto check = [&](const std::string& damaged, size_t at, const std::string& what) {
        SCOPED_TRACE(what);
        const StrategiesRead read = strategies_from_json_text(damaged, 1.0f);
        size_t differ = 0, before = 0, next = 0; // the strategies of the file come in its order
        for (const AlgoWindow& w : read.strategies) {
            const std::string got = dump_compact(strategy_to_json(w));
            const auto it = std::find(whole.begin() + static_cast<std::ptrdiff_t>(next), whole.end(), got);
            if (it == whole.end()) {
                ++differ;
                continue;
            }
            next = static_cast<size_t>(it - whole.begin()) + 1;
            before += ends[next - 1] <= at ? 1 : 0;
        }
        EXPECT_EQ(before, static_cast<size_t>(std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= at; })));
        EXPECT_LE(read.strategies.size(), 3u);
        EXPECT_LE(differ, 1u);
        if (read.salvaged && !read.strategies.empty()) {
            EXPECT_NE(read.summary.find(std::to_string(read.strategies.size())), std::string::npos) << read.summary;
        }
    };
    // A cut at every third place where it can fall apart from a text's bytes (a cut inside
    // one string is like any other there: every 29th byte), a ';' at every third such
    // place, a '"' at every fifth byte: each strategy's every part is hit.
    std::set<size_t> cuts;
    for (const std::vector<size_t>& places : {every(damage_places(text), 3), every(every_place(text), 29)})
        cuts.insert(places.begin(), places.end());
    for (const size_t cut : cuts) {
        if (cut < text.size())
            check(text.substr(0, cut), cut, "cut at " + std::to_string(cut));
        if (testing::Test::HasFailure())
            return;
    }
    const std::pair<char, std::vector<size_t>> changes[] = {{';', every(damage_places(text), 3)},
                                                           {'"', every(every_place(text), 5)}};
    for (const auto& [c, places] : changes) {
        for (const size_t at : places) {
            if (at == text.size())
                continue;
            std::string damaged = text;
            damaged[at] = c;
            check(damaged, at, std::string("byte ") + std::to_string(at) + " made " + c);
            if (testing::Test::HasFailure())
                return;
        }
    }
}

// Wherever a stray bracket, quote or comma is inserted, every strategy it did not fall
// in loads as it was (before and after it), and the notice counts exactly what loaded.
TEST(StrategySalvage, AStrayByteCostsAtMostTheStrategyItFellIn)
{
    std::vector<AlgoWindow> three;
    for (const char* title : {"A", "B \"q\"", "C"}) {
        AlgoWindow w;
        w.title = title;
        w.strategy_id = three.size() + 1;
        StrategyVariable v;
        copy_to_text_buffer(v.n, "x");
        w.vars = {v};
        w.obl = {{5, {1.0, 2.0}}};
        w.blocks = {block(BlockType::IF)};
        w.blocks[0].children = {block(BlockType::CMD)};
        w.script = ScriptGenerator::generate(w.blocks, w);
        three.push_back(w);
    }
    const std::string text = strategies_to_json_text(three, 0.0f, 1.0f);
    std::vector<std::string> whole;
    std::vector<std::pair<size_t, size_t>> spans; // each one's text
    for (const AlgoWindow& w : strategies_from_json_text(text, 1.0f).strategies) {
        whole.push_back(dump_compact(strategy_to_json(w)));
        const size_t at = text.find(whole.back());
        spans.emplace_back(at, at + whole.back().size());
    }
    ASSERT_EQ(whole.size(), 3u);
    // Every 17th byte for a quote, every 7th place a bracket can damage: each part of
    // each strategy is hit.
    const std::pair<const char*, std::vector<size_t>> sweeps[] = {{"]", every(damage_places(text), 7)},
                                                                  {"\"", every(every_place(text), 17)},
                                                                  {"}", every(damage_places(text), 7)}};
    for (const auto& [stray, places] : sweeps) {
        for (const size_t at : places) {
            SCOPED_TRACE(std::string("'") + stray + "' at " + std::to_string(at));
            std::string damaged = text;
            damaged.insert(at, stray);
            const StrategiesRead read = strategies_from_json_text(damaged, 1.0f);
            std::set<std::string> loaded;
            for (const AlgoWindow& w : read.strategies)
                loaded.insert(dump_compact(strategy_to_json(w)));
            for (size_t k = 0; k < whole.size(); ++k) {
                const bool fell_in = spans[k].first <= at && at < spans[k].second;
                if (!fell_in) {
                    EXPECT_TRUE(loaded.contains(whole[k])) << k;
                }
            }
            EXPECT_LE(read.strategies.size(), 3u);
            if (read.salvaged) {
                EXPECT_EQ(read.strategies.size() + read.lost, read.total) << read.summary;
            }
            if (testing::Test::HasFailure())
                return;
        }
    }
}

// What a JSON text holds, read by the library's own parser (the last copy of a key wins)
// while noting every key an object gives again with another value: such a key holds no
// one value a reader may take.
struct HeldJson {
    json value; // discarded when the text does not parse
    std::set<std::string> given_twice;
};

HeldJson held_json(const std::string& text)
{
    struct Frame {
        bool object = false;
        std::string key; // the member whose value comes next
        std::map<std::string, json> seen;
    };
    std::vector<Frame> open;
    HeldJson held;
    const auto member = [&](const json& value) {
        if (open.empty() || !open.back().object)
            return;
        Frame& f = open.back();
        const auto [it, fresh] = f.seen.try_emplace(f.key, value);
        if (!fresh && it->second != value)
            held.given_twice.insert(f.key);
    };
    held.value = json::parse(
        text,
        [&](int, json::parse_event_t event, json& parsed) {
            switch (event) {
            case json::parse_event_t::object_start: open.push_back({true, {}, {}}); break;
            case json::parse_event_t::array_start: open.push_back({false, {}, {}}); break;
            case json::parse_event_t::key: open.back().key = parsed.get<std::string>(); break;
            case json::parse_event_t::value: member(parsed); break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                open.pop_back();
                member(parsed);
                break;
            }
            return true;
        },
        false);
    return held;
}

// Whether two texts of the strategies JSON hold the same: scripts by their METADATA JSON
// (the Lua before it is made from the blocks at every save), the sizes stored as floats
// at a float's precision.
bool same_stored(const json& a, const json& b, const std::string& key = "")
{
    static const std::set<std::string> floats = {"l_c_w", "l_s_h", "l_t_h", "script_h", "set_h", "curr_gs",
                                                 "shared_col_w", "settings_h", "pos"};
    if (key == "script" && a.is_string() && b.is_string()) { // its blocks (the settings it copies are made
        const auto blocks = [](const std::string& script) { // from the fields), up to its last bracket
            const size_t at = script.rfind("-- METADATA:");
            const size_t end = script.find_last_of("}]");
            const json meta = at == std::string::npos || end == std::string::npos || end < at
                                  ? json()
                                  : json::parse(script.substr(at + 13, end - at - 12), nullptr, false);
            return meta.is_object() ? meta.value("blocks", json()) : meta;
        };
        return same_stored(blocks(a.get<std::string>()), blocks(b.get<std::string>()));
    }
    if (a.is_number() && b.is_number()) {
        const double x = a.get<double>(), y = b.get<double>();
        return x == y || (floats.contains(key) && static_cast<float>(x) == static_cast<float>(y));
    }
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_object()) {
        for (const auto& [k, v] : a.items()) {
            if (!b.contains(k) || !same_stored(v, b[k], k))
                return false;
        }
        return true;
    }
    if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i) {
            if (!same_stored(a[i], b[i], key))
                return false;
        }
        return true;
    }
    return a == b;
}

void flatten(const json& blocks, std::vector<json>& out)
{
    if (!blocks.is_array())
        return;
    for (const json& b : blocks) {
        out.push_back(b);
        if (b.is_object() && b.contains("children"))
            flatten(b["children"], out);
    }
}

void flatten(const std::vector<AlgoBlock>& blocks, std::vector<const AlgoBlock*>& out)
{
    for (const AlgoBlock& b : blocks) {
        out.push_back(&b);
        flatten(b.children, out);
    }
}

// Every one-byte change in a whole strategy (each of its bytes, and the comma after it,
// made a NUL, its neighbour by one bit, and a quote): no strategy is lost while the
// notices say every one was read, a copy is kept whenever the next save would write what
// the file did not hold, and no block or limit of it reads otherwise than the file holds
// it unless that field is refused (a key given twice holds no one value).
TEST(StrategySalvage, EveryOneByteChangeInAStrategyReadsAsTheFileHoldsItOrIsRefused)
{
    std::vector<AlgoWindow> list;
    for (const char* title : {"A", "B", "C"}) {
        AlgoWindow w;
        w.title = title;
        w.strategy_id = list.size() + 1;
        w.blocks = {block(BlockType::CMD)};
        list.push_back(w);
    }
    AlgoWindow& b = list[1];
    b.side = 1;
    b.sb_a = true, b.sb_v = 100.0, b.sb_r = 60.0;
    b.ob_a = true, b.ob_v = 10.0, b.ob_u = 1;
    copy_to_text_buffer(b.stop_at, "22:00");
    b.stop_at_active = true;
    b.obl = {{7, {1.5, 2.5}}};
    StrategyVariable x;
    copy_to_text_buffer(x.n, "x");
    x.v = 2.0, x.nd = true;
    copy_to_text_buffer(x.vb, "2");
    b.vars = {x};
    AlgoBlock buy = block(BlockType::SIGNAL);
    buy.s_t = 1, buy.s_a_t = 1, buy.s_a_v = 0.001, buy.s_p_t = 0;
    b.blocks = {buy};
    for (AlgoWindow& w : list)
        w.script = ScriptGenerator::generate(w.blocks, w);
    const std::string text = strategies_to_json_text(list, 0.0f, 1.0f);
    const size_t b_start = text.find("{\"l_c_w\":", text.find("{\"l_c_w\":") + 1);
    const size_t b_end = text.find("{\"l_c_w\":", b_start + 1); // just past the comma after it
    const json original = json::parse(text)["strategies"][1];

    // The limits of a strategy: what decides what it orders and when.
    static const char* const kLimits[] = {"side",   "sb_a",        "sb_v",    "sb_t",     "ob_a",
                                          "ob_v",   "ob_t",        "ob_u",    "ticker",   "start_at",
                                          "stop_at", "start_at_active", "stop_at_active", "l_f_i",
                                          "strategy_id", "obl", "stop_hold"};
    const std::map<std::string, int> choice_max = {{"side", 1}, {"sb_t", 1}, {"ob_t", 1}, {"ob_u", 1}, {"l_f_i", 3}};
    size_t changes = 0, valid_json = 0, all_loaded = 0, lost = 0, refused_runs = 0, copies = 0;
    std::string failures;
    const auto fail = [&](const std::string& what) {
        if (failures.size() < 4000)
            failures += what + "\n";
    };
    for (size_t at = b_start; at < b_end; ++at) {
        for (const char change : {'\0', static_cast<char>(text[at] ^ 1), '"'}) {
            if (change == text[at])
                continue;
            std::string damaged = text;
            damaged[at] = change;
            ++changes;
            const std::string where = "byte " + std::to_string(at - b_start) + " of B (" +
                                      json(text.substr(at - 8, 16)).dump() + ") made " +
                                      std::to_string(static_cast<unsigned char>(change)) + ": ";
            const StrategiesRead read = strategies_from_json_text(damaged, 1.0f);
            copies += read.damaged() ? 1 : 0;
            // A and C as they were (C may get a new id where B's became C's, said); B loaded
            // or said lost.
            const AlgoWindow* got = nullptr;
            size_t others = 0;
            for (const AlgoWindow& w : read.strategies) {
                const bool a = w.title == "A" && w.strategy_id == 1;
                const bool c = w.title == "C" &&
                               (w.strategy_id == 3 || joined(read.notices).find("has the id of") != std::string::npos);
                if ((a || c) && !strategy_is_damaged(w) && w.blocks.size() == 1 && w.blocks[0].type == BlockType::CMD)
                    ++others;
                else if (got == nullptr)
                    got = &w;
                else
                    fail(where + "a strategy neither A nor C beside B");
            }
            if (others != 2)
                fail(where + "A or C did not load as it was");
            if (got == nullptr) {
                ++lost;
                const bool said = read.lost > 0 || joined(read.notices).find("whatever followed it is lost") !=
                                                       std::string::npos;
                if (!said || read.summary.find("every strategy") != std::string::npos)
                    fail(where + "B lost, yet: " + read.summary);
                continue;
            }
            ++all_loaded;
            const bool runs = !strategy_is_damaged(*got) && run_verdict(*got, read.strategies) != RunVerdict::DamagedValue;
            refused_runs += runs ? 0 : 1;

            // What the file holds of B: its object (and its METADATA) where the text still
            // parses, else B as it was (one byte damaged, the rest is intact). A text read
            // whole parses (what is read of one that does not is held to B as it was).
            const HeldJson file = read.salvaged ? HeldJson{json(json::value_t::discarded), {}} : held_json(damaged);
            json held = original;
            std::set<std::string> twice;
            if (!file.value.is_discarded()) {
                ++valid_json;
                const json* strategies = file.value.is_object() && file.value.contains("strategies")
                                             ? &file.value["strategies"]
                                             : nullptr;
                if (strategies && strategies->is_array() && strategies->size() == 3)
                    held = (*strategies)[1];
                twice = file.given_twice;
                // What the next save writes of B is what the file holds, or a copy is kept
                // first, or it is refused (and goes back as the file held it, and shows).
                AlgoWindow saved = *got;
                saved.script = ScriptGenerator::generate(saved.blocks, saved);
                const json rewritten = json::parse(strategies_to_json_text({saved}, 0.0f, 1.0f))["strategies"][0];
                const bool said = read.damaged() || strategy_is_damaged(*got);
                if (!said && !(strategies && strategies->is_array() && strategies->size() == 3 &&
                               same_stored((*strategies)[1], rewritten)))
                    fail(where + "the next save writes what the file did not hold, and nothing says so");
            }
            json meta;
            if (held.is_object() && held.contains("script") && held["script"].is_string()) {
                const std::string script = held["script"].get<std::string>();
                const size_t m = script.rfind("-- METADATA:"); // and one byte, normally a blank
                if (m != std::string::npos) {
                    const HeldJson blocks = held_json(script.substr(m + 13, script.find_last_of('}') - m - 12));
                    meta = blocks.value;
                    twice.insert(blocks.given_twice.begin(), blocks.given_twice.end());
                }
            }
            // Every limit reads as the file holds it, or its field is refused.
            const json loaded = strategy_to_json(*got);
            for (const char* key : kLimits) {
                const auto max = choice_max.find(key);
                const int32_t* choice = max == choice_max.end() ? nullptr
                                        : std::string(key) == "side" ? &got->side
                                        : std::string(key) == "sb_t" ? &got->sb_t
                                        : std::string(key) == "ob_t" ? &got->ob_t
                                        : std::string(key) == "ob_u" ? &got->ob_u
                                                                     : &got->l_f_i;
                if (holds_stored_damage(got->refused, key) || (choice && (*choice < 0 || *choice > max->second)))
                    continue;
                const json held_value = held.is_object() ? held.value(key, json()) : json();
                const json read_value = loaded.value(key, json());
                if (twice.contains(key) || !StoredFields::same(held_value, read_value, false))
                    fail(where + "\"" + key + "\" reads " + read_value.dump() + " unrefused; the file holds " +
                         held_value.dump());
            }
            // The remaining budget: never more than the file holds.
            if (held.contains("sb_r") && held["sb_r"].is_number() && got->sb_r > held["sb_r"].get<double>())
                fail(where + "the remaining budget reads " + std::to_string(got->sb_r));
            const json held_vars = held.value("vars", json());
            for (size_t k = 0; k < got->vars.size(); ++k) {
                const StrategyVariable& v = got->vars[k];
                if (holds_stored_damage(v.refused, "vb") || twice.contains("v"))
                    continue;
                const json held_v = held_vars.is_array() && k < held_vars.size() && held_vars[k].is_object()
                                        ? held_vars[k].value("v", json())
                                        : json();
                if (!StoredFields::same(held_v, json(v.v), false))
                    fail(where + "variable " + std::to_string(k + 1) + " reads " + std::to_string(v.v) +
                         " unrefused; the file holds " + held_v.dump());
            }
            // Every block reads as the METADATA line holds it, or is refused.
            std::vector<json> held_blocks;
            if (meta.is_object())
                flatten(meta.value("blocks", json()), held_blocks);
            std::vector<const AlgoBlock*> read_blocks;
            flatten(got->blocks, read_blocks);
            if (held_blocks.size() != read_blocks.size()) {
                if (runs)
                    fail(where + std::to_string(read_blocks.size()) + " blocks read of " +
                         std::to_string(held_blocks.size()) + ", and it runs");
                continue;
            }
            for (size_t i = 0; i < read_blocks.size(); ++i) {
                const AlgoBlock& rb = *read_blocks[i];
                if (holds_stored_damage(rb.refused, kUnreadableKey))
                    continue;
                const json as_read = block_to_json(rb);
                const json& hb = held_blocks[i];
                if (!hb.is_object() || hb.value("type", json()) != json(static_cast<int32_t>(rb.type))) {
                    if (!(hb.is_object() && hb.value("type", json()) == 3 && hb.value("c_t", json()) == 2))
                        fail(where + "block " + std::to_string(i + 1) + " reads as kind " +
                             std::to_string(static_cast<int>(rb.type)));
                    continue;
                }
                for (const auto& [key, value] : as_read.items()) {
                    if (key == "pos" || key == "children" || key == "type" || !block_uses_key(rb.type, key))
                        continue;
                    const auto range = block_choice_range(key);
                    const bool outside = range && value.is_number_integer() &&
                                         (value.get<int64_t>() < range->min || value.get<int64_t>() > range->max);
                    if (holds_stored_damage(rb.refused, key) || outside)
                        continue;
                    if (twice.contains(key) || !hb.contains(key) || !StoredFields::same(hb[key], value, false))
                        fail(where + "block " + std::to_string(i + 1) + " \"" + key + "\" reads " + value.dump() +
                             " unrefused; the file holds " + (hb.contains(key) ? hb[key].dump() : "none"));
                }
            }
        }
    }
    std::printf("[ SWEEP    ] %zu one-byte changes in a strategy of %zu bytes: %zu still JSON; the strategy loaded "
                "%zu times (%zu of them refused to run), lost and said %zu times; a copy kept %zu times\n",
                changes, b_end - b_start, valid_json, all_loaded, refused_runs, lost, copies);
    EXPECT_TRUE(failures.empty()) << failures;
}

TEST_F(StrategyEditorTest, OrderBaseLevelMembers)
{
    store("paper", stored_strategies_text(json::parse(R"([{"title":"A","strategy_id":1,"obl":{
        "12":[1,2], " -7":[3,4], "15abc":[5,6], "abc":[7,8], "99999999999999999999":[1,1],
        "20":[1], "21":[1,null], "22":"x", "+23":[9,10]}}])")));
    auto e = editor();
    e->ensure_loaded_for_account("paper", {});
    const std::map<int64_t, BaseLevel> expected = {{12, {1, 2}}, {-7, {3, 4}}, {15, {5, 6}}, {23, {9, 10}}};
    EXPECT_EQ(e->strategies[0].obl, expected);

    // A NaN is written as null and does not come back.
    e->strategies[0].obl[30] = {std::numeric_limits<double>::quiet_NaN(), 1.0};
    e->strategies[0].sb_r = std::numeric_limits<double>::infinity(); // null too: reads as 0
    e->strategies[0].blocks = {block(BlockType::CMD)};
    e->strategies[0].blocks[0].pos.x = std::numeric_limits<float>::quiet_NaN();
    e->save();
    e->flush();
    auto again = editor();
    again->ensure_loaded_for_account("paper", {});
    ASSERT_EQ(again->strategies.size(), 1u);
    EXPECT_EQ(again->strategies[0].obl, expected);
    EXPECT_EQ(again->strategies[0].sb_r, 0.0);
    ASSERT_EQ(again->strategies[0].blocks.size(), 1u); // a block with a NaN position still loads
    EXPECT_EQ(again->strategies[0].blocks[0].pos.x, 0.0f);
}

TEST_F(StrategyEditorTest, IdsAndTimesAndTextLimits)
{
    store("paper", stored_strategies_text(json::parse(R"([{"title":"A","lp_t":4102444800000,"pnl_ss":-1,
        "start_at":"0123456789abcdefXYZ","vars":[{"n":")" + std::string(62, 'n') + "\xC3\xA9" +
                                                      R"(","v":1,"nd":false,"vb":"1"}]},{"title":"B","strategy_id":5}])")));
    auto e = editor();
    std::vector<std::pair<std::string, uint64_t>> migrated;
    e->ensure_loaded_for_account("paper", {}, [&](const auto& pairs) { migrated = pairs; });
    ASSERT_EQ(e->strategies.size(), 2u);
    const AlgoWindow& a = e->strategies[0];
    EXPECT_EQ(a.lp_t, 4102444800000);
    EXPECT_EQ(a.pnl_ss, -1);
    EXPECT_STREQ(a.start_at, "0123456789abcde");
    EXPECT_EQ(a.vars[0].name(), std::string(62, 'n')); // cut before the split character
    EXPECT_NE(a.strategy_id, 0u);                      // a new id ...
    EXPECT_EQ(e->strategies[1].strategy_id, 5u);
    EXPECT_EQ(migrated, (std::vector<std::pair<std::string, uint64_t>>{{"A", a.strategy_id}, {"B", 5}}));

    e->flush();
    auto reread = editor(); // ... saved at once
    reread->ensure_loaded_for_account("paper", {});
    EXPECT_EQ(reread->strategies[0].strategy_id, a.strategy_id);
}

TEST_F(StrategyEditorTest, RunLogKeepsTheNewest500NewestFirst)
{
    store("paper", stored_strategies_text({{{"title", "A B"}, {"strategy_id", 1}}}));
    // 200 tick blocks of a header and three lines.
    for (int b = 0; b < 200; ++b) {
        char header[64];
        std::snprintf(header, sizeof header, "01.01.2026 12:%02d:%02d | 100.00 (+0.00%%)", b / 60, b % 60);
        ASSERT_TRUE(files.append_log("paper", "A B", header));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(files.append_log("paper", "A B", "block " + std::to_string(b) + " line " + std::to_string(i)));
    }
    auto e = editor();
    e->ensure_loaded_for_account("paper", {});
    e->wait_for_run_logs();
    const auto& log = e->strategies[0].run_log;
    ASSERT_EQ(log.size(), 500u);
    EXPECT_EQ(log[0].text, "01.01.2026 12:03:19 | 100.00 (+0.00%)");
    EXPECT_EQ(log[1].text, "block 199 line 0");
    EXPECT_EQ(log[3].text, "block 199 line 2");
    EXPECT_EQ(log[4].text, "01.01.2026 12:03:18 | 100.00 (+0.00%)");
    EXPECT_EQ(log[499].text, "block 75 line 2");
}

TEST_F(StrategyEditorTest, ALogOfHostileMebibyteLinesLoadsSmall)
{
    store("live", stored_strategies_text({{{"title", "A"}, {"strategy_id", 1}}}));
    files.set_log_limits(64 << 20, 1 << 20); // all 30 in one file
    // One square per character and one segment per word, before lines were bounded.
    const std::string history(kMaxLogRecordBytes - 100, 'U');
    for (int i = 0; i < 30; ++i) {
        const std::string line = i % 2 ? "[BARMAN] ETH 5m LONG 3 " + history
                                       : "[BARMAN] ETH 5m LONG 3 UUD" + std::string(kMaxLogRecordBytes - 100, ' ');
        ASSERT_TRUE(files.append_log("live", "A", line));
    }
    auto e = editor();
    e->ensure_loaded_for_account("live", {});
    e->wait_for_run_logs();
    const auto& log = e->strategies[0].run_log;
    ASSERT_EQ(log.size(), 30u);
    size_t bytes = 0;
    for (const LogEntry& entry : log) {
        EXPECT_LE(entry.segments.size(), kMaxLogSegments);
        bytes += entry.text.size();
        for (const LogSegment& s : entry.segments)
            bytes += s.text.size();
    }
    EXPECT_LE(bytes, 30 * 3 * kMaxLogDisplayBytes);
}

TEST_F(StrategyEditorTest, DamagedRunLogIsCutBackAndLaterLinesStayReadable)
{
    store("paper", stored_strategies_text({{{"title", "A"}, {"strategy_id", 1}}}));
    ASSERT_TRUE(files.append_log("paper", "A", "before"));
    const std::string path = files.log_path("paper", "A");
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string("\x09\0\0\0cut", 7); // crash mid-record
    auto e = editor();
    e->ensure_loaded_for_account("paper", {});
    e->wait_for_run_logs();
    ASSERT_EQ(e->strategies[0].run_log.size(), 1u);
    EXPECT_NE(joined(e->load_notices).find("run log of \"A\""), std::string::npos) << joined(e->load_notices);
    ASSERT_TRUE(files.append_log("paper", "A", "after"));
    const StrategyFiles::LogRead log = files.load_log("paper", "A");
    EXPECT_EQ(log.records, (std::vector<std::string>{"before", "after"}));
    EXPECT_FALSE(log.damaged);
    int copies = 0;
    for (auto& entry : std::filesystem::directory_iterator(tmp.path() / "strategies/logs"))
        copies += entry.path().filename().string().find(".damaged-") != std::string::npos;
    EXPECT_EQ(copies, 1);
}

TEST_F(StrategyEditorTest, AccountSwitchesSaveTheOldAccountFirst)
{
    auto e = editor();
    e->ensure_loaded_for_account("", {"SOLUSDT"}); // no account: one default, never stored
    ASSERT_EQ(e->strategies.size(), 1u);
    EXPECT_EQ(e->strategies[0].ticker, "SOLUSDT");
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "strategies"));

    e->ensure_loaded_for_account("paper", {});
    e->strategies[0].title = "Edited";
    e->ensure_loaded_for_account("paper", {}); // same account: nothing happens
    EXPECT_EQ(e->strategies[0].title, "Edited");
    e->ensure_loaded_for_account("live", {});
    EXPECT_EQ(e->account, "live");
    EXPECT_EQ(e->strategies[0].title, "STRATEGY 1");
    e->ensure_loaded_for_account("paper", {});
    ASSERT_EQ(e->strategies.size(), 1u);
    EXPECT_EQ(e->strategies[0].title, "Edited");
}
