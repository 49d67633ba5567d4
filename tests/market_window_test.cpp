// ctest-libs: windows test_support
// The "Market Chart" window drawn headless over an exchange client whose caches and
// chart are filled by hand (no request leaves the test): placement and the stored
// layout values, the interval buttons, the view-mode buttons (with and without
// icons), the grouping combo and the chart fed from the client.
#include "ui/ui_style.h"
#include "tests/support/app_font.h"
#include "tests/support/drawn_text.h"
#include "tests/support/drawn_vertices.h"
#include "tests/support/headless_imgui.h"
#include "windows/market/market_window.h"
#include "windows/market/trading_desk.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>

namespace {

constexpr float kW = 1280.0f, kH = 800.0f;
constexpr int64_t kHourMs = 3'600'000;

class MarketWindowTest : public testing::Test {
protected:
    explicit MarketWindowTest(const HeadlessImGui::Options& o = options()) : ui(o)
    {
        ui.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        ui.mouse_move(ImVec2(2, 2)); // over nothing
        {
            std::lock_guard<std::mutex> lock(client.symbol_info_mutex);
            client.symbol_info_cache["BTCUSDT"] = SymbolInfo{0.01, 0.00001, 2, 5};
        }
        {
            std::lock_guard<std::mutex> lock(client.history_mutex);
            for (int i = 0; i < 300; ++i) {
                const double open = 30000.0 + (i % 10) * 10.0;
                client.history.push_back(
                    Candle{1'700'000'000'000 - 1'700'000'000'000 % kHourMs + i * kHourMs, open, open + 30,
                           open - 30, open + (i % 2 ? 15 : -15), 100.0 + i % 7});
            }
        }
        {
            std::lock_guard<std::mutex> lock(client.order_book.mutex);
            for (int i = 0; i < 30; ++i) {
                client.order_book.bids[29999.5 - i] = 1.0 + i;
                client.order_book.asks[30000.5 + i] = 1.0 + i;
            }
            client.order_book_update_id = 100;
        }
        {
            std::lock_guard<std::mutex> lock(client.ticker_mutex);
            client.tickers["BTCUSDT"] = TickerData{30000.0f, 2.5f};
        }
        client.last_price = 30000.0f;
        actions.change_interval = [this](const std::string& interval) { intervals.push_back(interval); };
        actions.on_chart_scroll_left = [] {};
        actions.save_app_state = [this](const AppState&) { ++saves; };
    }

    static HeadlessImGui::Options options()
    {
        HeadlessImGui::Options o;
        o.display_size = ImVec2(kW, kH);
        return o;
    }

    std::function<void()> draw()
    {
        return [this] { window.render(client, state, chart, book, reset_view, actions); };
    }
    void frame() { ui.frame(draw()); }
    void click(ImVec2 at) { ui.click(at, draw()); }

    // A child window of the market window by its id ("##chart_header", ...).
    ImGuiWindow* child(const char* id) const
    {
        const std::string prefix = std::string("Market Chart/") + id + "_";
        for (ImGuiWindow* w : ui.context()->Windows)
            if (std::strncmp(w->Name, prefix.c_str(), prefix.size()) == 0)
                return w;
        return nullptr;
    }

    // Centre of interval button `i` on the chart header (7 buttons of 32 x 24, 4 apart,
    // right-aligned; 2 pixels below the header's button row).
    ImVec2 interval_button(int i) const
    {
        const ImGuiWindow* header = child("##chart_header");
        const float right_offset = 7 * 32.0f + 6 * 4.0f + ImGui::GetStyle().ItemSpacing.x;
        return ImVec2(header->Pos.x + header->Size.x - right_offset + i * 36.0f + 16.0f,
                      header->Pos.y + (36.0f - 24.0f) / 2.0f + 2.0f + 12.0f);
    }
    // Centre of view-mode button `i` (all, bids, asks): 24 x 24, 4 apart.
    ImVec2 view_mode_button(int i) const
    {
        const ImGuiWindow* header = child("##ob_header");
        return ImVec2(header->Pos.x + ImGui::GetStyle().ItemSpacing.x + 1.0f + i * 28.0f + 12.0f,
                      header->Pos.y + (36.0f - 24.0f) / 2.0f + 2.0f + 12.0f);
    }

    HeadlessImGui ui;
    BinanceClient client;
    AppState state;
    ChartViewer chart;
    OrderBook book;
    MarketWindow window;
    bool reset_view = true;
    MarketWindowActions actions;
    std::vector<std::string> intervals;
    int saves = 0;
};

TEST_F(MarketWindowTest, FirstUsePlacementAndTheStoredLayout)
{
    frame();
    frame();
    const ImGuiWindow* w = ui.find_window("Market Chart");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Pos.x, 48.0f); // right of the side bar and below the ticker bar, 10 px off
    EXPECT_FLOAT_EQ(w->Pos.y, 60.0f);
    // 1280 px wide: narrowed from 1000 so that the desk, as wide as its orders table
    // needs, fits beside it, 10 px apart and 10 px from the screen's edge.
    const float narrowed = 1280.0f - 10.0f - StrategiesWindow::default_width() - 10.0f - 48.0f;
    ASSERT_LT(narrowed, 1000.0f);
    EXPECT_FLOAT_EQ(w->Size.x, narrowed);
    EXPECT_FLOAT_EQ(w->Size.y, 600.0f);
    // The first-use place is this screen's: stored only once the user moves or resizes the window.
    EXPECT_EQ(state.market_rect, kUnsetRect);
    // The book: 22 % of the window, or as wide as its columns need to read apart.
    const float book_needs = OrderBook::first_use_width() + 2.0f * ImGui::GetStyle().CellPadding.x;
    EXPECT_NEAR(state.ob_width, std::max(0.22f * narrowed, book_needs), 1.0f);
    ASSERT_NE(child("##chart_header"), nullptr);
    ASSERT_NE(child("##ob_header"), nullptr);

    // The chart got the client's candles; the first frame's reset was consumed.
    EXPECT_EQ(chart.last_candle_count, 300);
    EXPECT_FALSE(reset_view);
    EXPECT_EQ(window.feed.shown_symbol, "BTCUSDT");
    // The order book got the first grouping option (stored for the symbol) and built its rows.
    EXPECT_DOUBLE_EQ(state.grouping_steps.at("BTCUSDT"), 0.01);
    EXPECT_DOUBLE_EQ(book.last_step, 0.01);
    EXPECT_EQ(book.last_update_id, 100);
    EXPECT_FALSE(book.ask_rows.empty());
}

TEST_F(MarketWindowTest, StoredRectangleAndOrderBookWidthAreUsed)
{
    state.market_rect = {100.0f, 120.0f, 900.0f, 500.0f};
    state.ob_width = 300.0f;
    frame();
    frame();
    const ImGuiWindow* w = ui.find_window("Market Chart");
    EXPECT_FLOAT_EQ(w->Pos.x, 100.0f);
    EXPECT_FLOAT_EQ(w->Size.y, 500.0f);
    EXPECT_NEAR(state.ob_width, 300.0f, 1.0f);
}

// A moment in a small program window: the window is fitted into it for display, and
// its stored place and its order book's width are what they were when it grows again.
TEST_F(MarketWindowTest, ASmallProgramWindowChangesNothingStored)
{
    ui.io().DisplaySize = ImVec2(1600, 900);
    state.market_rect = {400.0f, 120.0f, 1100.0f, 650.0f};
    state.ob_width = 300.0f;
    frame();
    frame();
    const WindowRect rect = state.market_rect;
    const float ob_width = state.ob_width;
    for (const ImVec2 size : {ImVec2(380, 280), ImVec2(960, 600), ImVec2(1600, 900)}) {
        ui.io().DisplaySize = size;
        frame();
        frame();
        const ImGuiWindow* w = ui.find_window("Market Chart");
        EXPECT_LE(w->Pos.x + w->Size.x, size.x) << size.x;
        EXPECT_LE(w->Pos.y + w->Size.y, size.y) << size.x;
        EXPECT_EQ(state.market_rect, rect) << size.x;
        EXPECT_FLOAT_EQ(state.ob_width, ob_width) << size.x;
    }
    const ImGuiWindow* w = ui.find_window("Market Chart");
    EXPECT_FLOAT_EQ(w->Pos.x, 400.0f);
    EXPECT_FLOAT_EQ(w->Size.x, 1100.0f);
}

TEST_F(MarketWindowTest, IntervalButtonsCallTheSwitch)
{
    frame();
    frame();
    // The client's interval (1h, the fifth button) is drawn selected, its neighbour is not.
    auto filled_selected = [&](ImVec2 centre) {
        const ImU32 col = ImGui::ColorConvertFloat4ToU32(UIStyle::global.button_active);
        const ImDrawData* data = ui.draw_data();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                if (v.col == col && std::abs(v.pos.x - centre.x) <= 16.5f && std::abs(v.pos.y - centre.y) <= 12.5f)
                    return true;
        return false;
    };
    EXPECT_TRUE(filled_selected(interval_button(4)));
    EXPECT_FALSE(filled_selected(interval_button(3)));

    click(interval_button(1));
    EXPECT_EQ(intervals, (std::vector<std::string>{"5m"}));
    click(interval_button(6));
    EXPECT_EQ(intervals, (std::vector<std::string>{"5m", "1d"}));
    // Hovering a button shows the hand.
    ui.mouse_move(interval_button(3));
    frame();
    EXPECT_EQ(ui.mouse_cursor(), ImGuiMouseCursor_Hand);
}

TEST_F(MarketWindowTest, ViewModeButtonsWithAndWithoutIcons)
{
    window.icon_all = 25;
    window.icon_bid = 26;
    window.icon_ask = 27;
    frame();
    frame();
    int icons_drawn = 0;
    for (const auto& image : ui.images())
        if (image.texture == reinterpret_cast<ImTextureID>(intptr_t(25)) ||
            image.texture == reinterpret_cast<ImTextureID>(intptr_t(26)) ||
            image.texture == reinterpret_cast<ImTextureID>(intptr_t(27))) {
            ++icons_drawn;
            EXPECT_FLOAT_EQ(image.max.x - image.min.x, 16.0f);
        }
    EXPECT_EQ(icons_drawn, 3);

    click(view_mode_button(1));
    EXPECT_EQ(window.ob_view_mode, OrderBookViewMode::BIDS);
    click(view_mode_button(2));
    EXPECT_EQ(window.ob_view_mode, OrderBookViewMode::ASKS);

    // No icons loaded: the buttons still work and do not share an id.
    window.icon_all = window.icon_bid = window.icon_ask = 0;
    frame();
    click(view_mode_button(1));
    EXPECT_EQ(window.ob_view_mode, OrderBookViewMode::BIDS);
    click(view_mode_button(0));
    EXPECT_EQ(window.ob_view_mode, OrderBookViewMode::ALL);
    click(view_mode_button(2));
    EXPECT_EQ(window.ob_view_mode, OrderBookViewMode::ASKS);
}

TEST_F(MarketWindowTest, GroupingComboStoresThePickedStep)
{
    state.grouping_steps["BTCUSDT"] = 0.4; // between options: 0.1 is shown, 0.4 kept
    frame();
    frame();
    EXPECT_DOUBLE_EQ(window.grouping_step, 0.1);
    EXPECT_DOUBLE_EQ(state.grouping_steps.at("BTCUSDT"), 0.4);

    const ImGuiWindow* header = child("##ob_header");
    const ImVec2 combo(header->Pos.x + header->Size.x - 84.0f - (3.0f + ImGui::GetStyle().ItemSpacing.x) + 42.0f,
                       header->Pos.y + (36.0f - 24.0f) / 2.0f + 2.0f + 12.0f);
    click(combo);
    ImGuiWindow* popup = nullptr;
    for (const ImGuiPopupData& p : ui.context()->OpenPopupStack)
        popup = p.Window;
    ASSERT_NE(popup, nullptr) << "the combo did not open";
    frame(); // the popup is sized and placed on the frame after it opens

    // The third option (1) in the list: rows one line plus item spacing apart.
    const float row = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    click(ImVec2(popup->Pos.x + 20.0f, popup->Pos.y + 6.0f + 2 * row + row / 2.0f - 2.0f));
    EXPECT_DOUBLE_EQ(state.grouping_steps.at("BTCUSDT"), 1.0);
    EXPECT_EQ(saves, 1);
    frame();
    EXPECT_DOUBLE_EQ(window.grouping_step, 1.0);
    EXPECT_DOUBLE_EQ(book.last_step, 1.0);
}

TEST_F(MarketWindowTest, ChartFollowsTheClientAndTheSelectedOrder)
{
    frame();
    frame();
    // A forming candle one hour after the last one: merged on the version change.
    {
        std::lock_guard<std::mutex> lock(client.history_mutex);
        client.live_candle = client.history.back();
        client.live_candle.open_time += kHourMs;
        client.live_candle.close = 30123.0;
        client.live_candle_valid = true;
    }
    ++client.history_version;
    frame();
    EXPECT_EQ(chart.last_candle_count, 301);
    EXPECT_DOUBLE_EQ(window.feed.chart_candles.back().close, 30123.0);

    // A new interval on the client resets the view.
    {
        std::lock_guard<std::mutex> lock(client.history_mutex);
        client.current_interval = "15m";
    }
    frame();
    EXPECT_EQ(window.feed.shown_interval, "15m");

    // The selected order's overlay reaches the chart (its entry line in the buy colour).
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        Order o;
        o.orderId = 5;
        o.symbol = window.feed.symbol;
        o.side = "BUY";
        o.price = 30050.0;
        o.time = window.feed.chart_candles[250].open_time;
        client.orders.push_back(o);
    }
    state.selected_order_id = 5;
    state.selected_order_symbol = window.feed.symbol;
    frame();
    frame();
    int markers = 0;
    const ImDrawData* data = ui.draw_data();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            markers += v.col == IM_COL32(54, 182, 255, 255);
    EXPECT_GT(markers, 0);
}

// The header's price and the chart's price tag show the symbol's tick precision:
// XRP at 2.2612 read "2.26" in both.
TEST_F(MarketWindowTest, TheHeaderAndThePriceTagShowTheSymbolsPrecision)
{
    {
        std::lock_guard<std::mutex> lock(client.symbol_info_mutex);
        client.symbol_info_cache["XRPUSDT"] = SymbolInfo{0.0001, 0.1, 4, 1};
    }
    {
        std::lock_guard<std::mutex> lock(client.history_mutex);
        client.current_symbol = "XRPUSDT";
        for (Candle& c : client.history) {
            c.open = 2.2605;
            c.high = 2.2620;
            c.low = 2.2600;
            c.close = 2.2605;
        }
        client.history.back().close = 2.2613;
    }
    ++client.history_version;
    {
        std::lock_guard<std::mutex> lock(client.ticker_mutex);
        client.tickers["XRPUSDT"] = TickerData{2.2612, 1.5f, 4};
    }
    client.last_price = 2.2612;
    frame();
    frame();
    const std::string header = drawn_text(child("##chart_header"));
    EXPECT_NE(header.find("XRP2.2612(+1.50%)"), std::string::npos) << header;
    const std::string all = drawn_text(ui.find_window("Market Chart"));
    EXPECT_NE(all.find("2.2613"), std::string::npos) << "the price tag: " << all;
    EXPECT_NE(all.find("2.2620"), std::string::npos) << "the high: " << all;
}

} // namespace

namespace {

// The window's background is painted once: its headers, the book's parts and the
// chart's panes are of its colour and paint none of their own (each layer costs a
// software renderer; they once filled the window about three times).
TEST_F(MarketWindowTest, TheBackgroundIsPaintedOnce)
{
    frame();
    frame();
    const ImGuiWindow* w = ui.find_window("Market Chart");
    ASSERT_NE(w, nullptr);
    const ImRect area = w->Rect();
    // Once, under all of it (what else is drawn is what the window shows).
    expect_background_painted_once(ui.draw_data(), area, ImGui::ColorConvertFloat4ToU32(UIStyle::global.window_bg));
}

TEST_F(MarketWindowTest, AnEmptyChartSaysItIsWaiting)
{
    {
        std::lock_guard<std::mutex> lock(client.history_mutex);
        client.history.clear();
        ++client.history_version;
    }
    client.request_failures.failed(RequestFailures::Klines, "BTCUSDT", "no connection to the exchange");
    window.loading_strip = {42, 8 * 34, 34};
    frame();
    frame();
    EXPECT_NE(child("##chart_waiting"), nullptr);
    const auto images = ui.images();
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images[0].texture, reinterpret_cast<ImTextureID>(intptr_t(42))); // the spinner
    EXPECT_EQ(chart.last_candle_count, 0);
}

} // namespace

namespace {

// Glyphs by the line they sit on (centres within half a line of the line's first
// glyph), keyed by that line's first centre in whole pixels; each line left to right.
std::map<int, std::vector<ImRect>> by_line(std::vector<ImRect> glyphs)
{
    std::sort(glyphs.begin(), glyphs.end(),
              [](const ImRect& a, const ImRect& b) { return a.GetCenter().y < b.GetCenter().y; });
    std::map<int, std::vector<ImRect>> lines;
    float line_y = -FLT_MAX;
    for (const ImRect& g : glyphs) {
        if (g.GetCenter().y - line_y > ImGui::GetTextLineHeight() / 2.0f)
            line_y = g.GetCenter().y;
        lines[(int)line_y].push_back(g);
    }
    for (auto& [y, line] : lines)
        std::sort(line.begin(), line.end(), [](const ImRect& a, const ImRect& b) { return a.Min.x < b.Min.x; });
    return lines;
}

// The market window with the application's font at a first-use screen size, over a
// book that reads long: asks above 100,000 (nine-character prices), amounts down to
// 0.00012 ("0.000120") and totals up to millions.
class MarketWindowFirstUse : public MarketWindowTest, public testing::WithParamInterface<ImVec2> {
protected:
    MarketWindowFirstUse() : MarketWindowTest(AppFont::options(GetParam()))
    {
        const double amounts[] = {0.00012, 0.5, 1.2345, 12.5, 0.0371};
        std::lock_guard<std::mutex> lock(client.order_book.mutex);
        client.order_book.bids.clear();
        client.order_book.asks.clear();
        for (int i = 0; i < 20; ++i) {
            client.order_book.bids[99999.97 - i * 0.13] = amounts[i % 5];
            client.order_book.asks[100000.03 + i * 0.13] = amounts[(i + 2) % 5];
        }
        client.order_book_update_id = 200;
        client.last_price = 100000.0f;
    }

    ImRect book_area() const
    {
        const ImGuiWindow* book = child("OrderBookContainer");
        if (!book) // a child of the table's column: look it up by its name's end
            for (ImGuiWindow* w : ui.context()->Windows)
                if (std::strstr(w->Name, "/OrderBookContainer_"))
                    book = w;
        return book ? book->Rect() : ImRect();
    }
};

// Every line of the book: the price ends a space before the amount begins, and the
// amount a space before the total ("98974.531.7" was one line at 1280 x 720).
TEST_P(MarketWindowFirstUse, TheBooksColumnsKeepAGap)
{
    if (AppFont::bytes().empty())
        GTEST_SKIP() << "resources.dat is not built (target resource_pack)";
    frame();
    frame();
    const ImRect area = book_area();
    ASSERT_GT(area.GetWidth(), 0.0f);
    const float gap = ImGui::CalcTextSize(" ").x * 0.75f; // wider than any gap inside a text
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    int rows = 0;
    for (const ImVec4& side : {UIStyle::orderbook.bear, UIStyle::orderbook.bull}) {
        const auto prices = by_line(glyphs_of(ui.draw_data(), ImGui::ColorConvertFloat4ToU32(side), area));
        const auto texts = by_line(glyphs_of(ui.draw_data(), text, area));
        for (const auto& [y, price] : prices) {
            SCOPED_TRACE(testing::Message() << "line at y " << y);
            // The amount and total of this line: centred within half a line of the price.
            auto found = std::find_if(texts.begin(), texts.end(), [&](const auto& line) {
                return std::abs(line.first - y) < ImGui::GetTextLineHeight() / 2.0f;
            });
            if (found == texts.end())
                continue; // the last price between the sides
            const std::vector<ImRect>& rest = found->second;
            EXPECT_GE(rest.front().Min.x - price.back().Max.x, gap); // price | amount
            int columns = 1;
            for (size_t i = 1; i < rest.size(); ++i)
                columns += rest[i].Min.x - rest[i - 1].Max.x >= gap;
            EXPECT_EQ(columns, 2); // amount | total, apart
            EXPECT_LE(rest.back().Max.x, area.Max.x);
            ++rows;
        }
    }
    EXPECT_GE(rows, 20); // most of the fifteen a side are in view, all with their three columns
}

// The view-mode buttons and the grouping combo lie apart: across the header each
// answers the mouse over its whole width (where two overlap, the first one drawn
// takes the mouse, so the other would answer over less).
TEST_P(MarketWindowFirstUse, ViewButtonsAndTheGroupingComboLieApart)
{
    frame();
    frame();
    const ImGuiWindow* header = child("##ob_header");
    ASSERT_NE(header, nullptr);
    const float y = header->Pos.y + (36.0f - 24.0f) / 2.0f + 2.0f + 12.0f;
    std::vector<std::pair<ImGuiID, float>> spans; // id and how far it answers, left to right
    for (float x = header->Pos.x; x < header->Pos.x + header->Size.x; x += 1.0f) {
        ui.mouse_move(ImVec2(x, y));
        frame();
        const ImGuiID id = ui.context()->HoveredId;
        if (id == 0)
            continue;
        if (spans.empty() || spans.back().first != id)
            spans.push_back({id, 0.0f});
        spans.back().second += 1.0f;
    }
    ASSERT_EQ(spans.size(), 4u); // all, bids, asks, then the combo
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(spans[i].second, 24.0f, 1.0f) << "view button " << i;
    EXPECT_NEAR(spans[3].second, 84.0f, 1.0f) << "grouping combo";
}

// On any screen, the interval buttons never cover the header's price: on a narrow
// chart column (the desk beside the chart window on a small screen) they take a
// line of their own below it, every one whole and within the header.
class MarketWindowHeader : public MarketWindowFirstUse {};

TEST_P(MarketWindowHeader, TheIntervalButtonsLeaveTheHeadersPriceClear)
{
    frame();
    frame();
    const ImGuiWindow* header = child("##chart_header");
    ASSERT_NE(header, nullptr);
    const ImRect area = header->Rect();
    const auto price = glyphs_of(ui.draw_data(), ImGui::ColorConvertFloat4ToU32(UIStyle::chart.bull), area);
    ASSERT_FALSE(price.empty());
    ImRect buttons = vertices_within(ui.draw_data(), ImGui::ColorConvertFloat4ToU32(UIStyle::global.button), area);
    buttons.Add(vertices_within(ui.draw_data(), ImGui::ColorConvertFloat4ToU32(UIStyle::global.button_active), area));
    ASSERT_FALSE(buttons.IsInverted());
    for (const ImRect& glyph : price)
        EXPECT_FALSE(glyph.Overlaps(buttons)) << "a glyph at x " << glyph.Min.x << ", buttons from " << buttons.Min.x;
    EXPECT_LE(buttons.Max.x, area.Max.x);
    EXPECT_LE(buttons.Max.y, area.Max.y);
    // The book's header is as high, so that the two separators line up.
    EXPECT_FLOAT_EQ(child("##ob_header")->Size.y, header->Size.y);
    // Each of the seven still answers a click with its interval.
    for (int i = 0; i < 7; ++i) {
        const float w = (buttons.GetWidth() - 6 * 4.0f) / 7.0f;
        click(ImVec2(buttons.Min.x + i * (w + 4.0f) + w / 2.0f, buttons.GetCenter().y));
    }
    EXPECT_EQ(intervals, (std::vector<std::string>{"1m", "5m", "15m", "30m", "1h", "4h", "1d"}));
}

INSTANTIATE_TEST_SUITE_P(Screens, MarketWindowFirstUse,
                         testing::Values(ImVec2(1280, 720), ImVec2(1366, 768), ImVec2(1920, 1080)),
                         [](const testing::TestParamInfo<ImVec2>& info) {
                             return std::to_string((int)info.param.x) + "x" + std::to_string((int)info.param.y);
                         });
INSTANTIATE_TEST_SUITE_P(Screens, MarketWindowHeader,
                         testing::Values(ImVec2(800, 500), ImVec2(1024, 768), ImVec2(1280, 720)),
                         [](const testing::TestParamInfo<ImVec2>& info) {
                             return std::to_string((int)info.param.x) + "x" + std::to_string((int)info.param.y);
                         });

} // namespace
