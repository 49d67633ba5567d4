#pragma once
// The account reads of a live account as plain functions: the replies of the
// signed account and order requests read into balances and orders, the meaning
// of the exchange's order states, the symbols whose order history is read, and
// the merge of the strategy tags kept in the account's tag file.
#include "exchange/binance_client.h"
#include "exchange/paper_files.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace AccountReplies {

// The account request's "balances": the USDT amount apart, every other asset with
// a non-zero free or locked amount as a balance, in reply order.
struct Portfolio {
    double usdt = 0.0;
    std::vector<Balance> balances;
};

// Nothing when the body is not the documented shape (invalid JSON, a missing key,
// a value of the wrong type, a decimal that does not parse).
std::optional<Portfolio> parse_account(std::string_view body);

// Which request an order list came from.
enum class OrderList { Open, History };

// What an exchange "status" means for an order of `list`.
struct StatusMeaning {
    bool listed = true; // false: left out (a history entry that is still open)
    bool active = false;
    bool filled = false;
    bool canceled = false;
};
StatusMeaning status_meaning(std::string_view status, OrderList list);

// The orders of an open-orders or all-orders reply, in reply order, built as the
// client keeps them (a market order's price is its average fill price). Nothing
// when the body is not the documented shape, or holds more than `max_rows`
// entries (more than the request asked for).
std::optional<std::vector<Order>> parse_orders(std::string_view body, OrderList list,
                                               size_t max_rows = std::numeric_limits<size_t>::max());

// The entries an all-orders request asks for ("limit=500").
inline constexpr size_t kHistoryRows = 500;

// The symbols whose order history is read: BTCUSDT, ETHUSDT, then asset + "USDT"
// of each balance not yet listed. Names the symbol gate refuses, and those the
// exchange has said it does not list (`unlisted`), are left out.
std::vector<std::string> history_symbols(const std::vector<Balance>& balances,
                                         const std::set<std::string>& unlisted = {});

// Newest first; equal times in no particular order.
void sort_newest_first(std::vector<Order>& orders);

// Merges tag-file records into `orders`: a downloaded order of the record's symbol
// and id (of its id alone when the record has no symbol) takes the record's
// tags (missing keys at their defaults, base and level only when present); a
// record of a live account whose order was not downloaded is appended when it
// names a symbol. The list is re-sorted when anything was appended. Returns
// whether anything was appended.
bool merge_order_tags(std::vector<Order>& orders, const std::vector<PaperFiles::TagRecord>& records,
                      bool testnet);

// Gives each order of `fresh` the strategy tags (name, id, handled, base, level,
// parent) of the order of its symbol and id in `shown`, where there is one: the
// list shown holds the newest tags, those set since the tag file was read too.
void carry_tags(std::vector<Order>& fresh, const std::vector<Order>& shown);

// The exchange's error code in an error body ({"code": -1021, "msg": ...}); 0 when none.
int error_code(std::string_view body);

// Error codes and statuses the reads stop at.
inline constexpr int kClockSkewCode = -1021; // the request's timestamp is outside the exchange's window
bool is_rate_limit_status(int status);       // 429 (slow down) or 418 (address banned)
// The exchange does not list the symbol asked for (-1121): an asset without a USDT
// pair, such as an earn position. Its order history is empty, not unreadable.
inline constexpr int kUnknownSymbolCode = -1121;
bool is_unknown_symbol(int status, std::string_view body);
// The exchange refused the key or the secret: status 401, or the codes of a bad
// signature (-1022), a malformed key (-2014) and a key refused for this address or
// its permissions (-2015).
bool is_key_refusal(int status, std::string_view body);

} // namespace AccountReplies
