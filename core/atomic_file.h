#pragma once
// The one way every data file is written: the bytes go to "<path>.tmp", are
// flushed to disk, and the temporary file is renamed over the target. A failure
// at any step removes the temporary file and leaves the old file untouched.
//
// The temporary file is always created new (a stale one is removed first, and a
// symbolic link planted at its name is never followed), so a save cannot write
// through a link into a file outside the data folder.
//
// Data files are only read when they are regular files: a FIFO, a device or a
// folder in a data file's place is reported on standard error and treated as
// missing, and opening it never blocks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace AtomicFile {

enum class Mode { Normal, Private }; // Private: created with mode 0600 (files holding keys)

// The name of the temporary file a save of `path` writes first.
std::string temp_path(const std::string& path);

// Writes `bytes` to `path` atomically. Returns false (old file kept) on any failure.
bool write(const std::string& path, std::string_view bytes, Mode mode = Mode::Normal);

// Like write, but does nothing and returns true when the file already holds exactly these bytes.
bool write_if_changed(const std::string& path, std::string_view bytes, Mode mode = Mode::Normal);

// Creates a file that must not exist yet (never follows a link, never replaces
// anything) and writes `bytes` to it; false on any failure, with nothing left behind.
bool write_new(const std::string& path, std::string_view bytes, Mode mode = Mode::Normal);

// Appends `bytes` to `path` (created private, mode 0600, when missing) in one
// write loop, so concurrent appenders never split a record. A link planted at the
// name is never followed, and only a regular file is appended to (a FIFO never
// blocks the open). False on any failure. Callers that append from several
// threads keep their own lock around it.
bool append(const std::string& path, std::string_view bytes);

// "<path>.<tag>-YYYYMMDDTHHMMSSZ" for a UTC time in seconds since the epoch: the
// name of a file kept beside a data file (a damaged copy, a log's older part).
std::string stamped_path(const std::string& path, std::string_view tag, long long utc_seconds);

// Makes a file at `base`, or at "<base>-2", "<base>-3", ... when that name is taken,
// so an earlier file is never replaced. `create` makes the file at the name it is
// given and returns false with errno EEXIST when the name is taken; any other
// failure ends the search. Returns the name made, or "".
std::string create_at_free_name(const std::string& base, const std::function<bool(const std::string&)>& create);

// Reads a whole file, or its first `max_bytes` bytes (a file longer than its format
// holds is damage, and is not read whole); false when it is missing, is not a
// regular file or cannot be read.
bool read(const std::string& path, std::string& out, size_t max_bytes = SIZE_MAX);

// ---- For writers that stream a large file themselves --------------------------

// Writes all of `bytes` to `fd`, retrying short writes; false on any failure.
bool write_all(int fd, std::string_view bytes);

// Creates `path` exclusively (never follows a link, never replaces anything) with
// its mode set on the open descriptor. Returns the descriptor, or -1.
int create_new(const std::string& path, Mode mode = Mode::Normal);

// Removes a stale temporary file of `path` and creates a fresh one exclusively,
// with its mode set on the open descriptor. Returns the descriptor, or -1.
int create_temp(const std::string& path, Mode mode = Mode::Normal);

// Flushes and closes `fd` (from create_temp) and renames the temporary file over
// `path`. On failure (or when `ok` is false) the temporary file is removed and
// the old file kept. Closes `fd` in every case.
bool commit_temp(int fd, const std::string& path, bool ok = true);

// Opens a data file for reading without blocking on a FIFO; -1 when it is missing
// or is not a regular file (the latter reported on standard error). The
// descriptor is in blocking mode again when returned.
int open_for_reading(const std::string& path);

// Start-up: removes the temporary files an interrupted save left in `dir` (which
// ends in "/"): "<name>.tmp" for each of `names` and for every file of `dir` that
// exists beside its ".tmp". Folders are never removed. Returns how many were removed.
int remove_stale_temp_files(const std::string& dir, const std::vector<std::string>& names);

} // namespace AtomicFile
