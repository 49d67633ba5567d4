/*
 * Works out the decimals a symbol's prices are written with: the trading rules' precision when the
 * client has them, else the most its ticker texts carried, else -1.
 */
#include "windows/market/price_decimals.h"

#include <mutex>

namespace PriceDecimals {

int choose(const std::optional<SymbolInfo>& rules, int text_decimals)
{
    return rules ? rules->price_precision : text_decimals;
}

int text_decimals(BinanceClient& client, const std::string& symbol)
{
    std::lock_guard<std::mutex> lock(client.ticker_mutex);
    const auto it = client.tickers.find(symbol);
    return it == client.tickers.end() ? -1 : it->second.price_decimals;
}

int of(BinanceClient& client, const std::string& symbol, Rules rules)
{
    const std::optional<SymbolInfo> known =
        rules == Rules::Ask ? client.symbol_info_async(symbol) : client.known_trading_rules(symbol);
    // The ticker is read only when no rules came back, so a symbol with known rules never takes
    // ticker_mutex here.
    return choose(known, known ? -1 : text_decimals(client, symbol));
}

} // namespace PriceDecimals
