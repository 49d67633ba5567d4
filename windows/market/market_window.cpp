/*
 * Draws the "Market Chart" window: a two-column resizable table with the chart on the left and the
 * order book on the right, each under its own header strip. The chart header must be drawn before
 * the order-book header, because it sets header_height_ and the order-book header takes that
 * height so both separators line up. The grouping combo in the order-book header chooses
 * grouping_step and sets rules_missing_. book.render and draw_rules_failure then use both values
 * later in the same frame. Column widths, pane ratios and a picked grouping step are written back
 * into AppState so they carry over.
 */
#include "windows/market/market_window.h"

#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/market/market_colors.h"
#include "windows/market/price_decimals.h"
#include "windows/market/market_tab_layout.h"
#include "windows/market/trading_desk.h"
#include "windows/market/ticker_logic.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>

namespace {

constexpr const char* kChartWindowName = "Market Chart";
constexpr float kButtonGap = 4.0f;        // x scale, between header buttons
constexpr float kChartTitleOffset = 0.8f;
constexpr float kComboWidth = 84.0f;      // x scale
constexpr float kComboPadX = 10.0f;
constexpr float kComboRounding = 2.0f;
constexpr float kComboPopupPadX = 4.0f;
constexpr float kComboArrowInset = 10.0f; // x scale, arrow centre from the frame's right edge
constexpr float kViewIconInset = 8.0f;    // the icon is the button size less this, x scale
constexpr float kViewIconPadding = 4.0f;  // frame padding around the icon, x scale

// A greyed line across the column, wrapped, inset like the column's text.
void draw_note_line(const std::string& text)
{
    // The text is inset by the item spacing on the left, and it wraps the same distance short of
    // the column's right edge.
    const float pad = ImGui::GetStyle().ItemSpacing.x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + pad);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - pad);
    ImGui::TextDisabled("%s", text.c_str());
    ImGui::PopTextWrapPos();
}

ImTextureID texture_ref(uint32_t texture)
{
    // The integer texture handle is widened through intptr_t before the reinterpret_cast, because
    // ImTextureID is a pointer type here.
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture));
}

// The selected button of a group: button-active background, selected-text label.
// Returns the number of colours to pop.
int push_selected_colours(bool selected)
{
    // Returns a count so the caller can pop exactly what was pushed: 0 for an unselected button, 2
    // for the selected one.
    if (!selected)
        return 0;
    ImGui::PushStyleColor(ImGuiCol_Button, UIStyle::global.button_active);
    ImGui::PushStyleColor(ImGuiCol_Text, UIStyle::global.selected_text);
    return 2;
}

} // namespace

void MarketWindow::render(BinanceClient& client, AppState& state, ChartViewer& chart, OrderBook& book,
                          bool& reset_view, const MarketWindowActions& actions)
{
    const float s = global_scale;
    const ImVec2 screen = ImGui::GetMainViewport()->Size;
    // The first-use rectangle is recomputed every frame. It uses the strategies window's default
    // width as the desk width, so the chart window leaves room for that window. Only its market
    // part is used here; place_window receives it alongside the stored rectangle.
    const MarketTabLayout::Rect first = MarketTabLayout::first_use(screen.x, screen.y, s, StrategiesWindow::default_width()).market;
    WinUI::place_window(kChartWindowName, state.market_rect, ImVec2(first.x, first.y), ImVec2(first.w, first.h));

    WinUI::push_window_style();
    if (ImGui::Begin(kChartWindowName, nullptr, WinUI::kMovableWindowFlags)) {
        ImGui::PushStyleColor(ImGuiCol_ChildBg, MarketColors::kOnWindow);
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(ImGui::GetStyle().CellPadding.x, 0.0f));
        const float width = ImGui::GetWindowWidth();
        // The order book's column needs its first-use width plus cell padding on both sides.
        const float book_needs = OrderBook::first_use_width() + 2.0f * ImGui::GetStyle().CellPadding.x;
        // The column widths below are derived from the window width, the stored order-book width
        // and book_needs.
        if (ImGui::BeginTable("MainLayoutTable", 2, ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV)) {
            ImGui::TableSetupColumn("Chart", ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoHide,
                                    MarketLogic::chart_column_width(width, state.ob_width, book_needs));
            ImGui::TableSetupColumn("OrderBook", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoHide,
                                    MarketLogic::order_book_column_width(width, state.ob_width, book_needs));

            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            // This must run before draw_order_book_header, which sizes its child from the
            // header_height_ set here.
            draw_chart_header(client, actions);
            ImGui::TableSetColumnIndex(1);
            draw_order_book_header(client, state, actions);

            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            draw_chart(client, state, chart, reset_view, actions);
            ImGui::TableSetColumnIndex(1);
            // A 1-pixel-high spacer (scaled) at the top of the order-book column, matching the one
            // draw_chart adds in the chart column.
            ImGui::Dummy(ImVec2(0.0f, 1.0f * s));
            // rules_missing_ was set by draw_grouping_combo in this frame's header row, so the
            // note reflects this frame's state.
            draw_rules_failure(client, rules_missing_);
            book.render(client, ob_view_mode, grouping_step);
            // This reads the width the table actually gave the order-book column, including any
            // drag by the user. It is stored so the next frame's column setup starts from it. It
            // must run before EndTable while the table is still current.
            state.ob_width = ImGui::GetCurrentTable()->Columns[1].WidthGiven;
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
        // Only reached when Begin returned true. When it returns false, the stored rectangle is
        // not updated this frame.
        WinUI::keep_clear_and_store(state.market_rect, s);
    }
    ImGui::End();
    // The window style was pushed before Begin, so it is popped after End whether or not the
    // window was drawn.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

void MarketWindow::draw_chart_header(BinanceClient& client, const MarketWindowActions& actions)
{
    const float s = global_scale;
    const auto& g = UIStyle::global;
    const ImGuiStyle& style = ImGui::GetStyle();

    // Symbol, price and 24-hour change, measured first: where they leave no room for
    // the interval buttons, the buttons take a line of their own.
    const auto [symbol, interval] = client.chart_selection();
    const float change = MarketLogic::ticker_change_percent(client, symbol);
    const TickerLogic::QuoteTexts quote = TickerLogic::quote_texts(
        TickerData{client.last_price.load(), change}, PriceDecimals::of(client, symbol), /*signed_change=*/true);
    const std::string ticker = UIStyle::format_ticker(symbol);
    const std::string price = quote.price + " " + quote.change;
    const float title_gap = 3.0f * style.ItemSpacing.x;
    MarketLogic::ChartHeaderSizes sizes;
    sizes.width = ImGui::GetContentRegionAvail().x;
    const float title_x = g.title_x * s;
    // Text is measured at font scale 1 and drawn at title_font_scale, so the measured run is
    // multiplied by that scale. For example, with a 60 px ticker, a 24 px gap, a 100 px price and
    // a scale of 1.5, the title ends 276 px after title_x.
    sizes.title_end =
        title_x + (ImGui::CalcTextSize(ticker.c_str()).x + title_gap + ImGui::CalcTextSize(price.c_str()).x) *
                      g.title_font_scale;
    sizes.margin = style.ItemSpacing.x;
    sizes.header_h = g.header_height * s;
    sizes.button_w = UIStyle::chart.header_btn_w * s;
    // The narrowest an interval button may shrink: the width of "30m" plus 4 px at scale.
    sizes.min_button_w = ImGui::CalcTextSize("30m").x + 4.0f * s;
    sizes.button_h = UIStyle::chart.header_btn_h * s;
    sizes.gap = kButtonGap * s;
    const MarketLogic::ChartHeaderLayout layout = MarketLogic::chart_header_layout(sizes);
    // This is kept for draw_order_book_header. It can exceed the nominal header height when the
    // interval buttons move to their own line.
    header_height_ = layout.height;

    ImGui::BeginChild("##chart_header", ImVec2(0.0f, layout.height), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::SetCursorPos(ImVec2(title_x, (g.title_y + kChartTitleOffset) * s));
    ImGui::SetWindowFontScale(g.title_font_scale);
    ImGui::TextColored(g.accent, "%s", ticker.c_str());
    ImGui::SameLine(0.0f, title_gap);
    ImVec4 colour =
        !quote.known ? MarketColors::kUnknownPrice : change >= 0.0f ? UIStyle::chart.bull : UIStyle::chart.bear;
    const MarketLogic::PriceLook look = MarketLogic::price_look(client, symbol);
    // A dimmed price keeps its hue and only loses alpha.
    if (look.dimmed)
        colour.w *= MarketColors::kStaleAlpha;
    ImGui::TextColored(colour, "%s", price.c_str());
    // The tooltip explaining the dimming appears only when a price is known and dimmed.
    if (look.dimmed && quote.known && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", look.tip.c_str());
    // The scale is reset before the interval buttons so they are drawn at normal size.
    ImGui::SetWindowFontScale(1.0f);

    // The interval buttons.
    ImGui::SetCursorPos(
        ImVec2(layout.buttons_x, layout.buttons_y + 2.0f * s + UIStyle::chart.header_btn_y_offset * s));
    WinUI::push_btn_style();
    for (int i = 0; i < MarketLogic::kIntervalCount; ++i) {
        const char* label = MarketLogic::kIntervals[i];
        if (i > 0)
            ImGui::SameLine(0.0f, sizes.gap);
        // The button whose label matches the chart's current interval is drawn selected.
        const int pushed = push_selected_colours(interval == label);
        const bool clicked = ImGui::Button(label, ImVec2(layout.button_w, sizes.button_h));
        ImGui::PopStyleColor(pushed);
        WinUI::hand_cursor_on_hover();
        // Clicking the already selected interval still calls the action. An unset action is
        // skipped.
        if (clicked && actions.change_interval)
            actions.change_interval(label);
    }
    ImGui::PopStyleColor(4);
    ImGui::EndChild();
    ImGui::Separator();
}

void MarketWindow::draw_view_mode_button(const char* id, uint32_t icon, int mode)
{
    const float s = global_scale;
    // The icon is smaller than the button size by kViewIconInset, and padding is added around it.
    const float icon_size = (UIStyle::orderbook.view_btn_size - kViewIconInset) * s;
    const float padding = kViewIconPadding * s;
    const int pushed = push_selected_colours(ob_view_mode == mode);
    ImGui::PushID(id); // distinct ids also while the icons are missing
    bool clicked = false;
    if (icon != 0) {
        clicked = ImGui::ImageButton(texture_ref(icon), ImVec2(icon_size, icon_size), ImVec2(0.0f, 0.0f),
                                     ImVec2(1.0f, 1.0f), (int)padding);
    } else {
        // The fallback button gets the same outer size as the image button. Padding is truncated
        // to int exactly as it is for ImageButton. For example, at scale 1.1 the padding of 4.4
        // becomes 4, giving icon + 8.
        const float size = icon_size + 2.0f * (float)(int)padding;
        clicked = ImGui::Button("##no_icon", ImVec2(size, size));
    }
    ImGui::PopID();
    ImGui::PopStyleColor(pushed);
    WinUI::hand_cursor_on_hover();
    // book.render runs later this frame, so the order book switches mode at once. The button's
    // selected colours follow on the next frame.
    if (clicked)
        ob_view_mode = mode;
}

void MarketWindow::draw_order_book_header(BinanceClient& client, AppState& state, const MarketWindowActions& actions)
{
    const float s = global_scale;
    const ImGuiStyle& style = ImGui::GetStyle();
    // As high as the chart's header beside it, so that both separators line up.
    ImGui::BeginChild("##ob_header", ImVec2(0.0f, header_height_), false, ImGuiWindowFlags_NoScrollbar);
    // The buttons are centred in the nominal header height, not in header_height_, so they stay on
    // the first line when the chart header wraps. For example, with a 40 px header and 24 px
    // buttons at scale 1, y = 8 + 2 = 10.
    const float buttons_y =
        (UIStyle::global.header_height * s - UIStyle::orderbook.view_btn_size * s) / 2.0f + 2.0f * s;
    ImGui::SetCursorPos(ImVec2(style.ItemSpacing.x + s, buttons_y));
    WinUI::push_btn_style();
    draw_view_mode_button("##obAll", icon_all, OrderBookViewMode::ALL);
    ImGui::SameLine(0.0f, kButtonGap * s);
    draw_view_mode_button("##obBid", icon_bid, OrderBookViewMode::BIDS);
    ImGui::SameLine(0.0f, kButtonGap * s);
    draw_view_mode_button("##obAsk", icon_ask, OrderBookViewMode::ASKS);
    // The right edge of the last (asks) button, converted to window coordinates. The combo uses it
    // as its leftmost allowed position.
    const float buttons_end = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;
    ImGui::PopStyleColor(4);
    draw_grouping_combo(client, state, actions, buttons_y, buttons_end);
    ImGui::EndChild();
    ImGui::Separator();
}

void MarketWindow::draw_grouping_combo(BinanceClient& client, AppState& state, const MarketWindowActions& actions,
                                       float buttons_y, float buttons_end)
{
    const float s = global_scale;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float height = UIStyle::orderbook.view_btn_size * s;
    // Vertical padding that makes the combo frame as high as the view buttons. It is given at
    // scale 1, like kComboPadX, with s passed alongside. For example, a 24 px button with 14 px
    // text gives 5 px at scale 1.
    const float pad_y = (height - ImGui::GetTextLineHeight()) / 2.0f / s;
    WinUI::push_dropdown_style(s, kComboPadX, pad_y, kComboRounding, kComboPopupPadX);

    const float width = kComboWidth * s;
    // Right-aligned, but never over the view-mode buttons: in a narrow column it is
    // cut at the right instead.
    const float right_aligned = ImGui::GetWindowContentRegionMax().x - width - (2.0f * s + style.ItemSpacing.x + s);
    // For example, if right alignment would put the combo at x = 60 but the buttons end at 90, the
    // combo starts at 94 and overflows the column's right edge instead.
    ImGui::SetCursorPos(ImVec2(std::max(right_aligned, buttons_end + kButtonGap * s), buttons_y));
    ImGui::SetNextItemWidth(width);

    const std::string symbol = client.chart_selection().first;
    // Never waits: until the steps are loaded the combo shows the stored step alone.
    const std::optional<std::vector<double>> loaded = client.grouping_options_async(symbol);
    // While the steps are loading, the option list is empty, so an opened combo lists nothing.
    const std::vector<double> options = loaded.value_or(std::vector<double>{});
    // This runs every frame, so the shown step follows the stored per-symbol choice once the
    // options arrive.
    grouping_step = MarketLogic::choose_grouping_step(state.grouping_steps, symbol, options);
    // No step before the rules or a stored choice: "--" rather than a step of 0.
    const std::string shown = grouping_step > 0.0 ? MarketLogic::format_grouping_step(grouping_step) : "--";
    if (ImGui::BeginCombo("##obGrouping", shown.c_str(), ImGuiComboFlags_NoArrowButton)) {
        for (size_t i = 0; i < options.size(); ++i) {
            // Exact double comparison works for a picked step, because it is stored as a copy of
            // the same option value.
            const bool selected = options[i] == grouping_step;
            // IDs are by index, so two steps that format to the same label still get distinct IDs.
            ImGui::PushID((int)i);
            if (ImGui::Selectable(MarketLogic::format_grouping_step(options[i]).c_str(), selected)) {
                // The choice is stored per symbol and saved through the action. A switch back to a
                // symbol restores its step.
                state.grouping_steps[symbol] = options[i];
                grouping_step = options[i];
                if (actions.save_app_state)
                    actions.save_app_state(state);
            }
            if (selected)
                ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    // After EndCombo, the last item of this window is the combo's frame. The popup's items belong
    // to the popup window.
    const ImVec2 frame_min = ImGui::GetItemRectMin();
    const ImVec2 frame_max = ImGui::GetItemRectMax();
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor(11);

    // A small filled triangle stands in for the arrow button.
    const float cx = frame_max.x - kComboArrowInset * s;
    const float cy = (frame_min.y + frame_max.y) / 2.0f;
    const float h = 6.0f * s * UIStyle::global.arrow_size;
    // A downward-pointing triangle: a top edge 2h wide at cy - h/2 and its apex at cy + h/2. With
    // s and arrow_size at 1, h = 6, so it spans 12 px across and 6 px down.
    ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(cx - h, cy - h / 2.0f), ImVec2(cx + h, cy - h / 2.0f),
                                                  ImVec2(cx, cy + h / 2.0f),
                                                  ImGui::GetColorU32(UIStyle::global.arrow));
    // Set last so draw_rules_failure, drawn later in the order-book column, sees this frame's
    // result.
    rules_missing_ = !loaded.has_value();
}

void MarketWindow::draw_chart(BinanceClient& client, AppState& state, ChartViewer& chart, bool& reset_view,
                              const MarketWindowActions& actions)
{
    // Matches the 1-pixel spacer in the order-book column so both columns start level.
    ImGui::Dummy(ImVec2(0.0f, 1.0f * global_scale));
    feed.update(client, reset_view);
    // The client asks again for the history on its back-off (retry_history_if_due).
    const bool retrying = client.chart_history_retrying();
    // The last klines failure is looked up only while a retry is pending. Otherwise the text stays
    // empty.
    const std::string failure =
        retrying ? client.request_failures.last(RequestFailures::Klines, feed.symbol) : std::string();
    if (feed.chart_candles.empty()) {
        if (client.symbol_unlisted(feed.symbol))
            draw_chart_not_listed(feed.symbol); // nothing to wait for
        else
            draw_chart_waiting(retrying ? MarketLogic::chart_failure_text(failure) : std::string());
        // No chart is drawn, and the stored pane ratios stay as they were.
        return;
    }
    // With candles present, a pending history retry appears as a greyed note above the chart
    // rather than replacing it.
    if (retrying)
        draw_note_line(MarketLogic::history_failure_text(failure));
    chart.price_stale = MarketLogic::price_look(client, feed.symbol).dimmed;
    chart.price_decimals = PriceDecimals::of(client, feed.symbol);
    const double price = MarketLogic::chart_price(feed.chart_candles, client.last_price.load());
    const std::optional<OrderViz> viz =
        MarketLogic::lookup_order_viz(client, state.selected_order_symbol, state.selected_order_id);
    // The chart works on a copy. It is written back only when pane_ratios_usable accepts it, so
    // unusable ratios never reach the stored state.
    float ratios[2] = {state.pane_ratios[0], state.pane_ratios[1]};
    chart.render(feed.symbol, feed.chart_candles, feed.interval, price, actions.change_interval,
                 actions.on_chart_scroll_left, reset_view, state.chart_span, ratios, viz ? &*viz : nullptr);
    if (MarketLogic::pane_ratios_usable(ratios)) {
        state.pane_ratios[0] = ratios[0];
        state.pane_ratios[1] = ratios[1];
    }
}

void MarketWindow::draw_chart_waiting(const std::string& reason)
{
    const float s = global_scale;
    ImGui::BeginChild("##chart_waiting", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoScrollbar);
    WinUI::draw_waiting(MarketLogic::kChartWaitingText, loading_strip, s);
    // The reason sits 8 px (scaled) below the spinner, wrapped between 20 px margins on both
    // sides.
    if (!reason.empty()) {
        const float margin = 20.0f * s;
        ImGui::SetCursorPos(ImVec2(margin, ImGui::GetCursorPosY() + 8.0f * s));
        ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - margin);
        ImGui::TextDisabled("%s", reason.c_str());
        ImGui::PopTextWrapPos();
    }
    ImGui::EndChild();
}

void MarketWindow::draw_chart_not_listed(const std::string& symbol)
{
    const float s = global_scale;
    ImGui::BeginChild("##chart_not_listed", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoScrollbar);
    const std::string text = MarketLogic::not_listed_text(symbol);
    const float margin = 20.0f * s;
    // The line is placed so it starts one line height above the child's vertical middle.
    ImGui::SetCursorPos(ImVec2(margin, ImGui::GetWindowHeight() / 2.0f - ImGui::GetTextLineHeight()));
    ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - margin);
    ImGui::TextDisabled("%s", text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
}

void MarketWindow::draw_rules_failure(BinanceClient& client, bool rules_missing)
{
    if (!rules_missing)
        return;
    const std::string symbol = client.chart_selection().first;
    // Built from the last trading-rules failure for the chart symbol. An empty result means
    // nothing is drawn.
    const std::string text =
        MarketLogic::rules_failure_text(client.request_failures.last(RequestFailures::TradingRules, symbol));
    if (!text.empty())
        draw_note_line(text);
}
