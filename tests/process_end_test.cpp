// ctest-libs: core
#include "core/process_end.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A process-wide object as the application has them: constructed before main's
// first step, with a thread that still runs when a library calls exit(); its
// destruction aborts the process.
struct RunningWorker {
    std::thread thread{[] {
        for (;;)
            pause();
    }};
};

struct ChildEnd {
    int wait_status = 0;
    std::string output; // what the child wrote on standard output
};

// Forks a child that holds a running worker, writes a line without flushing it,
// guards its exit or not, and calls exit(status) as a library would.
ChildEnd library_exit_in_child(bool guarded, int status)
{
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit no_core{0, 0}; // the unguarded child aborts: no core file in the test's folder
        setrlimit(RLIMIT_CORE, &no_core);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        static RunningWorker worker;
        if (guarded)
            end_process_on_library_exit();
        std::printf("saved");
        std::exit(status);
    }
    close(out[1]);
    ChildEnd end;
    char buffer[64];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        end.output.append(buffer, size_t(n));
    close(out[0]);
    waitpid(pid, &end.wait_status, 0);
    return end;
}

} // namespace

TEST(ProcessEnd, LibraryExitKeepsItsStatusAndFlushesWithoutDestroyingRunningObjects)
{
    for (const int status : {0, 1, 3}) {
        SCOPED_TRACE(status);
        const ChildEnd end = library_exit_in_child(true, status);
        ASSERT_TRUE(WIFEXITED(end.wait_status)) << "signal " << (WIFSIGNALED(end.wait_status) ? WTERMSIG(end.wait_status) : 0);
        EXPECT_EQ(WEXITSTATUS(end.wait_status), status);
        EXPECT_EQ(end.output, "saved");
    }
}

TEST(ProcessEnd, UnguardedLibraryExitAbortsOnARunningObject)
{
    // What the guard prevents: the same exit without it ends in std::terminate.
    const ChildEnd end = library_exit_in_child(false, 1);
    ASSERT_TRUE(WIFSIGNALED(end.wait_status));
    EXPECT_EQ(WTERMSIG(end.wait_status), SIGABRT);
}
