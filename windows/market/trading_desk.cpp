#include "windows/market/trading_desk.h"

#include "core/number_text.h"
#include "exchange/paper_trading.h"
#include "strategy/strategy_checks.h"
#include "ui/confirm_dialog.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/market/order_table.h"
#include "windows/market/market_colors.h"
#include "windows/market/market_logic.h"
#include "windows/market/price_decimals.h"
#include "windows/market/market_tab_layout.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

constexpr const char* kDeskWindowName = "TRADING DESK";
constexpr float kEntryHeight = 186.0f;    // x scale: reserved below the table for the order entry and its outcome line
constexpr float kEntryGap = 18.0f;        // x scale: above the entry when it sits at the bottom
constexpr float kStrategyRowHeight = 30.0f;       // x scale: one strategy row
constexpr float kRunButton = 24.0f;       // x scale
constexpr float kMinWidth = 320.0f;       // x scale: the first-use width when the table needs less
const OrderTable::RowStyle kRowStyle{false, false, "Cancel Order"};
using MarketColors::kBear;
using MarketColors::kBull;
const ImVec4 kSelectedRow(0.106f, 0.114f, 0.137f, 1.0f);
const ImVec4 kRowHover(0.275f, 0.298f, 0.325f, 1.0f);
const ImVec4 kSplitter(0.141f, 0.157f, 0.176f, 1.0f);
const ImVec4 kSplitterActive(0.20f, 0.22f, 0.25f, 1.0f);
const ImVec4 kPlaceholder(0.45f, 0.45f, 0.45f, 1.0f);
constexpr const char* kIncompleteTip = "Strategy logic contains errors\n(check settings or parameters)";
constexpr const char* kTestnetOnly = "Only available for testnet accounts";
constexpr const char* kNoAccount = "No account yet: add one in Settings to trade here.";
constexpr const char* kNoAccountEntry = "No account: add a paper account (TESTNET) in Settings to trade";
// Accounts there, none active (none chosen yet, or the saved choice could not be read).
constexpr const char* kNoActiveAccount = "No account is active: choose one in Settings (SWITCH) to trade here.";
constexpr const char* kNoActiveAccountEntry = "No account is active: choose a paper account in Settings to trade";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The unit name inside the input just drawn, right-aligned 8 x scale from its edge.
void render_persistent_placeholder(const char* text, float scale)
{
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImVec2 size = ImGui::CalcTextSize(text);
    ImGui::GetWindowDrawList()->AddText(ImVec2(max.x - 8.0f * scale - size.x, (min.y + max.y - size.y) / 2.0f),
                                        ImGui::GetColorU32(kPlaceholder), text);
}

} // namespace

float StrategiesWindow::default_width()
{
    // Wide enough that the orders table shows every column whole at first use.
    const float s = global_scale;
    const float table = OrderTable::fitting_width(OrderTable::columns(kRowStyle), OrderTable::kCellPaddingX * s,
                                                  ImGui::GetStyle().ScrollbarSize);
    return std::max(kMinWidth * s, table);
}

bool StrategiesWindow::toggle_run(NodeChainEditor& editor, int64_t id, bool stopping, const DeskActions& actions)
{
    auto lock = editor.lock_strategies();
    for (AlgoWindow& s : editor.strategies) {
        if (s.id != id)
            continue;
        // Stopped meanwhile by a script (another strategy may start it again in a moment)
        // or by its schedule: the user's STOP still holds.
        if (stopping && !s.running) {
            if (!actions.stop_held)
                return false;
            actions.stop_held(s);
            return true;
        }
        if (s.running != stopping || (!s.running && !may_run(s, editor.strategies)))
            return false;
        s.running = !s.running;
        if (actions.run_toggled)
            actions.run_toggled(s, s.running);
        return true;
    }
    return false;
}

void StrategiesWindow::collect(BinanceClient& client, NodeChainEditor& editor, const std::string& symbol)
{
    // What the RUN confirmation says: the schedule and WAIT notes, then what it answers at once.
    const auto run_note = [](const AlgoWindow& s, int minute, const std::string& answers) {
        std::string note = manual_run_note(s, minute);
        if (!answers.empty())
            note += (note.empty() ? "" : "\n") + answers;
        return note;
    };
    strategies_.clear();
    const int minute = local_minute_of_day_now();
    symbol_orders_.clear();
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        if (auto it = client.order_index.find(symbol); it != client.order_index.end())
            for (size_t i : it->second)
                if (i < client.orders.size())
                    symbol_orders_.push_back(client.orders[i]);
    }
    {
        auto lock = editor.lock_strategies();
        for (const AlgoWindow& s : editor.strategies) {
            if (s.delete_requested || s.ticker != symbol)
                continue;
            // The editor's own run gate; its reason shows on the disabled button.
            const RunVerdict verdict = run_verdict(s, editor.strategies);
            std::string reason;
            if (verdict == RunVerdict::IncompleteLogic)
                reason = kIncompleteTip;
            else if (verdict != RunVerdict::MayRun)
                reason = run_button_tooltip(s, editor.strategies);
            const std::string answers = answered_at_start_note(s, symbol_orders_);
            strategies_.push_back(DeskLogic::DeskStrategy{s.id, s.title, s.side, shows_running(s),
                                                          verdict == RunVerdict::MayRun, reason, manual_stop_note(s),
                                                          run_note(s, minute, answers),
                                                          !answers.empty() || orders_without_limit(s)});
        }
    }
    rows_ = DeskLogic::table_orders(symbol_orders_, strategies_);
}

void StrategiesWindow::render(BinanceClient& client, AppState& app_state, NodeChainEditor& editor,
                              const DeskActions& actions)
{
    const float s = global_scale;
    const auto& g = UIStyle::global;
    const auto account = client.identity();
    const bool testnet = account->testnet;
    if (actions.ensure_loaded)
        actions.ensure_loaded(account->name, app_state.watch_list);

    const ImVec2 screen = ImGui::GetMainViewport()->Size;
    const MarketTabLayout::Rect first = MarketTabLayout::first_use(screen.x, screen.y, s, default_width()).desk;
    WinUI::place_window(kDeskWindowName, app_state.desk_rect, ImVec2(first.x, first.y), ImVec2(first.w, first.h));
    WinUI::push_window_style();
    if (ImGui::Begin(kDeskWindowName, nullptr, WinUI::kMovableWindowFlags)) {
        ImGui::PushStyleColor(ImGuiCol_ChildBg, MarketColors::kOnWindow);
        ImGui::BeginChild("##trading_desk_header", ImVec2(0.0f, g.header_height * s), false,
                          ImGuiWindowFlags_NoScrollbar);
        ImGui::SetCursorPos(ImVec2(g.title_x * s, (g.title_y + 0.8f) * s));
        ImGui::SetWindowFontScale(g.title_font_scale);
        ImGui::TextColored(ImVec4(1.0f, 1.0f, 1.0f, 1.0f), "TRADING DESK");
        ImGui::SetWindowFontScale(1.0f);
        ImGui::EndChild();
        ImGui::Separator();

        const std::string symbol = client.chart_selection().first;
        follow_scope(app_state, account->name, symbol);
        // Without an account there is nothing to list or trade: the desk says where to
        // add one, or to choose one where the list has some.
        const bool has_account = !account->name.empty();
        const bool accounts_exist = !has_account && actions.accounts_exist && actions.accounts_exist();
        if (has_account) {
            collect(client, editor, symbol);
        } else {
            strategies_.clear();
            rows_.clear();
            draw_no_account(accounts_exist ? kNoActiveAccount : kNoAccount);
        }

        const float space = ImGui::GetContentRegionAvail().y - kEntryHeight * s;
        const auto heights =
            DeskLogic::layout_heights(space, app_state.desk_list_height, !strategies_.empty(), !rows_.empty(), s);
        WinUI::push_scrollbar_style(s);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        if (heights.list > 0.0f)
            draw_strategy_list(app_state, editor, actions, heights.list);
        if (heights.splitter)
            draw_splitter(app_state, space);
        if (heights.table > 0.0f)
            draw_order_table(client, app_state, testnet, heights.table);
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(2);

        draw_order_entry(client, app_state, symbol, testnet && has_account,
                         !has_account      ? (accounts_exist ? kNoActiveAccountEntry : kNoAccountEntry)
                         : testnet ? nullptr
                                   : kTestnetOnly);

        if (has_account && !testnet && ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows))
            WinUI::tooltip(kTestnetOnly);

        ImGui::PopStyleColor();
        WinUI::keep_clear_and_store(app_state.desk_rect, s);
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

void StrategiesWindow::follow_scope(AppState& app_state, const std::string& account, const std::string& symbol)
{
    const DeskLogic::EntryScope::Change change = scope_.update(account, symbol);
    if (!change.account && !change.symbol)
        return;
    // A field being edited keeps its own copy of the text: it lets go, so that the
    // cleared text is what it shows and what a next key edits.
    const ImGuiID active = ImGui::GetActiveID();
    if (active != 0 && (active == ImGui::GetID("##op_price") || active == ImGui::GetID("##op_amount")))
        ImGui::ClearActiveID();
    // Both belong to what they were typed for: a price to its symbol (the new one's
    // own price is filled in once known), an amount to its symbol's coin (200 typed
    // for XRP is not 200 BTC). The trader types the amount again.
    app_state.order_price_text[0] = '\0';
    app_state.order_price_prefilled = false;
    app_state.order_amount_text[0] = '\0';
    prefilled_text_.clear();
    if (pending_save_ == 0)
        last_outcome_.clear(); // it told of an order on the other symbol
    if (change.account) {
        // Typed for another account: this one's order is typed anew.
        last_outcome_.clear();
        done_outcome_.clear();
        pending_save_ = 0;
        gate_.reset();
    }
}

void StrategiesWindow::draw_no_account(const char* text)
{
    const float s = global_scale;
    ImGui::Dummy(ImVec2(0.0f, 8.0f * s));
    ImGui::Indent(10.0f * s);
    ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x - 10.0f * s);
    ImGui::TextColored(UIStyle::global.accent, "%s", text);
    ImGui::PopTextWrapPos();
    ImGui::Unindent(10.0f * s);
}

void StrategiesWindow::draw_strategy_list(AppState& app_state, NodeChainEditor& editor, const DeskActions& actions,
                                          float height)
{
    const float s = global_scale;
    ImGui::BeginChild("##strategies_list", ImVec2(0.0f, height), false);
    const float button = UIStyle::nodechain.btn_size * s;
    for (size_t i = 0; i < strategies_.size(); ++i) {
        const DeskLogic::DeskStrategy& st = strategies_[i];
        ImGui::PushID(static_cast<int>(i));
        const float top = ImGui::GetCursorPosY();
        ImGui::SetCursorPos(ImVec2(10.0f * s, top + (kRunButton * s - ImGui::GetTextLineHeight()) / 2.0f + 2.0f * s));
        if (st.side == 1)
            ImGui::TextColored(kBull, "BUY  ");
        else
            ImGui::TextColored(kBear, "%-5s", side_label(st.side)); // "--" for a damaged side
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::TextColored(UIStyle::global.blue, "%s", UIStyle::format_ticker(st.title));

        ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - button - 7.0f * s, top + 2.0f * s));
        // A press acts on what the button showed when it began (the editor's toolbar does too).
        const bool stop_face = run_press_.face(st.id, st.running);
        const ImVec4& colour = stop_face ? UIStyle::chart.bear : UIStyle::chart.bull;
        ImGui::PushStyleColor(ImGuiCol_Button, colour);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour);
        const bool blocked = !stop_face && !st.may_run; // a running strategy can always be stopped
        WinUI::begin_disabled(blocked);
        const bool clicked = ImGui::Button("##btn_run", ImVec2(button, button));
        const std::optional<bool> pressed =
            run_press_.update(st.id, stop_face, ImGui::IsItemActivated(), ImGui::IsItemActive(), clicked);
        WinUI::end_disabled(blocked);
        ImGui::PopStyleColor(3);
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        const ImVec2 c((min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f);
        const float r = 6.0f * s;
        const ImU32 black = WinUI::icon_tint(ImVec4(0.0f, 0.0f, 0.0f, 1.0f), !blocked);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        if (stop_face)
            draw->AddRectFilled(ImVec2(c.x - 0.8f * r, c.y - 0.8f * r), ImVec2(c.x + 0.8f * r, c.y + 0.8f * r), black);
        else
            draw->AddTriangleFilled(ImVec2(c.x - 0.6f * r, c.y - r), ImVec2(c.x - 0.6f * r, c.y + r),
                                    ImVec2(c.x + r, c.y), black);
        if (blocked && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            WinUI::tooltip(st.blocked_reason.c_str());
        else
            WinUI::hand_cursor_on_enabled_hover();

        if (pressed) {
            const bool stopping = *pressed;
            const bool dont_ask = stopping ? app_state.dont_ask_stop : app_state.dont_ask_run;
            const int64_t id = st.id;
            // "Don't ask anymore" spares the question for starts that only start: one
            // that answers filled orders the moment it starts trades, and one nothing
            // limits orders at every pass; both say so first.
            const bool trades_at_once = !stopping && st.answers_at_start;
            if (dont_ask && !trades_at_once) {
                toggle_run(editor, id, stopping, actions);
            } else {
                WinUI::ConfirmDialog::instance().show(
                    {stopping ? "STOP STRATEGY?" : "RUN STRATEGY?", stopping ? st.stop_note : st.run_note,
                     stopping ? "STOP" : "RUN", "CANCEL", !dont_ask,
                     stopping ? &app_state.dont_ask_stop : &app_state.dont_ask_run,
                     [&editor, id, stopping, actions] { toggle_run(editor, id, stopping, actions); }});
            }
        }
        if (i + 1 < strategies_.size()) {
            const float line_y = ImGui::GetWindowPos().y - ImGui::GetScrollY() + top + kRunButton * s + 4.0f * s;
            const float x0 = ImGui::GetWindowPos().x;
            draw->AddLine(ImVec2(x0, line_y), ImVec2(x0 + ImGui::GetWindowWidth(), line_y),
                          ImGui::GetColorU32(ImGuiCol_Separator));
        }
        ImGui::SetCursorPosY(top + kStrategyRowHeight * s);
        ImGui::Dummy(ImVec2(0.0f, 0.0f));
        ImGui::PopID();
    }
    ImGui::EndChild();
}

void StrategiesWindow::draw_splitter(AppState& app_state, float space)
{
    const float s = global_scale;
    ImGui::PushStyleColor(ImGuiCol_Button, kSplitter);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kSplitterActive);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kSplitterActive);
    ImGui::Button("##h_splitter", ImVec2(ImGui::GetContentRegionAvail().x, 4.0f * s));
    ImGui::PopStyleColor(3);
    if (ImGui::IsItemActive())
        app_state.desk_list_height =
            DeskLogic::dragged_table_height(app_state.desk_list_height, ImGui::GetIO().MouseDelta.y, space, s);
    if (ImGui::IsItemHovered() || ImGui::IsItemActive())
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
}

void StrategiesWindow::draw_order_table(BinanceClient& client, AppState& app_state, bool testnet, float height)
{
    ImGui::BeginChild("##orders_history", ImVec2(0.0f, height), false);
    if (WinUI::begin_styled_table("StrategiesOrdersTable", 6, ImGuiTableFlags_ScrollY, ImVec2(0.0f, 0.0f))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        OrderTable::setup_columns(OrderTable::columns(kRowStyle));
        ImGui::TableHeadersRow();

        const OrderTable::RowStyle& style = kRowStyle;
        const Order* cancel = nullptr;
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(rows_.size()));
        while (clipper.Step()) {
            for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
                const Order& o = rows_[static_cast<size_t>(r)];
                ImGui::TableNextRow();
                ImGui::PushID(static_cast<int>(o.orderId ^ (o.orderId >> 32)));
                ImGui::PushID(static_cast<int>(o.orderId));
                const bool selected =
                    app_state.selected_order_id == o.orderId && app_state.selected_order_symbol == o.symbol;
                if (selected)
                    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(kSelectedRow));
                ImGui::TableSetColumnIndex(0);
                const ImVec2 cell = ImGui::GetCursorPos();
                ImGui::PushStyleColor(ImGuiCol_HeaderHovered, kRowHover);
                ImGui::PushStyleColor(ImGuiCol_HeaderActive, kRowHover);
                if (ImGui::Selectable("##order_row_sel", false,
                                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap)) {
                    app_state.selected_order_id = selected ? 0 : o.orderId;
                    app_state.selected_order_symbol = selected ? std::string() : o.symbol;
                }
                ImGui::PopStyleColor(2);
                WinUI::hand_cursor_on_enabled_hover();
                ImGui::SetCursorPos(cell); // the cells are drawn over the row's selectable
                if (OrderTable::draw_cells(o, testnet, style, OrderTable::price_decimals(client, o.symbol)))
                    cancel = &o;
                ImGui::PopID();
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
        ImGui::PopStyleVar(1);
        ImGui::PopStyleColor(5);
        if (cancel != nullptr) {
            const std::string cancel_symbol = cancel->symbol;
            const int64_t cancel_id = cancel->orderId;
            if (app_state.dont_ask_cancel)
                client.cancel_order(cancel_symbol, cancel_id);
            else
                WinUI::ConfirmDialog::instance().show(
                    {"CANCEL ORDER?", "", "YES", "NO", true, &app_state.dont_ask_cancel,
                     [&client, cancel_symbol, cancel_id] { client.cancel_order(cancel_symbol, cancel_id); }});
        }
    }
    ImGui::EndChild();
}

void StrategiesWindow::draw_order_entry(BinanceClient& client, AppState& app_state, const std::string& symbol,
                                        bool testnet, const char* why_not)
{
    const float s = global_scale;
    // The chart symbol's own price, whether prices are live, and its trading rules. The
    // price is the ticker map's, keyed by symbol: never another symbol's, also in the
    // frame in which the chart symbol changes, and 0 unless it is live.
    const BinanceClient::PriceStatus price_status = client.price_status(symbol);
    const double last_price = price_status.live() ? price_status.last : 0.0;
    // A price the open connection brought, but not for longer than the freshness window
    // while the stream is live: it stopped coming. (One kept from an earlier connection
    // waits for its first ticker on this one: "yet".)
    const double silent_s = price_status.state == BinanceClient::PriceStatus::State::Stopped
                                ? static_cast<double>(price_status.age.count()) / 1000.0
                                : -1.0;
    const std::string not_live = DeskLogic::price_not_live(client.stream_state.load());
    const std::optional<SymbolInfo> rules = client.symbol_info_async(symbol);
    // Price prefill, once per chart symbol, as soon as it has a live price, and
    // only into a field the user has not typed into (typing settles the flag too).
    if (!app_state.order_price_prefilled && last_price > 0.0 && not_live.empty()) {
        // Exactly the last price: at least the symbol's decimals, and all of its own.
        std::snprintf(app_state.order_price_text, sizeof app_state.order_price_text, "%s",
                      UIStyle::fmt_price(last_price, PriceDecimals::of(client, symbol)));
        app_state.order_price_prefilled = true;
        prefilled_text_ = app_state.order_price_text;
    }
    // The market's price in the field is the last one received while the symbol's price
    // is not live: the stream is down, or its own price stopped coming.
    const MarketLogic::PriceLook look = MarketLogic::price_look(client.stream_state.load(), price_status);
    const bool price_stale = (look.dimmed || !not_live.empty()) && !prefilled_text_.empty() &&
                             prefilled_text_ == app_state.order_price_text;

    // The entry sits at the bottom of the window when there is room.
    const float bottom = ImGui::GetWindowContentRegionMax().y;
    if (ImGui::GetCursorPosY() < bottom - (kEntryGap + kEntryHeight) * s)
        ImGui::SetCursorPosY(bottom - (kEntryGap + kEntryHeight) * s);
    ImGui::Separator();
    ImGui::Indent(4.0f * s);
    WinUI::begin_disabled(!testnet, why_not);
    ImGui::BeginGroup();

    // Side tabs.
    const ImVec4& side_colour = app_state.order_side == 0 ? kBull : kBear;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(20.0f * s, ImGui::GetStyle().FramePadding.y));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_TabRounding, 4.0f * s);
    ImGui::PushStyleColor(ImGuiCol_Tab, UIStyle::global.button);
    ImGui::PushStyleColor(ImGuiCol_TabHovered, side_colour);
    ImGui::PushStyleColor(ImGuiCol_TabActive, side_colour);
    ImGui::PushStyleColor(ImGuiCol_TabUnfocusedActive, side_colour);
    ImGui::PushStyleColor(ImGuiCol_TabUnfocused, UIStyle::global.button);
    const bool force = app_state.order_side != last_tab_;
    if (ImGui::BeginTabBar("##order_side_tabs", ImGuiTabBarFlags_NoTooltip)) {
        const char* labels[2] = {"BUY##tabbuy", "SELL##tabsell"};
        for (int side = 0; side < 2; ++side) {
            const ImGuiTabItemFlags flags = force && app_state.order_side == side ? ImGuiTabItemFlags_SetSelected : 0;
            if (ImGui::BeginTabItem(labels[side], nullptr, flags)) {
                if (!force)
                    app_state.order_side = side;
                ImGui::EndTabItem();
            }
            WinUI::hand_cursor_on_enabled_hover();
        }
        ImGui::EndTabBar();
    }
    last_tab_ = app_state.order_side;
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(3);

    // Values of this frame.
    const std::string asset = UIStyle::format_ticker(symbol);
    double usdt = 0.0, free = 0.0;
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        usdt = client.usdt;
        free = DeskLogic::free_of(client.balances, asset);
    }
    const int side = app_state.order_side == 0 ? DeskLogic::kBuy : DeskLogic::kSell;
    // Read again once the fields and the slider have had their input, so that OPEN
    // ORDER acts on the texts as they stand in this frame.
    const auto read_entry = [&] {
        return DeskLogic::check_entry({side, app_state.order_price_text, app_state.order_amount_text, last_price,
                                       silent_s, usdt, free, asset, symbol, not_live, rules,
                                       WinUI::refused_paste("##op_price"), WinUI::refused_paste("##op_amount")});
    };
    const DeskLogic::EntryCheck check = read_entry();
    // The slider still follows the market while the price field cannot be read.
    const double price = check.cost_price > 0.0 ? check.cost_price : last_price;

    // Price and amount fields; a field at fault gets the red border.
    const float group_w = ImGui::GetContentRegionAvail().x;
    const float input_x = ImGui::GetCursorPosX() + 70.0f * s;
    const float input_w = group_w - 70.0f * s - 8.0f * s;
    WinUI::push_dropdown_style(s, 8.0f, 3.0f, 2.0f, 4.0f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 6.0f * s);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Price");
    ImGui::SameLine(input_x);
    ImGui::SetNextItemWidth(input_w);
    const bool price_red = check.price_bad && app_state.order_price_text[0] != '\0';
    if (price_red)
        ImGui::PushStyleColor(ImGuiCol_Border, kBear);
    if (price_stale) // dimmed like every price the stream no longer updates
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    // The user's price, or a price the user tried to paste: no market price replaces it.
    if (WinUI::input_text_as_typed("##op_price", "0 = market order", app_state.order_price_text,
                                   sizeof app_state.order_price_text) ||
        !WinUI::refused_paste("##op_price").empty())
        app_state.order_price_prefilled = true;
    if (price_stale) {
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) {
            const std::string reason = !not_live.empty() ? DeskLogic::not_live_reason(not_live)
                                                         : DeskLogic::no_price_reason(symbol, silent_s);
            WinUI::tooltip((reason + "\n" + (look.tip.empty() ? MarketLogic::kStalePriceTip : look.tip)).c_str());
        }
    }
    if (price_red)
        ImGui::PopStyleColor();
    render_persistent_placeholder("USDT", s);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f * s);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 6.0f * s);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Amount");
    ImGui::SameLine(input_x);
    ImGui::SetNextItemWidth(input_w);
    const bool amount_red = check.short_of_funds || (check.amount_bad && app_state.order_amount_text[0] != '\0');
    if (amount_red)
        ImGui::PushStyleColor(ImGuiCol_Border, kBear);
    WinUI::input_text_as_typed("##op_amount", nullptr, app_state.order_amount_text,
                               sizeof app_state.order_amount_text);
    if (amount_red)
        ImGui::PopStyleColor();
    render_persistent_placeholder(asset.c_str(), s);
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor(11);

    // Percentage slider.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f * s);
    float slider_w = group_w - 16.0f * s;
    if (slider_w <= 0.0f)
        slider_w = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 6.0f * s);
    ImGui::InvisibleButton("##asset_slider", ImVec2(std::max(1.0f, slider_w), 20.0f * s));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const double maximum = DeskLogic::slider_max(side, price, usdt, free);
    if (ImGui::IsItemActive()) {
        slider_pct_ = std::clamp((double)((ImGui::GetIO().MousePos.x - min.x) / (max.x - min.x)), 0.0, 1.0);
        // The field's text reads back as the amount to the digit: a display form rounded
        // to fewer decimals could pass the balance and be refused. Whole steps of the symbol.
        const DeskLogic::DecimalStep step =
            rules ? DeskLogic::decimal_step(rules->step_size, rules->qty_precision) : DeskLogic::DecimalStep{};
        std::snprintf(app_state.order_amount_text, sizeof app_state.order_amount_text, "%s",
                      NumberText::plain(DeskLogic::slider_amount(maximum, slider_pct_, step)));
    } else {
        slider_pct_ = DeskLogic::slider_position(check.amount, maximum);
    }
    WinUI::hand_cursor_on_enabled_hover();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float mid = (min.y + max.y) / 2.0f;
    draw->AddLine(ImVec2(min.x, mid), ImVec2(max.x, mid), ImGui::GetColorU32(ImVec4(0.20f, 0.22f, 0.26f, 1.0f)),
                  2.0f * s);
    for (float tick : {0.25f, 0.5f, 0.75f}) {
        const float x = min.x + (max.x - min.x) * tick;
        draw->AddLine(ImVec2(x, mid - 4.0f * s), ImVec2(x, mid + 4.0f * s),
                      ImGui::GetColorU32(ImVec4(0.30f, 0.33f, 0.38f, 1.0f)), s);
    }
    const float knob_x = min.x + (max.x - min.x) * (float)std::clamp(slider_pct_, 0.0, 1.0);
    draw->AddCircleFilled(ImVec2(knob_x, mid), 5.0f * s, ImGui::GetColorU32(ImVec4(0.8f, 0.8f, 0.8f, 1.0f)));

    // OPEN ORDER: disabled, with its reason, whenever the entry cannot be placed as it
    // reads, and from a press until that order's outcome is shown.
    const DeskLogic::EntryCheck entry = read_entry();
    const bool gate_open = gate_.open(ImGui::GetTime());
    const bool can_open = entry.kind != DeskLogic::OrderKind::None && gate_open;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f * s);
    ImGui::PushStyleColor(ImGuiCol_Button, side_colour);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, side_colour);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, side_colour);
    // Inside the disabled entry too: the kit's face replaces the side colour.
    const bool open_disabled = !testnet || !can_open;
    WinUI::begin_disabled(open_disabled);
    const bool open = ImGui::Button("OPEN ORDER", ImVec2(group_w - 4.0f * s, 28.0f * s));
    WinUI::end_disabled(open_disabled);
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
    if (testnet && can_open) {
        WinUI::hand_cursor_on_enabled_hover();
        if (!not_live.empty() && ImGui::IsItemHovered()) // a limit order: it waits for a live price
            WinUI::tooltip((DeskLogic::not_live_reason(not_live) + "\n" + DeskLogic::kUnmatchedLimitNote).c_str());
    } else if (testnet && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        WinUI::tooltip(gate_open ? entry.reason.c_str() : "Placing the order...");
    }
    if (open && testnet && can_open)
        open_order(client, app_state, symbol, entry);
    if (testnet)
        draw_outcome_line(client);

    ImGui::EndGroup();
    WinUI::end_disabled(!testnet);
    ImGui::Unindent(4.0f * s);
}

void StrategiesWindow::open_order(BinanceClient& client, AppState& app_state, const std::string& symbol,
                                  const DeskLogic::EntryCheck& check)
{
    const std::string side = app_state.order_side == 0 ? "BUY" : "SELL";
    bool placed = false;
    Order order;
    if (check.kind == DeskLogic::OrderKind::Market)
        placed = client.create_order(symbol, side, check.amount, 0.0, "", 0, kNaN, kNaN, 0, &order);
    else if (check.kind == DeskLogic::OrderKind::Limit)
        placed = client.place_limit_order(symbol, side, check.amount, check.price, "", 0, kNaN, kNaN, 0, &order);
    else
        return;
    gate_.pressed(ImGui::GetTime());
    pending_save_ = 0;
    if (!placed) {
        // The simulation fills no market order while the stream is down (it may have
        // gone since this frame began); otherwise the funds fell short.
        const std::string not_live = DeskLogic::price_not_live(client.stream_state.load());
        if (client.account_file_unreadable())
            last_outcome_ = "Not placed: the paper account's file cannot be read";
        else if (check.kind == DeskLogic::OrderKind::Market && !not_live.empty())
            last_outcome_ = DeskLogic::not_live_reason(not_live);
        else
            last_outcome_ = side == "BUY" ? "Not enough USDT" : "Not enough asset balance";
        return;
    }
    if (check.kind == DeskLogic::OrderKind::Market)
        done_outcome_ = side + " market order executed";
    else if (order.filled) // the market had already crossed its limit: it traded at once
        done_outcome_ = side + " limit order filled at " +
                        UIStyle::fmt_price(order.price, PriceDecimals::of(client, order.symbol));
    else
        done_outcome_ = side + " limit order placed";
    // Reported only once the account file holds it.
    pending_save_ = client.paper_save_ticket();
    last_outcome_ = "Saving the order...";
    settle_outcome(client);
}

void StrategiesWindow::settle_outcome(BinanceClient& client)
{
    if (pending_save_ == 0)
        return;
    switch (client.paper_save_state(pending_save_)) {
    case PaperSaveQueue::State::Pending:
        return;
    case PaperSaveQueue::State::Saved:
        last_outcome_ = done_outcome_;
        break;
    case PaperSaveQueue::State::Failed:
        last_outcome_ = done_outcome_ + ", but the account file could not be written";
        break;
    }
    pending_save_ = 0;
}

void StrategiesWindow::draw_outcome_line(BinanceClient& client)
{
    settle_outcome(client);
    if (pending_save_ == 0)
        gate_.outcome_shown(); // drawn below in this frame
    if (const std::string problem = client.paper_save_problem(); !problem.empty()) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 6.0f * global_scale);
        ImGui::TextColored(UIStyle::kProblemText, "The account file could not be saved: %s", problem.c_str());
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s\nThe latest changes are not stored yet. The next change tries again.", problem.c_str());
        return;
    }
    if (last_outcome_.empty())
        return;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 6.0f * global_scale);
    ImGui::TextColored(kPlaceholder, "%s", last_outcome_.c_str());
}
