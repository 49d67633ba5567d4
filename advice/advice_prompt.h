#pragma once
// The question put to the language model: the chart interval and the most recent
// candles as open, high, low and close.
#include "core/candle.h"

#include <cstddef>
#include <string>
#include <vector>

namespace AdvicePrompt {

inline constexpr size_t kMinCandles = 11; // fewer: no question is asked
inline constexpr size_t kMaxCandles = 50; // the newest ones are sent

// The prompt for `interval` over the newest `count` of `candles` (oldest first), at
// most kMaxCandles of them; all when there are fewer.
std::string build(const std::string& interval, const std::vector<Candle>& candles, size_t count = kMaxCandles);

// The prompts to offer the model, most candles first: the newest kMaxCandles (or all
// there are), then one candle fewer each, down to kMinCandles. Empty with fewer
// than kMinCandles candles.
std::vector<std::string> candidates(const std::string& interval, const std::vector<Candle>& candles);

// The number of candles in candidates(...)[index] for `available` candles.
size_t candles_in_candidate(size_t available, size_t index);

} // namespace AdvicePrompt
