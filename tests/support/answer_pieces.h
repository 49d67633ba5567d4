#pragma once
// The pieces of one language-model answer, collected from the worker thread that
// delivers them; the test thread waits for them with a generous time-out.
#include "advice/ai_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AnswerPieces {
public:
    AIBridge::PieceCallback callback()
    {
        return [this](const std::string& piece) {
            std::lock_guard lock(mutex_);
            pieces_.push_back(piece);
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        };
    }
    // Waits for the empty end piece (the test fails after the time-out).
    std::vector<std::string> wait()
    {
        std::unique_lock lock(mutex_);
        const bool ended = changed_.wait_for(lock, kTimeOut, [&] { return !pieces_.empty() && pieces_.back().empty(); });
        EXPECT_TRUE(ended) << "the answer never ended";
        return pieces_;
    }
    void wait_first_piece()
    {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, kTimeOut, [&] { return !pieces_.empty(); }));
    }
    // The thread each piece came from.
    std::vector<std::thread::id> threads()
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    static constexpr std::chrono::seconds kTimeOut{60};

    std::mutex mutex_; // guards pieces_ and threads_
    std::condition_variable changed_;
    std::vector<std::string> pieces_;
    std::vector<std::thread::id> threads_;
};
