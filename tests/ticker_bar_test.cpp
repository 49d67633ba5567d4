// ctest-libs: windows test_support
// ctest-labels: tsan
// The ticker bar and its asset picker: the watch-list sync decision, reordering,
// the strip's layout and scrolling, the picker's filter, sort, ADD and REMOVE as
// tables; drawn headless: the client following a drag, the picker's spinner and
// its table fed by the local test exchange, controls that cannot act drawn disabled.
#include "exchange/stream_target.h"
#include "windows/market/market_colors.h"
#include "windows/market/ticker_bar.h"
#include "windows/market/ticker_logic.h"
#include "ui/ui_style.h"
#include "core/accounts.h"
#include "core/atomic_file.h"
#include "core/data_directory.h"
#include "tests/support/disabled_look.h"
#include "tests/support/drawn_text.h"
#include "tests/support/drawn_vertices.h"
#include "tests/support/exchange_fixture.h"
#include "tests/support/drawn_vertices.h"
#include "tests/support/headless_imgui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>

using namespace TickerLogic;
using namespace std::chrono_literals;
using Symbols = std::vector<std::string>;

namespace {

TEST(TickerLogic, WatchListSyncDecision)
{
    struct Case {
        Symbols client, wanted;
        WatchSync sync;
    };
    const Case cases[] = {
        {{"A", "B"}, {"A", "B"}, WatchSync::Same},
        {{"A", "B"}, {"B", "A"}, WatchSync::Reordered},
        {{"A", "B"}, {"A", "B", "C"}, WatchSync::Changed},
        {{"A", "B"}, {"A"}, WatchSync::Changed},
        {{"A", "B"}, {"A", "C"}, WatchSync::Changed},
        {{"A", "A"}, {"A", "B"}, WatchSync::Changed}, // a symbol the client lacks
        {{}, {"A"}, WatchSync::Changed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_watch_lists(c.client, c.wanted), c.sync);
}

TEST(TickerLogic, MoveChecksThePayloadIndexes)
{
    struct Case {
        size_t src, dst;
        bool moved;
        Symbols after;
    };
    const Case cases[] = {
        {0, 2, true, {"2", "3", "1", "4"}},
        {3, 1, true, {"1", "4", "2", "3"}},
        {1, 0, true, {"2", "1", "3", "4"}},
        {2, 2, false, {"1", "2", "3", "4"}},
        {4, 0, false, {"1", "2", "3", "4"}}, // a stale index from a longer list
        {0, 9, false, {"1", "2", "3", "4"}},
        {SIZE_MAX, 0, false, {"1", "2", "3", "4"}},
    };
    for (const auto& c : cases) {
        Symbols list = {"1", "2", "3", "4"};
        EXPECT_EQ(move_symbol(list, c.src, c.dst), c.moved) << c.src << " -> " << c.dst;
        EXPECT_EQ(list, c.after);
    }
}

TEST(TickerLogic, StripLayoutArrowsAndPullBack)
{
    // 136 px per cell; 1000 px window, 200 reserved, 60 margin: 740 px hold 5 cells.
    struct Case {
        float width;
        size_t count;
        int offset;
        bool arrows;
        int offset_after, visible;
    };
    const Case cases[] = {
        {1000, 4, 0, false, 0, 4},
        {1000, 5, 0, false, 0, 5},
        {1000, 20, 0, true, 0, 5},  // the arrows take 52 px: 688 px still hold 5
        {1000, 20, 10, true, 10, 5},
        {1000, 20, 18, true, 15, 5}, // free space at the end is filled by scrolling back
        {3000, 20, 10, false, 0, 20}, // widened: everything fits again
        {1000, 0, 3, false, 0, 0},
        {100, 3, 0, true, 0, 0},      // no room at all
    };
    for (const auto& c : cases) {
        const auto l = layout_strip(c.width, 200.0f, c.count, c.offset, 1.0f);
        SCOPED_TRACE(std::to_string(c.count) + " from " + std::to_string(c.offset));
        EXPECT_EQ(l.arrows, c.arrows);
        EXPECT_EQ(l.offset, c.offset_after);
        EXPECT_EQ(l.visible, c.visible);
    }
}

TEST(TickerLogic, PickerFilterSortAddRemove)
{
    const Symbols watch = {"BTCUSDT", "ETHUSDT"};
    EXPECT_TRUE(picker_row_shown("ETHUSDT", upper_ascii("eth"), false, watch));
    EXPECT_FALSE(picker_row_shown("SOLUSDT", upper_ascii("eth"), false, watch));
    EXPECT_TRUE(picker_row_shown("SOLUSDT", "", false, watch));
    EXPECT_FALSE(picker_row_shown("SOLUSDT", "", true, watch));
    EXPECT_TRUE(picker_row_shown("BTCUSDT", "BT", true, watch));

    std::vector<FullTickerData> rows = {{"B", 2, 1}, {"A", 2, -1}, {"C", 1, 5}, {"D", 2, 0}};
    sort_assets(rows, SortColumn::Price, true);
    EXPECT_EQ(rows.back().symbol, "C");
    for (size_t i = 0; i + 1 < rows.size(); ++i)
        EXPECT_GE(rows[i].last_price, rows[i + 1].last_price);
    sort_assets(rows, SortColumn::Change, false);
    EXPECT_EQ(rows.front().symbol, "A");
    sort_assets(rows, SortColumn::Asset, false);
    EXPECT_EQ(rows.front().symbol, "A");
    sort_assets(rows, SortColumn::Asset, true);
    EXPECT_EQ(rows.front().symbol, "D");

    const auto usable = usable_assets({{"BTCUSDT", 1, 1}, {"bad%sUSDT", 1, 1}, {"X USDT", 1, 1}, {"", 0, 0}});
    ASSERT_EQ(usable.size(), 1u);
    EXPECT_EQ(usable[0].symbol, "BTCUSDT");

    Symbols list = {"BTCUSDT"};
    EXPECT_TRUE(add_symbol(list, "SOLUSDT"));
    EXPECT_FALSE(add_symbol(list, "SOLUSDT"));
    EXPECT_FALSE(add_symbol(list, "%n%nUSDT"));
    EXPECT_EQ(list, (Symbols{"BTCUSDT", "SOLUSDT"}));
}

TEST(TickerLogic, RemovingTheChartSymbolSelectsItsSuccessor)
{
    struct Case {
        Symbols list;
        std::string removed, chart;
        int offset;
        std::optional<std::string> select;
        int offset_after;
    };
    const Case cases[] = {
        {{"A", "B", "C"}, "B", "B", 0, "C", 0},
        {{"A", "B", "C"}, "C", "C", 2, "A", 1}, // the last one: the first; offset kept inside
        {{"A", "B", "C"}, "A", "C", 0, std::nullopt, 0},
        {{"A"}, "A", "A", 0, std::nullopt, 0}, // the last symbol stays
    };
    for (const auto& c : cases) {
        Symbols list = c.list;
        int offset = c.offset;
        const auto r = remove_symbol(list, c.removed, c.chart, offset);
        EXPECT_EQ(r.select, c.select) << c.removed;
        EXPECT_EQ(offset, c.offset_after) << c.removed;
        EXPECT_EQ(r.removed, c.list.size() > 1);
    }
}

// ---- Drawn ------------------------------------------------------------------------

class TickerBarDrawn : public TestSupport::ExchangeFixture {
protected:
    TickerBarDrawn() : ui(HeadlessImGui::Options{ImVec2(1280, 800), 1.0f / 60.0f, {}})
    {
        exchange->set_tickers({{"BTCUSDT", "30000.00", "1.5"}, {"ETHUSDT", "2000.00", "-2.0"},
                               {"SOLUSDT", "100.00", "0.5"}, {"BNBUSDT", "300.00", "0.1"}});
        bar.on_watchlist_changed = [this](const Symbols& list) { engine_lists.push_back(list); };
    }
    ~TickerBarDrawn() override { client->wait_background_idle(10s); }
    void draw()
    {
        bar.render(*client, state, [this](const std::string& s) { selected.push_back(s); });
    }
    ImVec2 cell_centre(int k) const { return ImVec2(38 + 10 + 65 + 136.0f * k, 25); }

    HeadlessImGui ui;
    TickerBar bar;
    AppState state;
    Symbols selected;
    std::vector<Symbols> engine_lists;
};

TEST_F(TickerBarDrawn, DraggingReordersWithoutRestartAddingRestarts)
{
    client->set_watch_list(state.watch_list);
    ui.frames(2, [&] { draw(); });
    EXPECT_FALSE(client->stream_restart.load());

    // Drag the first cell onto the third.
    ui.mouse_move(cell_centre(0));
    ui.frame([&] { draw(); });
    ui.mouse_button(0, true);
    ui.frame([&] { draw(); });
    for (int step = 1; step <= 6; ++step) {
        ui.mouse_move(ImVec2(cell_centre(0).x + (cell_centre(2).x - cell_centre(0).x) * step / 6.0f, 25));
        ui.frame([&] { draw(); });
    }
    ui.mouse_button(0, false);
    ui.frames(2, [&] { draw(); });
    EXPECT_EQ(state.watch_list, (Symbols{"ETHUSDT", "BNBUSDT", "BTCUSDT", "SOLUSDT"}));
    EXPECT_EQ(client->watch_list_copy(), state.watch_list);
    EXPECT_FALSE(client->stream_restart.load()); // a reordering keeps the stream
    EXPECT_TRUE(engine_lists.empty());
    EXPECT_TRUE(selected.empty());

    state.watch_list.push_back("XRPUSDT");
    ui.frame([&] { draw(); });
    EXPECT_TRUE(client->stream_restart.load());
    ASSERT_EQ(engine_lists.size(), 1u);
    EXPECT_EQ(engine_lists[0], state.watch_list);

    // A click selects the symbol for the chart.
    ui.click(cell_centre(1), [&] { draw(); });
    EXPECT_EQ(selected, (Symbols{"BNBUSDT"}));
}

TEST_F(TickerBarDrawn, ThePickerLoadsOffTheUiThreadAndClosesOnTheBackground)
{
    exchange->set_default_action("/api/v3/ticker/24hr", TestSupport::Action::hold());
    bar.loading_strip = {42, 8 * 34, 34};
    ui.click(ImVec2(48 + 4 * 136 + 20, 25), [&] { draw(); }); // "+" follows the four cells
    ui.frame([&] { draw(); });
    ASSERT_TRUE(bar.picker_open);
    ASSERT_TRUE(exchange->wait_until([&] { return exchange->held_count() == 1; }));
    EXPECT_TRUE(bar.loading.load());
    ui.frame([&] { draw(); }); // the frame does not wait: the spinner shows
    ASSERT_EQ(ui.images().size(), 1u);
    EXPECT_EQ(ui.images()[0].texture, reinterpret_cast<ImTextureID>(intptr_t(42)));

    exchange->release_all();
    ASSERT_TRUE(client->wait_background_idle(10s));
    EXPECT_TRUE(bar.loaded.load());
    EXPECT_FALSE(bar.loading.load());
    ui.frames(2, [&] { draw(); });
    EXPECT_TRUE(ui.images().empty());
    EXPECT_EQ(bar.assets.size(), 4u);

    // The search keeps what matches; the table is clipped to what shows.
    std::strcpy(bar.search, "sol");
    ui.frames(2, [&] { draw(); });
    EXPECT_TRUE(ui.popup_open("SELECT ASSETS"));

    // A click on the dimmed background closes the picker.
    ui.click(ImVec2(5, 790), [&] { draw(); });
    EXPECT_FALSE(bar.picker_open);
    ui.frame([&] { draw(); });
    EXPECT_FALSE(ui.popup_open("SELECT ASSETS"));
}

// While the stream is lost the strip's prices stand still: they are dimmed and
// "reconnecting..." follows the "+" button; back live, neither. A symbol whose own
// ticker stopped coming while the stream delivers others is dimmed alone, without the note.
TEST_F(TickerBarDrawn, PricesOfALostStreamAreDimmedAndSaySo)
{
    client->set_watch_list(state.watch_list);
    const auto btc_ticker = [&](std::chrono::seconds age) {
        std::lock_guard<std::mutex> lock(client->ticker_mutex);
        client->tickers["BTCUSDT"] =
            TickerData{30000.0f, 1.5f, -1, client->ticker_connection, std::chrono::steady_clock::now() - age};
    };
    ImVec4 dimmed = MarketColors::kBull;
    dimmed.w *= MarketColors::kStaleAlpha;
    const ImU32 live_price = ImGui::ColorConvertFloat4ToU32(MarketColors::kBull);
    const ImU32 dimmed_price = ImGui::ColorConvertFloat4ToU32(dimmed);
    const ImU32 note = ImGui::ColorConvertFloat4ToU32(MarketColors::kStaleNote);
    const struct {
        const char* what;
        StreamState stream;
        std::chrono::seconds age;
        bool dimmed, note;
    } steps[] = {
        {"live", StreamState::Live, std::chrono::seconds(0), false, false},
        {"reconnecting", StreamState::Reconnecting, std::chrono::seconds(0), true, true},
        {"live again", StreamState::Live, std::chrono::seconds(0), false, false},
        {"its own ticker silent for 6 s", StreamState::Live, std::chrono::seconds(6), true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        btc_ticker(step.age);
        client->stream_state = step.stream; // Live: delivered now
        ui.frames(2, [&] { draw(); });
        EXPECT_EQ(vertices_of(ui.draw_data(), live_price).IsInverted(), step.dimmed);
        EXPECT_EQ(vertices_of(ui.draw_data(), dimmed_price).IsInverted(), !step.dimmed);
        const ImRect written = vertices_of(ui.draw_data(), note);
        ASSERT_EQ(written.IsInverted(), !step.note);
        if (step.note) {
            EXPECT_GT(written.Min.x, 48.0f + 4 * 136.0f + 40.0f) << "after the four cells and \"+\"";
        }
    }
}

// Each cell shows its price at its symbol's tick precision once the trading rules
// are read; until then, or where the exchange has none, at the decimals of the
// exchange's own price texts; never rounded to 2.
TEST_F(TickerBarDrawn, CellsShowPricesAtTheSymbolsPrecision)
{
    exchange->set_symbol_rules("XRPUSDT", "0.00010000", "0.10000000");
    exchange->set_default_action("/api/v3/exchangeInfo", TestSupport::Action::hold()); // until released below
    state.watch_list = {"BTCUSDT", "XRPUSDT", "PEPEUSDT"};
    client->set_watch_list(state.watch_list);
    {
        std::lock_guard<std::mutex> lock(client->ticker_mutex);
        client->tickers["BTCUSDT"] = TickerData{96627.5, 1.5f, 2};      // no rules: its texts' 2
        client->tickers["XRPUSDT"] = TickerData{2.261, 1.5f, 3};        // texts so far had 3
        client->tickers["PEPEUSDT"] = TickerData{0.00001234, 1.5f, -1}; // nothing known: its own
    }
    const auto strip = [&] { return drawn_text(ui.find_window("##TickerBar")); };
    ui.frames(2, [&] { draw(); });
    for (const char* shown : {"96627.50", "2.261(", "0.00001234"})
        EXPECT_NE(strip().find(shown), std::string::npos) << shown << " in " << strip();
    exchange->clear_default_action("/api/v3/exchangeInfo");
    exchange->release_all();
    bool ruled = false;
    for (int i = 0; i < 500 && !ruled; ++i) {
        ui.frame([&] { draw(); });
        ruled = strip().find("2.2610") != std::string::npos;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ruled) << strip();
}

// A strip arrow with nothing more to show and REMOVE of the last symbol wear the
// kit's disabled face, refuse the click and say why.
TEST_F(TickerBarDrawn, ControlsThatCannotActAreDrawnDisabledWithTheirReason)
{
    const auto draw_fn = [&] { draw(); };
    const auto face_box = [&](const ImRect& area) { return vertices_within(ui.draw_data(), disabled_face(), area); };
    const ImRect strip(0, 0, 1280, 50);

    state.watch_list.clear();
    for (int k = 0; k < 14; ++k)
        state.watch_list.push_back("SYM" + std::to_string(k) + "USDT");
    ui.frames(2, draw_fn);
    const ImRect prev = face_box(strip); // at the start only "<" is disabled
    ASSERT_FALSE(prev.IsInverted());
    ui.click(prev.GetCenter(), draw_fn);
    EXPECT_EQ(bar.scroll_offset, 0);
    EXPECT_TRUE(ui.tooltip_visible());

    bar.scroll_offset = 14; // pulled back to the last page: now ">" is disabled
    ui.mouse_move(ImVec2(5, 790));
    ui.frames(2, draw_fn);
    const int last_page = bar.scroll_offset;
    const ImRect next = face_box(strip);
    ASSERT_FALSE(next.IsInverted());
    EXPECT_GT(next.Min.x, prev.Max.x);
    ui.click(next.GetCenter(), draw_fn);
    EXPECT_EQ(bar.scroll_offset, last_page);
    EXPECT_TRUE(ui.tooltip_visible());

    state.watch_list = {"BTCUSDT"};
    bar.picker_open = true;
    ui.mouse_move(ImVec2(5, 790));
    ui.frame(draw_fn);
    ASSERT_TRUE(client->wait_background_idle(10s));
    ui.frames(2, draw_fn);
    const ImRect remove = face_box(ImRect(0, 50, 1280, 800));
    ASSERT_FALSE(remove.IsInverted());
    ui.click(remove.GetCenter(), draw_fn);
    EXPECT_EQ(state.watch_list, (Symbols{"BTCUSDT"}));
    EXPECT_TRUE(ui.tooltip_visible());
}

// A watch symbol the exchange does not list (FOOUSDT) and one its USDT list lacks
// (ETHBTC): the strip says "not listed" for the one it refused, and the picker lists
// both first, each with REMOVE, so either can be removed. Nothing more is asked for FOOUSDT.
TEST_F(TickerBarDrawn, AWatchSymbolTheExchangeDoesNotListCanBeRemoved)
{
    state.watch_list = {"BTCUSDT", "FOOUSDT", "ETHBTC"};
    exchange->set_klines("ETHBTC", "1m", {});
    client->set_watch_list(state.watch_list);
    EXPECT_TRUE(client->fetch_rest_klines("FOOUSDT", "1m", 0, 0).empty()); // refused, as at start
    EXPECT_TRUE(client->fetch_rest_klines("ETHBTC", "1m", 0, 0).empty());  // listed: no bars yet
    ASSERT_TRUE(client->symbol_unlisted("FOOUSDT"));
    ASSERT_FALSE(client->symbol_unlisted("ETHBTC"));
    const auto draw_fn = [&] { draw(); };
    ui.frames(2, draw_fn);
    const std::string strip = drawn_text(ui.find_window("##TickerBar"));
    EXPECT_NE(strip.find("FOOnotlisted"), std::string::npos) << strip;
    EXPECT_NE(strip.find("ETHBTC--"), std::string::npos) << strip; // not refused: only no price yet
    ui.mouse_move(cell_centre(1));
    ui.frames(2, draw_fn);
    EXPECT_TRUE(ui.tooltip_visible());

    bar.picker_open = true;
    ui.mouse_move(ImVec2(640, 400));
    ui.frame(draw_fn);
    ASSERT_TRUE(client->wait_background_idle(10s));
    ui.frames(2, draw_fn);
    ImGuiWindow* picker = ui.find_window("SELECT ASSETS");
    ASSERT_NE(picker, nullptr);
    const std::string rows = drawn_text(picker);
    EXPECT_NE(rows.find("FOOnotlisted"), std::string::npos) << rows;
    EXPECT_LT(rows.find("FOO"), rows.find("BNB")) << "listed first: " << rows;
    EXPECT_NE(rows.find("ETHBTC"), std::string::npos) << rows;
    // The topmost REMOVE is the first row's: FOOUSDT's.
    const ImRect removes = vertices_within(ui.draw_data(), ImGui::GetColorU32(ImVec4(0.93f, 0.30f, 0.37f, 0.2f)),
                                           picker->Rect());
    ASSERT_FALSE(removes.IsInverted());
    ui.click(ImVec2(removes.Min.x + 10.0f, removes.Min.y + 8.0f), draw_fn);
    EXPECT_EQ(state.watch_list, (Symbols{"BTCUSDT", "ETHBTC"}));
    ui.frames(2, draw_fn);
    EXPECT_EQ(client->watch_list_copy(), state.watch_list);

    size_t foo_requests = 0;
    for (const auto& r : exchange->requests())
        foo_requests += r.param("symbol") == "FOOUSDT";
    EXPECT_EQ(foo_requests, 1u);
}

// A paper file that did not read whole: the account cell says so in red in place
// of the balance, and its tooltip names the copy kept of the file.
TEST_F(TickerBarDrawn, ADamagedAccountFileIsSaidInTheAccountCell)
{
    const std::string name = "ticker_test_damaged";
    const std::string path = GetExeDirectory() + name + "_test.bin";
    ASSERT_TRUE(AtomicFile::write(path, "[1, 2]"));
    Account a;
    a.name = name;
    a.testnet = true;
    client->set_account(a);
    ASSERT_TRUE(client->wait_account_loaded(10s));
    ASSERT_TRUE(client->wait_paper_saves(10s));
    ui.frames(2, [&] { draw(); });
    const ImRect said = vertices_of(ui.draw_data(), ImGui::ColorConvertFloat4ToU32(UIStyle::kProblemText));
    ASSERT_FALSE(said.IsInverted());
    EXPECT_GT(said.Min.x, 1280 - 150); // the account cell at the right end
    ui.mouse_move(said.GetCenter());
    ui.frames(2, [&] { draw(); });
    EXPECT_TRUE(ui.tooltip_visible());
    EXPECT_NE(client->account_file_notice().find(name + "_test.bin.damaged-"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(GetExeDirectory())) {
        if (entry.path().filename().string().rfind(name + "_test.bin", 0) == 0)
            std::filesystem::remove(entry.path());
    }
}

} // namespace

namespace {

TEST(TickerLogic, AnUnknownPriceReadsUnknownNotZero)
{
    using TickerLogic::quote_texts;
    struct Case {
        std::optional<TickerData> ticker;
        int decimals;
        bool signed_change;
        bool known;
        const char* price;
        const char* change;
    };
    const Case cases[] = {
        {std::nullopt, 2, false, false, "--", ""},
        {TickerData{0.0, 0.0f}, 2, false, false, "--", ""},
        {TickerData{std::nan(""), 1.0f}, 2, false, false, "--", ""},
        {TickerData{30001.25, 1.25f}, 2, false, true, "30001.25", "(1.25%)"},
        {TickerData{2000.0, -0.5f}, 2, true, true, "2000.00", "(-0.50%)"},
        {TickerData{30001.25, 1.25f}, 2, true, true, "30001.25", "(+1.25%)"},
        {TickerData{2.2612, 0.1f}, 4, false, true, "2.2612", "(0.10%)"},
        {TickerData{2.2612, 0.1f}, -1, false, true, "2.2612", "(0.10%)"}, // no precision known: never 2
    };
    for (const Case& c : cases) {
        const auto q = quote_texts(c.ticker, c.decimals, c.signed_change);
        EXPECT_EQ(q.known, c.known) << c.price;
        EXPECT_EQ(q.price, c.price);
        EXPECT_EQ(q.change, c.change);
    }
}

} // namespace

namespace {

TEST(TickerLogic, AddIsRefusedWithAReasonPastWhatTheStreamCarries)
{
    Symbols list;
    // Fill with distinct long symbols until the stream could carry no more.
    for (int i = 0; list.size() < 1000; ++i) {
        char symbol[32];
        std::snprintf(symbol, sizeof symbol, "LONGSYMBOL%06dUSDT", i);
        if (TickerLogic::add_refusal(list, symbol))
            break;
        ASSERT_TRUE(TickerLogic::add_symbol(list, symbol));
    }
    ASSERT_LT(list.size(), 1000u);
    EXPECT_EQ(StreamTarget::fit_watch_list(list), list); // everything added is carried

    const Symbols before = list;
    const std::string next = "LONGSYMBOL999999USDT"; // as long as the others: it cannot fit either
    EXPECT_EQ(TickerLogic::add_refusal(list, next), std::string(TickerLogic::kStreamFull));
    EXPECT_FALSE(TickerLogic::add_symbol(list, next));
    EXPECT_EQ(list, before);

    list.pop_back(); // a REMOVE makes room again
    EXPECT_EQ(TickerLogic::add_refusal(list, next), std::nullopt);
}

} // namespace
