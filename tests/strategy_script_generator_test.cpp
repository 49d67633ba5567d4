// ctest-libs: strategy
// ctest-labels: asan
#include "strategy/lua_text.h"
#include "strategy/script_generator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

// Builds a block of the given type; the optional setter changes fields after the defaults are set,
// and an empty setter leaves them all as they are.
AlgoBlock make(BlockType type, const std::function<void(AlgoBlock&)>& set = {})
{
    AlgoBlock b;
    b.type = type;
    if (set)
        set(b);
    return b;
}

// Builds a window whose variables have the given names, each copied into the fixed text buffer of
// the variable.
AlgoWindow with_vars(std::initializer_list<const char*> names)
{
    AlgoWindow w;
    for (const char* n : names) {
        StrategyVariable v;
        copy_to_text_buffer(v.n, n);
        w.vars.push_back(v);
    }
    return w;
}

// The text of the lines one block gives in a context.
std::string lines_of(const AlgoBlock& b, const AlgoWindow& w, bool in_prism = false, bool in_barman = false)
{
    // Generates one block at depth 0, with the given PRISM and BARMAN context, and joins its lines
    // with "\n".
    std::vector<ScriptGenerator::Line> out;
    ScriptGenerator::block_to_lua_lines(b, 0, out, w, in_prism, in_barman);
    std::string text;
    for (auto& [line, type] : out) {
        // Every line, including the closing "end" of an IF, must be tagged with the type of the
        // block that made it.
        EXPECT_EQ(type, b.type) << line;
        text += line + "\n";
    }
    return text;
}

// luaL_loadbufferx in text mode: the script compiles. Returns the error text otherwise.
std::string lua_compile_error(const std::string& script)
{
    // A fresh state per call, so one script's globals cannot leak into another check.
    lua_State* L = luaL_newstate();
    // Mode "t" accepts text chunks only. The script is compiled but never run.
    int rc = luaL_loadbufferx(L, script.data(), script.size(), "strategy", "t");
    // On failure, the message is the string left on top of the stack.
    std::string error = rc == LUA_OK ? "" : lua_tostring(L, -1);
    lua_close(L);
    return error;
}

} // namespace

// Numbers always get a decimal point ("2.0") and at most ten decimals, so 1e-12 rounds to "0.0"
// and 1/3 to "0.3333333333". Trailing zeros are trimmed, as "0.015" shows.
TEST(StrategyScriptGenerator, NumberTexts)
{
    const std::pair<double, const char*> cases[] = {
        {2.0, "2.0"}, {0.5, "0.5"}, {1e-12, "0.0"}, {-3.0, "-3.0"}, {1.0 / 3.0, "0.3333333333"},
        {0.015, "0.015"}, {123456789.125, "123456789.125"}, {-0.25, "-0.25"},
    };
    for (auto [value, text] : cases)
        EXPECT_EQ(lua_number_text(value), text) << value;
}

// Quotes are single quotes; "'" and "\" get a backslash, and control bytes become three-digit
// decimal escapes. For example "\n" (10) becomes \010 and 0x7f becomes \127. Because escapes
// always have three digits, the "9" after \001 cannot be read as part of it. UTF-8 bytes pass
// through.
TEST(StrategyScriptGenerator, QuotingKeepsOrdinaryNamesAndEscapesTheRest)
{
    EXPECT_EQ(lua_quote("STRATEGY 1"), "'STRATEGY 1'");
    EXPECT_EQ(lua_quote("\xC3\xA9t\xC3\xA9"), "'\xC3\xA9t\xC3\xA9'");
    EXPECT_EQ(lua_quote("it's"), "'it\\'s'");
    EXPECT_EQ(lua_quote("a\\b"), "'a\\\\b'");
    EXPECT_EQ(lua_quote(std::string("a\n\x01" "9\x7f", 5)), "'a\\010\\0019\\127'");
    EXPECT_EQ(lua_quote(std::string(1, '\0')), "'\\000'");
}

TEST(StrategyScriptGenerator, GoldenLinesPerBlockVariant)
{
    // As the expectations show, variables count from the first non-empty name: "x" is variable 0
    // and "y" is variable 1. Operand tables differ between p1 and p2 and shift inside BARMAN: p1 8
    // is "x" outside, while inside BARMAN 8 is barman.MOVE and 10 is "x".
    const AlgoWindow vars = with_vars({"x", "", "y"}); // the empty name is skipped when counting
    struct Case {
        const char* what;
        AlgoBlock block;
        bool in_prism, in_barman;
        std::string lines;
    };
    // Percent modifiers divide by 100, so m_val 1.5 becomes 0.015 and s_a_v_m 50 becomes 0.5; with
    // the unit field set to 1 the value is added as a plain number instead. Values outside an
    // operator, timeframe or kind table give "if false" or no lines at all, and an index past the
    // variables gives '--'.
    const std::vector<Case> cases = {
        // IF plain, PRISM and BARMAN
        {"IF price > order price", make(BlockType::IF), false, false, "if price > order_price then\nend\n"},
        {"IF each operator and VALUE",
         make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 3; b.op = 4; b.p2 = 4; b.m_val = 2; }), false, false,
         "if level <= 2.0 then\nend\n"},
        {"IF == and budgets",
         make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 6; b.op = 2; b.p2 = 6; }), false, false,
         "if strat_budget == order_budget then\nend\n"},
        {"IF percent modifier",
         make(BlockType::IF, [](AlgoBlock& b) { b.op = 3; b.p2 = 0; b.mod = true; b.m_val = 1.5; }), false, false,
         "if price >= (price + price * 0.015) then\nend\n"},
        {"IF NUM modifier",
         make(BlockType::IF, [](AlgoBlock& b) { b.op = 1; b.p2 = 0; b.mod = true; b.m_val = 1.5; b.m_u = 1; b.m_op = 1; }),
         false, false, "if price < (price - 1.5) then\nend\n"},
        {"IF VALUE takes no modifier",
         make(BlockType::IF, [](AlgoBlock& b) { b.p2 = 4; b.mod = true; b.m_val = 7; }), false, false,
         "if price > 7.0 then\nend\n"},
        {"IF variables outside BARMAN",
         make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 9; b.p2 = 7; }), false, false,
         "if get_var('y') > get_var('x') then\nend\n"},
        {"IF variable past the last",
         make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 10; b.p2 = -1; }), false, false,
         "if get_var('--') > get_var('--') then\nend\n"},
        {"IF BARMAN entries inside BARMAN",
         make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 8; b.p2 = 8; }), false, true,
         "if barman.MOVE > barman.VOLATILITY then\nend\n"},
        {"IF variables inside BARMAN",
         make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 10; b.p2 = 10; }), false, true,
         "if get_var('x') > get_var('y') then\nend\n"},
        {"PRISM LONG", make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 4; }), false, false, "if prism('LONG') then\nend\n"},
        {"PRISM SHORT", make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 4; b.p_dir = 1; }), false, false,
         "if prism('SHORT') then\nend\n"},
        {"BARMAN 15m",
         make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 5; b.b_tf = 1; b.b_cnt = 3; }), false, false,
         "if barman('LONG', '15m', 3) then\nend\n"},
        {"BARMAN ANY writes count 0",
         make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 5; b.b_tf = 6; b.b_cnt = 9; b.p_dir = 1; }), false, false,
         "if barman('SHORT', 'ANY', 0) then\nend\n"},
        {"IF operator outside the table",
         make(BlockType::IF, [](AlgoBlock& b) { b.op = 9; }), false, false, "if false then\nend\n"},
        {"BARMAN timeframe outside the table",
         make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 5; b.b_tf = -2; }), false, false, "if false then\nend\n"},
        // SIGNAL
        {"SELL at price, order amount",
         make(BlockType::SIGNAL), false, false, "order('SELL', order_amount, price, false)\n"},
        {"BUY with amount VALUE at level",
         make(BlockType::SIGNAL, [](AlgoBlock& b) { b.s_t = 1; b.s_a_t = 1; b.s_a_v = 0.5; b.s_p_t = 2; }), false, false,
         "order('BUY', 0.5, level, false)\n"},
        {"order budget sets the budget flag",
         make(BlockType::SIGNAL, [](AlgoBlock& b) { b.s_a_t = 2; b.s_p_t = 1; }), false, false,
         "order('SELL', order_budget, order_price, true)\n"},
        {"amount modifier and price modifier",
         make(BlockType::SIGNAL, [](AlgoBlock& b) {
             // An amount modifier of 50 with operator 1 gives order_amount - order_amount * 0.5.
             b.s_a_m = true; b.s_a_o = 1; b.s_a_v_m = 50;
             // Price unit 1 adds 2 as a plain number: (price + 2.0).
             b.s_p_m = true; b.s_p_v = 2; b.s_p_u = 1;
         }),
         false, false, "order('SELL', (order_amount - order_amount * 0.5), (price + 2.0), false)\n"},
        {"amount and price variables",
         make(BlockType::SIGNAL, [](AlgoBlock& b) { b.s_a_t = 4; b.s_p_t = 3; }), false, false,
         "order('SELL', get_var('y'), get_var('x'), false)\n"},
        {"PRISM PRICE inside PRISM",
         make(BlockType::SIGNAL, [](AlgoBlock& b) { b.s_p_t = 3; }), true, false,
         "order('SELL', order_amount, prism_price(), false)\n"},
        {"price variable inside PRISM",
         make(BlockType::SIGNAL, [](AlgoBlock& b) { b.s_p_t = 4; }), true, false,
         "order('SELL', order_amount, get_var('x'), false)\n"},
        {"BARMAN entries as price",
         make(BlockType::SIGNAL, [](AlgoBlock& b) { b.s_p_t = 4; }), false, true,
         "order('SELL', order_amount, barman.VOLATILITY, false)\n"},
        {"price variable inside PRISM and BARMAN",
         make(BlockType::SIGNAL, [](AlgoBlock& b) { b.s_p_t = 7; }), true, true,
         "order('SELL', order_amount, get_var('y'), false)\n"},
        {"SET LEVEL percent distance",
         make(BlockType::SIGNAL, [](AlgoBlock& b) { b.s_t = 2; b.lvl_s_m = true; b.lvl_s_o = 1; b.lvl_s_v = 50; }),
         false, false, "set_base(order_price)\nset_level(price - (price - order_price) * 0.5)\n"},
        {"SET LEVEL from modified base",
         make(BlockType::SIGNAL, [](AlgoBlock& b) {
             // A base of price plus 1 (unit 1) makes "(price + 1.0)". Level source 2 then reuses
             // that base expression.
             b.s_t = 2; b.lvl_b_s = 0; b.lvl_b_m = true; b.lvl_b_v = 1; b.lvl_b_u = 1; b.lvl_s_s = 2;
             // A level percent of 10 gives the base plus base * 0.1.
             b.lvl_s_m = true; b.lvl_s_v = 10;
         }),
         false, false, "set_base((price + 1.0))\nset_level(((price + 1.0) + (price + 1.0) * 0.1))\n"},
        {"SET LEVEL order price NUM",
         make(BlockType::SIGNAL, [](AlgoBlock& b) { b.s_t = 2; b.lvl_s_s = 1; b.lvl_s_m = true; b.lvl_s_v = 3; b.lvl_s_u = 1; }),
         false, false, "set_base(order_price)\nset_level((order_price + 3.0))\n"},
        {"SIGNAL kind outside the table", make(BlockType::SIGNAL, [](AlgoBlock& b) { b.s_t = 3; }), false, false, ""},
        // WAIT
        {"WAIT time", make(BlockType::WAIT, [](AlgoBlock& b) { b.w_m = 1; b.w_t = 500; }), false, false, "wait(500)\n"},
        {"WAIT price modifier",
         make(BlockType::WAIT, [](AlgoBlock& b) { b.w_p_m = true; b.w_p_v_m = 1; b.w_p_o = 1; }), false, false,
         "wait_until_price((price - price * 0.01))\n"},
        {"WAIT VALUE", make(BlockType::WAIT, [](AlgoBlock& b) { b.w_p_s = 1; b.w_p_v = 100; }), false, false,
         "wait_until_price(100.0)\n"},
        {"WAIT variable", make(BlockType::WAIT, [](AlgoBlock& b) { b.w_p_s = 2; }), false, false,
         "wait_until_price(get_var('x'))\n"},
        {"WAIT PRISM PRICE", make(BlockType::WAIT, [](AlgoBlock& b) { b.w_p_s = 2; }), true, false,
         "wait_until_price(prism_price())\n"},
        {"WAIT variable inside PRISM", make(BlockType::WAIT, [](AlgoBlock& b) { b.w_p_s = 4; }), true, false,
         "wait_until_price(get_var('y'))\n"},
        // CMD
        {"CMD RUN", make(BlockType::CMD, [](AlgoBlock& b) { b.c_s = "OTHER"; }), false, false, "cmd('RUN', 'OTHER')\n"},
        {"CMD STOP SELF", make(BlockType::CMD, [](AlgoBlock& b) { b.c_t = 1; }), false, false, "cmd('STOP', 'SELF')\n"},
        // VAR
        {"VAR VALUE ignores the modifier",
         make(BlockType::VAR, [](AlgoBlock& b) { b.c_s = "x"; b.c_v_pt = 1; b.c_v_pv = -3; b.cv_m = true; }), false, false,
         "set_var('x', -3.0)\n"},
        {"VAR source", make(BlockType::VAR, [](AlgoBlock& b) { b.c_s = "x"; b.cv_s = 3; }), false, false,
         "set_var('x', base)\n"},
        {"VAR value percent +",
         make(BlockType::VAR, [](AlgoBlock& b) { b.c_s = "x"; b.cv_m = true; b.cv_mt = 1; b.cv_v = 20; }), false, false,
         "set_var('x', (price * 1.2))\n"},
        {"VAR value percent -",
         make(BlockType::VAR, [](AlgoBlock& b) { b.c_s = "x"; b.cv_m = true; b.cv_o = 1; b.cv_mt = 1; b.cv_v = 20; }),
         false, false, "set_var('x', (price * 0.8))\n"},
        {"VAR value percent *",
         make(BlockType::VAR, [](AlgoBlock& b) { b.c_s = "x"; b.cv_m = true; b.cv_o = 2; b.cv_mt = 1; b.cv_v = 20; }),
         false, false, "set_var('x', (price * 0.2))\n"},
        {"VAR value percent /",
         make(BlockType::VAR, [](AlgoBlock& b) { b.c_s = "x"; b.cv_m = true; b.cv_o = 3; b.cv_mt = 1; b.cv_v = 20; }),
         false, false, "set_var('x', (price / 0.2))\n"},
        {"VAR value NUM /",
         make(BlockType::VAR, [](AlgoBlock& b) {
             // With unit 1 the divisor is the plain 4.0. In percent mode 20 would become 0.2, as
             // the "/" case above shows.
             b.c_s = "x"; b.cv_m = true; b.cv_o = 3; b.cv_mt = 1; b.cv_v = 4; b.cv_u = 1;
         }),
         false, false, "set_var('x', (price / 4.0))\n"},
        {"VAR source operand -",
         make(BlockType::VAR, [](AlgoBlock& b) { b.c_s = "y"; b.cv_s = 7; b.cv_m = true; b.cv_o = 1; b.cv_mv = 6; }),
         false, false, "set_var('y', (get_var('x') - order_budget))\n"},
        {"VAR source operand * inside BARMAN",
         make(BlockType::VAR, [](AlgoBlock& b) { b.c_s = "y"; b.cv_s = 7; b.cv_m = true; b.cv_o = 2; b.cv_mv = 9; }),
         false, true, "set_var('y', (barman.MOVE * get_var('x')))\n"},
        {"VAR negative source", make(BlockType::VAR, [](AlgoBlock& b) { b.c_s = "--"; b.cv_s = -1; }), false, false,
         "set_var('--', get_var('--'))\n"},
        {"VAR operator outside the table",
         make(BlockType::VAR, [](AlgoBlock& b) { b.c_s = "x"; b.cv_m = true; b.cv_o = 7; }), false, false,
         "set_var('x', price)\n"},
        {"unknown kind", make(static_cast<BlockType>(9)), false, false, ""},
    };
    // All cases share the same three-variable window.
    for (const Case& c : cases)
        EXPECT_EQ(lines_of(c.block, vars, c.in_prism, c.in_barman), c.lines) << c.what;
}

TEST(StrategyScriptGenerator, NestingIndentsAndCarriesContext)
{
    AlgoWindow w = with_vars({"x"});
    // BARMAN timeframe 0 is "5m" and count 2, as the first expected line shows.
    AlgoBlock barman = make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 5; b.b_tf = 0; b.b_cnt = 2; });
    AlgoBlock prism = make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 4; });
    // The SIGNAL sits inside PRISM inside BARMAN, so it sees both contexts, and its price index
    // resolves to barman.VOLATILITY.
    prism.children = {make(BlockType::SIGNAL, [](AlgoBlock& b) { b.s_p_t = 5; })}; // BARMAN MOVE: B = 4 inside PRISM
    barman.children = {prism, make(BlockType::WAIT, [](AlgoBlock& b) { b.w_m = 1; b.w_t = 5; })};
    w.blocks = {barman, make(BlockType::CMD)};
    // Each depth adds four spaces, and a closing "end" is indented like its "if".
    const auto lines = ScriptGenerator::generate_lines(w.blocks, w);
    const std::vector<ScriptGenerator::Line> expected = {
        {"if barman('LONG', '5m', 2) then", BlockType::IF},
        {"    if prism('LONG') then", BlockType::IF},
        {"        order('SELL', order_amount, barman.VOLATILITY, false)", BlockType::SIGNAL},
        {"    end", BlockType::IF},
        {"    wait(5)", BlockType::WAIT},
        {"end", BlockType::IF},
        {"cmd('RUN', 'SELF')", BlockType::CMD},
    };
    EXPECT_EQ(lines, expected);
    // The joined script must also compile, not only match line by line.
    EXPECT_EQ(lua_compile_error(ScriptGenerator::generate(w.blocks, w)), "");
}

TEST(StrategyScriptGenerator, EmptyChainAndMetadataLine)
{
    AlgoWindow w;
    w.title = "T";
    w.set_h = 210.5f;
    // An empty chain still gets the metadata comment line. Being a Lua comment, it keeps the
    // script compilable.
    const std::string script = ScriptGenerator::generate({}, w);
    // Keys appear in alphabetical order; unset fields take their defaults, such as ticker
    // "BTCUSDT".
    EXPECT_EQ(script,
              "\n-- METADATA: {\"blocks\":[],\"ob_a\":false,\"ob_t\":0,\"ob_u\":0,\"ob_v\":0.0,\"sb_a\":false,"
              "\"sb_t\":0,\"sb_v\":0.0,\"settings_h\":210.5,\"show_settings\":false,\"side\":0,"
              "\"ticker\":\"BTCUSDT\",\"title\":\"T\"}\n");
    EXPECT_EQ(lua_compile_error(script), "");
}

TEST(StrategyScriptGenerator, MetadataSurvivesInvalidUtf8AndKeepsUnicode)
{
    AlgoWindow w;
    w.title = "caf\xC3\xA9 \xFF";
    w.blocks = {make(BlockType::CMD, [](AlgoBlock& b) { b.c_s = "\xFE"; })};
    std::string script;
    // An invalid byte in the title or a CMD name must not make generation throw.
    ASSERT_NO_THROW(script = ScriptGenerator::generate(w.blocks, w));
    // The valid two-byte sequence is kept, and the lone 0xFF is replaced by the three bytes shown.
    EXPECT_NE(script.find("\"title\":\"caf\xC3\xA9 \xEF\xBF\xBD\""), std::string::npos);
    EXPECT_EQ(lua_compile_error(script), "");
}

// Each text is used at once as the title, a variable name, a CMD target and a VAR target under an
// IF. Quotes, backslashes, newlines and comment openers must neither break compiling nor change
// the strings.
TEST(StrategyScriptGenerator, HostileTitlesAndNamesStillCompile)
{
    const char* hostile[] = {
        "it's", "a\\", "\\'", "'); os.exit(1); --", "]]", "line\nbreak", "tab\there", "\x01\x7f", "\\\\'", "--[[",
        "caf\xC3\xA9",
    };
    for (const char* text : hostile) {
        AlgoWindow w = with_vars({text});
        w.title = text;
        AlgoBlock cmd = make(BlockType::CMD, [&](AlgoBlock& b) { b.c_s = text; });
        AlgoBlock var = make(BlockType::VAR, [&](AlgoBlock& b) { b.c_s = text; b.cv_s = 7; });
        // p1 8 at the top level is the first variable, so the hostile name also shows up inside
        // get_var.
        AlgoBlock cond = make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 8; });
        cond.children = {cmd, var};
        w.blocks = {cond};
        const std::string script = ScriptGenerator::generate(w.blocks, w);
        EXPECT_EQ(lua_compile_error(script), "") << text << "\n" << script;

        // The quoted text reads back in Lua as exactly the original bytes.
        lua_State* L = luaL_newstate();
        // Quoting is checked in reverse: Lua must read the quoted text back as the same bytes,
        // including zeros and high bytes.
        const std::string chunk = "return " + lua_quote(text);
        ASSERT_EQ(luaL_loadbufferx(L, chunk.data(), chunk.size(), "q", "t"), LUA_OK) << text;
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
        size_t n = 0;
        // The length is taken from Lua, so embedded zero bytes are counted too.
        const char* back = lua_tolstring(L, -1, &n);
        EXPECT_EQ(std::string(back, n), text);
        lua_close(L);
    }
}

// One chain covers every block kind, a BARMAN ANY timeframe and an IF whose operator is outside
// the table, all in one script that must compile.
TEST(StrategyScriptGenerator, EveryBlockKindCompiles)
{
    AlgoWindow w = with_vars({"x", "y"});
    AlgoBlock prism = make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 4; });
    prism.children = {
        make(BlockType::SIGNAL, [](AlgoBlock& b) { b.s_p_t = 3; b.s_p_m = true; b.s_p_v = 0.1; }),
        make(BlockType::SIGNAL, [](AlgoBlock& b) { b.s_t = 2; b.lvl_s_m = true; b.lvl_s_v = 5; }),
        make(BlockType::WAIT, [](AlgoBlock& b) { b.w_p_s = 2; }),
        make(BlockType::VAR, [](AlgoBlock& b) { b.c_s = "y"; b.cv_m = true; b.cv_o = 3; b.cv_mv = 8; }),
        make(BlockType::CMD, [](AlgoBlock& b) { b.c_t = 1; }),
    };
    w.blocks = {prism, make(BlockType::IF, [](AlgoBlock& b) { b.p1 = 5; b.b_tf = 6; }),
                make(BlockType::IF, [](AlgoBlock& b) { b.op = 9; })};
    // Only compilation is checked here; the exact texts are covered by the golden cases.
    EXPECT_EQ(lua_compile_error(ScriptGenerator::generate(w.blocks, w)), "");
}
