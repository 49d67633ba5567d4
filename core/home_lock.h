#pragma once
// One running copy of the program per data folder. Two copies on one folder
// would each keep their own accounts, paper orders and layout in memory and
// write them over each other's; so the program holds kernel locks (flock) for as
// long as it runs: on the data folder itself, which no rename or deletion of a
// file inside it can take away, and on "<folder>zelkmar.lock" (which holds the
// holder's process id, for the message, and is what older copies of the program
// lock). The kernel lets go of them when the process ends, however it ends: a
// crash never leaves the folder locked.
#include "core/data_folder_guard.h"

#include <optional>
#include <string>

class HomeLock {
public:
    enum class State {
        Held,      // this process holds the folder
        InUse,     // another running process holds it (the folder, or the lock file
                   // an older copy holds): this one must not start
        NotLocked, // no lock could be taken (a missing folder, or a file system
                   // without locks): the program goes on, and says so
        Refused,   // something other than a plain file sits at the lock file's name:
                   // nothing tells whether another copy runs, so this one must not start
    };

    static constexpr const char* kFileName = "zelkmar.lock";

    // Takes the lock of the folder `dir` ("" for the working directory, else
    // ending in "/"); never waits for another holder.
    static HomeLock acquire(const std::string& dir);

    HomeLock() = default;
    HomeLock(HomeLock&& other) noexcept;
    HomeLock& operator=(HomeLock&& other) noexcept;
    HomeLock(const HomeLock&) = delete;
    HomeLock& operator=(const HomeLock&) = delete;
    ~HomeLock(); // lets go of the lock

    State state() const { return state_; }
    bool held() const { return state_ == State::Held; }
    const std::string& path() const { return path_; }
    // InUse: the holder's process id as it wrote it (0 when it has not yet, or when
    // the file at the name is not the one it locked).
    long holder_pid() const { return holder_pid_; }
    // NotLocked or Refused: what the system said.
    const std::string& reason() const { return reason_; }
    // InUse and Refused: the program must not start.
    bool refuses_start() const { return state_ == State::InUse || state_ == State::Refused; }
    // The folder locked (whatever its path leads to now); nothing when the folder
    // itself is not locked (only its lock file, or nothing).
    std::optional<DataFolderGuard::FolderId> locked_folder() const;

    // What a copy that may not start says, in one line for standard error and in
    // sentences for its window; "" unless refuses_start().
    std::string refusal_line() const;
    std::string refusal_text() const;
    // NotLocked: the one line on standard error; "" otherwise.
    std::string warning_line() const;

private:
    void take_file(); // the lock file's lock, once the folder's is had
    void release();

    State state_ = State::Refused;
    std::string path_;
    long holder_pid_ = 0;
    std::string reason_;
    int fd_ = -1;        // the lock file, locked
    int folder_fd_ = -1; // the data folder, locked
};
