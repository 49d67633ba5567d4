// ctest-libs: strategy
#include "strategy/node_chain_editor.h"
#include "strategy/strategy_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

// Each default-constructed AlgoWindow takes the next runtime id. Copying or moving keeps the
// source's id and takes no new one, so c follows b directly.
TEST(StrategyModel, RuntimeIdsGrowAndCopiesKeepTheirs)
{
    AlgoWindow a;
    AlgoWindow b;
    EXPECT_EQ(b.id, a.id + 1);
    AlgoWindow copy = a;
    EXPECT_EQ(copy.id, a.id);
    AlgoWindow moved = std::move(copy);
    EXPECT_EQ(moved.id, a.id);
    AlgoWindow c;
    EXPECT_EQ(c.id, b.id + 1); // copies and moves take no id
}

TEST(StrategyModel, Defaults)
{
    AlgoWindow w;
    EXPECT_EQ(w.title, "STRATEGY 1");
    EXPECT_EQ(w.ticker, "BTCUSDT");
    EXPECT_EQ(w.script, "-- Generated script\n");
    EXPECT_STREQ(w.start_at, "00:00");
    EXPECT_STREQ(w.stop_at, "23:59");
    EXPECT_TRUE(w.s_i_o);
    EXPECT_EQ(w.start_fired_minute, -1);
    AlgoBlock b;
    EXPECT_EQ(b.type, BlockType::IF);
    EXPECT_EQ(b.p2, 1);
    EXPECT_EQ(b.b_cnt, 1);
    EXPECT_EQ(b.lvl_b_s, 1);
    EXPECT_EQ(b.c_s, "SELF");
    StrategyVariable v;
    EXPECT_STREQ(v.vb, "0");
    EXPECT_STREQ(block_type_label(BlockType::VAR), "VAR");
    // A BlockType value outside the named ones gets the label "?".
    EXPECT_STREQ(block_type_label(static_cast<BlockType>(7)), "?");
}

// The name buffer holds 63 bytes plus a terminator, as the cut at 63 and the check of v.n[63]
// show. The cut never splits a UTF-8 character.
TEST(StrategyModel, TextBuffersCutOnCharacterBoundaries)
{
    StrategyVariable v;
    copy_to_text_buffer(v.n, std::string(70, 'a'));
    EXPECT_EQ(v.name(), std::string(63, 'a'));
    // 62 ASCII bytes then a two-byte character: byte 63 would split it, so it goes.
    copy_to_text_buffer(v.n, std::string(62, 'a') + "\xC3\xA9" + "z");
    EXPECT_EQ(v.name(), std::string(62, 'a'));
    // 61 bytes then "é" fits exactly into 63.
    copy_to_text_buffer(v.n, std::string(61, 'a') + "\xC3\xA9" + "z");
    EXPECT_EQ(v.name(), std::string(61, 'a') + "\xC3\xA9");
    // A three-byte character across the limit.
    EXPECT_EQ(utf8_prefix("ab\xE2\x86\x92", 4), "ab");
    EXPECT_EQ(utf8_prefix("ab\xE2\x86\x92", 5), "ab\xE2\x86\x92");
    // Shorter text clears the rest of the buffer.
    copy_to_text_buffer(v.n, "x");
    EXPECT_EQ(v.n[1], '\0');
    EXPECT_EQ(v.n[63], '\0');
}

TEST(StrategyModel, StrategyIdsAreNeverZero)
{
    // The generator returns 0 on its first two calls and 42 on the third. draw_nonzero_id keeps
    // drawing until it gets a non-zero value, so it makes exactly three calls.
    struct ZerosFirst {
        int calls = 0;
        uint64_t operator()() { return ++calls < 3 ? 0 : 42; }
    } gen;
    EXPECT_EQ(draw_nonzero_id(gen), 42u);
    EXPECT_EQ(gen.calls, 3);
    const uint64_t a = generate_strategy_id();
    const uint64_t b = generate_strategy_id();
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
}

// Fields that belong to other block kinds, such as p1 and m_val on a CMD block, survive a copy,
// and the copy compares equal.
TEST(StrategyModel, BlocksKeepParametersOfOtherKinds)
{
    AlgoBlock b;
    b.type = BlockType::CMD;
    b.p1 = 3;
    b.m_val = 1.5;
    AlgoBlock copy = b;
    EXPECT_EQ(copy, b);
    EXPECT_EQ(copy.p1, 3);
}

// ---- Logic errors and the run verdict ---------------------------------------------------

namespace {

// Builds a block of the default type IF with its left and right operand choices. A value of -1
// stands for a side left unset.
AlgoBlock if_block(int32_t p1, int32_t p2)
{
    AlgoBlock b;
    b.p1 = p1;
    b.p2 = p2;
    return b;
}

AlgoBlock of_type(BlockType t)
{
    AlgoBlock b;
    b.type = t;
    return b;
}

} // namespace

// Each case builds one block and sets the window's strategy-budget switch (sb_a) and order-budget
// switch (ob_a). The table shows that the left operand uses 6 for the strategy budget and 7 for
// the order budget, while the right side is shifted by one to 5 and 6. A choice needs its switch
// on. Kinds 4 and 5 on the left need no right side. SET LEVEL ignores the price, and WAIT in time
// mode ignores the price source.
TEST(StrategyChecks, LogicErrorRules)
{
    struct Case {
        const char* what;
        AlgoBlock block;
        bool sb_a, ob_a;
        bool error;
    };
    AlgoBlock sig = of_type(BlockType::SIGNAL);
    AlgoBlock sig_no_price = sig;
    sig_no_price.s_p_t = -1;
    AlgoBlock sig_no_amount = sig;
    sig_no_amount.s_a_t = -1;
    AlgoBlock sig_order_budget = sig;
    sig_order_budget.s_a_t = 2;
    AlgoBlock set_level = sig;
    set_level.s_t = 2;
    set_level.s_p_t = -1;
    AlgoBlock wait_price = of_type(BlockType::WAIT);
    wait_price.w_p_s = -1;
    AlgoBlock wait_time = wait_price;
    wait_time.w_m = 1;
    AlgoBlock var = of_type(BlockType::VAR);
    var.c_s = "x"; // the window's one variable
    AlgoBlock var_deleted = var;
    var_deleted.c_s = "--";
    AlgoBlock var_unknown = var;
    var_unknown.c_s = "y";
    AlgoBlock var_never_chosen = var;
    var_never_chosen.c_s = "SELF";
    AlgoBlock var_no_source = var;
    var_no_source.cv_s = -1;
    AlgoBlock var_value_kind = var_no_source;
    var_value_kind.c_v_pt = 1;
    AlgoBlock var_strat_budget = var;
    var_strat_budget.cv_s = 5;
    AlgoBlock var_mod_missing = var;
    var_mod_missing.cv_m = true;
    var_mod_missing.cv_mv = -1;
    AlgoBlock var_mod_value = var_mod_missing;
    var_mod_value.cv_mt = 1;
    AlgoBlock var_mod_order_budget = var;
    var_mod_order_budget.cv_m = true;
    var_mod_order_budget.cv_mv = 6;
    AlgoBlock bad_op = if_block(0, 1);
    bad_op.op = 5;
    AlgoBlock bad_tf = if_block(5, 1);
    bad_tf.b_tf = 7;
    AlgoBlock bad_var_op = var;
    bad_var_op.cv_m = true;
    bad_var_op.cv_o = 4;
    AlgoBlock cmd = of_type(BlockType::CMD);
    cmd.p1 = -1;

    const Case cases[] = {
        {"IF complete", if_block(0, 1), false, false, false},
        {"IF left missing", if_block(-1, 1), false, false, true},
        {"IF right missing", if_block(0, -1), false, false, true},
        {"IF strat budget off", if_block(6, 1), false, false, true},
        {"IF strat budget on", if_block(6, 1), true, false, false},
        {"IF order budget off", if_block(7, 1), true, false, true},
        {"IF right strat budget off", if_block(0, 5), false, true, true},
        {"IF right order budget off", if_block(0, 6), true, false, true},
        {"IF right order budget on", if_block(0, 6), false, true, false},
        {"PRISM never", if_block(4, -1), false, false, false},
        {"BARMAN never", if_block(5, -1), false, false, false},
        {"SIGNAL complete", sig, false, false, false},
        {"SIGNAL price missing", sig_no_price, false, false, true},
        {"SIGNAL amount missing", sig_no_amount, false, false, true},
        {"SIGNAL order budget off", sig_order_budget, false, false, true},
        {"SIGNAL order budget on", sig_order_budget, false, true, false},
        {"SET LEVEL never", set_level, false, false, false},
        {"WAIT price missing", wait_price, false, false, true},
        {"WAIT time", wait_time, false, false, false},
        {"VAR complete", var, false, false, false},
        {"VAR deleted target", var_deleted, false, false, true},
        {"VAR target names no variable", var_unknown, false, false, true},
        {"VAR target never chosen", var_never_chosen, false, false, true},
        {"VAR source missing", var_no_source, false, false, true},
        {"VAR value kind ignores source", var_value_kind, false, false, false},
        {"VAR strat budget off", var_strat_budget, false, false, true},
        {"VAR modifier source missing", var_mod_missing, false, false, true},
        {"VAR modifier of VALUE kind", var_mod_value, false, false, false},
        {"VAR modifier order budget off", var_mod_order_budget, true, false, true},
        {"CMD never", cmd, false, false, false},
        {"IF operator outside its table", bad_op, false, false, true},
        {"BARMAN timeframe outside its table", bad_tf, false, false, true},
        {"VAR operator outside its table", bad_var_op, false, false, true},
    };
    // Every case gets a fresh window with one variable "x" and the case's block as its only block.
    for (const Case& c : cases) {
        AlgoWindow w;
        w.sb_a = c.sb_a;
        w.ob_a = c.ob_a;
        w.vars.resize(1);
        copy_to_text_buffer(w.vars[0].n, "x");
        w.blocks = {c.block};
        EXPECT_EQ(has_logic_errors(w), c.error) << c.what;
    }
}

// The faulty VAR sits two levels deep, inside an IF inside a condition of kind 4, and is still
// found. Pointing it at "x" clears the error.
TEST(StrategyChecks, ChildrenAreExaminedInsideAnyCondition)
{
    AlgoWindow w;
    AlgoBlock prism = if_block(4, 1);
    AlgoBlock inner = if_block(0, 1);
    AlgoBlock bad = of_type(BlockType::VAR);
    bad.c_s = "--";
    inner.children = {of_type(BlockType::CMD), bad};
    prism.children = {inner};
    w.blocks = {of_type(BlockType::CMD), prism};
    w.vars.resize(1);
    copy_to_text_buffer(w.vars[0].n, "x");
    EXPECT_TRUE(has_logic_errors(w));
    w.blocks[1].children[0].children[1].c_s = "x";
    EXPECT_FALSE(has_logic_errors(w));
}

// The tooltip follows the verdict. Both windows that share a title get DuplicateTitle, while a
// running window always shows "Stop".
TEST(StrategyChecks, RunVerdictAndTooltip)
{
    std::vector<AlgoWindow> list(2);
    list[0].title = "A";
    list[1].title = "B";
    EXPECT_TRUE(may_run(list[0], list));
    EXPECT_STREQ(run_button_tooltip(list[0], list), "Run");

    list[1].title = "A";
    EXPECT_EQ(run_verdict(list[0], list), RunVerdict::DuplicateTitle);
    EXPECT_EQ(run_verdict(list[1], list), RunVerdict::DuplicateTitle);
    EXPECT_STREQ(run_button_tooltip(list[0], list), "Error: Strategy name already exists");
    list[0].running = true; // a running strategy can always be stopped
    EXPECT_STREQ(run_button_tooltip(list[0], list), "Stop");
    list[0].running = false;

    list[1].title = "B";
    list[0].title.clear();
    EXPECT_STREQ(run_button_tooltip(list[0], list), "Error: Strategy name is empty");
    list[0].title = "A";

    // With two variables, an empty second name, a name equal to the first, or a name still being
    // typed that is empty each give BadVariableNames. Distinct names let the strategy run.
    list[0].vars.resize(2);
    copy_to_text_buffer(list[0].vars[0].n, "x");
    EXPECT_STREQ(run_button_tooltip(list[0], list), "Error: Duplicate or empty variable names");
    copy_to_text_buffer(list[0].vars[1].n, "x");
    EXPECT_EQ(run_verdict(list[0], list), RunVerdict::BadVariableNames);
    copy_to_text_buffer(list[0].vars[1].n, "y");
    EXPECT_TRUE(may_run(list[0], list));

    // A field holding a refused entry keeps the strategy from starting, with the reason;
    // one of a field the block does not show (another mode) does not.
    list[0].refused["sb_v"] = {"1e-5", "Not a plain number: 1e-5", std::nullopt};
    EXPECT_EQ(run_verdict(list[0], list), RunVerdict::RefusedNumber);
    EXPECT_STREQ(run_button_tooltip(list[0], list), "Error: STRAT BUDGET: Not a plain number: 1e-5");
    list[0].refused.clear();
    AlgoBlock wait = of_type(BlockType::WAIT);
    wait.w_m = 1;
    // "w_t" counts only while the WAIT block is in time mode (w_m 1). With w_m 0 the refused entry
    // is ignored.
    wait.refused["w_t"] = {"1,5", "Not a plain number: 1,5", std::nullopt};
    list[0].blocks = {of_type(BlockType::CMD), wait};
    EXPECT_STREQ(run_button_tooltip(list[0], list), "Error: WAIT ms: Not a plain number: 1,5");
    list[0].blocks[1].w_m = 0;
    EXPECT_TRUE(may_run(list[0], list));

    list[0].blocks = {if_block(-1, 1)};
    EXPECT_STREQ(run_button_tooltip(list[0], list), "Error: Incomplete logic blocks on canvas");

    // A name being typed that cannot be one keeps the strategy from running.
    list[0].blocks.clear();
    list[0].vars[1].typed_name = "";
    EXPECT_EQ(run_verdict(list[0], list), RunVerdict::BadVariableNames);
    list[0].vars[1].typed_name.reset();

    // References that lead nowhere: each with its reason.
    AlgoBlock set_gone = of_type(BlockType::VAR);
    set_gone.c_s = "--";
    // The right side numbers variables from 7, so 9 is the third one, and this window has only
    // two.
    AlgoBlock compare_past = if_block(0, 7 + 2); // a third variable
    AlgoBlock run_gone = of_type(BlockType::CMD);
    run_gone.c_s = "GONE";
    // With filter 1 (BY STRATEGY), every ticked title must exist. Under another filter, ticked
    // titles are not checked. A CMD left at "SELF" needs no other title.
    const struct {
        std::vector<AlgoBlock> blocks;
        int32_t filter;
        std::set<std::string> ticked;
        RunVerdict verdict;
        const char* tooltip;
    } cases[] = {
        {{set_gone}, 0, {}, RunVerdict::MissingVariable, "Error: A block uses a variable that is gone"},
        {{compare_past}, 0, {}, RunVerdict::MissingVariable, "Error: A block uses a variable that is gone"},
        {{run_gone}, 0, {}, RunVerdict::MissingCmdTarget, "Error: A CMD block names a strategy that does not exist"},
        {{of_type(BlockType::CMD)}, 1, {"B"}, RunVerdict::MayRun, "Run"}, // SELF, and B exists
        {{}, 1, {"B", "GONE"}, RunVerdict::MissingFilterStrategy,
         "Error: The order filter names a strategy that does not exist"},
        {{}, 0, {"GONE"}, RunVerdict::MayRun, "Run"}, // ticks count only with BY STRATEGY
    };
    for (const auto& c : cases) {
        list[0].blocks = c.blocks;
        list[0].l_f_i = c.filter;
        list[0].l_f_s = c.ticked;
        EXPECT_EQ(run_verdict(list[0], list), c.verdict) << c.tooltip;
        EXPECT_STREQ(run_button_tooltip(list[0], list), c.tooltip);
    }
    // run_refusal_reason gives the bare reason without the "Error: " prefix, and an empty string
    // when the strategy may run.
    EXPECT_EQ(run_refusal_reason(AlgoWindow{}, RunVerdict::MissingCmdTarget), "A CMD block names a strategy that does not exist");
    EXPECT_EQ(run_refusal_reason(AlgoWindow{}, RunVerdict::MayRun), "");
}

// The RUN confirmation says what follows beyond the start: a manual start outside the
// daily window lasts until the next minute; WAIT does not pause.
TEST(StrategyChecks, WhatTheRunConfirmationSays)
{
    AlgoWindow w;
    copy_to_text_buffer(w.start_at, "09:00");
    copy_to_text_buffer(w.stop_at, "17:00");
    w.start_at_active = w.stop_at_active = true;
    const std::string outside = "It is outside its daily window (START AT 09:00, STOP AT 17:00): the schedule stops it "
                                "again at the next minute.";
    // Minutes since midnight: 539 (08:59) and 1020 (17:00) fall outside, so the stop minute is not
    // part of the window, while 540 (09:00) is inside.
    EXPECT_EQ(manual_run_note(w, 8 * 60 + 59), outside);
    EXPECT_EQ(manual_run_note(w, 17 * 60), outside);
    EXPECT_EQ(manual_run_note(w, 9 * 60), "");
    EXPECT_EQ(manual_run_note(w, -1), ""); // no local time: nothing to say for sure
    // For the window from 22:00 to 06:00, 23:00 is inside and 12:00 outside. With STOP AT off, no
    // note is given.
    copy_to_text_buffer(w.start_at, "22:00"); // a window across midnight
    copy_to_text_buffer(w.stop_at, "06:00");
    EXPECT_EQ(manual_run_note(w, 23 * 60), "");
    EXPECT_EQ(manual_run_note(w, 12 * 60).rfind("It is outside its daily window (START AT 22:00, STOP AT 06:00)", 0), 0u);
    w.stop_at_active = false; // START AT alone never stops it
    EXPECT_EQ(manual_run_note(w, 12 * 60), "");

    // A WAIT nested inside a condition is found and brings the note.
    AlgoBlock cond = of_type(BlockType::IF);
    cond.children = {of_type(BlockType::WAIT)};
    w.blocks = {cond};
    EXPECT_EQ(manual_run_note(w, 12 * 60), "WAIT blocks do not pause: the blocks after them run at once, in the same pass.");

    // Nothing limits a strategy that orders on every pass (the filter NONE) without a
    // budget: it says so first.
    AlgoBlock buy = of_type(BlockType::SIGNAL);
    buy.s_t = 1;
    cond.children = {buy};
    w.blocks = {cond};
    // Only filter 3 with no strategy budget and a BUY or SELL signal counts as unlimited. SET
    // LEVEL, a budget or filter 0 each remove the warning, and when it is given it opens the note.
    const struct {
        int filter;
        bool budget;
        int signal; // 0 SELL, 1 BUY, 2 SET LEVEL
        bool unlimited;
    } cases[] = {{3, false, 1, true}, {3, false, 0, true}, {3, true, 1, false}, {0, false, 1, false},
                 {3, false, 2, false}};
    for (const auto& c : cases) {
        w.l_f_i = c.filter;
        w.sb_a = c.budget;
        w.blocks[0].children[0].s_t = c.signal;
        EXPECT_EQ(orders_without_limit(w), c.unlimited) << c.filter << c.budget << c.signal;
        EXPECT_EQ(manual_run_note(w, 12 * 60).rfind("No budget: it orders at every pass until you press STOP.", 0) == 0,
                  c.unlimited)
            << manual_run_note(w, 12 * 60);
    }
}

TEST(StrategyModel, EditorStartsEmptyAndUnloaded)
{
    // The shared editor starts empty and unloaded, with select_tab set and last_schedule_minute at
    // -1. Taking the lock a second time on the same thread must not block.
    auto lock = node_chain_editor.lock_strategies();
    EXPECT_TRUE(node_chain_editor.strategies.empty());
    EXPECT_FALSE(node_chain_editor.loaded);
    EXPECT_TRUE(node_chain_editor.select_tab);
    EXPECT_EQ(node_chain_editor.last_schedule_minute, -1);
    auto again = node_chain_editor.lock_strategies(); // recursive: nested holders are fine
}
