/*
 * Moves closed orders out of an account file into write-once part files beside it, and keeps those
 * parts free of repeated orders. take_oldest picks the orders to move. archive first calls
 * check_parts once per batch to learn which orders the parts already hold and drops them, then
 * writes the rest through write_part in chunks. It records how far it got, so a failed write
 * resumes later. check_parts walks the parts newest first (listed_parts) and collects their keys
 * into a StoredOrders, so each older part is compared against everything newer, and rewrites or
 * deletes parts that repeat them. Part names carry a UTC second stamp plus an optional "-N"
 * number, which is how they are recognized and sorted.
 */
#include "exchange/order_archive.h"

#include "core/atomic_file.h"
#include "exchange/paper_file_reader.h"
#include "exchange/paper_files.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <iterator>
#include <limits>

namespace OrderArchive {

namespace {

constexpr std::string_view kPartTag = ".older-";
constexpr std::string_view kTempEnd = ".tmp";
constexpr size_t kStampLength = 16; // YYYYMMDDTHHMMSSZ
constexpr long long kLatestStamp = 253402300799LL; // 9999-12-31T23:59:59Z
// A folder that refused a part is not asked again at every save.
constexpr std::chrono::seconds kRetryAfterFailure{60};

bool all_digits(std::string_view s)
{
    // Empty input does not count as digits, so a bare "-" suffix is rejected.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_stamp(std::string_view s)
{
    // Only the shape is checked (eight digits, 'T', six digits, 'Z'); the fields are not checked
    // as a real calendar time.
    return s.size() == kStampLength && all_digits(s.substr(0, 8)) && s[8] == 'T' && all_digits(s.substr(9, 6)) &&
           s[15] == 'Z';
}

// The name's time stamp and the number a taken name got (1 for none).
struct PartKey {
    std::string stamp;
    long number = 1;
    std::pair<int64_t, int64_t> newest{0, 0}; // (time, id) of its first order, read only to break a tie
};

std::pair<int64_t, int64_t> newest_order_of(const std::string& part)
{
    std::pair<int64_t, int64_t> newest{0, 0};
    PaperFileReader::read_file(part, PaperFileReader::Records::Tags, [&newest](Order&& o) {
        newest = {o.time, o.orderId};
        return false; // the first order is the newest
    });
    return newest;
}

bool part_key(std::string_view name, std::string_view file_name, PartKey& key)
{
    // Names too short to hold the file name, the tag and a whole stamp are rejected before any
    // character is compared.
    if (name.size() < file_name.size() + kPartTag.size() + kStampLength)
        return false;
    if (name.substr(0, file_name.size()) != file_name || name.substr(file_name.size(), kPartTag.size()) != kPartTag)
        return false;
    std::string_view rest = name.substr(file_name.size() + kPartTag.size());
    if (!is_stamp(rest.substr(0, kStampLength)))
        return false;
    key.stamp = std::string(rest.substr(0, kStampLength));
    rest.remove_prefix(kStampLength);
    if (rest.empty())
        return true;
    // The length cap allows at most nine digits after the dash, which keeps std::stol within a
    // long's range; a suffix of "-2" yields number 2.
    if (rest[0] != '-' || !all_digits(rest.substr(1)) || rest.size() > 10)
        return false;
    key.number = std::stol(std::string(rest.substr(1)));
    return true;
}

std::string folder_of(const std::string& file)
{
    const size_t slash = file.rfind('/');
    // The folder keeps its trailing slash, so folder plus entry name forms a path; a bare name
    // gives an empty folder, which is opened as ".".
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string name_of(const std::string& file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// Every entry of `file`'s folder that `accept` takes, as full paths.
template <class Accept>
std::vector<std::string> entries_beside(const std::string& file, Accept accept)
{
    std::vector<std::string> found;
    const std::string folder = folder_of(file);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return found;
    while (const dirent* e = ::readdir(dir)) {
        if (accept(std::string_view(e->d_name)))
            found.push_back(folder + e->d_name);
    }
    ::closedir(dir);
    return found;
}

long long newest_seconds(const std::vector<Order>& orders)
{
    int64_t newest = 0;
    for (const Order& o : orders)
        newest = std::max(newest, o.time);
    // Milliseconds become whole seconds, clamped into the stamp's range; an empty list or only
    // negative times give 0.
    return std::clamp<long long>(newest / 1000, 0, kLatestStamp);
}

} // namespace

bool closed(const Order& order)
{
    return !order.active;
}

std::vector<Order> take_oldest(std::vector<Order>& orders, const Policy& policy,
                               const std::function<bool(const Order&)>& movable)
{
    std::vector<Order> taken;
    const size_t count = static_cast<size_t>(std::count_if(orders.begin(), orders.end(), movable));
    // With split_at 100, keep_closed 50 and 120 movable orders, the first 50 movable orders stay
    // and the other 70 are taken; with 100 or fewer movable orders nothing moves.
    if (count <= policy.split_at)
        return taken;
    taken.reserve(count - policy.keep_closed);
    std::vector<Order> kept;
    kept.reserve(orders.size() - taken.capacity());
    size_t seen = 0;
    for (Order& o : orders) {
        // seen counts only movable orders, so orders that cannot move never use up keep_closed and
        // always stay.
        if (movable(o) && ++seen > policy.keep_closed)
            taken.push_back(std::move(o));
        else
            kept.push_back(std::move(o));
    }
    orders.swap(kept);
    return taken;
}

std::string write_part(const std::string& file, const std::vector<Order>& orders, bool with_target,
                       long long stamp_seconds)
{
    if (file.empty() || orders.empty())
        return {};
    // A negative stamp_seconds names the part after its own newest order; write_without_repeats
    // passes the old part's stamp so the rewrite sorts where the old part did.
    const long long stamp = stamp_seconds >= 0 ? stamp_seconds : newest_seconds(orders);
    const std::string base = AtomicFile::stamped_path(file, "older", stamp);
    const std::string temp = AtomicFile::temp_path(base);
    const int fd = AtomicFile::create_temp(base);
    if (fd < 0)
        return {};
    // fsync runs before the name appears, and a failed close also fails the write.
    bool ok = AtomicFile::write_all(fd, PaperFiles::orders_text(orders, with_target)) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    std::string name;
    if (ok) {
        // A second name that never replaces a part, then the temporary name goes.
        name = AtomicFile::create_at_free_name(base, [&](const std::string& candidate) {
            return AtomicFile::link(temp, candidate);
        });
    }
    // The temporary name goes whether or not linking succeeded: on success only the linked name
    // remains, and on failure nothing does.
    AtomicFile::remove(temp);
    return name;
}

Archived archive(Batch& batch, const Policy& policy, std::chrono::steady_clock::time_point now)
{
    Archived out;
    // Once archived, or while a failed write's pause lasts, archive does nothing and returns an
    // empty result.
    if (batch.archived.load() || now < batch.next_try)
        return out;
    // The check runs at most once per batch and before any part is written, so removing orders
    // here cannot shift orders already counted in written.
    if (!batch.checked) {
        batch.checked = true;
        if (!batch.orders.empty()) {
            int64_t oldest = std::numeric_limits<int64_t>::max();
            for (const Order& o : batch.orders)
                oldest = std::min(oldest, o.time);
            PartsCheck check = check_parts(batch.file, oldest, batch.with_target);
            check.stored.remove_from(batch.orders); // in a part already: never written into another
            out.parts_changed = check.parts_changed;
        }
    }
    while (batch.written < batch.orders.size()) {
        // A part_orders of 0 is taken as 1 so the loop always advances. For example, 250 orders
        // with part_orders 100 give parts of 100, 100 and 50, in list order.
        const size_t to = std::min(batch.orders.size(), batch.written + std::max<size_t>(policy.part_orders, 1));
        const std::vector<Order> part(batch.orders.begin() + static_cast<ptrdiff_t>(batch.written),
                                      batch.orders.begin() + static_cast<ptrdiff_t>(to));
        std::string name = write_part(batch.file, part, batch.with_target);
        if (name.empty()) {
            batch.next_try = now + kRetryAfterFailure; // the file itself keeps them meanwhile
            return out;
        }
        // written and parts advance only after a part is on disk, so a later call resumes at the
        // first unwritten order.
        batch.written = to;
        batch.parts.push_back(name);
        out.written.push_back(std::move(name));
    }
    batch.archived.store(true);
    return out;
}

void append_unarchived(const Batch& batch, std::vector<Order>& orders)
{
    if (batch.archived.load())
        return;
    // Orders before written are in parts already; only the tail from written goes back into the
    // file's save.
    orders.insert(orders.end(), batch.orders.begin() + static_cast<ptrdiff_t>(batch.written), batch.orders.end());
}

bool is_part_of(std::string_view name, std::string_view file_name)
{
    PartKey key;
    return part_key(name, file_name, key);
}

namespace {

// The parts of `file` with the keys of their names, newest first.
std::vector<std::pair<PartKey, std::string>> listed_parts(const std::string& file)
{
    const std::string file_name = name_of(file);
    std::vector<std::pair<PartKey, std::string>> parts;
    for (std::string& path : entries_beside(file, [&](std::string_view n) { return is_part_of(n, file_name); })) {
        PartKey key;
        // The filter already accepted this name, so part_key fills the key here.
        part_key(name_of(path), file_name, key);
        parts.emplace_back(std::move(key), std::move(path));
    }
    // Parts whose newest orders share a second are told apart by those orders.
    for (size_t i = 0; i < parts.size(); ++i) {
        for (size_t j = 0; j < parts.size(); ++j) {
            if (i != j && parts[i].first.stamp == parts[j].first.stamp) {
                parts[i].first.newest = newest_order_of(parts[i].second);
                break;
            }
        }
    }
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
        if (a.first.stamp != b.first.stamp)
            return a.first.stamp > b.first.stamp;
        if (a.first.newest != b.first.newest)
            return a.first.newest > b.first.newest;
        return a.first.number < b.first.number;
    });
    return parts;
}

// The stamp of a part whose newest order is `ms` old: parts named before it hold
// only older orders.
std::string stamp_of(int64_t ms)
{
    // Negative times round toward minus infinity: -1 and -1000 give -1, -1001 gives -2, and 1500
    // gives 1. The result is then clamped to 0 or more.
    const long long seconds = ms >= 0 ? ms / 1000 : (ms + 1) / 1000 - 1;
    const std::string path = AtomicFile::stamped_path("", "", std::clamp<long long>(seconds, 0, kLatestStamp));
    // The stamp is the last kStampLength characters of a stamped path built with an empty file and
    // tag.
    return path.substr(path.size() - kStampLength);
}

long long seconds_of(const std::string& stamp)
{
    std::tm tm {};
    tm.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(stamp.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(stamp.substr(6, 2));
    tm.tm_hour = std::stoi(stamp.substr(9, 2));
    tm.tm_min = std::stoi(stamp.substr(11, 2));
    tm.tm_sec = std::stoi(stamp.substr(13, 2));
    // timegm reads the fields as UTC, inverting the stamp that a part was named with.
    return static_cast<long long>(::timegm(&tm));
}

// Which of a part's orders (by their keys, in file order) another part or an
// earlier record of the same part holds already.
std::vector<bool> repeated_orders(const std::vector<StoredOrders::Key>& keys, const StoredOrders& newer)
{
    std::vector<bool> repeated(keys.size());
    std::vector<std::pair<StoredOrders::Key, size_t>> sorted;
    sorted.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        sorted.emplace_back(keys[i], i);
    // Sorting (key, index) pairs puts equal keys side by side in file order, so the first record
    // of a key stays and each later one is marked. For example, keys A, B, A sort to (A,0), (A,2),
    // (B,1), and only index 2 is marked.
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) {
        const bool again = i > 0 && sorted[i - 1].first == sorted[i].first;
        // newer holds the keys of parts walked earlier, which listed_parts orders as newer.
        repeated[sorted[i].second] = again || newer.contains(sorted[i].first);
    }
    return repeated;
}

// Writes the part anew without its repeated orders, in its place among the
// parts, then removes it. False (the part left as it is) on any failure.
bool write_without_repeats(const std::string& file, const std::string& part, const std::string& stamp,
                           const std::vector<bool>& repeated, bool with_target)
{
    std::vector<Order> kept;
    size_t at = 0;
    const auto read = PaperFileReader::read_file(
        part, with_target ? PaperFileReader::Records::Paper : PaperFileReader::Records::Tags, [&](Order&& o) {
            if (at < repeated.size() && !repeated[at])
                kept.push_back(std::move(o));
            ++at;
            return true;
        });
    // The record count must match the count from check_parts' own read of the part, so a part that
    // reads differently this time is left as it is.
    if (!read.opened || read.damaged || at != repeated.size())
        return false;
    if (write_part(file, kept, with_target, seconds_of(stamp)).empty())
        return false;
    // The new part is on disk before the old one goes, so a failure between the two leaves the
    // repeats in place rather than losing orders.
    return AtomicFile::remove(part);
}

} // namespace

std::vector<std::string> list_parts(const std::string& file)
{
    std::vector<std::string> paths;
    for (auto& part : listed_parts(file))
        paths.push_back(std::move(part.second));
    return paths;
}

// ---- Orders stored twice ------------------------------------------------------------

std::optional<StoredOrders::Key> StoredOrders::find_key(const Order& order) const
{
    const auto it = symbols_.find(order.symbol);
    // No symbol is interned here: a symbol never seen cannot be in keys_, so no key is returned.
    if (it == symbols_.end())
        return std::nullopt;
    return Key{it->second, order.orderId, order.time};
}

StoredOrders::Key StoredOrders::key_of(const Order& order)
{
    // An unseen symbol gets the map's size before insertion as its index; a known symbol reuses
    // its index.
    const auto [it, added] = symbols_.emplace(order.symbol, static_cast<uint32_t>(symbols_.size()));
    return Key{it->second, order.orderId, order.time};
}

bool StoredOrders::contains(const Key& key) const
{
    return std::binary_search(keys_.begin(), keys_.end(), key);
}

bool StoredOrders::contains(const Order& order) const
{
    const auto key = find_key(order);
    return key && contains(*key);
}

void StoredOrders::add(std::vector<Key> keys)
{
    std::sort(keys.begin(), keys.end());
    std::vector<Key> merged;
    merged.reserve(keys_.size() + keys.size());
    std::merge(keys_.begin(), keys_.end(), keys.begin(), keys.end(), std::back_inserter(merged));
    // Merging sorted inputs keeps the result sorted, and unique removes duplicates; both are
    // needed by the binary_search in contains.
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    keys_.swap(merged);
}

size_t StoredOrders::remove_from(std::vector<Order>& orders) const
{
    if (keys_.empty())
        return 0;
    // Only closed orders are removed, so an open order sharing a key stays.
    return std::erase_if(orders, [this](const Order& o) { return closed(o) && contains(o); });
}

PartsCheck check_parts(const std::string& file, int64_t oldest_ms, bool with_target, std::stop_token stop)
{
    PartsCheck out;
    const auto parts = listed_parts(file);
    // For INT64_MIN, from is empty and no stamp compares below an empty string, so every part is
    // read.
    const std::string from = oldest_ms == std::numeric_limits<int64_t>::min() ? std::string() : stamp_of(oldest_ms);
    const auto records = with_target ? PaperFileReader::Records::Paper : PaperFileReader::Records::Tags;
    for (size_t i = 0; i < parts.size() && !stop.stop_requested(); ++i) {
        const auto& [key, path] = parts[i];
        // Parts are sorted by stamp, so any part sharing this stamp is a neighbour.
        const bool shares_stamp = (i > 0 && parts[i - 1].first.stamp == key.stamp) ||
                                  (i + 1 < parts.size() && parts[i + 1].first.stamp == key.stamp);
        if (key.stamp < from && !shares_stamp)
            continue; // only orders older than any asked about
        std::vector<StoredOrders::Key> keys;
        const auto read = PaperFileReader::read_file(path, records, [&](Order&& o) {
            // key_of interns symbols into the same StoredOrders that the comparison below checks
            // against.
            keys.push_back(out.stored.key_of(o));
            return true;
        });
        // A part that could not be opened adds no keys and is never touched.
        if (!read.opened)
            continue;
        const std::vector<bool> repeated = repeated_orders(keys, out.stored);
        const auto repeats = static_cast<size_t>(std::count(repeated.begin(), repeated.end(), true));
        // A part that does not read whole keeps what could not be read: never touched.
        if (repeats > 0 && !read.damaged) {
            if (repeats == keys.size())
                out.parts_changed = AtomicFile::remove(path) || out.parts_changed;
            else
                out.parts_changed = write_without_repeats(file, path, key.stamp, repeated, with_target) ||
                                    out.parts_changed;
        }
        // This part's keys join stored after the comparison, including keys of records just
        // dropped from it, so older parts are checked against this one too.
        out.stored.add(std::move(keys));
    }
    return out;
}

int remove_stale_part_temps(const std::string& file)
{
    const std::string file_name = name_of(file);
    int removed = 0;
    for (const std::string& path : entries_beside(file, [&](std::string_view n) {
             // Accepts names made of a part's name followed by ".tmp".
             return n.size() > kTempEnd.size() && n.substr(n.size() - kTempEnd.size()) == kTempEnd &&
                    is_part_of(n.substr(0, n.size() - kTempEnd.size()), file_name);
         })) {
        if (AtomicFile::remove(path))
            ++removed;
    }
    return removed;
}

} // namespace OrderArchive
