#include "strategy/strategies_writer.h"

#include <algorithm>

StrategiesWriter::StrategiesWriter(WriteFn write) : write_(std::move(write)) {}

StrategiesWriter::~StrategiesWriter() { stop(); }

void StrategiesWriter::hand_over(const std::string& account, std::string text, uint64_t number)
{
    std::lock_guard lock(mutex_);
    const uint64_t ticket = ++tickets_;
    uint64_t& newest = newest_[account];
    // A newer state of this account was handed over already; a flush that covers this
    // text covers that one too (it was handed over earlier).
    if (number <= newest)
        return;
    newest = number;
    auto [it, fresh] = pending_.try_emplace(account);
    it->second.text = std::move(text);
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

bool StrategiesWriter::waiting_for(uint64_t ticket, const std::string* account) const
{
    auto counts = [&](const std::string& name, uint64_t oldest) {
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
    const uint64_t ticket = tickets_;
    progress_.wait(lock, [&] { return !waiting_for(ticket, account); });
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
        progress_.wait(lock, [&] { return !running_; });
        finished = std::move(thread_);
        stopping_ = false;
    }
    if (finished.joinable())
        finished.join();
}

void StrategiesWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (pending_.empty())
            break; // stopping, and everything is written
        auto next = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
            return a.second.oldest_ticket < b.second.oldest_ticket;
        });
        const std::string account = next->first;
        const std::string text = std::move(next->second.text);
        writing_ = InFlight{account, next->second.oldest_ticket};
        pending_.erase(next);
        lock.unlock();
        write_(account, text); // a failed save does nothing, as a direct one did
        lock.lock();
        writing_.reset();
        progress_.notify_all();
    }
    running_ = false;
    progress_.notify_all();
}
