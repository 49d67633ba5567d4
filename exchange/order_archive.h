#pragma once
// The older orders of an account file (a paper account's state, a live account's
// order tags), kept beside it so that the file rewritten at every save stays
// small. It holds the open orders and the newest closed ones; once more than
// `split_at` orders can move, those beyond the newest `keep_closed` go into parts
// named "<file>.older-<UTC time of the part's newest order>", at most `part_orders`
// each. A part is written once, whole, and never changed by a save; only a part
// repeating orders of newer parts (a split cut short and done again by an earlier
// version) is removed, or written anew without them. The order history reads
// parts only when asked, newest first.
#include "exchange/archive_policy.h"
#include "exchange/binance_client.h"

#include <atomic>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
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
// file: through a temporary file, then under a free name. The name carries the
// time of the newest order, or `stamp_seconds` when given (a part written again
// in place of another keeps that one's place). Returns the part's path, or ""
// when it could not be written (nothing is left behind then).
std::string write_part(const std::string& file, const std::vector<Order>& orders, bool with_target,
                       long long stamp_seconds = -1);

// The parts of `file` on disk, newest first: by the time in their names, and
// among parts of the same second by their newest orders (each part's first).
std::vector<std::string> list_parts(const std::string& file);

// Removes temporary parts an interrupted write left beside `file`; their orders
// are still in the file itself. Returns how many were removed.
int remove_stale_part_temps(const std::string& file);

// ---- Orders stored twice ------------------------------------------------------------
// A split writes its parts before the file itself is replaced; cut short between
// the two (a crash, a full disk), the file still holds orders its parts hold too,
// and the next split would write them again. So a split first learns which orders
// the parts already hold: those are never written again, and go from the file.

// The orders some parts of a file hold, by what makes an order the same one
// written twice: its symbol, id and time.
class StoredOrders {
public:
    struct Key {
        uint32_t symbol = 0; // interned
        int64_t id = 0;
        int64_t time = 0;
        auto operator<=>(const Key&) const = default;
    };

    bool contains(const Order& order) const;
    size_t size() const { return keys_.size(); }
    // Removes from `orders` the closed ones held here (parts hold no open order);
    // the rest keep their order. Returns how many went.
    size_t remove_from(std::vector<Order>& orders) const;

    // Building: the key of an order, and adding keys (sorted and unique afterwards).
    Key key_of(const Order& order);
    bool contains(const Key& key) const;
    void add(std::vector<Key> keys);

private:
    std::optional<Key> find_key(const Order& order) const;

    std::unordered_map<std::string, uint32_t> symbols_;
    std::vector<Key> keys_; // sorted, unique
};

struct PartsCheck {
    StoredOrders stored;
    bool parts_changed = false; // a part repeating orders of newer ones was removed or written anew
};

// Reads the parts of `file` that may hold orders as old as `oldest_ms` (every
// part for INT64_MIN), and every part whose name's time another part shares (how
// a split repeated after a crash names its parts), and removes the orders they
// repeat: the newest part holding an order keeps it, a part whose orders are all
// in newer ones goes, and one holding some is written anew without them. A part
// that does not read whole is never removed nor written anew. Called where the
// file's parts are written, never beside a writer of the same file.
// A stop request ends it between parts (`stored` then holds only what was read).
PartsCheck check_parts(const std::string& file, int64_t oldest_ms, bool with_target, std::stop_token stop = {});

// Older orders taken out of an account's list on their way into parts. Until they
// are all on disk they belong to every save of the file itself, so no order is ever
// only in memory. Made under the account lock; from then on `orders` is the
// writer thread's alone.
struct Batch {
    std::string file;         // the account file they belong to
    bool with_target = false; // a paper account's orders (with "target_price")
    std::vector<Order> orders; // newest first
    std::atomic<bool> archived{false}; // every order is in a part (set by the writer)

    // Writer thread only (set before the batch is shared):
    bool checked = false; // the orders the parts hold are left out already (set by a file's load)
    size_t written = 0;                    // orders from the front already in parts
    std::chrono::steady_clock::time_point next_try{};
    std::vector<std::string> parts;        // written, newest first
};

struct Archived {
    std::vector<std::string> written; // parts written now, newest first
    bool parts_changed = false;       // parts on disk were removed or written anew: list them again
};

// Writer thread: first drops the batch's orders its file's parts hold already
// (check_parts), then writes those not yet in parts, `part_orders` to a part,
// unless a failed write asked to wait until `next_try`.
Archived archive(Batch& batch, const Policy& policy, std::chrono::steady_clock::time_point now);

// The batch's orders that are in no part yet, appended to `orders`.
void append_unarchived(const Batch& batch, std::vector<Order>& orders);

// Whether the file name `name` (no folder) is a part of the file named `file_name`.
bool is_part_of(std::string_view name, std::string_view file_name);

} // namespace OrderArchive
