#include "exchange/paper_save_queue.h"

#include "exchange/paper_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

PaperSaveQueue::PaperSaveQueue() : PaperSaveQueue(PaperFiles::write_ordered) {}

PaperSaveQueue::PaperSaveQueue(Writer writer) : writer_(std::move(writer)) {}

PaperSaveQueue::~PaperSaveQueue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

uint64_t PaperSaveQueue::submit(Job job)
{
    if (job.path.empty() || !job.text)
        return 0;
    const uint64_t ticket = job.sequence;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ticket_ = std::max(last_ticket_, ticket);
        auto written = written_.find(job.path);
        if (written != written_.end() && written->second >= ticket)
            return ticket; // a newer document of this file is on disk already
        pending_[ticket] = job.path;
        auto queued = queued_.find(job.path);
        if (queued == queued_.end())
            queued_.emplace(job.path, std::move(job));
        else if (queued->second.sequence < ticket) // built earlier, submitted later: the newer stays
            queued->second = std::move(job);
        if (!thread_.joinable() && !stop_) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // No thread now: the job waits, and the next save tries to start one again.
            }
        }
    }
    work_cv_.notify_one();
    return ticket;
}

uint64_t PaperSaveQueue::last_ticket() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_ticket_;
}

PaperSaveQueue::State PaperSaveQueue::state(uint64_t ticket) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_locked(ticket);
}

PaperSaveQueue::State PaperSaveQueue::wait(uint64_t ticket, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    settled_cv_.wait_for(lock, timeout, [&] { return state_locked(ticket) != State::Pending; });
    return state_locked(ticket);
}

bool PaperSaveQueue::wait_idle(std::chrono::milliseconds timeout)
{
    return wait_through(last_ticket(), timeout);
}

bool PaperSaveQueue::wait_through(uint64_t ticket, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Saves submitted meanwhile (fills, the desk) must not keep the caller waiting.
    return settled_cv_.wait_for(lock, timeout,
                                [&] { return pending_.empty() || pending_.begin()->first > ticket; });
}

std::string PaperSaveQueue::problem() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return problems_.empty() ? std::string() : problems_.begin()->second;
}

PaperSaveQueue::State PaperSaveQueue::state_locked(uint64_t ticket) const
{
    if (pending_.count(ticket))
        return State::Pending;
    if (std::find(failed_.begin(), failed_.end(), ticket) != failed_.end())
        return State::Failed;
    return State::Saved;
}

void PaperSaveQueue::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_cv_.wait(lock, [this] { return stop_ || !queued_.empty(); });
        if (queued_.empty())
            return; // stopping, and everything queued is written
        Job job = std::move(queued_.begin()->second);
        queued_.erase(queued_.begin());
        if (auto newest = written_.find(job.path); newest != written_.end() && newest->second >= job.sequence) {
            settle(job.path, job.sequence, true); // a newer document went to disk while this one waited
            settled_cv_.notify_all();
            continue;
        }
        lock.unlock();
        bool written = false;
        int error = 0;
        try {
            errno = 0;
            written = writer_(job.path, job.text(), job.sequence);
            error = errno;
        } catch (...) {
            written = false; // out of memory while building the text: reported as not written
            error = ENOMEM;
        }
        job.text = nullptr; // the copied state goes before the lock is taken again
        lock.lock();
        // A refusal without an error: the file already holds a newer document (another
        // client of the same file wrote it), so this one is as good as saved.
        const bool settled = written || error == 0;
        if (settled)
            problems_.erase(job.path);
        else
            problems_[job.path] = job.path + ": " + std::strerror(error);
        settle(job.path, job.sequence, settled);
        settled_cv_.notify_all();
    }
}

void PaperSaveQueue::settle(const std::string& path, uint64_t sequence, bool written)
{
    if (written) {
        uint64_t& newest = written_[path];
        newest = std::max(newest, sequence);
    }
    for (auto it = pending_.begin(); it != pending_.end() && it->first <= sequence;) {
        if (it->second != path) {
            ++it;
            continue;
        }
        if (!written) {
            failed_.push_back(it->first);
            if (failed_.size() > kFailedKept)
                failed_.pop_front();
        }
        it = pending_.erase(it);
    }
}
