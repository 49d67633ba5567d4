#pragma once
// The advice model of the data folder: the file kFileName beside the executable,
// loaded once at start-up on a loader thread so the frame never waits for it.
// Without the file nothing is loaded and the advice panel is not shown.
//
// Threads: `start`, `status`, `failure`, `bridge` and the destructor belong to the
// owner (UI) thread. The loader thread owns the bridge until it publishes Ready or
// Failed (a release store of `status_`); from then on the owner does. `failure_` is
// written by the loader before that store and never again.
#include "advice/ai_bridge.h"

#include <atomic>
#include <string>
#include <thread>

class AdviceModel {
public:
    static constexpr const char* kFileName = "advice.gguf";

    enum class Status { Absent, Loading, Ready, Failed };

    AdviceModel() = default;
    ~AdviceModel(); // cancels a load in progress and joins the loader
    AdviceModel(const AdviceModel&) = delete;
    AdviceModel& operator=(const AdviceModel&) = delete;

    // Starts loading `data_dir` + kFileName when that file exists (Loading); Absent
    // otherwise. Once only. `threads`: as AIBridge::init.
    void start(const std::string& data_dir, int threads = 0);

    Status status() const { return status_.load(std::memory_order_acquire); }
    // Why the file did not load, one line; empty unless Failed.
    std::string failure() const;
    // The loaded model; the owner may use it once status() is Ready.
    AIBridge& bridge() { return bridge_; }

private:
    AIBridge bridge_;
    std::string failure_; // see above
    std::atomic<Status> status_{Status::Absent};
    std::atomic<bool> cancel_{false};
    std::thread loader_; // owner thread only
};
