/*
 * Measures order-table columns from sample texts at the current font, turns them into ImGui table
 * columns and a fitting table width, and draws one order's cells from left to right. draw_cells
 * steps through the columns by incrementing a counter from the first cell. The cells it fills must
 * therefore match, in number and order, what columns() returned for the same RowStyle. Status and
 * open quantity come from an order's active, filled and executed fields.
 */
#include "windows/market/order_table.h"

#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/market/market_colors.h"
#include "windows/market/price_decimals.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace OrderTable {

namespace {
using MarketColors::kBear;
using MarketColors::kBull;
const ImVec4 kCancelledGrey(0.5f, 0.5f, 0.5f, 1.0f);
const ImVec4 kCancelButton(0.8f, 0.2f, 0.2f, 0.6f);

// Acts only when the item drawn just before is hovered. The padding push wraps just the SetTooltip
// call.
void date_tooltip(const char* date)
{
    if (!ImGui::IsItemHovered())
        return;
    const float s = global_scale;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * s, 8.0f * s));
    ImGui::SetTooltip("%s", date);
    ImGui::PopStyleVar();
}
} // namespace

namespace {
constexpr const char* kHandledMark = "\xE2\x9C\x93"; // ✓
constexpr const char* kCancelLabel = "CANCEL##btn";

// Measures with text after "##" hidden, so "CANCEL##btn" counts as "CANCEL". The result is rounded
// up to a whole pixel.
float widest(std::initializer_list<const char*> texts)
{
    float w = 0.0f;
    for (const char* t : texts)
        w = std::max(w, ImGui::CalcTextSize(t, nullptr, true).x);
    return std::ceil(w);
}
} // namespace

std::vector<Column> columns(const RowStyle& style)
{
    const float s = global_scale;
    const float frame_pad = ImGui::GetStyle().FramePadding.x;
    std::vector<Column> out;
    // The 4 px times the scale matches the SameLine gap draw_cells leaves before the handled mark.
    out.push_back({"Time", widest({"Time", "00:00:00"}) + 4.0f * s + widest({kHandledMark}), false});
    if (style.asset_column)
        out.push_back({"Asset", widest({"Asset", "00000000"}), false});
    out.push_back({"Side", widest({"Side", "BUY", "SELL"}), false});
    // Prices: six integer digits to the cent, or 8 decimals below 1; amounts up to 8 decimals.
    out.push_back({"Price", widest({"Price", "000000.00", "0.00000000"}), false});
    out.push_back({"Amount", widest({"Amount", "0.00000000", "00000.0000"}), false});
    const float status = widest({"PENDING", "FILLED", "CANCELLED"});
    // The history brackets the name on the status's line; the desk fits the status alone.
    const float name = style.bracketed_strategy ? widest({"[STRATEGY 1]"}) + ImGui::GetStyle().ItemSpacing.x : 0.0f;
    // Strategy/Status is the only stretching column; its width is the least it needs.
    out.push_back({"Strategy/Status", std::max(widest({"Strategy/Status"}), name + status), true});
    // The button's label width plus frame padding on both sides.
    out.push_back({"Action", std::max(widest({"Action"}), widest({kCancelLabel}) + 2.0f * frame_pad), false});
    return out;
}

void setup_columns(const std::vector<Column>& columns)
{
    for (const Column& c : columns) {
        if (c.stretch)
            ImGui::TableSetupColumn(c.name, ImGuiTableColumnFlags_WidthStretch);
        else
            ImGui::TableSetupColumn(c.name, ImGuiTableColumnFlags_WidthFixed, c.width);
    }
}

// Columns 50 and 60 wide with padding 8 and scrollbar 14 give 14 + 16 + 66 + 76 = 172.
float fitting_width(const std::vector<Column>& columns, float cell_padding_x, float scrollbar)
{
    float w = scrollbar + 2.0f * cell_padding_x; // the table's outer padding
    for (const Column& c : columns)
        w += c.width + 2.0f * cell_padding_x;
    return std::ceil(w);
}

double open_amount(const Order& order)
{
    // The negated test also catches NaN, zero and negative executed values.
    if (!(order.executed > 0.0)) // not known (NaN) or nothing filled
        return order.amount;
    // Amount 1 with 0.4 executed leaves 0.6; an executed 1.2 is clamped to 0.
    return std::max(0.0, order.amount - order.executed);
}

AmountCell amount_cell(const Order& order)
{
    const double filled = order.executed;
    // Nothing filled, NaN, or a fill reaching the whole amount shows the plain amount without a
    // tooltip.
    if (!(filled > 0.0 && filled < order.amount))
        return {UIStyle::fmt_amount(order.amount), ""};
    const std::string executed = UIStyle::fmt_amount(filled);
    const std::string original = UIStyle::fmt_amount(order.amount);
    std::string tooltip = executed + " of " + original + " filled";
    // The open rest is mentioned only while the order is still active.
    if (order.active)
        tooltip += std::string(", ") + UIStyle::fmt_amount(open_amount(order)) + " still open";
    return {executed + " / " + original, tooltip};
}

const char* price_text(double price, int decimals)
{
    return UIStyle::fmt_price(price, decimals);
}

int price_decimals(BinanceClient& client, const std::string& symbol)
{
    return PriceDecimals::of(client, symbol);
}

Status status_of(const Order& order)
{
    // An active order is pending even if its filled flag is set.
    if (order.active)
        return Status::Pending;
    return order.filled ? Status::Filled : Status::Cancelled;
}

void format_time(int64_t ms, char* time_text, size_t time_size, char* date_text, size_t date_size)
{
    // Integer division drops the milliseconds.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    std::strftime(time_text, time_size, "%H:%M:%S", &local);
    std::strftime(date_text, date_size, "%d.%m.%Y", &local);
}

bool draw_cells(const Order& order, bool can_cancel, const RowStyle& style, int price_decimals)
{
    const float s = global_scale;
    char time_text[16], date_text[16];
    format_time(order.time, time_text, sizeof time_text, date_text, sizeof date_text);

    int column = 0; // the caller stands in the first cell
    auto next_cell = [&column] { ImGui::TableSetColumnIndex(++column); };
    ImGui::TextUnformatted(time_text);
    // Both the time and the handled mark show the date tooltip, so hovering either one reveals it.
    date_tooltip(date_text);
    if (order.handled) {
        ImGui::SameLine(0.0f, 4.0f * s);
        ImGui::TextColored(kBull, "%s", kHandledMark);
        date_tooltip(date_text);
    }
    if (style.asset_column) {
        next_cell();
        ImGui::TextColored(UIStyle::global.accent, "%s", UIStyle::format_ticker(order.symbol));
    }
    next_cell();
    // Any side other than "BUY" is drawn in the bear colour.
    ImGui::TextColored(order.side == "BUY" ? kBull : kBear, "%s", order.side.c_str());
    next_cell();
    WinUI::fitted_text(price_text(order.price, price_decimals));
    next_cell();
    const AmountCell amount = amount_cell(order);
    WinUI::fitted_text(amount.text.c_str(), amount.tooltip.empty() ? nullptr : amount.tooltip.c_str());

    next_cell();
    if (!order.strategy_name.empty()) {
        if (style.bracketed_strategy)
            ImGui::TextColored(UIStyle::global.blue, "[%s]", order.strategy_name.c_str());
        else
            ImGui::TextColored(UIStyle::global.blue, "%s", order.strategy_name.c_str());
        // Spacing -1 is the default item spacing, and 4 px is scaled: both match the widths
        // columns() reserved.
        ImGui::SameLine(0.0f, style.bracketed_strategy ? -1.0f : 4.0f * s);
    }
    const Status status = status_of(order);
    switch (status) {
    case Status::Pending:
        ImGui::TextColored(UIStyle::global.accent, "PENDING");
        break;
    case Status::Filled:
        ImGui::TextColored(kBull, "FILLED");
        break;
    case Status::Cancelled:
        ImGui::TextColored(kCancelledGrey, "CANCELLED");
        break;
    }

    next_cell();
    // Returning here leaves the Action cell empty.
    if (!can_cancel || status != Status::Pending)
        return false;
    ImGui::PushStyleColor(ImGuiCol_Button, kCancelButton);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UIStyle::global.hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, UIStyle::global.button_active);
    ImGui::PushStyleColor(ImGuiCol_Text, UIStyle::global.button_text);
    // Vertical frame padding is set to zero so the button does not make the row taller.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0.0f));
    const bool pressed = ImGui::Button(kCancelLabel, ImVec2(ImGui::GetContentRegionAvail().x, 0.0f));
    ImGui::PopStyleVar();
    // Pops the four colours pushed above.
    ImGui::PopStyleColor(4);
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (style.cancel_tooltip)
            ImGui::SetTooltip("%s", style.cancel_tooltip);
    }
    return pressed;
}

} // namespace OrderTable
