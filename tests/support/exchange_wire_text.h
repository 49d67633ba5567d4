#pragma once
// Text pieces the test exchange's REST replies and stream messages share: prices
// as the exchange writes them, stream names in lower case, interval lengths.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace TestSupport {

// A number with 8 decimals, as the exchange sends prices and quantities.
inline std::string fixed8(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.8f", v);
    return buf;
}

// ASCII lower case: stream names and HTTP header names.
inline std::string lower_ascii(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Length of a kline interval in ms; 0 for one the exchange does not serve.
inline int64_t interval_ms(const std::string& interval)
{
    static const std::map<std::string, int64_t> minutes = {{"1m", 1},  {"5m", 5},   {"15m", 15}, {"30m", 30},
                                                           {"1h", 60}, {"4h", 240}, {"1d", 1440}};
    auto it = minutes.find(interval);
    return it == minutes.end() ? 0 : it->second * 60000;
}

} // namespace TestSupport
