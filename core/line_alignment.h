#pragma once
// Finds where each line of a small text file belongs when the file's layout is
// known (one line per field, in a fixed order) but a line may have been lost,
// doubled or added. Reading such a file line by line would shift every value
// after the damage into the field before or after its own; here the lines are
// aligned against the layout instead, and a field takes a line only when every
// alignment that explains the damage as cheaply as possible gives it that line's
// text. A field whose place cannot be told that way is reported as such, so its
// reader keeps what it had rather than take a neighbour's value.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace LineAlignment {

// Where the alignment puts one field of the layout.
struct Placement {
    enum class Where {
        Found,   // every best alignment gives it a line of the same text: `line`
        Missing, // every best alignment leaves it without a line: it was lost
        Unsure,  // the best alignments disagree: its place cannot be told
    };
    Where where = Where::Unsure;
    size_t line = 0;   // Found: the index of its line in the file
    bool fits = false; // Found: that line reads as this field's kind
};

// One step of a best alignment, in file order.
struct Step {
    enum class Op { Match, Lost, Stray };
    Op op = Op::Match;
    size_t field = 0; // Match, Lost
    size_t line = 0;  // Match, Stray (for Lost: the line it would have come before)
};

struct Result {
    std::vector<Placement> fields;
    std::vector<Step> path; // one best alignment
    int cost = 0;           // its cost, in the units below
};

// Costs of the damage an alignment assumes. A line that could be one a writer
// would never write twice side by side (a blank line, a repeat of its neighbour)
// is cheaper to leave out than any other line, so a stray blank line or a doubled
// line is taken for what it most likely is.
inline constexpr int kCostNotFitting = 2; // a line in its place that does not read as its field
inline constexpr int kCostLost = 2;       // a field without a line
inline constexpr int kCostStray = 2;      // a line that belongs to no field
inline constexpr int kCostStrayRepeat = 1; // a blank line, or a repeat of a line beside it

// Lines more or fewer than fields beyond which no alignment is tried.
inline constexpr size_t kMaxShift = 64;

// `fits(field, line)`: whether the file's line `line` reads as field `field`.
// Nothing when the line count is more than kMaxShift away from the field count.
std::optional<Result> align(size_t field_count, const std::vector<std::string_view>& lines,
                            const std::function<bool(size_t field, size_t line)>& fits);

} // namespace LineAlignment
