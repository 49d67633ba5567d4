/*
 * Workers wait until a task is queued or stop is set, then run each task outside the lock.
 * shutdown() sets stop, wakes every worker and joins them, while the workers keep draining the
 * queue until it is empty.
 */
#include "exchange/thread_pool.h"

namespace Core {

ThreadPool::ThreadPool(size_t worker_count)
{
    workers.reserve(worker_count);
    for (size_t i = 0; i < worker_count; ++i)
        workers.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool()
{
    shutdown();
}

void ThreadPool::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    condition.notify_all();
    // A second concurrent shutdown blocks here until the first has joined every worker.
    std::lock_guard<std::mutex> lock(join_mutex);
    for (auto& worker : workers)
        if (worker.joinable())
            worker.join();
}

void ThreadPool::worker_loop()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [this] { return stop || !tasks.empty(); });
            if (tasks.empty())
                return; // stopping and drained
            task = std::move(tasks.front());
            tasks.pop();
        }
        task(); // a packaged_task: exceptions end up in its future
    }
}

} // namespace Core
