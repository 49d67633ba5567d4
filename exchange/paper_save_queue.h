#pragma once
// The writer of the account files, on a thread of its own, so that no caller
// (the strategy pass under its list lock, the UI thread, the stream) ever formats
// or writes a file. Saves coalesce: one write runs at a time, and a save queued
// while another of the same file waits replaces it (the newest state wins).
// Each save has a ticket; a ticket is settled once its document, or a newer one
// of the same file, is on disk (or its write failed), so a caller can report an
// order only once the file holds it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class PaperSaveQueue {
public:
    enum class State { Pending, Saved, Failed };

    struct Job {
        std::string path;
        uint64_t sequence = 0;             // the ticket; later saves have larger ones
        std::function<std::string()> text; // builds the document on the writer thread
    };
    // Writes `text` to `path` durably; false when it was not written.
    using Writer = std::function<bool(const std::string& path, const std::string& text, uint64_t sequence)>;

    // Writes with PaperFiles::write_ordered (atomic, synced).
    PaperSaveQueue();
    explicit PaperSaveQueue(Writer writer);
    // Writes what is queued, then stops the thread.
    ~PaperSaveQueue();
    PaperSaveQueue(const PaperSaveQueue&) = delete;
    PaperSaveQueue& operator=(const PaperSaveQueue&) = delete;

    // Queues `job` (a job without path or text is ignored) and returns its ticket.
    uint64_t submit(Job job);
    // The newest ticket submitted; 0 before the first.
    uint64_t last_ticket() const;
    // Saved for ticket 0 and for tickets settled long ago.
    State state(uint64_t ticket) const;
    // Waits until `ticket` is settled, at most `timeout`; Pending when it was not.
    State wait(uint64_t ticket, std::chrono::milliseconds timeout);
    // Waits until every ticket submitted before the call is settled, at most `timeout`;
    // false when some still was not. Tickets submitted during the wait are not waited for.
    bool wait_idle(std::chrono::milliseconds timeout);
    // The same for the tickets up to `ticket`.
    bool wait_through(uint64_t ticket, std::chrono::milliseconds timeout);
    // Why the newest write of a file failed ("<path>: <reason>"), until a later write of
    // that file succeeds; "" when every file's newest write went to disk.
    std::string problem() const;

private:
    void run();
    void settle(const std::string& path, uint64_t sequence, bool written); // under mutex_
    State state_locked(uint64_t ticket) const;

    Writer writer_;
    mutable std::mutex mutex_;
    std::condition_variable work_cv_;         // a job was queued, or stop_ was set
    std::condition_variable settled_cv_;      // a ticket was settled
    std::map<std::string, Job> queued_;       // mutex_: per path, the newest job not yet started
    std::map<uint64_t, std::string> pending_; // mutex_: unsettled tickets and their paths
    std::map<std::string, uint64_t> written_; // mutex_: per path, the newest sequence on disk
    std::deque<uint64_t> failed_;             // mutex_: recent failed tickets, at most kFailedKept
    std::map<std::string, std::string> problems_; // mutex_: per path, why its newest write failed
    uint64_t last_ticket_ = 0;                // mutex_
    bool stop_ = false;                       // mutex_
    std::thread thread_;                      // started by the first submit; joined by the destructor

    static constexpr size_t kFailedKept = 256;
};
