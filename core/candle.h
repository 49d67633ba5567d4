#pragma once
// The candle as the exchange client and the chart hold it, and the fetch callback
// through which the signal engine asks the client for history over REST.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Candle {
    int64_t open_time = 0; // milliseconds since the Unix epoch
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
};

// Fetches candles of one symbol and interval label between start_ms and end_ms
// (0 for an open end). Returns an empty list on any failure.
using KlineFetcher = std::function<std::vector<Candle>(const std::string& symbol, const std::string& interval,
                                                       int64_t start_ms, int64_t end_ms)>;
