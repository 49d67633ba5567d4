/*
 * Plain functions behind the ticker bar and its picker: comparing and reordering watch lists,
 * formatting a quote, laying out the strip, filtering and sorting picker rows, and ADD and REMOVE.
 * None of them keeps state. Each works only on its arguments, and remove_symbol also writes the
 * caller's scroll offset. Adding a symbol goes through the symbol gate, a duplicate check and then
 * add_refusal, in that order.
 */
#include "windows/market/ticker_logic.h"

#include "exchange/stream_target.h"
#include "exchange/symbol_rules.h"

#include "ui/ui_style.h"

#include <algorithm>
#include <set>
#include <cctype>
#include <cstdio>

namespace TickerLogic {

// Counts the symbols of each list and looks each wanted symbol up in the client's list, so a
// same-size list holding all of them counts as a reorder.
WatchSync compare_watch_lists(const std::vector<std::string>& client_list, const std::vector<std::string>& wanted)
{
    if (client_list == wanted)
        return WatchSync::Same;
    if (client_list.size() != wanted.size())
        return WatchSync::Changed;
    for (const auto& symbol : wanted)
        if (std::find(client_list.begin(), client_list.end(), symbol) == client_list.end())
            return WatchSync::Changed;
    return WatchSync::Reordered;
}

bool move_symbol(std::vector<std::string>& list, size_t src, size_t dst)
{
    if (src >= list.size() || dst >= list.size() || src == dst)
        return false;
    // dst was checked against the longer list, so it is at most the shortened size, and inserting
    // at that position (the end) is valid.
    std::string symbol = std::move(list[src]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(src));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(dst), std::move(symbol));
    return true;
}

QuoteTexts quote_texts(const std::optional<TickerData>& ticker, int decimals, bool signed_change)
{
    QuoteTexts out;
    out.known = ticker && ticker->last_price > 0.0; // NaN is not above 0 either
    if (!out.known) {
        out.price = kUnknownPrice;
        return out;
    }
    out.price = UIStyle::fmt_price(ticker->last_price, decimals);
    char change[32];
    std::snprintf(change, sizeof change, signed_change ? "(%+.2f%%)" : "(%.2f%%)", ticker->change_percent);
    out.change = change;
    return out;
}

// With scale 1 the pitch is 136. For a window of 1000, an account of 200 and 10 symbols,
// cell_space is 740, so arrows are shown and it drops to 688. Five cells fit, and an offset of 8
// is pulled back to 5, showing cells 5 to 9.
StripLayout layout_strip(float window_width, float account_width, size_t count, int offset, float scale)
{
    StripLayout out;
    const float pitch = (kCellWidth + kCellGap) * scale;
    const long n = static_cast<long>(count);
    out.cell_space = window_width - account_width - kStripMargin * scale;
    out.arrows = static_cast<float>(n) * pitch > out.cell_space;
    if (out.arrows)
        out.cell_space -= 2.0f * kArrowWidth * scale + 2.0f * kCellGap * scale;
    // fits(k) asks whether k+1 cells fit, that is the k cells counted plus one more.
    auto fits = [&](long k) { return static_cast<float>(k + 1) * pitch <= out.cell_space; };

    // A negative offset starts at 0, and one past the count starts at the end before being pulled
    // back.
    long first = std::min(static_cast<long>(std::max(0, offset)), n);
    // Free space at the end is filled by scrolling back.
    while (first > 0 && first <= n && (n - first == 0 || fits(n - first - 1)) && fits(n - first))
        --first;
    out.offset = static_cast<int>(first);
    long shown = 0;
    while (first + shown < n && fits(shown))
        ++shown;
    out.visible = static_cast<int>(shown);
    return out;
}

std::string upper_ascii(const std::string& text)
{
    std::string out = text;
    // The cast to unsigned char keeps bytes above 127 out of the negative values that toupper does
    // not accept.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool picker_row_shown(const std::string& symbol, const std::string& upper_search, bool watched_only,
                      const std::vector<std::string>& watch_list)
{
    // An empty search matches every symbol.
    if (!upper_search.empty() && symbol.find(upper_search) == std::string::npos)
        return false;
    return !watched_only || std::find(watch_list.begin(), watch_list.end(), symbol) != watch_list.end();
}

void sort_assets(std::vector<FullTickerData>& assets, SortColumn column, bool descending)
{
    auto less = [column](const FullTickerData& a, const FullTickerData& b) {
        switch (column) {
        case SortColumn::Price:
            return a.last_price < b.last_price;
        case SortColumn::Change:
            return a.change_percent < b.change_percent;
        // Asset and any other value sort by symbol.
        default:
            return a.symbol < b.symbol;
        }
    };
    // Descending swaps the arguments of the same ordering, so equal keys still compare false both
    // ways.
    if (descending)
        std::sort(assets.begin(), assets.end(), [&](const auto& a, const auto& b) { return less(b, a); });
    else
        std::sort(assets.begin(), assets.end(), less);
}

std::string not_listed_tip(const std::string& symbol)
{
    return symbol + " is not listed by the exchange: it has no prices or candles. REMOVE it in SELECT ASSETS (+).";
}

std::vector<std::string> watched_missing_from(const std::vector<FullTickerData>& assets,
                                              const std::vector<std::string>& watch_list)
{
    std::set<std::string> listed;
    for (const FullTickerData& row : assets)
        listed.insert(row.symbol);
    std::vector<std::string> missing;
    // A symbol listed twice on the watch list is reported once.
    for (const std::string& symbol : watch_list)
        if (listed.count(symbol) == 0 && std::find(missing.begin(), missing.end(), symbol) == missing.end())
            missing.push_back(symbol);
    return missing;
}

std::vector<FullTickerData> usable_assets(std::vector<FullTickerData> rows)
{
    // The rows arrive by value, so a caller that moves its list in is not copied.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const FullTickerData& r) { return !SymbolRules::is_valid_symbol(r.symbol); }),
               rows.end());
    return rows;
}

std::optional<std::string> add_refusal(const std::vector<std::string>& watch_list, const std::string& symbol)
{
    // The check asks StreamTarget whether the list with the symbol appended would be cut short.
    std::vector<std::string> longer = watch_list;
    longer.push_back(symbol);
    if (StreamTarget::fit_watch_list(longer).size() < longer.size())
        return std::string(kStreamFull);
    return std::nullopt;
}

bool add_symbol(std::vector<std::string>& watch_list, const std::string& symbol)
{
    if (!SymbolRules::is_valid_symbol(symbol) ||
        std::find(watch_list.begin(), watch_list.end(), symbol) != watch_list.end() ||
        add_refusal(watch_list, symbol))
        return false;
    watch_list.push_back(symbol);
    return true;
}

bool can_remove(const std::vector<std::string>& watch_list)
{
    return watch_list.size() > 1;
}

Removal remove_symbol(std::vector<std::string>& watch_list, const std::string& symbol,
                      const std::string& chart_symbol, int& scroll_offset)
{
    Removal out;
    auto it = std::find(watch_list.begin(), watch_list.end(), symbol);
    // An unknown symbol, or the last one left, leaves everything unchanged and returns removed
    // false.
    if (it == watch_list.end() || !can_remove(watch_list))
        return out;
    const size_t position = static_cast<size_t>(it - watch_list.begin());
    watch_list.erase(it);
    out.removed = true;
    // For A B C with C on the chart, C sat at position 2 and the list now has 2 symbols, so A is
    // selected.
    if (symbol == chart_symbol && !watch_list.empty())
        out.select = position < watch_list.size() ? watch_list[position] : watch_list.front();
    const int size = static_cast<int>(watch_list.size());
    // For example, an offset of 3 in a list now 3 long becomes 2.
    if (scroll_offset >= size)
        scroll_offset = std::max(0, size - 1);
    return out;
}

} // namespace TickerLogic
