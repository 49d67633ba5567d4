#include "advice/advice_prompt.h"

#include <cstdio>

namespace AdvicePrompt {

std::string build(const std::string& interval, const std::vector<Candle>& candles)
{
    std::string prompt = "Analyze moving BTC/USDT data (" + interval + "). Advice: Buy, Sell, Hold. Data:\n";
    const size_t first = candles.size() > kMaxCandles ? candles.size() - kMaxCandles : 0;
    for (size_t i = first; i < candles.size(); ++i) {
        const Candle& c = candles[i];
        char entry[128];
        std::snprintf(entry, sizeof entry, "O:%.1f H:%.1f L:%.1f C:%.1f | ", c.open, c.high, c.low, c.close);
        prompt += entry;
    }
    prompt += "\nAssistant:";
    return prompt;
}

} // namespace AdvicePrompt
