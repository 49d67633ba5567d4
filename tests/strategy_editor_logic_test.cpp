// ctest-libs: windows
#include "strategy/block_tree.h"
#include "strategy/strategy_checks.h"
#include "windows/strategy/editor_logic.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace EditorLogic;

namespace {

AlgoBlock block(BlockType type, std::vector<AlgoBlock> children = {})
{
    AlgoBlock b;
    b.type = type;
    b.children = std::move(children);
    return b;
}

// Blocks tagged by w_t so a test can read the order back.
AlgoBlock tagged(int tag)
{
    AlgoBlock b = block(BlockType::WAIT);
    b.w_t = tag;
    return b;
}

std::vector<int> tags(const std::vector<AlgoBlock>& list)
{
    std::vector<int> out;
    for (const AlgoBlock& b : list)
        out.push_back(b.w_t);
    return out;
}

void add_var(AlgoWindow& w, const char* name)
{
    StrategyVariable v;
    copy_to_text_buffer(v.n, name);
    w.vars.push_back(v);
}

} // namespace

TEST(EditorGeometry, BlockHeights)
{
    AlgoBlock signal_far = block(BlockType::SIGNAL);
    signal_far.s_t = 7;
    AlgoBlock signal_level = block(BlockType::SIGNAL);
    signal_level.s_t = 2;
    const AlgoBlock if_two = block(BlockType::IF, {block(BlockType::WAIT), block(BlockType::CMD)});
    const struct {
        AlgoBlock b;
        float s, height;
    } cases[] = {
        {signal_far, 1, 28}, {signal_level, 1, 84}, {if_two, 1, 98}, {if_two, 2, 196},
        {block(BlockType::VAR), 1, 28}, {block(BlockType::IF), 1, 42},
        {block(BlockType::IF, {if_two}), 1, 28 + 98 + 14},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(block_height(c.b, c.s), c.height);
}

TEST(EditorGeometry, DropPositions)
{
    // WAIT at 6..34, IF at 34..(34+28+28+28+14=132) with two children at 62 and 90.
    const std::vector<AlgoBlock> list = {block(BlockType::WAIT),
                                         block(BlockType::IF, {block(BlockType::WAIT), block(BlockType::WAIT)})};
    const CanvasGeometry g{0, 0, 400, 1};
    const struct {
        const char* name;
        float x, y;
        BlockPath want;
    } cases[] = {
        {"upper half of the first block", 100, 10, {0}},
        {"lower half of the first block", 100, 30, {1}},
        {"upper half of the IF header", 100, 40, {1}},
        {"lower half of the IF header", 100, 55, {1, 0}},
        {"lower half of the IF's first child", 100, 80, {1, 1}},
        {"IF body below its last child", 100, 125, {1, -1}},
        {"below everything", 100, 500, {2}},
        {"left of a nested block's indent", 10, 80, {1, -1}},
    };
    for (const auto& c : cases) {
        auto path = drop_path(list, g, c.x, c.y, 6.0f);
        ASSERT_TRUE(path.has_value()) << c.name;
        EXPECT_EQ(*path, c.want) << c.name;
    }
    // A nested list reports nothing when the mouse is over none of its blocks.
    EXPECT_FALSE(drop_path(list[1].children, g, 100, 500, 62.0f, 1, {1}).has_value());
}

TEST(EditorGeometry, VisibleBlocksAndInnermostIf)
{
    std::vector<AlgoBlock> list(100, block(BlockType::WAIT)); // 28 high each, first top 6
    const VisibleRange r = visible_blocks(list, 1, 300, 400);
    EXPECT_EQ(r.first, 10u); // 6 + 10 * 28 = 286 .. 314 reaches into the band
    EXPECT_FLOAT_EQ(r.first_top, 286);
    EXPECT_EQ(r.last, 15u);

    const std::vector<AlgoBlock> nested = {block(BlockType::IF, {block(BlockType::IF, {block(BlockType::WAIT)})})};
    const CanvasGeometry g{0, 0, 400, 1};
    EXPECT_EQ(highlighted_if(nested, g, 100, 20), (BlockPath{0}));
    EXPECT_EQ(highlighted_if(nested, g, 100, 70), (BlockPath{0, 0}));
    EXPECT_FALSE(highlighted_if(nested, g, 100, 900).has_value());
}

TEST(BlockTree, MovesFollowTheDropPosition)
{
    const std::vector<AlgoBlock> three = {tagged(1), tagged(2), tagged(3)};
    const struct {
        BlockPath src, dst;
        bool moved;
        std::vector<int> order;
    } cases[] = {
        {{0}, {3}, true, {2, 3, 1}},
        {{2}, {1}, true, {1, 3, 2}},
        {{1}, {1}, false, {1, 2, 3}},  // onto itself
        {{}, {1}, false, {1, 2, 3}},   // no source
        {{7}, {0}, false, {1, 2, 3}},  // stale source
        {{0}, {9, 0}, true, {2, 3, 1}}, // destination gone: put back... at its own place
    };
    for (const auto& c : cases) {
        std::vector<AlgoBlock> list = three;
        EXPECT_EQ(move_block(list, c.src, c.dst), c.moved);
        if (c.dst == BlockPath{9, 0})
            EXPECT_EQ(tags(list), (std::vector<int>{1, 2, 3}));
        else
            EXPECT_EQ(tags(list), c.order);
    }
}

TEST(BlockTree, NestedMovesAndDeletes)
{
    std::vector<AlgoBlock> list = {block(BlockType::IF, {tagged(1), tagged(2)}), tagged(3)};
    // An IF cannot go into its own body; the tree stays as it was.
    EXPECT_FALSE(move_block(list, {0}, {0, 1}));
    EXPECT_EQ(list[0].children.size(), 2u);
    // A top-level block into the IF's body (appended), then one out of it to the top.
    EXPECT_TRUE(move_block(list, {1}, {0, -1}));
    EXPECT_EQ(tags(list[0].children), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(move_block(list, {0, 0}, {1}));
    EXPECT_EQ(tags(list[0].children), (std::vector<int>{2, 3}));
    EXPECT_EQ(list[1].w_t, 1);

    EXPECT_FALSE(delete_block_by_path(list, {}));
    EXPECT_FALSE(delete_block_by_path(list, {0, 5}));
    EXPECT_FALSE(delete_block_by_path(list, {1, 0})); // a WAIT has no body
    EXPECT_TRUE(delete_block_by_path(list, {0, 1}));
    EXPECT_EQ(count_blocks_recursive(list), 3u);
    EXPECT_TRUE(delete_block_by_path(list, {0}));
    EXPECT_EQ(count_blocks_recursive(list), 1u);
}

TEST(BlockTree, NewBlockDefaults)
{
    AlgoWindow w;
    EXPECT_EQ(new_block(BlockType::SIGNAL, w).s_t, 1);
    EXPECT_EQ(new_block(BlockType::VAR, w).c_s, "SELF");
    add_var(w, "qty");
    EXPECT_EQ(new_block(BlockType::VAR, w).c_s, "qty");
}

TEST(EditorOptions, ListsFollowTheContext)
{
    AlgoWindow w;
    add_var(w, "a");
    add_var(w, "");
    add_var(w, "val");
    std::vector<const char*> items;
    option_list(Options::SignalPrice, w, false, false, items);
    EXPECT_EQ(std::vector<std::string>(items.begin(), items.end()),
              (std::vector<std::string>{"CURRENT PRICE", "ORDER PRICE", "LEVEL", "a", "val"}));
    option_list(Options::SignalPrice, w, true, true, items);
    EXPECT_EQ(std::vector<std::string>(items.begin(), items.end()),
              (std::vector<std::string>{"CURRENT PRICE", "ORDER PRICE", "LEVEL", "PRISM PRICE", "BARMAN MOVE (%)",
                                        "BARMAN VOLATILITY (%)", "a", "val"}));
    // The variable base of every list matches the fixed entries drawn.
    for (bool prism : {false, true}) {
        for (bool barman : {false, true}) {
            const VariableBases b = variable_bases(prism, barman);
            const std::pair<Options, int> lists[] = {{Options::IfLeft, b.if_left}, {Options::IfRight, b.if_right},
                                                     {Options::SignalPrice, b.signal_price},
                                                     {Options::SignalAmount, b.signal_amount},
                                                     {Options::WaitPrice, b.wait_price},
                                                     {Options::VarSource, b.var_source}};
            for (const auto& [list, base] : lists) {
                option_list(list, w, prism, barman, items);
                EXPECT_EQ(static_cast<int>(items.size()), base + 2) << int(list) << prism << barman;
                EXPECT_STREQ(items[static_cast<size_t>(base)], "a");
            }
        }
    }
    std::vector<AlgoWindow> strategies(2);
    strategies[1].title = "B";
    cmd_targets(strategies, items);
    EXPECT_EQ(items.size(), 3u);
    EXPECT_EQ(cmd_target_index(strategies, "B"), 2);
    EXPECT_EQ(cmd_target_index(strategies, "renamed away"), -1); // shown as missing, never as SELF
    EXPECT_FALSE(cmd_target_shared(strategies, "B"));
    strategies[0].title = "B";
    EXPECT_TRUE(cmd_target_shared(strategies, "B")); // red: the command would be refused
    strategies[0].title = "SELF";
    strategies[1].title = "SELF";
    EXPECT_FALSE(cmd_target_shared(strategies, "SELF")); // SELF is always the strategy itself
}

TEST(EditorOptions, LabelColours)
{
    const struct {
        const char* label;
        bool coded;
        Rgb colour;
    } cases[] = {
        {"LEVEL", true, {0.29f, 0.56f, 0.85f}},       {"ORDER BUDGET", true, {0.686f, 0.447f, 0.922f}},
        {"VALUE", true, {0.07f, 0.72f, 0.53f}},       {"BARMAN MOVE (%)", true, {0.91f, 0.63f, 0.13f}},
        {"my_var", true, {0.686f, 0.447f, 0.922f}},   {"val", false, {1, 1, 1}},
        {"TIME", false, {1, 1, 1}},                   {"--", false, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        const LabelStyle st = label_style(c.label);
        EXPECT_EQ(st.coded, c.coded) << c.label;
        EXPECT_EQ(st.colour, c.colour) << c.label;
    }
    EXPECT_DOUBLE_EQ(round8(0.123456789), 0.12345679);
    EXPECT_DOUBLE_EQ(round8(2), 2);
    EXPECT_DOUBLE_EQ(round8(-0.000000005), -0.00000001);
}

// What the NAME field does, keystroke by keystroke: a block never changes variable.
TEST(EditorVariables, TypingANameNeverMovesABlockOntoAnotherVariable)
{
    AlgoWindow w;
    add_var(w, "a");
    add_var(w, ""); // nameless, as a file may hold it
    add_var(w, "c");
    AlgoBlock set_a = block(BlockType::VAR);
    set_a.c_s = "a";
    set_a.cv_s = 7 + 1; // = c
    AlgoBlock compare = block(BlockType::IF);
    compare.p1 = 0;
    compare.p2 = 7 + 1; // c
    w.blocks = {set_a, compare};

    const struct {
        size_t var;
        const char* text;
        bool renamed;
        const char* names[3];
        const char* target;
        int32_t c_index; // where c is among the named variables
    } steps[] = {
        {0, "", false, {"a", "", "c"}, "a", 1},  // erased: waits, the blocks keep "a"
        {0, "c", false, {"a", "", "c"}, "a", 1}, // another variable's name: waits too
        {0, "d", true, {"d", "", "c"}, "d", 1},  // a name: the VAR block follows
        {1, "b", true, {"d", "b", "c"}, "d", 2}, // the nameless one counts now, before c
        {2, "bb", true, {"d", "b", "bb"}, "d", 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        EXPECT_EQ(type_variable_name(w, step.var, step.text), step.renamed);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(w.vars[i].name(), step.names[i]);
        EXPECT_EQ(w.vars[step.var].typed_name.has_value(), !step.renamed);
        EXPECT_EQ(w.blocks[0].c_s, step.target);
        EXPECT_EQ(w.blocks[0].cv_s, 7 + step.c_index);
        EXPECT_EQ(w.blocks[1].p2, 7 + step.c_index);
    }
}

TEST(EditorVariables, DeletionRenumbersAndFlagsLeftovers)
{
    AlgoWindow w;
    w.sb_a = w.ob_a = true;
    add_var(w, "a");
    add_var(w, "b");
    AlgoBlock var = block(BlockType::VAR);
    var.c_s = "b";
    AlgoBlock cmp = block(BlockType::IF);
    cmp.p1 = 0;
    cmp.p2 = 8; // variable b
    w.blocks = {var, cmp};

    AlgoWindow delete_a = w;
    propagate_variable_deletion_recursive(delete_a.blocks, 0, "a", false, false);
    delete_a.vars.erase(delete_a.vars.begin());
    EXPECT_EQ(delete_a.blocks[1].p2, 7);
    EXPECT_EQ(delete_a.blocks[0].c_s, "b");
    EXPECT_FALSE(has_logic_errors(delete_a));

    AlgoWindow delete_b = w;
    propagate_variable_deletion_recursive(delete_b.blocks, 1, "b", false, false);
    delete_b.vars.pop_back();
    EXPECT_EQ(delete_b.blocks[1].p2, -1);
    EXPECT_EQ(delete_b.blocks[0].c_s, "--");
    EXPECT_TRUE(has_logic_errors(delete_b));

    // A name cleared (not deleted) leaves the reference one past the list: an error.
    AlgoWindow cleared = w;
    cleared.blocks = {cmp};
    cleared.vars[1].n[0] = '\0';
    EXPECT_TRUE(has_logic_errors(cleared));

    // Inside a BARMAN condition the variables start two entries later.
    AlgoBlock barman = block(BlockType::IF);
    barman.p1 = 5;
    AlgoBlock inner = block(BlockType::IF);
    inner.p1 = 0;
    inner.p2 = 10; // variable b inside BARMAN
    barman.children = {inner};
    AlgoWindow nested = w;
    nested.blocks = {barman};
    EXPECT_FALSE(has_logic_errors(nested));
    propagate_variable_deletion_recursive(nested.blocks, 0, "a", false, false);
    EXPECT_EQ(nested.blocks[0].children[0].p2, 9);

    propagate_variable_rename_recursive(w.blocks, "b", "c");
    EXPECT_EQ(w.blocks[0].c_s, "c");
    EXPECT_EQ(w.blocks[1].p2, 8); // positions are not touched by a rename
}

TEST(EditorRunLog, OrdersByModeAndFilter)
{
    AlgoWindow w; // SELL strategy: answers filled BUY orders
    w.title = "S1";
    w.strategy_id = 42;
    auto order = [](int64_t id, const char* side, const char* name, uint64_t sid, bool filled) {
        Order o;
        o.orderId = id;
        o.symbol = "BTCUSDT";
        o.side = side;
        o.strategy_name = name;
        o.strategy_id = sid;
        o.filled = filled;
        return o;
    };
    const std::vector<Order> orders = {order(1, "BUY", "", 0, true),     order(2, "BUY", "OTHER", 7, true),
                                       order(3, "BUY", "", 0, false),    order(4, "SELL", "S1", 42, false),
                                       order(5, "SELL", "S1", 99, true), // a former "S1", another strategy
                                       order(6, "SELL", "S1", 0, true)}; // no id: matched by title
    auto ids = [&](const AlgoWindow& win) {
        std::vector<int64_t> out;
        for (const Order& o : run_log_orders(orders, win, "BTCUSDT"))
            out.push_back(o.orderId);
        return out;
    };
    const struct {
        bool input;
        int filter;
        std::set<std::string> chosen;
        std::vector<int64_t> want;
    } cases[] = {
        {true, 0, {}, {1, 2}}, {true, 1, {}, {}}, {true, 1, {"OTHER"}, {2}}, {true, 2, {}, {1}},
        {true, 3, {}, {}},     {false, 0, {}, {4, 6}},
    };
    for (const auto& c : cases) {
        AlgoWindow v = w;
        v.s_i_o = c.input;
        v.l_f_i = c.filter;
        v.l_f_s = c.chosen;
        EXPECT_EQ(ids(v), c.want) << c.input << c.filter;
    }
    EXPECT_TRUE(run_log_orders(orders, w, "ETHUSDT").empty());
}

TEST(EditorRunLog, Statistics)
{
    AlgoWindow sell;
    sell.title = "S";
    sell.strategy_id = 5;
    sell.pnl_ss = 1000;
    auto fill = [](int64_t id, const char* side, double price, double amount, int64_t parent, int64_t time,
                   uint64_t sid) {
        Order o;
        o.orderId = id;
        o.side = side;
        o.price = price;
        o.amount = amount;
        o.parent_order_id = parent;
        o.time = time;
        o.filled = true;
        o.strategy_id = sid;
        o.strategy_name = "S";
        return o;
    };
    std::vector<Order> orders = {fill(1, "BUY", 100, 1, 0, 10, 0),    fill(2, "SELL", 100, 1, 1, 500, 5),
                                 fill(3, "BUY", 200, 1, 0, 10, 0),    fill(4, "SELL", 190, 2, 3, 2000, 5),
                                 fill(5, "SELL", 300, 1, 77, 2000, 5), // parent gone: not counted
                                 fill(6, "SELL", 500, 1, 1, 2000, 9)}; // another strategy's id
    RunStats st = run_stats(orders, sell);
    EXPECT_EQ(st.all_time.trades, 2);
    EXPECT_EQ(st.all_time.wins, 1); // a profit of exactly 0 is a win
    EXPECT_DOUBLE_EQ(st.all_time.sum, -20);
    EXPECT_EQ(st.session.trades, 1);

    sell.pnl_ss = 0;
    EXPECT_EQ(run_stats(orders, sell).session.trades, 0);

    AlgoWindow buy;
    buy.side = 1;
    buy.title = "S";
    st = run_stats(orders, buy); // no id: by title; BUY fills only
    EXPECT_EQ(st.all_time.trades, 2);
    EXPECT_DOUBLE_EQ(st.all_time.sum, 300);
}

// The statistics as shown: the profit is in USDT, so "vs Budget" compares it with the
// budget in USDT; a budget in the asset is valued at the price of the sales the column
// counts. Once a 0.01 BTC budget read -1.00 USDT as -10000.00 %.
TEST(EditorRunLog, StatisticsTextsCompareAmountsInOneUnit)
{
    struct Row {
        int unit; // sb_t: 0 USDT, 1 ASSET, else a value no version writes
        double budget;
        double sale_price; // a BUY of 0.001 at 95,000 answered at this price
        int sales;
        const char* profit;
        const char* vs_budget; // nullptr: no such row
    };
    const Row rows[] = {
        {0, 1000.0, 94000.0, 1, "-1.00 USDT", "-0.10%"},
        {1, 0.01, 94000.0, 1, "-1.00 USDT", "-0.11%"}, // 0.01 BTC at 94,000 = 940 USDT
        {1, 0.01, 95000.0 - 1000.0 / 3.0, 3, "-1.00 USDT", "-0.11%"},
        {1, 2.0, 96000.0, 1, "+1.00 USDT", "+0.00%"},  // 192,000 USDT
        {1, 0.0001, 105000.0, 1, "+10.00 USDT", "+95.24%"}, // 10.5 USDT
        {0, 10.0, 105000.0, 1, "+10.00 USDT", "+100.00%"},
        {0, 0.0, 94000.0, 1, "-1.00 USDT", nullptr},
        {2, 0.01, 94000.0, 1, "-1.00 USDT", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.unit) + " " + std::to_string(r.budget) + " at " + std::to_string(r.sale_price));
        AlgoWindow w;
        w.title = "SELLER";
        w.strategy_id = 7;
        w.sb_a = true;
        w.sb_t = r.unit;
        w.sb_v = r.budget;
        w.pnl_ss = 1;
        std::vector<Order> orders;
        for (int i = 0; i < r.sales; ++i) {
            Order buy;
            buy.symbol = w.ticker;
            buy.orderId = 10 + i;
            buy.side = "BUY";
            buy.price = 95000.0;
            buy.amount = 0.001;
            buy.filled = true;
            Order sell = buy;
            sell.orderId = 20 + i;
            sell.side = "SELL";
            sell.price = r.sale_price;
            sell.parent_order_id = buy.orderId;
            sell.strategy_id = 7;
            sell.strategy_name = "SELLER";
            sell.time = 100;
            orders.push_back(sell);
            orders.push_back(buy);
        }
        const std::vector<StatRow> shown = stats_rows(run_stats(orders, w), w);
        const auto find = [&](const char* label) {
            return std::find_if(shown.begin(), shown.end(), [&](const StatRow& row) { return row.label == label; });
        };
        ASSERT_NE(find("Profit"), shown.end());
        EXPECT_EQ(find("Profit")->text[1], r.profit);
        const auto vs = find("vs Budget");
        if (!r.vs_budget) {
            EXPECT_EQ(vs, shown.end());
            continue;
        }
        ASSERT_NE(vs, shown.end());
        EXPECT_EQ(vs->text[0], r.vs_budget) << "SESSION";
        EXPECT_EQ(vs->text[1], r.vs_budget) << "ALL TIME";
        EXPECT_EQ(vs->tone[1], r.profit[0] == '-' ? StatTone::Loss : StatTone::Gain);

        // A column without sales has no price to value a coin budget by, and no result.
        w.pnl_ss = 0;
        const std::vector<StatRow> no_session = stats_rows(run_stats(orders, w), w);
        const auto row = std::find_if(no_session.begin(), no_session.end(),
                                      [](const StatRow& x) { return x.label == "vs Budget"; });
        ASSERT_NE(row, no_session.end());
        EXPECT_EQ(row->text[0], "-");
        EXPECT_EQ(row->tone[0], StatTone::Title);
    }
    // A coin budget is the strategy's own coin: the sales of a coin it traded before its
    // symbol was changed (1 ETH at 3,000, bought at 3,000) add to the USDT profit but
    // never price 0.01 BTC (once they made it worth 31 USDT: -3.24 %).
    AlgoWindow w;
    w.title = "SELLER";
    w.sb_a = true;
    w.sb_t = 1;
    w.sb_v = 0.01;
    const auto filled = [](const char* symbol, int64_t id, const char* side, double price, double amount,
                           int64_t parent) {
        Order o;
        o.symbol = symbol;
        o.orderId = id;
        o.side = side;
        o.price = price;
        o.amount = amount;
        o.parent_order_id = parent;
        o.filled = true;
        o.strategy_name = side == std::string("SELL") ? "SELLER" : "";
        return o;
    };
    const std::vector<Order> two_coins = {
        filled("ETHUSDT", 2, "SELL", 3000.0, 1.0, 1), filled("ETHUSDT", 1, "BUY", 3000.0, 1.0, 0),
        filled("BTCUSDT", 2, "SELL", 94000.0, 0.001, 1), filled("BTCUSDT", 1, "BUY", 95000.0, 0.001, 0)};
    const std::vector<StatRow> shown = stats_rows(run_stats(two_coins, w), w);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[1].text[1], "-1.00 USDT");
    EXPECT_EQ(shown[2].label, "vs Budget");
    EXPECT_EQ(shown[2].text[1], "-0.11%");
    // Only sales of another coin: nothing to value this one's budget by.
    const std::vector<Order> other_coin(two_coins.begin(), two_coins.begin() + 2);
    EXPECT_EQ(stats_rows(run_stats(other_coin, w), w)[2].text[1], "-");
    // A BUY strategy's spending is no result against a budget.
    AlgoWindow buyer;
    buyer.side = 1;
    buyer.sb_a = true;
    buyer.sb_v = 100.0;
    const std::vector<StatRow> spent = stats_rows(RunStats{}, buyer);
    std::vector<std::string> labels;
    for (const StatRow& row : spent)
        labels.push_back(row.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"BUY STATS", "Spent", "Trades", "Avg/trade"}));
}

TEST(EditorRunLog, AnIdSharedByTwoSymbolsPairsParentAndAnswerWithinTheirSymbol)
{
    auto order = [](const char* symbol, int64_t id, const char* side, double price, int64_t parent) {
        Order o;
        o.symbol = symbol;
        o.orderId = id;
        o.side = side;
        o.price = price;
        o.amount = 1;
        o.parent_order_id = parent;
        o.filled = true;
        o.strategy_id = 5;
        o.strategy_name = "S";
        return o;
    };
    // Newest first; id 1 is a BUY in both symbols, the ETH one listed first.
    const std::vector<Order> orders = {order("ETHUSDT", 2, "SELL", 3100, 1), order("ETHUSDT", 1, "BUY", 3000, 0),
                                       order("BTCUSDT", 2, "SELL", 95500, 1), order("BTCUSDT", 1, "BUY", 95000, 0)};
    const struct {
        size_t parent;
        size_t follow;
    } cases[] = {{1, 0}, {3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(orders[c.parent].symbol);
        EXPECT_EQ(follow_up_of(orders, orders[c.parent]), &orders[c.follow]);
    }
    EXPECT_EQ(follow_up_of(orders, order("SOLUSDT", 1, "BUY", 1, 0)), nullptr);

    // Each SELL's result is measured against its own symbol's BUY: 100 + 500.
    AlgoWindow sell;
    sell.title = "S";
    sell.strategy_id = 5;
    const RunStats st = run_stats(orders, sell);
    EXPECT_EQ(st.all_time.trades, 2);
    EXPECT_EQ(st.all_time.wins, 2);
    EXPECT_DOUBLE_EQ(st.all_time.sum, 600);
}

TEST(EditorRunLog, SelectionText)
{
    std::vector<LogEntry> log(3);
    log[0].text = "first line";
    log[1].text = "second";
    log[2].text = "third line";
    EXPECT_EQ(selected_log_text(log, {0, 6}, {2, 5}), "line\nsecond\nthird");
    EXPECT_EQ(selected_log_text(log, {2, 5}, {0, 6}), "line\nsecond\nthird"); // reversed drag
    EXPECT_EQ(selected_log_text(log, {1, 0}, {9, 3}), "second\nthird line");  // cut at the last line
    EXPECT_EQ(selected_log_text(log, {-1, -1}, {-1, -1}), "");
    EXPECT_EQ(selected_log_text({}, {0, 0}, {0, 0}), "");

    const auto width = [](std::string_view t) { return float(t.size()) * 10.0f; }; // 10 px per byte
    EXPECT_EQ(character_at("abcdef", 24, width), 2);  // nearer the boundary at 20
    EXPECT_EQ(character_at("abcdef", 26, width), 3);
    EXPECT_EQ(character_at("abcdef", 999, width), 6);
    EXPECT_EQ(character_at("abcdef", -5, width), 0);
    EXPECT_EQ(character_at("\xC3\xA9z", 8, width), 0); // a two-byte character 20 px wide
    EXPECT_EQ(character_at("\xC3\xA9z", 15, width), 2);
    EXPECT_EQ(line_at(45, 20, 3), 2);
    EXPECT_EQ(line_at(95, 20, 3), 2);
    EXPECT_EQ(line_at(-5, 20, 3), 0);
}

TEST(EditorWorkspace, TabOrder)
{
    const std::vector<int64_t> ids = {10, 11, 12};
    EXPECT_FALSE(reordered_tabs({{0, 0, 10, true}, {1, 50, 11, true}, {2, 90, 12, true}}, ids).has_value());
    auto order = reordered_tabs({{0, 60, 10, true}, {1, 0, 11, true}, {2, 90, 12, true}}, ids);
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(*order, (std::vector<size_t>{1, 0, 2}));
    // A new tab has no rectangle yet (x 0): it must not jump to the front.
    EXPECT_FALSE(reordered_tabs({{0, 0, 10, true}, {1, 50, 11, true}, {2, 0, 12, false}}, ids).has_value());
    // Same x: the list order stays.
    EXPECT_FALSE(reordered_tabs({{0, 5, 10, true}, {1, 5, 11, true}, {2, 5, 12, true}}, ids).has_value());
    // Records of a frame in which not every tab was drawn.
    EXPECT_FALSE(reordered_tabs({{0, 60, 10, true}}, ids).has_value());
}

TEST(EditorWorkspace, DuplicateStartsFresh)
{
    AlgoWindow w;
    w.title = "A";
    w.running = true;
    w.locked = true;
    w.sb_r = 12;
    w.blocks = {block(BlockType::WAIT)};
    w.run_log.resize(3);
    w.obl[1] = {1, 2};
    w.l_f_s = {"x"};
    w.log_sel_start = {1, 1};
    w.duplicate_requested = true;
    w.pending_sales = {PendingSaleCredit{"BTCUSDT", 7, 5, 1.0, false, 0.0}}; // credits A when it fills
    w.sb_refill = 29'474'100;
    // An id and a title the file held damaged are the source's: the copy has its own.
    w.refused["strategy_id"] = RefusedText{"", "the file holds no \"strategy_id\"", std::string()};
    w.refused["title"] = RefusedText{"", "the file holds no \"title\"", std::string()};
    w.refused["obl"] = RefusedText{"", "the file holds no \"obl\"", std::string()};
    w.refused["sb_v"] = RefusedText{"abc", "the file holds abc, not a number", "\"abc\""};
    const AlgoWindow c = duplicate_of(w, 4);
    EXPECT_NE(c.id, w.id);
    EXPECT_NE(c.strategy_id, w.strategy_id);
    EXPECT_EQ(c.title, "STRATEGY 4");
    EXPECT_FALSE(c.running);
    EXPECT_FALSE(c.duplicate_requested);
    EXPECT_TRUE(c.run_log.empty() && c.obl.empty() && c.l_f_s.empty());
    EXPECT_EQ(c.log_sel_start, LogPos{});
    EXPECT_TRUE(c.locked);
    EXPECT_EQ(c.sb_r, 12);
    EXPECT_TRUE(c.pending_sales.empty()); // not credited twice
    EXPECT_EQ(c.sb_refill, -1);
    EXPECT_EQ(c.blocks, w.blocks);
    EXPECT_EQ(c.refused.size(), 1u); // the budget's damage is its as well
    EXPECT_TRUE(holds_stored_damage(c.refused, "sb_v"));
}

TEST(EditorText, CleaningAndFormats)
{
    const std::pair<const char*, const char*> names[] = {{"1abc", "abc"}, {"a b", "ab"}, {"_x9", "_x9"}, {"9", ""}};
    for (const auto& [in, out] : names)
        EXPECT_EQ(clean_variable_name(in), out) << in;
    EXPECT_EQ(clean_variable_name(std::string(80, 'a')).size(), 63u);
    EXPECT_EQ(clean_time_text("9:5x"), "9:5");
    EXPECT_EQ(clean_time_text("12:30:00:00:00:00"), "12:30:00:00:00:");
    EXPECT_EQ(display_symbol("BTCUSDT"), "BTC");
    EXPECT_EQ(display_symbol("ETHBUSD"), "ETH");
    EXPECT_EQ(display_symbol("USDT"), "USDT");
    EXPECT_EQ(script_without_metadata("a\nb\n\n-- METADATA: {}\n"), "a\nb\n\n");
    EXPECT_EQ(script_without_metadata("plain"), "plain");
    EXPECT_EQ(remaining_text(12.5), "12.5");
    EXPECT_EQ(remaining_text(3), "3");
    EXPECT_EQ(remaining_text(0.0000004), "0");
    EXPECT_EQ(remaining_text(0.0003 - 3 * 0.0001), "0"); // not "-0"
    float v = 500;
    bool bound = false;
    EXPECT_FLOAT_EQ(clamp_pane(v, 80, 300, &bound), 300);
    EXPECT_TRUE(bound);
    EXPECT_FLOAT_EQ(clamp_pane(100, 80, 40, &bound), 80); // the lower bound wins
    EXPECT_FLOAT_EQ(canvas_height_with_script(200, 180, 4, 4, 1), 50);
}

// Rows meet without overlapping: a y on the border between two rows belongs to the
// lower one, so only one delete button shows.
TEST(EditorGeometry, OneDeleteRowAtATime)
{
    // WAIT (6..34), IF (34..) with a SIGNAL child (62..146) and its foot (146..160), WAIT (160..188)
    const std::vector<AlgoBlock> blocks = {tagged(1), block(BlockType::IF, {block(BlockType::SIGNAL)}), tagged(2)};
    const struct {
        float y;
        std::optional<BlockPath> path;
    } cases[] = {
        {5.0f, std::nullopt},  {6.0f, BlockPath{0}},  {33.9f, BlockPath{0}},   {34.0f, BlockPath{1}},
        {62.0f, BlockPath{1, 0}}, {100.0f, std::nullopt}, // the SIGNAL's lower rows
        {150.0f, std::nullopt}, // the IF's foot
        {160.0f, BlockPath{2}}, {188.0f, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delete_row_path(blocks, 1.0f, c.y), c.path) << c.y;
}

TEST(EditorText, TitlesEndWithDotsWhereTheyWouldNotFit)
{
    const auto width = [](std::string_view t) { // one unit per character, not per byte
        float n = 0;
        for (char c : t)
            n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1.0f : 0.0f;
        return n;
    };
    EXPECT_EQ(ellipsized("SHORT", 5, width), "SHORT");
    EXPECT_EQ(ellipsized("STRATEGY 12", 8, width), "STRAT...");
    EXPECT_EQ(ellipsized("caf\xC3\xA9\xC3\xA9xyz", 7, width), "caf\xC3\xA9..."); // never half a character
    EXPECT_EQ(ellipsized("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, width), "\xC3\xA9...");
    EXPECT_EQ(ellipsized("ABCDEF", 2, width), "...");
}
