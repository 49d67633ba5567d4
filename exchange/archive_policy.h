#pragma once
// How an account file is split (exchange/order_archive.h): the file rewritten at
// every save keeps the open orders and the newest `keep_closed` closed ones; once
// more than `split_at` orders could move, the older ones go into parts of at most
// `part_orders` orders each.
#include <cstddef>

namespace OrderArchive {

struct Policy {
    size_t keep_closed = 10000;
    size_t split_at = 15000;
    size_t part_orders = 50000;
};

struct Batch; // order_archive.h

} // namespace OrderArchive
