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

// The line for a refresh that did not read everything ("" for Idle, Loading and
// Done). `retry_in`: how long until the reads are asked again; nothing when no
// retry is waiting (one that is due now is said as such).
std::string message(AccountReadState state, std::optional<std::chrono::steady_clock::duration> retry_in);

// When a live account's balances were read, in local time: "read 14:02", or
// "read 02.05 14:02" when that was not on the day of `now_ms`; "" when never.
std::string read_time(std::optional<int64_t> read_ms, int64_t now_ms);

// The order history's header: when its list was last read whole ("read 10:35"),
// then how the read after it stands: ", reading again (12 of 312 lists)..." while
// one runs, ", read again cut short" when one stopped before its end (the list
// shown is still the last whole one). Before any whole read: "reading (12 of 312
// lists)..." or "not fully read" (what was read shows). `lists_total` 0: not known.
std::string history_read(std::optional<int64_t> whole_read_ms, AccountReadState state, int lists_read,
                         int lists_total, int64_t now_ms);

// The ticker bar's balance cell: the USDT amount once read (for a paper account,
// once its file is read), followed by " · " and `read` (read_time) when given, else a word
// for loading or for a failed read.
std::string balance(AccountReadState state, bool testnet, bool balances_read, double usdt,
                    const std::string& read = "");

// Whether the balance cell shows a failure (drawn in the failure colour).
bool balance_failed(AccountReadState state, bool testnet, bool balances_read);

} // namespace AccountReadText
