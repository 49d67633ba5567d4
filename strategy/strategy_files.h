#pragma once
// The per-account strategies file and the per-strategy run-log files.
//
//   strategies/strategies_<account>.bin   a container of named texts (one entry,
//                                          "strategies", holds the strategies JSON)
//   strategies/logs/<account>_<title part>_log.bin   records: u32 length + line bytes
//
// A file is plain for a testnet account and scrambled with XorData and ScrambleKey()
// for every other account (also for a name that is in no account list): the container
// as a whole, each log record on its own from the key's first byte. Account names reach
// a path only after IsSafeAccountName; titles are reduced to a safe file-name part that
// is different for different titles. Files are created with mode 0600, the folders with
// mode 0700; the strategies file is replaced atomically.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Container layout, little-endian: u32 entry count, then per entry u8 name length, the
// name, u32 text length, the text. Entries are written in byte order of their names.
namespace StrategyContainer {

enum class Status { Complete, Damaged };

struct Contents {
    std::map<std::string, std::string> entries; // what could be read
    Status status = Status::Complete;
};

// Names must be 1..255 bytes and texts below 4 GiB; false (nothing encoded) otherwise.
bool encode(const std::map<std::string, std::string>& entries, std::string& out);
// Reads entries until the bytes end or an entry does not fit in what is left.
Contents decode(std::string_view bytes);

} // namespace StrategyContainer

// Longest run-log record: a longer line is cut (on a UTF-8 boundary) when written,
// since the reader stops at a longer record.
inline constexpr uint32_t kMaxLogRecordBytes = 1u << 20;

class StrategyFiles {
public:
    // Whether an account's files are written plain (a testnet account).
    using PlainRule = std::function<bool(const std::string& account)>;

    // data_dir ends in "/" (or is empty: relative to the working directory).
    StrategyFiles(std::string data_dir, std::string key, PlainRule is_plain);

    // The process-wide instance: GetExeDirectory(), ScrambleKey() and the testnet
    // flags of the accounts cache.
    static StrategyFiles& global();

    // Paths; "" when the account name fails IsSafeAccountName or a name is empty.
    std::string strategies_path(const std::string& account) const;
    std::string log_path(const std::string& account, const std::string& title) const;

    enum class ReadStatus { Missing, Complete, Damaged };
    struct TextRead {
        std::string text;
        ReadStatus status = ReadStatus::Missing; // Missing: no file, or 4 bytes or fewer
    };

    // One named entry; the other entries of the file are kept as they are.
    bool save_entry(const std::string& account, const std::string& name, const std::string& text);
    TextRead load_entry(const std::string& account, const std::string& name) const;

    // The whole file holding exactly one entry "strategies" with `text`.
    bool save_strategies(const std::string& account, const std::string& text);
    TextRead load_strategies(const std::string& account) const { return load_entry(account, "strategies"); }

    // Keeps a copy of the strategies file beside it ("<file>.damaged-<UTC time>") so a
    // later save cannot overwrite what could not be read. Returns the copy's path.
    std::string keep_damaged_copy(const std::string& account) const;

    struct LogRead {
        std::vector<std::string> records; // oldest first
        bool damaged = false;             // bytes after the last readable record
    };
    bool append_log(const std::string& account, const std::string& title, std::string_view line);
    // A log whose end is damaged (a cut or oversized record) hides every line appended
    // after it. This keeps a copy of the file ("<file>.damaged-<UTC time>") and cuts the
    // log back to its readable records. Returns the copy's path; "" when nothing was done.
    std::string repair_log(const std::string& account, const std::string& title);
    LogRead load_log(const std::string& account, const std::string& title) const;
    // Never replaces an existing log of the new title.
    bool rename_log(const std::string& account, const std::string& old_title, const std::string& new_title);
    bool delete_log(const std::string& account, const std::string& title);

private:
    bool plain(const std::string& account) const;
    std::string legacy_log_path(const std::string& account, const std::string& title) const;
    bool ensure_folders() const;

    std::string dir_;
    std::string key_;
    PlainRule is_plain_;
    // Serialises appends, renames, deletes and the legacy-name migration of run logs
    // (the UI thread and the execution thread both append). A leaf lock: nothing else is
    // taken and nothing is called out while it is held.
    mutable std::mutex log_mutex_;
    // Serialises writers of the strategies file (its temporary file is shared). Leaf lock.
    std::mutex file_mutex_;
};

// The file-name part of a strategy title: the title itself when it is a safe, plain
// name (no blank, "/", ":", "\", "_", "~", control byte, "..", leading "." and not too
// long); otherwise the title with those bytes turned into "_" followed by "~" and a
// 16-digit hash of the whole title, so different titles never share a file.
std::string log_title_part(std::string_view title);

// The testnet rule on the process-wide accounts cache (loads data.bin when the cache is
// not valid yet). Names in no account are not plain.
bool IsPlainStrategyAccount(const std::string& account);

// The persistence functions the rest of the system calls (StrategyFiles::global()).
void SaveAllStrategiesEncrypted(const std::string& account, const std::string& text);
std::string LoadAllStrategiesEncrypted(const std::string& account);
void SaveStrategiesEncrypted(const std::string& account, const std::string& name, const std::string& text);
std::string LoadStrategiesEncrypted(const std::string& account, const std::string& name);
std::string get_log_path(const std::string& account, const std::string& title);
void AppendToStrategyLog(const std::string& account, const std::string& title, const std::string& line);
std::vector<std::string> LoadStrategyLog(const std::string& account, const std::string& title);
void RenameStrategyLog(const std::string& account, const std::string& old_title, const std::string& new_title);
void DeleteStrategyLog(const std::string& account, const std::string& title);
