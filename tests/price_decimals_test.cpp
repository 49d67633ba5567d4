// ctest-libs: windows
// How many decimals a symbol's prices show: its tick precision from the trading
// rules; without rules, the decimals of the exchange's own price texts; and never
// fewer than the price itself has. A table of prices by tick size, with and
// without rules, through the formatter the windows write them with.
#include "ui/ui_style.h"
#include "windows/market/price_decimals.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

namespace {

std::optional<SymbolInfo> rules(double tick, int precision)
{
    SymbolInfo info;
    info.tick_size = tick;
    info.price_precision = precision;
    return info;
}

TEST(PriceDecimals, PricesByTickSizeWithAndWithoutRules)
{
    const std::optional<SymbolInfo> none;
    const struct {
        double price;
        std::optional<SymbolInfo> rules;
        int text_decimals; // of the exchange's price texts; -1: none seen
        const char* shown;
    } cases[] = {
        {2.2612, rules(0.0001, 4), -1, "2.2612"}, // was "2.26"
        {2.261, rules(0.0001, 4), 3, "2.2610"},   // the rules' tick over a text that lacked the last digit
        {2.2612, none, 4, "2.2612"},
        {2.261, none, 4, "2.2610"}, // the texts had 4 before: the width holds
        {2.2612, none, -1, "2.2612"},
        {0.00001234, rules(0.00000001, 8), -1, "0.00001234"},
        {0.00001234, rules(0.0001, 4), -1, "0.00001234"}, // an order placed before the tick grew
        {0.00001234, none, 8, "0.00001234"},
        {96627.49, rules(0.01, 2), -1, "96627.49"},
        {96627.5, rules(0.01, 2), -1, "96627.50"},
        {96627.49, none, 2, "96627.49"},
        {96627.5, none, -1, "96627.5"},
        {131072.37, rules(0.01, 2), -1, "131072.37"}, // above 131072 a float loses the cent
        {131072.37, none, 2, "131072.37"},
        {119545235.32, rules(0.01, 2), -1, "119545235.32"}, // a float showed 119544048.00
        {119545235.32, none, 2, "119545235.32"},
        {30000.0, rules(1.0, 0), -1, "30000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.price << (c.rules ? " with rules" : " without rules") << ", texts "
                                        << c.text_decimals);
        EXPECT_STREQ(UIStyle::fmt_price(c.price, PriceDecimals::choose(c.rules, c.text_decimals)), c.shown);
    }
}

// The client's rules win over its ticker texts; lists of many symbols use only rules
// already read, so drawing them asks the exchange for nothing.
TEST(PriceDecimals, FromTheClientRulesFirstThenTheTickerTexts)
{
    BinanceClient client;
    EXPECT_EQ(PriceDecimals::of(client, "XRPUSDT", PriceDecimals::Rules::KnownOnly), -1);
    {
        std::lock_guard<std::mutex> lock(client.ticker_mutex);
        client.tickers["XRPUSDT"] = TickerData{2.2612, 0.0f, 4};
    }
    EXPECT_EQ(PriceDecimals::text_decimals(client, "XRPUSDT"), 4);
    EXPECT_EQ(PriceDecimals::of(client, "XRPUSDT", PriceDecimals::Rules::KnownOnly), 4);
    {
        std::lock_guard<std::mutex> lock(client.symbol_info_mutex);
        client.symbol_info_cache["XRPUSDT"] = *rules(0.001, 3);
    }
    EXPECT_EQ(PriceDecimals::of(client, "XRPUSDT", PriceDecimals::Rules::KnownOnly), 3);
    EXPECT_EQ(PriceDecimals::of(client, "XRPUSDT"), 3); // read: nothing to ask
}

} // namespace
