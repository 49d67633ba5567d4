#pragma once
// The older orders of an account file (a paper account's state, a live account's
// order tags), kept beside it so that the file rewritten at every save stays
// small. It holds the open orders and the newest closed ones; once more than
// `split_at` orders can move, those beyond the newest `keep_closed` go into parts
// named "<file>.older-<UTC time of the part's newest order>", at most `part_orders`
// each. A part is written once, whole, and never changed or removed by a save;
// the order history reads parts only when asked, newest first.
#include "exchange/archive_policy.h"
#include "exchange/binance_client.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace OrderArchive {

// Removes from `orders` (newest first) the orders `movable` accepts that come
// after the newest policy.keep_closed of them, when more than policy.split_at
// are movable, and returns them in list order; otherwise changes nothing. The
// orders that stay keep their order.
std::vector<Order> take_oldest(std::vector<Order>& orders, const Policy& policy,
                               const std::function<bool(const Order&)>& movable);

// A paper account's orders that may move: every order no longer open.
bool closed(const Order& order);

// Writes `orders` (newest first) as one new part of `file`, never replacing a
// file: through a temporary file, then under a free name. Returns the part's
// path, or "" when it could not be written (nothing is left behind then).
std::string write_part(const std::string& file, const std::vector<Order>& orders, bool with_target);

// The parts of `file` on disk, newest first: by the time in their names, and
// among parts of the same second by their newest orders (each part's first).
std::vector<std::string> list_parts(const std::string& file);

// Removes temporary parts an interrupted write left beside `file`; their orders
// are still in the file itself. Returns how many were removed.
int remove_stale_part_temps(const std::string& file);

// Older orders taken out of an account's list on their way into parts. Until they
// are all on disk they belong to every save of the file itself, so no order is ever
// only in memory. Made under the account lock; `orders` never changes afterwards.
struct Batch {
    std::string file;         // the account file they belong to
    bool with_target = false; // a paper account's orders (with "target_price")
    std::vector<Order> orders; // newest first
    std::atomic<bool> archived{false}; // every order is in a part (set by the writer)

    // Writer thread only:
    size_t written = 0;                    // orders from the front already in parts
    std::chrono::steady_clock::time_point next_try{};
    std::vector<std::string> parts;        // written, newest first
};

// Writer thread: writes the batch's orders not yet in parts, `part_orders` to a
// part, unless a failed write asked to wait until `next_try`. Returns the parts
// written now (newest first).
std::vector<std::string> archive(Batch& batch, const Policy& policy, std::chrono::steady_clock::time_point now);

// The batch's orders that are in no part yet, appended to `orders`.
void append_unarchived(const Batch& batch, std::vector<Order>& orders);

// Whether the file name `name` (no folder) is a part of the file named `file_name`.
bool is_part_of(std::string_view name, std::string_view file_name);

} // namespace OrderArchive
