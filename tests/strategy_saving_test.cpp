// ctest-libs: strategy test_support
// ctest-labels: tsan asan
// Saving on the editor's writer thread: the newest state of an account always ends up
// in its file, a save never waits for the disk, and reads wait for pending saves.
#include "strategy/node_chain_editor.h"
#include "strategy/run_log_parser.h"
#include "strategy/strategies_writer.h"
#include "strategy/strategy_files.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A write function that records what it writes and holds every write until opened.
class GatedWrites {
public:
    bool write(const std::string& account, const std::string& text)
    {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        if (!changed_.wait_for(lock, 10s, [&] { return open_; }))
            return false; // a test that never opens the gate fails on its checks
        written_.emplace_back(account, text);
        return true;
    }
    StrategiesWriter::WriteFn fn()
    {
        return [this](const std::string& a, const std::string& t) { return write(a, t); };
    }
    void wait_until_entered(int n)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return entered_ >= n; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::pair<std::string, std::string>> written()
    {
        std::lock_guard lock(mutex_);
        return written_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
    std::vector<std::pair<std::string, std::string>> written_;
};

using Writes = std::vector<std::pair<std::string, std::string>>;

TEST(StrategyWriterTest, OnlyTheNewestTextOfAnAccountIsWrittenAndFlushWaitsForIt)
{
    GatedWrites disk;
    StrategiesWriter writer(disk.fn());
    writer.hand_over("A", "A2", 2);
    disk.wait_until_entered(1);     // "A2" is being written
    writer.hand_over("A", "A1", 1); // older than the text on its way: dropped
    writer.hand_over("B", "B4", 4);
    writer.hand_over("B", "B3", 3); // older than the waiting "B4": dropped
    writer.hand_over("C", "C5", 5);
    writer.hand_over("C", "C6", 6); // replaces the unwritten "C5"

    auto flushed = std::async(std::launch::async, [&] { writer.flush(); });
    EXPECT_EQ(flushed.wait_for(50ms), std::future_status::timeout); // the disk is still held
    disk.open();
    flushed.get();
    EXPECT_EQ(disk.written(), (Writes{{"A", "A2"}, {"B", "B4"}, {"C", "C6"}}));
}

TEST(StrategyWriterTest, StopAndDestructionWriteWhatIsWaiting)
{
    GatedWrites disk;
    disk.open();
    {
        StrategiesWriter writer(disk.fn());
        writer.hand_over("A", "A1", 1);
        writer.stop();
        EXPECT_EQ(disk.written(), (Writes{{"A", "A1"}}));
        writer.hand_over("A", "A2", 2); // a save after the stop starts the thread again
        writer.hand_over("B", "B3", 3);
    }
    // Each account's writes in order; between accounts the pacing decides which goes first.
    Writes written = disk.written();
    std::stable_sort(written.begin(), written.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_EQ(written, (Writes{{"A", "A1"}, {"A", "A2"}, {"B", "B3"}}));
}

// A burst of saves costs one write per pacing interval; a flush writes the newest at once.
TEST(StrategyWriterTest, BurstsArePacedAndFlushWritesTheNewestAtOnce)
{
    GatedWrites disk;
    disk.open();
    StrategiesWriter writer(disk.fn(), std::chrono::hours(1));
    writer.hand_over("A", "A1", 1); // the first write of an account goes at once
    disk.wait_until_entered(1);
    for (uint64_t n = 2; n <= 20; ++n) // one save per keystroke
        writer.hand_over("A", "A" + std::to_string(n), n);
    writer.hand_over("B", "B21", 21); // another account is not held back by A's pacing
    disk.wait_until_entered(2);
    EXPECT_EQ(disk.written(), (Writes{{"A", "A1"}, {"B", "B21"}}));
    const auto start = std::chrono::steady_clock::now();
    writer.flush();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30min); // not held for the pacing hour
    EXPECT_EQ(disk.written(), (Writes{{"A", "A1"}, {"B", "B21"}, {"A", "A20"}}));
}

// The text of a save is built on the writer thread, never on the saving one.
TEST(StrategyWriterTest, TextsAreBuiltOnTheWriterThread)
{
    GatedWrites disk;
    disk.open();
    StrategiesWriter writer(disk.fn());
    std::thread::id built_on;
    writer.hand_over_builder("A", [&] {
        built_on = std::this_thread::get_id();
        return std::string("A1");
    }, 1);
    writer.flush();
    EXPECT_NE(built_on, std::this_thread::get_id());
    EXPECT_EQ(disk.written(), (Writes{{"A", "A1"}}));
}

// A failed write is remembered with its reason until a later write of that account
// succeeds; a text that cannot be built counts as a failed write.
TEST(StrategyWriterTest, FailuresAreKeptWithTheirReasonUntilAWriteSucceeds)
{
    bool fail = true;
    StrategiesWriter writer([&](const std::string&, const std::string&) {
        errno = ENOSPC;
        return !fail;
    });
    writer.hand_over("A", "A1", 1);
    writer.flush();
    EXPECT_EQ(writer.failure("A"), std::strerror(ENOSPC));
    EXPECT_EQ(writer.failure("B"), "");
    writer.hand_over_builder("A", []() -> std::string { throw std::runtime_error("no text"); }, 2);
    writer.flush();
    EXPECT_EQ(writer.failure("A"), "no text");
    fail = false;
    writer.hand_over("A", "A3", 3);
    writer.flush();
    EXPECT_EQ(writer.failure("A"), "");
}

struct EditorSavingTest : ::testing::Test {
    TempDir tmp;
    StrategyFiles files{tmp.dir(), "ZELKMAR_VARNOLUX_KEY_", [](const std::string& a) { return a == "paper"; }};
    NodeChainEditor editor;

    void SetUp() override
    {
        editor.files = &files;
        AlgoWindow w;
        w.title = "A";
        w.strategy_id = 1;
        editor.strategies = {w};
        editor.account = "paper";
        editor.loaded = true;
    }
    // The "sb_t" of the first strategy in a strategies text.
    static int first_sb_t(const std::string& text)
    {
        return nlohmann::json::parse(text).at("strategies").at(0).at("sb_t").get<int>();
    }
};

TEST_F(EditorSavingTest, QuickSavesFromTwoThreadsEndWithTheNewestState)
{
    std::mutex seen_mutex;
    std::vector<int> seen; // the state of each write, in the order of the writes
    editor.write_file = [&](const std::string& account, const std::string& text) {
        {
            std::lock_guard lock(seen_mutex);
            seen.push_back(first_sb_t(text));
        }
        std::this_thread::sleep_for(100us); // saves pile up behind a write
        return files.save_strategies(account, text);
    };
    constexpr int kSavesPerThread = 300;
    auto saver = [&](bool own_account) {
        for (int i = 0; i < kSavesPerThread; ++i) {
            {
                auto lock = editor.lock_strategies();
                ++editor.strategies[0].sb_t;
            }
            own_account ? editor.save() : editor.save_all_strategies("paper");
        }
    };
    std::thread ui(saver, true), exec(saver, false);
    ui.join();
    exec.join();
    editor.flush();

    const StrategyFiles::TextRead file = files.load_strategies("paper");
    ASSERT_EQ(file.status, StrategyFiles::ReadStatus::Complete);
    EXPECT_EQ(first_sb_t(file.text), 2 * kSavesPerThread);
    std::lock_guard lock(seen_mutex);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "an older state was written after a newer one";
}

TEST_F(EditorSavingTest, SaveReturnsWhileTheWriteIsHeld)
{
    GatedWrites disk;
    editor.write_file = [&](const std::string& account, const std::string& text) {
        return disk.write(account, text) && files.save_strategies(account, text);
    };
    editor.strategies[0].sb_t = 1;
    const auto start = std::chrono::steady_clock::now();
    editor.save();
    disk.wait_until_entered(1);
    editor.save(); // while the first write is held
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s); // the gate holds a write for 10 s
    disk.open();
    editor.flush();
    EXPECT_EQ(disk.written().size(), 2u);
    EXPECT_EQ(first_sb_t(files.load_strategies("paper").text), 1);
}

TEST_F(EditorSavingTest, AnAccountSwitchReadsBackASaveStillOnItsWay)
{
    editor.write_file = [&](const std::string& account, const std::string& text) {
        std::this_thread::sleep_for(100ms);
        return files.save_strategies(account, text);
    };
    editor.strategies[0].title = "Edited";
    editor.save();
    editor.ensure_loaded_for_account("live", {});
    EXPECT_EQ(editor.strategies[0].title, "STRATEGY 1");
    editor.ensure_loaded_for_account("paper", {}); // "paper" may still be on its way
    ASSERT_EQ(editor.strategies.size(), 1u);
    EXPECT_EQ(editor.strategies[0].title, "Edited");
}

} // namespace

namespace {

// A folder in the strategies file's place: the save fails and says why; once the folder
// is gone, the next change is saved and the problem is gone too.
TEST_F(EditorSavingTest, AFailedSaveSaysWhyAndTheNextChangeTriesAgain)
{
    const std::string path = files.strategies_path("paper");
    std::filesystem::create_directories(path + "/blocker");
    editor.strategies[0].sb_t = 1;
    editor.save();
    editor.flush();
    const std::string problem = editor.save_problem();
    EXPECT_NE(problem, "");
    EXPECT_NE(problem.find("directory"), std::string::npos) << problem;

    std::filesystem::remove_all(path);
    editor.strategies[0].sb_t = 2;
    editor.save();
    editor.flush();
    EXPECT_EQ(editor.save_problem(), "");
    EXPECT_EQ(first_sb_t(files.load_strategies("paper").text), 2);
}

// The saving thread only copies: the run logs stay in the editor, the file gets the
// scripts made from the blocks.
TEST_F(EditorSavingTest, ASaveStoresScriptsMadeFromTheBlocksAndKeepsTheRunLog)
{
    AlgoWindow& w = editor.strategies[0];
    AlgoBlock wait;
    wait.type = BlockType::WAIT;
    wait.w_m = 1;
    wait.w_t = 1234;
    w.blocks = {wait};
    w.script = "stale";
    w.run_log.push_back(parse_log_line_into_segments("[12:00:00] kept"));
    editor.save();
    editor.flush();
    ASSERT_EQ(w.run_log.size(), 1u);
    const std::string script =
        nlohmann::json::parse(files.load_strategies("paper").text).at("strategies").at(0).at("script");
    EXPECT_NE(script.find("1234"), std::string::npos) << script;
}

} // namespace
