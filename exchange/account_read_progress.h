#pragma once
// A live account's read in pieces: its balances, its open orders, then the order
// history of each symbol. A read cut short (the exchange asked to slow down, a
// request failed) keeps every piece it read and, asked again, reads only what is
// left; the order list is whole only once every piece is read. A plain value: the
// client keeps it under its own lock and hands it to one refresh at a time.
#include "exchange/binance_client.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class AccountReadProgress {
public:
    // The read of `generation` goes on where it stopped when it is unfinished;
    // otherwise a new whole read starts. True when it goes on.
    bool resume_or_start(int32_t generation);
    int32_t generation() const { return generation_; }
    // The read ended whole: the next one starts anew.
    void finish() { finished_ = true; }

    void balances_done() { balances_read_ = true; }
    bool balances_read() const { return balances_read_; }
    void open_orders_done(std::vector<Order> orders);
    bool open_orders_read() const { return open_read_; }
    // The history of `symbol` was read (an empty one for a symbol the exchange does not list).
    void history_done(const std::string& symbol, std::vector<Order> orders);
    // Of `symbols`, in order, those whose history is still to read.
    std::vector<std::string> histories_left(const std::vector<std::string>& symbols) const;

    // Every piece is read: the balances, the open orders and the history of each of `symbols`.
    bool complete(const std::vector<std::string>& symbols) const;
    // Lists read and to read of the order part: the open orders and one per symbol.
    size_t lists_read(const std::vector<std::string>& symbols) const;
    static size_t lists_total(const std::vector<std::string>& symbols) { return symbols.size() + 1; }

    // The orders read so far of the open orders and the histories of `symbols`,
    // newest first. An order listed twice (open when the open orders were read,
    // done by the time its history was) is kept once, as its history has it.
    std::vector<Order> orders(const std::vector<std::string>& symbols) const;
    // What the read shows while it runs: orders(symbols), and of `shown` (the list
    // shown before) what this read has not read again yet, so a list is replaced only
    // by its own newer reading: the orders of a symbol whose history is still to
    // read, and the open ones while the open orders are. Newest first.
    std::vector<Order> orders_over(const std::vector<std::string>& symbols, const std::vector<Order>& shown) const;

private:
    int32_t generation_ = -1;
    bool finished_ = true; // no read to go on with
    bool balances_read_ = false;
    bool open_read_ = false;
    std::vector<Order> open_;
    std::map<std::string, std::vector<Order>> histories_; // symbol -> its history as read
};
