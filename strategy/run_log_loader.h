#pragma once
// The thread that reads run logs after a load, so that no log's size ever costs the
// UI thread a frame. One job at a time; a new job supersedes the one that runs (its
// stop token is set) and any that waits, since a newer load makes them stale.
//
// Locking: mutex_ is a leaf lock; a job runs without it.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

class RunLogLoader {
public:
    using Job = std::function<void(std::stop_token)>;

    RunLogLoader() = default;
    ~RunLogLoader() { stop(); }
    RunLogLoader(const RunLogLoader&) = delete;
    RunLogLoader& operator=(const RunLogLoader&) = delete;

    // Any thread; starts the thread when it is not running.
    void submit(Job job);
    // Returns once no job runs or waits.
    void wait_idle();
    // Stops the running job, drops a waiting one and joins the thread; a later submit
    // starts it again.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_; // a job or stop; with mutex_
    std::condition_variable idle_; // a job ended; with mutex_
    std::optional<Job> waiting_;   // guarded by mutex_
    std::stop_source running_;     // guarded by mutex_; of the job that runs
    bool busy_ = false;            // guarded by mutex_
    bool stopping_ = false;        // guarded by mutex_
    std::thread thread_;           // started and moved out under mutex_
};
