/*
 * Writes the newest text of each account on one background thread, keeping at most one pending
 * builder per account. hand_over_builder replaces an account's pending builder and starts run()
 * when no thread is running. run() picks due accounts in the order they were first handed over,
 * builds and writes each one with mutex_ released, and records any failure. Accounts written
 * recently are held back by pacing_ unless a flush or stop is waiting. flush() waits until every
 * hand-over made before it has been written, and stop() drains what is pending before joining the
 * thread.
 */
#include "strategy/strategies_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

StrategiesWriter::StrategiesWriter(WriteFn write, Clock::duration pacing) : write_(std::move(write)), pacing_(pacing)
{
}

StrategiesWriter::~StrategiesWriter() { stop(); }

void StrategiesWriter::hand_over(const std::string& account, std::string text, uint64_t number)
{
    hand_over_builder(account, [text = std::move(text)] { return text; }, number);
}

void StrategiesWriter::hand_over_builder(const std::string& account, TextFn build, uint64_t number)
{
    std::lock_guard lock(mutex_);
    // Every call takes a rising ticket, even one that is then dropped, so flushes can tell earlier
    // hand-overs from later ones.
    const uint64_t ticket = ++tickets_;
    uint64_t& newest = newest_[account];
    // A newer state of this account was handed over already; a flush that covers this
    // text covers that one too (it was handed over earlier).
    if (number <= newest)
        return;
    newest = number;
    auto [it, fresh] = pending_.try_emplace(account);
    it->second.build = std::move(build);
    // A replaced builder keeps the first ticket, so the account keeps its place: handed over at
    // tickets 3 and then 7, it is still ordered and flushed as 3.
    if (fresh)
        it->second.oldest_ticket = ticket;
    if (running_) {
        wake_.notify_one();
        return;
    }
    // The previous thread has left run() (a stop() is about to collect it); it no longer
    // needs mutex_, so joining it here cannot block for long.
    if (thread_.joinable())
        thread_.join();
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

std::string StrategiesWriter::failure(const std::string& account) const
{
    std::lock_guard lock(mutex_);
    auto it = failures_.find(account);
    return it == failures_.end() ? std::string() : it->second;
}

bool StrategiesWriter::waiting_for(uint64_t ticket, const std::string* account) const
{
    auto counts = [&](const std::string& name, uint64_t oldest) {
        // An entry holds up the wait when it was first handed over no later than the wait began,
        // and, for a per-account flush, only when it belongs to that account.
        return oldest <= ticket && (account == nullptr || name == *account);
    };
    if (writing_ && counts(writing_->account, writing_->oldest_ticket))
        return true;
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const auto& entry) { return counts(entry.first, entry.second.oldest_ticket); });
}

void StrategiesWriter::wait_for(const std::string* account)
{
    std::unique_lock lock(mutex_);
    // Only hand-overs made before this point are waited for, so later ones cannot stretch the wait
    // indefinitely.
    const uint64_t ticket = tickets_;
    // While flushing_ is above zero, next_due ignores pacing, and the notify wakes a run() that is
    // sleeping until a paced time.
    ++flushing_;
    wake_.notify_all();
    progress_.wait(lock, [&] { return !waiting_for(ticket, account); });
    --flushing_;
}

void StrategiesWriter::flush() { wait_for(nullptr); }

void StrategiesWriter::flush(const std::string& account) { wait_for(&account); }

void StrategiesWriter::stop()
{
    std::thread finished;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        // run() leaves only once pending_ is empty, and pacing is off while stopping_ is set, so
        // everything pending is written first.
        progress_.wait(lock, [&] { return !running_; });
        finished = std::move(thread_);
        stopping_ = false;
    }
    if (finished.joinable())
        finished.join();
}

std::map<std::string, StrategiesWriter::Snapshot>::iterator StrategiesWriter::next_due(Clock::time_point now,
                                                                                      Clock::time_point& wake)
{
    const bool paced = !stopping_ && flushing_ == 0;
    auto best = pending_.end();
    wake = Clock::time_point::max();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        auto last = written_.find(it->first);
        // With pacing_ of 2s and a last write at 10s, the entry is due at 12s; at 11s it is
        // skipped and wake becomes 12s.
        const Clock::time_point due = paced && last != written_.end() ? last->second + pacing_ : now;
        if (due > now) {
            wake = std::min(wake, due);
            continue;
        }
        if (best == pending_.end() || it->second.oldest_ticket < best->second.oldest_ticket)
            best = it;
    }
    return best;
}

std::string StrategiesWriter::write_one(const std::string& account, const TextFn& build)
{
    try {
        const std::string text = build();
        // Clearing errno first keeps a stale error from being reported when write_ fails without
        // setting it.
        errno = 0;
        if (write_(account, text))
            return {};
        const int error = errno;
        return error != 0 ? std::string(std::strerror(error)) : std::string("the file could not be written");
    } catch (const std::exception& e) {
        return e.what();
    }
}

void StrategiesWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (pending_.empty()) {
            if (stopping_)
                break; // everything is written
            wake_.wait(lock);
            continue;
        }
        Clock::time_point wake;
        auto next = next_due(Clock::now(), wake);
        if (next == pending_.end()) {
            wake_.wait_until(lock, wake);
            continue;
        }
        const std::string account = next->first;
        const TextFn build = std::move(next->second.build);
        // writing_ keeps the entry visible to waiting_for while it is neither in pending_ nor
        // under the lock.
        writing_ = InFlight{account, next->second.oldest_ticket};
        pending_.erase(next);
        lock.unlock();
        const std::string problem = write_one(account, build);
        lock.lock();
        // The write time is recorded even after a failure, so the next hand-over of this account
        // is paced either way.
        written_[account] = Clock::now();
        if (problem.empty())
            failures_.erase(account);
        else
            failures_[account] = problem;
        writing_.reset();
        progress_.notify_all();
    }
    running_ = false;
    progress_.notify_all();
}
