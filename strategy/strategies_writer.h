#pragma once
// Writes strategies files on a thread of its own, so that a saving thread (the UI
// thread above all) never waits on the disk or on building the text.
//
// A save hands over a text, or a function that builds it (from a copy the saver made),
// with a number the saver took while its state was consistent: a higher number is a
// newer state of that account. Per account only the newest save is kept until the
// thread writes it; an older one handed over later (a slower saver) is dropped, so it
// never overwrites a newer file. The thread starts at the first hand-over and writes one
// account's text at a time, in order of hand-over. An account is written at most once
// per pacing interval, so a burst of saves (one per keystroke) costs one write; flush()
// and stop() write at once.
//
// A write that fails is remembered with its reason until a later write of that account
// succeeds (every save tries again).
//
// Locking: mutex_ is a leaf lock, never held while a text is built or written.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class StrategiesWriter {
public:
    // Writes `text` as the strategies file of `account`; false when it could not.
    using WriteFn = std::function<bool(const std::string& account, const std::string& text)>;
    // Builds the text of a save on the writer thread.
    using TextFn = std::function<std::string()>;
    using Clock = std::chrono::steady_clock;

    explicit StrategiesWriter(WriteFn write, Clock::duration pacing = std::chrono::milliseconds(250));
    // Writes what is still waiting, then joins the thread.
    ~StrategiesWriter();
    StrategiesWriter(const StrategiesWriter&) = delete;
    StrategiesWriter& operator=(const StrategiesWriter&) = delete;

    // Any thread; returns without waiting for the disk.
    void hand_over(const std::string& account, std::string text, uint64_t number);
    void hand_over_builder(const std::string& account, TextFn build, uint64_t number);
    // Returns once everything handed over before the call is on disk (or newer texts of
    // the same accounts are).
    void flush();
    // The same for the texts of one account only.
    void flush(const std::string& account);
    // flush(), then joins the thread; a later hand_over starts a new one.
    void stop();

    // Why the last write of `account` failed; "" when it succeeded (or none was tried).
    std::string failure(const std::string& account) const;

private:
    struct Snapshot {
        TextFn build;
        uint64_t oldest_ticket = 0; // the earliest hand-over this text stands for
    };
    struct InFlight {
        std::string account;
        uint64_t oldest_ticket = 0;
    };

    void run();
    // The waiting save to write now (the oldest hand-over among those whose account may
    // be written), or end(); `wake` gets the time the next one may be written. mutex_ held.
    std::map<std::string, Snapshot>::iterator next_due(Clock::time_point now, Clock::time_point& wake);
    // Builds and writes one save outside the lock; "" or why it failed.
    std::string write_one(const std::string& account, const TextFn& build);
    // Whether a text of `account` (of any account when null) handed over up to `ticket`
    // is not on disk yet. mutex_ held.
    bool waiting_for(uint64_t ticket, const std::string* account) const;
    void wait_for(const std::string* account);

    const WriteFn write_;
    const Clock::duration pacing_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;     // new work, a flush or stop; with mutex_
    std::condition_variable progress_; // a write ended or the thread left; with mutex_
    std::map<std::string, Snapshot> pending_;          // guarded by mutex_; one per account
    std::map<std::string, uint64_t> newest_;           // guarded by mutex_; highest number per account
    std::map<std::string, Clock::time_point> written_; // guarded by mutex_; when each account was last written
    std::map<std::string, std::string> failures_;      // guarded by mutex_; accounts whose last write failed
    std::optional<InFlight> writing_;                  // guarded by mutex_; the text being written
    uint64_t tickets_ = 0;                             // guarded by mutex_; hand-overs so far
    int flushing_ = 0;                                 // guarded by mutex_; flushes waiting: no pacing
    bool running_ = false;                             // guarded by mutex_; the thread is in run()
    bool stopping_ = false;                            // guarded by mutex_
    std::thread thread_;                               // started and moved out under mutex_
};
