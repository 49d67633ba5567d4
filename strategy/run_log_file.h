#pragma once
// Reading and trimming one run-log file (u32 little-endian length + bytes per record)
// in bounded memory, whatever its size: the file is walked record by record in chunks,
// and only the newest records are kept. No locking and no unscrambling here: the
// caller (StrategyFiles) holds its log lock and owns the key.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <stop_token>
#include <string>
#include <vector>

namespace RunLogFile {

struct Span {
    uint64_t offset = 0; // of the record's length field
    uint32_t length = 0; // of its text
};

struct Walk {
    bool opened = false;       // a regular file could be read
    std::string unreadable;    // a file is there that cannot be read: why ("" otherwise)
    uint64_t device = 0;       // the file walked (a rename meanwhile puts another at the path)
    uint64_t inode = 0;
    uint64_t size = 0;         // of the file
    uint64_t readable_end = 0; // end of the last whole, readable record
    uint64_t records = 0;      // how many readable records
    std::deque<Span> newest;   // the newest readable records, oldest first
    bool stopped = false;      // the stop token ended the walk early
};

// Walks `path` (its first `up_to` bytes) and keeps the spans of its newest `keep`
// records. A record longer than `max_record` or one cut by the end ends the readable part.
Walk walk(const std::string& path, size_t keep, uint32_t max_record, uint64_t up_to = UINT64_MAX,
          std::stop_token stop = {});

// The texts of `spans` (from `path`), each cut to its first `max_bytes` bytes. A span
// that can no longer be read gives an empty text.
std::vector<std::string> read_texts(const std::string& path, const std::deque<Span>& spans, size_t max_bytes);

// The readable records of a damaged log, copied into the log's temporary file.
// Dropped unused, the temporary file goes with it.
class ReadablePart {
public:
    ReadablePart() = default;
    ~ReadablePart();
    ReadablePart(ReadablePart&& other) noexcept;
    ReadablePart& operator=(ReadablePart&&) = delete;
    bool copied() const { return fd_ >= 0; }

private:
    friend ReadablePart copy_readable_part(const std::string&, const Walk&, uint64_t, std::stop_token);
    friend std::string keep_damaged_log(const std::string&, ReadablePart&);
    std::string path_;
    int fd_ = -1;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
};

// Copies the walked file's bytes from `from` to its readable end into a new temporary
// file of `path`. Needs no log lock: bytes before the walk's end never change (a log
// is only appended to). Checks `stop` once per chunk; stopped, nothing is copied.
ReadablePart copy_readable_part(const std::string& path, const Walk& walk, uint64_t from,
                                std::stop_token stop = {});

// With the log lock held: the damaged log keeps its bytes whole under a second name
// (DamagedFile::link_aside: no copy, so a sparse or huge log costs no disk) and the
// readable part takes its place. Returns the kept log's name; "" when nothing was
// done (the log is left as it was, say because it was renamed since the walk).
std::string keep_damaged_log(const std::string& path, ReadablePart& part);

// Moves the bytes of `path` before `split` into a new file beside it (its name:
// older_part_path, never replacing one) and leaves `path` holding the bytes from
// `split` on. Safe at any crash point: every record stays in at least one of the two
// files. Returns the older part's path, "" when nothing was done.
std::string split_off_older_part(const std::string& path, uint64_t split);

// "<path>.older-YYYYMMDDTHHMMSSZ" for a UTC time in seconds.
std::string older_part_path(const std::string& path, long long utc_seconds);

} // namespace RunLogFile
