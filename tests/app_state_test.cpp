// ctest-libs: core
// ctest-labels: asan
#include "core/accounts.h"
#include "core/app_state.h"
#include "support/app_state_v13.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace {

AppState SampleState()
{
    AppState s;
    s.active_tab = 2;
    s.selected_strategy = "Grid  bot 2";
    s.chart_span = 86400;
    s.ob_width = 310.5f;
    s.pane_ratios = {0.7f, 0.3f};
    s.rect_list = {{1, 2, 3, 4}, kUnsetRect};
    s.settings_rect = {100, 200, 300, 400};
    s.desk_list_height = 150;
    s.market_rect = {40, 50, 1234567, 700.25f};
    s.prism_rect = {0, 60, 420, 380};
    s.spare_rect = {5, 6, 7, 8};
    s.active_account = 1;
    s.ui_scale = 1.0f;
    return s;
}

TEST(AppStateFile, Version14IsWrittenByteForByte)
{
    const std::string expected = "14\n"
                                 "chart_span 86400\n"
                                 "ob_width 310.5\n"
                                 "price_pane 0.7\n"
                                 "volume_pane 0.3\n"
                                 "active_tab 2\n"
                                 "selected_strategy Grid  bot 2\n"
                                 "rect_list 2\n"
                                 "rect_list.0 1 2 3 4\n"
                                 "rect_list.1 -1 -1 -1 -1\n"
                                 "settings_rect 100 200 300 400\n"
                                 "desk_rect -1 -1 -1 -1\n"
                                 "desk_list_height 150\n"
                                 "market_rect 40 50 1.23457e+06 700.25\n"
                                 "portfolio_rect -1 -1 -1 -1\n"
                                 "order_history_rect -1 -1 -1 -1\n"
                                 "prism_rect 0 60 420 380\n"
                                 "prism_settings_rect -1 -1 -1 -1\n"
                                 "spare_rect 5 6 7 8\n"
                                 "active_account 1\n"
                                 "ui_scale 1.5\n";
    // The scale written is the running one, not the stored member.
    EXPECT_EQ(AppStateToText(SampleState(), 1.5f), expected);
}

TEST(AppStateFile, PerAccountMembersAreNeverWritten)
{
    AppState s = SampleState();
    s.symbol = "XRPUSDT";
    s.interval = "4h";
    s.watch_list = {"DOGEUSDT"};
    s.grouping_steps["XRPUSDT"] = 0.25;
    s.prism_asset_filter = "ADAUSDT";
    s.order_side = 1;
    std::snprintf(s.order_price_text, sizeof s.order_price_text, "777.5");
    s.selected_order_id = 4242;
    EXPECT_EQ(AppStateToText(s, 1.0f), AppStateToText(SampleState(), 1.0f));
}

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t from = 0; from < text.size();) {
        const size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

struct ReadCase {
    const char* name;
    std::string text;
    std::function<void(const AppState&)> check;
};

// Versions 11 to 13 are laid out one value a line; older versions are read number
// by number, so their line breaks do not matter.
TEST(AppStateFile, ReadsEveryVersion)
{
    const std::string body = "86400\n310.5\n0.7\n0.3\n3\n"
                             "My strategy\n"
                             "1\n1 2 3 4\n"
                             "100 200 300 400\n9 9 9 9\n150\n"
                             "40 50 600 700\n11 11 11 11\n12 12 12 12\n13 13 13 13\n14 14 14 14\n";
    const std::string joined = "86400 310.5\n0.7 0.3\n3\n"
                               "My strategy\n"
                               "1\n1 2 3 4\n"
                               "100 200 300 400\n9 9 9 9\n150\n"
                               "40 50 600 700\n11 11 11 11\n12 12 12 12\n13 13 13 13\n14 14 14 14\n";
    const std::vector<ReadCase> cases = {
        {"version 13 has the last rectangle and the scale", "13\n" + body + "5 6 7 8\n1 2\n",
         [](const AppState& s) {
             EXPECT_EQ(s.spare_rect, (WindowRect{5, 6, 7, 8}));
             EXPECT_EQ(s.active_account, 1);
             EXPECT_FLOAT_EQ(s.ui_scale, 2.0f);
         }},
        {"version 12 has the scale but not the last rectangle", "12\n" + body + "1 2\n",
         [](const AppState& s) {
             EXPECT_EQ(s.spare_rect, kUnsetRect);
             EXPECT_EQ(s.active_account, 1);
             EXPECT_FLOAT_EQ(s.ui_scale, 2.0f);
         }},
        {"version 11 has neither", "11\n" + body + "1\n",
         [](const AppState& s) {
             EXPECT_EQ(s.spare_rect, kUnsetRect);
             EXPECT_EQ(s.active_account, 1);
             EXPECT_FLOAT_EQ(s.ui_scale, 1.0f);
         }},
        {"version 5 skips two header lines", "5\nold header\n42 42\n" + joined + "1\n",
         [](const AppState& s) {
             EXPECT_EQ(s.spare_rect, kUnsetRect);
             EXPECT_EQ(s.active_account, 1);
             EXPECT_FLOAT_EQ(s.ui_scale, 1.0f);
         }},
        {"a version line without a number is version 0", "abc\n" + joined + "1\n",
         [](const AppState& s) {
             EXPECT_EQ(s.spare_rect, kUnsetRect);
             EXPECT_EQ(s.active_account, 1); // every number read, in order
             EXPECT_FLOAT_EQ(s.ui_scale, 3.0f); // a damaged file never rescales
         }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppState s;
        s.ui_scale = 3.0f;
        AppStateFromText(c.text, s);
        EXPECT_DOUBLE_EQ(s.chart_span, 86400);
        EXPECT_FLOAT_EQ(s.ob_width, 310.5f);
        EXPECT_FLOAT_EQ(s.pane_ratios[0], 0.7f);
        EXPECT_FLOAT_EQ(s.pane_ratios[1], 0.3f);
        EXPECT_EQ(s.active_tab, 3);
        EXPECT_EQ(s.selected_strategy, "My strategy");
        ASSERT_EQ(s.rect_list.size(), 1u);
        EXPECT_EQ(s.rect_list[0], (WindowRect{1, 2, 3, 4}));
        EXPECT_EQ(s.settings_rect, (WindowRect{100, 200, 300, 400}));
        EXPECT_EQ(s.desk_rect, (WindowRect{9, 9, 9, 9}));
        EXPECT_FLOAT_EQ(s.desk_list_height, 150);
        EXPECT_EQ(s.market_rect, (WindowRect{40, 50, 600, 700}));
        EXPECT_EQ(s.prism_settings_rect, (WindowRect{14, 14, 14, 14}));
        c.check(s);
    }
}

// A state whose members differ from what the damaged files below hold.
AppState Previous()
{
    AppState s;
    s.active_tab = 4;
    s.selected_strategy = "kept";
    s.pane_ratios = {0.6f, 0.4f};
    s.rect_list = {{7, 7, 7, 7}};
    s.market_rect = {1, 1, 1, 1};
    s.active_account = 2;
    s.ui_scale = 1.25f;
    return s;
}

// A file of an older version is read number by number, as the program that wrote
// it laid it out: a number that does not read zeroes its member and ends the
// reading. The active account is the last number: it is taken only from a file
// whose every number read, so a failure never makes account 0 (or another
// number of the file) the active one.
TEST(AppStateFile, OlderVersionsReadNumberByNumber)
{
    const std::string head = "5\nold header\nold header\n";
    const std::vector<ReadCase> cases = {
        {"a bad number zeroes that member, keeps later ones, but resets tab and rectangles",
         head + "500\nwide\n0.5 0.5 1\nname\n0\n",
         [](const AppState& s) {
             EXPECT_DOUBLE_EQ(s.chart_span, 500);
             EXPECT_EQ(s.ob_width, 0.0f);
             EXPECT_FLOAT_EQ(s.pane_ratios[0], 0.6f);
             EXPECT_EQ(s.active_tab, 0);
             EXPECT_EQ(s.selected_strategy, "kept");
             EXPECT_TRUE(s.rect_list.empty());
             EXPECT_EQ(s.active_account, -1);
             EXPECT_FLOAT_EQ(s.ui_scale, 1.25f);
         }},
        {"a bad number inside a rectangle", head + "0 0 0.5 0.5 1\nx\n0\n1 2 3 4\n1 2 3 4\n120\n10 20 oops 40\n",
         [](const AppState& s) {
             EXPECT_EQ(s.active_tab, 1);
             EXPECT_EQ(s.selected_strategy, "x");
             EXPECT_TRUE(s.rect_list.empty());
             EXPECT_EQ(s.market_rect, kUnsetRect); // no positive size: the default placement
             EXPECT_EQ(s.active_account, -1);
         }},
        {"an account that does not read", head + "0 0 0.5 0.5 1\nx\n0\n1 1 1 1\n1 1 1 1\n120\n" +
                                              "1 1 1 1\n1 1 1 1\n1 1 1 1\n1 1 1 1\n1 1 1 1\nx\n",
         [](const AppState& s) {
             EXPECT_FLOAT_EQ(s.desk_list_height, 120); // read up to it
             EXPECT_EQ(s.active_account, -1);          // not the 0 a failed read leaves
         }},
        {"a huge rectangle count is damage, not an allocation", head + "0 0 0.5 0.5 1\nx\n2000000000\n1 2 3 4\n",
         [](const AppState& s) {
             EXPECT_EQ(s.active_tab, 1);
             EXPECT_TRUE(s.rect_list.empty());
             EXPECT_EQ(s.market_rect, (WindowRect{1, 1, 1, 1}));
         }},
        {"a negative rectangle count is damage", head + "0 0 0.5 0.5 1\nx\n-1\n1 2 3 4\n",
         [](const AppState& s) { EXPECT_TRUE(s.rect_list.empty()); }},
        {"a file that ends early keeps what it did not reach", head + "-5 250 0.5 0.5 1\n",
         [](const AppState& s) {
             EXPECT_DOUBLE_EQ(s.chart_span, 0); // negative span reads as 0
             EXPECT_FLOAT_EQ(s.ob_width, 250);
             EXPECT_EQ(s.active_tab, 1);
             EXPECT_EQ(s.selected_strategy, "kept");
             EXPECT_TRUE(s.rect_list.empty());
             EXPECT_EQ(s.active_account, -1);
         }},
        {"an empty file is version 0: tab 0, scale 1", "",
         [](const AppState& s) {
             EXPECT_EQ(s.active_tab, 0);
             EXPECT_FLOAT_EQ(s.ui_scale, 1.0f); // version 0: no scale in the file
             EXPECT_EQ(s.active_account, 2);    // nothing in it to read
         }},
        {"nan is not a number", head + "nan 250\n",
         [](const AppState& s) {
             EXPECT_DOUBLE_EQ(s.chart_span, 0);
             EXPECT_FLOAT_EQ(s.ob_width, -1);
         }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppState s = Previous();
        AppStateFromText(c.text, s);
        c.check(s);
    }
}

// The text with its `line`-th line (1-based) replaced by `bad`.
std::string WithLine(const std::string& good, int line, const std::string& bad)
{
    std::string text;
    int at = 1;
    for (size_t from = 0; from < good.size(); ++at) {
        const size_t end = good.find('\n', from);
        text += (at == line ? bad : good.substr(from, end - from)) + "\n";
        from = end + 1;
    }
    return text;
}

struct BadLine {
    const char* name;
    int line; // 1-based line of the good file replaced by `bad`
    std::string bad;
    std::function<void(AppState&, const AppState&)> refused; // the expected state's members that keep the values before
};

// Reads `good` with each bad line in turn: only that line's value is refused (it
// keeps the value it had), every other line is read, and the one problem names
// the line.
void ExpectOnlyTheBadLineRefused(const std::string& good, const std::vector<BadLine>& cases)
{
    AppState before = Previous();
    before.ui_scale = 1.0f; // the running scale: a damaged file's is not taken
    for (const BadLine& c : cases) {
        SCOPED_TRACE(c.name);
        AppState expected = SampleState();
        c.refused(expected, before);
        AppState read = before;
        AppStateReadReport report;
        AppStateFromText(WithLine(good, c.line, c.bad), read, &report);
        EXPECT_EQ(AppStateToText(read, 1.0f), AppStateToText(expected, 1.0f));
        EXPECT_FLOAT_EQ(read.ui_scale, expected.ui_scale);
        ASSERT_EQ(report.problems.size(), 1u);
        EXPECT_EQ(report.problems[0].rfind("line " + std::to_string(c.line) + " (", 0), 0u) << report.problems[0];
    }
    AppStateReadReport clean;
    AppState read;
    AppStateFromText(good, read, &clean);
    EXPECT_FALSE(clean.damaged());
}

// The program's file with one line damaged; a value its field cannot hold (a
// fraction for a width in pixels, a pixel count for a pane's share) is damage too.
TEST(AppStateFile, ABadLineRefusesOnlyItsOwnValue)
{
    const auto nothing = [](AppState&, const AppState&) {};
    ExpectOnlyTheBadLineRefused(
        AppStateToText(SampleState(), 1.0f),
        {
            {"the version", 1, "garbage", nothing},
            {"the time span", 2, "chart_span x", [](AppState& s, const AppState& b) { s.chart_span = b.chart_span; }},
            {"a number out of range", 3, "ob_width 1e999", [](AppState& s, const AppState& b) { s.ob_width = b.ob_width; }},
            {"a fraction for the order book's width", 3, "ob_width 0.75",
             [](AppState& s, const AppState& b) { s.ob_width = b.ob_width; }},
            {"a pixel count for the price pane's share", 4, "price_pane 312",
             [](AppState& s, const AppState& b) { s.pane_ratios[0] = b.pane_ratios[0]; }},
            {"a whole chart for the volume pane", 5, "volume_pane 1",
             [](AppState& s, const AppState& b) { s.pane_ratios[1] = b.pane_ratios[1]; }},
            {"a tab the side bar does not have", 6, "active_tab 6",
             [](AppState& s, const AppState& b) { s.active_tab = b.active_tab; }},
            {"a title of 2,000 bytes", 7, "selected_strategy " + std::string(2000, 'T'),
             [](AppState& s, const AppState& b) { s.selected_strategy = b.selected_strategy; }},
            {"the rectangle count (the indexes tell it)", 8, "rect_list many", nothing},
            {"a rectangle of the list", 9, "rect_list.0 1 2 three 4", [](AppState& s, const AppState&) {
                 s.rect_list[0] = kUnsetRect;
             }},
            {"a window rectangle with three numbers", 11, "settings_rect 100 200 300",
             [](AppState& s, const AppState& b) { s.settings_rect = b.settings_rect; }},
            {"an over-long rectangle line", 14, "market_rect 40 50" + std::string(300, ' ') + "60 70",
             [](AppState& s, const AppState& b) { s.market_rect = b.market_rect; }},
            {"a fraction for the desk's list height", 13, "desk_list_height 0.3",
             [](AppState& s, const AppState& b) { s.desk_list_height = b.desk_list_height; }},
            // Its line does not read: no account is made active.
            {"the active account", 20, "active_account x", [](AppState& s, const AppState&) { s.active_account = -1; }},
            // The account's own line reads; the damaged file's scale is not taken.
            {"the scale", 21, "ui_scale x", nothing},
        });
}

// Each line of the program's file names its field: a line is taken for that field
// only, wherever it stands; a line repeated alike costs nothing; two lines that
// give one field different values cost that field (the notice names it); a line of
// no field is left out.
TEST(AppStateFile, AKeyedLineIsTakenOnlyForItsField)
{
    const std::string good = AppStateToText(SampleState(), 1.0f);
    const std::vector<std::string> lines = LinesOf(good);
    auto without = [&](std::function<bool(const std::string&)> drop, std::vector<std::string> add) {
        std::string text;
        for (const std::string& line : lines)
            if (!line.empty() && !drop(line))
                text += line + "\n";
        for (const std::string& line : add)
            text += line + "\n";
        return text;
    };
    auto key = [](std::string k) { return [k](const std::string& line) { return line.rfind(k, 0) == 0; }; };
    std::string reversed = "14\n";
    for (size_t i = lines.size(); i-- > 1;)
        if (!lines[i].empty())
            reversed += lines[i] + "\n";
    std::string crlf;
    for (const std::string& line : lines)
        if (!line.empty())
            crlf += line + "\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::function<void(AppState&, const AppState&)> refused; // members that keep the values before
        std::string problem;                                     // the first one said; "": none
    };
    const auto nothing = [](AppState&, const AppState&) {};
    const std::vector<Case> cases = {
        {"lines in another order", reversed, nothing, ""},
        {"line ends of another system", crlf, nothing, ""},
        {"a line repeated", good + "prism_rect 0 60 420 380\n", nothing, "line 22 repeats line 17; it was left out"},
        {"two values for the price pane", good + "price_pane 0.5\n",
         [](AppState& s, const AppState& b) { s.pane_ratios[0] = b.pane_ratios[0]; },
         "the price pane's height: line 4 and line 22 give it two values; neither was used"},
        {"two active accounts", good + "active_account 0\n", [](AppState& s, const AppState&) { s.active_account = -1; },
         "the active account: line 20 and line 22 give it two values; neither was used"},
        {"the version line lost", good.substr(3), nothing, "the version: its line was lost (line 1)"},
        {"a line of no field", good + "zoom 3\n", nothing, "line 22 does not belong to the layout; it was left out"},
        {"a stored rectangle past their number", without(key("rect_list"), {"rect_list 1", "rect_list.1 9 9 9 9"}),
         [](AppState& s, const AppState&) { s.rect_list = {kUnsetRect}; },
         "line 20 (a stored rectangle) is past their number; it was left out"},
        {"the count of stored rectangles lost", without(key("rect_list"), {"rect_list.1 -1 -1 -1 -1", "rect_list.0 1 2 3 4"}),
         nothing, "the number of stored rectangles: its line was lost"},
        {"the desk's place lost", without(key("desk_rect"), {}),
         [](AppState& s, const AppState& b) { s.desk_rect = b.desk_rect; }, "the TRADING DESK's place: its line was lost"},
    };
    AppState before = Previous();
    before.ui_scale = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState expected = SampleState();
        c.refused(expected, before);
        AppState read = before;
        AppStateReadReport report;
        AppStateFromText(c.text, read, &report);
        EXPECT_EQ(AppStateToText(read, 1.0f), AppStateToText(expected, 1.0f)) << c.text;
        if (c.problem.empty()) {
            EXPECT_FALSE(report.damaged()) << report.problems.front();
        } else {
            ASSERT_TRUE(report.damaged());
            EXPECT_EQ(report.problems.front(), c.problem);
        }
    }
}

// The same for a file of version 13, which holds values by their place only.
TEST(AppStateFile, ABadLineOfAnOlderFileRefusesOnlyItsOwnValue)
{
    const auto nothing = [](AppState&, const AppState&) {};
    ExpectOnlyTheBadLineRefused(
        AppStateV13Text(SampleState(), 1.0f),
        {
            {"the version", 1, "garbage", nothing},
            {"the time span", 2, "x", [](AppState& s, const AppState& b) { s.chart_span = b.chart_span; }},
            {"a number out of range", 3, "1e999", [](AppState& s, const AppState& b) { s.ob_width = b.ob_width; }},
            {"a title of 2,000 bytes", 7, std::string(2000, 'T'),
             [](AppState& s, const AppState& b) { s.selected_strategy = b.selected_strategy; }},
            {"the rectangle count (the lines tell it)", 8, "many", nothing},
            {"a rectangle of the list", 9, "1 2 three 4", [](AppState& s, const AppState&) { s.rect_list[0] = kUnsetRect; }},
            {"a window rectangle with three numbers", 11, "100 200 300",
             [](AppState& s, const AppState& b) { s.settings_rect = b.settings_rect; }},
            {"an over-long rectangle line", 14, "40 50" + std::string(300, ' ') + "60 70",
             [](AppState& s, const AppState& b) { s.market_rect = b.market_rect; }},
            // Its line does not read whole: no account is made active.
            {"the active account", 20, "x 1", [](AppState& s, const AppState&) { s.active_account = -1; }},
            {"the scale", 20, "1 x", [](AppState& s, const AppState&) { s.active_account = -1; }},
        });
}

// A user's layout: every value differs from every other, so a value read into
// the wrong field shows. Accounts: 0 "paper" (the active one), 1 "alpha", 2 "gamma".
AppState UsersLayout()
{
    AppState s;
    s.chart_span = 86400;
    s.ob_width = 310.5f;
    s.pane_ratios = {0.7f, 0.3f};
    s.active_tab = 0;
    s.selected_strategy = "Grid bot";
    s.settings_rect = {1, 2, 300, 400}; // cut short to "1 2", it reads like a last line naming alpha
    s.desk_rect = {1200, 60, 520, 700};
    s.desk_list_height = 150;
    s.market_rect = {48, 60, 1100, 650};
    s.portfolio_rect = {60, 70, 900, 600};
    s.order_history_rect = {80, 90, 700, 500};
    s.prism_rect = {50, 61, 800, 601};
    s.prism_settings_rect = {900, 62, 400, 602};
    s.active_account = 0;
    return s;
}


// What a damaged line costs: members that keep their defaults.
using Loss = std::function<void(AppState&)>;
const Loss kNothing = [](AppState&) {};
const Loss kHeadNumbers = [](AppState& e) { // the chart span to the tab: one number a line each
    const AppState d;
    e.chart_span = d.chart_span;
    e.ob_width = d.ob_width;
    e.pane_ratios = d.pane_ratios;
    e.active_tab = d.active_tab;
};
const Loss kSpanAndWidth = [](AppState& e) { // two numbers that read as either
    e.chart_span = AppState{}.chart_span;
    e.ob_width = AppState{}.ob_width;
};
const Loss kWindowRun = [](AppState& e) { // the six window places after the list height
    e.market_rect = e.portfolio_rect = e.order_history_rect = kUnsetRect;
    e.prism_rect = e.prism_settings_rect = e.spare_rect = kUnsetRect;
};

// A layout with no window placed yet (a first start): every place is the unset line.
AppState BareLayout()
{
    AppState s;
    s.chart_span = 3600;
    s.ob_width = 320;
    s.pane_ratios = {0.68f, 0.32f};
    s.active_tab = 1;
    s.desk_list_height = 126;
    s.active_account = 0;
    return s;
}

// A layout holding stored rectangles (an earlier program's): they read like the
// window places after them.
AppState ListedLayout()
{
    AppState s = UsersLayout();
    s.rect_list = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    return s;
}

// Each field of the file that holds a value of its own, with its value as the file
// writes it.
std::vector<std::pair<std::string, std::string>> FieldValues(const AppState& s)
{
    auto text = [](auto v) {
        std::ostringstream out;
        out << v;
        return out.str();
    };
    auto rect = [&](const WindowRect& r) { return text(r[0]) + " " + text(r[1]) + " " + text(r[2]) + " " + text(r[3]); };
    return {{"the chart span", text(s.chart_span)},     {"the order book width", text(s.ob_width)},
            {"the price pane", text(s.pane_ratios[0])}, {"the volume pane", text(s.pane_ratios[1])},
            {"the tab", text(s.active_tab)},            {"the selected strategy", s.selected_strategy},
            {"the ACCOUNTS place", rect(s.settings_rect)}, {"the desk's place", rect(s.desk_rect)},
            {"the desk's list height", text(s.desk_list_height)}, {"the Market Chart place", rect(s.market_rect)},
            {"the PORTFOLIO place", rect(s.portfolio_rect)}, {"the ORDER HISTORY place", rect(s.order_history_rect)},
            {"the SIGNALS place", rect(s.prism_rect)},   {"the PRISM SETTINGS place", rect(s.prism_settings_rect)},
            {"the AI panel's place", rect(s.spare_rect)}, {"the active account", text(s.active_account)}};
}

// The fields of `read` that hold neither their own value in `layout` nor what they
// held before the read (`before`): a value moved in from another field.
std::string ForeignValues(const AppState& read, const AppState& layout, const AppState& before)
{
    const auto got = FieldValues(read), own = FieldValues(layout), kept = FieldValues(before);
    std::string foreign;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].second != own[i].second && got[i].second != kept[i].second)
            foreign += got[i].first + " holds \"" + got[i].second + "\"; ";
    }
    return foreign;
}

// An app_state.txt of version 13 (the program's before this one) with one line
// lost, doubled, blank or wrong, or two lines lost, or a line lost and another
// doubled or a blank one added: after a start (load, then the start-up's scale of
// 1.0) and a close (save), and read again, the layout holds every value whose
// place the lines still tell and the defaults for the rest; no value lands in
// another field, the stored places are never rescaled, and the active account is
// the file's or none, never another.
TEST(AppStateDamage, AStartAndACloseKeepWhatTheLinesOfAnOlderFileTell)
{
    ASSERT_EQ(LinesOf(AppStateV13Text(UsersLayout(), 1.0f)).size(), 18u);
    using Edit = std::function<void(std::vector<std::string>&)>;
    auto lose = [](size_t line) { return Edit([line](auto& l) { l.erase(l.begin() + (line - 1)); }); };
    auto twice = [](size_t line) { return Edit([line](auto& l) { l.insert(l.begin() + (line - 1), l[line - 1]); }); };
    auto blank_after = [](size_t line) { return Edit([line](auto& l) { l.insert(l.begin() + line, ""); }); };
    auto last_line = [](std::string text) { return Edit([text](auto& l) { l.back() = text; }); };
    struct Case {
        std::string name;
        Edit edit;
        Loss loss;
        int account; // after the start
        std::optional<int> named; // the account the notice names; nothing when it is not withheld or not known
        std::function<AppState()> layout = UsersLayout;
    };
    // Two edits, the second on the lines the first left (numbered as they are then).
    auto both = [](Edit first, Edit second) { return Edit([=](auto& l) { first(l); second(l); }); };
    const std::optional<int> kUnnamed;
    std::vector<Case> cases = {
        {"line 1 lost (the version)", lose(1), kNothing, 0, {}},
        // A width and a span both read as either; the panes' shares as neither.
        {"line 2 lost (the chart span)", lose(2), kSpanAndWidth, 0, {}},
        {"line 3 lost (the order book width)", lose(3), kSpanAndWidth, 0, {}},
        {"line 4 lost (a pane)", lose(4),
         [](AppState& e) { e.pane_ratios = AppState{}.pane_ratios; e.active_tab = 0; }, 0, {}},
        {"line 5 lost (a pane)", lose(5),
         [](AppState& e) { e.pane_ratios = AppState{}.pane_ratios; e.active_tab = 0; }, 0, {}},
        {"line 6 lost (the tab)", lose(6), [](AppState& e) { e.active_tab = 0; }, 0, {}},
        {"line 7 lost (the selected strategy)", lose(7),
         [](AppState& e) { e.selected_strategy.clear(); e.active_tab = 0; }, 0, {}},
        {"line 8 lost (the rectangle count)", lose(8), kNothing, 0, {}},
        {"line 9 lost (the ACCOUNTS place)", lose(9),
         [](AppState& e) { e.settings_rect = e.desk_rect = kUnsetRect; }, 0, {}},
        {"line 10 lost (the desk's place)", lose(10),
         [](AppState& e) { e.settings_rect = e.desk_rect = kUnsetRect; }, 0, {}},
        {"line 11 lost (the desk's list height)", lose(11),
         [](AppState& e) { e.desk_list_height = AppState{}.desk_list_height; }, 0, {}},
        {"line 18 lost (the last line)", lose(18), kNothing, -1, kUnnamed},
        {"a window place doubled", twice(12), kNothing, 0, {}},
        {"the title doubled", twice(7), kNothing, 0, {}},
        {"the last line doubled", twice(18), kNothing, 0, {}},
        {"a blank line after line 1", blank_after(1), kNothing, 0, {}},
        {"a blank line after the tab", blank_after(6), kNothing, 0, {}},
        {"a blank line among the window places", blank_after(13), kNothing, 0, {}},
        {"the scale 0", last_line("0 0"), kNothing, -1, 0},
        {"the scale 100", last_line("0 100"), kNothing, -1, 0},
        {"the scale 6", last_line("0 6"), kNothing, -1, 0},
        {"the scale not a number", last_line("0 x"), kNothing, -1, 0},
        {"the account not a number", last_line("x 1"), kNothing, -1, kUnnamed},
        // Two lines lost above the rectangle count: the count line is not where it
        // belongs, and the desk's list height must not be taken for it.
        {"lines 3 and 4 lost (the order book width and the price pane)", both(lose(4), lose(3)), kHeadNumbers, 0, {}},
        {"lines 3 and 4 lost, no window placed yet", both(lose(4), lose(3)),
         [](AppState& e) {
             kSpanAndWidth(e);
             e.pane_ratios = AppState{}.pane_ratios;
         },
         0, {}, BareLayout},
        // A title may be any text: the lines near it may each be it.
        {"lines 6 and 7 lost (the tab and the selected strategy)", both(lose(7), lose(6)),
         [](AppState& e) {
             e.selected_strategy.clear();
             e.active_tab = 0;
             e.pane_ratios = AppState{}.pane_ratios;
             e.settings_rect = e.desk_rect = kUnsetRect;
         },
         0, {}},
        // In the window run: a line lost there and a blank or doubled line further
        // down read like one line damaged in place, and like the shift they are.
        {"line 12 lost, a blank line after line 16", both(blank_after(16), lose(12)), kWindowRun, 0, {}},
        {"line 13 lost, a blank line after line 15", both(blank_after(15), lose(13)), kWindowRun, 0, {}},
        // The count line against the lines: with the last stored rectangle and the
        // desk's place lost, the lines read like a list one shorter whose count line
        // is wrong, and the places of the list's end moved one window on.
        {"the last stored rectangle and the desk's place lost", both(lose(13), lose(11)),
         [](AppState& e) {
             e.rect_list.assign(e.rect_list.size(), kUnsetRect);
             e.settings_rect = e.desk_rect = kUnsetRect;
             e.selected_strategy.clear();
         },
         0, {}, ListedLayout},
    };
    for (size_t line = 12; line <= 17; ++line)
        cases.push_back({"line " + std::to_string(line) + " lost (a window place)", lose(line), kWindowRun, 0, {}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = LinesOf(AppStateV13Text(c.layout(), 1.0f));
        c.edit(lines);
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        TempDir dir;
        dir.write("app_state.txt", text);
        const std::string path = dir.file("app_state.txt");

        testing::internal::CaptureStderr();
        AppState started;
        AppStateFileDamage damage;
        ASSERT_TRUE(LoadAppStateFrom(path, started, &damage));
        AdjustAppStateToScale(started, 1.0f);
        EXPECT_EQ(started.active_account, c.account);
        ASSERT_TRUE(SaveAppStateOver(path, started, 1.0f, damage)); // the close
        AppState restarted;
        AppStateFileDamage again;
        ASSERT_TRUE(LoadAppStateFrom(path, restarted, &again));
        testing::internal::GetCapturedStderr();

        EXPECT_TRUE(damage.damaged);
        EXPECT_FALSE(damage.kept_copy.empty());
        EXPECT_EQ(dir.read(std::filesystem::path(damage.kept_copy).filename().string()), text); // kept as it was
        EXPECT_FALSE(again.damaged) << again.problem;
        EXPECT_EQ(ForeignValues(started, c.layout(), AppState{}), "");
        AppState expected = c.layout();
        c.loss(expected);
        expected.active_account = c.account;
        EXPECT_EQ(AppStateToText(restarted, 1.0f), AppStateToText(expected, 1.0f)) << "read from:\n" << text;
        EXPECT_EQ(damage.account.withheld, c.account == -1);
        EXPECT_EQ(damage.account.named, c.named);
    }
}

// Layouts as users leave them, their fields sharing values by chance: panes at
// 0.5 / 0.5, neighbouring windows at one place, a chart span equal to the order
// book's width, a title that reads as a number or a place, unset windows, stored
// rectangles or none.
std::vector<AppState> LayoutsAlike(size_t count)
{
    std::mt19937 random(20251216);
    auto pick = [&random](const auto& pool) { return pool[random() % pool.size()]; };
    const std::vector<double> spans = {0, 1, 3, 300, 310, 3600, 86400};
    const std::vector<float> widths = {-1, 1, 3, 300, 310, 3600};
    const std::vector<std::array<float, 2>> panes = {{0.75f, 0.25f}, {0.5f, 0.5f}, {0.7f, 0.3f}, {0.25f, 0.75f},
                                                     {0.94f, 0.06f}};
    const std::vector<std::string> titles = {"", "Grid bot", "3", "0", "0.5", "310", "1 2 300 400", "-1 -1 -1 -1",
                                             "0 1", "300"};
    const std::vector<WindowRect> places = {kUnsetRect, {1, 2, 300, 400}, {60, 70, 900, 600}, {48, 60, 1100, 650}};
    const std::vector<std::vector<WindowRect>> lists = {{}, {}, {{1, 2, 300, 400}}, {kUnsetRect, {60, 70, 900, 600}}};
    const std::vector<float> heights = {120, 150, 300, 310, 3};
    std::vector<AppState> layouts;
    for (size_t i = 0; i < count; ++i) {
        AppState s;
        s.chart_span = pick(spans);
        s.ob_width = pick(widths);
        s.pane_ratios = pick(panes);
        s.active_tab = static_cast<int>(random() % kTabCount);
        s.selected_strategy = pick(titles);
        s.rect_list = pick(lists);
        for (WindowRect* r : {&s.settings_rect, &s.desk_rect, &s.market_rect, &s.portfolio_rect, &s.order_history_rect,
                              &s.prism_rect, &s.prism_settings_rect, &s.spare_rect})
            *r = pick(places);
        s.desk_list_height = pick(heights);
        s.active_account = static_cast<int>(random() % 4) - 1;
        layouts.push_back(s);
    }
    return layouts;
}

using LineEdit = std::function<void(std::vector<std::string>&)>;

// A line lost, doubled, a blank line added after it, and (`stray_numbers`) a line
// "1" added after it: for each line.
std::vector<std::pair<std::string, LineEdit>> OneLineEdits(size_t lines, bool stray_numbers)
{
    std::vector<std::pair<std::string, LineEdit>> edits;
    for (size_t line = 0; line < lines; ++line) {
        const std::string at = std::to_string(line + 1);
        edits.emplace_back("lose " + at, [line](auto& l) { if (line < l.size()) l.erase(l.begin() + line); });
        edits.emplace_back("double " + at, [line](auto& l) { if (line < l.size()) l.insert(l.begin() + line, l[line]); });
        edits.emplace_back("blank after " + at, [line](auto& l) { l.insert(l.begin() + std::min(line + 1, l.size()), ""); });
        if (stray_numbers)
            edits.emplace_back("1 after " + at, [line](auto& l) { l.insert(l.begin() + std::min(line + 1, l.size()), "1"); });
    }
    return edits;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

struct DamageCount {
    size_t one_line = 0, two_lines = 0;
    size_t moved_one = 0, moved_two = 0; // reads where a field holds another field's value
    size_t read_as_whole = 0;            // of them, files that read as one their writer could have written
    size_t moved() const { return moved_one + moved_two; }
};

// Every one-line edit and `pairs` two-line edits of each layout's file (written by
// `writer`), read: the active account is the file's or none; a damaged file's
// scale is never applied; a field holds its own value or the one it had (the
// default), never another field's, unless (`older`) the file names no field and
// two edits meet (then only counted); and a file with lines lost or added is said
// to be damaged, unless (`older`) it reads as a file its writer could have
// written with the values it took, which no reader can tell from a whole one.
DamageCount Damage(const std::vector<AppState>& layouts, const std::function<std::string(const AppState&)>& writer,
                   size_t pairs, bool older)
{
    DamageCount count;
    std::mt19937 random(7);
    for (const AppState& layout : layouts) {
        const std::vector<std::string> good = LinesOf(writer(layout));
        const auto edits = OneLineEdits(good.size(), !older);
        std::vector<std::pair<size_t, size_t>> tried; // edits.size() as second: none
        for (size_t e = 0; e < edits.size(); ++e)
            tried.emplace_back(e, edits.size());
        for (size_t p = 0; p < pairs; ++p)
            tried.emplace_back(random() % edits.size(), random() % edits.size());
        for (const auto& [first, second] : tried) {
            std::vector<std::string> lines = good;
            edits[first].second(lines);
            if (second < edits.size())
                edits[second].second(lines);
            (second < edits.size() ? count.two_lines : count.one_line)++;
            const std::string text = Joined(lines);
            AppState read;
            read.ui_scale = 1.25f;
            AppStateReadReport report;
            AppStateFromText(text, read, &report);
            const std::string what = edits[first].first + (second < edits.size() ? ", " + edits[second].first : "");
            const bool as_written = !report.damaged() && writer(read) == text;
            if (!ForeignValues(read, layout, AppState{}).empty()) {
                (second < edits.size() ? count.moved_two : count.moved_one)++;
                count.read_as_whole += as_written ? 1 : 0;
                EXPECT_TRUE(older && second < edits.size())
                    << what << ": " << ForeignValues(read, layout, AppState{}) << "\n" << text;
            }
            EXPECT_TRUE(read.active_account == layout.active_account || read.active_account == -1) << what;
            while (!lines.empty() && lines.back().empty())
                lines.pop_back(); // blank lines at the end hold nothing
            if (lines.size() != good.size() && !(older && as_written)) {
                EXPECT_TRUE(report.damaged()) << what << "\n" << text;
            }
            if (report.damaged()) {
                EXPECT_FLOAT_EQ(read.ui_scale, 1.25f) << what;
            }
        }
    }
    return count;
}

// What the program writes reads back as written, whatever values its fields share
// (two panes at 0.5, two neighbouring windows at one place, the chart span equal to
// the order book's width, tab 3 with a strategy named "3"); so does a file of
// version 13 holding such values. Neither is taken for a damaged file, so neither
// is kept aside or said in a notice, and every save after reads back.
TEST(AppStateFile, FieldsAlikeReadBackAsWritten)
{
    struct Case {
        const char* name;
        std::function<void(AppState&)> set;
    };
    const std::vector<Case> cases = {
        {"the panes at 0.5 / 0.5", [](AppState& s) { s.pane_ratios = {0.5f, 0.5f}; }},
        {"two neighbouring windows at one place",
         [](AppState& s) { s.portfolio_rect = s.order_history_rect = {60, 70, 900, 600}; }},
        {"the chart span equal to the order book's width", [](AppState& s) { s.chart_span = s.ob_width = 310; }},
        {"tab 3 with a strategy named 3", [](AppState& s) { s.active_tab = 3; s.selected_strategy = "3"; }},
        {"a title that reads as the place after it",
         [](AppState& s) { s.selected_strategy = "1 2 3 4"; s.rect_list = {{1, 2, 3, 4}}; }},
        {"all of them",
         [](AppState& s) {
             s.pane_ratios = {0.5f, 0.5f};
             s.portfolio_rect = s.order_history_rect = s.prism_rect = {60, 70, 900, 600};
             s.chart_span = s.ob_width = s.desk_list_height = 310;
             s.active_tab = 3;
             s.selected_strategy = "3";
         }},
    };
    std::vector<std::pair<std::string, AppState>> layouts;
    for (const Case& c : cases) {
        AppState s = UsersLayout();
        c.set(s);
        layouts.emplace_back(c.name, s);
    }
    for (const AppState& s : LayoutsAlike(60))
        layouts.emplace_back("a layout whose fields share values", s);
    for (const auto& [name, layout] : layouts) {
        for (const bool older : {false, true}) {
            SCOPED_TRACE(name + (older ? ", version 13" : ""));
            const std::string text = older ? AppStateV13Text(layout, 2.0f) : AppStateToText(layout, 2.0f);
            AppState read = Previous();
            AppStateReadReport report;
            AppStateFromText(text, read, &report);
            EXPECT_FALSE(report.damaged()) << (report.damaged() ? report.problems.front() : "") << "\n" << text;
            EXPECT_EQ(AppStateToText(read, 2.0f), AppStateToText(layout, 2.0f));
            EXPECT_FLOAT_EQ(read.ui_scale, 2.0f);
            EXPECT_TRUE(AppStateTextReadsBack(AppStateToText(read, 2.0f)));
        }
    }
    // Saved and loaded as the program does: no copy kept aside, nothing refused.
    TempDir dir;
    const std::string path = dir.file("app_state.txt");
    AppState all = layouts[cases.size() - 1].second;
    bool refused = true;
    ASSERT_TRUE(SaveAppStateTo(path, all, 1.0f, &refused));
    EXPECT_FALSE(refused);
    AppState loaded;
    AppStateFileDamage damage;
    ASSERT_TRUE(LoadAppStateFrom(path, loaded, &damage));
    EXPECT_FALSE(damage.damaged) << damage.problem;
    EXPECT_EQ(AppStateToText(loaded, 1.0f), dir.read("app_state.txt"));
}

// The program's file, in a few thousand one- and two-line damages (a line lost,
// doubled, or a blank line or a stray number added) over layouts whose fields share
// values: no field ever takes another field's value.
TEST(AppStateDamage, NoOneOrTwoLineEditMovesAValueIntoAnotherField)
{
    const std::vector<AppState> layouts = LayoutsAlike(60);
    const DamageCount count =
        Damage(layouts, [](const AppState& s) { return AppStateToText(s, 2.0f); }, 70, false);
    std::cout << "one-line damages: " << count.one_line << ", two-line damages: " << count.two_lines
              << "; reads with a value in another field: " << count.moved_one << " and " << count.moved_two << "\n";
    EXPECT_EQ(count.moved(), 0u);
}

// A file of version 13 names no field. One line lost, doubled or added blank never
// moves a value; two may, where they meet: a line lost and one doubled among
// fields of one kind leave a file that reads as whole, values one field on, which
// nothing can tell from one its writer wrote, and two lines lost around the title
// (which may be any text) can leave another line in its place. (A stray line of
// the same kind as its neighbours' can be any of them.)
TEST(AppStateDamage, AnOlderFileMovesNoValueForOneDamagedLine)
{
    const std::vector<AppState> layouts = LayoutsAlike(60);
    const DamageCount count =
        Damage(layouts, [](const AppState& s) { return AppStateV13Text(s, 2.0f); }, 70, true);
    std::cout << "version 13: one-line damages: " << count.one_line << ", two-line damages: " << count.two_lines
              << "; reads with a value in another field: " << count.moved_one << " and " << count.moved_two
              << " (of them files that read as whole: " << count.read_as_whole << ")\n";
}

// A file cut short anywhere (a full disk, a crash of the disk, not of the
// program's atomic write) never makes another account active: its final line,
// without its line end, may be any line cut short.
TEST(AppStateDamage, AFileCutShortNeverNamesAnotherAccount)
{
    const std::string good = AppStateToText(UsersLayout(), 1.0f);
    for (size_t cut = 1; cut < good.size(); ++cut) {
        SCOPED_TRACE(good.substr(0, cut));
        AppState read;
        AppStateReadReport report;
        AppStateFromText(good.substr(0, cut), read, &report);
        EXPECT_TRUE(read.active_account == -1 || read.active_account == 0) << read.active_account;
        EXPECT_TRUE(!report.account.named || *report.account.named <= 0) << *report.account.named;
    }
}

// A lost line is said and costs only its value: the desk's list height deleted,
// the account stays.
TEST(AppStateDamage, ALostLineIsSaidAndCostsOnlyItsValue)
{
    std::vector<std::string> lines = LinesOf(AppStateToText(UsersLayout(), 1.0f));
    lines.erase(lines.begin() + 10);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    AppState read;
    AppStateReadReport report;
    AppStateFromText(text, read, &report);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0], "the TRADING DESK's order list height: its line was lost");
    EXPECT_EQ(read.active_account, 0);
    EXPECT_EQ(read.market_rect, UsersLayout().market_rect);
}

// With the active account withheld, the notice names the account the file had
// active (or says it cannot tell), so the user chooses it rather than adds one.
TEST(AppStateDamage, TheNoticeSaysWhichAccountWasActive)
{
    std::vector<Account> accounts(3);
    accounts[0].name = "paper";
    accounts[1].name = "alpha";
    accounts[2].name = "gamma";
    AppStateFileDamage damage;
    damage.damaged = true;
    damage.problem = "line 18 (the UI scale) is 100, not a scale the layout can belong to";
    damage.kept_copy = "/x/app_state.txt.damaged-20250101T000000Z";
    damage.account = {.withheld = true, .named = 0};
    const std::string named = AppStateDamageText(damage, accounts);
    EXPECT_NE(named.find("it names \"paper\" (account 1 of 3)"), std::string::npos) << named;
    EXPECT_NE(named.find("Choose it in Settings"), std::string::npos) << named;

    damage.account = {.withheld = true, .named = std::nullopt};
    EXPECT_NE(AppStateDamageText(damage, accounts).find("does not tell which one was: choose one in Settings"),
              std::string::npos);
    damage.account = {.withheld = true, .named = 7}; // not in the list
    EXPECT_NE(AppStateDamageText(damage, accounts).find("choose one in Settings"), std::string::npos);
    for (const AppStateAccountFinding& silent : {AppStateAccountFinding{}, AppStateAccountFinding{true, -1}}) {
        damage.account = silent; // made active, or the file had none active
        EXPECT_EQ(AppStateDamageText(damage, accounts).find("account"), std::string::npos);
    }
    damage.account = {.withheld = true, .named = 0};
    EXPECT_EQ(AppStateDamageText(damage, {}).find("account"), std::string::npos); // no account to choose
}

// The damaged file is kept beside it, once however often it is read, and the
// notice names the copy; a damaged file not kept at the read is kept before the
// first save over it.
TEST(AppStateFile, ADamagedFileIsKeptAsideBeforeItIsWrittenOver)
{
    TempDir dir;
    const std::string path = dir.file("app_state.txt");
    std::string text = AppStateToText(SampleState(), 1.0f);
    text.replace(text.find("Grid  bot 2"), 11, std::string(2000, 'T'));
    dir.write("app_state.txt", text);

    testing::internal::CaptureStderr();
    AppState s;
    AppStateFileDamage damage;
    ASSERT_TRUE(LoadAppStateFrom(path, s, &damage));
    AppStateFileDamage again;
    AppState s2;
    ASSERT_TRUE(LoadAppStateFrom(path, s2, &again));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.active_account, 1); // the lines after the title are read
    EXPECT_EQ(s.spare_rect, SampleState().spare_rect);
    ASSERT_TRUE(damage.damaged);
    EXPECT_EQ(damage.problem, "line 7 (the selected strategy) is longer than 1024 bytes");
    EXPECT_EQ(again.kept_copy, damage.kept_copy); // one copy
    EXPECT_EQ(dir.read(std::filesystem::path(damage.kept_copy).filename().string()), text);
    const std::string kept_name = std::filesystem::path(damage.kept_copy).filename().string();
    EXPECT_NE(said.find(kept_name), std::string::npos) << said;
    const std::string notice = AppStateDamageText(damage, {});
    EXPECT_NE(notice.find("line 7"), std::string::npos) << notice;
    EXPECT_NE(notice.find(kept_name), std::string::npos) << notice;
    EXPECT_EQ(AppStateDamageText(AppStateFileDamage{}, {}), "");

    // Not kept at the read: kept now, before the save replaces it.
    std::filesystem::remove(damage.kept_copy);
    damage.kept_copy.clear();
    ASSERT_TRUE(SaveAppStateOver(path, s, 1.0f, damage));
    ASSERT_FALSE(damage.kept_copy.empty());
    EXPECT_EQ(dir.read(std::filesystem::path(damage.kept_copy).filename().string()), text);
    EXPECT_EQ(dir.read("app_state.txt"), AppStateToText(s, 1.0f));
}

// Every named window rectangle either is unset or has a positive size.
void ExpectPlaceableWindows(const AppState& s)
{
    for (const WindowRect& r : {s.settings_rect, s.desk_rect, s.market_rect, s.portfolio_rect, s.order_history_rect,
                                s.prism_rect, s.prism_settings_rect, s.spare_rect}) {
        if (r != kUnsetRect) {
            EXPECT_GT(r[2], 0.0f);
            EXPECT_GT(r[3], 0.0f);
        }
    }
}

// app_state.txt as a damaged disk or a hostile folder leaves it: the program
// reads what it can, never places a window from a broken rectangle, and what it
// saves afterwards always reads back (the active account included).
TEST(AppStateFile, HostileFilesTable)
{
    const std::string good = AppStateToText(SampleState(), 1.0f);
    struct Case {
        std::string name;
        std::function<void(TempDir&)> plant;
        int active_account; // after load, scale to 1.0, save and load again; -2: not checked
    };
    auto bytes = [](std::string content) { return [content](TempDir& d) { d.write("app_state.txt", content); }; };
    std::vector<Case> cases = {
        {"a good file", bytes(good), 1},
        {"random bytes", bytes(std::string("\x13\x88zz\n\xff\x00 12 -7e40\n\n", 17)), -1},
        {"a bad number first", bytes("13\nx\n" + good.substr(3)), -2},
        {"extreme values saved at a tiny scale",
         bytes("13\n0 3e38 0.7 0.3 0\nname\n1\n3e38 3e38 3e38 3e38\n3e38 1 3e38 3e38\n-1 -1 -1 -1\n3e38\n"
               "1 1 3e38 3e38\n-1 -1 -1 -1\n-1 -1 -1 -1\n-1 -1 -1 -1\n-1 -1 -1 -1\n-1 -1 -1 -1\n3 0.02\n"),
         -1}, // 0.02 is no scale a layout belongs to: its line does not make account 3 active
        {"a link at the temporary name",
         [&](TempDir& d) {
             d.write("app_state.txt", good);
             d.write("outside", "precious");
             std::filesystem::create_symlink(d.file("outside"), d.file("app_state.txt.tmp"));
         },
         1},
    };
    for (size_t cut = 1; cut < good.size(); cut += 3)
        cases.push_back({"cut after " + std::to_string(cut) + " bytes", bytes(good.substr(0, cut)), -2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.plant(dir);
        const std::string path = dir.file("app_state.txt");
        testing::internal::CaptureStderr();
        AppState s;
        LoadAppStateFrom(path, s);
        AdjustAppStateToScale(s, 1.0f);
        ExpectPlaceableWindows(s);
        ASSERT_TRUE(SaveAppStateTo(path, s, 1.0f));
        AppState back;
        ASSERT_TRUE(LoadAppStateFrom(path, back));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(AppStateToText(back, 1.0f), dir.read("app_state.txt"));
        EXPECT_EQ(back.active_account, s.active_account);
        if (c.active_account != -2) {
            EXPECT_EQ(back.active_account, c.active_account);
        }
        // However the file is cut, the active account is its own or none.
        EXPECT_TRUE(back.active_account == -1 || back.active_account == 1) << back.active_account;
        ExpectPlaceableWindows(back);
        if (std::filesystem::exists(dir.file("outside"))) {
            EXPECT_EQ(dir.read("outside"), "precious");
        }
    }
}

TEST(AppStateFile, WriterPutsOutOnlyWhatReadsBack)
{
    AppState s = SampleState();
    const float inf = std::numeric_limits<float>::infinity();
    s.chart_span = std::numeric_limits<double>::quiet_NaN();
    s.ob_width = inf;
    s.market_rect = {10, 10, inf, 300};
    s.desk_rect = {10, 10, 0, 300};    // no width: unset
    s.rect_list = {{1, 2, -inf, 4}};
    const std::string text = AppStateToText(s, inf);
    EXPECT_TRUE(AppStateTextReadsBack(text)) << text;
    AppState back;
    AppStateFromText(text, back);
    EXPECT_EQ(back.active_account, 1);
    EXPECT_EQ(back.market_rect, kUnsetRect);
    EXPECT_EQ(back.desk_rect, kUnsetRect);
    EXPECT_FLOAT_EQ(back.ob_width, -1.0f);
    EXPECT_FLOAT_EQ(back.ui_scale, 1.0f);
    EXPECT_FALSE(AppStateTextReadsBack("13\n1\n2\n"));
}

// Whatever the state holds (values no window makes, numbers at the edges of what a
// float holds, titles with line breaks or keys in them), the text written for it
// reads back as exactly itself: the save is never refused.
TEST(AppStateFile, EveryStateIsWrittenSoThatItReadsBack)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> numbers = {nan,    inf,        -inf,     0.0f,     -0.0f,      1e-45f,   1e-40f,
                                        1e-7f,  0.9999999f, 1.0f,     1.0000001f, 0.5f,     0.05f,    -1.0f,
                                        -5.0f,  310.5f,     3e38f,    std::numeric_limits<float>::max()};
    const std::vector<std::string> titles = {"", " ", "a\r", "two\nlines", "rect_list.0 1 2 3 4",
                                             "active_account 3", std::string(1024, 't'), std::string(1025, 't')};
    std::mt19937 random(42);
    auto any = [&]() { return numbers[random() % numbers.size()]; };
    auto any_rect = [&]() { return WindowRect{any(), any(), any(), any()}; };
    for (int i = 0; i < 2000; ++i) {
        AppState s;
        s.chart_span = (random() % 2) ? static_cast<double>(any()) : std::numeric_limits<double>::denorm_min();
        s.ob_width = any();
        s.pane_ratios = {any(), any()};
        s.active_tab = static_cast<int>(random() % 9) - 2;
        s.selected_strategy = titles[random() % titles.size()];
        s.rect_list.assign(random() % 3, any_rect());
        for (WindowRect* r : {&s.settings_rect, &s.desk_rect, &s.market_rect, &s.portfolio_rect,
                              &s.order_history_rect, &s.prism_rect, &s.prism_settings_rect, &s.spare_rect})
            *r = any_rect();
        s.desk_list_height = any();
        s.active_account = static_cast<int>(random() % 5) - 3;
        const std::string text = AppStateToText(s, any());
        ASSERT_TRUE(AppStateTextReadsBack(text)) << text;
    }
    AppState many;
    many.rect_list.assign(kMaxStoredRects + 3, WindowRect{1, 2, 3, 4});
    EXPECT_TRUE(AppStateTextReadsBack(AppStateToText(many, 1.0f))); // the list as far as a file holds it
}

// A text that would not read back as itself is refused, the file kept as it was;
// the window says so once when the program's saves begin to be refused, and again
// only after one went through.
TEST(AppStateFile, ARefusedSaveKeepsTheFileAndIsSaidOnce)
{
    TempDir dir;
    const std::string path = dir.file("app_state.txt");
    dir.write("app_state.txt", "the file before");
    bool refused = false;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SaveAppStateTextTo(path, "14\nchart_span x\n", &refused));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(refused);
    EXPECT_EQ(dir.read("app_state.txt"), "the file before");
    EXPECT_TRUE(SaveAppStateTextTo(path, AppStateToText(SampleState(), 1.0f), &refused));
    EXPECT_FALSE(refused);

    AppStateSaveRefusalNotice notice;
    const std::vector<std::pair<bool, bool>> saves = {
        {false, false}, {true, true}, {true, false}, {true, false}, {false, false}, {true, true}};
    for (size_t i = 0; i < saves.size(); ++i) {
        notice.saved(saves[i].first);
        EXPECT_EQ(notice.take_unsaid(), saves[i].second) << "save " << i;
    }
    EXPECT_NE(AppStateSaveRefusalText().find("app_state.txt"), std::string::npos);
}

TEST(AppStateFile, TitleWithBlanksSurvivesSaveAndLoad)
{
    TempDir dir;
    AppState saved = SampleState();
    saved.selected_strategy = "  RSI dip   buyer ";
    ASSERT_TRUE(SaveAppStateTo(dir.file("app_state.txt"), saved, 1.0f));

    AppState loaded;
    ASSERT_TRUE(LoadAppStateFrom(dir.file("app_state.txt"), loaded));
    EXPECT_EQ(loaded.selected_strategy, saved.selected_strategy);
    EXPECT_EQ(loaded.rect_list, saved.rect_list);
    EXPECT_EQ(loaded.spare_rect, saved.spare_rect);
    EXPECT_EQ(AppStateToText(loaded, 1.0f), AppStateToText(saved, 1.0f));
}

// A title line longer than a title can be (50 MB here) is damage: refused when read
// like a number that does not read, so the save after it is small again. A title
// the reader would refuse is never written.
TEST(AppStateFile, AnOversizedTitleIsRefused)
{
    TempDir dir;
    const std::string good = AppStateToText(SampleState(), 1.0f);
    const size_t title_at = good.find("Grid  bot 2");
    std::string huge = good;
    huge.replace(title_at, 11, std::string(50u << 20, 'x'));
    dir.write("app_state.txt", huge);
    AppState s;
    s.selected_strategy = "kept";
    ASSERT_TRUE(LoadAppStateFrom(dir.file("app_state.txt"), s));
    EXPECT_EQ(s.active_tab, 2); // read before the title
    EXPECT_EQ(s.selected_strategy, "kept");
    EXPECT_EQ(s.active_account, -1);
    ASSERT_TRUE(SaveAppStateTo(dir.file("app_state.txt"), s, 1.0f));
    EXPECT_LT(std::filesystem::file_size(dir.file("app_state.txt")), 4096u);

    for (const size_t size : {kMaxStoredTitleBytes, kMaxStoredTitleBytes + 1}) {
        SCOPED_TRACE(size);
        AppState titled = SampleState();
        titled.selected_strategy = std::string(size, 't');
        const std::string text = AppStateToText(titled, 1.0f);
        EXPECT_TRUE(AppStateTextReadsBack(text));
        AppState back;
        AppStateFromText(text, back);
        EXPECT_EQ(back.selected_strategy, size <= kMaxStoredTitleBytes ? titled.selected_strategy : "");
        EXPECT_EQ(back.active_account, 1);
    }
}

TEST(AppStateFile, LineBreaksInTheTitleCannotShiftTheFile)
{
    AppState saved = SampleState();
    saved.selected_strategy = "two\nlines\r";
    AppState loaded;
    AppStateFromText(AppStateToText(saved, 1.0f), loaded);
    EXPECT_EQ(loaded.selected_strategy, "twolines");
    EXPECT_EQ(loaded.active_account, 1);
    EXPECT_EQ(loaded.spare_rect, saved.spare_rect);
}

TEST(AppStateFile, MissingOrUnwritableFile)
{
    TempDir dir;
    AppState s = Previous();
    EXPECT_FALSE(LoadAppStateFrom(dir.file("missing.txt"), s));
    EXPECT_EQ(AppStateToText(s, 1.0f), AppStateToText(Previous(), 1.0f));

    dir.write("app_state.txt", "old");
    EXPECT_FALSE(SaveAppStateTo(dir.file("no_such_folder/app_state.txt"), s, 1.0f));
    EXPECT_EQ(dir.read("app_state.txt"), "old");
}

struct ScaleCase {
    const char* name;
    float stored, target;
    float expected_factor; // 1: nothing scaled
    float expected_scale;
};

TEST(AppStateScale, ConvertsPositivePixelValuesOnly)
{
    const std::vector<ScaleCase> cases = {
        {"saved at 2.0, running at 1.0", 2.0f, 1.0f, 0.5f, 1.0f},
        {"saved at 1.0, running at 1.5", 1.0f, 1.5f, 1.5f, 1.5f},
        {"a stored scale of 0 disables the conversion", 0.0f, 1.0f, 1.0f, 0.0f},
        {"a stored scale of 0.01 disables it too", 0.01f, 1.0f, 1.0f, 0.01f},
        {"a difference below 0.001 changes nothing", 1.0005f, 1.0f, 1.0f, 1.0005f},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppState s;
        s.ui_scale = c.stored;
        s.chart_span = 3600;
        s.ob_width = 300;
        s.pane_ratios = {0.8f, 0.2f};
        s.rect_list = {{10, 0, 100, 200}};
        s.settings_rect = {-1, -1, -1, -1};
        s.desk_rect = {-20, 40, 600, 400}; // left of the viewport: stays
        s.desk_list_height = 120;
        const WindowRect r = {50, 60, 400, 300};
        s.market_rect = s.portfolio_rect = s.order_history_rect = r;
        s.prism_rect = s.prism_settings_rect = s.spare_rect = r;

        AdjustAppStateToScale(s, c.target);

        const float f = c.expected_factor;
        const WindowRect scaled = {50 * f, 60 * f, 400 * f, 300 * f};
        EXPECT_FLOAT_EQ(s.ui_scale, c.expected_scale);
        EXPECT_FLOAT_EQ(s.ob_width, 300 * f);
        EXPECT_EQ(s.rect_list[0], (WindowRect{10 * f, 0, 100 * f, 200 * f}));
        EXPECT_EQ(s.settings_rect, kUnsetRect);
        EXPECT_EQ(s.desk_rect, (WindowRect{-20, 40 * f, 600 * f, 400 * f}));
        EXPECT_FLOAT_EQ(s.desk_list_height, 120 * f);
        for (const WindowRect* w : {&s.market_rect, &s.portfolio_rect, &s.order_history_rect, &s.prism_rect,
                                    &s.prism_settings_rect, &s.spare_rect})
            EXPECT_EQ(*w, scaled);
        EXPECT_DOUBLE_EQ(s.chart_span, 3600);
        EXPECT_FLOAT_EQ(s.pane_ratios[0], 0.8f);
    }
}

TEST(AppStateScale, FileSavedAtTwoLoadsHalvedAtOne)
{
    AppState saved = SampleState();
    AppState loaded;
    AppStateFromText(AppStateToText(saved, 2.0f), loaded);
    AdjustAppStateToScale(loaded, 1.0f);
    EXPECT_FLOAT_EQ(loaded.ob_width, saved.ob_width / 2);
    EXPECT_EQ(loaded.settings_rect, (WindowRect{50, 100, 150, 200}));
    EXPECT_EQ(loaded.desk_rect, kUnsetRect);
    EXPECT_FLOAT_EQ(loaded.ui_scale, 1.0f);
}

TEST(AppStateAccount, PerAccountSettingsCopyBothWaysAndLeaveIdentityAlone)
{
    Account source;
    source.name = "main";
    source.api_key = "K";
    source.symbol = "ETHUSDT";
    source.interval = "1h";
    source.watch_list = {"ETHUSDT", "XRPUSDT"};
    source.barman_view = true;
    source.prism_log_level = 2;
    source.dont_ask_run = source.dont_ask_stop = source.dont_ask_cancel = true;
    source.grouping_steps = {{"ETHUSDT", 0.5}};
    source.prism_asset_filter = "ETH";
    source.prism_tf_filter = 3;
    source.prism_dir_filter = 1;
    source.prism_status_filter = 2;
    source.barman_asset_filter = "XRP";
    source.barman_tf_filter = 4;
    source.barman_dir_filter = 2;

    AppState state;
    CopyAccountSettingsToAppState(source, state);
    Account target;
    target.name = "other";
    target.api_secret = "S";
    target.testnet = true;
    CopyAppStateSettingsToAccount(state, target);

    Account expected = source;
    expected.name = "other";
    expected.api_key = "";
    expected.api_secret = "S";
    expected.testnet = true;
    EXPECT_EQ(target, expected);
}

} // namespace
