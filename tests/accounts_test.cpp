// ctest-libs: core
// ctest-labels: tsan asan
#include "core/accounts.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <thread>

namespace {

// Every encode, decode, load and save in these tests uses the default key, so scrambled bytes made
// in one test read back in another.
constexpr std::string_view kKey = kDefaultScrambleKey;

// Sets every member away from its default so that any member dropped or misplaced by a round trip
// changes the comparison; its API key and secret also make any list holding it a scrambled one.
Account Live()
{
    Account a;
    a.name = "Main";
    a.api_key = "live-key-123";
    a.api_secret = "live-secret-456";
    a.symbol = "ETHUSDT";
    a.interval = "1h";
    a.watch_list = {"ETHUSDT", "XRPUSDT"};
    a.barman_view = true;
    a.prism_log_level = 2;
    a.dont_ask_stop = true;
    a.grouping_steps = {{"ETHUSDT", 0.01}, {"XRPUSDT", 0.5}};
    a.prism_asset_filter = "ETH";
    a.prism_tf_filter = 3;
    a.prism_dir_filter = 1;
    a.prism_status_filter = 2;
    a.barman_tf_filter = 4;
    a.barman_dir_filter = 2;
    return a;
}

// A testnet account with only a name; all other members stay at their defaults, and, as the keys
// test shows, no key of it is ever stored.
Account Testnet(const std::string& name)
{
    Account a;
    a.name = name;
    a.testnet = true;
    return a;
}

// The exact plain text of one version 3 record: the version line, name, empty key and secret
// lines, the testnet flag, symbol, interval, a counted watch list, two flag lines, a counted list
// of grouping steps printed with six decimals, then the asset filter and number lines of the two
// filter sets.
const std::string kTestnetRecord = "3\n"
                                   "Paper one\n"
                                   "\n"
                                   "\n"
                                   "1\n"
                                   "BTCUSDT\n"
                                   "15m\n"
                                   "2\n"
                                   "BTCUSDT\n"
                                   "SOLUSDT\n"
                                   "0 1\n"
                                   "1 0 1\n"
                                   "1\n"
                                   "BTCUSDT 0.010000\n"
                                   "\n"
                                   "0 0 0\n"
                                   "SOL\n"
                                   "1 2\n";

// A list with no live account is written as plain text; the expected bytes pin the field order and
// number formatting, so a change in the writer shows up here first.
TEST(AccountsFile, TestnetOnlyListIsWrittenPlainByteForByte)
{
    Account a = Testnet("Paper one");
    a.watch_list = {"BTCUSDT", "SOLUSDT"};
    a.dont_ask_run = a.dont_ask_cancel = true;
    a.grouping_steps = {{"BTCUSDT", 0.01}};
    a.barman_asset_filter = "SOL";
    a.barman_tf_filter = 1;
    a.barman_dir_filter = 2;
    EXPECT_EQ(EncodeAccountsFile({a}, kKey), kTestnetRecord);
    // An empty list writes no bytes at all, not even a version line.
    EXPECT_EQ(EncodeAccountsFile({}, kKey), "");
}

// Keys typed into a testnet account are dropped by the writer, so neither the file bytes nor the
// decoded account carry them.
TEST(AccountsFile, TestnetKeysAreNeverStored)
{
    Account a = Testnet("Paper");
    a.api_key = "typed-live-key";
    a.api_secret = "typed-live-secret";
    const std::string bytes = EncodeAccountsFile({a}, kKey);
    EXPECT_EQ(bytes.find("typed-live"), std::string::npos);
    const auto back = DecodeAccountsFile(bytes, kKey);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].api_key, "");
    EXPECT_EQ(back[0].api_secret, "");
}

// One live account scrambles the whole file, testnet records included; the expected bytes show the
// key is applied once from byte 0 across all records, not restarted per record.
TEST(AccountsFile, AnyLiveAccountScramblesTheWholeFile)
{
    const std::vector<Account> list = {Live(), Testnet("Paper")};
    const std::string bytes = EncodeAccountsFile(list, kKey);
    std::string expected = AccountsToText(list);
    XorData(expected, kKey); // the key starts once, at the beginning of the file
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes.find("live-key"), std::string::npos);
    EXPECT_FALSE(LooksLikePlainAccountsFile(bytes));
    EXPECT_EQ(DecodeAccountsFile(bytes, kKey), list);
}

// Plain means the bytes begin with "2\n" or "3\n", with or without text after them; "1\n" is
// refused because a version 1 record begins with a name, and "3\r\n", "33\n" or a bare "3" do not
// match.
TEST(AccountsFile, PlainDetection)
{
    struct Case {
        std::string bytes;
        bool plain;
    };
    const std::vector<Case> cases = {
        {"3\nx", true},   {"2\nx", true},  {"3\n", true},    {"1\nx", false}, {"3", false},
        {"3\r\nx", false}, {"33\n", false}, {"Main\n", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LooksLikePlainAccountsFile(c.bytes), c.plain) << '"' << c.bytes << '"';
}

TEST(AccountsFile, ReadsRecordsOfEveryVersion)
{
    // A version 2 record, a version 1 record, then a version 3 record. (A plain
    // file cannot start with a version 1 record: it would be taken as scrambled.)
    const std::string text = "2\nMiddle\nk2\ns2\n1\nBNBUSDT\n5m\n1\nBNBUSDT\n1 0\n0 1 0\n1\nBNBUSDT 0.100000\n"
                             "Old\nk1\ns1\n0\n" +
                             kTestnetRecord;
    // The same text is decoded both as it is and after XOR, so the decoder itself has to tell
    // plain from scrambled bytes.
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        std::string bytes = text;
        if (scrambled)
            XorData(bytes, kKey);
        const auto list = DecodeAccountsFile(bytes, kKey);
        ASSERT_EQ(list.size(), 3u);

        // The version 1 record has only name, key, secret and testnet lines; the reader takes
        // "Old" as its name because that line is neither "2" nor "3".
        Account v1;
        v1.name = "Old";
        v1.api_key = "k1";
        v1.api_secret = "s1";
        EXPECT_EQ(list[1], v1); // everything else at its default

        EXPECT_EQ(list[0].name, "Middle");
        EXPECT_TRUE(list[0].testnet);
        EXPECT_EQ(list[0].symbol, "BNBUSDT");
        EXPECT_EQ(list[0].interval, "5m");
        EXPECT_EQ(list[0].watch_list, std::vector<std::string>{"BNBUSDT"});
        EXPECT_TRUE(list[0].barman_view);
        EXPECT_EQ(list[0].prism_log_level, 0);
        // The version 2 line "0 1 0" sets only the stop flag, which puts it second among the three
        // dont_ask flags.
        EXPECT_TRUE(list[0].dont_ask_stop);
        EXPECT_FALSE(list[0].dont_ask_run);
        EXPECT_DOUBLE_EQ(list[0].grouping_steps.at("BNBUSDT"), 0.1);
        EXPECT_EQ(list[0].barman_asset_filter, ""); // version 2 has no filters

        EXPECT_EQ(list[2].name, "Paper one");
        EXPECT_EQ(list[2].barman_asset_filter, "SOL");
        EXPECT_EQ(list[2].barman_dir_filter, 2);
    }
}

// A plain version 1 record fails the plain check, so decoding XORs it and "Old" cannot come back;
// only its scrambled form reads correctly.
TEST(AccountsFile, PlainFileStartingWithAVersion1RecordIsTakenAsScrambled)
{
    std::string v1 = "Old\nk1\ns1\n0\n";
    std::string scrambled = v1;
    XorData(scrambled, kKey);
    EXPECT_EQ(DecodeAccountsFile(scrambled, kKey).at(0).api_secret, "s1");
    const auto misread = DecodeAccountsFile(v1, kKey);
    EXPECT_TRUE(misread.empty() || misread[0].name != "Old");
}

// The testnet names "3" and "2" look like version lines, yet they sit in the name position of a
// record and still read back as names.
TEST(AccountsFile, RoundTripKeepsEveryMember)
{
    Account odd = Live();
    odd.name = "";                          // an empty name is still a record
    odd.api_key = odd.api_secret = "";      // empty keys are valid
    odd.watch_list.clear();
    odd.grouping_steps.clear();
    const std::vector<Account> list = {Live(), odd, Testnet("3"), Testnet("2")};
    EXPECT_EQ(DecodeAccountsFile(EncodeAccountsFile(list, kKey), kKey), list);
}

// These cases go through AccountsFromText, which takes plain text only, so each string is exactly
// what the reader sees.
TEST(AccountsFile, DamagedRecords)
{
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const std::vector<Account>&)> check;
    };
    const std::vector<Case> cases = {
        {"a record without its secret is dropped, earlier ones kept", "A\nk\ns\n0\nB\nkey-only\n",
         [](const auto& list) {
             ASSERT_EQ(list.size(), 1u);
             EXPECT_EQ(list[0].name, "A");
         }},
        {"a version line without a name ends the list", "A\nk\ns\n0\n3\n",
         [](const auto& list) { EXPECT_EQ(list.size(), 1u); }},
        {"a record cut inside its settings keeps what was read", "3\nA\nk\ns\n0\nETHUSDT\n1h\n2\nETHUSDT\n",
         [](const auto& list) {
             ASSERT_EQ(list.size(), 1u);
             EXPECT_EQ(list[0].interval, "1h");
             EXPECT_EQ(list[0].watch_list, std::vector<std::string>{"ETHUSDT"});
             // The record ends before the flag lines, so the log level keeps its default of 1.
             EXPECT_EQ(list[0].prism_log_level, 1);
         }},
        {"a bad number costs only the members of its line",
         "3\nA\nk\ns\n0\nETHUSDT\n1h\n0\n1 x\n1 1 1\n0\n\n1 1 1\n\n1 1\nB\nk\ns\n0\n",
         [](const auto& list) {
             ASSERT_EQ(list.size(), 2u);
             EXPECT_TRUE(list[0].watch_list.empty());
             EXPECT_FALSE(list[0].barman_view);
             EXPECT_EQ(list[0].prism_log_level, 1);
             EXPECT_TRUE(list[0].dont_ask_run);
             EXPECT_EQ(list[0].prism_tf_filter, 1);
             EXPECT_EQ(list[1].name, "B");
         }},
        {"a watch-list count of 3 with an empty line gives two symbols",
         "2\nA\nk\ns\n0\nBTCUSDT\n15m\n3\n\nETHUSDT\nSOLUSDT\n0 1\n0 0 0\n0\n",
         [](const auto& list) {
             ASSERT_EQ(list.size(), 1u);
             EXPECT_EQ(list[0].watch_list, (std::vector<std::string>{"ETHUSDT", "SOLUSDT"}));
         }},
        {"a huge watch-list count is damage", "2\nA\nk\ns\n0\nBTCUSDT\n15m\n2000000000\nETHUSDT\n",
         [](const auto& list) {
             ASSERT_EQ(list.size(), 1u);
             // A count that is too large leaves the watch list at its default, yet the record
             // itself is kept.
             EXPECT_EQ(list[0].watch_list, Account().watch_list);
         }},
        {"a huge grouping count is damage", "2\nA\nk\ns\n0\nBTCUSDT\n15m\n0\n0 1\n0 0 0\n99999999\nBTCUSDT 1\n",
         [](const auto& list) {
             ASSERT_EQ(list.size(), 1u);
             EXPECT_TRUE(list[0].grouping_steps.empty());
         }},
        {"a negative count is damage", "2\nA\nk\ns\n0\nBTCUSDT\n15m\n-4\nETHUSDT\n",
         [](const auto& list) { EXPECT_EQ(list.at(0).watch_list, Account().watch_list); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(AccountsFromText(c.text));
    }
}

// Steps are printed with six decimals, so 0.0000001 becomes "0.000000"; NaN is written as zero
// too.
TEST(AccountsFile, TinyGroupingStepReadsBackAsZero)
{
    Account a = Testnet("P");
    a.grouping_steps = {{"BTCUSDT", 0.0000001}, {"ETHUSDT", std::numeric_limits<double>::quiet_NaN()}};
    const std::string text = AccountsToText({a});
    EXPECT_NE(text.find("\nBTCUSDT 0.000000\n"), std::string::npos);
    const auto back = AccountsFromText(text);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].grouping_steps.at("BTCUSDT"), 0.0);
    EXPECT_EQ(back[0].grouping_steps.at("ETHUSDT"), 0.0); // not "nan", which would end the file
}

// Carriage returns and line feeds are removed from fields when writing, so "Two\nlines" becomes
// "Twolines" and the next record still starts on its own line.
TEST(AccountsFile, LineBreaksInFieldsCannotShiftTheFile)
{
    Account a = Live();
    a.name = "Two\nlines";
    a.api_key = "key\r\n";
    const auto back = AccountsFromText(AccountsToText({a, Testnet("after")}));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "Twolines");
    EXPECT_EQ(back[0].api_key, "key");
    EXPECT_EQ(back[1].name, "after");
}

// Byte i is XORed with key[i % key size]: 's'^'A', 'e'^'B', then 'c'^'A' again. The embedded NUL
// shows that the length comes from the std::string, and an empty key leaves the data unchanged.
TEST(Scramble, XorDataIsItsOwnInverse)
{
    std::string data("secret\0bytes\n", 13);
    const std::string original = data;
    XorData(data, "AB");
    EXPECT_EQ(data[0], static_cast<char>('s' ^ 'A'));
    EXPECT_EQ(data[1], static_cast<char>('e' ^ 'B'));
    EXPECT_EQ(data[2], static_cast<char>('c' ^ 'A'));
    XorData(data, "AB");
    EXPECT_EQ(data, original);
    XorData(data, "");
    EXPECT_EQ(data, original);
}

// The default key is 21 characters of capitals and underscores; ScrambleKey() returns it only when
// the environment variable tested below is unset.
TEST(Scramble, KeyHasTheRequiredForm)
{
    ASSERT_EQ(kDefaultScrambleKey.size(), 21u);
    for (char c : kDefaultScrambleKey)
        EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_');
    if (!std::getenv("ZELKMAR_SCRAMBLE_KEY")) {
        EXPECT_EQ(ScrambleKey(), kDefaultScrambleKey);
    }
}

// With a ".app" component, the data folder is the folder holding the outermost one
// ("/a/One.app/b/Two.app/c" gives "/a/"); otherwise it is the executable's own folder with a
// trailing slash, and a bare or empty name gives "".
TEST(DataDirectory, BundleRule)
{
    struct Case {
        const char* path;
        const char* dir;
    };
    const std::vector<Case> cases = {
        {"/Applications/X.app/Contents/MacOS/x", "/Applications/"},
        {"/opt/tool/bin/prog", "/opt/tool/bin/"},
        {"/a/One.app/b/Two.app/c", "/a/"},
        {"/prog", "/"},
        {"prog", ""},
        {"", ""},
        {"/opt/webapp/bin/prog", "/opt/webapp/bin/"}, // "app/" without the dot is no bundle
    };
    for (const Case& c : cases)
        EXPECT_EQ(DataDirectoryForExecutable(c.path), c.dir) << c.path;
}

// The " (deleted)" suffix is removed only when it ends the link, something remains in front of it,
// and the callback reports that the full name does not exist.
TEST(DataDirectory, ReplacedExecutableKeepsItsFolder)
{
    struct Case {
        const char* link;
        bool full_name_exists;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"/opt/z/zelkmar", false, "/opt/z/zelkmar"},
        {"/opt/z/zelkmar (deleted)", false, "/opt/z/zelkmar"},     // rebuilt or upgraded while running
        {"/opt/z/odd (deleted)", true, "/opt/z/odd (deleted)"},    // a binary really named so
        {"/opt/my (deleted) dir/zelkmar", false, "/opt/my (deleted) dir/zelkmar"},
        {" (deleted)", false, " (deleted)"},
    };
    for (const Case& c : cases) {
        const std::string got = ExecutablePathFromLink(c.link, [&](const std::string&) { return c.full_name_exists; });
        EXPECT_EQ(got, c.path) << c.link;
    }
    // A stripped link then gives the same data folder as the running binary's real path would.
    EXPECT_EQ(DataDirectoryForExecutable(ExecutablePathFromLink("/opt/z/zelkmar (deleted)", [](auto&) { return false; })),
              "/opt/z/");
}

// This test reads /proc/self/exe, so it depends on a Linux procfs.
TEST(DataDirectory, IsTheRunningExecutablesFolder)
{
    const auto exe = std::filesystem::canonical("/proc/self/exe");
    EXPECT_EQ(GetExeDirectory(), exe.parent_path().string() + "/");
}

// Names containing a slash, a backslash, tab, newline or DEL are refused, as are empty names, "."
// and names starting with a dot; ".." inside a name and UTF-8 letters are allowed.
TEST(AccountNames, OnlyNamesThatStayInTheDataFolder)
{
    struct Case {
        const char* name;
        bool safe;
    };
    const std::vector<Case> cases = {
        {"Main", true},        {"my account 2", true}, {"a.b", true},       {"\xC3\x9C" "n\xC3\xAF" "code", true},
        {"x-y_z", true},       {"a..b", true},         {"x..", true},       {"v2.. final", true},
        {"", false},           {".", false},           {"..", false},       {".hidden", false},
        {"../x", false},       {"a/b", false},         {"/", false},        {"a\\b", false},
        {"..\\x", false},     {"tab\there", false},   {"nl\n", false},     {"\x7f", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeAccountName(c.name), c.safe) << '"' << c.name << '"';
}

// While loads find no accounts (no file, or an empty one), each load reads the file again; once
// accounts are read, the cache answers and a later empty file is ignored.
TEST(AccountsCache, MissingFileIsLookedForAgainUntilTheFirstSave)
{
    TempDir dir;
    const std::string path = dir.file("data.bin");
    AccountsCache cache;
    EXPECT_TRUE(LoadAccountsCached(cache, path, kKey).empty());
    dir.write("data.bin", "");
    EXPECT_TRUE(LoadAccountsCached(cache, path, kKey).empty());

    dir.write("data.bin", EncodeAccountsFile({Live()}, kKey));
    EXPECT_EQ(LoadAccountsCached(cache, path, kKey), std::vector<Account>{Live()});

    // From now on the cache answers; the file is only written.
    dir.write("data.bin", "");
    EXPECT_EQ(LoadAccountsCached(cache, path, kKey), std::vector<Account>{Live()});
}

TEST(AccountsCache, SaveWritesAPrivateFileAndFillsTheCache)
{
    TempDir dir;
    const std::string path = dir.file("data.bin");
    AccountsCache cache;
    Account paper = Testnet("Paper");
    paper.api_key = "should-not-stay";
    ASSERT_TRUE(SaveAccountsCached(cache, {Live(), paper}, path, kKey));

    // The saved file must have mode 0600, with no group or other bits.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    paper.api_key.clear();
    const std::vector<Account> stored = {Live(), paper};
    EXPECT_EQ(LoadAccountsCached(cache, path, kKey), stored);
    AccountsCache fresh;
    EXPECT_EQ(LoadAccountsCached(fresh, path, kKey), stored);

    // Saving the cache's own list works too.
    ASSERT_TRUE(SaveAccountsCached(cache, cache.list, path, kKey));
    EXPECT_EQ(DecodeAccountsFile(dir.read("data.bin"), kKey), stored);
}

TEST(AccountsCache, FailedWriteKeepsTheOldFileAndTheCacheTheNewList)
{
    TempDir dir;
    const std::string path = dir.file("data.bin");
    AccountsCache cache;
    ASSERT_TRUE(SaveAccountsCached(cache, {Live()}, path, kKey));
    const std::string before = dir.read("data.bin");

    // A directory at data.bin.tmp blocks the temporary file, so the save fails before data.bin is
    // touched.
    std::filesystem::create_directory(dir.file("data.bin.tmp")); // the temporary file cannot be created
    EXPECT_FALSE(SaveAccountsCached(cache, {Testnet("New")}, path, kKey));
    EXPECT_EQ(dir.read("data.bin"), before);
    // The cache still takes the new list even though the write failed.
    EXPECT_EQ(LoadAccountsCached(cache, path, kKey), std::vector<Account>{Testnet("New")});
}

// Two threads save and two threads load through one cache; each save holds one account, so every
// load sees exactly one. At the end the cache and the file must agree, which fails if a write
// finishes out of step with its cache update.
TEST(AccountsCache, ConcurrentReadersAndWritersAgreeWithTheFile)
{
    TempDir dir;
    const std::string path = dir.file("data.bin");
    dir.write("data.bin", EncodeAccountsFile({Live()}, kKey));
    AccountsCache cache;

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                if (t % 2 == 0) {
                    Account a = Live();
                    a.name = "writer " + std::to_string(t) + " " + std::to_string(i);
                    SaveAccountsCached(cache, {a}, path, kKey);
                } else {
                    const auto list = LoadAccountsCached(cache, path, kKey);
                    EXPECT_EQ(list.size(), 1u);
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(LoadAccountsCached(cache, path, kKey), DecodeAccountsFile(dir.read("data.bin"), kKey));
}

} // namespace
