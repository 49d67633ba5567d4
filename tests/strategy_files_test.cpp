// ctest-libs: strategy test_support
// ctest-labels: tsan asan
#include "strategy/run_log_file.h"
#include "strategy/strategy_files.h"

#include "core/accounts.h"
#include "core/data_folder_guard.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

constexpr const char* kKey = "ZELKMAR_VARNOLUX_KEY_";

struct StrategyFilesTest : ::testing::Test {
    TempDir tmp;
    // "paper" is a testnet account; every other name is scrambled.
    StrategyFiles files{tmp.dir(), kKey, [](const std::string& a) { return a == "paper"; }};

    std::string raw(const std::string& path) const
    {
        std::string bytes;
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static int mode_of(const std::string& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    }
    static std::string u32(uint32_t v)
    {
        std::string s;
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    }
};

} // namespace

TEST_F(StrategyFilesTest, ContainerBytesPlainForTestnetScrambledOtherwise)
{
    ASSERT_TRUE(files.save_strategies("paper", "{\"a\":1}"));
    const std::string plain_path = tmp.dir() + "strategies/strategies_paper.bin";
    EXPECT_EQ(raw(plain_path), u32(1) + "\x0a" "strategies" + u32(7) + "{\"a\":1}");
    EXPECT_EQ(files.load_strategies("paper").text, "{\"a\":1}");

    ASSERT_TRUE(files.save_strategies("live", "{\"a\":1}"));
    std::string scrambled = raw(tmp.dir() + "strategies/strategies_live.bin");
    EXPECT_NE(scrambled.substr(0, 5), std::string("\x01\0\0\0\x0a", 5));
    XorData(scrambled, kKey);
    EXPECT_EQ(scrambled, raw(plain_path));
    EXPECT_EQ(files.load_strategies("live").text, "{\"a\":1}");

    // Folders 0700, files 0600, no temporary file left.
    EXPECT_EQ(mode_of(tmp.dir() + "strategies"), 0700);
    EXPECT_EQ(mode_of(tmp.dir() + "strategies/logs"), 0700);
    EXPECT_EQ(mode_of(plain_path), 0600);
    EXPECT_EQ(mode_of(plain_path + ".tmp"), -1);
}

TEST_F(StrategyFilesTest, NamedEntriesKeepEachOtherInNameOrder)
{
    ASSERT_TRUE(files.save_entry("paper", "zeta", "z"));
    ASSERT_TRUE(files.save_entry("paper", "alpha", "a"));
    ASSERT_TRUE(files.save_entry("paper", "zeta", "zz"));
    EXPECT_EQ(raw(tmp.dir() + "strategies/strategies_paper.bin"),
              u32(2) + "\x05" "alpha" + u32(1) + "a" + "\x04" "zeta" + u32(2) + "zz");
    EXPECT_EQ(files.load_entry("paper", "alpha").text, "a");
    // A container that reads whole but lacks the entry asked for is damaged.
    EXPECT_EQ(files.load_entry("paper", "missing").status, StrategyFiles::ReadStatus::Damaged);
    EXPECT_EQ(files.load_entry("paper", "missing").text, "");
    EXPECT_FALSE(files.save_entry("paper", std::string(256, 'n'), "x"));
    EXPECT_FALSE(files.save_entry("paper", "", "x"));
}

TEST_F(StrategyFilesTest, DamagedAndShortContainers)
{
    struct Case {
        const char* what;
        std::string bytes;
        StrategyFiles::ReadStatus status;
        std::string text;
    };
    const std::string good = u32(1) + "\x0a" "strategies" + u32(3) + "abc";
    const Case cases[] = {
        {"4 bytes", u32(1), StrategyFiles::ReadStatus::Missing, ""},
        {"whole", good, StrategyFiles::ReadStatus::Complete, "abc"},
        // Cut short: what is there of the text is read.
        {"text length past the end", u32(1) + "\x0a" "strategies" + u32(0xFFFFFFF0) + "abc",
         StrategyFiles::ReadStatus::Damaged, "abc"},
        {"name cut", u32(1) + "\x0a" "strat", StrategyFiles::ReadStatus::Damaged, ""},
        {"count above the entries", u32(5) + "\x0a" "strategies" + u32(3) + "abc", StrategyFiles::ReadStatus::Damaged,
         "abc"},
        {"trailing bytes", good + "junk", StrategyFiles::ReadStatus::Damaged, "abc"},
    };
    for (const Case& c : cases) {
        std::filesystem::create_directories(tmp.path() / "strategies");
        tmp.write("strategies/strategies_paper.bin", c.bytes);
        StrategyFiles::TextRead r = files.load_strategies("paper");
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
    }
    // Saving one entry over a damaged file keeps a copy of the damaged bytes first.
    tmp.write("strategies/strategies_paper.bin", good + "junk");
    ASSERT_TRUE(files.save_entry("paper", "other", "x"));
    int copies = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path() / "strategies")) {
        if (e.path().filename().string().starts_with("strategies_paper.bin.damaged-")) {
            ++copies;
            EXPECT_EQ(raw(e.path().string()), good + "junk");
        }
    }
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(files.load_entry("paper", "strategies").text, "abc");
}

// The notice of a strategies file changed on disk says what became of it and of the save
// after it: a save that fails once the copy is kept does not say it replaced the file;
// and once the data folder's path leads to another folder (its guard says so), the
// file there is that folder's: it is neither kept aside nor said as changed here.
TEST_F(StrategyFilesTest, AChangedFilesNoticeSaysWhatBecameOfTheSave)
{
    const std::string path = tmp.dir() + "strategies/strategies_paper.bin";
    const auto changed_copies = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path() / "strategies"))
            n += entry.path().filename().string().find(".changed-") != std::string::npos ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(files.save_strategies("paper", "{\"a\":1}"));
    StrategyFiles other(tmp.dir(), kKey, [](const std::string&) { return true; });
    ASSERT_TRUE(other.save_strategies("paper", "{\"b\":2}")); // another program's change
    std::filesystem::create_directory(path + ".tmp");          // the save's own write fails
    EXPECT_FALSE(files.save_strategies("paper", "{\"a\":3}"));
    std::vector<std::string> notices = files.take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("could not be saved in its place"), std::string::npos) << notices[0];
    EXPECT_EQ(notices[0].find("were saved"), std::string::npos) << notices[0];
    EXPECT_EQ(files.load_strategies("paper").text, "{\"b\":2}");
    std::filesystem::remove(path + ".tmp");

    // The data folder moved away and a copy of it put at its path, changed since.
    DataFolderGuard::FolderId held;
    ASSERT_TRUE(DataFolderGuard::identify(tmp.dir(), held));
    struct Released {
        ~Released() { DataFolderGuard::release_for_tests(); }
    } released;
    DataFolderGuard::hold(tmp.dir(), held);
    const std::filesystem::path moved = tmp.path().string() + ".moved";
    std::filesystem::rename(tmp.path(), moved);
    std::filesystem::copy(moved, tmp.path(), std::filesystem::copy_options::recursive);
    tmp.write("strategies/strategies_paper.bin", u32(1) + "\x0a" "strategies" + u32(7) + "{\"c\":3}");
    const int copies = changed_copies();
    errno = 0;
    EXPECT_FALSE(files.save_strategies("paper", "{\"a\":4}"));
    EXPECT_EQ(errno, ESTALE);
    EXPECT_TRUE(files.take_notices().empty());
    EXPECT_EQ(changed_copies(), copies);
    EXPECT_EQ(files.load_strategies("paper").text, "{\"c\":3}");
    std::filesystem::remove_all(moved);
}

TEST_F(StrategyFilesTest, UnsafeAccountNamesBuildNoPath)
{
    for (const char* bad : {"", "..", "../x", "a/b", "a\\b", "a\nb"}) {
        EXPECT_EQ(files.strategies_path(bad), "") << bad;
        EXPECT_EQ(files.log_path(bad, "T"), "") << bad;
        EXPECT_FALSE(files.save_strategies(bad, "x")) << bad;
        EXPECT_FALSE(files.append_log(bad, "T", "x")) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "x"));
}

TEST(StrategyLogNames, TitlePartsAreSafeAndDistinct)
{
    EXPECT_EQ(log_title_part("MyStrategy"), "MyStrategy");
    EXPECT_EQ(log_title_part("caf\xC3\xA9"), "caf\xC3\xA9");
    // The old replacements stay visible; a hash keeps titles apart.
    const std::string slash = log_title_part("A/B: c");
    EXPECT_TRUE(slash.starts_with("A_B__c~")) << slash;
    const std::string titles[] = {"A B", "A_B", "A/B", "A:B", "A\\B", "A~B", "..", ".hidden", "a..b", "x\n", "x\x01",
                                  "STRATEGY 1", "STRATEGY_1", std::string(300, 'x'), std::string(301, 'x')};
    std::set<std::string> parts;
    for (const std::string& t : titles) {
        const std::string part = log_title_part(t);
        EXPECT_TRUE(parts.insert(part).second) << t;
        EXPECT_EQ(part.find('/'), std::string::npos) << t;
        EXPECT_FALSE(part.starts_with(".")) << t;
        EXPECT_EQ(part.find(".."), std::string::npos) << t;
        EXPECT_LE(part.size(), 120u) << t;
        for (unsigned char c : part)
            EXPECT_GE(c, 0x20) << t;
    }
}

TEST_F(StrategyFilesTest, LogRecordsPlainAndScrambled)
{
    ASSERT_TRUE(files.append_log("paper", "T", "first"));
    ASSERT_TRUE(files.append_log("paper", "T", ""));
    ASSERT_TRUE(files.append_log("paper", "T", "third"));
    const std::string path = files.log_path("paper", "T");
    EXPECT_EQ(path, tmp.dir() + "strategies/logs/paper_T_log.bin");
    EXPECT_EQ(raw(path), u32(5) + "first" + u32(0) + u32(5) + "third");
    EXPECT_EQ(mode_of(path), 0600);
    EXPECT_EQ(files.load_log("paper", "T").records, (std::vector<std::string>{"first", "", "third"}));

    ASSERT_TRUE(files.append_log("live", "T", "first"));
    ASSERT_TRUE(files.append_log("live", "T", "first"));
    std::string expected_body = "first";
    XorData(expected_body, kKey); // each record from the key's first byte
    EXPECT_EQ(raw(files.log_path("live", "T")), u32(5) + expected_body + u32(5) + expected_body);
    EXPECT_EQ(files.load_log("live", "T").records, (std::vector<std::string>{"first", "first"}));
}

TEST_F(StrategyFilesTest, AppendsOnlyToRegularFiles)
{
    ASSERT_TRUE(files.append_log("paper", "T", "x")); // creates the folders
    const std::string fifo = files.log_path("paper", "F");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(files.append_log("paper", "F", "x")); // returns at once, no reader needed
    const std::string target = tmp.file("outside.bin");
    std::filesystem::create_symlink(target, files.log_path("paper", "L"));
    EXPECT_FALSE(files.append_log("paper", "L", "x"));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(StrategyFilesTest, RecordLimitIsOneMebibyte)
{
    ASSERT_TRUE(files.append_log("paper", "T", "x"));
    const std::string path = files.log_path("paper", "T");
    // A record of exactly 1 MiB reads; one byte more ends the reading.
    std::ofstream(path, std::ios::binary | std::ios::app) << u32(kMaxLogRecordBytes) << std::string(kMaxLogRecordBytes, 'a');
    std::ofstream(path, std::ios::binary | std::ios::app) << u32(kMaxLogRecordBytes + 1)
                                                          << std::string(kMaxLogRecordBytes + 1, 'b');
    StrategyFiles::LogRead r = files.load_log("paper", "T");
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[1].size(), kMaxLogRecordBytes);
    EXPECT_TRUE(r.damaged);

    // The writer never writes what the reader would stop at: a longer line is cut on a
    // character boundary.
    ASSERT_TRUE(files.append_log("paper", "U", std::string(kMaxLogRecordBytes - 1, 'a') + "\xC3\xA9" + "tail"));
    r = files.load_log("paper", "U");
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0], std::string(kMaxLogRecordBytes - 1, 'a'));
    EXPECT_FALSE(r.damaged);

    // A cut record at the end drops only itself.
    ASSERT_TRUE(files.append_log("paper", "V", "good"));
    std::ofstream(files.log_path("paper", "V"), std::ios::binary | std::ios::app) << u32(10) << "short";
    r = files.load_log("paper", "V");
    EXPECT_EQ(r.records, std::vector<std::string>{"good"});
    EXPECT_TRUE(r.damaged);
}

TEST_F(StrategyFilesTest, RenameAndDelete)
{
    ASSERT_TRUE(files.append_log("paper", "A B", "a"));
    ASSERT_TRUE(files.append_log("paper", "A_B", "other"));
    EXPECT_NE(files.log_path("paper", "A B"), files.log_path("paper", "A_B")); // never shared
    EXPECT_FALSE(files.rename_log("paper", "A B", "A B"));
    EXPECT_FALSE(files.rename_log("paper", "A B", "A_B")); // the other strategy's log stays
    EXPECT_EQ(files.load_log("paper", "A_B").records, std::vector<std::string>{"other"});
    EXPECT_TRUE(files.rename_log("paper", "A B", "C"));
    EXPECT_EQ(files.load_log("paper", "C").records, std::vector<std::string>{"a"});
    EXPECT_TRUE(files.load_log("paper", "A B").records.empty());
    EXPECT_TRUE(files.delete_log("paper", "C"));
    EXPECT_TRUE(files.load_log("paper", "C").records.empty());
    EXPECT_FALSE(files.rename_log("paper", "", "C"));
}

// A log a strategy gone left behind (an orphan) is never taken over by a rename: not by
// a strategy with a log of its own, nor by one with none; the refusal says why, and both
// logs stay as they were.
TEST_F(StrategyFilesTest, ARenameNeverTakesOverALogLeftBehind)
{
    ASSERT_TRUE(files.append_log("paper", "OLD", "mine"));
    ASSERT_TRUE(files.append_log("paper", "GONE", "orphan"));
    for (const std::string from : {"OLD", ""}) {
        const StrategyFiles::LogMove move = files.move_log("paper", from, "GONE");
        EXPECT_FALSE(move.moved);
        EXPECT_EQ(move.refusal, "a run log of that title is there already (\"" + files.log_path("paper", "GONE") +
                                    "\", left by a strategy of that title); the strategy would write into it");
    }
    // One under the old file-name rule counts the same (its first read would take it over).
    std::filesystem::create_directories(tmp.path() / "strategies/logs");
    tmp.write("strategies/logs/paper_LEFT_BY_OLD_log.bin", u32(3) + "old");
    EXPECT_FALSE(files.move_log("paper", "OLD", "LEFT BY OLD").refusal.empty());
    EXPECT_EQ(files.load_log("paper", "OLD").records, std::vector<std::string>{"mine"});
    EXPECT_EQ(files.load_log("paper", "GONE").records, std::vector<std::string>{"orphan"});
    // A free title: a log is moved, or none is there to move.
    EXPECT_EQ(files.move_log("paper", "", "FRESH").refusal, "");
    const StrategyFiles::LogMove move = files.move_log("paper", "OLD", "NEW");
    EXPECT_TRUE(move.moved);
    EXPECT_EQ(files.load_log("paper", "NEW").records, std::vector<std::string>{"mine"});
}

TEST_F(StrategyFilesTest, LogsUnderTheOldNameMoveToTheNewOne)
{
    std::filesystem::create_directories(tmp.path() / "strategies/logs");
    tmp.write("strategies/logs/paper_STRATEGY_1_log.bin", u32(3) + "old");
    EXPECT_EQ(files.load_log("paper", "STRATEGY 1").records, std::vector<std::string>{"old"});
    ASSERT_TRUE(files.append_log("paper", "STRATEGY 1", "new"));
    EXPECT_EQ(files.load_log("paper", "STRATEGY 1").records, (std::vector<std::string>{"old", "new"}));
}

TEST_F(StrategyFilesTest, ConcurrentAppendsNeverInterleave)
{
    constexpr int kPerThread = 200;
    auto writer = [&](char tag) {
        for (int i = 0; i < kPerThread; ++i)
            files.append_log("live", "T", std::string(100 + i, tag));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    std::thread rename_racer([&] {
        for (int i = 0; i < 20; ++i) {
            files.append_log("live", "R", "x");
            files.rename_log("live", "R", "S");
            files.delete_log("live", "S");
        }
    });
    a.join();
    b.join();
    rename_racer.join();
    StrategyFiles::LogRead r = files.load_log("live", "T");
    EXPECT_FALSE(r.damaged);
    ASSERT_EQ(r.records.size(), 2u * kPerThread);
    for (const std::string& rec : r.records)
        EXPECT_EQ(rec, std::string(rec.size(), rec[0]));
}

TEST(StrategyFilesRule, PlainExactlyForTestnetAccountsOfTheCache)
{
    {
        std::lock_guard lock(g_accounts_cache_mtx);
        Account paper;
        paper.name = "paper";
        paper.testnet = true;
        Account live;
        live.name = "live";
        g_accounts_cache = {paper, live};
        g_accounts_cache_valid = true;
    }
    EXPECT_TRUE(IsPlainStrategyAccount("paper"));
    EXPECT_FALSE(IsPlainStrategyAccount("live"));
    EXPECT_FALSE(IsPlainStrategyAccount("unknown"));
}

namespace {

std::string header_line(int n)
{
    char text[64];
    std::snprintf(text, sizeof text, "01.01.2026 %02d:%02d:%02d | 100.00 (+0.00%%)", n / 3600 % 24, n / 60 % 60, n % 60);
    return text;
}

// Every record of every run-log file of the folder (the current logs and their older
// parts), unscrambled.
std::multiset<std::string> all_records(const std::filesystem::path& folder, const std::string& key, bool scrambled)
{
    std::multiset<std::string> out;
    for (auto& entry : std::filesystem::directory_iterator(folder)) {
        const RunLogFile::Walk walk = RunLogFile::walk(entry.path().string(), SIZE_MAX, kMaxLogRecordBytes);
        EXPECT_EQ(walk.readable_end, walk.size) << entry.path();
        for (std::string r : RunLogFile::read_texts(entry.path().string(), walk.newest, SIZE_MAX)) {
            if (scrambled)
                XorData(r, key);
            out.insert(r);
        }
    }
    return out;
}

} // namespace

TEST_F(StrategyFilesTest, TheTailOfA300MegabyteLogIsReadAndTheOlderPartSplitOff)
{
    // 300 records of 1 MiB, left as holes so the file costs no disk and no time, then
    // 400 tick blocks of a header and two lines.
    ASSERT_TRUE(files.append_log("live", "T", "first"));
    const std::string path = files.log_path("live", "T");
    {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::ate);
        for (int i = 0; i < 300; ++i) {
            out << u32(kMaxLogRecordBytes);
            out.seekp(kMaxLogRecordBytes, std::ios::cur);
        }
    }
    std::filesystem::resize_file(path, 9 + 300ull * (kMaxLogRecordBytes + 4));
    std::vector<std::string> lines;
    for (int b = 0; b < 400; ++b) {
        lines.push_back(header_line(b));
        lines.push_back("block " + std::to_string(b) + " a");
        lines.push_back("block " + std::to_string(b) + " b");
    }
    for (const std::string& line : lines)
        ASSERT_TRUE(files.append_log("live", "T", line));
    const uint64_t size = std::filesystem::file_size(path);
    ASSERT_GT(size, 300u << 20);

    StrategyFiles::LogTail tail = files.read_log_tail("live", "T", 1000, 64);
    EXPECT_EQ(tail.records, std::vector<std::string>(lines.end() - 1000, lines.end()));
    EXPECT_FALSE(tail.damaged);
    EXPECT_EQ(tail.appends, 1 + lines.size());

    // The log now holds the newest 500 records or fewer, from a header on; the older
    // part beside it holds the rest, and no byte is lost.
    ASSERT_FALSE(tail.older_part.empty());
    EXPECT_EQ(std::filesystem::file_size(path) + std::filesystem::file_size(tail.older_part), size);
    EXPECT_LE(std::filesystem::file_size(path), kLogKeepBytes);
    const StrategyFiles::LogRead kept = files.load_log("live", "T");
    ASSERT_GE(kept.records.size(), 450u);
    EXPECT_LE(kept.records.size(), kLogKeepRecords);
    EXPECT_EQ(kept.records.front(), lines[lines.size() - kept.records.size()]);
    EXPECT_EQ(kept.records.front().find(" | "), 19u) << "starts at a tick header";
    EXPECT_EQ(mode_of(path), 0600);

    // The next read costs only the kept part, and appends go on there.
    tail = files.read_log_tail("live", "T", 1000, 64);
    EXPECT_EQ(tail.records, kept.records);
    EXPECT_TRUE(tail.older_part.empty());
    ASSERT_TRUE(files.append_log("live", "T", "after"));
    EXPECT_EQ(files.load_log("live", "T").records.back(), "after");
}

TEST_F(StrategyFilesTest, AppendsSplitALogPastTheLimitAndLoseNothing)
{
    files.set_log_limits(8 << 10, 2 << 10);
    std::multiset<std::string> written;
    for (int b = 0; b < 400; ++b) {
        for (const std::string& line : {header_line(b), "line of block " + std::to_string(b)}) {
            ASSERT_TRUE(files.append_log("live", "T", line));
            written.insert(line);
        }
        ASSERT_LE(std::filesystem::file_size(files.log_path("live", "T")), (8u << 10) + 64);
    }
    int older_parts = 0;
    for (auto& entry : std::filesystem::directory_iterator(tmp.path() / "strategies/logs"))
        older_parts += entry.path().filename().string().find("_log.bin.older-") != std::string::npos;
    EXPECT_GE(older_parts, 2);
    EXPECT_EQ(all_records(tmp.path() / "strategies/logs", kKey, true), written);
    const StrategyFiles::LogRead kept = files.load_log("live", "T");
    ASSERT_FALSE(kept.records.empty());
    EXPECT_EQ(kept.records.front().find(" | "), 19u) << "starts at a tick header";
    EXPECT_EQ(kept.records.back(), "line of block 399");
}

TEST_F(StrategyFilesTest, TheTailReadKeepsADamagedLogWholeAndItsReadableRecordsInPlace)
{
    ASSERT_TRUE(files.append_log("paper", "T", "good"));
    const std::string path = files.log_path("paper", "T");
    std::ofstream(path, std::ios::binary | std::ios::app) << u32(10) + "short"; // a crash mid-record
    const std::string damaged = raw(path);
    StrategyFiles::LogTail tail = files.read_log_tail("paper", "T", 10, 100);
    EXPECT_EQ(tail.records, std::vector<std::string>{"good"});
    EXPECT_TRUE(tail.damaged);
    ASSERT_FALSE(tail.damaged_copy.empty());
    EXPECT_EQ(raw(tail.damaged_copy), damaged);
    EXPECT_EQ(mode_of(tail.damaged_copy), 0600);
    EXPECT_EQ(raw(path), u32(4) + "good");
    EXPECT_EQ(mode_of(path), 0600);
    ASSERT_TRUE(files.append_log("paper", "T", "later"));
    EXPECT_EQ(files.read_log_tail("paper", "T", 10, 100).records, (std::vector<std::string>{"good", "later"}));
}

// A 2 GiB log whose records break near the start (a hole after a bad length): the
// damaged log is kept by its name alone, so it stays sparse and costs no time.
TEST_F(StrategyFilesTest, ADamagedSparseLogIsRenamedNotCopied)
{
    ASSERT_TRUE(files.append_log("live", "T", "first"));
    ASSERT_TRUE(files.append_log("live", "T", "second"));
    const std::string path = files.log_path("live", "T");
    const uint64_t readable = std::filesystem::file_size(path);
    std::ofstream(path, std::ios::binary | std::ios::app) << u32(0xFFFFFFF0u);
    std::filesystem::resize_file(path, 2ull << 30);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    const StrategyFiles::LogTail tail = files.read_log_tail("live", "T", 10, 100);
    EXPECT_EQ(tail.records, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(tail.damaged);
    ASSERT_FALSE(tail.damaged_copy.empty());
    struct stat kept {};
    ASSERT_EQ(::stat(tail.damaged_copy.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, before.st_ino); // the same file, not a copy
    EXPECT_EQ(kept.st_size, before.st_size);
    EXPECT_LE(kept.st_blocks, before.st_blocks);
    EXPECT_EQ(std::filesystem::file_size(path), readable);
    const StrategyFiles::LogRead log = files.load_log("live", "T");
    EXPECT_EQ(log.records, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(log.damaged);
}

// A damaged log past the size limit: only the newest records a split would keep
// are written anew; the damaged log, kept whole, holds the older ones.
TEST_F(StrategyFilesTest, ADamagedLogPastTheLimitKeepsOnlyItsNewestRecordsInPlace)
{
    files.set_log_limits(8 << 10, 2 << 10);
    const std::string path = files.log_path("paper", "T");
    ASSERT_TRUE(files.append_log("paper", "T", header_line(0)));
    std::string bytes = raw(path);
    std::vector<std::string> lines = {header_line(0)};
    for (int b = 1; b < 400; ++b) {
        for (const std::string& line : {header_line(b), "line of block " + std::to_string(b)}) {
            bytes += u32(static_cast<uint32_t>(line.size())) + line;
            lines.push_back(line);
        }
    }
    bytes += u32(10) + "cut";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    const StrategyFiles::LogTail tail = files.read_log_tail("paper", "T", 1000, 100);
    EXPECT_TRUE(tail.damaged);
    ASSERT_FALSE(tail.damaged_copy.empty());
    EXPECT_EQ(raw(tail.damaged_copy), bytes);
    EXPECT_LE(std::filesystem::file_size(path), (2u << 10) + 64);
    const StrategyFiles::LogRead kept = files.load_log("paper", "T");
    ASSERT_FALSE(kept.records.empty());
    EXPECT_FALSE(kept.damaged);
    EXPECT_EQ(kept.records.front().find(" | "), 19u) << "starts at a tick header";
    EXPECT_EQ(kept.records, std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(kept.records.size()),
                                                     lines.end()));
}

// The readable part is copied without the log lock; a stop request ends the copy,
// and a log renamed meanwhile is left alone. Neither leaves a temporary file.
TEST_F(StrategyFilesTest, TheReadablePartOfADamagedLogStopsAndChecksItsFile)
{
    ASSERT_TRUE(files.append_log("live", "T", "first"));
    const std::string path = files.log_path("live", "T");
    std::ofstream(path, std::ios::binary | std::ios::app) << u32(0xFFFFFFF0u);
    const std::string damaged = raw(path);
    const RunLogFile::Walk walk = RunLogFile::walk(path, 10, kMaxLogRecordBytes);
    ASSERT_LT(walk.readable_end, walk.size);
    const auto no_temp = [&] { return !std::filesystem::exists(path + ".tmp"); };

    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(RunLogFile::copy_readable_part(path, walk, 0, stop.get_token()).copied());
    EXPECT_TRUE(no_temp());

    {
        RunLogFile::ReadablePart part = RunLogFile::copy_readable_part(path, walk, 0);
        ASSERT_TRUE(part.copied());
        std::filesystem::rename(path, path + ".renamed");
        std::ofstream(path, std::ios::binary) << "another log";
        EXPECT_EQ(RunLogFile::keep_damaged_log(path, part), "");
    }
    EXPECT_EQ(raw(path), "another log");
    EXPECT_EQ(raw(path + ".renamed"), damaged);
    EXPECT_TRUE(no_temp());
}

TEST_F(StrategyFilesTest, TailReadsCutRecordsAndCountAppends)
{
    EXPECT_EQ(files.read_log_tail("live", "none", 10, 10).records.size(), 0u);
    ASSERT_TRUE(files.append_log("live", "A", std::string(5000, 'x')));
    ASSERT_TRUE(files.append_log("live", "A", "y"));
    StrategyFiles::LogTail tail = files.read_log_tail("live", "A", 10, 100);
    EXPECT_EQ(tail.records, (std::vector<std::string>{std::string(100, 'x'), "y"}));
    EXPECT_EQ(tail.appends, 2u);
    EXPECT_EQ(files.read_log_tail("live", "A", 1, 100).records, std::vector<std::string>{"y"});
    ASSERT_TRUE(files.rename_log("live", "A", "B"));
    EXPECT_EQ(files.log_appends("live", "B"), 2u);
    EXPECT_EQ(files.log_appends("live", "A"), 0u);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(files.read_log_tail("live", "B", 10, 100, stop.get_token()).records.empty());
}
