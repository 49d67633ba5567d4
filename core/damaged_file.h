#pragma once
// The one way a damaged data file is kept for its owner: its bytes stay beside it
// as "<path>.damaged-YYYYMMDDTHHMMSSZ" (UTC), and an earlier copy is never replaced
// (a taken name gets "-2", "-3", ...). The next save can then write a fresh file
// without destroying what could not be read. The copies written here are private
// (mode 0600): a damaged file may hold keys anywhere in it.
#include <string>
#include <string_view>
#include <vector>

namespace DamagedFile {

// The copy's name for a UTC time in seconds since the epoch.
std::string copy_path(const std::string& path, long long utc_seconds);

// Writes `bytes` (the damaged file as read) to a new copy. Returns the copy's
// path, or "" when no copy could be written.
std::string keep_copy(const std::string& path, std::string_view bytes);

// As keep_copy, but when a copy kept earlier holds exactly these bytes, names it
// instead of writing another: a damaged file that is read at every start until it
// is next written is kept once.
std::string keep_copy_once(const std::string& path, std::string_view bytes);

// The copies kept of `path` so far (regular files named as keep_copy names them),
// newest first.
std::vector<std::string> kept_copies(const std::string& path);

// Keeps the file's bytes beside it without reading them whole (it may be huge): a
// second name for the same file where the file system allows one, else a copy
// written piece by piece. The file itself stays where it is, for its owner to
// replace (atomically: the kept name still holds the old bytes). Returns the
// copy's path, or "" when nothing could be kept.
std::string keep_file(const std::string& path);

// Moves the file itself aside without reading it (it may be huge). Returns the
// new name, or "" when it could not be moved (the file then stays where it was).
std::string move_aside(const std::string& path);

// Gives the file a second name, the copy's, without reading or changing it: the
// caller then replaces `path` (a rename over it), and the copy keeps the old file
// whole at no cost in disk. Returns the copy's name, or "".
std::string link_aside(const std::string& path);

// Creates an empty copy for a caller that streams the damaged bytes itself and
// sets `name` to it. Returns the descriptor, or -1. On a failed stream the caller
// removes the copy.
int create_copy(const std::string& path, std::string& name);

} // namespace DamagedFile
