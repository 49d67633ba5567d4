/*
 * Draws the account's two windows: ASSETS, with one card per shown balance (amount, price, USDT
 * value, a stacked bar of free, sell and buy shares, and a legend that opens into a list of
 * pending orders), and ORDER HISTORY, a clipped table of the account's orders followed by older
 * orders read from files kept beside the account's own. render runs every frame the tab shows. It
 * first computes the header and reason texts (read age, request-weight wait, ban) into members,
 * and render_assets and render_history then draw those texts. Account data is copied under
 * client.account_mutex in short locks into cards_ and visible_, and drawn from those copies. A
 * paper account gets a simulation header whose button wipes it after a confirmation, while a live
 * account shows how long ago it was read.
 */
#include "windows/market/portfolio_window.h"

#include "windows/accounts/account_read_text.h"

#include "core/wall_clock.h"

#include "ui/confirm_dialog.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/market/order_table.h"
#include "windows/market/market_colors.h"
#include "windows/market/market_logic.h"
#include "windows/market/price_decimals.h"

#include <imgui_internal.h>

#include <algorithm>
#include <mutex>

namespace {

constexpr float kMargin = 20.0f;            // x scale
constexpr float kHeaderButtonRoom = 70.0f; // x scale
constexpr float kHistoryMinWidth = 500.0f; // x scale: the history's first-use width when its table needs less
// Shared by the column setup, the first-use width and the row drawing, so the width reckoned in
// history_default_width matches the columns actually drawn.
const OrderTable::RowStyle kHistoryStyle{true, true, nullptr};
// The older-orders footer is drawn in this column, so its full-width button gets the widest cell
// of the row.
constexpr int kStatusColumn = 5; // "Strategy/Status": the widest column

const ImVec4 kSimulation(1.0f, 0.64f, 0.0f, 1.0f);
const ImVec4 kResetButton(0.8f, 0.2f, 0.2f, 0.6f);
using MarketColors::kBear;
using MarketColors::kBull;
const ImVec4 kFreeColour(0.35f, 0.38f, 0.42f, 1.0f);
const ImVec4 kSellColour(0.85f, 0.25f, 0.30f, 1.0f);
const ImVec4 kLegendBalance(0.4f, 0.44f, 0.48f, 1.0f);
const ImVec4 kValueGrey(0.6f, 0.6f, 0.6f, 1.0f);
const ImVec4 kNoPrice(0.4f, 0.4f, 0.4f, 1.0f);
const ImVec4 kReadAgeGrey(0.5f, 0.5f, 0.5f, 1.0f);

const char* const kResetTitle = "RESET PAPER BALANCES?";
const char* const kResetMessage = "USDT and every balance become 1000; pending orders are cancelled.";
const char* const kClearTitle = "DELETE ORDER HISTORY?";
const char* const kClearMessage = "Every order of this paper account is removed; pending ones give their funds back.";

// "[LOCAL SIMULATION]" beside the title and a red header button; true when pressed.
bool simulation_header(const char* id, const char* title, const char* button)
{
    const float s = global_scale;
    const auto& g = UIStyle::global;
    WinUI::begin_header(id, title, s);
    // The title is drawn at title_font_scale, so its width is scaled the same way; the label then
    // starts 10 px (scaled) after the title's end.
    const float title_w = ImGui::CalcTextSize(title).x * g.title_font_scale;
    ImGui::SetCursorPos(ImVec2(g.title_x * s + title_w + 10.0f * s, g.title_y * s));
    ImGui::TextColored(kSimulation, "[LOCAL SIMULATION]");
    const ImVec2 size(60.0f * s, 24.0f * s);
    // The 60 x 24 button sits 10 px from the right edge and is centred in the header's height, 2
    // px lower than the exact centre.
    ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - size.x - 10.0f * s,
                               (g.header_height * s - size.y) / 2.0f + 2.0f * s));
    WinUI::push_btn_style();
    ImGui::PushStyleColor(ImGuiCol_Button, kResetButton);
    const bool pressed = ImGui::Button(button, size);
    // The four colours push_btn_style pushes (draw_older_footer pops the same four) plus the reset
    // colour. begin_header's child stays open here; the caller ends it with EndChild.
    ImGui::PopStyleColor(5);
    WinUI::hand_cursor_on_hover();
    return pressed;
}

// Why the reads wait, wrapped and inset like the cards: the window may be narrower than the reason.
void draw_reason_line(const std::string& text, const ImVec4& colour)
{
    // 10 px is the indent draw_card uses, so the reason lines up with the cards, and the wrap
    // stops the same distance before the right edge.
    const float inset = 10.0f * global_scale;
    ImGui::Dummy(ImVec2(0.0f, 4.0f * global_scale));
    ImGui::Indent(inset);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x - inset);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::Unindent(inset);
}

} // namespace

void PortfolioWindow::render(AppState& app_state, BinanceClient& client)
{
    const bool testnet = client.testnet();
    // Drawn every frame while the tab shows: a gap in the frames means it was just
    // opened, and a live account read more than a minute ago is read again.
    const int frame = ImGui::GetFrameCount();
    // Example: the last drawn frame was 500 and this is 900, so the tab was hidden in between and
    // the account is reread if its read is old. On consecutive frames (501 after 500) nothing is
    // asked.
    if (frame != last_frame_ + 1)
        client.reread_account_if_older();
    last_frame_ = frame;
    // A paper account is never read from the exchange, so all the live-only texts stay empty for
    // it.
    read_age_ = testnet ? std::string() : read_age_text(client);
    // A read held back long for the exchange's request limit says so, in both windows.
    const auto wait = testnet ? std::nullopt : client.account_weight_wait();
    const int64_t now_ms = wall_clock_ms();
    // said_wait gives the wait to show at this moment, or none. Only then is weight_wait_ written;
    // otherwise it is cleared, so no old wait lingers.
    const auto waiting = AccountReadText::said_wait(wait, std::chrono::steady_clock::now());
    weight_wait_ = waiting ? AccountReadText::weight_wait(*wait, *waiting, now_ms) : std::string();
    // So does a ban of this address, with the end the exchange gave and this
    // program's own longer wait apart.
    const auto pause = testnet ? std::nullopt : client.request_pause();
    std::optional<int64_t> banned_until; // while the exchange's ban runs
    // banned_until is set only while the exchange's own end is still ahead. ban_ is written for
    // any 418 pause, so it still explains the program's longer wait (until_ms) after the
    // exchange's end has passed.
    if (pause && pause->status == 418 && pause->exchange_until_ms > now_ms)
        banned_until = pause->exchange_until_ms;
    ban_ = pause && pause->status == 418 ? AccountReadText::ban(pause->exchange_until_ms, pause->until_ms, now_ms)
                                         : std::string();
    // The history read is told about the wait and the ban, so its age text can say why the next
    // part has not been read.
    history_age_ = testnet ? std::string() : history_age_text(client, waiting, banned_until);
    // The pops at the end of render balance these pushes: WindowPadding plus one var of the
    // scrollbar style, and the scrollbar style's two colours.
    WinUI::push_scrollbar_style(global_scale);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    render_assets(app_state, client, testnet);
    render_history(app_state, client, testnet);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

float PortfolioWindow::history_default_width()
{
    // Wide enough that the history shows every column whole at first use.
    const float s = global_scale;
    // The fitting width covers every column with its cell padding and the vertical scrollbar.
    // Example at scale 1: a table needing 430 px opens at 500, and one needing 620 opens at 620.
    const float table = OrderTable::fitting_width(OrderTable::columns(kHistoryStyle), OrderTable::kCellPaddingX * s,
                                                  ImGui::GetStyle().ScrollbarSize);
    return std::max(kHistoryMinWidth * s, table);
}

// Both wipe a whole paper account, so both ask first; the answer acts only on the
// account it was asked about.
void PortfolioWindow::ask_reset(BinanceClient& client)
{
    // The dialog answers on a later frame, when another account may be selected. The name captured
    // now makes YES act only if that same account is still current.
    const std::string account = client.account_name();
    WinUI::ConfirmDialog::instance().show({kResetTitle, kResetMessage, "YES", "NO", false, nullptr, [&client, account] {
                                               if (client.account_name() == account)
                                                   client.reset_testnet_assets();
                                           }});
}

void PortfolioWindow::ask_clear(BinanceClient& client)
{
    // Same guard as ask_reset: the clearing is skipped when the account changed while the dialog
    // was open.
    const std::string account = client.account_name();
    WinUI::ConfirmDialog::instance().show({kClearTitle, kClearMessage, "DELETE", "CANCEL", false, nullptr,
                                           [&client, account] {
                                               if (client.account_name() == account)
                                                   client.clear_testnet_orders();
                                           }});
}

std::string PortfolioWindow::read_age_text(BinanceClient& client)
{
    std::optional<int64_t> read_ms;
    // A set orders read time means a whole read (balances, then orders) has finished before, so a
    // new Loading state is a read again and not the first read.
    bool read_whole_before = false;
    {
        // Only the two times are copied under the lock; the text is formatted after the lock is
        // released.
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        if (client.balances_read_time)
            read_ms = client.balances_read_time->wall_ms;
        read_whole_before = client.orders_read_time.has_value();
    }
    // Example: balances read 30 s ago, state Loading, and orders read before: the age text gets ",
    // reading again...". With no read yet the text is empty and no suffix is added.
    std::string text = AccountReadText::read_time(read_ms, wall_clock_ms());
    // The first read goes on with the orders once the balances are in.
    if (!text.empty() && client.account_read_state.load() == AccountReadState::Loading)
        text += read_whole_before ? ", reading again..." : ", reading...";
    return text;
}

std::string PortfolioWindow::history_age_text(BinanceClient& client, std::optional<std::chrono::seconds> waiting,
                                              std::optional<int64_t> banned_until)
{
    std::optional<int64_t> read_ms;
    {
        std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
        if (client.orders_read_time)
            read_ms = client.orders_read_time->wall_ms;
    }
    // The lists read so far and their total let the history text report progress while a read
    // runs. waiting and banned_until let it say why the read is held back.
    return AccountReadText::history_read(read_ms, client.account_read_state.load(), client.account_lists_read.load(),
                                         client.account_lists_total.load(), wall_clock_ms(), waiting, banned_until);
}

void PortfolioWindow::draw_read_age(const char* title, const std::string& text) const
{
    if (text.empty())
        return;
    // Right-aligned after the title; cut with "…" where the header is too narrow.
    const float s = global_scale;
    // The room for the age runs from 10 px after the title to 10 px before the right edge. It is
    // clamped to 0 so a header narrower than the title still gets a valid width.
    const float title_end = UIStyle::global.title_x * s + ImGui::CalcTextSize(title).x + 10.0f * s;
    const float right = ImGui::GetWindowWidth() - 10.0f * s;
    const std::string shown = WinUI::cut_to_width(text, std::max(0.0f, right - title_end), [](std::string_view t) {
        return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
    });
    const float w = ImGui::CalcTextSize(shown.c_str()).x;
    ImGui::SetCursorPos(ImVec2(right - w, UIStyle::global.title_y * s));
    ImGui::TextColored(kReadAgeGrey, "%s", shown.c_str());
    // The tooltip shows only when the text was actually cut, and then it shows the whole text.
    if (shown != text && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", text.c_str());
}

// Returns true when the spinner stands in for the content, so render_assets draws no cards. A ban
// and a weight wait are shown in either case.
bool PortfolioWindow::draw_read_state(BinanceClient& client) const
{
    const AccountReadState state = client.account_read_state.load();
    // A ban in the failure colour: nothing is read until it ends.
    if (!ban_.empty())
        draw_reason_line(ban_, kBear);
    if (!weight_wait_.empty())
        draw_reason_line(weight_wait_, kReadAgeGrey);
    // Only the first read waits with the spinner: a read again keeps what it read before in view.
    if (state == AccountReadState::Loading && !client.balances_read.load()) {
        WinUI::draw_waiting("Reading the account...", loading_strip, global_scale);
        return true;
    }
    // A ban, said above, is the reason a read stopped: its retry is not said twice.
    const std::string message =
        ban_.empty() ? AccountReadText::message(state, client.account_retry_in(), wall_clock_ms()) : "";
    if (!message.empty()) {
        // Wrapped: the window may be narrower than the reason.
        ImGui::PushStyleColor(ImGuiCol_Text, kBear);
        // A wrap position of 0 wraps at the end of the window's content region.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(message.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    return false;
}

void PortfolioWindow::draw_file_notice(BinanceClient& client)
{
    // Nothing is drawn, not even the spacer, when there is no notice, so the cards do not move
    // down.
    const std::string notice = client.account_file_notice();
    if (notice.empty())
        return;
    // Wrapped: the window may be narrower than the copy's name. Inset like the cards.
    const float inset = 10.0f * global_scale;
    ImGui::Dummy(ImVec2(0.0f, 4.0f * global_scale));
    ImGui::Indent(inset);
    ImGui::PushStyleColor(ImGuiCol_Text, UIStyle::kProblemText);
    ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x - inset);
    ImGui::TextUnformatted(notice.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::Unindent(inset);
}

void PortfolioWindow::render_assets(AppState& app_state, BinanceClient& client, bool testnet)
{
    const float s = global_scale;
    // The first-use position is 20 px (scaled) right of the side bar and below the ticker bar, at
    // 400 x 400. The rect in app_state keeps later moves.
    WinUI::place_window("ASSETS", app_state.portfolio_rect,
                        ImVec2((WinUI::kSideBarWidth + kMargin) * s, (WinUI::kTickerBarHeight + kMargin) * s),
                        ImVec2(400.0f * s, 400.0f * s));
    WinUI::push_window_style();
    if (ImGui::Begin("ASSETS", nullptr, WinUI::kMovableWindowFlags)) {
        if (testnet) {
            if (simulation_header("##assets_header", "ASSETS", "RESET##reset_assets"))
                ask_reset(client);
        } else {
            WinUI::begin_header("##assets_header", "ASSETS", s);
            draw_read_age("ASSETS", read_age_);
        }
        // Closes the header child that begin_header (or simulation_header) opened.
        ImGui::EndChild();
        ImGui::Separator();

        ImGui::BeginChild("##assets_content", ImVec2(0.0f, 0.0f), false);
        draw_file_notice(client);
        if (!draw_read_state(client)) {
            // One short lock: the balances and the pending orders are copied, then drawn.
            cards_.clear();
            {
                std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
                // Pending orders are summed for every pair in one pass under the same lock as the
                // balances, so the cards reflect one consistent snapshot.
                auto pending = PortfolioLogic::pending_by_pair(client.orders);
                // The paper USDT card comes first, before the balance cards.
                if (testnet)
                    if (auto usdt = PortfolioLogic::paper_usdt_balance(client.usdt, client.balances, client.orders))
                        cards_.push_back(Card{std::move(*usdt), {}});
                for (const Balance& b : client.balances) {
                    if (!PortfolioLogic::card_shown(b))
                        continue;
                    // Orders are keyed by pair. Example: the BTC balance looks up "BTCUSDT"; a
                    // balance with no pending orders gets an empty PendingOrders.
                    auto it = pending.find(b.asset + "USDT");
                    cards_.push_back(Card{b, it == pending.end() ? PortfolioLogic::PendingOrders{} : std::move(it->second)});
                }
            }
            // With vertical item spacing at 0, the gaps between and inside cards come only from
            // their Dummy spacers.
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
            for (const Card& card : cards_)
                draw_card(client, card);
            ImGui::PopStyleVar();
        }
        ImGui::EndChild();
        // Stores the window's rect back into app_state.portfolio_rect.
        WinUI::keep_clear_and_store(app_state.portfolio_rect, s);
    }
    ImGui::End();
    // Balances push_window_style: two vars and two colours.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

void PortfolioWindow::draw_card(BinanceClient& client, const Card& card)
{
    const float s = global_scale;
    const Balance& b = card.balance;
    const std::string pair = b.asset + "USDT";
    const bool is_expanded = expanded.count(b.asset) > 0;
    TickerData ticker;
    {
        // The ticker is copied under its own mutex. A pair with no ticker keeps a
        // default-constructed TickerData.
        std::lock_guard<std::mutex> lock(client.ticker_mutex);
        if (auto it = client.tickers.find(pair); it != client.tickers.end())
            ticker = it->second;
    }

    // The asset scopes the ids of the card's invisible button, so the buttons of different cards
    // never collide.
    ImGui::PushID(b.asset.c_str());
    ImGui::Dummy(ImVec2(0.0f, 10.0f * s));
    // The card's top and width are kept for the full-card button and the hover shade drawn after
    // the content.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float card_w = ImGui::GetContentRegionAvail().x;
    ImGui::Indent(10.0f * s);
    ImGui::BeginGroup();

    // The total counts locked funds too. Example: 0.5 free and 0.25 locked BTC at 60000 gives the
    // value 0.75 x 60000 = 45000.
    const double amount = b.free + b.locked;
    // An asset, not a pair: shown whole ("USDT" is no pair's name less its "USDT").
    const std::string& name = b.asset;
    const std::string amount_whole = PortfolioLogic::total_text(b);
    std::string price_text = "N/A";
    ImVec4 price_colour = kNoPrice;
    ImVec4 value_colour = kValueGrey;
    // Prices that are not live are dimmed, like the ticker's: all of them while the
    // stream is down, one the open connection does not stream or that stopped coming.
    const MarketLogic::PriceLook look = MarketLogic::price_look(client, pair);
    const bool stale = look.dimmed;
    const bool priced = ticker.last_price > 0.0;
    if (priced) {
        // Rules already read, else the ticker texts' decimals: a card asks for none.
        const int decimals = PriceDecimals::choose(client.known_trading_rules(pair), ticker.price_decimals);
        price_text = UIStyle::fmt_price(ticker.last_price, decimals);
        // The sign of the change picks the colour; a change of exactly 0 counts as up.
        price_colour = ticker.change_percent >= 0.0f ? kBull : kBear;
        if (stale) {
            // Only the alpha is reduced, so a stale price keeps its up or down colour, just
            // dimmer; the value is dimmed with it.
            price_colour.w *= MarketColors::kStaleAlpha;
            value_colour.w *= MarketColors::kStaleAlpha;
        }
    } else if (b.asset == "USDT") {
        price_text = "1.00";
        price_colour = kValueGrey;
    }
    const auto value = PortfolioLogic::card_value(b.asset, amount, ticker.last_price);
    const std::string value_text = value ? PortfolioLogic::value_text(*value) : std::string();
    auto width = [](const std::string& t) { return ImGui::CalcTextSize(t.c_str()).x; };
    // Every digit the exchange sent; an amount too long for the line is cut with "…".
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // The room is reckoned from the uncut amount and the space left is given to it. Example at
    // scale 1 with card_w 380: right is 360, 10 px in from each side.
    const float room = PortfolioLogic::amount_room({width(name), width(amount_whole), width(price_text), width(value_text)},
                                                   card_w - 20.0f * s, gap, s);
    const std::string amount_text = WinUI::cut_to_width(amount_whole, room, [](std::string_view t) {
        return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
    });
    // (same-line positions inside the group count from its indent)
    const PortfolioLogic::CardLine line = PortfolioLogic::card_line(
        {width(name), width(amount_text), width(price_text), width(value_text)}, card_w - 20.0f * s, gap, s);
    ImGui::TextColored(UIStyle::global.accent, "%s", name.c_str());
    ImGui::SameLine(line.amount_x);
    ImGui::TextUnformatted(amount_text.c_str());
    if (amount_text != amount_whole && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", amount_whole.c_str());
    ImGui::SameLine(line.price_x);
    ImGui::TextColored(price_colour, "%s", price_text.c_str());
    if (priced && stale && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", look.tip.c_str());
    // With no value nothing is drawn at value_x; card_line was given a value width of 0.
    if (value) {
        ImGui::SameLine(line.value_x);
        ImGui::TextColored(value_colour, "%s", value_text.c_str());
    }

    // The stacked bar.
    ImGui::Dummy(ImVec2(0.0f, 8.0f * s));
    const ImVec2 bar_pos = ImGui::GetCursorScreenPos();
    // The bar spans the same width as the first line's right edge.
    const float bar_w = card_w - 20.0f * s;
    const float bar_h = 10.0f * s;
    const float rounding = 4.0f * s;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const auto segments = PortfolioLogic::bar_segments(b.free, card.pending.sell, card.pending.buy, bar_w, 2.0f * s);
    // With no share shown, an empty track in the frame colour keeps the card's shape.
    if (segments.empty())
        draw->AddRectFilled(bar_pos, ImVec2(bar_pos.x + bar_w, bar_pos.y + bar_h),
                            ImGui::GetColorU32(ImGuiCol_FrameBg), rounding);
    // Indexed by BarSegment::Kind in its order: Free, Sell, Buy. The buy colour is kBull, the same
    // as the buy legend row.
    const ImVec4 colours[3] = {kFreeColour, kSellColour, kBull};
    for (const auto& seg : segments) {
        ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
        if (seg.round_left)
            corners |= ImDrawFlags_RoundCornersLeft;
        if (seg.round_right)
            corners |= ImDrawFlags_RoundCornersRight;
        draw->AddRectFilled(ImVec2(bar_pos.x + seg.x0, bar_pos.y), ImVec2(bar_pos.x + seg.x1, bar_pos.y + bar_h),
                            ImGui::GetColorU32(colours[seg.kind]), corners == ImDrawFlags_RoundCornersNone ? 0.0f : rounding,
                            corners);
    }
    ImGui::Dummy(ImVec2(0.0f, 18.0f * s));

    // An opened card always shows the sell row, even at 0. The buy row shows only when something
    // is held in buy orders.
    const bool show_sell = is_expanded || card.pending.sell > 0.0;
    const bool show_buy = card.pending.buy > 0.0;
    const bool lists_orders = is_expanded && (!card.pending.sells.empty() || !card.pending.buys.empty());
    // The legend's start x lets legend_row tell whether it is at a line's start. The price
    // decimals are looked up only when orders will be listed; otherwise -1 is passed.
    const Legend legend{is_expanded, ImGui::GetCursorPosX(),
                        lists_orders ? OrderTable::price_decimals(client, pair) : -1};
    // Each row is told whether another row follows. The balance row is last only when neither
    // order row shows.
    legend_row(legend, kLegendBalance, PortfolioLogic::free_text(b), "on balance", {}, show_sell || show_buy);
    if (show_sell)
        legend_row(legend, kBear, UIStyle::fmt_amount(card.pending.sell), "in sell orders", card.pending.sells, show_buy);
    if (show_buy)
        legend_row(legend, kBull, UIStyle::fmt_amount(card.pending.buy), "in buy orders", card.pending.buys, false);

    ImGui::EndGroup();
    ImGui::Unindent(10.0f * s);
    ImGui::Dummy(ImVec2(0.0f, 10.0f * s));
    const ImVec2 bottom = ImGui::GetCursorScreenPos();

    // The whole card toggles its expansion.
    ImGui::SetCursorScreenPos(top);
    // The button is placed over the content already drawn and covers the whole card. The height is
    // at least 1 because ImGui rejects a zero-sized invisible button.
    if (ImGui::InvisibleButton("##full_card_btn", ImVec2(card_w, std::max(1.0f, bottom.y - top.y)))) {
        if (is_expanded)
            expanded.erase(b.asset);
        else
            expanded.insert(b.asset);
    }
    if (ImGui::IsItemHovered()) {
        // A faint white shade over the whole card marks it as clickable.
        draw->AddRectFilled(top, ImVec2(top.x + card_w, bottom.y), ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, 0.04f)));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    ImGui::Separator();
    ImGui::PopID();
}

void PortfolioWindow::legend_row(const Legend& legend, const ImVec4& colour, const std::string& amount_text,
                                 const char* label, const std::vector<Order>& orders, bool not_last) const
{
    const float s = global_scale;
    const bool expanded_card = legend.expanded;
    const char* amount = amount_text.c_str();
    // A collapsed legend is one line; a row that would not fit on it starts the next.
    if (!expanded_card && ImGui::GetCursorPosX() > legend.line_x &&
        14.0f * s + ImGui::CalcTextSize(amount).x > ImGui::GetContentRegionAvail().x)
        ImGui::NewLine();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float line_h = ImGui::GetTextLineHeight();
    // The dot is 4 px in, centred on the text line, and the text starts 14 px in, after it.
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(pos.x + 4.0f * s, pos.y + line_h / 2.0f), 4.0f * s,
                                                ImGui::GetColorU32(colour));
    ImGui::SetCursorScreenPos(ImVec2(pos.x + 14.0f * s, pos.y));
    if (!expanded_card) {
        WinUI::fitted_text(amount); // cut with "…" where even a line of its own is too narrow
        if (not_last)
            ImGui::SameLine(0.0f, 15.0f * s);
        return;
    }
    WinUI::fitted_text((amount_text + " " + label).c_str());
    // Moves back to the row's left edge, below the text just drawn, so the order list and the next
    // row start there.
    ImGui::SetCursorScreenPos(ImVec2(pos.x, ImGui::GetCursorScreenPos().y));
    if (!orders.empty()) {
        ImGui::Dummy(ImVec2(0.0f, 4.0f * s));
        ImGui::Indent(15.0f * s);
        for (const Order& o : orders) {
            char time_text[16], date_text[16];
            // Both texts are filled, but only the time is shown in the legend.
            OrderTable::format_time(o.time, time_text, sizeof time_text, date_text, sizeof date_text);
            ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1.0f), "%s", time_text);
            ImGui::SameLine();
            // The trailing space makes "BUY " as many characters as SELL.
            if (o.side == "BUY")
                ImGui::TextColored(kBull, "BUY ");
            else
                ImGui::TextColored(kBear, "%s", o.side.c_str());
            ImGui::SameLine();
            // What is still open of it, as the row's sum counts it.
            ImGui::TextColored(ImVec4(0.51f, 0.51f, 0.51f, 1.0f), "%s %s", UIStyle::fmt_amount(OrderTable::open_amount(o)),
                               OrderTable::price_text(o.price, legend.price_decimals));
            if (!o.strategy_name.empty()) {
                ImGui::SameLine();
                ImGui::TextColored(UIStyle::global.blue, "[%s]", o.strategy_name.c_str());
            }
            ImGui::Dummy(ImVec2(0.0f, 4.0f * s));
        }
        ImGui::Unindent(15.0f * s);
    }
    // Spacing between an opened card's legend rows; the last row adds none.
    if (not_last)
        ImGui::Dummy(ImVec2(0.0f, 8.0f * s));
}

void PortfolioWindow::draw_older_footer(BinanceClient& client, const OlderOrders::Status& older)
{
    // The footer is one extra table row, with its text or button placed only in the status column.
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(kStatusColumn);
    if (older.reading) {
        ImGui::TextDisabled("reading older orders...");
    } else if (older.parts_left > 0) {
        // One text line high, as the rows' CANCEL buttons: the clipper takes every row for one height.
        WinUI::push_btn_style();
        // Zero vertical frame padding keeps the button one text line high, like the rows' CANCEL
        // buttons.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0.0f));
        if (ImGui::Button("OLDER ORDERS##older", ImVec2(ImGui::GetContentRegionAvail().x, 0.0f)))
            older_.read_next(client);
        ImGui::PopStyleVar();
        // Pops the four colours push_btn_style pushed.
        ImGui::PopStyleColor(4);
        WinUI::hand_cursor_on_hover();
        if (ImGui::IsItemHovered()) {
            // Example: parts_left 1 says "1 older file of this account's history is kept…"; 3 says
            // "3 older files … are kept…".
            ImGui::SetTooltip("%zu older file%s of this account's history %s kept beside its file; each press "
                              "reads the next.",
                              older.parts_left, older.parts_left == 1 ? "" : "s", older.parts_left == 1 ? "is" : "are");
        }
    }
}

namespace {

// The problem line's text width: the window's, inset like the table's cells.
float older_problem_wrap()
{
    // One item spacing is taken off each side. older_problem_height and draw_older_problem both
    // use this, so the height reserved matches the text drawn.
    return ImGui::GetContentRegionAvail().x - 2.0f * ImGui::GetStyle().ItemSpacing.x;
}

} // namespace

float PortfolioWindow::older_problem_height(const OlderOrders::Status& older)
{
    if (older.problem.empty())
        return 0.0f;
    // Example: a problem wrapping to two 16 px lines with spacing 4 needs 32 + 2 x 4 = 40 px. With
    // no problem it needs 0, and the table takes the whole height.
    return ImGui::CalcTextSize(older.problem.c_str(), nullptr, false, older_problem_wrap()).y +
           2.0f * ImGui::GetStyle().ItemSpacing.y;
}

void PortfolioWindow::draw_older_problem(const OlderOrders::Status& older)
{
    if (older.problem.empty())
        return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float wrap = older_problem_wrap(); // as older_problem_height reckoned it
    ImGui::SetCursorPos(
        ImVec2(ImGui::GetCursorPosX() + style.ItemSpacing.x, ImGui::GetCursorPosY() + style.ItemSpacing.y));
    ImGui::PushStyleColor(ImGuiCol_Text, UIStyle::kProblemText);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(older.problem.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    // When there are more unreadable parts than kNamedParts, hovering lists every name.
    if (older.unreadable.size() > OlderOrders::kNamedParts && ImGui::IsItemHovered()) {
        std::string all = "Not read whole:";
        for (const std::string& name : older.unreadable)
            all += "\n" + name;
        WinUI::tooltip(all.c_str());
    }
}

void PortfolioWindow::render_history(AppState& app_state, BinanceClient& client, bool testnet)
{
    const float s = global_scale;
    WinUI::place_window("ORDER HISTORY", app_state.order_history_rect,
                        ImVec2((WinUI::kSideBarWidth + 440.0f) * s, (WinUI::kTickerBarHeight + kMargin) * s),
                        ImVec2(history_default_width(), 400.0f * s));
    WinUI::push_window_style();
    if (ImGui::Begin("ORDER HISTORY", nullptr, WinUI::kMovableWindowFlags)) {
        if (testnet) {
            if (simulation_header("##orders_header", "ORDER HISTORY", "CLEAR##clear_orders"))
                ask_clear(client);
        } else {
            WinUI::begin_header("##orders_header", "ORDER HISTORY", s);
            draw_read_age("ORDER HISTORY", history_age_);
        }
        ImGui::EndChild();
        ImGui::Separator();

        // The table scrolls itself with ScrollY, so the child around it neither scrolls nor shows
        // a bar.
        ImGui::BeginChild("##orders_content", ImVec2(0.0f, 0.0f), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        // cancel_ holds only this frame's presses.
        cancel_.clear();
        // The older orders read so far follow the account's own, then a row to read more.
        older_.follow(client);
        const OlderOrders::Status older = older_.status();
        // Room below the table for the line saying which older parts could not be read.
        const float problem_height = older_problem_height(older);
        // A negative height leaves problem_height px below the table for draw_older_problem. The 7
        // columns are those of kHistoryStyle.
        if (WinUI::begin_styled_table("OrdersTable", 7, ImGuiTableFlags_ScrollY, ImVec2(0.0f, -problem_height))) {
            // Freezes the header row, so it stays visible while the rows scroll.
            ImGui::TableSetupScrollFreeze(0, 1);
            OrderTable::setup_columns(OrderTable::columns(kHistoryStyle));
            ImGui::TableHeadersRow();

            size_t count = 0;
            {
                std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
                // The count is read once. The orders may change before a step copies its rows,
                // which the bound on client.orders.size() and the padding rows below allow for.
                count = client.orders.size();
            }
            const bool footer = older.parts_left > 0 || older.reading;
            // Account orders take indices 0 to count-1, and older orders follow them. The footer,
            // when there is one, is index rows.
            const size_t rows = count + older.rows;
            const OrderTable::RowStyle& style = kHistoryStyle;
            ImGuiListClipper clipper;
            clipper.Begin(static_cast<int>(rows + (footer ? 1 : 0)));
            while (clipper.Step()) {
                // Only the rows of this step are copied, each step under one short lock.
                visible_.clear();
                const size_t start = static_cast<size_t>(clipper.DisplayStart);
                // end is clamped to rows, so the footer index is never taken for an order.
                const size_t end = std::min(static_cast<size_t>(clipper.DisplayEnd), rows);
                {
                    std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
                    for (size_t i = start; i < std::min(end, count) && i < client.orders.size(); ++i)
                        visible_.push_back(client.orders[i]);
                }
                // Older rows are indexed from count. Example: count 100 and a step 95 to 110 copy
                // account rows 95 to 99, then older rows 0 to 9.
                if (end > count)
                    older_.copy_rows(std::max(start, count) - count, end - count, visible_);
                for (const Order& o : visible_) {
                    ImGui::TableNextRow();
                    ImGui::TableSetColumnIndex(0);
                    // The id is folded to int twice, high^low then low, so ids differing only in
                    // their upper bits still get distinct id stacks.
                    ImGui::PushID(o.symbol.c_str()); // ids repeat across symbols
                    ImGui::PushID(static_cast<int>(o.orderId ^ (o.orderId >> 32)));
                    ImGui::PushID(static_cast<int>(o.orderId));
                    // draw_cells returns true when the row's cancel was pressed.
                    if (OrderTable::draw_cells(o, testnet, style, OrderTable::price_decimals(client, o.symbol))) {
                        if (app_state.dont_ask_cancel) {
                            // Without a question the cancel is queued and sent once the table has
                            // ended.
                            cancel_.emplace_back(o.symbol, o.orderId);
                        } else {
                            const std::string symbol = o.symbol;
                            const int64_t id = o.orderId;
                            // symbol and id are copied because o refers into visible_, which is
                            // cleared before the dialog answers.
                            WinUI::ConfirmDialog::instance().show(
                                {"CANCEL ORDER?", "", "YES", "NO", true, &app_state.dont_ask_cancel,
                                 [&client, symbol, id] { client.cancel_order(symbol, id); }});
                        }
                    }
                    ImGui::PopID();
                    ImGui::PopID();
                    ImGui::PopID();
                }
                // Rows that vanished meanwhile still take their place, so the clipper's count holds.
                for (size_t k = visible_.size(); k < (end > start ? end - start : 0); ++k)
                    ImGui::TableNextRow();
                // The footer is row `rows`: drawn by the one step whose range holds it.
                if (footer && static_cast<size_t>(clipper.DisplayStart) <= rows &&
                    rows < static_cast<size_t>(clipper.DisplayEnd))
                    draw_older_footer(client, older);
            }
            ImGui::EndTable();
            // Balances begin_styled_table's pushes: one var and five colours. They are popped only
            // when the table began.
            ImGui::PopStyleVar(1);
            ImGui::PopStyleColor(5);
        }
        // The queued cancels are sent here, after EndTable, outside every per-step lock.
        for (const auto& [symbol, id] : cancel_)
            client.cancel_order(symbol, id);
        // Drawn after the table, into the height kept free below it.
        draw_older_problem(older);
        ImGui::EndChild();
        WinUI::keep_clear_and_store(app_state.order_history_rect, s);
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}
