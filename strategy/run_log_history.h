#pragma once
// The in-memory run log rebuilt from the lines of a log file.
//
// While a strategy runs, a tick block (its header, then the script's lines) goes to
// the front of the newest-first log as a whole, and START and END lines go there on
// their own; the file receives the same lines oldest first. Reversing the file line by
// line would put every header below its lines, so the blocks are reversed, not lines.
#include "strategy/run_log_parser.h"

#include <cstddef>
#include <string>
#include <vector>

// `records` oldest first, as in the file; returns the newest `cap` entries (and older
// order lines, as trim_run_log keeps them) newest first, in the order the live log
// showed them. Lines before the first header of `records`
// (a block whose header is older than what was read) keep their order as one block.
// A line that is neither a header nor a START or END line belongs to the block above.
std::vector<LogEntry> run_log_from_records(const std::vector<std::string>& records, size_t cap);

// Cuts a newest-first run log to its newest `cap` entries, except that the order lines
// among the older ones stay (each under the header of its block), the newest
// `order_cap` of them, so every order a strategy placed stays in view however much
// else it logged since.
void trim_run_log(std::vector<LogEntry>& log, size_t cap, size_t order_cap);
