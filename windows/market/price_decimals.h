#pragma once
// How many decimals a symbol's prices are shown with, wherever a window writes one
// (ticker, chart header and price tag, order book, AI strip, portfolio, desk): the
// tick precision of the symbol's trading rules once they are read; until then, or
// where the exchange gave none, the most decimals the symbol's price texts have
// carried; -1 while neither is known. UIStyle::fmt_price(value, decimals) writes a
// price with at least these and more where the value itself has them, so a price is
// never rounded to 2 decimals and an order's price keeps its own.
#include "exchange/binance_client.h"

#include <optional>
#include <string>

namespace PriceDecimals {

// The rules' tick precision when they are known, else `text_decimals`.
int choose(const std::optional<SymbolInfo>& rules, int text_decimals);

// The most decimals the price texts of `symbol`'s ticker carried; -1 without a ticker.
int text_decimals(BinanceClient& client, const std::string& symbol);

// Whether a look-up may ask the exchange for rules it does not have yet.
enum class Rules {
    Ask,       // asked for without waiting (BinanceClient::symbol_info_async)
    KnownOnly, // only rules already read: lists of many symbols would cost a request each
};

// choose() from the client, never waiting. Takes the rules' leaf lock and then
// ticker_mutex, neither while holding the other.
int of(BinanceClient& client, const std::string& symbol, Rules rules = Rules::Ask);

} // namespace PriceDecimals
