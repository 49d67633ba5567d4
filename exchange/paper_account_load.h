#pragma once
// Opening a paper account's file, on a thread of its own: the file is read once,
// in pieces. The balances, the open orders and the newest closed orders come back
// to be shown; when the file holds more closed orders than a save should rewrite
// (an account from before its older orders were split off), the older ones are
// written into parts beside it as they are read, so memory stays bounded however
// long the account's history is. Orders its parts hold already (a split cut short
// before the file was replaced) are never written into another part and are left
// out of the file. A damaged file is kept aside (DamagedFile) before its readable
// state comes back to be written in its place.
#include "exchange/order_archive.h"
#include "exchange/paper_files.h"

#include <stop_token>
#include <string>
#include <vector>

namespace PaperAccountLoad {

struct Outcome {
    PaperFiles::LoadStatus status = PaperFiles::LoadStatus::Missing;
    // A stop request ended the load: nothing on disk changed and nothing is to be applied.
    bool stopped = false;
    PaperFiles::PaperState state; // the open orders and the newest closed ones
    // Older orders whose part could not be written: they stay in the file itself.
    std::vector<Order> unarchived;
    std::vector<std::string> parts_written; // newest first
    // Orders the file held that a part holds already (a split cut short): left out of it.
    size_t already_in_parts = 0;
    size_t lost = 0;                        // records that could not be read
    std::string problem;                    // the first damage found
    std::string damaged_copy;               // where the damaged file is kept
    bool keep_failed = false;               // damaged, and its bytes could not be kept: never replace it

    // The file on disk is not what a save of `state` would write (never one that
    // cannot be read: nothing is saved over it).
    bool needs_save() const;
};

Outcome load(const std::string& path, const OrderArchive::Policy& policy, std::stop_token stop);

// What the windows say about a damaged file ("" for a sound one). `what` names it:
// "paper account's file" or "order-tag file".
std::string damage_notice(const std::string& what, bool damaged, const std::string& damaged_copy, bool keep_failed);
// What they say about a file that is there but cannot be read (`reason`: why), which
// nothing is saved over; `lost` says what the account goes without meanwhile.
std::string unreadable_notice(const std::string& what, const std::string& path, const std::string& reason,
                              const std::string& lost);

} // namespace PaperAccountLoad
