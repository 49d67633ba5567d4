#pragma once
// The one way every data file is written: the bytes go to "<path>.tmp", are
// flushed to disk, and the temporary file is renamed over the target. A failure
// at any step removes the temporary file and leaves the old file untouched.
#include <string>
#include <string_view>

namespace AtomicFile {

enum class Mode { Normal, Private }; // Private: created with mode 0600 (files holding keys)

// Writes `bytes` to `path` atomically. Returns false (old file kept) on any failure.
bool write(const std::string& path, std::string_view bytes, Mode mode = Mode::Normal);

// Like write, but does nothing and returns true when the file already holds exactly these bytes.
bool write_if_changed(const std::string& path, std::string_view bytes, Mode mode = Mode::Normal);

// Reads a whole file; false when it cannot be opened or read.
bool read(const std::string& path, std::string& out);

} // namespace AtomicFile
