// ctest-libs: exchange
// Signing and the symbol / interval / decimal rules: pure functions, no network.
#include "exchange/binance_client.h"
#include "exchange/rest.h"
#include "exchange/symbol_rules.h"
#include "core/accounts.h"

#include <gtest/gtest.h>

namespace {

// Tests the exchange's pure helpers with no network: HMAC-SHA256 request signing, symbol and
// interval checks, interval-to-seconds conversion, decimal precision and strict decimal parsing.
// Signing is checked against one known digest twice, through the free function and through a
// BinanceClient given an account with the same secret, so the client must sign with that account's
// secret. The client gets its endpoints before set_account, because setting the account starts a
// refresh. The other tests are tables of cases, and each failure reports its input.
TEST(Signing, MatchesTheExchangesPublishedExample)
{
    const std::string secret = "NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v";
    const std::string query = "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000"
                              "&timestamp=1499827319559";
    const std::string expected = "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71";
    EXPECT_EQ(hmac_sha256_hex(secret, query), expected);

    // The client signs with the secret of the account it was given.
    BinanceClient client;
    ExchangeEndpoints nowhere; // the account refresh this starts must not look for the real exchange
    nowhere.rest_host = "127.0.0.1";
    // Pointing at port 1 on the loopback address keeps the refresh on this machine.
    nowhere.rest_port = 1;
    client.configure_endpoints(nowhere);
    Account account;
    account.name = "main";
    account.api_key = "key";
    account.api_secret = secret;
    // This comes after configure_endpoints so that the refresh it starts already uses the loopback
    // endpoints.
    client.set_account(account);
    EXPECT_EQ(client.sign_query(query), expected);
}

// A 32-byte digest is always 64 hex characters, so the size check catches dropped leading zeros,
// even for the empty message.
TEST(Signing, DigestIsLowerCaseHexWithLeadingZeros)
{
    for (const std::string message : {"", "a", "timestamp=1", "symbol=BTCUSDT&limit=500&timestamp=1700000000000"}) {
        const std::string hex = hmac_sha256_hex("k", message);
        ASSERT_EQ(hex.size(), 64u) << message;
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    }
    // RFC 4231 test case 2.
    EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// The rejected cases cover both length bounds, lower case, spaces, separators, query and percent
// characters, CR LF and non-ASCII letters.
TEST(SymbolRules, SymbolsAreTwoToTwentyUpperCaseLettersOrDigits)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"BTCUSDT", true},      {"1000SATSUSDT", true}, {"AB", true},
        {"ABCDEFGHIJ0123456789", true},                 // 20
        {"ABCDEFGHIJ01234567890", false},               // 21
        {"A", false},           {"", false},            {"btcusdt", false},
        {"BTC USDT", false},    {"BTC/USDT", false},    {"../etc", false},
        {"BTCUSDT&limit=1", false},                     {"BTC%20", false},
        {"BTC\r\nX", false},    {"ÄBC", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SymbolRules::is_valid_symbol(c.text), c.valid) << c.text;
}

// The match is exact and case-sensitive, so "1H", "1M" and "1m " all fail.
TEST(SymbolRules, IntervalsAreTheSevenLabels)
{
    for (const char* label : {"1m", "5m", "15m", "30m", "1h", "4h", "1d"})
        EXPECT_TRUE(SymbolRules::is_valid_interval(label)) << label;
    for (const char* label : {"", "2h", "1M", "1w", "3m", "1H", "1m ", "1m&x=1", "60"})
        EXPECT_FALSE(SymbolRules::is_valid_interval(label)) << label;
}

TEST(SymbolRules, IntervalSeconds)
{
    EXPECT_EQ(interval_to_seconds("1m"), 60);
    EXPECT_EQ(interval_to_seconds("5m"), 300);
    EXPECT_EQ(interval_to_seconds("15m"), 900);
    EXPECT_EQ(interval_to_seconds("30m"), 1800);
    EXPECT_EQ(interval_to_seconds("1h"), 3600);
    EXPECT_EQ(interval_to_seconds("4h"), 14400);
    EXPECT_EQ(interval_to_seconds("1d"), 86400);
    // An unknown or empty label falls back to 60 seconds rather than failing.
    EXPECT_EQ(interval_to_seconds("2h"), 60);
    EXPECT_EQ(interval_to_seconds(""), 60);
}

// Trailing zeros after the point are not counted: "0.00001000" ends its non-zero digits at the
// fifth place, giving 5, and "100.0" gives 0.
TEST(SymbolRules, DecimalPrecisionCountsUpToTheLastNonZeroDigit)
{
    struct Case {
        const char* text;
        int precision;
    };
    const Case cases[] = {{"0.01000000", 2}, {"1.00000000", 0}, {"0.00001000", 5}, {"0.10000000", 1},
                          {"10", 0},         {"0.00000001", 8}, {"100.0", 0},      {"0.5", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(SymbolRules::decimal_precision(c.text), c.precision) << c.text;
}

// The whole text must be a number: surrounding spaces, trailing letters, nan, inf and the
// out-of-range "1e999" are rejected, while a leading minus is accepted.
TEST(SymbolRules, ParseDecimalAcceptsWholeNumbersOnly)
{
    double v = -1;
    EXPECT_TRUE(SymbolRules::parse_decimal("42000.01000000", v));
    EXPECT_DOUBLE_EQ(v, 42000.01);
    EXPECT_TRUE(SymbolRules::parse_decimal("-1.250", v));
    EXPECT_DOUBLE_EQ(v, -1.25);
    EXPECT_TRUE(SymbolRules::parse_decimal("0", v));
    EXPECT_EQ(v, 0.0);
    for (const char* bad : {"", " 1", "1 ", "1.2.3", "abc", "12abc", "nan", "inf", "1e999"})
        EXPECT_FALSE(SymbolRules::parse_decimal(bad, v)) << bad;
}

} // namespace
