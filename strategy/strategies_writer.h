#pragma once
// Writes strategies files on a thread of its own, so that a saving thread (the UI
// thread above all) never waits on the disk.
//
// A save hands over a finished text with a number the saver took while its state was
// consistent: a higher number is a newer state of that account. Per account only the
// newest text is kept until the thread writes it; an older text handed over later (a
// slower saver) is dropped, so it never overwrites a newer file. The thread starts at
// the first hand-over and writes one account's text at a time, in order of hand-over.
//
// Locking: mutex_ is a leaf lock; the write function is called without it.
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

    explicit StrategiesWriter(WriteFn write);
    // Writes what is still waiting, then joins the thread.
    ~StrategiesWriter();
    StrategiesWriter(const StrategiesWriter&) = delete;
    StrategiesWriter& operator=(const StrategiesWriter&) = delete;

    // Any thread; returns without waiting for the disk.
    void hand_over(const std::string& account, std::string text, uint64_t number);
    // Returns once everything handed over before the call is on disk (or newer texts of
    // the same accounts are).
    void flush();
    // The same for the texts of one account only.
    void flush(const std::string& account);
    // flush(), then joins the thread; a later hand_over starts a new one.
    void stop();

private:
    struct Snapshot {
        std::string text;
        uint64_t oldest_ticket = 0; // the earliest hand-over this text stands for
    };
    struct InFlight {
        std::string account;
        uint64_t oldest_ticket = 0;
    };

    void run();
    // Whether a text of `account` (of any account when null) handed over up to `ticket`
    // is not on disk yet. mutex_ held.
    bool waiting_for(uint64_t ticket, const std::string* account) const;
    void wait_for(const std::string* account);

    const WriteFn write_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;     // new work or stop; with mutex_
    std::condition_variable progress_; // a write ended or the thread left; with mutex_
    std::map<std::string, Snapshot> pending_; // guarded by mutex_; one per account
    std::map<std::string, uint64_t> newest_;  // guarded by mutex_; highest number per account
    std::optional<InFlight> writing_;         // guarded by mutex_; the text being written
    uint64_t tickets_ = 0;                    // guarded by mutex_; hand-overs so far
    bool running_ = false;                    // guarded by mutex_; the thread is in run()
    bool stopping_ = false;                   // guarded by mutex_
    std::thread thread_;                      // started and moved out under mutex_
};
