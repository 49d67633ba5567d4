// ctest-libs: core
#include "core/atomic_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <functional>
#include <sys/stat.h>

TEST(AtomicFile, WritesReplacesAndSetsPrivateMode)
{
    TempDir tmp;
    const auto path = tmp.file("data.bin");
    // The first call creates the file and the second replaces it with Private mode, so the checks
    // below cover a file that already existed.
    ASSERT_TRUE(AtomicFile::write(path, "one"));
    ASSERT_TRUE(AtomicFile::write(path, "two", AtomicFile::Mode::Private));
    EXPECT_EQ(tmp.read("data.bin"), "two");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits, so the file-type bits in st_mode do not
    // affect the comparison with 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A save goes through the target path plus ".tmp", and a successful write leaves nothing
    // behind at that name.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(AtomicFile, FailedWriteKeepsOldFile)
{
    TempDir tmp;
    const auto path = tmp.file("state.txt");
    ASSERT_TRUE(AtomicFile::write(path, "old"));
    std::filesystem::create_directory(path + ".tmp"); // the temporary file cannot be created
    // With a directory at the temporary name the save cannot begin, so write must report false and
    // must not touch the old content.
    EXPECT_FALSE(AtomicFile::write(path, "new"));
    EXPECT_EQ(tmp.read("state.txt"), "old");
    // A parent folder that does not exist is not created; write only returns false.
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
    // The inode number is unchanged, so the identical content was left in place rather than
    // replaced by a new file.
    EXPECT_EQ(before.st_ino, after.st_ino); // not replaced
    ASSERT_TRUE(AtomicFile::write_if_changed(path, "different"));
    EXPECT_EQ(tmp.read("a.txt"), "different");
    std::string out;
    // A missing file makes read return false.
    EXPECT_FALSE(AtomicFile::read(tmp.file("nope"), out));
}

// What a hostile folder may hold at the names a save uses.
TEST(AtomicFile, HostileThingsAtTheNamesOfASave)
{
    // Each case pairs a label for SCOPED_TRACE with a function that plants something in the fresh
    // folder before the save.
    struct Case {
        const char* name;
        std::function<void(TempDir&)> plant;
    };
    // Every plant sits at data.bin.tmp, the temporary name that a save of data.bin uses.
    const Case cases[] = {
        {"a link at the temporary name",
         [](TempDir& t) { std::filesystem::create_symlink(t.file("outside"), t.file("data.bin.tmp")); }},
        {"a dangling link at the temporary name",
         [](TempDir& t) { std::filesystem::create_symlink(t.file("nowhere"), t.file("data.bin.tmp")); }},
        {"a stale temporary file with open permissions",
         [](TempDir& t) {
             t.write("data.bin.tmp", "stale");
             ::chmod(t.file("data.bin.tmp").c_str(), 0666);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so nothing planted by one case is left for the next.
        TempDir tmp;
        // If the save followed the planted link, it would overwrite this content.
        tmp.write("outside", "precious");
        c.plant(tmp);
        const auto path = tmp.file("data.bin");
        ASSERT_TRUE(AtomicFile::write(path, "accounts", AtomicFile::Mode::Private));
        EXPECT_EQ(tmp.read("outside"), "precious");
        // The dangling link points at "nowhere", and a save that followed it would create that
        // file.
        EXPECT_FALSE(std::filesystem::exists(tmp.file("nowhere")));
        // The file that ends up at data.bin is a regular file with 0600, not the planted link or
        // the 0666 stale file renamed into place.
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_EQ(tmp.read("data.bin"), "accounts");
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(AtomicFile, OnlyRegularFilesAreRead)
{
    TempDir tmp;
    const auto fifo = tmp.file("app_state.txt");
    // Opening a FIFO for reading normally blocks until a writer appears, so this checks that read
    // refuses it instead of opening it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string out;
    // The refusal is logged to stderr, so stderr is captured to check the message.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(AtomicFile::read(fifo, out)); // returns at once: no writer is waited for
    EXPECT_FALSE(AtomicFile::read(tmp.dir(), out));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(fifo + " cannot be read (a FIFO is in its place)"), std::string::npos) << err;

    // Something there that cannot be read is never replaced by a save.
    EXPECT_FALSE(AtomicFile::write_if_changed(fifo, "13\n"));
    // The FIFO is still in place after the refused save.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(AtomicFile, AReadCanBeBounded)
{
    TempDir tmp;
    // The file holds 200,003 bytes: 200,000 'a' followed by "end".
    tmp.write("f", std::string(200000, 'a') + "end");
    std::string out;
    // The third argument caps the bytes read: with 100,000 the call still succeeds and `out` holds
    // only the first 100,000 bytes.
    ASSERT_TRUE(AtomicFile::read(tmp.file("f"), out, 100000));
    EXPECT_EQ(out, std::string(100000, 'a'));
    // A cap above the file size returns the whole file.
    ASSERT_TRUE(AtomicFile::read(tmp.file("f"), out, 300000));
    EXPECT_EQ(out.size(), 200003u);
}

TEST(AtomicFile, WriteNewNeverReplacesAnything)
{
    TempDir tmp;
    ASSERT_TRUE(AtomicFile::write_new(tmp.file("copy"), "bytes", AtomicFile::Mode::Private));
    EXPECT_FALSE(AtomicFile::write_new(tmp.file("copy"), "other"));
    EXPECT_EQ(tmp.read("copy"), "bytes");
    std::filesystem::create_symlink(tmp.file("outside"), tmp.file("link"));
    // A link at the name counts as taken, and its target is not created.
    EXPECT_FALSE(AtomicFile::write_new(tmp.file("link"), "other"));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("outside")));
}

TEST(AtomicFile, AppendAddsToAPrivateRegularFileOnly)
{
    TempDir tmp;
    const auto path = tmp.file("run.log");
    // append creates the missing file; no Mode is passed, yet the file ends up with 0600.
    ASSERT_TRUE(AtomicFile::append(path, "one"));
    ASSERT_TRUE(AtomicFile::append(path, "two"));
    EXPECT_EQ(tmp.read("run.log"), "onetwo");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::filesystem::create_symlink(tmp.file("outside"), tmp.file("link.log"));
    EXPECT_FALSE(AtomicFile::append(tmp.file("link.log"), "x")); // a planted link is never followed
    EXPECT_FALSE(std::filesystem::exists(tmp.file("outside")));

    const auto fifo = tmp.file("fifo.log");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(AtomicFile::append(fifo, "x")); // returns at once: no reader is waited for
    // A directory at the path is refused as well.
    EXPECT_FALSE(AtomicFile::append(tmp.dir(), "x"));
}

TEST(AtomicFile, StaleTemporaryFilesAreRemovedAtStartUp)
{
    TempDir tmp;
    tmp.write("prism.bin.tmp", std::string(1000, 'x'));  // a known name, without its file
    tmp.write("Paper_paper.json", "{}");
    tmp.write("Paper_paper.json.tmp", "{");               // beside its file
    tmp.write("notes.tmp", "kept");                       // neither
    std::filesystem::create_symlink(tmp.file("outside"), tmp.file("data.bin.tmp"));
    std::filesystem::create_directory(tmp.file("app_state.txt.tmp")); // folders stay
    // Three entries are removed: prism.bin.tmp (its name is listed), Paper_paper.json.tmp (its
    // file exists beside it) and the link data.bin.tmp, whose target is not followed; notes.tmp
    // and the folder are kept.
    EXPECT_EQ(AtomicFile::remove_stale_temp_files(tmp.dir(), {"app_state.txt", "data.bin", "prism.bin"}), 3);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("prism.bin.tmp")));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("Paper_paper.json.tmp")));
    EXPECT_FALSE(std::filesystem::is_symlink(tmp.file("data.bin.tmp")));
    EXPECT_TRUE(std::filesystem::exists(tmp.file("notes.tmp")));
    EXPECT_TRUE(std::filesystem::is_directory(tmp.file("app_state.txt.tmp")));
    EXPECT_EQ(tmp.read("Paper_paper.json"), "{}");
}

TEST(AtomicFile, StampedNamesCarryTheUtcTime)
{
    // The word follows a dot, then a dash and the UTC time as YYYYMMDDTHHMMSSZ; time 0 gives the
    // epoch.
    EXPECT_EQ(AtomicFile::stamped_path("/d/data.bin", "damaged", 0), "/d/data.bin.damaged-19700101T000000Z");
    EXPECT_EQ(AtomicFile::stamped_path("/d/run.log", "older", 1796639021), "/d/run.log.older-20261207T102341Z");
}

// A taken name moves on to the next suffix; any other failure ends the search at once.
TEST(AtomicFile, CreateAtFreeNameSkipsTakenNamesOnly)
{
    TempDir tmp;
    const std::string base = tmp.file("copy");
    tmp.write("copy", "old");
    tmp.write("copy-2", "old");
    const auto make = [](const std::string& name) { return AtomicFile::write_new(name, "new"); };
    // The names copy and copy-2 already exist, so the first name the callback manages to create is
    // base plus "-3", and that name is returned.
    EXPECT_EQ(AtomicFile::create_at_free_name(base, make), base + "-3");
    EXPECT_EQ(tmp.read("copy"), "old");
    EXPECT_EQ(tmp.read("copy-2"), "old");
    EXPECT_EQ(tmp.read("copy-3"), "new");

    int calls = 0;
    const auto denied = [&](const std::string&) {
        ++calls;
        // Setting errno to EACCES marks a failure other than a taken name, so the search stops
        // after one call and returns an empty string.
        errno = EACCES;
        return false;
    };
    EXPECT_EQ(AtomicFile::create_at_free_name(base, denied), "");
    EXPECT_EQ(calls, 1);
    const auto always_taken = [&](const std::string&) {
        // EEXIST is the errno that marks a name as taken, so every name looks taken here.
        errno = EEXIST;
        return false;
    };
    EXPECT_EQ(AtomicFile::create_at_free_name(base, always_taken), ""); // gives up in the end
}
