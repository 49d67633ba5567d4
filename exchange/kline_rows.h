#pragma once
// The body of a klines reply: an array of rows
// [open time, "open", "high", "low", "close", "volume", ...].
#include "core/candle.h"

#include <string>
#include <vector>

// Reads every row of `body` into `rows` (replacing what it held); rows the candle
// gate refuses are skipped. False when the body is not a JSON array or a row does
// not have the documented shape; `rows` then holds the rows before the first bad one.
bool ParseKlineRows(const std::string& body, std::vector<Candle>& rows);
