// ctest-libs: core
// ctest-labels: asan
// data.bin as a damaged disk, another scramble key or a hostile folder leaves it:
// what is read, what is kept aside, and that no good account is lost.
#include "core/accounts.h"
#include "core/symbol_check.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

constexpr std::string_view kKey = kDefaultScrambleKey;

Account Named(const std::string& name, bool testnet)
{
    Account a;
    a.name = name;
    a.testnet = testnet;
    if (!testnet) {
        a.api_key = name + "-key";
        a.api_secret = name + "-secret";
    }
    a.symbol = "ETHUSDT";
    a.interval = "1h";
    a.watch_list = {"ETHUSDT", "SOLUSDT"};
    a.barman_view = true;
    a.grouping_steps = {{"ETHUSDT", 0.01}};
    a.prism_asset_filter = "ETH";
    a.barman_tf_filter = 3;
    return a;
}

// Three accounts, two with API keys.
const std::vector<Account> kThree = {Named("Main", false), Named("Paper", true), Named("Second", false)};

std::string Plain() { return AccountsToText(kThree); }

std::string Scrambled(std::string_view key = kKey) { return EncodeAccountsFile(kThree, key); }

// The plain text with the first occurrence of `from` replaced.
std::string PlainWith(const std::string& from, const std::string& to)
{
    std::string text = Plain();
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

std::vector<std::string> Names(const std::vector<Account>& list)
{
    std::vector<std::string> names;
    for (const Account& a : list)
        names.push_back(a.name);
    return names;
}

std::vector<std::filesystem::path> DamagedCopies(const TempDir& dir)
{
    std::vector<std::filesystem::path> copies;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("data.bin.damaged-", 0) == 0)
            copies.push_back(e.path());
    return copies;
}

TEST(AccountsDamage, HostileFilesTable)
{
    struct Case {
        const char* name;
        std::function<void(TempDir&)> plant;   // makes data.bin (and what lies around it)
        std::vector<std::string> survivors;    // accounts read and written back
        bool kept_aside;                       // the original bytes go to a damaged copy
    };
    auto bytes = [](std::string content) { return [content](TempDir& d) { d.write("data.bin", content); }; };
    const std::string plain = Plain();
    const std::vector<Case> cases = {
        {"clean scrambled file", bytes(Scrambled()), {"Main", "Paper", "Second"}, false},
        {"clean plain file", bytes(plain), {"Main", "Paper", "Second"}, false},
        {"cut inside the first record", bytes(plain.substr(0, plain.find("1h\n") + 3)), {"Main"}, true},
        {"cut in the last line", bytes(plain.substr(0, plain.size() - 2)), {"Main", "Paper", "Second"}, true},
        {"cut before the last line feed", bytes(Scrambled().substr(0, plain.size() - 1)),
         {"Main", "Paper", "Second"}, true},
        {"a flag written x in the first record", bytes(PlainWith("\n1 1\n", "\nx 1\n")),
         {"Main", "Paper", "Second"}, true},
        {"a watch-list count of 99999", bytes(PlainWith("\n2\nETHUSDT", "\n99999\nETHUSDT")), {"Main"}, true},
        {"a watch-list count of -4", bytes(PlainWith("\n2\nETHUSDT", "\n-4\nETHUSDT")), {"Main"}, true},
        {"a grouping count of 99999", bytes(PlainWith("\n1\nETHUSDT 0.01", "\n99999\nETHUSDT 0.01")), {"Main"},
         true},
        {"a grouping count one too small: the lines after it shift",
         bytes(PlainWith("\n1\nETHUSDT 0.01", "\n0\nETHUSDT 0.01")), {"Main"}, true},
        {"a symbol with a blank", bytes(PlainWith("\nETHUSDT\n1h\n", "\nETH USDT\n1h\n")),
         {"Main", "Paper", "Second"}, true},
        {"an empty interval", bytes(PlainWith("\nETHUSDT\n1h\n", "\nETHUSDT\n\n")), {"Main", "Paper", "Second"},
         true},
        {"a grouping step with a blank in its symbol", bytes(PlainWith("ETHUSDT 0.01", "ETH USDT 0.01")),
         {"Main", "Paper", "Second"}, true},
        {"random bytes", bytes(std::string("\x93\x11\xfe\x02garbage\x7f\x00\x01more", 18)), {}, true},
        {"scrambled with another key", bytes(Scrambled("ANOTHER_SCRAMBLE_KEY_")), {}, true},
        {"a link at the temporary name",
         [&](TempDir& d) {
             d.write("data.bin", Scrambled());
             d.write("outside", "precious");
             std::filesystem::create_symlink(d.file("outside"), d.file("data.bin.tmp"));
         },
         {"Main", "Paper", "Second"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("data.bin");
        c.plant(dir);
        std::string original;
        std::filesystem::is_regular_file(path) ? (void)(original = dir.read("data.bin")) : (void)0;

        testing::internal::CaptureStderr();
        AccountsCache first_run;
        std::vector<Account> list = LoadAccountsCached(first_run, path, kKey);
        EXPECT_EQ(Names(list), c.survivors);
        // Kept at once, so the window can name the copy before anything is saved.
        const AccountsFileDamage damage = AccountsDamageOf(first_run);
        EXPECT_EQ(damage.damaged, c.kept_aside);
        EXPECT_EQ(damage.accounts_read, c.kept_aside ? c.survivors.size() : 0u);
        const auto copies_at_read = DamagedCopies(dir);
        ASSERT_EQ(copies_at_read.size(), c.kept_aside ? 1u : 0u);
        if (c.kept_aside) {
            EXPECT_EQ(damage.kept_copy, copies_at_read[0].string());
        }
        for (const Account& a : list) // keys survive with their accounts
            EXPECT_EQ(a.api_key, a.testnet ? "" : a.name + "-key");
        // The autosave writes the list back.
        list.push_back(Named("Added", false));
        ASSERT_TRUE(SaveAccountsCached(first_run, list, path, kKey));
        const std::string err = testing::internal::GetCapturedStderr();

        // Standard error never shows a key or a secret, whatever line it landed on.
        EXPECT_EQ(err.find("-key"), std::string::npos) << err;
        EXPECT_EQ(err.find("-secret"), std::string::npos) << err;

        const auto copies = DamagedCopies(dir);
        ASSERT_EQ(copies.size(), c.kept_aside ? 1u : 0u) << err;
        if (c.kept_aside) {
            EXPECT_EQ(dir.read(copies[0].filename().string()), original);
            struct stat st {};
            ASSERT_EQ(::stat(copies[0].c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_NE(err.find(copies[0].string()), std::string::npos) << err;
        }
        if (std::filesystem::exists(dir.file("outside"))) {
            EXPECT_EQ(dir.read("outside"), "precious");
        }

        // A second run reads everything back, and keeps nothing more aside.
        testing::internal::CaptureStderr();
        AccountsCache second_run;
        list = LoadAccountsCached(second_run, path, kKey);
        ASSERT_TRUE(SaveAccountsCached(second_run, list, path, kKey));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        auto expected = c.survivors;
        expected.push_back("Added");
        EXPECT_EQ(Names(list), expected);
        EXPECT_EQ(DamagedCopies(dir).size(), copies.size());
    }
}

// Without a save in between (no account could be read, none added), every start
// reads the same damaged file: its bytes are kept once, and each start names that copy.
TEST(AccountsDamage, ADamagedFileReadAtEveryStartIsKeptOnce)
{
    TempDir dir;
    const std::string path = dir.file("data.bin");
    dir.write("data.bin", Scrambled("ANOTHER_SCRAMBLE_KEY_"));
    std::vector<std::string> named;
    for (int start = 0; start < 2; ++start) {
        testing::internal::CaptureStderr();
        AccountsCache cache;
        EXPECT_TRUE(LoadAccountsCached(cache, path, kKey).empty());
        testing::internal::GetCapturedStderr();
        named.push_back(AccountsDamageOf(cache).kept_copy);
    }
    ASSERT_EQ(DamagedCopies(dir).size(), 1u);
    EXPECT_EQ(named, std::vector<std::string>(2, DamagedCopies(dir)[0].string()));
}

TEST(AccountsDamage, OriginalThatCannotBeKeptAsideIsNotOverwritten)
{
    TempDir dir;
    // A name so long that the copy's name ("<name>.damaged-<time>") cannot exist.
    const std::string path = dir.file(std::string(240, 'd'));
    const std::string damaged = Scrambled("ANOTHER_SCRAMBLE_KEY_");
    dir.write(std::string(240, 'd'), damaged);
    AccountsCache cache;
    testing::internal::CaptureStderr();
    LoadAccountsCached(cache, path, kKey);
    EXPECT_FALSE(SaveAccountsCached(cache, {Named("New", false)}, path, kKey));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dir.read(std::string(240, 'd')), damaged);
    EXPECT_NE(err.find("could not be kept aside"), std::string::npos) << err;
    EXPECT_EQ(Names(LoadAccountsCached(cache, path, kKey)), std::vector<std::string>{"New"}); // the cache has it
}

// Every text field and symbol field of an account with hostile values: each either
// reads back as written or is refused (replaced by the checked default, or the
// line break dropped), and the accounts around it survive two runs.
TEST(AccountsDamage, HostileValuesRoundTripOrAreRefused)
{
    const std::vector<std::string> values = {
        "", " ", "BTC USDT", "two\nlines", "cr\r", std::string(200, 'A'), "\xC3\x9C" "berkonto \xE2\x82\xBF",
        "tab\there", "3", "2", "ETHUSDT 0.5", std::string("nul\0byte", 8),
    };
    struct Field {
        const char* name;
        std::function<void(Account&, const std::string&)> set;
    };
    const std::vector<Field> fields = {
        {"name", [](Account& a, const std::string& v) { a.name = v; }},
        {"api key", [](Account& a, const std::string& v) { a.api_key = v; }},
        {"api secret", [](Account& a, const std::string& v) { a.api_secret = v; }},
        {"symbol", [](Account& a, const std::string& v) { a.symbol = v; }},
        {"interval", [](Account& a, const std::string& v) { a.interval = v; }},
        {"watch list", [](Account& a, const std::string& v) { a.watch_list = {"BTCUSDT", v}; }},
        {"grouping step", [](Account& a, const std::string& v) { a.grouping_steps = {{v, 0.5}, {"BTCUSDT", 1.0}}; }},
        {"signal asset filter", [](Account& a, const std::string& v) { a.prism_asset_filter = v; }},
        {"run asset filter", [](Account& a, const std::string& v) { a.barman_asset_filter = v; }},
    };
    for (const Field& f : fields) {
        for (const std::string& v : values) {
            SCOPED_TRACE(std::string(f.name) + " = \"" + v + "\"");
            TempDir dir;
            const std::string path = dir.file("data.bin");
            Account hostile = Named("Hostile", false);
            f.set(hostile, v);
            Account expected = hostile;
            NormalizeAccountForFile(expected);
            std::vector<Account> list = {kThree[0], hostile, kThree[2]};

            testing::internal::CaptureStderr();
            for (int run = 0; run < 2; ++run) {
                AccountsCache cache;
                if (run == 1)
                    list = LoadAccountsCached(cache, path, kKey);
                ASSERT_TRUE(SaveAccountsCached(cache, list, path, kKey));
            }
            testing::internal::GetCapturedStderr();
            AccountsCache fresh;
            const auto back = LoadAccountsCached(fresh, path, kKey);
            ASSERT_EQ(back.size(), 3u);
            EXPECT_EQ(back[0], kThree[0]);
            EXPECT_EQ(back[2], kThree[2]);
            EXPECT_EQ(back[1], expected);
            EXPECT_TRUE(SymbolCheck::is_valid_symbol(back[1].symbol));
            EXPECT_TRUE(SymbolCheck::is_valid_interval(back[1].interval));
            EXPECT_TRUE(DamagedCopies(dir).empty());
        }
    }
}

// The check the writer runs before every write: a text that does not read back
// as the list it was made of is refused.
TEST(AccountsDamage, ReadBackCheckCatchesShiftedFields)
{
    EXPECT_TRUE(AccountsTextReadsBackAs(AccountsToText(kThree), kThree));
    EXPECT_TRUE(AccountsTextReadsBackAs("", {}));
    std::vector<Account> unchecked = kThree;
    unchecked[0].grouping_steps = {{"ETH USDT", 0.5}}; // written as three words on one line
    EXPECT_FALSE(AccountsTextReadsBackAs(AccountsToText(unchecked), unchecked));
    unchecked = kThree;
    unchecked[1].watch_list = {"BTCUSDT", ""};         // an empty line is skipped by the reader
    EXPECT_FALSE(AccountsTextReadsBackAs(AccountsToText(unchecked), unchecked));
    unchecked = kThree;
    unchecked[2].name = "two\nlines";                  // the writer drops the line break
    EXPECT_FALSE(AccountsTextReadsBackAs(AccountsToText(unchecked), unchecked));
}

} // namespace
