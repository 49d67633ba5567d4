#include "advice/advice_prompt.h"

#include <algorithm>
#include <cstdio>

namespace AdvicePrompt {

std::string build(const std::string& interval, const std::vector<Candle>& candles, size_t count)
{
    std::string prompt = "Analyze moving BTC/USDT data (" + interval + "). Advice: Buy, Sell, Hold. Data:\n";
    count = std::min({count, kMaxCandles, candles.size()});
    for (size_t i = candles.size() - count; i < candles.size(); ++i) {
        const Candle& c = candles[i];
        char entry[128];
        std::snprintf(entry, sizeof entry, "O:%.1f H:%.1f L:%.1f C:%.1f | ", c.open, c.high, c.low, c.close);
        prompt += entry;
    }
    prompt += "\nAssistant:";
    return prompt;
}

size_t candles_in_candidate(size_t available, size_t index) { return std::min(available, kMaxCandles) - index; }

std::vector<std::string> candidates(const std::string& interval, const std::vector<Candle>& candles)
{
    std::vector<std::string> prompts;
    for (size_t n = std::min(candles.size(), kMaxCandles); n >= kMinCandles; --n)
        prompts.push_back(build(interval, candles, n));
    return prompts;
}

} // namespace AdvicePrompt
