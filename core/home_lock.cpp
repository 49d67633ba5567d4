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

// A kernel lock that is not waited for; false with errno set when it is not had.
bool lock_now(int fd, int how)
{
    int locked = 0;
    do {
        locked = ::flock(fd, how | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0;
}

// The folder itself, opened to be locked; -1 when it cannot be.
int open_folder(const std::string& dir)
{
    return ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The process id the lock file names, when the file at the name is the one the
// holder locked (a file put there since, by a restore or a sync tool, names
// nobody); 0 otherwise. Creates nothing and takes nothing.
long holder_named_by(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat st {};
    long pid = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !lock_now(fd, LOCK_SH) && errno == EWOULDBLOCK)
        pid = read_holder_pid(fd);
    ::close(fd); // lets go of a shared lock it may have taken
    return pid;
}

} // namespace

HomeLock HomeLock::acquire(const std::string& dir)
{
    HomeLock lock;
    lock.path_ = dir + kFileName;
    // First the folder itself: whatever becomes of the lock file's name while a copy
    // runs (deleted, or replaced by a rename), the folder stays the one it locked.
    const int folder = open_folder(dir);
    if (folder >= 0 && !lock_now(folder, LOCK_EX)) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            ::close(folder);
            lock.state_ = State::InUse;
            lock.holder_pid_ = holder_named_by(lock.path_);
            return lock;
        }
        ::close(folder); // a file system without locks on folders: the file's lock alone
    } else if (folder >= 0) {
        lock.folder_fd_ = folder;
    }
    lock.take_file();
    if (lock.state_ == State::NotLocked && lock.folder_fd_ >= 0) {
        // No lock file (a folder that takes no files): the folder's own lock holds.
        lock.state_ = State::Held;
        lock.reason_.clear();
    }
    if (lock.state_ != State::Held)
        lock.release();
    return lock;
}

void HomeLock::take_file()
{
    const char* path = path_.c_str();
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
        state_ = folder_refuses_files(error) ? State::NotLocked : State::Refused;
        reason_ = error == ELOOP    ? "a symbolic link"
                  : error == EISDIR ? "a folder"
                  : state_ == State::Refused ? "unusable (" + std::string(std::strerror(error)) + ")"
                                             : std::strerror(error);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason_ = "not a plain file";
        state_ = State::Refused;
        ::close(fd);
        return;
    }
    if (!lock_now(fd, LOCK_EX)) {
        if (errno == EWOULDBLOCK) {
            // An older copy of the program, which locks only the file.
            state_ = State::InUse;
            holder_pid_ = read_holder_pid(fd);
        } else {
            state_ = State::NotLocked; // a file system without locks
            reason_ = std::strerror(errno);
        }
        ::close(fd);
        return;
    }
    fd_ = fd;
    state_ = State::Held;
    if (writable) {
        const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
        // Only for the message a second copy shows: a failure changes nothing.
        if (::ftruncate(fd, 0) == 0) {
            const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
            (void)written;
        }
    }
}

std::optional<DataFolderGuard::FolderId> HomeLock::locked_folder() const
{
    struct stat st {};
    if (folder_fd_ < 0 || ::fstat(folder_fd_, &st) != 0)
        return std::nullopt;
    return DataFolderGuard::FolderId{st.st_dev, st.st_ino};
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
        folder_fd_ = other.folder_fd_;
        other.fd_ = -1;
        other.folder_fd_ = -1;
        other.state_ = State::Refused;
    }
    return *this;
}

HomeLock::~HomeLock() { release(); }

void HomeLock::release()
{
    // The kernel lets go of a lock with the last descriptor of its open file.
    if (fd_ >= 0)
        ::close(fd_);
    if (folder_fd_ >= 0)
        ::close(folder_fd_);
    fd_ = -1;
    folder_fd_ = -1;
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
