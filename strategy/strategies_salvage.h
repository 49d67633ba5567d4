#pragma once
// What can still be read of a strategies JSON text that does not parse as a whole (a
// byte changed, a number past a double's range, a tail cut off), or that nests deeper
// than this program ever writes. The list of strategies is walked on the raw text, so
// damage costs only the strategies it touches: each strategy this program writes starts
// with the same bytes, which cannot occur inside a JSON text (its quotes are escaped),
// so every strategy is found from where it starts, whatever the bytes before it hold.
// The walk reads each byte a bounded number of times: its time grows with the text.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace StrategiesSalvage {

// Deeper nesting than this, anywhere in a strategies text, is no strategy of this
// program's (it writes five levels; a value kept as a file held it may add a few).
inline constexpr size_t kMaxTextDepth = 32;

// The deepest nesting of arrays and objects in a JSON text (brackets inside texts do
// not count), read without recursion.
size_t nesting_depth(std::string_view text);

// A number past a double's range (1e400) is one bad value: it reads as null (how a
// value that is not a number is stored), and is named here with the key it was the
// value of ("" for an element of a list).
struct OutOfRange {
    std::string key;
    std::string token; // as the text holds it
};

// Parses `text` strictly (keys given more than once kept apart: StoredJson); when it only
// fails on numbers past a double's range, those read as null and are listed in `found`.
// nullopt when it does not read even so. `agreeing` (may be null) gets how many keys were
// given again with the value they had.
std::optional<nlohmann::json> parse_allowing_out_of_range(std::string_view text, std::vector<OutOfRange>& found,
                                                          size_t* agreeing = nullptr);

// One element of the strategy list as the walk found it.
struct Piece {
    size_t offset = 0;                    // where it starts in the text
    std::optional<nlohmann::json> value;  // the element, when it reads whole
    std::vector<OutOfRange> out_of_range; // numbers it held past a double's range
    bool cut = false;                     // the text ends inside it
    std::string title;                    // not read: the title its text names ("" when none reads)
    // Valid JSON nested deeper than kMaxTextDepth: not read, kept as the text holds it.
    std::optional<std::string> too_deep;
    size_t depth = 0; // too_deep: how deep it nests
    // Read from its second member on: its opening (these bytes, up to the comma after its
    // first member) is damaged; "" when it read whole.
    std::string damaged_opening;
    size_t agreeing = 0; // keys it gave again with the value they had
};

struct Salvage {
    bool list = false;       // a list of strategies was found
    bool array_form = false; // the older form: the list is the whole text
    // The readable layout values of the top object ("curr_gs", "shared_col_w").
    nlohmann::json layout = nlohmann::json::object();
    std::vector<std::string> layout_dropped; // layout keys whose values nest too deep to read
    std::vector<std::string> other_keys;     // keys of the top object this program does not write
    std::vector<Piece> pieces;               // in file order
    bool ends_early = false;                 // the text ends before the list does
    std::vector<size_t> stray;               // where bytes that belong to no strategy start
};

// `keys`: the keys every strategy is written with, in byte order (as it writes them). An
// element that parses, but is followed by bytes other than the next strategy, is a
// strategy cut short by damage (a stray quote or bracket) unless it holds them all.
// Bytes between strategies that are more than separators are accounted for: a strategy
// whose opening is damaged is read from its second member on (when all it lacks then is
// what its opening held), bytes that name a key of a strategy are a strategy lost, and
// only bytes that name none belong to no strategy.
Salvage salvage_strategies(std::string_view text, std::span<const std::string_view> keys);

} // namespace StrategiesSalvage
