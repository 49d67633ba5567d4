// ctest-libs: windows strategy exchange prism core test_support
// Every file the program reads, there but unreadable: mode 000 as a user who is not
// root, and a folder or a FIFO in its place (which root cannot read either). Each is
// read the way a start reads it, changed and saved the way a session and its close
// save it: the file is left exactly as it was, and what the window shows says why.
#include "core/accounts.h"
#include "core/app_state.h"
#include "core/atomic_file.h"
#include "exchange/order_archive.h"
#include "exchange/paper_account_load.h"
#include "exchange/paper_file_reader.h"
#include "exchange/paper_files.h"
#include "strategy/node_chain_editor.h"
#include "strategy/strategy_checks.h"
#include "strategy/strategy_files.h"
#include "strategy/strategy_json.h"
#include "windows/accounts/accounts_model.h"
#include "windows/prism/prism_settings_model.h"

#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <limits>

namespace {

constexpr const char* kKey = "ZELKMAR_VARNOLUX_KEY_";

// A paper account's strategies: its files are plain.
StrategyFiles plain_files(const std::string& dir)
{
    return StrategyFiles(dir, kKey, [](const std::string&) { return true; });
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::string two_strategies()
{
    AlgoWindow a, b;
    a.title = "S1";
    a.strategy_id = 1;
    b.title = "S2";
    b.strategy_id = 2;
    return strategies_to_json_text({a, b}, 0.0f, 1.0f);
}

Order paper_order(int64_t id)
{
    Order o;
    o.orderId = id;
    o.symbol = "BTCUSDT";
    o.side = "BUY";
    o.amount = 0.01;
    o.price = 100.0;
    o.filled = true;
    o.time = 1700000000000 + id;
    o.strategy_name = "S1";
    return o;
}

// One file the program reads: how a sound one is made, and how a start reads it, a
// change is made and the close saves, as the program does it (in the part that runs
// as the unprivileged user). The part returns what the window would show.
struct Row {
    const char* what;
    const char* file; // in the data folder
    std::function<void(const TempDir&)> make;
    std::function<std::string(const std::string& dir)> start_change_close;
};

const Row kRows[] = {
    {"strategies file", "strategies/strategies_paper.bin",
     [](const TempDir& t) { ASSERT_TRUE(plain_files(t.dir()).save_strategies("paper", two_strategies())); },
     [](const std::string& dir) {
         StrategyFiles files = plain_files(dir);
         NodeChainEditor e;
         e.files = &files;
         e.ensure_loaded_for_account("paper", {"BTCUSDT"});
         std::string said = e.file_problem();
         {
             auto lock = e.lock_strategies();
             AlgoWindow added; // "+"
             added.title = "STRATEGY 2";
             e.mark_if_not_stored_locked(added);
             e.strategies.push_back(added);
             for (const AlgoWindow& w : e.strategies) {
                 if (run_verdict(w, e.strategies) != RunVerdict::NotStored)
                     said += " [" + w.title + " may start]";
             }
         }
         e.save();
         e.stop_writer();
         return said;
     }},
    {"accounts file", "data.bin",
     [](const TempDir& t) {
         Account a;
         a.name = "Paper";
         a.testnet = true;
         t.write("data.bin", EncodeAccountsFile({a}, kKey));
     },
     [](const std::string& dir) {
         AccountsCache cache;
         const std::string path = dir + "data.bin";
         std::string said;
         if (!LoadAccountsCached(cache, path, kKey).empty())
             said += "[accounts read] ";
         Account added; // ADD in the accounts window
         added.name = "Added";
         added.testnet = true;
         if (SaveAccountsCached(cache, {added}, path, kKey))
             said += "[saved] ";
         if (!LoadAccountsCached(cache, path, kKey).empty())
             said += "[an account not in the file is listed] ";
         return said + accounts_damage_text(AccountsDamageOf(cache));
     }},
    {"paper account's file", "p_test.bin",
     [](const TempDir& t) {
         const PaperFiles::PaperState s = PaperFiles::default_state();
         t.write("p_test.bin", PaperFiles::paper_state_text(s.usdt, s.balances, {paper_order(1)}));
     },
     [](const std::string& dir) {
         const std::string path = dir + "p_test.bin";
         const PaperAccountLoad::Outcome loaded = PaperAccountLoad::load(path, OrderArchive::Policy{}, {});
         std::string said;
         if (loaded.status != PaperFiles::LoadStatus::Unreadable)
             said += "[not said to be unreadable] ";
         if (loaded.needs_save())
             said += "[to be saved at once] ";
         if (PaperFiles::write_ordered(path, "{}", PaperFiles::next_save_sequence())) // a later save
             said += "[saved] ";
         return said + "cannot be read (" + loaded.problem + ")";
     }},
    {"order-tag file", "p_meta.bin",
     [](const TempDir& t) { t.write("p_meta.bin", PaperFiles::order_tags_text({paper_order(1)})); },
     [](const std::string& dir) {
         const std::string path = dir + "p_meta.bin";
         const PaperFiles::TagRead read = PaperFiles::read_tag_file(path);
         std::string said = read.damaged ? "[read as damaged] " : "";
         if (PaperFiles::write_ordered(path, "{}", PaperFiles::next_save_sequence()))
             said += "[saved] ";
         return said + "cannot be read (" + read.unreadable + ")";
     }},
    {"older part of a paper file", "p_test.bin.older-20240101T000000Z",
     [](const TempDir& t) {
         t.write("p_test.bin.older-20240101T000000Z", PaperFiles::orders_text({paper_order(1)}, true));
         t.write("p_test.bin.older-20240102T000000Z", PaperFiles::orders_text({paper_order(1)}, true));
     },
     [](const std::string& dir) {
         // A split's check of the parts removes one that only repeats a newer part's orders.
         OrderArchive::check_parts(dir + "p_test.bin", std::numeric_limits<int64_t>::min(), true);
         const auto read = PaperFileReader::read_file(dir + "p_test.bin.older-20240101T000000Z",
                                                      PaperFileReader::Records::Paper, [](Order&&) { return true; });
         return "cannot be read (" + read.unreadable + ")";
     }},
    {"signal parameters", "p_prism_cfg.bin",
     [](const TempDir& t) {
         Prism::PrismConfigStore store;
         store.global.thr_trend = 40.0;
         ASSERT_TRUE(store.save(t.file("p_prism_cfg.bin")));
     },
     [](const std::string& dir) {
         PrismSettings::Model model;
         model.bind(dir, "p", {"BTCUSDT"});
         model.reset_global(); // RESET saves
         return model.file_problem + "\n" + model.save_problem;
     }},
    {"layout file", "app_state.txt",
     [](const TempDir& t) {
         AppState state;
         state.active_account = 0;
         ASSERT_TRUE(SaveAppStateTo(t.file("app_state.txt"), state, 1.0f));
     },
     [](const std::string& dir) {
         AppState state;
         AppStateFileDamage damage;
         std::string said = LoadAppStateFrom(dir + "app_state.txt", state, &damage) ? "[read] " : "";
         state.active_tab = 3;
         if (SaveAppStateOver(dir + "app_state.txt", state, 1.0f, damage)) // the autosave, the close
             said += "[saved] ";
         return said + AppStateDamageText(damage, {});
     }},
    {"run log", "strategies/logs/paper_S1_log.bin",
     [](const TempDir& t) {
         StrategyFiles files = plain_files(t.dir());
         ASSERT_TRUE(files.save_strategies("paper", two_strategies()));
         ASSERT_TRUE(files.append_log("paper", "S1", "--- START ---"));
     },
     [](const std::string& dir) {
         StrategyFiles files = plain_files(dir);
         NodeChainEditor e;
         e.files = &files;
         e.ensure_loaded_for_account("paper", {"BTCUSDT"});
         e.wait_for_run_logs();
         files.append_log("paper", "S1", "--- END ---"); // the strategy logs on
         e.stop_writer();
         auto lock = e.lock_strategies();
         return joined(e.load_notices);
     }},
};

enum class Damage { NoPermission, FolderInItsPlace, FifoInItsPlace };

struct FileState {
    mode_t type = 0;
    mode_t mode = 0;
    ino_t inode = 0;
    std::string bytes;
};

FileState state_of(const std::string& path)
{
    FileState s;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return s;
    s.type = st.st_mode & S_IFMT;
    s.mode = st.st_mode & 07777;
    s.inode = st.st_ino;
    if (S_ISREG(st.st_mode)) {
        // As another user a file of mode 000 is read by giving its owner the right first.
        ::chmod(path.c_str(), 0600);
        AtomicFile::read_file(path, s.bytes);
        ::chmod(path.c_str(), s.mode);
    }
    return s;
}

bool operator==(const FileState& a, const FileState& b)
{
    return a.type == b.type && a.mode == b.mode && a.inode == b.inode && a.bytes == b.bytes;
}

void check_row(const Row& row, Damage damage)
{
    TempDir tmp;
    row.make(tmp);
    const std::string path = tmp.file(row.file);
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    std::string reason;
    if (damage == Damage::NoPermission) {
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        reason = std::strerror(EACCES);
    } else if (damage == Damage::FolderInItsPlace) {
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
        tmp.write(std::string(row.file) + "/kept", "mine");
        reason = "a folder is in its place";
    } else {
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        reason = "a FIFO is in its place";
    }
    Unprivileged::give_all_but(tmp.path(), path);
    const FileState before = state_of(path);

    std::string said;
    if (damage == Damage::NoPermission) {
        std::string why;
        std::optional<std::string> ran = Unprivileged::run([&] { return row.start_change_close(tmp.dir()); }, &why);
        if (!ran)
            GTEST_SKIP() << "cannot run as a user who is not root: " << why;
        said = *ran;
    } else {
        said = row.start_change_close(tmp.dir());
    }
    EXPECT_NE(said.find("cannot be read (" + reason + ")"), std::string::npos) << said;
    EXPECT_EQ(said.find('['), std::string::npos) << said; // nothing was read, saved or started
    EXPECT_TRUE(state_of(path) == before) << "the file was replaced or changed";
    if (damage == Damage::FolderInItsPlace) {
        EXPECT_EQ(tmp.read(std::string(row.file) + "/kept"), "mine");
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

} // namespace

TEST(UnreadableFiles, NoPermissionAsAUserWhoIsNotRoot)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        check_row(row, Damage::NoPermission);
        if (testing::Test::IsSkipped())
            return;
    }
}

// What is there in place of the file cannot be read by root either.
TEST(UnreadableFiles, AFolderOrAFifoInTheFilesPlace)
{
    for (Damage damage : {Damage::FolderInItsPlace, Damage::FifoInItsPlace}) {
        for (const Row& row : kRows) {
            SCOPED_TRACE(row.what);
            check_row(row, damage);
        }
    }
}

// "Missing" is no file there, nothing else; what is there and cannot be read says why,
// and is never replaced by a save.
TEST(UnreadableFiles, TheOneReaderTellsMissingReadAndUnreadableApart)
{
    TempDir tmp;
    tmp.write("file", "bytes");
    ::mkfifo(tmp.file("fifo").c_str(), 0600);
    std::filesystem::create_directory(tmp.file("folder"));
    std::filesystem::create_symlink(tmp.file("nowhere"), tmp.file("dangling"));
    struct Case {
        const char* name;
        AtomicFile::Found found;
        const char* reason;
    };
    const Case cases[] = {
        {"file", AtomicFile::Found::Read, ""},
        {"nothing", AtomicFile::Found::Missing, ""},
        {"dangling", AtomicFile::Found::Missing, ""}, // a link to nothing is no file
        {"folder", AtomicFile::Found::Unreadable, "a folder is in its place"},
        {"fifo", AtomicFile::Found::Unreadable, "a FIFO is in its place"},
        {"file/inside", AtomicFile::Found::Unreadable, "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        const AtomicFile::ReadOutcome read = AtomicFile::read_file(tmp.file(c.name), out);
        EXPECT_EQ(read.found, c.found);
        EXPECT_EQ(read.reason, c.reason);
        EXPECT_EQ(out, c.found == AtomicFile::Found::Read ? "bytes" : "");
        EXPECT_EQ(AtomicFile::probe(tmp.file(c.name)).found, c.found);
        const bool written = AtomicFile::write(tmp.file(c.name), "new");
        EXPECT_EQ(written, c.found != AtomicFile::Found::Unreadable);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(tmp.file("fifo")));
    EXPECT_TRUE(std::filesystem::is_directory(tmp.file("folder")));
}
