#include "windows/market/order_book_view.h"

#include "ui/spinner.h"
#include "ui/ui_style.h"
#include "windows/market/market_colors.h"
#include "windows/market/market_logic.h"

#include <imgui.h>

#include <mutex>

namespace {

constexpr float kBarLiftPx = 3.0f;        // depth bars start this far above their row (not scaled)
constexpr float kAsksShare = 0.45f;       // of the height below the header, in ALL mode
constexpr float kLastPriceScale = 1.2f;
constexpr float kLastPriceIndent = 4.0f;  // x scale
constexpr const char* kWaitingText = "Waiting for data...";

const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);

const ImVec4& tone_colour(OrderBookRows::PriceTone tone)
{
    switch (tone) {
    case OrderBookRows::PriceTone::Bull:
        return UIStyle::orderbook.bull;
    case OrderBookRows::PriceTone::Bear:
        return UIStyle::orderbook.bear;
    default:
        return kWhite;
    }
}

} // namespace

bool OrderBook::refresh_rows(OrderBookData& book, const int64_t& update_id, double step)
{
    int64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(book.mutex);
        id = update_id;
    }
    if (id == last_update_id && step == last_step)
        return false;
    // Rows beyond what one side can show are never drawn, so they are not built.
    OrderBookRows::copy_book(book, update_id, step, OrderBookRows::kRowsOneSide, copy_, id);
    last_update_id = id;
    last_step = step;
    OrderBookRows::build_bid_rows(copy_.bids, step, bid_rows);
    OrderBookRows::build_ask_rows(copy_.asks, step, ask_rows);
    return true;
}

void OrderBook::refresh_symbol_info(const std::string& symbol,
                                    const std::function<std::optional<SymbolInfo>(const std::string&)>& lookup)
{
    if (symbol == info_symbol && symbol_info_known)
        return;
    if (symbol != info_symbol) {
        info_symbol = symbol;
        symbol_info = SymbolInfo{};
        symbol_info_known = false;
    }
    if (const auto info = lookup ? lookup(symbol) : std::nullopt) {
        symbol_info = *info;
        symbol_info_known = true;
    }
}

void OrderBook::render(BinanceClient& client, int mode, double step)
{
    ImGui::BeginChild("OrderBookContainer", ImVec2(-1.0f, -1.0f), false, ImGuiWindowFlags_NoScrollbar);
    draw_header();
    refresh_rows(client.order_book, client.order_book_update_id, step);
    if (bid_rows.empty() && ask_rows.empty()) {
        draw_waiting();
        ImGui::EndChild();
        return;
    }
    refresh_symbol_info(client.chart_selection().first,
                        [&client](const std::string& symbol) { return client.symbol_info_async(symbol); });
    const char* price_fmt = OrderBookRows::price_format(step, symbol_info.price_precision);
    // Without the stream the book no longer moves: it says so and is dimmed.
    const std::string stale = MarketLogic::stale_note(client.stream_state.load());
    if (!stale.empty()) {
        ImGui::TextColored(MarketColors::kStaleNote, "%s", stale.c_str());
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * MarketColors::kStaleAlpha);
    }
    if (mode == OrderBookViewMode::ALL || mode == OrderBookViewMode::ASKS)
        draw_asks(mode, price_fmt);
    if (mode == OrderBookViewMode::ALL)
        draw_last_price(client.last_price.load());
    if (mode == OrderBookViewMode::ALL || mode == OrderBookViewMode::BIDS)
        draw_bids(mode, price_fmt);
    if (!stale.empty())
        ImGui::PopStyleVar();
    ImGui::EndChild();
}

void OrderBook::draw_header() const
{
    const float width = ImGui::GetWindowWidth();
    ImGui::Columns(3, "##OrderBookColumns", false);
    ImGui::SetColumnWidth(0, width * 0.35f);
    ImGui::SetColumnWidth(1, width * 0.30f);
    ImGui::SetColumnWidth(2, width * 0.35f);
    ImGui::TextDisabled("Price");
    ImGui::NextColumn();
    ImGui::TextDisabled("Amount");
    ImGui::NextColumn();
    ImGui::TextDisabled("Total");
    ImGui::NextColumn();
    ImGui::Columns(1);
    ImGui::Separator();
}

void OrderBook::draw_waiting() const
{
    WinUI::draw_waiting(kWaitingText, WinUI::SpinnerStrip{loading_tex, loading_tex_w, loading_tex_h}, global_scale);
}

void OrderBook::draw_rows(const std::vector<DepthEntry>& rows, int count, bool farthest_first, const char* price_fmt,
                          const ImVec4& price_colour, const ImVec4& bar_colour)
{
    const double largest = OrderBookRows::largest_amount(rows, count);
    const float row_h = ImGui::GetTextLineHeightWithSpacing();
    const ImU32 bar = ImGui::GetColorU32(bar_colour);
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    for (int k = 0; k < count; ++k) {
        const DepthEntry& row = rows[farthest_first ? count - 1 - k : k];
        const ImVec2 top = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        const float bar_w = OrderBookRows::depth_ratio(row.amount, largest) * width;
        if (bar_w > 0.0f)
            draw_list->AddRectFilled(ImVec2(top.x + width - bar_w, top.y - kBarLiftPx),
                                     ImVec2(top.x + width, top.y - kBarLiftPx + row_h), bar);
        const float column = width / 3.0f;
        const float x0 = ImGui::GetCursorPosX();
        ImGui::TextColored(price_colour, "%s", OrderBookRows::trim_zeros(row.price, price_fmt));
        ImGui::SameLine(x0 + column);
        ImGui::TextUnformatted(OrderBookRows::fmt_compact(row.amount));
        ImGui::SameLine(x0 + 2.0f * column);
        ImGui::TextUnformatted(OrderBookRows::fmt_compact(row.total));
    }
}

void OrderBook::draw_asks(int mode, const char* price_fmt) const
{
    const int count = OrderBookRows::shown_ask_rows(mode, ask_rows.size());
    const float avail_h = ImGui::GetContentRegionAvail().y;
    const float height = mode == OrderBookViewMode::ALL ? avail_h * kAsksShare : avail_h;
    ImGui::BeginChild("AsksPart", ImVec2(0.0f, height), false, ImGuiWindowFlags_NoScrollbar);
    if (mode == OrderBookViewMode::ALL) {
        // The best ask sits at the bottom, next to the last price; when the rows do
        // not fit, the farthest ones are cut off at the top.
        const float free = height - (float)count * ImGui::GetTextLineHeightWithSpacing();
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + free);
    }
    draw_rows(ask_rows, count, true, price_fmt, UIStyle::orderbook.bear, UIStyle::orderbook.bear_faint);
    ImGui::EndChild();
}

void OrderBook::draw_last_price(float last_price) const
{
    const float s = global_scale;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::SetWindowFontScale(kLastPriceScale);
    ImGui::Indent(kLastPriceIndent * s);
    const auto tone = OrderBookRows::last_price_tone(bid_rows, ask_rows, last_price);
    ImGui::TextColored(tone_colour(tone), "%s", UIStyle::fmt_price(last_price));
    ImGui::Unindent(kLastPriceIndent * s);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Separator();
    ImGui::Spacing();
}

void OrderBook::draw_bids(int mode, const char* price_fmt) const
{
    const int count = OrderBookRows::shown_bid_rows(mode, bid_rows.size());
    ImGui::BeginChild("BidsPart", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoScrollbar);
    draw_rows(bid_rows, count, false, price_fmt, UIStyle::orderbook.bull, UIStyle::orderbook.bull_faint);
    ImGui::EndChild();
}
