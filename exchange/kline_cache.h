#pragma once
// The chart's kline cache files: "cache/" + symbol + "_" + interval + ".bin" in the
// working directory, consecutive 48-byte records (open time as signed 64-bit ms,
// then open, high, low, close, volume as doubles), little-endian, oldest first,
// with no header and no count. The "cache" folder is never created here.
#include "core/candle.h"

#include <string>
#include <string_view>
#include <vector>

namespace KlineCache {

inline constexpr size_t kRecordSize = 48;

// The cache file of a symbol and interval, or "" when either is not a valid exchange
// name (so nothing from outside can steer the path).
std::string path_for(const std::string& symbol, const std::string& interval);

// The records of `candles`, in order.
std::string encode(const std::vector<Candle>& candles);
// Every whole record of `bytes`; a trailing partial record is ignored.
std::vector<Candle> decode(std::string_view bytes);

// Writes the records to `path` (atomically: an existing file is either replaced
// whole or kept). False when the file cannot be written, e.g. without a "cache" folder.
bool write(const std::string& path, const std::vector<Candle>& candles);
// Replaces `candles` by the file's records; false (list untouched) when it cannot be read.
bool read(const std::string& path, std::vector<Candle>& candles);

} // namespace KlineCache
