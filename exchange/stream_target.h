#pragma once
// The subscription of the combined market stream, composed from plain inputs:
// the chart symbol's streams first, then a ticker and 1-minute kline stream for
// every other symbol the user watches, has a resting paper order on, or holds.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace StreamTarget {

// A whole target ("/stream?streams=" included) longer than this falls back to the
// chart symbol's streams alone.
inline constexpr size_t kMaxTargetLength = 4000;
// At most this many symbols are added for portfolio assets (symbols already
// added for another reason do not count).
inline constexpr size_t kMaxPortfolioSymbols = 41;
// Asset names this long or longer are never subscribed.
inline constexpr size_t kMaxAssetNameLength = 8;

struct Inputs {
    std::string chart_symbol;   // upper case, e.g. "BTCUSDT"
    std::string chart_interval; // e.g. "1h"
    std::vector<std::string> watch_list;
    // Symbols of active paper limit orders: each must stay subscribed so its
    // order can fill. Not subject to the portfolio limit.
    std::vector<std::string> order_symbols;
    std::vector<std::string> portfolio_assets; // balance asset names, in balance order
};

struct Target {
    std::string path;                 // "/stream?streams=..."; empty when the chart symbol is unusable
    std::vector<std::string> streams; // the stream names in the path, in order
};

// Rules, in order:
//  - "<s>@kline_1m", then "<s>@kline_<i>" unless i is "1m" (or not a known
//    interval), then "<s>@ticker" and "<s>@depth@100ms" for the chart symbol s;
//  - the watch list, then the order symbols, then asset + "USDT" for each
//    portfolio asset (skipping "USDT" and names of 9 characters or more, at most
//    kMaxPortfolioSymbols of them): "<x>@ticker" and "<x>@kline_1m" for each
//    symbol x not yet listed and not the chart symbol;
//  - symbols that fail the symbol gate are skipped;
//  - over kMaxTargetLength characters: the chart symbol's streams alone.
Target compose(const Inputs& inputs);

// The watch list the combined stream can carry: valid symbols, each once, in list
// order, as many as fit into the target beside the longest possible chart part
// (a 20-character symbol with an interval stream). A longer list would make the
// target fall back to the chart alone; the rest of it is dropped here instead.
std::vector<std::string> fit_watch_list(const std::vector<std::string>& watch_list);

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// True when `next` names a stream that `current` lacks (so the connection must be
// reopened to receive it); streams that are no longer needed do no harm.
bool adds_streams(const Target& current, const Target& next);

} // namespace StreamTarget
