#pragma once
// Runs part of a test as a user who is not root. Root reads a file of mode 000 all
// the same, so a test of what the program does with a file it cannot read runs that
// part in a child process that has dropped to the unprivileged user (nobody, 65534)
// first; a test run by another user runs it in its own process. The part returns
// what it found as text (the child hands it back through a pipe); the test checks
// it, and the files, in the parent.
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace Unprivileged {

inline constexpr uid_t kId = 65534; // nobody

inline bool running_as_root() { return ::geteuid() == 0; }

// Gives the folder and everything in it but `kept` to the unprivileged user when the
// test runs as root, as a user's data folder with one file left root's by a run with
// sudo: the part may read and write everything the program does, but that file.
// Nothing as another user (its files are its own already).
inline void give_all_but(const std::filesystem::path& dir, const std::filesystem::path& kept)
{
    if (!running_as_root())
        return;
    if (::chown(dir.c_str(), kId, kId) != 0)
        return;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path() == kept) {
            if (it->is_directory(ec))
                it.disable_recursion_pending();
            continue;
        }
        (void)::lchown(it->path().c_str(), kId, kId);
    }
}

// Runs `part` as a user who cannot read what another user made mode 000. nullopt,
// with the reason in `why`, only when the privileges could not be dropped (the
// caller skips, saying so); a part that crashes gives a text saying so.
inline std::optional<std::string> run(const std::function<std::string()>& part, std::string* why = nullptr)
{
    if (!running_as_root())
        return part();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        if (why)
            *why = std::string("no pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        if (why)
            *why = std::string("no child process: ") + std::strerror(errno);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string out;
        int status = 0;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kId, kId, kId) != 0 || ::setresuid(kId, kId, kId) != 0 ||
            ::geteuid() == 0) {
            out = std::string("cannot drop to uid 65534: ") + std::strerror(errno);
            status = 3;
        } else {
            out = part();
        }
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(pipe_fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::_exit(status);
    }
    ::close(pipe_fds[1]);
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        if (why)
            *why = got;
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) // a fault of the part: the test's checks fail on it
        return "the part did not end cleanly (wait status " + std::to_string(status) + ")";
    return got;
}

} // namespace Unprivileged
