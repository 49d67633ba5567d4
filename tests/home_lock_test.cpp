// ctest-libs: core
// One running copy per data folder: a second start on a folder in use is told so
// and changes nothing; the lock goes with its holder, however the holder ends.
#include "core/home_lock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string pid_line(long pid) { return std::to_string(pid) + "\n"; }

// A child process that takes the folder and then waits to be killed; its pid.
pid_t start_holder(const std::string& dir)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        HomeLock lock = HomeLock::acquire(dir);
        const char state = lock.held() ? 'H' : 'X';
        if (::write(ready[1], &state, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char state = 0;
    const bool held = child > 0 && ::read(ready[0], &state, 1) == 1 && state == 'H';
    ::close(ready[0]);
    return held ? child : -1;
}

TEST(HomeLock, ASecondTakerIsToldTheFolderIsInUseAndChangesNothing)
{
    TempDir dir;
    HomeLock first = HomeLock::acquire(dir.dir());
    ASSERT_EQ(first.state(), HomeLock::State::Held);
    EXPECT_EQ(first.path(), dir.file("zelkmar.lock"));
    EXPECT_EQ(dir.read("zelkmar.lock"), pid_line(::getpid()));
    EXPECT_EQ(first.refusal_line(), "");

    // A second open of the file is a second taker, even in this process.
    const HomeLock second = HomeLock::acquire(dir.dir());
    EXPECT_EQ(second.state(), HomeLock::State::InUse);
    EXPECT_TRUE(second.refuses_start());
    EXPECT_EQ(second.holder_pid(), ::getpid());
    EXPECT_EQ(dir.read("zelkmar.lock"), pid_line(::getpid())); // the holder's word stays
    const std::string line = second.refusal_line();
    EXPECT_NE(line.find("in use by another running copy (process " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(dir.dir()), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(second.refusal_text().find("closes without changing anything"), std::string::npos);

    // Let go (the holder ended): the next taker holds it.
    first = HomeLock();
    EXPECT_TRUE(HomeLock::acquire(dir.dir()).held());
}

TEST(HomeLock, AKilledHolderLeavesTheFolderFree)
{
    TempDir dir;
    const pid_t holder = start_holder(dir.dir());
    ASSERT_GT(holder, 0);
    const HomeLock refused = HomeLock::acquire(dir.dir());
    EXPECT_EQ(refused.state(), HomeLock::State::InUse);
    EXPECT_EQ(refused.holder_pid(), holder);

    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    // Its lock file stays behind, holding a dead process's id: it means nothing.
    EXPECT_EQ(dir.read("zelkmar.lock"), pid_line(holder));
    const HomeLock next = HomeLock::acquire(dir.dir());
    EXPECT_TRUE(next.held());
    EXPECT_EQ(dir.read("zelkmar.lock"), pid_line(::getpid()));
}

// Every entry of the folder with its bytes.
std::map<std::string, std::string> folder_content(const TempDir& dir)
{
    std::map<std::string, std::string> content;
    for (const auto& entry : std::filesystem::directory_iterator(dir.dir()))
        content[entry.path().filename().string()] = dir.read(entry.path().filename().string());
    return content;
}

// The lock holds whatever becomes of its file's name while the holder runs:
// deleted, or replaced by a rename (as a restore or a sync tool does), a second
// start is still told the folder is in use and changes nothing. The file at the
// name names nobody then: its process id is not shown.
TEST(HomeLock, TheLockHoldsWhenItsFileIsDeletedOrReplaced)
{
    struct Case {
        const char* what;
        void (*act)(const TempDir&);
    };
    const Case cases[] = {
        {"deleted", [](const TempDir& d) { std::filesystem::remove(d.file("zelkmar.lock")); }},
        {"replaced by a rename",
         [](const TempDir& d) {
             d.write("restored", "4242\n");
             std::filesystem::rename(d.file("restored"), d.file("zelkmar.lock"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const pid_t holder = start_holder(dir.dir());
        ASSERT_GT(holder, 0);
        c.act(dir);
        const auto before = folder_content(dir);

        const HomeLock second = HomeLock::acquire(dir.dir());
        EXPECT_EQ(second.state(), HomeLock::State::InUse);
        EXPECT_TRUE(second.refuses_start());
        EXPECT_EQ(second.holder_pid(), 0);
        EXPECT_NE(second.refusal_line().find("in use by another running copy;"), std::string::npos)
            << second.refusal_line();
        EXPECT_EQ(folder_content(dir), before);

        ::kill(holder, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, 0), holder);
        EXPECT_TRUE(HomeLock::acquire(dir.dir()).held());
    }
}

// An older copy of the program locks only the file: a start beside it is refused
// all the same, and says which process holds it.
TEST(HomeLock, AnOlderCopyHoldingOnlyTheFileIsSeen)
{
    TempDir dir;
    dir.write("zelkmar.lock", pid_line(4242));
    const int older = ::open(dir.file("zelkmar.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(older, 0);
    ASSERT_EQ(::flock(older, LOCK_EX | LOCK_NB), 0);
    const HomeLock lock = HomeLock::acquire(dir.dir());
    EXPECT_EQ(lock.state(), HomeLock::State::InUse);
    EXPECT_EQ(lock.holder_pid(), 4242);
    ::close(older);
    EXPECT_TRUE(HomeLock::acquire(dir.dir()).held()); // the folder was let go with the refusal
}

TEST(HomeLock, SomethingElseAtTheLockFilesNameRefusesTheStartAndIsLeftAlone)
{
    TempDir dir;
    dir.write("elsewhere", "not ours");
    struct Case {
        const char* what;
        void (*make)(const TempDir&);
    };
    const Case cases[] = {
        {"a link", [](const TempDir& d) { std::filesystem::create_symlink(d.file("elsewhere"), d.file("zelkmar.lock")); }},
        {"a folder", [](const TempDir& d) { std::filesystem::create_directory(d.file("zelkmar.lock")); }},
        {"a FIFO", [](const TempDir& d) { ::mkfifo(d.file("zelkmar.lock").c_str(), 0600); }}, // must not block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.file("zelkmar.lock"));
        c.make(dir);
        const HomeLock lock = HomeLock::acquire(dir.dir());
        EXPECT_EQ(lock.state(), HomeLock::State::Refused);
        EXPECT_TRUE(lock.refuses_start());
        EXPECT_NE(lock.refusal_line().find("cannot start"), std::string::npos);
        EXPECT_EQ(dir.read("elsewhere"), "not ours");
    }
}

TEST(HomeLock, AFolderThatTakesNoFilesIsNotLockedAndTheStartGoesOn)
{
    TempDir dir;
    const HomeLock lock = HomeLock::acquire(dir.dir() + "missing/");
    EXPECT_EQ(lock.state(), HomeLock::State::NotLocked);
    EXPECT_FALSE(lock.refuses_start());
    EXPECT_NE(lock.warning_line().find("cannot be locked"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

} // namespace
