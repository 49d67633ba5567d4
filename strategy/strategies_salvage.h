#pragma once
// What can still be read of a strategies JSON text that does not parse as a whole:
// a byte changed, a number past a double's range, a tail cut off. The list of
// strategies is walked element by element on the raw text, so damage costs only the
// strategies it touches: every element that reads whole on its own is kept, and the
// walk finds the next strategy after a damaged one by the key every strategy object
// this program writes starts with.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace StrategiesSalvage {

// A number past a double's range (1e400) is one bad value: it reads as null (how a
// value that is not a number is stored), and is named here with the key it was the
// value of ("" for an element of a list).
struct OutOfRange {
    std::string key;
    std::string token; // as the text holds it
};

// Parses `text` strictly; when it only fails on numbers past a double's range, those
// read as null and are listed in `found`. nullopt when it does not read even so.
std::optional<nlohmann::json> parse_allowing_out_of_range(std::string_view text, std::vector<OutOfRange>& found);

// One element of the strategy list as the walk found it.
struct Piece {
    size_t offset = 0;                    // where it starts in the text
    std::optional<nlohmann::json> value;  // the element, when it reads whole
    std::vector<OutOfRange> out_of_range; // numbers it held past a double's range
    bool cut = false;                     // the text ends inside it
    std::string title;                    // not read: the title its text names ("" when none reads)
};

struct Salvage {
    bool list = false;       // a list of strategies was found
    bool array_form = false; // the older form: the list is the whole text
    // The readable layout values of the top object ("curr_gs", "shared_col_w").
    nlohmann::json layout = nlohmann::json::object();
    std::vector<Piece> pieces; // in file order
    bool ends_early = false;   // the text ends before the list does
    bool stray_bytes = false;  // something between or after the strategies belongs to none
};

Salvage salvage_strategies(std::string_view text);

} // namespace StrategiesSalvage
