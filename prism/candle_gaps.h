#pragma once
// Where a block of stored bars stops being whole: the bars a gap fill still has to
// ask the exchange for. Pure value code.
#include "prism/prism_store.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Prism {

// The close time after which bars of `block` (oldest first; times are bar ends on
// the `period` grid) are missing, up to `newest_end`, the end of the newest closed
// bar; nothing when no bar is missing.
// - An empty block: 0 (the newest bars are wanted).
// - A block of fewer than `warm` bars is wanted whole over the `window` bars that
//   end at `newest_end`; a larger one from its oldest bar on.
// - Bars missing at or before `answered` have been asked for already: the exchange
//   has none of them.
std::optional<int64_t> first_missing(const std::vector<StoredCandle>& block, int64_t period, int64_t newest_end,
                                     int64_t answered, size_t window, size_t warm);

} // namespace Prism
