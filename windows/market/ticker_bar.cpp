/*
 * Draws the bar along the top of the main viewport, right of the sidebar. It holds one cell per
 * watched symbol with its price and 24h change, arrows when the cells do not all fit, a "+" that
 * opens the asset picker, a note while the stream is down, and the account cell on the right. Each
 * frame `render` first copies app_state.watch_list, fitted to what the stream can carry, into the
 * client, so a reorder by drag or an ADD/REMOVE in the picker reaches the client and the stream on
 * the next frame. The picker's list of USDT assets is read on a background thread, coordinated
 * through the `loaded` and `loading` flags, and is shown as a sortable, searchable, clipped table.
 * Changes the picker makes to the watch list are applied only after its table is drawn.
 */
#include "windows/market/ticker_bar.h"

#include "windows/accounts/account_read_text.h"

#include "core/wall_clock.h"
#include "exchange/stream_target.h"
#include "ui/ui_style.h"
#include "ui/win_ui.h"
#include "windows/market/ticker_logic.h"
#include "windows/market/market_colors.h"
#include "windows/market/price_decimals.h"
#include "windows/market/market_logic.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Both the drag source and the drag target in each cell use this tag, so a cell accepts only drags
// that started on another cell.
constexpr const char* kPayloadType = "TICKER_REORDER";
// This string is the modal's title text and also the popup id that IsPopupOpen, OpenPopup,
// BeginPopupModal and close_picker_popup look up, so all of them change together.
constexpr const char* kPickerName = "SELECT ASSETS";
constexpr float kAccountRightGap = 10.0f; // x scale
constexpr float kTextInset = 8.0f;      // x scale
constexpr float kNameY = 5.0f;          // x scale
constexpr float kPriceY = 22.0f;        // x scale
constexpr float kRounding = 4.0f;
// These three texts take the balance's place in the account cell; the full reason goes into that
// cell's tooltip.
constexpr const char* kNotSavedText = "file not saved";
constexpr const char* kDamagedText = "file damaged"; // the portfolio names the kept copy
constexpr const char* kUnreadText = "file not read";
constexpr float kPickerWidth = 500.0f;  // x scale
constexpr float kPickerHeight = 600.0f; // x scale
constexpr float kPickerRowHeight = 24.0f;     // x scale: search, combo and row buttons
constexpr float kFilterWidth = 90.0f;   // x scale
// Why a strip arrow or a picker button cannot act.
constexpr const char* kAtFirstSymbol = "The strip already shows the first symbol";
constexpr const char* kAtLastSymbol = "The strip already shows the last symbol";
constexpr const char* kKeepOneSymbol = "The strip keeps at least one symbol";
constexpr const char* kStaleTip = "The live stream is down: the prices shown are the last ones received.";

using MarketColors::kBear;
using MarketColors::kBull;
const ImVec4 kCellHover(0.141f, 0.157f, 0.176f, 1.0f);
const ImVec4 kUnknownColour(0.5f, 0.5f, 0.5f, 1.0f); // a price not known yet
const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 kRemoveButton(0.93f, 0.30f, 0.37f, 0.2f);
const ImVec4 kAddButton(0.07f, 0.72f, 0.53f, 0.2f);
const ImVec4 kRowButtonText(0.937f, 0.937f, 0.937f, 1.0f);

// Zero counts as a rise: an unchanged 0.00% is drawn in the bull colour.
const ImVec4& change_colour(float change)
{
    return change >= 0.0f ? kBull : kBear;
}

// Returns a copy of the ticker taken under ticker_mutex, so the caller reads it after the lock is
// released; nullopt while the stream has not brought this symbol yet.
std::optional<TickerData> ticker_of(BinanceClient& client, const std::string& symbol)
{
    std::lock_guard<std::mutex> lock(client.ticker_mutex);
    auto it = client.tickers.find(symbol);
    return it == client.tickers.end() ? std::nullopt : std::optional<TickerData>(it->second);
}

// Text right-aligned `inset` inside `right`, at `y`.
void right_aligned_text(ImDrawList* draw, float right, float y, float inset, const ImVec4& colour, const char* text)
{
    const ImVec2 size = ImGui::CalcTextSize(text);
    draw->AddText(ImVec2(right - inset - size.x, y), ImGui::GetColorU32(colour), text);
}

} // namespace

// ---- Strip ------------------------------------------------------------------------

void TickerBar::render(BinanceClient& client, AppState& app_state, const SelectSymbol& on_select)
{
    const float s = global_scale;
    const auto& g = UIStyle::global;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The bar is pinned below nothing and beside the sidebar: it starts kSideBarWidth in and spans
    // the rest of the viewport's width.
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + WinUI::kSideBarWidth * s, viewport->Pos.y));
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x - WinUI::kSideBarWidth * s, WinUI::kTickerBarHeight * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * s, 5.0f * s));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, g.window_bg);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##TickerBar", nullptr, flags);

    // This runs before the copy below, so changes made on the last frame by a drag or the picker
    // already show in this frame's cells.
    sync_watch_list(client, app_state);
    // The cells index into this snapshot. A drop moves app_state.watch_list, not this vector, so
    // `index` stays valid for the rest of the frame.
    const std::vector<std::string> symbols = client.watch_list_copy();
    const std::string chart_symbol = client.chart_selection().first;

    // The account cell's texts decide how much room the cells get.
    const auto account = client.identity();
    std::string name, balance, problem;
    // An empty name means there is no account. In that case the account cell is not drawn, and
    // account_width reserves only kNoAccountWidth.
    if (!account->name.empty()) {
        name = account->name + (account->testnet ? " [T]" : "");
        double usdt = 0.0;
        std::optional<int64_t> read_ms;
        {
            // The balance and its read time are taken together under account_mutex, so the time
            // shown belongs to that balance.
            std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
            usdt = client.usdt;
            // A testnet account passes no read time, so its balance carries no "read at" text.
            if (client.balances_read_time && !account->testnet)
                read_ms = client.balances_read_time->wall_ms;
        }
        // A live account's 0.00 before or without a read would look like a real
        // balance, and one read long ago like a current one: it says when it was read.
        balance = AccountReadText::balance(client.account_read_state.load(), account->testnet,
                                           client.balances_read.load(), usdt,
                                           AccountReadText::read_time(read_ms, wall_clock_ms()));
        // Shown on every tab: a strategy's paper order may fail to reach the disk
        // while the desk is not in view.
        const std::string save_problem = account->testnet ? client.paper_save_problem() : std::string();
        const std::string damage = client.account_file_notice();
        // A failed paper save outranks a damaged file: only one problem is shown at a time, and
        // the save failure comes first.
        if (!save_problem.empty()) {
            balance = kNotSavedText;
            problem = "The paper account's file could not be saved (" + save_problem +
                      "); the latest changes are not stored yet. The next change tries again.";
        } else if (!damage.empty()) {
            // A file that could not be read at all is told apart from one that was read but found
            // damaged.
            balance = client.account_file_unreadable() ? kUnreadText : kDamagedText;
            problem = damage;
        }
    }
    // Without the stream the prices stand still: they are dimmed and a note after "+" says why.
    const std::string stale = MarketLogic::stale_note(client.stream_state.load());
    stale_ = !stale.empty();
    // The note's width, plus one gap, is added to the account cell's width, so layout_strip leaves
    // room for both when it decides how many cells fit.
    const float note_width = stale_ ? ImGui::CalcTextSize(stale.c_str()).x + TickerLogic::kCellGap * s : 0.0f;
    const TickerLogic::StripLayout layout = TickerLogic::layout_strip(
        ImGui::GetWindowWidth(), account_width(name, balance) + note_width, symbols.size(), scroll_offset, s);
    // The offset layout_strip settled on is kept, and the arrow checks below and the next frame
    // start from it.
    scroll_offset = layout.offset;

    // The 5*s matches the window's vertical padding and the y of the account cell in draw_account,
    // so all cells share one top edge.
    ImGui::SetCursorPosY(5.0f * s);
    for (int k = 0; k < layout.visible; ++k) {
        // Cell k shows symbol offset+k. For example, with offset 3 and 4 visible cells, symbols 3
        // to 6 are drawn.
        const size_t index = static_cast<size_t>(layout.offset + k);
        if (k > 0)
            ImGui::SameLine(0.0f, TickerLogic::kCellGap * s);
        draw_cell(client, app_state, symbols[index], index, chart_symbol, on_select);
    }

    ImGui::PushStyleColor(ImGuiCol_Button, g.button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, g.hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, g.button_active);
    ImGui::PushStyleColor(ImGuiCol_Text, g.button_text);
    const ImVec2 arrow(TickerLogic::kArrowWidth * s, TickerLogic::kCellHeight * s);
    if (layout.arrows) {
        if (layout.visible > 0)
            ImGui::SameLine(0.0f, TickerLogic::kCellGap * s);
        const bool at_start = scroll_offset == 0;
        WinUI::begin_disabled(at_start);
        if (ImGui::Button("<##prev", arrow))
            --scroll_offset;
        WinUI::end_disabled(at_start);
        // A disabled item does not report hover unless AllowWhenDisabled is given, so without that
        // flag the tooltip explaining why the arrow is disabled would never show.
        if (at_start && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", kAtFirstSymbol);
        ImGui::SameLine(0.0f, TickerLogic::kCellGap * s);
        // For example, 10 symbols, offset 6 and 4 visible gives 10 >= 10, so the ">" arrow is
        // disabled.
        const bool at_end = scroll_offset + layout.visible >= static_cast<int>(symbols.size());
        WinUI::begin_disabled(at_end);
        if (ImGui::Button(">##next", arrow))
            ++scroll_offset;
        WinUI::end_disabled(at_end);
        if (at_end && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", kAtLastSymbol);
    }
    if (layout.visible > 0 || layout.arrows)
        ImGui::SameLine(0.0f, TickerLogic::kCellGap * s);
    if (ImGui::Button("+", ImVec2(TickerLogic::kCellHeight * s, TickerLogic::kCellHeight * s))) {
        // Clearing `loaded` on every toggle means that each opening of the picker reads the asset
        // list anew.
        picker_open = !picker_open;
        loaded.store(false, std::memory_order_release);
    }
    WinUI::hand_cursor_on_enabled_hover();
    // These pops match the four button colours pushed above, before the stale note takes the
    // default text colour.
    ImGui::PopStyleColor(4);
    if (stale_) {
        ImGui::SameLine(0.0f, TickerLogic::kCellGap * s);
        // The note is centred vertically within the cell's height, not placed on the window's text
        // baseline.
        ImGui::SetCursorPosY(5.0f * s + (TickerLogic::kCellHeight * s - ImGui::GetTextLineHeight()) / 2.0f);
        ImGui::TextColored(MarketColors::kStaleNote, "%s", stale.c_str());
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", kStaleTip);
    }

    if (!name.empty())
        draw_account(name, balance, problem);

    ImGui::End();
    // This pop and the next match the window background colour and the two style vars pushed
    // before Begin.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);

    // The picker is drawn outside the bar's window. While it is closed, its popup is also taken
    // off the popup stack so that it stops blocking input.
    if (picker_open)
        render_ticker_picker(client, app_state, on_select);
    else
        close_picker_popup();
}

void TickerBar::sync_watch_list(BinanceClient& client, const AppState& app_state)
{
    // The client and the signal engine follow what the combined stream can carry.
    const std::vector<std::string> carried = StreamTarget::fit_watch_list(app_state.watch_list);
    // Any result other than Same sets the client's list. Only Changed also flags a stream restart
    // and tells on_watchlist_changed, so a result such as a reorder updates the client without
    // restarting the stream.
    const auto sync = TickerLogic::compare_watch_lists(client.watch_list_copy(), carried);
    if (sync == TickerLogic::WatchSync::Same)
        return;
    client.set_watch_list(carried);
    if (sync == TickerLogic::WatchSync::Changed) {
        client.stream_restart = true;
        if (on_watchlist_changed)
            on_watchlist_changed(carried);
    }
}

float TickerBar::account_width(const std::string& name, const std::string& balance) const
{
    const float s = global_scale;
    if (name.empty())
        return TickerLogic::kNoAccountWidth * s;
    // The cell is as wide as the wider of its two lines, plus padding.
    const float widest = std::max(ImGui::CalcTextSize(name.c_str()).x, ImGui::CalcTextSize(balance.c_str()).x);
    return widest + TickerLogic::kAccountPadding * s;
}

void TickerBar::draw_cell(BinanceClient& client, AppState& app_state, const std::string& symbol, size_t index,
                          const std::string& chart_symbol, const SelectSymbol& on_select)
{
    const float s = global_scale;
    const std::optional<TickerData> ticker = ticker_of(client, symbol);
    // Rules are asked for without waiting, so a symbol whose rules are not read yet starts a
    // request. Until they arrive, the ticker's text decimals are used, or -1 without a ticker.
    const int decimals =
        PriceDecimals::choose(client.symbol_info_async(symbol), ticker ? ticker->price_decimals : -1);
    TickerLogic::QuoteTexts quote = TickerLogic::quote_texts(ticker, decimals);
    // Unlisted status is checked only for a symbol with no quote, and it replaces the price text.
    const bool not_listed = !quote.known && client.symbol_unlisted(symbol);
    if (not_listed)
        quote.price = TickerLogic::kNotListedPrice;
    const bool current = symbol == chart_symbol;
    const ImVec2 size(TickerLogic::kCellWidth * s, TickerLogic::kCellHeight * s);

    ImGui::PushID(symbol.c_str());
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    // The invisible button is the item that takes the click, the hover, and the drag source and
    // target below; the visible cell is drawn by hand afterwards.
    const bool clicked = ImGui::InvisibleButton("##btn", size);
    const bool hovered = ImGui::IsItemHovered();
    if (clicked && on_select)
        on_select(symbol);
    // Each symbol's own price is dimmed while it is not live, also with the stream live.
    const MarketLogic::PriceLook look = MarketLogic::price_look(client, symbol);
    if (not_listed && hovered)
        ImGui::SetTooltip("%s", TickerLogic::not_listed_tip(symbol).c_str());
    else if (quote.known && look.dimmed && hovered)
        ImGui::SetTooltip("%s", look.tip.c_str());

    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
        // The index travels as a uint64_t so the payload has one fixed size, which the target
        // checks before copying it out.
        const uint64_t payload = index;
        ImGui::SetDragDropPayload(kPayloadType, &payload, sizeof payload);
        ImGui::Text("Moving %s", UIStyle::format_ticker(symbol));
        ImGui::EndDragDropSource();
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (ImGui::BeginDragDropTarget()) {
        // AcceptBeforeDelivery lets the cell under a drag be outlined while the mouse button is
        // still held. NoDrawDefaultRect swaps ImGui's highlight for the accent outline drawn next.
        const ImGuiDragDropFlags accept = ImGuiDragDropFlags_AcceptBeforeDelivery | ImGuiDragDropFlags_AcceptNoDrawDefaultRect;
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayloadType, accept)) {
            draw->AddRect(min, max, ImGui::GetColorU32(UIStyle::global.accent), kRounding, 0, 2.0f);
            if (p->IsDelivery() && p->DataSize == sizeof(uint64_t)) {
                uint64_t src = 0;
                std::memcpy(&src, p->Data, sizeof src);
                // The payload's index was taken on an earlier frame: it is checked
                // against the list as it is now.
                TickerLogic::move_symbol(app_state.watch_list, static_cast<size_t>(src), index);
            }
        }
        ImGui::EndDragDropTarget();
    }

    // `ticker` is dereferenced only when the quote is known, and an unknown price is grey.
    ImVec4 colour = quote.known ? change_colour(ticker->change_percent) : kUnknownColour;
    // Only alpha is scaled, so a dimmed price keeps its rise or fall colour.
    if (stale_ || look.dimmed)
        colour.w *= MarketColors::kStaleAlpha;
    if (hovered) {
        draw->AddRectFilled(min, max, ImGui::GetColorU32(kCellHover), kRounding);
        if (!current)
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (current) {
        // The current chart symbol's cell is filled with the window background and outlined in its
        // change colour at half opacity.
        draw->AddRectFilled(min, max, ImGui::GetColorU32(UIStyle::global.window_bg), kRounding);
        draw->AddRect(min, max, ImGui::GetColorU32(ImVec4(colour.x, colour.y, colour.z, 0.5f)), kRounding, 0, 1.0f);
    }
    const float grey = current ? 1.0f : 0.6f;
    draw->AddText(ImVec2(min.x + kTextInset * s, min.y + kNameY * s), ImGui::GetColorU32(ImVec4(grey, grey, grey, 1.0f)),
                  UIStyle::format_ticker(symbol));
    const ImVec2 price_pos(min.x + kTextInset * s, min.y + kPriceY * s);
    draw->AddText(price_pos, ImGui::GetColorU32(colour), quote.price.c_str());
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // The change follows the price after one item spacing, at 70% of the price's opacity.
    draw->AddText(ImVec2(price_pos.x + ImGui::CalcTextSize(quote.price.c_str()).x + gap, price_pos.y),
                  ImGui::GetColorU32(ImVec4(colour.x, colour.y, colour.z, colour.w * 0.7f)), quote.change.c_str());
    ImGui::PopID();
}

void TickerBar::draw_account(const std::string& name, const std::string& balance,
                             const std::string& problem) const
{
    const float s = global_scale;
    const ImVec2 win = ImGui::GetWindowPos();
    // The account cell is anchored to the window's right edge by position, not by cursor flow, and
    // is drawn on top of whatever the strip placed there.
    const float right = win.x + ImGui::GetWindowWidth() - kAccountRightGap * s;
    const ImVec2 min(right - TickerLogic::kCellWidth * s, win.y + 5.0f * s);
    const ImVec2 max(right, min.y + TickerLogic::kCellHeight * s);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, ImGui::GetColorU32(UIStyle::global.window_bg), kRounding);
    right_aligned_text(draw, right, min.y + kNameY * s, kTextInset * s, UIStyle::global.accent, name.c_str());
    const ImVec4 balance_colour = problem.empty() ? ImVec4(1.0f, 1.0f, 1.0f, 0.7f) : UIStyle::kProblemText;
    right_aligned_text(draw, right, min.y + kPriceY * s, kTextInset * s, balance_colour, balance.c_str());
    // The cell is drawn rather than submitted as an item, so its tooltip comes from a rectangle
    // hover test.
    if (!problem.empty() && ImGui::IsMouseHoveringRect(min, max))
        ImGui::SetTooltip("%s", problem.c_str());
}

// ---- Picker -----------------------------------------------------------------------

void TickerBar::ticker_picker_loader(BinanceClient& client)
{
    // This runs on a background thread. `assets` is filled before `loaded` is stored with release,
    // matching the acquire loads in render_ticker_picker.
    assets = TickerLogic::usable_assets(client.get_all_usdt_tickers_cached());
    loaded.store(true, std::memory_order_release);
    // `loading` is cleared only after `loaded` is set, so the UI never sees both false and never
    // starts a second read before this one ends.
    loading.store(false, std::memory_order_release);
}

void TickerBar::close_picker_popup()
{
    // A popup that is no longer submitted stays on the popup stack (and a modal keeps
    // blocking input) until it is closed explicitly.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiID id = ImGui::GetID(kPickerName);
    // ClosePopupToLevel closes this popup and any popup opened above it on the stack.
    for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
        if (g.OpenPopupStack[level].PopupId == id) {
            ImGui::ClosePopupToLevel(level, true);
            return;
        }
    }
}

void TickerBar::render_ticker_picker(BinanceClient& client, AppState& app_state, const SelectSymbol& on_select)
{
    const float s = global_scale;
    const auto& g = UIStyle::global;
    if (!loaded.load(std::memory_order_acquire) && !loading.load(std::memory_order_acquire)) {
        // `loading` is set before the thread starts, so the next frame does not start another read
        // while this one is pending.
        loading.store(true, std::memory_order_release);
        if (!client.start_background([this, &client] { ticker_picker_loader(client); }))
            loading.store(false, std::memory_order_release); // the next frame tries again
    }

    // A click on the dimmed background closes the picker.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow) &&
        ImGui::IsPopupOpen(kPickerName)) {
        picker_open = false;
        close_picker_popup();
        return;
    }

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The picker is centred only when it opens; while it stays open, its position is left alone.
    if (!ImGui::IsPopupOpen(kPickerName)) {
        ImGui::OpenPopup(kPickerName);
        ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    }
    ImGui::SetNextWindowSize(ImVec2(kPickerWidth * s, kPickerHeight * s), ImGuiCond_FirstUseEver);

    const ImGuiStyle& style = ImGui::GetStyle();
    // For example, ScrollbarSize 14 at scale 1 gives 10. ScrollbarSize 6 would leave 2, which is
    // not above 4, so 10*s is used instead.
    const float scrollbar = style.ScrollbarSize - 4.0f * s > 4.0f ? style.ScrollbarSize - 4.0f * s : 10.0f * s;
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, ImVec4(0.0f, 0.0f, 0.0f, 0.7f));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, g.window_bg);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, g.window_bg);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, g.child_bg);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, UIStyle::scrollbar.bg);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, UIStyle::scrollbar.grab);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, scrollbar);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings;
    // With no p_open there is no close button: the picker closes only through "+" or a click on
    // the dimmed background.
    if (ImGui::BeginPopupModal(kPickerName, nullptr, flags)) {
        draw_picker_header();
        ImGui::BeginChild("##picker_content", ImVec2(0.0f, 0.0f), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        draw_picker_controls();
        // While the list is being read, a spinner takes the table's place.
        if (loading.load(std::memory_order_acquire))
            WinUI::draw_waiting("Loading assets...", loading_strip, s);
        else
            draw_assets_table(client, app_state, on_select);
        ImGui::EndChild();
        ImGui::EndPopup();
    }
    // These pops match the four style vars and six colours pushed above.
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor(6);
}

void TickerBar::draw_picker_header() const
{
    const float s = global_scale;
    const auto& g = UIStyle::global;
    ImGui::BeginChild("##picker_header", ImVec2(0.0f, g.header_height * s), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::SetCursorPos(ImVec2(g.title_x * s, g.title_y * s));
    ImGui::TextColored(kWhite, "%s", kPickerName);
    ImGui::EndChild();
    ImGui::Separator();
}

void TickerBar::draw_picker_controls()
{
    const float s = global_scale;
    // This is half of what kPickerRowHeight*s leaves around one text line, divided back by s.
    const float pad_y = (kPickerRowHeight * s - ImGui::GetTextLineHeight()) / (2.0f * s);
    WinUI::push_dropdown_style(s, 7.0f, pad_y, 3.0f, 4.0f);
    ImGui::SetCursorPos(ImVec2(6.0f * s, ImGui::GetCursorPosY() + 6.0f * s));
    // The search box gets the room left after the filter combo and two 6*s gaps: one between the
    // two controls and one at the right margin.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - kFilterWidth * s - 6.0f * s - 6.0f * s);
    ImGui::InputTextWithHint("##tickerSearch", "Search asset...", search, sizeof search);
    ImGui::SameLine(0.0f, 6.0f * s);
    ImGui::SetNextItemWidth(kFilterWidth * s);
    static const char* const kFilters[] = {"ALL", "CURRENT"};
    // Any `filter` other than 1 is shown and treated as ALL.
    const int shown_filter = filter == 1 ? 1 : 0;
    if (ImGui::BeginCombo("##assetFilter", kFilters[shown_filter], ImGuiComboFlags_NoArrowButton)) {
        for (int i = 0; i < 2; ++i)
            if (ImGui::Selectable(kFilters[i], i == shown_filter))
                filter = i;
        ImGui::EndCombo();
    }
    const ImVec2 frame_min = ImGui::GetItemRectMin();
    const ImVec2 frame_max = ImGui::GetItemRectMax();
    // The pop counts have to match what push_dropdown_style pushed above.
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor(11);
    // Since the combo has no arrow button, a down-pointing triangle 2h wide and h tall is drawn by
    // hand 10*s in from the combo's right edge.
    const float cx = frame_max.x - 10.0f * s;
    const float cy = (frame_min.y + frame_max.y) / 2.0f;
    const float h = 6.0f * s * UIStyle::global.arrow_size;
    ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(cx - h, cy - h / 2.0f), ImVec2(cx + h, cy - h / 2.0f),
                                                  ImVec2(cx, cy + h / 2.0f), ImGui::GetColorU32(UIStyle::global.arrow));
    ImGui::Dummy(ImVec2(0.0f, 6.0f * s));
    ImGui::Separator();
}

void TickerBar::draw_assets_table(BinanceClient& client, AppState& app_state, const SelectSymbol& on_select)
{
    const float s = global_scale;
    const ImGuiTableFlags flags = ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY;
    // On failure, nothing below runs. The style pops after EndTable are made only on the path
    // where this call returned true.
    if (!WinUI::begin_styled_table("AssetsTable", 4, flags, ImVec2(0.0f, -1.0f)))
        return;
    // Freezing one row keeps the header row in view while the rows scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Asset", ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_DefaultSort);
    ImGui::TableSetupColumn("Price", ImGuiTableColumnFlags_WidthFixed, 100.0f * s);
    ImGui::TableSetupColumn("Change 24h", ImGuiTableColumnFlags_WidthFixed, 100.0f * s);
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoSort, 80.0f * s);
    ImGui::TableHeadersRow();

    // `assets` is sorted in place only when the sort specs change, such as on the table's first
    // frame or a header click. The row indices built below then follow the sorted order.
    if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs(); specs && specs->SpecsDirty) {
        if (specs->SpecsCount > 0) {
            const auto& spec = specs->Specs[0];
            // The column index is cast straight to SortColumn, so its values follow the column
            // order set up above; Action cannot be sorted.
            TickerLogic::sort_assets(assets, static_cast<TickerLogic::SortColumn>(spec.ColumnIndex),
                                     spec.SortDirection == ImGuiSortDirection_Descending);
        }
        specs->SpecsDirty = false;
    }

    const std::string needle = TickerLogic::upper_ascii(search);
    // Watched symbols the exchange's list lacks come first: each can be removed.
    missing_rows_.clear();
    // Missing symbols are never hidden by the CURRENT filter, since each of them is watched
    // already.
    for (const std::string& symbol : TickerLogic::watched_missing_from(assets, app_state.watch_list))
        if (TickerLogic::picker_row_shown(symbol, needle, false, app_state.watch_list))
            missing_rows_.push_back(symbol);
    shown_rows_.clear();
    for (size_t i = 0; i < assets.size(); ++i)
        if (TickerLogic::picker_row_shown(assets[i].symbol, needle, filter == 1, app_state.watch_list))
            shown_rows_.push_back(static_cast<int>(i));

    const std::string chart_symbol = client.chart_selection().first;
    // Only the last ADD and the last REMOVE clicked in a frame are kept.
    std::string to_add, to_remove; // applied after the rows: the list is not changed while it is drawn
    auto cell_text = [s](const char* text, const ImVec4* colour) {
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 5.0f * s);
        if (colour)
            ImGui::TextColored(*colour, "%s", text);
        else
            ImGui::TextUnformatted(text);
    };
    auto action_cell = [&](const std::string& symbol) {
        ImGui::TableSetColumnIndex(3);
        const bool watched = std::find(app_state.watch_list.begin(), app_state.watch_list.end(), symbol) !=
                             app_state.watch_list.end();
        ImGui::PushStyleColor(ImGuiCol_Button, watched ? kRemoveButton : kAddButton);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UIStyle::global.hovered);
        ImGui::PushStyleColor(ImGuiCol_Text, kRowButtonText);
        const ImVec2 button(ImGui::GetContentRegionAvail().x, kPickerRowHeight * s);
        if (watched) {
            // When removing would empty the list, REMOVE stays disabled, and its tooltip says why.
            const bool last_one = !TickerLogic::can_remove(app_state.watch_list);
            WinUI::begin_disabled(last_one);
            if (ImGui::Button("REMOVE", button))
                to_remove = symbol;
            WinUI::end_disabled(last_one);
            if (last_one && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", kKeepOneSymbol);
        } else {
            // A symbol that cannot be added has its ADD disabled, and the refusal's text becomes
            // the tooltip.
            const std::optional<std::string> refusal = TickerLogic::add_refusal(app_state.watch_list, symbol);
            WinUI::begin_disabled(refusal.has_value());
            if (ImGui::Button("ADD", button))
                to_add = symbol;
            WinUI::end_disabled(refusal.has_value());
            if (refusal && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", refusal->c_str());
        }
        WinUI::hand_cursor_on_enabled_hover();
        ImGui::PopStyleColor(3);
    };

    ImGuiListClipper clipper;
    // One clipper walks both lists end to end. For example, with 2 missing symbols, row 5 is
    // shown_rows_[3].
    clipper.Begin(static_cast<int>(missing_rows_.size() + shown_rows_.size()));
    while (clipper.Step()) {
        for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
            ImGui::TableNextRow();
            if (static_cast<size_t>(r) < missing_rows_.size()) {
                // Not in the exchange's USDT list: its price as the stream brings it, if at all.
                const std::string& symbol = missing_rows_[static_cast<size_t>(r)];
                ImGui::PushID(symbol.c_str());
                const std::optional<TickerData> ticker = ticker_of(client, symbol);
                TickerLogic::QuoteTexts quote = TickerLogic::quote_texts(
                    ticker, PriceDecimals::choose(client.known_trading_rules(symbol), ticker ? ticker->price_decimals : -1));
                const bool not_listed = !quote.known && client.symbol_unlisted(symbol);
                ImGui::TableSetColumnIndex(0);
                cell_text(UIStyle::format_ticker(symbol), nullptr);
                ImGui::TableSetColumnIndex(1);
                cell_text(not_listed ? TickerLogic::kNotListedPrice : quote.price.c_str(),
                          quote.known ? nullptr : &kUnknownColour);
                if (not_listed && ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s", TickerLogic::not_listed_tip(symbol).c_str());
                ImGui::TableSetColumnIndex(2);
                if (quote.known) {
                    char change[32];
                    std::snprintf(change, sizeof change, "%.2f%%", ticker->change_percent);
                    cell_text(change, &change_colour(ticker->change_percent));
                }
                action_cell(symbol);
                ImGui::PopID();
                continue;
            }
            // shown_rows_ holds indices into `assets`, so the rows follow the sorted order.
            const FullTickerData& row = assets[static_cast<size_t>(shown_rows_[static_cast<size_t>(r) - missing_rows_.size()])];
            ImGui::PushID(row.symbol.c_str());
            ImGui::TableSetColumnIndex(0);
            cell_text(UIStyle::format_ticker(row.symbol), nullptr);
            ImGui::TableSetColumnIndex(1);
            cell_text(UIStyle::fmt_price(row.last_price,
                                         PriceDecimals::choose(client.known_trading_rules(row.symbol), row.price_decimals)),
                      nullptr);
            ImGui::TableSetColumnIndex(2);
            char change[32];
            std::snprintf(change, sizeof change, "%.2f%%", row.change_percent);
            cell_text(change, &change_colour(row.change_percent));
            action_cell(row.symbol);
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
    // These pops belong to begin_styled_table's pushes.
    ImGui::PopStyleVar(1);
    ImGui::PopStyleColor(5);

    // The list is changed only after EndTable, so the rows drawn this frame and the clipper's row
    // count stay consistent.
    if (!to_add.empty())
        TickerLogic::add_symbol(app_state.watch_list, to_add);
    if (!to_remove.empty()) {
        // remove_symbol is also given the chart symbol and scroll_offset. When it names a symbol
        // to select, on_select is called so the chart can follow.
        const auto removal = TickerLogic::remove_symbol(app_state.watch_list, to_remove, chart_symbol, scroll_offset);
        if (removal.select && on_select)
            on_select(*removal.select);
    }
}
