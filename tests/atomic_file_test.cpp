// ctest-libs: core
#include "core/atomic_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(AtomicFile, WritesReplacesAndSetsPrivateMode)
{
    TempDir tmp;
    const auto path = tmp.file("data.bin");
    ASSERT_TRUE(AtomicFile::write(path, "one"));
    ASSERT_TRUE(AtomicFile::write(path, "two", AtomicFile::Mode::Private));
    EXPECT_EQ(tmp.read("data.bin"), "two");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(AtomicFile, FailedWriteKeepsOldFile)
{
    TempDir tmp;
    const auto path = tmp.file("state.txt");
    ASSERT_TRUE(AtomicFile::write(path, "old"));
    std::filesystem::create_directory(path + ".tmp"); // the temporary file cannot be created
    EXPECT_FALSE(AtomicFile::write(path, "new"));
    EXPECT_EQ(tmp.read("state.txt"), "old");
    EXPECT_FALSE(AtomicFile::write(tmp.file("missing/dir/file"), "x"));
}

TEST(AtomicFile, WriteIfChangedLeavesIdenticalFileAlone)
{
    TempDir tmp;
    const auto path = tmp.file("a.txt");
    ASSERT_TRUE(AtomicFile::write(path, "same"));
    struct stat before{};
    ::stat(path.c_str(), &before);
    ASSERT_TRUE(AtomicFile::write_if_changed(path, "same"));
    struct stat after{};
    ::stat(path.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino); // not replaced
    ASSERT_TRUE(AtomicFile::write_if_changed(path, "different"));
    EXPECT_EQ(tmp.read("a.txt"), "different");
    std::string out;
    EXPECT_FALSE(AtomicFile::read(tmp.file("nope"), out));
}
