/*
 * Reads and writes the accounts file, in which each account is a fixed run of text lines: a
 * version line "3", the name, key, secret and testnet flag, then the view settings. The whole text
 * is XOR-scrambled with a key when any account is live. Reading unscrambles it unless the bytes
 * already start like plain text; AccountsParser then walks the records, turning each damaged line
 * into a note and marking the result incomplete instead of failing. An AccountsCache holds the
 * list read once, the damage found and, when no copy could be kept, a damaged file's original
 * bytes. A save normalizes the list into the cache, checks that the text reads back the same,
 * keeps any damaged original aside, and only then writes. file_mtx orders damage keeping against
 * saves, and mtx guards the cached fields.
 */
#include "core/accounts.h"

#include "core/atomic_file.h"
#include "core/damaged_file.h"
#include "core/symbol_check.h"
#include "core/text_reader.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Example: "a..b" passes; "../x" fails on its leading dot; "a/../b" fails on its slash. Bytes
// below 0x20 and DEL are refused as well.
bool IsSafeAccountName(std::string_view name)
{
    // A leading '.' would hide the file or name "." / ".."; without a path
    // separator a ".." inside a name cannot leave the folder.
    if (name.empty() || name.front() == '.')
        return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// ---- Scrambling -------------------------------------------------------------

void XorData(std::string& data, std::string_view key)
{
    // An empty key leaves the data as it is; the modulo below would otherwise divide by zero.
    if (key.empty())
        return;
    // XOR undoes itself, so this one call both scrambles and unscrambles. With a 4-byte key, byte
    // 5 is combined with key[1].
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(data[i] ^ key[i % key.size()]);
}

const std::string& ScrambleKey()
{
    // The lambda runs once, on the first call, and static initialization is thread-safe. The
    // environment is read only then, and an unset or empty variable falls back to the default key.
    static const std::string key = [] {
        const char* env = std::getenv("ZELKMAR_SCRAMBLE_KEY");
        return std::string(env && *env ? std::string_view(env) : kDefaultScrambleKey);
    }();
    return key;
}

// ---- data.bin format ----------------------------------------------------------

namespace {

constexpr std::string_view kDefaultSymbol = "BTCUSDT";
constexpr std::string_view kDefaultInterval = "15m";


// Every field takes exactly one line, which is what lets the reader count its way through a
// record.
void append_line(std::string& out, std::string_view field)
{
    out += one_line(field);
    out += '\n';
}

// The %f form keeps six decimals, so 0.0123456 is written as 0.012346 and 1e-7 as 0.000000. The
// 512 bytes hold the roughly 300 digits that %f gives for a value near 1e300.
std::string step_text(double step)
{
    char buf[512];
    // "nan" or "inf" could not be read back and would end the parsing of the file.
    std::snprintf(buf, sizeof buf, "%f", std::isfinite(step) ? step : 0.0);
    return buf;
}

// Notes name a record by its place in the file, never by a value from it: in a
// damaged file any line may hold another record's key or secret.
std::string record_label(size_t index) { return "record " + std::to_string(index + 1); }

// The symbol check on every symbol and interval of an account.
void check_symbols(Account& a, const std::string& label, std::vector<std::string>* notes)
{
    auto note = [&](const std::string& text) {
        if (notes)
            notes->push_back(label + ": " + text);
    };
    if (!SymbolCheck::is_valid_symbol(a.symbol)) {
        note("the symbol is not valid; using " + std::string(kDefaultSymbol));
        a.symbol = kDefaultSymbol;
    }
    if (!SymbolCheck::is_valid_interval(a.interval)) {
        note("the interval is not valid; using " + std::string(kDefaultInterval));
        a.interval = kDefaultInterval;
    }
    if (std::erase_if(a.watch_list, [](const std::string& s) { return !SymbolCheck::is_valid_symbol(s); }) > 0)
        note("watch-list symbols that are not valid were dropped");
    if (std::erase_if(a.grouping_steps, [](const auto& e) { return !SymbolCheck::is_valid_symbol(e.first); }) > 0)
        note("grouping steps of symbols that are not valid were dropped");
}

// Reads the records of data.bin line by line. Every line of a record is fixed by
// the format, so a damaged line costs only its own members.
class AccountsParser {
public:
    // in_ hands out the lines of the same text; text_ is kept only for the check of its last byte.
    explicit AccountsParser(std::string_view text) : text_(text), in_(text) {}

    AccountsReadResult run()
    {
        // A missing final line feed is noted, but the records are still read.
        if (!text_.empty() && text_.back() != '\n')
            damage("the file does not end with a line feed (cut short?)");
        std::string line;
        while (in_.line(line)) {
            // The last line feed leaves no line; an empty line at the very end also
            // ends the list. Elsewhere an empty line is the empty name of a version 1 record.
            if (line.empty() && in_.at_end())
                break;
            // A record with no version line is version 1, and its first line is its name; for
            // versions 2 and 3 the name follows the version line.
            int version = 1;
            if (line == "2" || line == "3") {
                version = line[0] - '0';
                if (!in_.line(line)) {
                    damage("a record ends after its version line");
                    break;
                }
            }
            if (!read_record(version, line))
                break;
        }
        return std::move(result_);
    }

private:
    // False when the parsing cannot go on after this record.
    bool read_record(int version, const std::string& name)
    {
        // Labels count only the records pushed so far, so the note for the third record read says
        // "record 3".
        const std::string label = record_label(result_.accounts.size());
        Account a;
        a.name = name;
        std::string testnet;
        if (!in_.line(a.api_key) || !in_.line(a.api_secret)) {
            damage(label + " is cut short before its keys; dropped");
            return false;
        }
        // For version 1 a missing flag leaves testnet empty, so a cut-short record also takes the
        // branch below and stops the parsing without being pushed.
        const bool has_flag = in_.line(testnet);
        if (version == 1 && testnet != "0" && testnet != "1") {
            // No file of this program has such a record: these bytes are not accounts.
            damage("the file holds no readable records here (another scramble key?)");
            return false;
        }
        // Any flag other than "1" makes the account live.
        a.testnet = testnet == "1";
        bool go_on = has_flag;
        if (!has_flag)
            damage(label + " is cut short");
        else if (testnet != "0" && testnet != "1")
            damage(label + ": the testnet line is not 0 or 1");
        // Version 1 records skip the view settings and keep Account's defaults; a cut-short record
        // of version 2 or 3 is pushed with what it has, and the parsing then stops.
        if (go_on && version >= 2)
            go_on = read_view_settings(a, version, label);
        // A replaced symbol or interval counts as damage, so the result is marked incomplete even
        // when every line read.
        const size_t notes_before = result_.notes.size();
        check_symbols(a, label, &result_.notes);
        if (result_.notes.size() > notes_before)
            result_.complete = false;
        // The record is pushed even when go_on is false, so the members read before the damage are
        // kept.
        result_.accounts.push_back(std::move(a));
        return go_on;
    }

    bool read_view_settings(Account& a, int version, const std::string& label)
    {
        std::string line;
        // Symbol and interval are taken as read here; check_symbols replaces any that are not
        // valid.
        if (!next(a.symbol, label) || !next(a.interval, label))
            return false;

        int count = 0;
        if (!next(line, label))
            return false;
        // The count is bounded by kMaxWatchListSymbols. Without a readable count the number of
        // lines that follow is unknown, so the rest of the file cannot be lined up.
        if (!count_on_line(line, count, kMaxWatchListSymbols)) {
            damage(label + ": the watch-list count cannot be read; the rest of the file is not read");
            return false;
        }
        a.watch_list.clear();
        for (int i = 0; i < count; ++i) {
            if (!next(line, label))
                return false;
            // An empty line still uses up one of the count's lines but adds no symbol.
            if (!line.empty())
                a.watch_list.push_back(line);
        }

        int barman = 0, level = 0;
        if (!next(line, label))
            return false;
        // A line of numbers that cannot be read keeps the defaults, and the parsing goes on, since
        // that line's place is fixed either way.
        if (numbers_on_line(line, label, "view flag and log level", barman, level)) {
            a.barman_view = barman != 0;
            a.prism_log_level = level;
        }
        int run = 0, stop = 0, cancel = 0;
        if (!next(line, label))
            return false;
        if (numbers_on_line(line, label, "confirmation flags", run, stop, cancel)) {
            a.dont_ask_run = run != 0;
            a.dont_ask_stop = stop != 0;
            a.dont_ask_cancel = cancel != 0;
        }

        if (!next(line, label))
            return false;
        if (!count_on_line(line, count, kMaxGroupingSteps)) {
            damage(label + ": the grouping-step count cannot be read; the rest of the file is not read");
            return false;
        }
        a.grouping_steps.clear();
        for (int i = 0; i < count; ++i) {
            if (!next(line, label))
                return false;
            TextReader pair(line);
            std::string symbol;
            double step = 0.0;
            // "BTCUSDT 0.010000" is read; a third word on the line drops the whole pair.
            if (pair.word(symbol) && pair.number(step) && rest_is_blank(pair))
                a.grouping_steps[symbol] = step;
            else
                damage(label + ": a grouping step cannot be read; dropped");
        }
        // A version 2 record ends here, and its filters keep their defaults.
        if (version < 3)
            return true;

        // tf and dir are reused for the run filters below; they are assigned to the account only
        // when a whole line reads.
        int tf = 0, dir = 0, status = 0;
        if (!next(a.prism_asset_filter, label) || !next(line, label))
            return false;
        if (numbers_on_line(line, label, "signal filters", tf, dir, status)) {
            a.prism_tf_filter = tf;
            a.prism_dir_filter = dir;
            a.prism_status_filter = status;
        }
        if (!next(a.barman_asset_filter, label) || !next(line, label))
            return false;
        if (numbers_on_line(line, label, "run filters", tf, dir)) {
            a.barman_tf_filter = tf;
            a.barman_dir_filter = dir;
        }
        return true;
    }

    bool next(std::string& line, const std::string& label)
    {
        if (in_.line(line))
            return true;
        damage(label + " is cut short");
        return false;
    }

    // True only when no further word follows on the line.
    static bool rest_is_blank(TextReader& r)
    {
        std::string extra;
        return !r.word(extra) && extra.empty();
    }

    static bool count_on_line(const std::string& line, int& count, int bound)
    {
        TextReader r(line);
        return r.count(count, bound) && rest_is_blank(r);
    }

    // The fold reads the values left to right and stops at the first one that fails.
    template <class... Ints>
    bool numbers_on_line(const std::string& line, const std::string& label, const char* what, Ints&... values)
    {
        TextReader r(line);
        if ((r.number(values) && ...) && rest_is_blank(r))
            return true;
        damage(label + ": the " + std::string(what) + " cannot be read; defaults used");
        return false;
    }

    // Every note also marks the result incomplete, which is what makes the loader keep the damaged
    // bytes aside.
    void damage(std::string note)
    {
        result_.complete = false;
        result_.notes.push_back(std::move(note));
    }

    std::string_view text_;
    TextReader in_;
    AccountsReadResult result_;
};

} // namespace

// Always writes version 3, in exactly the order read_view_settings reads. A testnet account writes
// empty key and secret lines.
std::string AccountsToText(const std::vector<Account>& accounts)
{
    std::string out;
    for (const Account& a : accounts) {
        append_line(out, "3");
        append_line(out, a.name);
        append_line(out, a.testnet ? std::string_view() : std::string_view(a.api_key));
        append_line(out, a.testnet ? std::string_view() : std::string_view(a.api_secret));
        append_line(out, a.testnet ? "1" : "0");
        append_line(out, a.symbol);
        append_line(out, a.interval);
        append_line(out, std::to_string(a.watch_list.size()));
        for (const std::string& s : a.watch_list)
            append_line(out, s);
        append_line(out, std::string(a.barman_view ? "1" : "0") + " " + std::to_string(a.prism_log_level));
        append_line(out, std::string(a.dont_ask_run ? "1" : "0") + " " + (a.dont_ask_stop ? "1" : "0") + " " +
                             (a.dont_ask_cancel ? "1" : "0"));
        append_line(out, std::to_string(a.grouping_steps.size()));
        for (const auto& [symbol, step] : a.grouping_steps)
            append_line(out, symbol + " " + step_text(step));
        append_line(out, a.prism_asset_filter);
        append_line(out, std::to_string(a.prism_tf_filter) + " " + std::to_string(a.prism_dir_filter) + " " +
                             std::to_string(a.prism_status_filter));
        append_line(out, a.barman_asset_filter);
        append_line(out, std::to_string(a.barman_tf_filter) + " " + std::to_string(a.barman_dir_filter));
    }
    return out;
}

AccountsReadResult ReadAccountsText(std::string_view text) { return AccountsParser(text).run(); }

std::vector<Account> AccountsFromText(std::string_view text) { return ReadAccountsText(text).accounts; }

// Unscrambled text opens with "2\n" or "3\n". This lets a file saved without scrambling, such as
// one with only testnet accounts, skip the XOR.
bool LooksLikePlainAccountsFile(std::string_view bytes)
{
    return bytes.size() >= 2 && (bytes[0] == '2' || bytes[0] == '3') && bytes[1] == '\n';
}

// At least one live account scrambles the whole text; a list of only testnet accounts is written
// as plain text.
std::string EncodeAccountsFile(const std::vector<Account>& accounts, std::string_view key)
{
    std::string text = AccountsToText(accounts);
    for (const Account& a : accounts) {
        if (!a.testnet) {
            XorData(text, key);
            break;
        }
    }
    return text;
}

// The bytes are taken by value, so they can be unscrambled in place.
AccountsReadResult ReadAccountsFile(std::string bytes, std::string_view key)
{
    if (!LooksLikePlainAccountsFile(bytes))
        XorData(bytes, key);
    return ReadAccountsText(bytes);
}

std::vector<Account> DecodeAccountsFile(std::string bytes, std::string_view key)
{
    return ReadAccountsFile(std::move(bytes), key).accounts;
}

// The accounts must compare equal and no line may need a note: a symbol that check_symbols would
// replace fails the check.
bool AccountsTextReadsBackAs(std::string_view text, const std::vector<Account>& list)
{
    const AccountsReadResult back = ReadAccountsText(text);
    return back.complete && back.accounts == list;
}

// Brings the account into the form its text reads back as, so that the read-back check in a save
// passes for data that is valid.
void NormalizeAccountForFile(Account& a, const std::string& label, std::vector<std::string>* notes)
{
    for (std::string* field : {&a.name, &a.api_key, &a.api_secret, &a.symbol, &a.interval, &a.prism_asset_filter,
                               &a.barman_asset_filter})
        *field = one_line(*field);
    for (std::string& s : a.watch_list)
        s = one_line(s);
    if (a.testnet) {
        a.api_key.clear();
        a.api_secret.clear();
    }
    // Each step is rounded the way step_text writes it: 0.0123456 becomes 0.012346.
    for (auto& [symbol, step] : a.grouping_steps)
        step = std::strtod(step_text(step).c_str(), nullptr);
    std::erase_if(a.watch_list, [](const std::string& s) { return s.empty(); }); // the reader skips empty lines
    // The map is rebuilt because one_line may change a symbol; two symbols that become the same
    // keep the later step in map order.
    std::map<std::string, double> steps;
    for (auto& [symbol, step] : a.grouping_steps)
        steps[one_line(symbol)] = step;
    a.grouping_steps = std::move(steps);
    check_symbols(a, label, notes);
}

// ---- The accounts cache -------------------------------------------------------

constinit AccountsCache g_accounts{};
// These references alias the members of g_accounts, so code using the older names sees the same
// list, flag and mutex.
constinit std::vector<Account>& g_accounts_cache = g_accounts.list;
constinit bool& g_accounts_cache_valid = g_accounts.valid;
constinit std::mutex& g_accounts_cache_mtx = g_accounts.mtx;

namespace {

// Ids start at 1 because 0 marks an account that has none yet.
constinit std::atomic<uint64_t> g_next_run_id{1};

// Every account gets a run id; a copy of an account (same id twice) gets a new one.
void give_run_ids(std::vector<Account>& list)
{
    // Each account is compared with every account before it. Example: ids {5, 5, 0} keep the first
    // 5, and the second and third accounts take fresh ids.
    for (size_t i = 0; i < list.size(); ++i) {
        uint64_t& id = list[i].run_id.value;
        bool repeated = false;
        for (size_t j = 0; j < i && !repeated; ++j)
            repeated = list[j].run_id.value == id;
        if (id == 0 || repeated)
            id = g_next_run_id.fetch_add(1, std::memory_order_relaxed);
    }
}

void report(const std::string& path, const std::string& text)
{
    std::fprintf(stderr, "zelkmar: %s: %s\n", path.c_str(), text.c_str());
}

// The bytes of a damaged file go aside before the file is written over. Returns
// the copy's path, or "" when none could be written.
std::string keep_damaged_original(const std::string& path, const std::string& bytes)
{
    const std::string copy = DamagedFile::keep_copy_once(path, bytes);
    if (copy.empty())
        report(path, "the damaged file's original bytes could not be kept aside; the file is not written");
    else
        report(path, "the damaged file's original bytes are kept in " + copy);
    return copy;
}

// Kept at once, so the window can name the copy; the file itself stays until a
// save (a file of another scramble key reads again once that key is set). Two
// readers of one damaged file keep one copy and say it once.
void keep_damage_once(AccountsCache& cache, const std::string& path, const AccountsReadResult& read,
                      const std::string& bytes)
{
    // file_mtx is taken before mtx, the same order SaveAccountsCached uses.
    std::lock_guard file_lock(cache.file_mtx);
    {
        std::lock_guard lock(cache.mtx);
        // Once a load or save has filled the cache, or the damage is already recorded, nothing is
        // reported again.
        if (cache.valid || cache.damage.damaged)
            return;
    }
    for (const std::string& note : read.notes)
        report(path, note);
    report(path, "did not read cleanly; " + std::to_string(read.accounts.size()) + " account(s) read");
    const std::string copy = keep_damaged_original(path, bytes);
    std::lock_guard lock(cache.mtx);
    // The damage record holds the count of accounts read and the copy's path. When no copy was
    // written, the bytes stay in memory, and the next save must keep them before it writes.
    cache.damage = {true, read.accounts.size(), copy, {}};
    if (copy.empty())
        cache.damaged_original = bytes;
}

// Records whether the file could be read; a file that cannot be read is said once.
void note_unreadable(AccountsCache& cache, const std::string& path, const AtomicFile::ReadOutcome& outcome)
{
    // A readable file gives an empty reason. Comparing with the stored reason reports each new
    // reason once and clears it quietly when the file reads again.
    const std::string reason = outcome.unreadable() ? outcome.reason : std::string();
    {
        std::lock_guard lock(cache.mtx);
        if (cache.damage.unreadable == reason)
            return;
        cache.damage.unreadable = reason;
    }
    if (!reason.empty())
        report(path, AtomicFile::cannot_read_text(outcome) + "; no account is read from it and nothing is saved over it");
}

} // namespace

std::vector<Account> LoadAccountsCached(AccountsCache& cache, const std::string& path, std::string_view key)
{
    {
        std::lock_guard lock(cache.mtx);
        // Once a list is cached, the file is not read again.
        if (cache.valid)
            return cache.list;
    }
    std::string bytes;
    const AtomicFile::ReadOutcome outcome = AtomicFile::read_file(path, bytes);
    note_unreadable(cache, path, outcome);
    // An unreadable or empty file returns no accounts and leaves the cache unset, so the next call
    // reads the file again.
    if (!outcome.read() || bytes.empty())
        return {};
    AccountsReadResult read = ReadAccountsFile(bytes, key);
    give_run_ids(read.accounts);
    if (!read.complete)
        keep_damage_once(cache, path, read, bytes);
    std::lock_guard lock(cache.mtx);
    // A save that finished while the file was being read holds the newer list.
    if (cache.valid)
        return cache.list;
    cache.list = read.accounts;
    cache.valid = true;
    return read.accounts;
}

AccountsFileDamage AccountsDamageOf(AccountsCache& cache)
{
    std::lock_guard lock(cache.mtx);
    return cache.damage;
}

bool SaveAccountsCached(AccountsCache& cache, const std::vector<Account>& list, const std::string& path,
                        std::string_view key)
{
    std::lock_guard file_lock(cache.file_mtx);
    // The accounts it holds would be lost: the list stays as it was, and is not written.
    const AtomicFile::ReadOutcome there = AtomicFile::probe(path);
    note_unreadable(cache, path, there);
    if (there.unreadable()) {
        // errno carries the read error out to the caller with the false.
        errno = there.error;
        return false;
    }
    std::vector<Account> snapshot;
    std::vector<std::string> notes;
    std::string damaged;
    {
        std::lock_guard lock(cache.mtx);
        // The list passed may be cache.list itself, and then no copy is made.
        if (&list != &cache.list)
            cache.list = list;
        // What the program holds is what the file holds.
        for (size_t i = 0; i < cache.list.size(); ++i)
            NormalizeAccountForFile(cache.list[i], "account " + std::to_string(i + 1), &notes);
        // Normalizing and giving run ids happen on the cache itself, so the program's copy matches
        // the file even when the write below fails.
        give_run_ids(cache.list);
        cache.valid = true;
        snapshot = cache.list;
        damaged = cache.damaged_original;
    }
    for (const std::string& note : notes)
        report(path, note);
    const std::string text = AccountsToText(snapshot);
    // Checked on the plain text, before scrambling.
    if (!AccountsTextReadsBackAs(text, snapshot)) {
        report(path, "not saved: the accounts would not read back as written; the old file is kept");
        return false;
    }
    // The damaged original is set aside before the file is replaced; if no copy can be made the
    // write is refused, so those bytes are not lost.
    if (!damaged.empty()) {
        const std::string copy = keep_damaged_original(path, damaged);
        if (copy.empty())
            return false;
        std::lock_guard lock(cache.mtx);
        cache.damaged_original.clear();
        cache.damage.kept_copy = copy;
    }
    // Mode::Private and write_if_changed are AtomicFile's; the text is scrambled only here, after
    // every check has passed.
    return AtomicFile::write_if_changed(path, EncodeAccountsFile(snapshot, key), AtomicFile::Mode::Private);
}

std::vector<Account> LoadAccountsEncrypted()
{
    return LoadAccountsCached(g_accounts, GetExeDirectory() + "data.bin", ScrambleKey());
}

bool SaveAccountsEncrypted(const std::vector<Account>& list)
{
    return SaveAccountsCached(g_accounts, list, GetExeDirectory() + "data.bin", ScrambleKey());
}

AccountsFileDamage AccountsFileDamageFound() { return AccountsDamageOf(g_accounts); }
