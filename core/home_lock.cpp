#include "core/home_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Failures to make the lock file that mean the folder cannot take new files:
// then no save of any copy can be written there either (every save creates a
// temporary file beside its target).
bool folder_refuses_files(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT ||
           error == ENOENT;
}

// The process id the holder wrote, or 0.
long read_holder_pid(int fd)
{
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? pid : 0;
}

std::string folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("the working directory") : path.substr(0, slash + 1);
}

} // namespace

HomeLock HomeLock::acquire(const std::string& dir)
{
    HomeLock lock;
    lock.path_ = dir + kFileName;
    const char* path = lock.path_.c_str();
    // Never through a link planted at the name, and never blocking on a FIFO.
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    bool writable = true;
    int fd = ::open(path, O_RDWR | O_CREAT | kFlags, 0644);
    int error = errno;
    if (fd < 0 && (error == EACCES || error == EPERM || error == EROFS)) {
        // Another user's lock file, or a read-only folder: a lock on a file opened
        // for reading still tells whether a copy holds the folder.
        fd = ::open(path, O_RDONLY | kFlags);
        writable = false;
        if (fd < 0 && errno != ENOENT)
            error = errno;
    }
    if (fd < 0) {
        lock.state_ = folder_refuses_files(error) ? State::NotLocked : State::Refused;
        lock.reason_ = error == ELOOP    ? "a symbolic link"
                       : error == EISDIR ? "a folder"
                       : lock.state_ == State::Refused ? "unusable (" + std::string(std::strerror(error)) + ")"
                                                        : std::strerror(error);
        return lock;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        lock.reason_ = "not a plain file";
        lock.state_ = State::Refused;
        ::close(fd);
        return lock;
    }
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK) {
            lock.state_ = State::InUse;
            lock.holder_pid_ = read_holder_pid(fd);
        } else {
            lock.state_ = State::NotLocked; // a file system without locks
            lock.reason_ = std::strerror(errno);
        }
        ::close(fd);
        return lock;
    }
    lock.fd_ = fd;
    lock.state_ = State::Held;
    if (writable) {
        const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
        // Only for the message a second copy shows: a failure changes nothing.
        if (::ftruncate(fd, 0) == 0) {
            const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
            (void)written;
        }
    }
    return lock;
}

HomeLock::HomeLock(HomeLock&& other) noexcept { *this = std::move(other); }

HomeLock& HomeLock::operator=(HomeLock&& other) noexcept
{
    if (this != &other) {
        release();
        state_ = other.state_;
        path_ = std::move(other.path_);
        holder_pid_ = other.holder_pid_;
        reason_ = std::move(other.reason_);
        fd_ = other.fd_;
        other.fd_ = -1;
        other.state_ = State::Refused;
    }
    return *this;
}

HomeLock::~HomeLock() { release(); }

void HomeLock::release()
{
    if (fd_ >= 0)
        ::close(fd_); // the kernel lets go of the lock with the last descriptor
    fd_ = -1;
}

std::string HomeLock::refusal_line() const
{
    const std::string folder = folder_of(path_);
    switch (state_) {
    case State::InUse:
        return "zelkmar: cannot start: the data folder " + folder + " is in use by another running copy" +
               (holder_pid_ > 0 ? " (process " + std::to_string(holder_pid_) + ")" : std::string()) +
               "; nothing was changed";
    case State::Refused:
        return "zelkmar: cannot start: " + path_ + " is " + reason_ +
               ", so a second running copy could not be told apart; nothing was changed";
    case State::Held:
    case State::NotLocked:
        break;
    }
    return {};
}

std::string HomeLock::refusal_text() const
{
    const std::string folder = folder_of(path_);
    switch (state_) {
    case State::InUse:
        return "Another copy of the program is running on the data folder " + folder +
               (holder_pid_ > 0 ? " (process " + std::to_string(holder_pid_) + ")" : std::string()) +
               ". Two copies would write over each other's accounts, orders and layout, so this one "
               "closes without changing anything. Use the copy that is running, or close it first.";
    case State::Refused:
        return "The program's lock file " + path_ + " is " + reason_ +
               ", so it cannot tell whether another copy is running on this data folder. This copy "
               "closes without changing anything; remove that file and start again.";
    case State::Held:
    case State::NotLocked:
        break;
    }
    return {};
}

std::string HomeLock::warning_line() const
{
    if (state_ != State::NotLocked)
        return {};
    return "zelkmar: the data folder " + folder_of(path_) +
           " cannot be locked against a second running copy (" + reason_ + "); starting anyway";
}
