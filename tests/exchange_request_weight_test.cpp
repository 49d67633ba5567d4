// ctest-libs: exchange
// The pace of the client's requests under the exchange's request-weight limit, on a
// clock of the test's own against an exchange that counts as the real one does:
// the limit it states, the weight it reports, other programs on the address, and
// its refusals. And the limit as its exchangeInfo reply states it.
#include "exchange/rate_limit_gate.h"
#include "exchange/weight_limit_reply.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

using namespace std::chrono_literals;

namespace {

using ms = std::chrono::milliseconds;

// The exchange's count on the test's clock: fixed windows from 0, each starting with
// another program's weight, refused requests counted too, 429 with the seconds left
// in the window past the limit, and the address banned (418) from the fourth refusal.
struct CountingExchange {
    int limit = 6000;
    ms window{60000};
    int others = 0;

    struct Answer {
        int status = 200;
        std::string retry_after;
        std::string used;
    };

    Answer take(ms at, int weight)
    {
        const int64_t index = at / window;
        if (index != window_index) {
            window_index = index;
            used = others;
        }
        used += weight;
        Answer a{200, "", std::to_string(used)};
        if (used <= limit)
            return a;
        ++refusals;
        a.status = refusals >= 4 ? 418 : 429;
        bans += a.status == 418 ? 1 : 0;
        const auto left = window - (at - index * window);
        a.retry_after = std::to_string((left.count() + 999) / 1000);
        return a;
    }

    int64_t window_index = -1;
    int used = 0;
    int refusals = 0;
    int bans = 0;
};

// A few minutes of a client that reads an account as fast as the gate lets it (20
// weight a list) while its market data asks for candles every second and the
// ticker list at each minute: what went out per window, what was refused, and
// the longest a market request waited.
struct ReadRun {
    std::map<int64_t, int> account_reads; // window index -> lists sent
    int market_refused = 0;
    ms longest_market_wait{0};
};

ReadRun run(RateLimitGate& gate, CountingExchange& exchange, ms* now, ms length)
{
    ReadRun out;
    struct Market {
        int weight;
        ms every;
        ms due{0};
        std::optional<ms> waiting_since;
    };
    Market market[] = {{2, 1000ms, 0ms, std::nullopt}, {80, 60000ms, 0ms, std::nullopt}};
    for (*now = 0ms; *now < length; *now += 50ms) {
        if (!gate.is_open())
            continue;
        for (Market& m : market) {
            if (*now < m.due)
                continue;
            if (gate.reserve_market_weight(m.weight)) {
                m.waiting_since = m.waiting_since.value_or(*now);
                continue;
            }
            out.longest_market_wait = std::max(out.longest_market_wait, *now - m.waiting_since.value_or(*now));
            m.waiting_since.reset();
            m.due += m.every;
            const auto a = exchange.take(*now, m.weight);
            out.market_refused += a.status == 200 ? 0 : 1;
            gate.on_reply(a.status, a.retry_after, a.used);
        }
        // The account read: one list at a time, as many as fit now.
        while (gate.is_open() && !gate.reserve_account_weight(20)) {
            ++out.account_reads[*now / exchange.window];
            const auto a = exchange.take(*now, 20);
            gate.on_reply(a.status, a.retry_after, a.used);
        }
    }
    return out;
}

} // namespace

// The pace against the limit the exchange states (or, unstated, against the
// documented one until a refusal lowers it), alone and beside another program: no
// refusal beyond the one that teaches an unstated limit, never a ban, the account
// read advancing every minute, and market data never refused.
TEST(RequestWeight, AccountReadsUseWhatIsLeftOfTheStatedLimitLessTheMarketReserve)
{
    struct Case {
        const char* what;
        std::optional<int> stated; // the limit exchangeInfo states
        int enforced;
        int others;
        int min_lists_a_minute;
        int refusals;
    };
    const Case cases[] = {
        {"6,000 stated", 6000, 6000, 0, 250, 0},
        {"1,200 stated", 1200, 1200, 0, 30, 0},
        {"another program uses 4,500 of 6,000 at each minute's start", 6000, 6000, 4500, 40, 0},
        {"another program uses 900 of 1,200", 1200, 1200, 900, 2, 0},
        {"1,200 enforced but none stated: one refusal teaches it", std::nullopt, 1200, 0, 30, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto now = std::make_shared<ms>(0);
        const auto t0 = std::chrono::steady_clock::now();
        RateLimitGate gate([t0, now] { return t0 + *now; });
        if (c.stated)
            gate.take_stated_limit(WeightLimit{*c.stated, 60s});
        CountingExchange exchange{c.enforced, 60s, c.others};
        const ReadRun r = run(gate, exchange, now.get(), 5min);

        EXPECT_EQ(exchange.refusals, c.refusals);
        EXPECT_EQ(exchange.bans, 0);
        EXPECT_EQ(r.market_refused, 0);
        EXPECT_LT(r.longest_market_wait, 60s);
        // Every minute after the first reads its share, and none sends the refused burst again.
        for (int64_t minute = 1; minute < 5; ++minute) {
            EXPECT_GE(r.account_reads.count(minute) ? r.account_reads.at(minute) : 0, c.min_lists_a_minute) << minute;
            EXPECT_LE(r.account_reads.count(minute) ? r.account_reads.at(minute) * 20 + c.others : 0, c.enforced)
                << minute;
        }
    }
}

// The weight the gate reckons with, and the waits it gives, step by step: its own
// requests in a sliding window, the exchange's word for one window after it was
// given, the market reserve an account read leaves, and the header it reads the
// word from.
TEST(RequestWeight, TheCountAndTheWaitsStepByStep)
{
    const auto t0 = std::chrono::steady_clock::now();
    auto now = std::make_shared<ms>(0);
    RateLimitGate gate([t0, now] { return t0 + *now; });
    gate.set_weight_limit(WeightLimit{1000, 10s}); // reserve 250: account reads may fill 750
    EXPECT_EQ(RateLimitGate::market_reserve(1000), 250);
    EXPECT_EQ(RateLimitGate::market_reserve(6000), 600);
    const auto at = [&](ms t) { *now = t; };

    for (int i = 0; i < 37; ++i) { // 37 reads of 20 leave 260 free
        at(ms(i * 100));
        EXPECT_FALSE(gate.reserve_account_weight(20).has_value()) << i;
    }
    auto wait = gate.reserve_account_weight(20);
    ASSERT_TRUE(wait.has_value());
    EXPECT_EQ(std::chrono::duration_cast<ms>(*wait), 6400ms); // the first read leaves the window at 10 s
    // Market data may take the reserve, up to the limit and not past it.
    EXPECT_FALSE(gate.reserve_market_weight(80).has_value());
    EXPECT_FALSE(gate.reserve_market_weight(180).has_value());
    EXPECT_EQ(gate.used_weight(), 1000);
    EXPECT_TRUE(gate.reserve_market_weight(2).has_value());

    // The exchange says 900 are used: its word holds a window, plus what was sent since.
    at(30000ms);
    gate.on_reply(200, "", "900");
    EXPECT_EQ(gate.used_weight(), 900);
    EXPECT_FALSE(gate.reserve_market_weight(50).has_value());
    EXPECT_EQ(gate.used_weight(), 950);
    // With 50 left, below the reserve, an account read may take half of it.
    EXPECT_FALSE(gate.reserve_account_weight(20).has_value());
    wait = gate.reserve_account_weight(20);
    ASSERT_TRUE(wait.has_value());
    EXPECT_EQ(std::chrono::duration_cast<ms>(*wait), 10000ms); // the exchange's word expires
    at(40000ms);
    EXPECT_FALSE(gate.reserve_account_weight(20).has_value());
    // A read heavier than its whole cap still goes, into an empty window.
    at(60000ms);
    EXPECT_FALSE(gate.reserve_account_weight(900).has_value());

    EXPECT_EQ(gate.used_weight_header(), "X-MBX-USED-WEIGHT-10S");
    gate.take_stated_limit(WeightLimit{6000, 60s});
    EXPECT_TRUE(gate.limit_stated());
    EXPECT_EQ(gate.weight_limit().limit, 6000);
    EXPECT_EQ(gate.used_weight_header(), "X-MBX-USED-WEIGHT-1M");
}

// A refusal lowers the limit paced to, to the count the exchange refused at, and
// a later word of more weight accepted raises it again; a refusal for another
// reason (a low count) lowers it no further than a tenth.
TEST(RequestWeight, ARefusalLowersThePaceAndAnAcceptedCountRaisesIt)
{
    const auto t0 = std::chrono::steady_clock::now();
    auto now = std::make_shared<ms>(0);
    RateLimitGate gate([t0, now] { return t0 + *now; });
    gate.on_reply(429, "30", "1220");
    EXPECT_EQ(gate.weight_limit().limit, 1220);
    EXPECT_FALSE(gate.is_open());
    gate.on_reply(200, "", "1300");
    EXPECT_EQ(gate.weight_limit().limit, 1300);
    gate.take_stated_limit(WeightLimit{1200, 60s});
    EXPECT_EQ(gate.weight_limit().limit, 1200);
    gate.on_reply(429, "1", "5");
    EXPECT_EQ(gate.weight_limit().limit, 120);
    gate.on_reply(418, "1", ""); // no word: the client's own count, here nothing
    EXPECT_EQ(gate.weight_limit().limit, 120);
}

TEST(RequestWeight, TheStatedLimitIsReadFromExchangeInfo)
{
    struct Case {
        const char* what;
        const char* reply;
        std::optional<int> limit;
        ms window;
    };
    const Case cases[] = {
        {"a minute", R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":6000},
                        {"rateLimitType":"ORDERS","interval":"SECOND","intervalNum":10,"limit":50}]})",
         6000, 60s},
        {"seconds", R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"SECOND","intervalNum":10,"limit":1200}]})",
         1200, 10s},
        {"the shortest window of two",
         R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"DAY","intervalNum":1,"limit":100000},
                          {"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":1200}]})",
         1200, 60s},
        {"a bad entry beside a good one",
         R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"WEEK","intervalNum":1,"limit":5},
                          {"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":"9"},
                          {"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":0,"limit":9},
                          {"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":0},
                          {"rateLimitType":"REQUEST_WEIGHT","interval":"HOUR","intervalNum":1,"limit":50000}]})",
         50000, 3600s},
        {"none stated", R"({"rateLimits":[]})", std::nullopt, 0ms},
        {"no rateLimits", R"({"symbols":[]})", std::nullopt, 0ms},
        {"not a list", R"({"rateLimits":{"limit":6000}})", std::nullopt, 0ms},
        {"an error reply", R"({"code":-1121,"msg":"Invalid symbol."})", std::nullopt, 0ms},
        {"a list reply", R"([1,2])", std::nullopt, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto limit = WeightLimitReply::stated(nlohmann::json::parse(c.reply));
        ASSERT_EQ(limit.has_value(), c.limit.has_value());
        if (limit) {
            EXPECT_EQ(limit->limit, *c.limit);
            EXPECT_EQ(limit->window, c.window);
        }
    }
}
