// ctest-libs: core
// A running copy writes only into the data folder it locked: once the folder is
// moved away and a copy restored at its path (as a restore does), no write of
// any kind reaches the copy, and that is said once; moved back, writing goes on.
#include "core/atomic_file.h"
#include "core/damaged_file.h"
#include "core/data_folder_guard.h"
#include "core/home_lock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

// Every entry under a folder with its bytes (folders as "<dir>").
std::map<std::string, std::string> content(const fs::path& dir)
{
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        if (entry.is_directory()) {
            all[name] = "<dir>";
        } else {
            std::string bytes;
            AtomicFile::read(entry.path().string(), bytes);
            all[name] = bytes;
        }
    }
    return all;
}

class DataFolderGuardTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root.path() / "home" / "strategies");
        home = root.dir() + "home/";
        AtomicFile::write(home + "app_state.txt", "layout");
        AtomicFile::write(home + "paper_test.bin", "orders");
        AtomicFile::write(home + "strategies/logs.bin", "log");
        lock = HomeLock::acquire(home);
        ASSERT_TRUE(lock.held());
        ASSERT_TRUE(lock.locked_folder());
        DataFolderGuard::hold(home, *lock.locked_folder());
    }
    void TearDown() override { DataFolderGuard::release_for_tests(); }

    // mv home home.old; cp -a home.old home
    void replace_by_a_copy()
    {
        fs::rename(root.path() / "home", root.path() / "home.old");
        fs::copy(root.path() / "home.old", root.path() / "home", fs::copy_options::recursive);
    }

    TempDir root;
    std::string home;
    HomeLock lock;
};

TEST_F(DataFolderGuardTest, NoWriteReachesACopyPutAtTheFoldersPath)
{
    // A save that began before the folder was replaced, committed after.
    const int begun = AtomicFile::create_temp(home + "paper_test.bin");
    ASSERT_GE(begun, 0);
    ASSERT_TRUE(AtomicFile::write_all(begun, "orders of the first copy"));
    EXPECT_TRUE(DataFolderGuard::check());
    EXPECT_FALSE(DataFolderGuard::replaced());

    replace_by_a_copy();
    // The lock goes with the folder it locked: a second copy starts on the new one.
    EXPECT_TRUE(HomeLock::acquire(home).held());
    const auto copy_before = content(root.path() / "home");
    const auto old_before = content(root.path() / "home.old");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(AtomicFile::commit_temp(begun, home + "paper_test.bin"));
    EXPECT_EQ(errno, ESTALE);
    EXPECT_FALSE(AtomicFile::write(home + "app_state.txt", "the first copy's layout"));
    EXPECT_FALSE(AtomicFile::write_if_changed(home + "data.bin", "keys", AtomicFile::Mode::Private));
    EXPECT_FALSE(AtomicFile::write_new(home + "new_meta.bin", "tags"));
    EXPECT_FALSE(AtomicFile::append(home + "strategies/logs.bin", "a line"));
    EXPECT_FALSE(AtomicFile::remove(home + "paper_test.bin"));
    EXPECT_FALSE(AtomicFile::rename(home + "strategies/logs.bin", home + "strategies/renamed.bin"));
    EXPECT_FALSE(AtomicFile::make_folder(home + "strategies/logs", 0700));
    EXPECT_FALSE(AtomicFile::link(home + "app_state.txt", home + "app_state.txt.second"));
    EXPECT_EQ(DamagedFile::keep_file(home + "app_state.txt"), "");
    EXPECT_EQ(AtomicFile::remove_stale_temp_files(home, {"app_state.txt"}), 0);
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(content(root.path() / "home"), copy_before);   // nothing reached the copy
    EXPECT_EQ(content(root.path() / "home.old"), old_before); // nor, by its old path, the folder held
    EXPECT_TRUE(DataFolderGuard::replaced());
    EXPECT_FALSE(DataFolderGuard::check());
    // Said once, naming the folder.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(home + " is no longer the folder this copy started with"), std::string::npos) << said;
    EXPECT_NE(DataFolderGuard::notice_text().find(home), std::string::npos);

    // Files outside the data folder are not its to guard.
    TempDir elsewhere;
    EXPECT_TRUE(AtomicFile::write(elsewhere.file("cache.bin"), "candles"));
}

TEST_F(DataFolderGuardTest, WritingGoesOnOnceThePathLeadsToTheFolderAgain)
{
    fs::rename(root.path() / "home", root.path() / "home.old");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(AtomicFile::write(home + "app_state.txt", "while away")); // no folder at the path at all
    EXPECT_TRUE(DataFolderGuard::replaced());
    fs::rename(root.path() / "home.old", root.path() / "home");
    EXPECT_TRUE(AtomicFile::write(home + "app_state.txt", "back"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(DataFolderGuard::replaced());
    EXPECT_EQ(root.read("home/app_state.txt"), "back");
    EXPECT_NE(said.find("again; saving goes on"), std::string::npos) << said;
}

// The window says each loss of the folder once: moved back and replaced again,
// saving stops again, and that is said again.
TEST_F(DataFolderGuardTest, EveryLossOfTheFolderIsSaidInTheWindow)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(DataFolderGuard::take_unsaid_loss());
    fs::rename(root.path() / "home", root.path() / "home.old");
    EXPECT_FALSE(AtomicFile::write(home + "app_state.txt", "while away"));
    EXPECT_FALSE(DataFolderGuard::check());
    EXPECT_TRUE(DataFolderGuard::take_unsaid_loss());
    EXPECT_FALSE(DataFolderGuard::take_unsaid_loss()); // said once for as long as it lasts
    fs::rename(root.path() / "home.old", root.path() / "home");
    EXPECT_TRUE(DataFolderGuard::check());
    EXPECT_FALSE(DataFolderGuard::take_unsaid_loss());

    replace_by_a_copy();
    EXPECT_FALSE(AtomicFile::write(home + "app_state.txt", "over the restored copy"));
    EXPECT_TRUE(DataFolderGuard::take_unsaid_loss());
    testing::internal::GetCapturedStderr();
}

} // namespace
