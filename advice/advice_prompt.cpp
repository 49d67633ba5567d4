/*
 * Builds the text prompts for the language model. Each price is written with kSignificantDigits
 * significant digits, within a clamped range of decimals. Each candle becomes one O/H/L/C group,
 * oldest first. candidates lists one prompt per candle count, most candles first.
 */
#include "advice/advice_prompt.h"

#include "core/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace AdvicePrompt {

namespace {

constexpr int kMinDecimals = 2; // as the chart shows prices of 1 and above
constexpr int kMaxDecimals = 8; // as the chart shows the smallest prices

int decimals_for(double price)
{
    const double magnitude = std::fabs(price);
    // Zero, NaN and infinities take kMinDecimals; the negated comparison also catches NaN.
    if (!(magnitude > 0.0) || !std::isfinite(magnitude))
        return kMinDecimals;
    const int integer_digits = int(std::floor(std::log10(magnitude))) + 1; // 0.1234 -> 0, 64000 -> 5
    // 64000 has 5 integer digits: 6 - 5 = 1, clamped up to 2. 0.1234 has 0, giving 6. 0.001234 has
    // -2, giving 8.
    return std::clamp(kSignificantDigits - integer_digits, kMinDecimals, kMaxDecimals);
}

} // namespace

std::string pair_name(const std::string& symbol)
{
    const std::string base = NumberText::ticker(symbol);
    // A ticker shorter than the symbol is named as base plus "/USDT"; otherwise the symbol stands
    // unchanged.
    return base.size() < symbol.size() ? base + "/USDT" : symbol;
}

std::string subject(const std::string& symbol, const std::string& interval)
{
    return pair_name(symbol) + " (" + interval + ")";
}

std::string price_text(double price)
{
    char text[48];
    const int n = std::snprintf(text, sizeof text, "%.*f", decimals_for(price), price);
    // snprintf returns the length it needed. For example, 1e60 with 2 decimals needs more than 48
    // bytes.
    if (n < 0 || n >= int(sizeof text))
        std::snprintf(text, sizeof text, "%g", price); // a huge value keeps its magnitude
    NumberText::trim_decimal_zeros(text);
    return text;
}

std::string build(const std::string& symbol, const std::string& interval, const std::vector<Candle>& candles,
                  size_t count)
{
    std::string prompt =
        "Analyze moving " + pair_name(symbol) + " data (" + interval + "). Advice: Buy, Sell, Hold. Data:\n";
    // Clamping count to candles.size() keeps the loop start from underflowing. A count of 0 leaves
    // only the header and the closing line.
    count = std::min({count, kMaxCandles, candles.size()});
    for (size_t i = candles.size() - count; i < candles.size(); ++i) {
        const Candle& c = candles[i];
        prompt += "O:" + price_text(c.open) + " H:" + price_text(c.high) + " L:" + price_text(c.low) +
                  " C:" + price_text(c.close) + " | ";
    }
    prompt += "\nAssistant:";
    return prompt;
}

// With 30 candles available, index 0 holds 30 candles and index 19 holds 11.
size_t candles_in_candidate(size_t available, size_t index) { return std::min(available, kMaxCandles) - index; }

std::vector<std::string> candidates(const std::string& symbol, const std::string& interval,
                                    const std::vector<Candle>& candles)
{
    std::vector<std::string> prompts;
    // kMinCandles is above zero, so --n stops before wrapping. With 60 candles this builds 40
    // prompts, from 50 candles down to 11.
    for (size_t n = std::min(candles.size(), kMaxCandles); n >= kMinCandles; --n)
        prompts.push_back(build(symbol, interval, candles, n));
    return prompts;
}

} // namespace AdvicePrompt
