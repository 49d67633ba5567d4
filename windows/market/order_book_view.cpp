/*
 * Draws the order book panel each frame with ImGui. render calls refresh_rows first, which takes a
 * bounded copy of the client's book and regroups bid and ask rows only when the update id or the
 * step changed. It then measures column widths from the header labels and the rows that will show,
 * and draws the header, asks, last price and bids according to mode. Symbol rules arrive through
 * refresh_symbol_info and give the price and quantity decimals. qty_decimals_ is set in render
 * before measure_columns and the side drawers read it, so that order matters. When the stream is
 * stale, a note is drawn and everything after it is dimmed by a pushed alpha.
 */
#include "windows/market/order_book_view.h"

#include "ui/spinner.h"
#include "ui/ui_style.h"
#include "windows/market/market_colors.h"
#include "windows/market/market_logic.h"
#include "windows/market/price_decimals.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

constexpr float kBarLiftPx = 3.0f;        // depth bars start this far above their row (not scaled)
constexpr float kAsksShare = 0.45f;       // of the height below the header, in ALL mode
// Font scale of the last price line, set just for that line and put back to 1.0 afterwards.
constexpr float kLastPriceScale = 1.2f;
constexpr float kLastPriceIndent = 4.0f;  // x scale
constexpr const char* kWaitingText = "Waiting for data...";
constexpr const char* kPriceLabel = "Price";
constexpr const char* kAmountLabel = "Amount";
constexpr const char* kTotalLabel = "Total";

const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);

// Returns references to long-lived colour objects, so the caller may keep the reference. Any tone
// other than the three listed falls through to white.
const ImVec4& tone_colour(OrderBookRows::PriceTone tone)
{
    switch (tone) {
    case OrderBookRows::PriceTone::Bull:
        return UIStyle::orderbook.bull;
    case OrderBookRows::PriceTone::Bear:
        return UIStyle::orderbook.bear;
    case OrderBookRows::PriceTone::Unknown:
        return MarketColors::kUnknownPrice;
    default:
        return kWhite;
    }
}

} // namespace

// The id is read under book.mutex and compared with the last build. After copy_book, id is the
// value recorded as last_update_id.
bool OrderBook::refresh_rows(OrderBookData& book, const int64_t& update_id, double step)
{
    int64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        id = update_id;
    }
    // With id 42 and step 0.01 both unchanged from the last build, nothing is rebuilt. The same id
    // with step 0.1 still rebuilds. The initial -1 values make the first call rebuild unless both
    // happen to match.
    if (id == last_update_id && step == last_step)
        return false;
    // Rows beyond what one side can show are never drawn, so they are not built.
    OrderBookRows::copy_book(book, update_id, step, OrderBookRows::kRowsOneSide, copy_, id);
    last_update_id = id;
    last_step = step;
    // Both sides are grouped from copy_, the copy just taken, not from the live book.
    OrderBookRows::build_bid_rows(copy_.bids, step, bid_rows);
    OrderBookRows::build_ask_rows(copy_.asks, step, ask_rows);
    return true;
}

void OrderBook::refresh_symbol_info(const std::string& symbol,
                                    const std::function<std::optional<SymbolInfo>(const std::string&)>& lookup)
{
    // Once the rules of this symbol are known, lookup is never called again for it.
    if (symbol == info_symbol && symbol_info_known)
        return;
    // A new symbol drops the old rules back to defaults before asking, so the previous symbol's
    // rules never apply to it.
    if (symbol != info_symbol) {
        info_symbol = symbol;
        symbol_info = SymbolInfo{};
        symbol_info_known = false;
    }
    // An empty lookup or a nullopt result leaves the defaults and symbol_info_known false, so the
    // next frame asks again.
    if (const auto info = lookup ? lookup(symbol) : std::nullopt) {
        symbol_info = *info;
        symbol_info_known = true;
    }
}

void OrderBook::render(BinanceClient& client, int mode, double step)
{
    ImGui::BeginChild("OrderBookContainer", ImVec2(-1.0f, -1.0f), false, ImGuiWindowFlags_NoScrollbar);
    // Rows are refreshed before the empty check, so the first frame with data already draws them.
    refresh_rows(client.order_book, client.order_book_update_id, step);
    const std::string symbol = client.chart_selection().first;
    // With no rows, the header is sized from the labels alone (with_rows false, decimals -1).
    // EndChild before the early return keeps BeginChild balanced.
    if (bid_rows.empty() && ask_rows.empty()) {
        draw_header(measure_columns(mode, false, -1));
        // The exchange has no book of a symbol it does not list: nothing to wait for.
        if (client.symbol_unlisted(symbol))
            draw_not_listed(symbol);
        else
            draw_waiting();
        ImGui::EndChild();
        return;
    }
    // Symbol rules are requested only once the book has rows.
    refresh_symbol_info(symbol, [&client](const std::string& s) { return client.symbol_info_async(s); });
    // The defaults held in symbol_info are never passed on as rules; only rules known from the
    // lookup are.
    const std::optional<SymbolInfo> rules = symbol_info_known ? std::optional<SymbolInfo>(symbol_info) : std::nullopt;
    const int symbol_decimals = PriceDecimals::choose(rules, PriceDecimals::text_decimals(client, symbol));
    const int row_decimals = OrderBookRows::row_price_decimals(step, symbol_decimals);
    // Set here because measure_columns and draw_rows format amounts with it. -1 while rules are
    // unknown.
    qty_decimals_ = rules ? rules->qty_precision : -1;
    const OrderBookRows::ColumnLayout columns = measure_columns(mode, true, row_decimals);
    // Without the stream, or while it is rebuilt after a new connection or a gap, the
    // book does not follow the exchange: it says so and is dimmed.
    const std::string stale = MarketLogic::book_note(client.stream_state.load(), client.order_book_sync.resyncing());
    // The alpha push happens only on this condition, and the pop below tests the same condition,
    // so pushes and pops stay paired. The current alpha is multiplied, not replaced.
    if (!stale.empty()) {
        ImGui::TextColored(MarketColors::kStaleNote, "%s", stale.c_str());
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * MarketColors::kStaleAlpha);
    }
    draw_header(columns);
    // Mode values other than ALL, ASKS and BIDS draw neither side, leaving only the header.
    if (mode == OrderBookViewMode::ALL || mode == OrderBookViewMode::ASKS)
        draw_asks(mode, row_decimals, columns);
    if (mode == OrderBookViewMode::ALL)
        draw_last_price(client.last_price.load(), symbol_decimals,
                        stale.empty() ? MarketLogic::price_look(client, symbol).tip : std::string());
    if (mode == OrderBookViewMode::ALL || mode == OrderBookViewMode::BIDS)
        draw_bids(mode, row_decimals, columns);
    if (!stale.empty())
        ImGui::PopStyleVar();
    ImGui::EndChild();
}

// Built from fixed sample texts, not the live book, so it can be known before any data arrives.
float OrderBook::first_use_width()
{
    // A six-digit price to the cent, the longest amount and a total in thousands.
    return ImGui::CalcTextSize("000000.00").x + ImGui::CalcTextSize("0.000000").x + ImGui::CalcTextSize("000.00K").x +
           2.0f * column_gap();
}

float OrderBook::column_gap()
{
    return ImGui::CalcTextSize(" ").x;
}

// Each column starts at its header label's width and widens to the widest text among the rows that
// will be drawn. It uses RowTexts, as drawing does, so the measured and drawn texts match.
OrderBookRows::ColumnLayout OrderBook::measure_columns(int mode, bool with_rows, int price_decimals) const
{
    float price_w = ImGui::CalcTextSize(kPriceLabel).x;
    float amount_w = ImGui::CalcTextSize(kAmountLabel).x;
    float total_w = ImGui::CalcTextSize(kTotalLabel).x;
    auto measure = [&](const std::vector<DepthEntry>& rows, int count) {
        for (int i = 0; i < count; ++i) {
            const RowTexts texts(rows[i], price_decimals, qty_decimals_);
            price_w = std::max(price_w, ImGui::CalcTextSize(texts.price).x);
            amount_w = std::max(amount_w, ImGui::CalcTextSize(texts.amount).x);
            total_w = std::max(total_w, ImGui::CalcTextSize(texts.total).x);
        }
    };
    if (with_rows) {
        // Only the rows the mode shows are measured, so hidden rows never widen a column.
        measure(ask_rows, OrderBookRows::shown_ask_rows(mode, ask_rows.size()));
        measure(bid_rows, OrderBookRows::shown_bid_rows(mode, bid_rows.size()));
    }
    // The layout comes from the available width. Its amount and total flags can turn those columns
    // off, and draw_columns then skips them.
    return OrderBookRows::column_layout(ImGui::GetContentRegionAvail().x, price_w, amount_w, total_w, column_gap());
}

void OrderBook::draw_header(const OrderBookRows::ColumnLayout& columns) const
{
    draw_columns(kPriceLabel, kAmountLabel, kTotalLabel, columns, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled),
                 ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::Separator();
}

void OrderBook::draw_columns(const char* price, const char* amount, const char* total,
                             const OrderBookRows::ColumnLayout& columns, const ImVec4& price_colour,
                             const ImVec4& text_colour)
{
    // Amount and total are right-aligned: with amount_right 120 and a text 40 wide, the text
    // starts at x0 + 80.
    const float x0 = ImGui::GetCursorPosX();
    ImGui::TextColored(price_colour, "%s", price);
    if (columns.amount) {
        ImGui::SameLine(x0 + columns.amount_right - ImGui::CalcTextSize(amount).x);
        ImGui::TextColored(text_colour, "%s", amount);
    }
    if (columns.total) {
        ImGui::SameLine(x0 + columns.total_right - ImGui::CalcTextSize(total).x);
        ImGui::TextColored(text_colour, "%s", total);
    }
}

void OrderBook::draw_waiting() const
{
    WinUI::draw_waiting(kWaitingText, WinUI::SpinnerStrip{loading_tex, loading_tex_w, loading_tex_h}, global_scale);
}

void OrderBook::draw_not_listed(const std::string& symbol)
{
    const std::string text = MarketLogic::book_not_listed_text(symbol);
    // Gap of 8 pixels times the global scale above the message.
    ImGui::Dummy(ImVec2(0.0f, 8.0f * global_scale));
    // A wrap position of 0 wraps the text at the window's right edge.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("%s", text.c_str());
    ImGui::PopTextWrapPos();
}

OrderBook::RowTexts::RowTexts(const DepthEntry& row, int price_decimals, int qty_decimals)
{
    // The formatters write into buffers of their own: copied before the next call.
    std::snprintf(price, sizeof price, "%s", UIStyle::fmt_price(row.price, price_decimals));
    std::snprintf(amount, sizeof amount, "%s", OrderBookRows::amount_text(row.amount, qty_decimals));
    std::snprintf(total, sizeof total, "%s", OrderBookRows::fmt_compact(row.total));
}

void OrderBook::draw_rows(const std::vector<DepthEntry>& rows, int count, bool farthest_first, int price_decimals,
                          int qty_decimals, const OrderBookRows::ColumnLayout& columns, const ImVec4& price_colour,
                          const ImVec4& bar_colour)
{
    // Bars are scaled to the largest amount among the shown rows only.
    const double largest = OrderBookRows::largest_amount(rows, count);
    const float row_h = ImGui::GetTextLineHeightWithSpacing();
    const ImU32 bar = ImGui::GetColorU32(bar_colour);
    const ImVec4 text_colour = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    for (int k = 0; k < count; ++k) {
        // With farthest_first and count 5, k = 0 draws rows[4], so the best row ends up last, at
        // the bottom.
        const DepthEntry& row = rows[farthest_first ? count - 1 - k : k];
        const ImVec2 top = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        // The bar grows leftward from the right edge: amount 2 with largest 8 fills the right
        // quarter of the width.
        const float bar_w = OrderBookRows::depth_ratio(row.amount, largest) * width;
        // Bars go on the window draw list before the row's text, so the text is drawn over them.
        if (bar_w > 0.0f)
            draw_list->AddRectFilled(ImVec2(top.x + width - bar_w, top.y - kBarLiftPx),
                                     ImVec2(top.x + width, top.y - kBarLiftPx + row_h), bar);
        const RowTexts texts(row, price_decimals, qty_decimals);
        draw_columns(texts.price, texts.amount, texts.total, columns, price_colour, text_colour);
    }
}

void OrderBook::draw_asks(int mode, int price_decimals, const OrderBookRows::ColumnLayout& columns) const
{
    const int count = OrderBookRows::shown_ask_rows(mode, ask_rows.size());
    const float avail_h = ImGui::GetContentRegionAvail().y;
    // In ALL mode the asks get 45% of the height below the header (400 px gives 180); in ASKS mode
    // they get all of it.
    const float height = mode == OrderBookViewMode::ALL ? avail_h * kAsksShare : avail_h;
    ImGui::BeginChild("AsksPart", ImVec2(0.0f, height), false, ImGuiWindowFlags_NoScrollbar);
    // The best ask sits at the bottom, next to the last price. Rows that do not fit
    // scroll (the wheel): the region keeps to its bottom unless scrolled up from it.
    const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
    if (mode == OrderBookViewMode::ALL) {
        // When the rows fall short of the region, the cursor is pushed down so the best ask
        // touches the bottom. With height 180, row height 18 and 6 rows, 72 px of space is left
        // above them.
        const float free = height - (float)count * ImGui::GetTextLineHeightWithSpacing();
        if (free > 0.0f)
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + free);
    }
    draw_rows(ask_rows, count, true, price_decimals, qty_decimals_, columns, UIStyle::orderbook.bear,
              UIStyle::orderbook.bear_faint);
    // Keeps the last drawn row, the best ask, at the region's bottom edge.
    if (at_bottom)
        ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}

void OrderBook::draw_last_price(double last_price, int decimals, const std::string& stale_tip) const
{
    const float s = global_scale;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::SetWindowFontScale(kLastPriceScale);
    ImGui::Indent(kLastPriceIndent * s);
    const auto tone = OrderBookRows::last_price_tone(bid_rows, ask_rows, last_price);
    // An Unknown tone keeps its own colour and gets neither dimming nor tooltip, even with a tip.
    const bool stale = !stale_tip.empty() && tone != OrderBookRows::PriceTone::Unknown;
    ImVec4 colour = tone_colour(tone);
    if (stale)
        colour.w *= MarketColors::kStaleAlpha;
    ImGui::TextColored(colour, "%s", OrderBookRows::last_price_text(last_price, decimals));
    // The tooltip explaining staleness only appears on the dimmed price.
    if (stale && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", stale_tip.c_str());
    ImGui::Unindent(kLastPriceIndent * s);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Separator();
    ImGui::Spacing();
}

void OrderBook::draw_bids(int mode, int price_decimals, const OrderBookRows::ColumnLayout& columns) const
{
    // The child sized 0,0 takes all the height left below the last price. Rows go in order, best
    // bid first, at the top.
    const int count = OrderBookRows::shown_bid_rows(mode, bid_rows.size());
    // Rows that do not fit scroll (the wheel), from the best bid at the top.
    ImGui::BeginChild("BidsPart", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoScrollbar);
    draw_rows(bid_rows, count, false, price_decimals, qty_decimals_, columns, UIStyle::orderbook.bull,
              UIStyle::orderbook.bull_faint);
    ImGui::EndChild();
}
