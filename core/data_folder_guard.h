#pragma once
// A running copy writes only into the data folder it holds. HomeLock keeps a
// second copy off the folder it locked; but every file is written by its path,
// and a folder moved away with another put at its path (a restore does
// `mv home home.old; cp -a home.old home`) would take this copy's saves while a
// second copy, which locked the new folder, runs there: each would undo the
// other's work. So before each write into the data folder, the path is checked to
// still lead to the folder that was locked (its device and inode); when it does
// not, nothing is written there and that is said, once, on standard error. Once
// the path leads to the locked folder again (it was moved back), writing goes on.
//
// Every write of the data folder goes through AtomicFile (and its remove and
// rename), which asks may_write(); so do the few writers that make a folder.
// Thread-safe: saves come from the UI thread, the strategy thread, the network
// thread and the client's writer.
#include <string>
#include <sys/types.h>

namespace DataFolderGuard {

struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

// Start-up, once the folder is locked: `dir` (ending in "/") is the data folder,
// and `id` the folder that was locked there. Until then, and for an empty `dir`,
// every write may go ahead.
void hold(const std::string& dir, FolderId id);

// The folder `dir` names now (following links, as every path does); nothing when
// there is none.
bool identify(const std::string& dir, FolderId& id);

// Whether a write to `path` may go ahead: yes for a path outside the data folder;
// for a path inside it, only while the folder's path leads to the folder held.
bool may_write(const std::string& path);

// Checks the folder's path now (as may_write does); true while it leads to the
// folder held (or nothing is held).
bool check();

// Whether the last check found the path leading elsewhere. No system call.
bool replaced();

// Whether the path was found leading elsewhere since the last call: once for each
// time the folder is lost (moved back and lost again is said again). No system call.
bool take_unsaid_loss();

// The window's words for a replaced folder, and the notice's title.
std::string notice_text();
inline constexpr const char* kNoticeTitle = "DATA FOLDER REPLACED";

// Tests: forgets the folder held.
void release_for_tests();

} // namespace DataFolderGuard
