/*
 * Runs submitted jobs one at a time on a worker thread that submit starts when needed. run takes
 * the waiting job, gives it a fresh stop token and runs it without the lock. busy_ and waiting_
 * tell wait_idle when nothing remains to do.
 */
#include "strategy/run_log_loader.h"

void RunLogLoader::submit(Job job)
{
    std::lock_guard lock(mutex_);
    // The running job's token is set before the new job is queued, so a superseded job can stop
    // early.
    running_.request_stop();
    waiting_ = std::move(job);
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    wake_.notify_one();
}

void RunLogLoader::wait_idle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_ && !waiting_; });
}

void RunLogLoader::stop()
{
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        running_.request_stop();
        waiting_.reset();
        thread = std::move(thread_);
        wake_.notify_one();
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    idle_.notify_all();
}

void RunLogLoader::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || waiting_; });
        if (stopping_)
            return;
        Job job = std::move(*waiting_);
        waiting_.reset();
        // A new source for each job means a later request_stop reaches only this job's token.
        running_ = std::stop_source();
        const std::stop_token token = running_.get_token();
        busy_ = true;
        lock.unlock();
        job(token);
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}
