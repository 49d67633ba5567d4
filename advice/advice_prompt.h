#pragma once
// The question put to the language model: the chart's symbol and interval and the
// most recent candles as open, high, low and close.
#include "core/candle.h"

#include <cstddef>
#include <string>
#include <vector>

namespace AdvicePrompt {

inline constexpr size_t kMinCandles = 11; // fewer: no question is asked
inline constexpr size_t kMaxCandles = 50; // the newest ones are sent
// Digits a price keeps, so that neighbouring candles of a cheap coin stay apart.
inline constexpr int kSignificantDigits = 6;

// The pair as the question names it: "ETHUSDT" -> "ETH/USDT"; other symbols as they are.
std::string pair_name(const std::string& symbol);
// What a question is about: "ETH/USDT (15m)".
std::string subject(const std::string& symbol, const std::string& interval);

// A price with kSignificantDigits significant digits (never fewer decimals than the
// chart shows, at most 8), trailing zeros dropped to save tokens: 64000.5, 0.1234.
std::string price_text(double price);

// The prompt about `symbol` at `interval` over the newest `count` of `candles`
// (oldest first), at most kMaxCandles of them; all when there are fewer.
std::string build(const std::string& symbol, const std::string& interval, const std::vector<Candle>& candles,
                  size_t count = kMaxCandles);

// The prompts to offer the model, most candles first: the newest kMaxCandles (or all
// there are), then one candle fewer each, down to kMinCandles. Empty with fewer
// than kMinCandles candles.
std::vector<std::string> candidates(const std::string& symbol, const std::string& interval,
                                    const std::vector<Candle>& candles);

// The number of candles in candidates(...)[index] for `available` candles.
size_t candles_in_candidate(size_t available, size_t index);

} // namespace AdvicePrompt
