#pragma once
// What the windows say about the reads of a live account: one text per outcome of
// the refresh, the retry that follows it, and the ticker bar's balance, which tells
// loading and failure apart from a real 0.00. Plain functions of plain data.
#include "exchange/binance_client.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace AccountReadText {

// A wait as it is said, from `now_ms` on: "in 42 s" under a minute, "in 5 min" under
// an hour, else the clock time it ends ("at 14:35", with the date when not on the
// day of `now_ms`). Rounded up.
std::string wait_words(std::chrono::steady_clock::duration left, int64_t now_ms);

// The line for a refresh that did not read everything ("" for Idle, Loading and
// Done). `retry_in`: how long until the reads are asked again; nothing when no
// retry is waiting (one that is due now is said as such).
std::string message(AccountReadState state, std::optional<std::chrono::steady_clock::duration> retry_in,
                    int64_t now_ms);

// When a live account's balances were read, in local time: "read 14:02", or
// "read 02.05 14:02" when that was not on the day of `now_ms`; "" when never.
std::string read_time(std::optional<int64_t> read_ms, int64_t now_ms);

// The order history's header: when its list was last read whole ("read 10:35"),
// then how the read after it stands: ", reading again (12 of 312 lists)..." while
// one runs, ", read again cut short" when one stopped before its end (the lists
// it did not read again show as last read). Before any whole read: "reading (12
// of 312 lists)..." or "not fully read" (what was read shows). `lists_total` 0:
// not known. While the running read waits long for the exchange's request limit
// (`waiting`: how long still), that is said in place of the dots: "reading (12 of
// 312 lists), waiting 42 s for the request limit" ("5 min", "until 14:35").
// While the exchange bans this address (`banned_until_ms`: the end the exchange
// gave), that is said after what was read: "read 10:35, banned by the exchange until 14:35:12".
std::string history_read(std::optional<int64_t> whole_read_ms, AccountReadState state, int lists_read,
                         int lists_total, int64_t now_ms, std::optional<std::chrono::seconds> waiting = std::nullopt,
                         std::optional<int64_t> banned_until_ms = std::nullopt);

// The exchange's ban of this address (a 418), with the end the exchange gave, in
// local time: "The exchange has banned this address for too many requests until
// 14:35:12 (418). Nothing is asked of the exchange until then." (with the date when
// not on the day of `now_ms`). When this program waits longer (`until_ms`: refusals
// in a row double its pause), that is said apart: "... This program asks nothing of
// it until 14:41:20, ...", also once the exchange's ban has ended.
std::string ban(int64_t exchange_until_ms, int64_t until_ms, int64_t now_ms);

// A read held back for room under the exchange's request-weight limit is said once
// its whole wait is longer than this; shorter waits are the ordinary pace.
inline constexpr std::chrono::seconds kSayWaitAfter{3};
// How long the read still waits, rounded up, when its wait is long enough to say.
std::optional<std::chrono::seconds> said_wait(const std::optional<BinanceClient::WeightWait>& wait,
                                              std::chrono::steady_clock::time_point now);
// Why it waits: "Waiting for the exchange's request limit: 1,180 of 1,200 used in the
// last minute, by this program and any other on this address. Next request in 42 s."
// (the exchange's limit, "the documented 6,000" until it states one; the wait as
// wait_words says it). Without the exchange's count: "this program has used 20 of
// 1,200 in the last minute; the exchange does not say how much other programs on
// this address use." A lower pace after a refusal is said after it: "After the
// exchange's refusal this program keeps to 19 per minute for now."
std::string weight_wait(const BinanceClient::WeightWait& wait, std::chrono::seconds left, int64_t now_ms);

// The ticker bar's balance cell: the USDT amount once read (for a paper account,
// once its file is read), followed by " · " and `read` (read_time) when given, else a word
// for loading or for a failed read.
std::string balance(AccountReadState state, bool testnet, bool balances_read, double usdt,
                    const std::string& read = "");

// Whether the balance cell shows a failure (drawn in the failure colour).
bool balance_failed(AccountReadState state, bool testnet, bool balances_read);

} // namespace AccountReadText
