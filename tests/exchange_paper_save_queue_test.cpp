// ctest-labels: tsan asan
// ctest-libs: exchange
// The account-file writer: callers never wait for the disk, one write runs at a
// time, saves queued meanwhile coalesce to the newest, and a ticket is settled
// only once its document (or a newer one of that file) is written or has failed.
#include "exchange/paper_save_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using State = PaperSaveQueue::State;
constexpr auto kLong = std::chrono::seconds(30); // an upper bound, never a timing

// A writer the test holds closed until it opens it, recording what it wrote.
class GatedWriter {
public:
    bool write(const std::string& path, const std::string& text, uint64_t)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        max_running_ = std::max(max_running_, ++running_);
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --running_;
        writes_.push_back(path + ":" + text);
        if (fail_)
            errno = EIO; // a real write failure comes with its reason
        return !fail_;
    }
    PaperSaveQueue::Writer as_writer()
    {
        return [this](const std::string& path, const std::string& text, uint64_t seq) { return write(path, text, seq); };
    }
    void open(bool fail = false)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        fail_ = fail;
        changed_.notify_all();
    }
    bool wait_entered(int n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kLong, [&] { return entered_ >= n; });
    }
    std::vector<std::string> writes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    int max_running()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return max_running_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool fail_ = false;
    int entered_ = 0;
    int running_ = 0;
    int max_running_ = 0;
    std::vector<std::string> writes_;
};

PaperSaveQueue::Job job(const std::string& path, uint64_t sequence)
{
    return {path, sequence, [sequence] { return std::to_string(sequence); }};
}

// Fills and desk orders keep submitting while a pass or an account switch waits for
// its own saves: the wait ends with those, not when the queue happens to be empty.
TEST(PaperSaveQueue, AWaitIsForTheSavesSubmittedBeforeItNotForLaterOnes)
{
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    PaperSaveQueue queue([&](const std::string& path, const std::string&, uint64_t) {
        if (path == "z-later") {
            std::unique_lock<std::mutex> lock(mutex);
            released_cv.wait(lock, [&] { return released; });
        }
        return true;
    });
    const uint64_t mine = queue.submit(job("a", 1));
    queue.submit(job("z-later", 2)); // still being written while the caller waits
    EXPECT_TRUE(queue.wait_through(mine, kLong));
    EXPECT_EQ(queue.state(mine), State::Saved);
    EXPECT_FALSE(queue.wait_idle(1ms)); // the later one is pending, and was submitted before this call
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    released_cv.notify_all();
    EXPECT_TRUE(queue.wait_idle(kLong));
}

// A file that cannot be written is said (for the window) until a later write of it
// succeeds; a document that a newer one on disk replaced is no problem.
TEST(PaperSaveQueue, AFailedWriteIsSaidUntilTheFileIsWrittenAgain)
{
    std::atomic<int> fail_with{EISDIR};
    PaperSaveQueue queue([&](const std::string& path, const std::string&, uint64_t) {
        const int error = fail_with.load();
        errno = error;
        return error == 0 && path != "superseded";
    });
    EXPECT_EQ(queue.problem(), "");
    EXPECT_EQ(queue.wait(queue.submit(job("acct_test.bin", 1)), kLong), State::Failed);
    EXPECT_EQ(queue.problem(), std::string("acct_test.bin: ") + std::strerror(EISDIR));

    fail_with = 0;
    EXPECT_EQ(queue.wait(queue.submit(job("superseded", 2)), kLong), State::Saved) << "a newer one is on disk";
    EXPECT_EQ(queue.problem(), std::string("acct_test.bin: ") + std::strerror(EISDIR)) << "still the failed file";
    EXPECT_EQ(queue.wait(queue.submit(job("acct_test.bin", 3)), kLong), State::Saved);
    EXPECT_EQ(queue.problem(), "");
}

TEST(PaperSaveQueue, CallersNeverWaitAndQueuedSavesCoalesceToTheNewest)
{
    GatedWriter writer;
    PaperSaveQueue queue(writer.as_writer());
    // The first save is being written (and held) while 100 more arrive from callers
    // that hold their own locks: none of them waits.
    const uint64_t first = queue.submit(job("a", 1));
    ASSERT_TRUE(writer.wait_entered(1));
    for (uint64_t seq = 2; seq <= 101; ++seq)
        queue.submit(job(seq % 2 ? "a" : "b", seq));
    EXPECT_EQ(queue.state(first), State::Pending);
    EXPECT_EQ(queue.wait(50, 1ms), State::Pending);
    EXPECT_EQ(queue.last_ticket(), 101u);

    EXPECT_FALSE(queue.wait_idle(1ms));
    writer.open();
    EXPECT_TRUE(queue.wait_idle(kLong));
    EXPECT_EQ(queue.wait(101, kLong), State::Saved);
    EXPECT_EQ(queue.wait(100, kLong), State::Saved);
    for (uint64_t seq = 1; seq <= 101; ++seq)
        EXPECT_EQ(queue.state(seq), State::Saved) << seq;
    // The held write, then only the newest of each file.
    auto writes = writer.writes();
    std::sort(writes.begin() + 1, writes.end());
    EXPECT_EQ(writes, (std::vector<std::string>{"a:1", "a:101", "b:100"}));
    EXPECT_EQ(writer.max_running(), 1);
}

TEST(PaperSaveQueue, ADocumentBuiltEarlierNeverReplacesANewerOne)
{
    GatedWriter writer;
    PaperSaveQueue queue(writer.as_writer());
    queue.submit(job("a", 1));
    ASSERT_TRUE(writer.wait_entered(1));
    queue.submit(job("a", 7));
    queue.submit(job("a", 5)); // built before 7, handed over after it
    writer.open();
    EXPECT_EQ(queue.wait(5, kLong), State::Saved);
    EXPECT_EQ(queue.wait(7, kLong), State::Saved);
    EXPECT_EQ(writer.writes(), (std::vector<std::string>{"a:1", "a:7"}));
    queue.submit(job("a", 6)); // older than what is on disk: settled without a write
    EXPECT_EQ(queue.wait(6, kLong), State::Saved);
    EXPECT_EQ(writer.writes().size(), 2u);
}

TEST(PaperSaveQueue, AFailedWriteIsReportedAndTheNextSaveTriesAgain)
{
    GatedWriter writer;
    PaperSaveQueue queue(writer.as_writer());
    writer.open(true);
    EXPECT_EQ(queue.wait(queue.submit(job("a", 1)), kLong), State::Failed);
    writer.open(false);
    EXPECT_EQ(queue.wait(queue.submit(job("a", 2)), kLong), State::Saved);
    EXPECT_EQ(queue.state(1), State::Failed);
    // A text that cannot be built fails its ticket too, without ending the writer.
    const uint64_t bad = queue.submit({"a", 3, [] () -> std::string { throw std::bad_alloc(); }});
    EXPECT_EQ(queue.wait(bad, kLong), State::Failed);
    EXPECT_EQ(queue.wait(queue.submit(job("a", 4)), kLong), State::Saved);
    EXPECT_EQ(queue.submit({"", 9, [] { return std::string(); }}), 0u); // nothing to write
    EXPECT_EQ(queue.state(0), State::Saved);
}

TEST(PaperSaveQueue, WhatIsQueuedIsWrittenBeforeTheQueueGoes)
{
    GatedWriter writer;
    {
        PaperSaveQueue queue(writer.as_writer());
        queue.submit(job("a", 1));
        ASSERT_TRUE(writer.wait_entered(1));
        queue.submit(job("b", 2));
        queue.submit(job("a", 3));
        writer.open();
    }
    auto writes = writer.writes();
    std::sort(writes.begin(), writes.end());
    EXPECT_EQ(writes, (std::vector<std::string>{"a:1", "a:3", "b:2"}));
}

} // namespace
