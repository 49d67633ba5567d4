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

// The prompt for `interval` over the last kMaxCandles of `candles` (oldest first), or
// all of them when there are fewer.
std::string build(const std::string& interval, const std::vector<Candle>& candles);

} // namespace AdvicePrompt
