#pragma once
// The one way every data file is written: the bytes go to "<path>.tmp", are
// flushed to disk, and the temporary file is renamed over the target. A failure
// at any step removes the temporary file and leaves the old file untouched.
//
// The temporary file is always created new (a stale one is removed first, and a
// symbolic link planted at its name is never followed), so a save cannot write
// through a link into a file outside the data folder.
//
// Nothing is written into the data folder once its path no longer leads to the
// folder this copy holds (DataFolderGuard): every write here then fails, errno
// ESTALE, with nothing done.
//
// A reader tells three things apart at a data file's name: no file there
// (Missing, and nothing else is), a regular file it read, and something there it
// cannot read (no permission, an I/O error, a folder, FIFO or device in its place:
// Unreadable, with the reason). Opening never blocks on a FIFO. What is there but
// cannot be read is never replaced by a save: its owner's data may be in it.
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

// Writes `bytes` to `path` atomically. Returns false (old file kept) on any failure,
// and when a file at `path` cannot be read (see commit_temp).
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

// Removes the file at `path`, renames `from` to `to` (replacing what is there),
// makes the folder `path` with `mode`, or links: the data folder's other writes,
// checked like every write here. False (errno set) when not done.
bool remove(const std::string& path);
bool rename(const std::string& from, const std::string& to);
bool make_folder(const std::string& path, unsigned mode);
// Gives the file `from` the second name `to`; a taken name is never replaced (EEXIST).
bool link(const std::string& from, const std::string& to);

// "<path>.<tag>-YYYYMMDDTHHMMSSZ" for a UTC time in seconds since the epoch: the
// name of a file kept beside a data file (a damaged copy, a log's older part).
std::string stamped_path(const std::string& path, std::string_view tag, long long utc_seconds);

// Makes a file at `base`, or at "<base>-2", "<base>-3", ... when that name is taken,
// so an earlier file is never replaced. `create` makes the file at the name it is
// given and returns false with errno EEXIST when the name is taken; any other
// failure ends the search. Returns the name made, or "".
std::string create_at_free_name(const std::string& base, const std::function<bool(const std::string&)>& create);

// ---- Reading ------------------------------------------------------------------

enum class Found { Missing, Read, Unreadable };

struct ReadOutcome {
    Found found = Found::Missing;
    std::string reason; // Unreadable: why, in words ("Permission denied", "a folder is in its place")
    int error = 0;      // Unreadable: the errno that goes with it

    bool missing() const { return found == Found::Missing; }
    bool read() const { return found == Found::Read; }
    bool unreadable() const { return found == Found::Unreadable; }
};

// What a reader says of an unreadable file: "cannot be read (<reason>)".
std::string cannot_read_text(const ReadOutcome& outcome);

// Opens a data file for reading. Read: `fd` is a regular file, in blocking mode,
// for the caller to close; otherwise `fd` is -1 and `outcome` says why.
struct Opened {
    int fd = -1;
    ReadOutcome outcome;
};
Opened open_to_read(const std::string& path);

// Reads a whole file, or its first `max_bytes` bytes (a file longer than its format
// holds is damage, and is not read whole). An error in the middle of the read makes
// the file Unreadable (what was read is left in `out`).
ReadOutcome read_file(const std::string& path, std::string& out, size_t max_bytes = SIZE_MAX);

// Whether a file at `path` could be read now, without reading it: the check every
// replacing save makes before it renames over the file.
ReadOutcome probe(const std::string& path);

// read_file for readers that need no reason: true only when the file was read. An
// unreadable file is said on standard error.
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
// the old file kept; so is a file at `path` that cannot be read (probe), with
// errno saying why. Closes `fd` in every case.
bool commit_temp(int fd, const std::string& path, bool ok = true);

// open_to_read for readers that need no reason: the descriptor, or -1. An
// unreadable file is said on standard error.
int open_for_reading(const std::string& path);

// Start-up: removes the temporary files an interrupted save left in `dir` (which
// ends in "/"): "<name>.tmp" for each of `names` and for every file of `dir` that
// exists beside its ".tmp". Folders are never removed. Returns how many were removed.
int remove_stale_temp_files(const std::string& dir, const std::vector<std::string>& names);

} // namespace AtomicFile
