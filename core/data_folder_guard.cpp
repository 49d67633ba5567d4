/*
 * Remembers one data folder by device and inode, and before each write under its path compares the
 * folder now at that path with it. A mismatch sets a shared lost flag, with each change of state
 * printed once. It also sets unsaid for the window to collect through take_unsaid_loss. hold
 * resets both flags.
 */
#include "core/data_folder_guard.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>

namespace DataFolderGuard {

namespace {

struct Held {
    std::mutex mtx;  // guards dir and id; held only while they are copied
    std::string dir; // "" while nothing is held
    FolderId id;
    std::atomic<bool> lost{false}; // the last check found the path leading elsewhere
    std::atomic<bool> unsaid{false}; // lost since the window last said so
};

Held& held()
{
    static Held h;
    return h;
}

// The folder held, copied out; false while nothing is.
bool folder_held(std::string& dir, FolderId& id)
{
    Held& h = held();
    std::lock_guard lock(h.mtx);
    dir = h.dir;
    id = h.id;
    return !dir.empty();
}

bool leads_to_held(const std::string& dir, const FolderId& id)
{
    FolderId now;
    const bool same = identify(dir, now) && now == id;
    Held& h = held();
    // exchange lets only the thread that actually flips lost report the change, so several threads
    // checking at once print it once.
    if (!same && !h.lost.exchange(true)) {
        h.unsaid = true;
        std::fprintf(stderr,
                     "zelkmar: the data folder %s is no longer the folder this copy started with (it was moved, "
                     "replaced or removed while the program ran); nothing more is saved there\n",
                     dir.c_str());
    } else if (same && h.lost.exchange(false)) {
        std::fprintf(stderr, "zelkmar: the data folder %s is the folder this copy started with again; saving goes on\n",
                     dir.c_str());
    }
    return same;
}

} // namespace

void hold(const std::string& dir, FolderId id)
{
    Held& h = held();
    std::lock_guard lock(h.mtx);
    h.dir = dir;
    h.id = id;
    h.lost = false;
    h.unsaid = false;
}

bool identify(const std::string& dir, FolderId& id)
{
    struct stat st {};
    // An empty folder string is checked as the current directory; anything other than a directory
    // gives no id.
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    id = FolderId{st.st_dev, st.st_ino};
    return true;
}

bool may_write(const std::string& path)
{
    std::string dir;
    FolderId id;
    // Paths outside the held folder, and every path while nothing is held, pass unchecked. The
    // prefix test is textual, so a path must start with the same folder string to be checked.
    if (!folder_held(dir, id) || path.compare(0, dir.size(), dir) != 0)
        return true;
    return leads_to_held(dir, id);
}

bool check()
{
    std::string dir;
    FolderId id;
    return !folder_held(dir, id) || leads_to_held(dir, id);
}

bool replaced() { return held().lost.load(); }

bool take_unsaid_loss() { return held().unsaid.exchange(false); }

std::string notice_text()
{
    std::string dir;
    FolderId id;
    folder_held(dir, id);
    return "The data folder " + dir +
           " is no longer the folder this copy of the program started with: it was moved, replaced or removed "
           "while the program ran. So that two running copies never write over each other's files, this copy "
           "saves nothing more there, and what changes from now on is not saved. Close this copy, then start the "
           "program again to work with the folder that is there now.";
}

void release_for_tests()
{
    // An empty dir makes folder_held report nothing held, so every later check passes.
    hold("", FolderId{});
}

} // namespace DataFolderGuard
