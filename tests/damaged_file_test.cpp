// ctest-libs: core
#include "core/damaged_file.h"
#include "core/atomic_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Comparing with rfind from position 0 can only match at the start, so this checks for a prefix.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

unsigned mode_of(const std::string& path)
{
    struct stat st {};
    // Uses lstat so a link reports its own mode, and keeps only the permission bits. A path that
    // cannot be stat'ed gives 0, which fails any expected mode.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

} // namespace

TEST(DamagedFile, CopiesAreNamedByUtcTime)
{
    // Epoch zero gives the all-zero stamp: the suffix is "damaged-" followed by the UTC time as
    // YYYYMMDDTHHMMSSZ.
    EXPECT_EQ(DamagedFile::copy_path("/d/data.bin", 0), "/d/data.bin.damaged-19700101T000000Z");
    EXPECT_EQ(DamagedFile::copy_path("/d/data.bin", 1796639021), "/d/data.bin.damaged-20261207T102341Z");
}

// Two copies within the same second must both survive, privately.
TEST(DamagedFile, KeptCopiesAreNeverReplacedAndArePrivate)
{
    TempDir tmp;
    const std::string first = DamagedFile::keep_copy(tmp.file("data.bin"), "one");
    // Both calls fall in the same second, so this copy needs a name other than the bare time
    // stamp.
    const std::string second = DamagedFile::keep_copy(tmp.file("data.bin"), "two");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(starts_with(first, tmp.file("data.bin.damaged-")));
    EXPECT_EQ(tmp.read(name_of(first)), "one");
    EXPECT_EQ(tmp.read(name_of(second)), "two");
    EXPECT_EQ(mode_of(first), 0600u);
    // Adding the suffix to a 250-character name makes it too long to create, so keep_copy reports
    // failure with an empty path.
    EXPECT_TRUE(DamagedFile::keep_copy(tmp.file(std::string(250, 'x')), "x").empty()); // name too long
}

// A damaged file read at every start until it is next written is kept once.
TEST(DamagedFile, AnIdenticalCopyIsNamedNotWrittenAgain)
{
    TempDir tmp;
    const std::string path = tmp.file("data.bin");
    // An older copy holding different bytes sits beside the file and does not count as a match, so
    // the first call still writes a copy.
    tmp.write("data.bin.damaged-20200101T000000Z", "older bytes");
    const std::string first = DamagedFile::keep_copy_once(path, "bytes");
    ASSERT_FALSE(first.empty());
    // When the bytes match the copy already kept, its name comes back and nothing new is written.
    EXPECT_EQ(DamagedFile::keep_copy_once(path, "bytes"), first);
    const std::string other = DamagedFile::keep_copy_once(path, "other");
    EXPECT_NE(other, first);
    EXPECT_EQ(tmp.read(name_of(other)), "other");
    // The directory holds the older copy, the "bytes" copy and the "other" copy, which shows the
    // repeated call wrote nothing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 3);
}

TEST(DamagedFile, MoveAsideKeepsTheFileItselfUnderAFreshName)
{
    TempDir tmp;
    const std::string path = tmp.file("cfg.bin");
    tmp.write("cfg.bin", "first");
    const std::string first = DamagedFile::move_aside(path);
    // The first move renamed the file away, so this write creates cfg.bin anew.
    tmp.write("cfg.bin", "second");
    const std::string second = DamagedFile::move_aside(path);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(starts_with(first, path + ".damaged-"));
    EXPECT_EQ(tmp.read(name_of(first)), "first");
    EXPECT_EQ(tmp.read(name_of(second)), "second");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The file stays for its owner to replace atomically; the kept name holds the old bytes.
TEST(DamagedFile, KeepFileLeavesTheFileAndKeepsItsBytesThroughAReplace)
{
    TempDir tmp;
    const std::string path = tmp.file("acct_test.bin");
    tmp.write("acct_test.bin", "damaged bytes");
    const std::string first = DamagedFile::keep_file(path);
    // Unlike keep_copy_once, calling keep_file again on unchanged bytes still yields a fresh name.
    const std::string second = DamagedFile::keep_file(path);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(starts_with(first, path + ".damaged-"));
    // The file is replaced in place, and the kept name must still read the damaged bytes.
    ASSERT_TRUE(AtomicFile::write(path, "written in its place"));
    EXPECT_EQ(tmp.read(name_of(first)), "damaged bytes");
    EXPECT_EQ(tmp.read("acct_test.bin"), "written in its place");
    // A file that does not exist gives an empty name.
    EXPECT_EQ(DamagedFile::keep_file(tmp.file("missing.bin")), "");
}

// Opening a FIFO would block a reader: moving it proves the file is never opened.
TEST(DamagedFile, MoveAsideNeverOpensTheFile)
{
    TempDir tmp;
    const std::string path = tmp.file("cfg.bin");
    // A FIFO stands in for the file, and the test relies on the move never opening it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const std::string copy = DamagedFile::move_aside(path);
    ASSERT_FALSE(copy.empty());
    EXPECT_TRUE(std::filesystem::is_fifo(copy));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DamagedFile, AFileThatCannotBeMovedStaysWhereItIs)
{
    TempDir tmp;
    EXPECT_EQ(DamagedFile::move_aside(tmp.file("missing.bin")), "");
    const std::string long_name(250, 'x'); // its copy's name is too long to exist
    tmp.write(long_name, "kept");
    EXPECT_EQ(DamagedFile::move_aside(tmp.file(long_name)), "");
    EXPECT_EQ(tmp.read(long_name), "kept");
    // Only the original entry remains, so a failed move leaves no partial copy behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
}

TEST(DamagedFile, CreateCopyOpensAFreshPrivateFile)
{
    TempDir tmp;
    const std::string path = tmp.file("run.log");
    std::string first, second;
    // create_copy writes the chosen name into the out string and returns an open descriptor. The
    // caller owns that descriptor and must close it.
    const int a = DamagedFile::create_copy(path, first);
    const int b = DamagedFile::create_copy(path, second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(::write(a, "tail", 4), 4);
    ::close(a);
    ::close(b);
    EXPECT_NE(first, second);
    EXPECT_TRUE(starts_with(first, path + ".damaged-"));
    EXPECT_EQ(tmp.read(name_of(first)), "tail");
    // The second copy was never written to, yet it was created with private permissions.
    EXPECT_EQ(mode_of(second), 0600u);
}
