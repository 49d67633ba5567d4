// ctest-libs: exchange
// ctest-labels: tsan
#include "exchange/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A gate tasks wait at until the test opens it for a given number of them.
class Gate {
public:
    void wait_turn()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return permits_ > 0; });
        --permits_;
        --waiting_;
    }
    void open(int n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        permits_ += n;
        changed_.notify_all();
    }
    bool wait_arrived(int n, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return arrived_ == n; });
    }
    bool wait_waiting(int n, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return waiting_ == n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    int arrived_ = 0;
    int permits_ = 0;
};

TEST(ThreadPool, OneWorkerRunsTasksInQueueOrder)
{
    std::vector<int> order;
    std::mutex order_mutex;
    {
        Core::ThreadPool pool(1);
        for (int i = 0; i < 50; ++i)
            pool.enqueue([&, i] {
                std::lock_guard<std::mutex> lock(order_mutex);
                order.push_back(i);
            });
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(ThreadPool, FutureCompletesAndCarriesTheTaskException)
{
    Core::ThreadPool pool(2);
    std::atomic<int> value{0};
    auto done = pool.enqueue([&] { value = 42; });
    auto failed = pool.enqueue([] { throw std::logic_error("task failed"); });
    done.get();
    EXPECT_EQ(value.load(), 42);
    EXPECT_THROW(failed.get(), std::logic_error);
    // The worker that ran the throwing task still serves the queue.
    std::atomic<int> after{0};
    for (int i = 0; i < 4; ++i)
        pool.enqueue([&] { ++after; }).get();
    EXPECT_EQ(after.load(), 4);
}

TEST(ThreadPool, NWorkersRunNTasksAtOnceAndTheNextWhenOneFinishes)
{
    constexpr int n = 3;
    Core::ThreadPool pool(n);
    Gate gate;
    std::atomic<int> started{0};
    std::vector<std::future<void>> futures;
    for (int i = 0; i < n + 1; ++i)
        futures.push_back(pool.enqueue([&] {
            ++started;
            gate.wait_turn();
        }));
    ASSERT_TRUE(gate.wait_waiting(n));
    // Every worker is busy: the last task stays queued however long we look.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(started.load(), n);
    gate.open(1);
    ASSERT_TRUE(gate.wait_arrived(n + 1)); // one finished, the queued one took its place
    EXPECT_EQ(started.load(), n + 1);
    gate.open(n);
    for (auto& f : futures)
        f.get();
}

TEST(ThreadPool, DestructionRunsEveryQueuedTaskFirst)
{
    std::atomic<int> ran{0};
    Gate gate;
    {
        Core::ThreadPool pool(2);
        pool.enqueue([&] { gate.wait_turn(); });
        pool.enqueue([&] { gate.wait_turn(); });
        for (int i = 0; i < 100; ++i)
            pool.enqueue([&] { ++ran; });
        ASSERT_TRUE(gate.wait_waiting(2));
        gate.open(2);
    } // the destructor returns only after the queue is drained
    EXPECT_EQ(ran.load(), 100);
}

TEST(ThreadPool, EnqueueOnAStoppingPoolThrowsAndQueuesNothing)
{
    std::string message;
    std::atomic<int> extra_ran{0};
    std::atomic<int> extra_queued{0};
    {
        Core::ThreadPool pool(1);
        // Keeps queuing until the destructor has set the stop flag.
        pool.enqueue([&] {
            for (;;) {
                try {
                    pool.enqueue([&] { ++extra_ran; });
                    ++extra_queued;
                } catch (const std::runtime_error& e) {
                    message = e.what();
                    return;
                }
                std::this_thread::yield();
            }
        });
    }
    EXPECT_EQ(message, "enqueue on stopped ThreadPool");
    EXPECT_EQ(extra_ran.load(), extra_queued.load()); // what was accepted ran; the refused one did not
}

} // namespace
