#pragma once
// Exchange accounts, their file "data.bin" and the process-wide accounts cache.
//
// "data.bin" is scrambled with XorData whenever it holds a live account. That is
// obfuscation against a casual look, not encryption: anyone with the program can
// undo it.
#include "core/account_view_settings.h"
#include "core/data_directory.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Tells apart, for the length of one run, accounts that may share a title. It is
// never stored and is not part of an account's value: it never makes two
// otherwise equal accounts differ.
struct AccountRunId {
    uint64_t value = 0; // 0: not given yet (the accounts cache gives one to every account it holds)
    bool operator==(const AccountRunId&) const { return true; }
};

// The view settings (AccountViewSettings) are copied to and from AppState.
struct Account : AccountViewSettings {
    std::string name;       // the account's title; prefix of its per-account files
    std::string api_key;    // never logged or shown outside the accounts window
    std::string api_secret; // never logged or shown outside the accounts window
    bool testnet = false;   // trades only in the local order simulation; its keys are never used

    AccountRunId run_id;

    bool operator==(const Account&) const = default;
};

// Account names become parts of file names. Only names for which this is true may
// be used to build a path: not empty, no leading ".", no "/" or "\", and no
// control characters ("a..b" is fine: without a separator it stays in the folder).
bool IsSafeAccountName(std::string_view name);

// ---- Scrambling -------------------------------------------------------------

// data[i] ^= key[i % key.size()]; nothing when the key is empty. Its own inverse.
void XorData(std::string& data, std::string_view key);

// The built-in scramble key, used when ZELKMAR_SCRAMBLE_KEY is not set.
inline constexpr std::string_view kDefaultScrambleKey = "ZELKMAR_VARNOLUX_KEY_";

// The key of data.bin, the strategy files and the run logs: the environment
// variable ZELKMAR_SCRAMBLE_KEY when set and not empty, read once; else the default.
const std::string& ScrambleKey();

// ---- data.bin format (pure functions) ------------------------------------

// Plain text of version 3 records in list order. A testnet account's key and secret
// are written empty; line breaks inside text fields are dropped.
std::string AccountsToText(const std::vector<Account>& accounts);

// What reading data.bin found.
struct AccountsReadResult {
    std::vector<Account> accounts;
    // True when the text held nothing but whole records as this program writes
    // them. False after any damage: a number or count that could not be read, a
    // record cut short, a symbol or interval that had to be replaced, a missing
    // final line feed, or bytes that are no records at all (another scramble key).
    bool complete = true;
    // One line per damage for standard error; a record is named by its place,
    // never by a value from the file (which may be another record's secret).
    std::vector<std::string> notes;
};

// Parses records of versions 1 to 3 until the text ends. The lines of a record
// are fixed by the format, so a number that cannot be read leaves only the
// members of its own line at their defaults and the reading goes on. A record
// whose key or secret line is missing is dropped and ends the parsing, and so
// does a count that cannot be read or is out of bounds (the lines after it
// cannot be placed), or a version 1 record whose testnet line is neither "0"
// nor "1" (no file of this program has one: the bytes are not records). Every
// symbol and interval passes the symbol check: an invalid symbol or interval
// becomes "BTCUSDT" / "15m", invalid watch-list symbols and grouping-step
// symbols are dropped.
AccountsReadResult ReadAccountsText(std::string_view text);
std::vector<Account> AccountsFromText(std::string_view text);

// True when the file starts with "2\n" or "3\n": such a file is read as it is.
bool LooksLikePlainAccountsFile(std::string_view bytes);

// The bytes of data.bin: scrambled with `key` when any account is a live one.
std::string EncodeAccountsFile(const std::vector<Account>& accounts, std::string_view key);
AccountsReadResult ReadAccountsFile(std::string bytes, std::string_view key);
std::vector<Account> DecodeAccountsFile(std::string bytes, std::string_view key);

// True when the text reads back cleanly as exactly this list (the check before
// every write of data.bin).
bool AccountsTextReadsBackAs(std::string_view text, const std::vector<Account>& list);

// Makes an account what data.bin can hold and give back unchanged: line breaks
// leave the text fields, a testnet account's keys are cleared, grouping steps
// take the value their file text reads back as, and invalid symbols and
// intervals are replaced or dropped as the reader does. Adds a note, starting
// with `label`, for each symbol or interval it had to change.
void NormalizeAccountForFile(Account& account, const std::string& label = "account",
                             std::vector<std::string>* notes = nullptr);

// Counts read from data.bin above these are treated as damage.
inline constexpr int kMaxWatchListSymbols = 10000;
inline constexpr int kMaxGroupingSteps = 10000;

// ---- The accounts cache -------------------------------------------------------

// What reading the file found wrong, for the accounts window to say.
struct AccountsFileDamage {
    bool damaged = false;     // the file did not read cleanly
    size_t accounts_read = 0; // the accounts that could be read from it
    std::string kept_copy;    // where its bytes are kept; "" while no copy could be written
    // The file is there but cannot be read (no permission, an I/O error, a folder in
    // its place): why. Nothing is saved over it while it cannot be read.
    std::string unreadable;
    bool operator==(const AccountsFileDamage&) const = default;
};

// Constant-initialised, so it is usable while other process-wide objects are being
// constructed (the accounts window reads data.bin from its constructor).
struct AccountsCache {
    std::mutex mtx;             // guards list, valid, damaged_original and damage; held only while copying
    std::vector<Account> list;  // guarded by mtx
    bool valid = false;         // guarded by mtx; once true never false again
    // The bytes of a file that did not read cleanly while no copy of them could be
    // written: kept aside before the file is first written. Guarded by mtx.
    std::string damaged_original;
    AccountsFileDamage damage;  // guarded by mtx; what the read found, for this run
    std::mutex file_mtx;        // serialises writers of the file; taken before mtx
};

extern constinit AccountsCache g_accounts;
// The names the rest of the system uses for the global cache's parts.
extern constinit std::vector<Account>& g_accounts_cache;  // guarded by g_accounts_cache_mtx
extern constinit bool& g_accounts_cache_valid;            // guarded by g_accounts_cache_mtx
extern constinit std::mutex& g_accounts_cache_mtx;

// Returns a copy of the cache; while it is not valid, reads the file first (a
// missing, empty or unreadable file gives an empty list and leaves it invalid, so
// the next call reads it again). A file that is there but cannot be read is said
// on standard error once and recorded in the cache's `damage` until it reads.
// A file that does not read cleanly is kept at once as "<path>.damaged-<UTC time>"
// (mode 0600; the file itself stays until the next save), said on standard error
// and recorded in the cache's `damage`; the accounts read from it are kept. When
// no copy can be written, its bytes wait in the cache for the first save.
std::vector<Account> LoadAccountsCached(AccountsCache& cache, const std::string& path, std::string_view key);

// What the read of the file found wrong (nothing when it read cleanly or not yet).
AccountsFileDamage AccountsDamageOf(AccountsCache& cache);

// Makes the list the cache's content (normalised for the file, every account with
// a run id) and writes the file atomically (mode 0600, only when its bytes
// change). Before the first write over a damaged file whose bytes could not be
// kept at the read, they go to "<path>.damaged-<UTC time>" (mode 0600). The text is read back before it is
// written: a list that would not read back as it is, or a damaged original that
// cannot be kept aside, keeps the old file and is reported. Returns whether the
// file now holds the list; on failure the cache still holds the new list, except
// when the file is there but cannot be read: then nothing changes (the cache keeps
// what it held, the file is not written) and `damage` says why.
bool SaveAccountsCached(AccountsCache& cache, const std::vector<Account>& list, const std::string& path,
                        std::string_view key);

// The global cache with GetExeDirectory() + "data.bin" and ScrambleKey().
std::vector<Account> LoadAccountsEncrypted();
bool SaveAccountsEncrypted(const std::vector<Account>& list);
AccountsFileDamage AccountsFileDamageFound();
