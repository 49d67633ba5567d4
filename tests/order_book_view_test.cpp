// ctest-libs: windows test_support
// The order-book view: rows rebuilt only when the book's update id or the step
// changes, the trading rules fetched once per symbol, and, drawn headless, the
// waiting state with its spinner and the rows and depth bars of each mode.
#include "ui/ui_style.h"
#include "tests/support/drawn_text.h"
#include "tests/support/drawn_vertices.h"
#include "tests/support/headless_imgui.h"
#include "windows/market/market_colors.h"
#include "windows/market/order_book_view.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace {

TEST(OrderBookRefresh, RebuildsOnlyWhenTheIdOrTheStepChanges)
{
    OrderBookData book;
    int64_t update_id = 10;
    book.bids = {{100.74, 1.0}, {100.2, 2.0}};
    book.asks = {{100.8, 3.0}};
    OrderBook view;

    EXPECT_TRUE(view.refresh_rows(book, update_id, 0.0)); // the first frame always builds
    EXPECT_EQ(view.last_update_id, 10);
    EXPECT_EQ(view.bid_rows.size(), 2u);

    // The book moves without a new id: the rows stay as they were.
    book.bids[99.0] = 5.0;
    EXPECT_FALSE(view.refresh_rows(book, update_id, 0.0));
    EXPECT_EQ(view.bid_rows.size(), 2u);

    // A new step: rebuilt and grouped.
    EXPECT_TRUE(view.refresh_rows(book, update_id, 0.5));
    ASSERT_EQ(view.bid_rows.size(), 3u); // 100.5, 100.0, 99.0
    EXPECT_DOUBLE_EQ(view.bid_rows[0].price, 100.5);
    EXPECT_DOUBLE_EQ(view.ask_rows[0].price, 101.0);
    EXPECT_DOUBLE_EQ(view.last_step, 0.5);
    EXPECT_FALSE(view.refresh_rows(book, update_id, 0.5));

    // A new id: rebuilt; an emptied book leaves no rows.
    book.bids.clear();
    book.asks.clear();
    update_id = 11;
    EXPECT_TRUE(view.refresh_rows(book, update_id, 0.5));
    EXPECT_TRUE(view.bid_rows.empty());
    EXPECT_TRUE(view.ask_rows.empty());
}

TEST(OrderBookRefresh, TradingRulesOncePerSymbolOnceKnown)
{
    OrderBook view;
    int lookups = 0;
    bool loaded = false; // the client's load has not finished yet
    auto lookup = [&](const std::string& symbol) -> std::optional<SymbolInfo> {
        ++lookups;
        if (!loaded)
            return std::nullopt;
        SymbolInfo info;
        info.price_precision = symbol == "BTCUSDT" ? 2 : 3;
        return info;
    };
    view.refresh_symbol_info("BTCUSDT", lookup);
    EXPECT_EQ(view.symbol_info.price_precision, 8); // the defaults meanwhile
    view.refresh_symbol_info("BTCUSDT", lookup);
    EXPECT_EQ(lookups, 2); // asked again while unknown
    loaded = true;
    view.refresh_symbol_info("BTCUSDT", lookup);
    view.refresh_symbol_info("BTCUSDT", lookup);
    EXPECT_EQ(lookups, 3);
    EXPECT_EQ(view.symbol_info.price_precision, 2);
    view.refresh_symbol_info("ETHUSDT", lookup);
    EXPECT_EQ(lookups, 4);
    EXPECT_EQ(view.info_symbol, "ETHUSDT");
    EXPECT_EQ(view.symbol_info.price_precision, 3);
}

constexpr float kW = 400.0f, kH = 800.0f;

class OrderBookDrawn : public testing::Test {
protected:
    OrderBookDrawn() : ui(options())
    {
        // The view asks for the symbol's rules the first time it shows rows; the
        // cache answers, so no request leaves the test.
        std::lock_guard<std::mutex> lock(client.symbol_info_mutex);
        client.symbol_info_cache["BTCUSDT"] = SymbolInfo{0.01, 0.00001, 2, 5};
    }

    static HeadlessImGui::Options options()
    {
        HeadlessImGui::Options o;
        o.display_size = ImVec2(kW, kH);
        return o;
    }

    void draw(int mode, double step, float height = kH)
    {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(kW, height));
            ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
            view.render(client, mode, step);
            ImGui::End();
        });
    }

    // `count` levels a side around 30000, the best level of each side the largest.
    void fill_book(int count, int64_t id)
    {
        std::lock_guard<std::mutex> lock(client.order_book.mutex);
        client.order_book.bids.clear();
        client.order_book.asks.clear();
        for (int i = 0; i < count; ++i) {
            client.order_book.bids[29999.0 - i] = i == 0 ? 10.0 : 1.0 + i % 3;
            client.order_book.asks[30001.0 + i] = i == 0 ? 10.0 : 1.0 + i % 3;
        }
        client.order_book_update_id = id;
    }

    // Rectangles (4 vertices each) drawn in `colour` in the last frame.
    std::vector<ImRect> rects_of(const ImVec4& colour) const
    {
        const ImU32 col = ImGui::ColorConvertFloat4ToU32(colour);
        std::vector<ImRect> out;
        const ImDrawData* data = ui.draw_data();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const auto& vtx = data->CmdLists[l]->VtxBuffer;
            for (int i = 0; i + 3 < vtx.Size; ++i) {
                if (vtx[i].col != col)
                    continue;
                ImRect r(vtx[i].pos, vtx[i].pos);
                for (int k = 1; k < 4; ++k)
                    r.Add(vtx[i + k].pos);
                out.push_back(r);
                i += 3;
            }
        }
        return out;
    }

    static float top_of(const std::vector<ImRect>& rects)
    {
        float y = FLT_MAX;
        for (const ImRect& r : rects)
            y = std::min(y, r.Min.y);
        return y;
    }
    static float bottom_of(const std::vector<ImRect>& rects)
    {
        float y = -FLT_MAX;
        for (const ImRect& r : rects)
            y = std::max(y, r.Max.y);
        return y;
    }

    HeadlessImGui ui;
    BinanceClient client;
    OrderBook view;
};

TEST_F(OrderBookDrawn, WaitingStateWithTheSpinnerStrip)
{
    view.loading_tex = 42;
    view.loading_tex_w = 8 * 34;
    view.loading_tex_h = 34;
    draw(OrderBookViewMode::ALL, 0.0);
    const auto images = ui.images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].texture, reinterpret_cast<ImTextureID>(intptr_t(42)));
    EXPECT_FLOAT_EQ(images[0].max.x - images[0].min.x, 34.0f);
    EXPECT_FLOAT_EQ(images[0].max.y - images[0].min.y, 34.0f);
    EXPECT_NEAR((images[0].min.x + images[0].max.x) / 2.0f, kW / 2.0f, 1.0f); // centred
    EXPECT_TRUE(rects_of(UIStyle::orderbook.bear_faint).empty());

    // No strip (or one narrower than a frame): the text alone.
    view.loading_tex_w = 20;
    draw(OrderBookViewMode::ALL, 0.0);
    EXPECT_TRUE(ui.images().empty());
}

// The exchange has no book of a symbol it does not list: the view says so, with no
// spinner, instead of waiting for data that never comes.
TEST_F(OrderBookDrawn, AnUnlistedSymbolSaysSoInsteadOfWaiting)
{
    view.loading_tex = 42;
    view.loading_tex_w = 8 * 34;
    view.loading_tex_h = 34;
    client.set_chart_selection("FOOUSDT", "1h");
    draw(OrderBookViewMode::ALL, 0.0);
    EXPECT_EQ(ui.images().size(), 1u) << "waiting while nothing is known of it";

    client.note_unlisted("FOOUSDT");
    draw(OrderBookViewMode::ALL, 0.0);
    EXPECT_TRUE(ui.images().empty());
    const std::string text = drawn_text(ui.find_window("Host"));
    EXPECT_NE(text.find("notlistedbytheexchange"), std::string::npos) << text;
    EXPECT_EQ(text.find("Waiting"), std::string::npos) << text;
}

// A book the stream no longer updates says so above its rows and is dimmed,
// until the stream is live again.
TEST_F(OrderBookDrawn, ALostStreamMarksTheBookStale)
{
    fill_book(40, 5);
    client.last_price = 30000.0f;
    const ImU32 note = ImGui::ColorConvertFloat4ToU32(MarketColors::kStaleNote);
    for (const StreamState state : {StreamState::Live, StreamState::Reconnecting, StreamState::Live}) {
        client.stream_state = state;
        const bool stale = state == StreamState::Reconnecting;
        SCOPED_TRACE(stale ? "reconnecting" : "live");
        draw(OrderBookViewMode::ALL, 0.0);
        EXPECT_EQ(rects_of(UIStyle::orderbook.bear_faint).size(), stale ? 0u : 15u) << "full-strength bars";
        const ImRect written = vertices_of(ui.draw_data(), note);
        ASSERT_EQ(written.IsInverted(), !stale);
        if (!stale)
            continue;
        ImVec4 dimmed = UIStyle::orderbook.bear_faint;
        dimmed.w *= MarketColors::kStaleAlpha;
        const auto asks = rects_of(dimmed);
        ASSERT_EQ(asks.size(), 15u);
        EXPECT_LT(written.Max.y, top_of(asks) + 20.0f) << "the note comes first";
    }
}

// A book rebuilt after a new stream connection (or a gap) is not live either: it
// says so and is dimmed until its snapshot has made it whole.
TEST_F(OrderBookDrawn, ABookBeingResyncedIsMarkedUntilWhole)
{
    DepthSnapshot book{5, {}, {}};
    for (int i = 0; i < 40; ++i) {
        book.bids.push_back({29999.0 - i, 1.0});
        book.asks.push_back({30001.0 + i, 1.0});
    }
    OrderBookSync& sync = client.order_book_sync;
    auto deliver = [&](DepthSnapshot snapshot) {
        if (sync.deliver_snapshot("BTCUSDT", sync.generation(), std::move(snapshot)))
            sync.drain();
    };
    sync.reset("BTCUSDT", true);
    deliver(book);
    client.stream_state = StreamState::Live;
    client.last_price = 30000.0;
    const ImU32 note = ImGui::ColorConvertFloat4ToU32(MarketColors::kStaleNote);
    ImVec4 dimmed = UIStyle::orderbook.bear_faint;
    dimmed.w *= MarketColors::kStaleAlpha;
    auto host_text = [&] { return drawn_text(ui.find_window("Host")); };

    draw(OrderBookViewMode::ALL, 0.0);
    EXPECT_TRUE(vertices_of(ui.draw_data(), note).IsInverted());
    EXPECT_EQ(rects_of(UIStyle::orderbook.bear_faint).size(), 15u);

    if (sync.push_diff(DepthDiff{"BTCUSDT", 6, 6, {{29999.0, 2.0}}, {}}))
        sync.drain(); // the book took this connection's diffs
    sync.new_connection();
    draw(OrderBookViewMode::ALL, 0.0);
    EXPECT_FALSE(vertices_of(ui.draw_data(), note).IsInverted());
    EXPECT_NE(host_text().find("syncing..."), std::string::npos) << host_text();
    EXPECT_EQ(rects_of(dimmed).size(), 15u);

    deliver(book);
    draw(OrderBookViewMode::ALL, 0.0);
    EXPECT_TRUE(vertices_of(ui.draw_data(), note).IsInverted());
    EXPECT_EQ(rects_of(UIStyle::orderbook.bear_faint).size(), 15u);
}

// Rows and the last price show at the symbol's tick precision, not at 2 decimals.
TEST_F(OrderBookDrawn, PricesAtTheSymbolsTickPrecision)
{
    {
        std::lock_guard<std::mutex> lock(client.symbol_info_mutex);
        client.symbol_info_cache["XRPUSDT"] = SymbolInfo{0.0001, 0.1, 4, 1};
    }
    client.set_chart_selection("XRPUSDT", "1h");
    {
        std::lock_guard<std::mutex> lock(client.order_book.mutex);
        client.order_book.bids = {{2.261, 100.0}};
        client.order_book.asks = {{2.2613, 100.0}};
        client.order_book_update_id = 9;
    }
    client.last_price = 2.2612;
    draw(OrderBookViewMode::ALL, 0.0);
    const std::string text = drawn_text(ui.find_window("Host"));
    for (const char* price : {"2.2613", "2.2612", "2.2610"})
        EXPECT_NE(text.find(price), std::string::npos) << price << " in " << text;
}

TEST_F(OrderBookDrawn, BothSidesShowFifteenRowsAroundTheLastPrice)
{
    fill_book(40, 5);
    client.last_price = 30000.0f;
    draw(OrderBookViewMode::ALL, 0.0);
    const auto asks = rects_of(UIStyle::orderbook.bear_faint);
    const auto bids = rects_of(UIStyle::orderbook.bull_faint);
    ASSERT_EQ(asks.size(), 15u);
    ASSERT_EQ(bids.size(), 15u);
    EXPECT_LT(bottom_of(asks), top_of(bids)); // asks above, bids below

    // Bars are right-aligned; the best level (the largest) spans the whole row and
    // sits next to the last price: the lowest ask, the highest bid.
    const ImRect best_ask = *std::max_element(asks.begin(), asks.end(),
                                              [](const ImRect& a, const ImRect& b) { return a.Min.y < b.Min.y; });
    const ImRect best_bid = *std::min_element(bids.begin(), bids.end(),
                                              [](const ImRect& a, const ImRect& b) { return a.Min.y < b.Min.y; });
    for (const ImRect& r : asks)
        EXPECT_LE(r.GetWidth(), best_ask.GetWidth() + 0.01f);
    EXPECT_NEAR(best_ask.GetWidth(), best_bid.GetWidth(), 0.01f);
    EXPECT_NEAR(best_ask.Max.x, asks.front().Max.x, 0.01f);
    // The first bar drawn is the farthest ask shown (the 15th), holding 3 of the largest 10.
    EXPECT_NEAR(asks[0].GetWidth() / best_ask.GetWidth(), 0.3f, 0.01f);
}

TEST_F(OrderBookDrawn, FewAsksSitAtTheBottomOfTheirRegion)
{
    fill_book(3, 6);
    draw(OrderBookViewMode::ALL, 0.0);
    const auto asks = rects_of(UIStyle::orderbook.bear_faint);
    const auto bids = rects_of(UIStyle::orderbook.bull_faint);
    ASSERT_EQ(asks.size(), 3u);
    ASSERT_EQ(bids.size(), 3u);
    // The asks region takes 45 % of the height below the header; its rows end near its bottom.
    EXPECT_GT(top_of(asks), kH * 0.3f);
    EXPECT_LT(top_of(bids) - bottom_of(asks), 80.0f);
}

// A short book (the market tab on a small screen): the rows that do not fit scroll.
// The asks keep the best one in view at their bottom, next to the last price, until
// scrolled up; the bids keep theirs at the top.
TEST_F(OrderBookDrawn, RowsThatDoNotFitScroll)
{
    fill_book(40, 8);
    client.last_price = 30000.0;
    const auto region_named = [&](const char* part) -> const ImGuiWindow* {
        for (const ImGuiWindow* w : ui.context()->Windows)
            if (std::strstr(w->Name, part))
                return w;
        return nullptr;
    };
    for (int mode : {OrderBookViewMode::ALL, OrderBookViewMode::ASKS}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        draw(mode, 0.0, 300.0f); // room for a few rows a side
        draw(mode, 0.0, 300.0f); // the scroll to the bottom takes effect
        const ImGuiWindow* region = region_named("/AsksPart_");
        ASSERT_NE(region, nullptr);
        EXPECT_GT(region->ScrollMax.y, 0.0f);
        auto asks = rects_of(UIStyle::orderbook.bear_faint);
        ASSERT_EQ(asks.size(), mode == OrderBookViewMode::ALL ? 15u : 35u);
        // The best ask (drawn last) ends at the bottom of the asks region, in view...
        EXPECT_NEAR(asks.back().Max.y + 3.0f, region->Pos.y + region->Size.y, 4.0f);
        EXPECT_GE(asks.back().Min.y, region->Pos.y);
        // ...and the farthest (drawn first) lies above it, out of view.
        EXPECT_LT(asks.front().Min.y, region->Pos.y);

        // The wheel over the asks brings the farther ones into view, and they stay there.
        ui.mouse_move(ImVec2(kW / 2.0f, region->Pos.y + region->Size.y / 2.0f));
        for (int i = 0; i < 20; ++i) {
            ui.wheel(1.0f);
            draw(mode, 0.0, 300.0f);
        }
        draw(mode, 0.0, 300.0f);
        asks = rects_of(UIStyle::orderbook.bear_faint);
        EXPECT_GE(asks.front().Min.y + 3.0f, region->Pos.y - 1.0f);
        EXPECT_GT(asks.back().Min.y, region->Pos.y + region->Size.y);
        ui.mouse_move(ImVec2(-100.0f, -100.0f));
    }

    // The bids: the best at the top; the wheel reaches the farthest.
    draw(OrderBookViewMode::BIDS, 0.0, 300.0f);
    draw(OrderBookViewMode::BIDS, 0.0, 300.0f); // its rows measured
    const ImGuiWindow* bids_region = region_named("/BidsPart_");
    ASSERT_NE(bids_region, nullptr);
    EXPECT_GT(bids_region->ScrollMax.y, 0.0f);
    EXPECT_NEAR(rects_of(UIStyle::orderbook.bull_faint).front().Min.y + 3.0f, bids_region->Pos.y, 4.0f);
    ui.mouse_move(ImVec2(kW / 2.0f, bids_region->Pos.y + bids_region->Size.y / 2.0f));
    for (int i = 0; i < 20; ++i) {
        ui.wheel(-1.0f);
        draw(OrderBookViewMode::BIDS, 0.0, 300.0f);
    }
    EXPECT_LE(rects_of(UIStyle::orderbook.bull_faint).back().Max.y - 3.0f,
              bids_region->Pos.y + bids_region->Size.y + 1.0f);
}

// Before the first price the book may already be there: its last price says "--",
// in no side's colour, as every price not yet received; then the price, coloured.
TEST_F(OrderBookDrawn, NoLastPriceYetShowsDashes)
{
    fill_book(5, 3);
    client.last_price = 0.0;
    draw(OrderBookViewMode::ALL, 0.0);
    std::string text = drawn_text(ui.find_window("Host"));
    EXPECT_NE(text.find("--"), std::string::npos) << text;

    client.last_price = 30000.0;
    draw(OrderBookViewMode::ALL, 0.0);
    text = drawn_text(ui.find_window("Host"));
    EXPECT_EQ(text.find("--"), std::string::npos) << text;
    EXPECT_NE(text.find("30000.00"), std::string::npos) << text;
}

// Amounts as the exchange sent them, at the symbol's quantity precision (5 for
// BTCUSDT here): 1.74 is 1.74000, never 1.7.
TEST_F(OrderBookDrawn, AmountsKeepTheirDecimals)
{
    {
        std::lock_guard<std::mutex> lock(client.order_book.mutex);
        client.order_book.bids = {{30000.0, 1.74}};
        client.order_book.asks = {{30001.0, 12.34567}};
        client.order_book_update_id = 4;
    }
    client.last_price = 30000.5;
    draw(OrderBookViewMode::ALL, 0.0);
    const std::string text = drawn_text(ui.find_window("Host"));
    EXPECT_NE(text.find("1.74000"), std::string::npos) << text;
    EXPECT_NE(text.find("12.34567"), std::string::npos) << text;
    EXPECT_NE(text.find("52.20K"), std::string::npos) << text; // 30000 x 1.74
}

TEST_F(OrderBookDrawn, OneSideModesAndTheGroupingStep)
{
    fill_book(50, 7);
    draw(OrderBookViewMode::ASKS, 0.0);
    EXPECT_EQ(rects_of(UIStyle::orderbook.bear_faint).size(), 35u);
    EXPECT_TRUE(rects_of(UIStyle::orderbook.bull_faint).empty());

    draw(OrderBookViewMode::BIDS, 0.0);
    EXPECT_TRUE(rects_of(UIStyle::orderbook.bear_faint).empty());
    EXPECT_EQ(rects_of(UIStyle::orderbook.bull_faint).size(), 35u);

    // Step 10 folds the 50 bids (29950..29999) into 5 rows: 29990, 29980, ..., 29950.
    draw(OrderBookViewMode::BIDS, 10.0);
    EXPECT_EQ(rects_of(UIStyle::orderbook.bull_faint).size(), 5u);
    EXPECT_DOUBLE_EQ(view.bid_rows.front().price, 29990.0);

    draw(5, 0.0); // an unknown mode: the header alone
    EXPECT_TRUE(rects_of(UIStyle::orderbook.bear_faint).empty());
    EXPECT_TRUE(rects_of(UIStyle::orderbook.bull_faint).empty());
}

} // namespace
