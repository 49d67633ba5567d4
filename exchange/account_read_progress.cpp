/*
 * Holds the pieces of one account read: flags for the balances and open orders, the open list, and
 * a map from symbol to its history. resume_or_start decides whether those pieces survive. Every
 * query takes the symbol list anew, so a history stored for a symbol no longer listed is ignored,
 * and orders and orders_over merge the pieces into one list keyed by symbol and order id.
 */
#include "exchange/account_read_progress.h"
#include "exchange/account_replies.h"

#include <set>
#include <utility>

bool AccountReadProgress::resume_or_start(int32_t generation)
{
    // Only an unfinished read of the same generation keeps its pieces. The assignment below sets
    // finished_ back to true, which is why it is cleared after it.
    if (!finished_ && generation == generation_)
        return true;
    *this = AccountReadProgress{};
    generation_ = generation;
    finished_ = false;
    return false;
}

void AccountReadProgress::open_orders_done(std::vector<Order> orders)
{
    open_ = std::move(orders);
    open_read_ = true;
}

void AccountReadProgress::history_done(const std::string& symbol, std::vector<Order> orders)
{
    histories_[symbol] = std::move(orders);
}

std::vector<std::string> AccountReadProgress::histories_left(const std::vector<std::string>& symbols) const
{
    std::vector<std::string> left;
    for (const std::string& symbol : symbols)
        if (histories_.count(symbol) == 0)
            left.push_back(symbol);
    return left;
}

bool AccountReadProgress::complete(const std::vector<std::string>& symbols) const
{
    return balances_read_ && open_read_ && histories_left(symbols).empty();
}

size_t AccountReadProgress::lists_read(const std::vector<std::string>& symbols) const
{
    // With the open orders read and 3 of 5 symbols' histories read: 1 + 5 - 2 = 4, of lists_total
    // 6.
    return (open_read_ ? 1 : 0) + symbols.size() - histories_left(symbols).size();
}

std::vector<Order> AccountReadProgress::orders(const std::vector<std::string>& symbols) const
{
    std::vector<Order> list;
    std::set<std::pair<std::string, int64_t>> in_history;
    // Histories go in first, so an order also in the open list keeps its history entry.
    for (const std::string& symbol : symbols) {
        const auto it = histories_.find(symbol);
        if (it == histories_.end())
            continue;
        for (const Order& o : it->second) {
            in_history.emplace(o.symbol, o.orderId);
            list.push_back(o);
        }
    }
    for (const Order& o : open_)
        if (in_history.count({o.symbol, o.orderId}) == 0)
            list.push_back(o);
    AccountReplies::sort_newest_first(list);
    return list;
}

std::vector<Order> AccountReadProgress::orders_over(const std::vector<std::string>& symbols,
                                                   const std::vector<Order>& shown) const
{
    std::vector<Order> list = orders(symbols);
    const std::vector<std::string> left_list = histories_left(symbols);
    const std::set<std::string> left(left_list.begin(), left_list.end());
    std::set<std::pair<std::string, int64_t>> read;
    for (const Order& o : list)
        read.emplace(o.symbol, o.orderId);
    const size_t fresh = list.size();
    for (const Order& o : shown) {
        // A shown order survives only while its list is still unread here, and only when the fresh
        // lists do not already hold it.
        const bool not_read_again = left.count(o.symbol) != 0 || (o.active && !open_read_);
        if (not_read_again && read.count({o.symbol, o.orderId}) == 0)
            list.push_back(o);
    }
    // Re-sorted only when shown orders were appended, since orders() is already sorted.
    if (list.size() != fresh)
        AccountReplies::sort_newest_first(list);
    return list;
}
