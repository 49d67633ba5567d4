#pragma once
// A fixed set of worker threads running queued tasks in arrival order.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace Core {

class ThreadPool {
public:
    explicit ThreadPool(size_t worker_count);
    // shutdown().
    ~ThreadPool();

    // Stops taking work, lets the workers drain the queue, then joins them. Once
    // is enough; later calls (from any thread but a worker) return when it is done.
    void shutdown();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a callable without arguments; the future completes (or carries the
    // task's exception) when it has run. Throws std::runtime_error once the pool
    // is stopping.
    template <class F>
    std::future<void> enqueue(F&& f);

    size_t size() const { return workers.size(); }

private:
    void worker_loop();

    std::vector<std::thread> workers; // joined under join_mutex
    std::mutex join_mutex;
    std::queue<std::function<void()>> tasks; // guarded by mutex
    std::mutex mutex;
    std::condition_variable condition;       // a task was queued, or stop was set
    bool stop = false;                       // guarded by mutex
};

template <class F>
std::future<void> ThreadPool::enqueue(F&& f)
{
    // std::function needs a copyable target, so the move-only task lives behind a shared_ptr.
    auto task = std::make_shared<std::packaged_task<void()>>(
        [fn = std::decay_t<F>(std::forward<F>(f))]() mutable { fn(); });
    std::future<void> result = task->get_future();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stop)
            throw std::runtime_error("enqueue on stopped ThreadPool");
        tasks.emplace([task] { (*task)(); });
    }
    condition.notify_one();
    return result;
}

} // namespace Core
