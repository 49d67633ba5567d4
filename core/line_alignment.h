#pragma once
// Finds where each line of a small text file belongs when the file's layout is
// known (one line per field, in a fixed order) but a line may have been lost,
// doubled or added. Reading such a file line by line would shift every value
// after the damage into the field before or after its own; here the lines are
// aligned against the layout instead, and a field takes a line only when every
// alignment that explains the damage about as cheaply as possible gives it that
// line's text. A field whose place cannot be told that way is reported as such, so
// its reader keeps what it had rather than take a neighbour's value.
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
    bool fits = false; // Found: that line reads as this field's value (Fit::Yes)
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
    std::vector<Step> path; // one best alignment, up to `tail`
    size_t tail = 0;        // the lines from here on are strays past the fields (a long tail)
    int cost = 0;           // its cost, in the units below
};

// Costs of the damage an alignment assumes. A blank line, or one like its
// neighbour, is cheaper to leave out than any other line, so a stray blank line or
// a doubled line is taken for what it most likely is. Two lines alike both taken
// as values cost nothing more than any others: a layout's fields share values in
// their own right (two panes at 0.5, two windows at one place).
//
// The costs are set so that damage that can be explained in two ways costs the
// same both ways, and then neither is taken for certain: a line that does not read
// in its place costs what a lost line plus a stray blank line cost (a blank line
// where a line belongs reads like a line lost above it and a blank line added
// below it).
inline constexpr int kCostLost = 2;       // a field without a line
inline constexpr int kCostStray = 2;      // a line that belongs to no field
inline constexpr int kCostStrayRepeat = 1; // a blank line, or a repeat of a line beside it
inline constexpr int kCostNotFitting = kCostLost + kCostStrayRepeat;   // a line in its place that does not read as its field
// A line that reads as its field but says the lines around it are laid out
// otherwise (a count the lines do not hold) costs what a line lost plus a line
// added cost: its word against theirs is never taken for certain, the lines'
// own layout always weighed as just as likely.
inline constexpr int kCostContradicts = kCostLost + kCostStray;

// Fields more than lines beyond which no alignment is tried; lines past the
// fields by more than this are taken as stray lines at the end (a long tail
// added to the file), so the work stays bounded.
inline constexpr size_t kMaxShift = 64;

struct Options {
    // The text ends inside its last line (it has no line end): the fields after
    // it were never reached, not lost, so leaving them out costs nothing.
    bool cut_short = false;
};

// How a line reads as a field: as its value; not at all; or as its kind of value,
// but one the alignment tried says is wrong (above).
enum class Fit { Yes, No, Contradicts };

// `fits(field, line)`: how the file's line `line` reads as field `field`.
// Nothing when the fields are more than kMaxShift more than the lines.
std::optional<Result> align(size_t field_count, const std::vector<std::string_view>& lines,
                            const std::function<Fit(size_t field, size_t line)>& fits,
                            const Options& options = {});

} // namespace LineAlignment
