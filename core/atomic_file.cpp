#include "core/atomic_file.h"

#include "core/data_folder_guard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

constexpr std::string_view kTempSuffix = ".tmp";

mode_t perms_of(Mode mode) { return mode == Mode::Private ? 0600 : 0644; }

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A data folder whose path no longer leads to the folder this copy holds is not
// written: its files may be another running copy's.
bool refused(const std::string& path)
{
    if (DataFolderGuard::may_write(path))
        return false;
    errno = ESTALE;
    return true;
}

} // namespace

bool remove(const std::string& path)
{
    return !refused(path) && ::unlink(path.c_str()) == 0;
}

bool rename(const std::string& from, const std::string& to)
{
    return !refused(from) && !refused(to) && ::rename(from.c_str(), to.c_str()) == 0;
}

bool make_folder(const std::string& path, unsigned mode)
{
    return !refused(path) && ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool link(const std::string& from, const std::string& to)
{
    return !refused(to) && ::link(from.c_str(), to.c_str()) == 0;
}

bool write_all(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int create_new(const std::string& path, Mode mode)
{
    if (refused(path))
        return -1;
    const mode_t perms = perms_of(mode);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
    if (fd < 0)
        return -1;
    // The creation mode is masked by the umask; the descriptor gets the exact one.
    if (::fchmod(fd, perms) != 0) {
        ::close(fd);
        remove(path);
        return -1;
    }
    return fd;
}

std::string temp_path(const std::string& path) { return path + std::string(kTempSuffix); }

int create_temp(const std::string& path, Mode mode)
{
    const std::string tmp = temp_path(path);
    if (refused(tmp))
        return -1;
    // A stale file or a planted link at the name goes; a folder there stays and fails the open.
    ::unlink(tmp.c_str());
    return create_new(tmp, mode);
}

bool commit_temp(int fd, const std::string& path, bool ok)
{
    const std::string tmp = temp_path(path);
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    // The folder was replaced since the temporary file was made: nothing at the
    // path is this copy's to replace or remove (the temporary file stays in the
    // folder it was made in, for that folder's next start to clear).
    if (refused(path))
        return false;
    // What is there but cannot be read may hold its owner's data: never replaced.
    const ReadOutcome there = ok ? probe(path) : ReadOutcome{};
    if (ok && !there.unreadable() && ::rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    const int error = there.unreadable() ? there.error : errno;
    remove(tmp);
    errno = error;
    return false;
}

bool write(const std::string& path, std::string_view bytes, Mode mode)
{
    int fd = create_temp(path, mode);
    if (fd < 0)
        return false;
    return commit_temp(fd, path, write_all(fd, bytes));
}

bool write_if_changed(const std::string& path, std::string_view bytes, Mode mode)
{
    std::string current;
    if (read_file(path, current).read() && current == bytes) {
        if (mode == Mode::Private && !refused(path))
            ::chmod(path.c_str(), 0600);
        return true;
    }
    return write(path, bytes, mode);
}

bool write_new(const std::string& path, std::string_view bytes, Mode mode)
{
    int fd = create_new(path, mode);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        remove(path);
    return ok;
}

bool append(const std::string& path, std::string_view bytes)
{
    if (refused(path))
        return false;
    // O_NONBLOCK: a FIFO at the name fails the open instead of waiting for a reader.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const bool ok = write_all(fd, bytes);
    return (::close(fd) == 0) && ok;
}

std::string stamped_path(const std::string& path, std::string_view tag, long long utc_seconds)
{
    const std::time_t t = static_cast<std::time_t>(utc_seconds);
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    return path + "." + std::string(tag) + "-" + stamp;
}

std::string create_at_free_name(const std::string& base, const std::function<bool(const std::string&)>& create)
{
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (create(name))
            return name;
        if (errno != EEXIST)
            break;
    }
    return {};
}

namespace {

ReadOutcome unreadable(std::string reason, int error)
{
    return ReadOutcome{Found::Unreadable, std::move(reason), error};
}

ReadOutcome unreadable_errno(int error)
{
    return unreadable(std::strerror(error), error);
}

// What a file type other than a regular file is, as a reader says it.
ReadOutcome not_regular(mode_t mode)
{
    if (S_ISDIR(mode))
        return unreadable("a folder is in its place", EISDIR);
    const char* kind = S_ISFIFO(mode) ? "a FIFO" : S_ISSOCK(mode) ? "a socket" : "a device";
    return unreadable(std::string(kind) + " is in its place", EINVAL);
}

void say_unreadable(const std::string& path, const ReadOutcome& outcome)
{
    if (outcome.unreadable())
        std::fprintf(stderr, "zelkmar: %s %s\n", path.c_str(), cannot_read_text(outcome).c_str());
}

} // namespace

std::string cannot_read_text(const ReadOutcome& outcome)
{
    return "cannot be read (" + outcome.reason + ")";
}

Opened open_to_read(const std::string& path)
{
    Opened opened;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A dangling link is no file either; anything else in the way is something there.
        if (errno != ENOENT)
            opened.outcome = unreadable_errno(errno);
        return opened;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        opened.outcome = unreadable_errno(errno);
        ::close(fd);
        return opened;
    }
    if (!S_ISREG(st.st_mode)) {
        opened.outcome = not_regular(st.st_mode);
        ::close(fd);
        return opened;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    opened.fd = fd;
    opened.outcome.found = Found::Read;
    return opened;
}

ReadOutcome probe(const std::string& path)
{
    Opened opened = open_to_read(path);
    if (opened.fd >= 0)
        ::close(opened.fd);
    return opened.outcome;
}

int open_for_reading(const std::string& path)
{
    Opened opened = open_to_read(path);
    say_unreadable(path, opened.outcome);
    return opened.fd;
}

ReadOutcome read_file(const std::string& path, std::string& out, size_t max_bytes)
{
    out.clear();
    Opened opened = open_to_read(path);
    if (opened.fd < 0)
        return opened.outcome;
    char buf[65536];
    while (out.size() < max_bytes) {
        ssize_t n = ::read(opened.fd, buf, std::min(sizeof buf, max_bytes - out.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            opened.outcome = unreadable_errno(errno);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(opened.fd);
    return opened.outcome;
}

bool read(const std::string& path, std::string& out, size_t max_bytes)
{
    const ReadOutcome outcome = read_file(path, out, max_bytes);
    say_unreadable(path, outcome);
    return outcome.read();
}

int remove_stale_temp_files(const std::string& dir, const std::vector<std::string>& names)
{
    std::vector<std::string> stale;
    for (const std::string& name : names)
        stale.push_back(temp_path(name));
    if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string_view entry = e->d_name;
            if (!ends_with(entry, kTempSuffix) || entry.size() == kTempSuffix.size())
                continue;
            const std::string target = dir + std::string(entry.substr(0, entry.size() - kTempSuffix.size()));
            struct stat st {};
            if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                stale.emplace_back(entry);
        }
        ::closedir(d);
    }
    int removed = 0;
    for (const std::string& name : stale) {
        const std::string path = dir + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && remove(path))
            ++removed;
    }
    return removed;
}

} // namespace AtomicFile
