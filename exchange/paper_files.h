#pragma once
// The per-account JSON files of the exchange client, as pure functions of data
// and paths:
//   <name>_test.bin  the whole state of a paper (testnet) account
//   <name>_meta.bin  the strategy tags of a live account's orders
// Both are plain JSON text: 4-space indent, keys in byte order, doubles in their
// shortest round-trip form with a decimal point, no trailing newline.
#include "exchange/binance_client.h"
#include "exchange/paper_file_reader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace PaperFiles {

inline constexpr double kDefaultAmount = 10000.0; // USDT and each default balance of a new paper account

// The whole state of a paper account.
struct PaperState {
    double usdt = kDefaultAmount;
    std::vector<Balance> balances;
    std::vector<Order> orders; // newest first
};

// BTC and ETH at 10000.0 free each, USDT 10000.0, no orders.
PaperState default_state();

// ---- Text forms ----------------------------------------------------------------

// The paper file: {"balances", "orders" (with "target_price"), "usdt"}.
std::string paper_state_text(double usdt, const std::vector<Balance>& balances, const std::vector<Order>& orders);

// An order carries a tag when it has a strategy name, is handled, or has a base value.
bool is_tagged(const Order& order);

// The tag file: {"orders": the tagged orders, without "target_price"}. Empty when no
// order is tagged: then nothing is written and an existing tag file stays as it is.
std::string order_tags_text(const std::vector<Order>& orders);

// An older part: {"orders": every order given}, with "target_price" for a paper account's.
std::string orders_text(const std::vector<Order>& orders, bool with_target);

enum class LoadStatus {
    Loaded,     // the file's state
    Missing,    // no file there: default state, to be written at once
    Damaged,    // not exactly as written: what could be read (the default state when nothing could)
    Unreadable, // a file is there that cannot be read (`problem` says why): an empty state,
                // and nothing may be saved over it
};

struct LoadResult {
    LoadStatus status = LoadStatus::Missing;
    PaperState state;
    size_t lost = 0;     // records that could not be read
    std::string problem; // what was found damaged first ("" when nothing)
};

// A paper file as read (PaperFileReader) with the orders it handed on: every record
// that reads is kept, an order without a symbol is dropped; a damaged text with
// nothing readable in it gives the default state, no file Missing, a file that cannot
// be read Unreadable.
LoadResult load_result(const PaperFileReader::Result& read, std::vector<Order> orders);

// Reads a paper file's text: load_result of what reads.
LoadResult parse_paper_state(std::string_view text);
// Reads the paper file at `path` in pieces (Missing when it cannot be opened).
LoadResult read_paper_file(const std::string& path);

// One record of a tag file as read: the order with each missing key at its
// default, and whether "base" and "level" were there as numbers.
struct TagRecord {
    Order order;
    bool has_base = false;
    bool has_level = false;
};

struct TagRead {
    bool opened = false;    // the file could be opened
    std::string unreadable; // a file is there that cannot be read: why
    bool damaged = false; // not exactly as written; `records` holds what could be read
    size_t lost = 0;
    std::string problem;
    std::vector<TagRecord> records; // in file order
};

// The records of a tag file's text or file; a record that does not read is
// skipped, the others are kept.
TagRead parse_order_tags(std::string_view text);
TagRead read_tag_file(const std::string& path);

// ---- Paths and writing ---------------------------------------------------------

// dir + name + "_test.bin" / "_meta.bin"; "" when the name could leave the folder
// (no path is ever built from such a name).
std::string paper_file_path(const std::string& dir, const std::string& name);
std::string tag_file_path(const std::string& dir, const std::string& name);

// Save order: take a sequence number while the document is built under the
// account lock, and write with it afterwards. Writes of one path never overlap,
// and a document built earlier never replaces one built later.
uint64_t next_save_sequence();
// Writes atomically (temporary file + rename). Returns false when it was not
// written: a write failure, or a newer document of this path was written already.
bool write_ordered(const std::string& path, const std::string& text, uint64_t sequence);

// Writes the default state to the paper file of `name` unless that file can be
// opened already (an existing file is never replaced). Returns whether the file
// exists afterwards. Refuses names IsSafeAccountName rejects.
bool create_initial_testnet_file(const std::string& dir, const std::string& name);

} // namespace PaperFiles
