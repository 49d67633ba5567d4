#pragma once
// The one reader of the client's JSON files: a paper account's state, the order
// tags of a live account, and the older parts split off either of them. The text
// is walked as a stream of JSON events in bounded pieces, never held as a tree:
// a file of a million orders costs only what the caller keeps of the orders it is
// handed, and nesting deeper than kMaxDepth ends the reading instead of the process.
//
// Every record that reads is handed on; a record that does not (a value of the
// wrong type, a cut, an order without a symbol) is counted and skipped, and the
// reading goes on with the next one where the text allows it. Anything that is not
// exactly what the writer writes marks the text damaged, so that its owner keeps
// the file's bytes before a save replaces it.
#include "exchange/binance_client.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace PaperFileReader {

// Which keys a whole order record has. Paper records carry every key ("base" and
// "level" only when set); tag records have no "target_price", and older tag files
// name no "symbol", so a tag record missing keys is not damage.
enum class Records { Paper, Tags };

inline constexpr int kMaxDepth = 64;

struct Result {
    bool opened = false;  // read_file: a regular file could be opened
    // read_file: a file is there that cannot be read (no permission, an I/O error, a
    // folder in its place): why. Nothing is to be saved over it.
    std::string unreadable;
    bool object = false;  // the text is, or begins as, a JSON object
    bool damaged = false; // something was not as the writer writes it
    bool stopped = false; // the stop token or the sink ended the reading early
    std::optional<double> usdt;
    std::vector<Balance> balances;
    size_t orders = 0;   // orders handed to the sink
    size_t lost = 0;     // records that could not be read
    std::string problem; // the first damage found, in words

    // Anything of the account's state was read.
    bool has_content() const { return usdt.has_value() || !balances.empty() || orders > 0; }
};

// Called with each readable order, in file order; returning false stops the reading.
using OrderSink = std::function<bool(Order&&)>;

Result read_text(std::string_view text, Records records, const OrderSink& sink);
// Reads the file at `path` in pieces; a stop request ends it between pieces.
Result read_file(const std::string& path, Records records, const OrderSink& sink, std::stop_token stop = {});

} // namespace PaperFileReader
