// ctest-libs: strategy test_support
// ctest-labels: tsan asan
// Saving on the editor's writer thread: the newest state of an account always ends up
// in its file, a save never waits for the disk, and reads wait for pending saves.
#include "strategy/node_chain_editor.h"
#include "strategy/strategies_writer.h"
#include "strategy/strategy_files.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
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
    EXPECT_EQ(disk.written(), (Writes{{"A", "A1"}, {"A", "A2"}, {"B", "B3"}}));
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
