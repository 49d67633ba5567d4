#pragma once
// The per-account strategies file and the per-strategy run-log files.
//
//   strategies/strategies_<account>.bin   a container of named texts (one entry,
//                                          "strategies", holds the strategies JSON)
//   strategies/logs/<account>_<title part>_log.bin   records: u32 length + line bytes
//
// A file is plain for a testnet account and scrambled with XorData and ScrambleKey()
// for every other account (also for a name that is in no account list): the container
// as a whole, each log record on its own from the key's first byte. An account never
// reads or writes a strategies file of the other kind (one an earlier account of its name
// wrote, live where it is paper or the reverse): that file and its run logs stay as they
// are, and the account keeps its own files beside them, named as above with ".paper" or
// ".live" after them (strategies_<account>.bin.paper, ..._log.bin.paper), for as long as
// those are there. Account names reach
// a path only after IsSafeAccountName; titles are reduced to a safe file-name part that
// is different for different titles. Files are created with mode 0600, the folders with
// mode 0700; the strategies file is replaced atomically.
#include "strategy/run_log_file.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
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
    std::string problem; // Damaged: what is wrong, in words
};

// Names must be 1..255 bytes and texts below 4 GiB; false (nothing encoded) otherwise.
bool encode(const std::map<std::string, std::string>& entries, std::string& out);
// Reads entries until the bytes end. An entry whose text runs past the end of the
// file (a file cut short) keeps what is there of its text, and the reading ends.
Contents decode(std::string_view bytes);

} // namespace StrategyContainer

// Longest run-log record: a longer line is cut (on a UTF-8 boundary) when written,
// since the reader stops at a longer record.
inline constexpr uint32_t kMaxLogRecordBytes = 1u << 20;
// A run log past kLogRotateBytes is split: its newest records (at most
// kLogKeepRecords, at most kLogKeepBytes unless the newest record alone is longer,
// from the start of a tick block where one is among them) stay, the older part is
// kept beside it under RunLogFile::older_part_path and never deleted.
inline constexpr uint64_t kLogRotateBytes = 16u << 20;
inline constexpr uint64_t kLogKeepBytes = 1u << 20;
inline constexpr size_t kLogKeepRecords = 500;

class StrategyFiles {
public:
    // Whether an account's files are written plain (a testnet account).
    using PlainRule = std::function<bool(const std::string& account)>;

    // data_dir ends in "/" (or is empty: relative to the working directory).
    StrategyFiles(std::string data_dir, std::string key, PlainRule is_plain);

    // The process-wide instance: GetExeDirectory(), ScrambleKey() and the testnet
    // flags of the accounts cache.
    static StrategyFiles& global();

    // The account's own paths (beside a file of the other kind, see above); "" when the
    // account name fails IsSafeAccountName or a name is empty.
    std::string strategies_path(const std::string& account) const;
    std::string log_path(const std::string& account, const std::string& title) const;

    // Missing: no file there, or 4 bytes or fewer. Unreadable: a file is there that
    // cannot be read (`reason` says why); nothing may be saved over it. Damaged: the
    // container does not read whole, or lacks the entry asked for.
    enum class ReadStatus { Missing, Complete, Damaged, Unreadable };
    struct TextRead {
        std::string text;
        ReadStatus status = ReadStatus::Missing;
        std::string reason; // Unreadable: why, in words; Damaged: what is wrong with the container
        std::string path;   // the file read
        // A strategies file of the other kind of account, at the path this account's would
        // have: left as it is (this account's own files are beside it). "" when none.
        std::string other_kind_file;
        bool other_kind_live = false; // that file is a live account's (else a paper one's)
    };

    // One named entry; the other entries of the file are kept as they are (a file that
    // cannot be read is not written).
    bool save_entry(const std::string& account, const std::string& name, const std::string& text);
    TextRead load_entry(const std::string& account, const std::string& name) const;

    // The whole file holding exactly one entry "strategies" with `text`. A file another
    // program changed since this object last read or wrote it is first kept beside it
    // ("<file>.changed-<UTC time>", said by take_notices, with whether the save then
    // went ahead); without that copy nothing is written (false, errno EEXIST). A data
    // folder this copy no longer holds is neither compared nor written (errno ESTALE).
    bool save_strategies(const std::string& account, const std::string& text);
    // The entry "strategies". When the container is damaged or names no such entry, the
    // text is taken from where this program writes it: from the start every strategies
    // text has to the file's end (else the one entry there is); `reason` says so.
    TextRead load_strategies(const std::string& account) const;
    // What saves said since the last call (a changed file kept aside), oldest first.
    std::vector<std::string> take_notices();

    // Keeps a copy of the strategies file beside it ("<file>.damaged-<UTC time>") so a
    // later save cannot overwrite what could not be read; an earlier copy of the same
    // bytes is named instead of writing another. Returns the copy's path.
    std::string keep_damaged_copy(const std::string& account) const;
    // For damage every save writes back as the file held it (`damage`: per item, the
    // forms the bytes of the strategies text that hold it may take): names a copy kept
    // earlier that holds every item in one of its forms (`earlier` true), else keeps one
    // as keep_damaged_copy does. "" when none is kept.
    std::string keep_damaged_copy(const std::string& account, const std::vector<std::vector<std::string>>& damage,
                                  bool& earlier) const;

    struct LogRead {
        std::vector<std::string> records; // oldest first
        bool damaged = false;             // bytes after the last readable record
    };
    bool append_log(const std::string& account, const std::string& title, std::string_view line);
    LogRead load_log(const std::string& account, const std::string& title) const;
    // The newest records of a log, read in bounded memory whatever the file's size;
    // the one read a load makes. On the way a log past the size limit is split (as
    // rotate_log), and a damaged one (a cut or oversized record hides every line
    // appended after it) is renamed whole to "<file>.damaged-<UTC time>" while its
    // readable records, the newest ones a split would keep when they are past the
    // limit, are written anew in its place; so the next read costs little. Stops
    // early (with what it has) once `stop` is requested.
    struct LogTail {
        std::vector<std::string> records; // the newest ones, oldest first, each cut
        uint64_t appends = 0;             // log_appends() when they were read
        bool damaged = false;             // a record could not be read
        std::string unreadable;           // the log is there but cannot be read: why
        std::string damaged_copy;         // where the damaged log went ("" when it stayed)
        std::string older_part;           // where the split-off older part went, or ""
    };
    LogTail read_log_tail(const std::string& account, const std::string& title, size_t records,
                          size_t max_line_bytes, std::stop_token stop = {});
    // How many records this object has appended to the log so far (in memory).
    uint64_t log_appends(const std::string& account, const std::string& title) const;
    // Splits the log when it is past the size limit; the older part's path, or "".
    std::string rotate_log(const std::string& account, const std::string& title);
    // Tests use small limits; the defaults are the constants above.
    void set_log_limits(uint64_t rotate_bytes, uint64_t keep_bytes);
    // Moves the log of `old_title` (none when it is "") to the name of `new_title`'s. A log
    // that already has that name (a strategy's of that title, or one left by a strategy
    // gone) is never replaced, nor taken over by a strategy that has no log to move:
    // `refusal` says why, and the caller keeps the old title.
    struct LogMove {
        bool moved = false;
        std::string refusal; // "" when the new title may be taken
    };
    LogMove move_log(const std::string& account, const std::string& old_title, const std::string& new_title);
    // move_log; true when a log was moved.
    bool rename_log(const std::string& account, const std::string& old_title, const std::string& new_title);
    bool delete_log(const std::string& account, const std::string& title);

private:
    // What a file at a path was when this object last read or wrote it.
    struct FileStamp {
        bool exists = false;
        uint64_t dev = 0, ino = 0, size = 0;
        int64_t mtime_ns = 0;
        uint64_t bytes = 0; // the bytes read or written, and their hash
        uint64_t hash = 0;
    };
    static FileStamp stamp_of(const std::string& path);
    void remember_stamp(const std::string& path, FileStamp stamp, std::string_view bytes) const;
    // Before a save replaces the file: when it is not what was last read or written here,
    // keeps it aside (`copy`: where); false, said, when no copy could be kept. file_mutex_
    // held.
    bool keep_if_changed_elsewhere(const std::string& path, std::string& copy);
    static std::string changed_elsewhere_text(const std::string& path);
    // Says a notice on standard error and keeps it for take_notices.
    void say(const std::string& notice);
    // Writes the container bytes and remembers them. file_mutex_ held.
    bool write_strategies_file(const std::string& path, std::string_view bytes);
    // Reads and decodes the strategies file (unscrambled into `bytes`); the status and
    // the container's problem, and remembers what was read.
    TextRead read_container(const std::string& account, StrategyContainer::Contents& contents,
                            std::string& bytes) const;
    bool plain(const std::string& account) const;
    // Where an account's files are: its files' own names, or, beside a strategies file of
    // the other kind, those names with ".paper" or ".live" after them.
    struct Place {
        std::string suffix;          // "" or ".paper" / ".live"
        std::string other_kind_file; // the file of the other kind left as it is, or ""
    };
    Place place_of(const std::string& account) const;
    // The path a strategies file of this account would have without another kind's there.
    std::string common_strategies_path(const std::string& account) const;
    std::string legacy_log_path(const std::string& account, const std::string& title) const;
    bool ensure_folders() const;
    // Moves a log written under the old file-name rule to `path` once. log_mutex_ held.
    void adopt_legacy_log_locked(const std::string& legacy, const std::string& path) const;
    // Where a split of the walked log would leave the newer part; 0: no split.
    uint64_t rotation_split(const std::string& path, bool scrambled, const RunLogFile::Walk& walk) const;
    std::string rotate_walked(const std::string& path, bool scrambled, const RunLogFile::Walk& walk);
    // See read_log_tail. upkeep_mutex_ held, log_mutex_ not: the copy is made without it.
    std::string keep_damaged_log(const std::string& path, bool scrambled, const RunLogFile::Walk& walk,
                                 std::stop_token stop);

    std::string dir_;
    std::string key_;
    PlainRule is_plain_;
    // Serialises appends, renames, deletes and the legacy-name migration of run logs
    // (the UI thread and the execution thread both append). A leaf lock: nothing else is
    // taken and nothing is called out while it is held.
    mutable std::mutex log_mutex_;
    std::map<std::string, uint64_t> appends_; // guarded by log_mutex_; per log path
    // Held by a tail read or a split for its whole walk, so no split changes a file
    // another walk is reading; taken before log_mutex_. Appends only try it (a split
    // they would start waits for a later append).
    std::mutex upkeep_mutex_;
    uint64_t rotate_bytes_ = kLogRotateBytes; // set before use
    uint64_t keep_bytes_ = kLogKeepBytes;     // set before use
    // Serialises writers of the strategies file (its temporary file is shared). Taken
    // before stamps_mutex_.
    std::mutex file_mutex_;
    // A leaf lock over what was last read or written at each strategies file (by path)
    // and the notices of saves not yet taken.
    mutable std::mutex stamps_mutex_;
    mutable std::map<std::string, FileStamp> stamps_; // guarded by stamps_mutex_
    std::vector<std::string> notices_;                // guarded by stamps_mutex_
    // A leaf lock over where each account's files are (by account and kind, plain true),
    // found once and again at each load of its strategies.
    mutable std::mutex places_mutex_;
    mutable std::map<std::pair<std::string, bool>, Place> places_; // guarded by places_mutex_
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
