#include "exchange/paper_account_load.h"

#include "core/atomic_file.h"
#include "core/damaged_file.h"
#include "exchange/paper_file_reader.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace PaperAccountLoad {

namespace {

// Writes the parts on a thread of its own while the file is read on, at most two
// parts waiting; the first part that cannot be written keeps it and every later
// one in `out.unarchived` instead. Touches `out` only until finish() returns.
class PartWriter {
public:
    PartWriter(const std::string& path, Outcome& out) : path_(path), out_(out)
    {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread: each part is written on the reading thread.
        }
    }
    ~PartWriter() { finish(); }
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    void push(std::vector<Order>&& part)
    {
        if (!thread_.joinable()) {
            write(std::move(part));
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return queue_.size() < kWaiting; });
        queue_.push_back(std::move(part));
        work_.notify_one();
    }

    // Ends the thread once what waits is written, or (`drop`) left unwritten.
    void finish(bool drop = false)
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            if (drop)
                queue_.clear();
        }
        work_.notify_one();
        thread_.join();
    }

private:
    static constexpr size_t kWaiting = 2;

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            std::vector<Order> part = std::move(queue_.front());
            queue_.pop_front();
            room_.notify_one();
            lock.unlock();
            write(std::move(part));
            lock.lock();
        }
    }

    void write(std::vector<Order>&& part)
    {
        if (writing_) {
            std::string name = OrderArchive::write_part(path_, part, true);
            if (!name.empty()) {
                out_.parts_written.push_back(std::move(name));
                return;
            }
            writing_ = false; // the folder takes no more: the rest stays in the file itself
        }
        std::move(part.begin(), part.end(), std::back_inserter(out_.unarchived));
    }

    const std::string& path_;
    Outcome& out_;
    bool writing_ = true; // the writing thread's (or, without one, the reader's)
    std::mutex mutex_;    // leaf
    std::condition_variable work_; // a part waits, or closing_
    std::condition_variable room_; // a part was taken
    std::deque<std::vector<Order>> queue_; // mutex_; newest part first
    bool closing_ = false;                 // mutex_
    std::thread thread_;
};

// The older closed orders on their way into parts while the file is read; those
// the parts hold already are left out.
class Spill {
public:
    Spill(const std::string& path, const OrderArchive::Policy& policy, Outcome& out)
        : policy_(policy), out_(out), writer_(path, out)
    {
    }

    // What the file's parts hold; set before the first order comes.
    void leave_out(const OrderArchive::StoredOrders* stored) { stored_ = stored; }

    void add(Order&& order)
    {
        if (stored_ && stored_->contains(order)) {
            ++out_.already_in_parts;
            return;
        }
        pending_.push_back(std::move(order));
        if (pending_.size() >= policy_.part_orders)
            flush(false);
    }
    void add(std::vector<Order>&& orders)
    {
        for (Order& o : orders) {
            if (stored_ && stored_->contains(o))
                ++out_.already_in_parts;
            else
                pending_.push_back(std::move(o));
        }
        flush(false);
    }

    // Hands whole parts to the writer; with `all`, also the rest.
    void flush(bool all)
    {
        size_t from = 0;
        while (pending_.size() - from >= policy_.part_orders || (all && from < pending_.size())) {
            const size_t to = std::min(pending_.size(), from + std::max<size_t>(policy_.part_orders, 1));
            writer_.push(std::vector<Order>(std::make_move_iterator(pending_.begin() + static_cast<ptrdiff_t>(from)),
                                            std::make_move_iterator(pending_.begin() + static_cast<ptrdiff_t>(to))));
            from = to;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(from));
    }
    // Every part is written (or kept for the file itself).
    void finish() { writer_.finish(); }
    // A stopped read: the parts still waiting are not written.
    void abandon() { writer_.finish(true); }

private:
    const OrderArchive::Policy& policy_;
    Outcome& out_;
    const OrderArchive::StoredOrders* stored_ = nullptr;
    PartWriter writer_;
    std::vector<Order> pending_; // newest first
};

} // namespace

bool Outcome::needs_save() const
{
    if (stopped || keep_failed || status == PaperFiles::LoadStatus::Unreadable)
        return false;
    return status != PaperFiles::LoadStatus::Loaded || !parts_written.empty() || !unarchived.empty() ||
           already_in_parts > 0;
}

Outcome load(const std::string& path, const OrderArchive::Policy& policy, std::stop_token stop)
{
    Outcome out;
    OrderArchive::remove_stale_part_temps(path);
    std::vector<Order> list;
    // What the parts hold: every part once the file turns out to need a split.
    std::optional<OrderArchive::PartsCheck> parts;
    Spill spill(path, policy, out);
    bool splitting = false;
    size_t closed_in_list = 0;
    const auto read = PaperFileReader::read_file(
        path, PaperFileReader::Records::Paper,
        [&](Order&& order) {
            const bool closed = OrderArchive::closed(order);
            if (splitting && closed) {
                spill.add(std::move(order)); // older than every closed order kept
                return true;
            }
            closed_in_list += closed ? 1 : 0;
            list.push_back(std::move(order));
            if (!splitting && closed_in_list > policy.split_at) {
                splitting = true;
                parts = OrderArchive::check_parts(path, std::numeric_limits<int64_t>::min(), true, stop);
                spill.leave_out(&parts->stored);
                spill.add(OrderArchive::take_oldest(list, policy, OrderArchive::closed));
            }
            return true;
        },
        stop);
    if (read.stopped) {
        spill.abandon();
        // The file is as it was and holds every order: the parts made so far would repeat them.
        for (const std::string& part : out.parts_written)
            AtomicFile::remove(part);
        Outcome stopped;
        stopped.stopped = true;
        return stopped;
    }
    spill.flush(true);
    spill.finish();
    if (!parts) {
        // No split: only parts as new as the oldest closed order kept can hold any of them.
        int64_t oldest = std::numeric_limits<int64_t>::max();
        for (const Order& o : list) {
            if (OrderArchive::closed(o))
                oldest = std::min(oldest, o.time);
        }
        if (oldest != std::numeric_limits<int64_t>::max())
            parts = OrderArchive::check_parts(path, oldest, true, stop);
    }
    if (parts)
        out.already_in_parts += parts->stored.remove_from(list);
    PaperFiles::LoadResult result = PaperFiles::load_result(read, std::move(list));
    out.status = result.status;
    out.state = std::move(result.state);
    out.lost = result.lost;
    out.problem = result.problem;
    if (read.damaged) {
        out.damaged_copy = DamagedFile::keep_file(path);
        out.keep_failed = out.damaged_copy.empty();
    }
    return out;
}

std::string damage_notice(const std::string& what, bool damaged, const std::string& damaged_copy, bool keep_failed)
{
    if (!damaged)
        return {};
    if (keep_failed)
        return "The " + what + " was damaged and could not be kept aside: what could be read was loaded, and "
               "nothing is saved over the file in this session.";
    return "The " + what + " was damaged: what could be read was loaded, and the damaged file is kept as \"" +
           std::filesystem::path(damaged_copy).filename().string() + "\".";
}

std::string unreadable_notice(const std::string& what, const std::string& path, const std::string& reason,
                              const std::string& lost)
{
    return "The " + what + " \"" + std::filesystem::path(path).filename().string() + "\" cannot be read (" + reason +
           "): " + lost + ", and nothing is saved over it until it can be read (it is read again when the account "
           "is chosen again).";
}

} // namespace PaperAccountLoad
