// ctest-libs: exchange
// The pace of the client's requests under the exchange's request-weight limits, on a
// clock of the test's own against an exchange that counts as the real one does:
// fixed windows, the limits it states, the weight it reports (or not), other
// programs on the address, its refusals and its bans of an address that does not
// back off. And the limits as its exchangeInfo reply states them.
#include "exchange/rate_limit_gate.h"
#include "exchange/weight_limit_reply.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using ms = std::chrono::milliseconds;

// The exchange's count on the test's clock: fixed windows from 0, the longest window's
// each start bringing another program's weight (counted in every window), refused
// requests counted too, 429 with the seconds left in the refusing window. An
// address that does not back off is banned (418): a request while a Retry-After
// runs, or a fourth refusal within five of the longest windows.
struct CountingExchange {
    std::vector<WeightLimit> limits; // shortest first
    int others = 0;
    bool header = true;

    struct Answer {
        int status = 200;
        std::string retry_after;
        std::map<std::string, std::string> headers;
        std::string header(std::string_view name) const
        {
            const auto it = headers.find(std::string(name));
            return it == headers.end() ? std::string() : it->second;
        }
    };

    Answer take(ms at, int weight)
    {
        requests.push_back(at);
        counts.resize(limits.size());
        bool others_start = false;
        for (size_t i = 0; i < limits.size(); ++i) {
            const int64_t index = at / limits[i].window;
            if (index != counts[i].index) {
                counts[i] = Count{index, 0};
                others_start = others_start || i + 1 == limits.size();
            }
        }
        Answer a;
        ms left{0};
        bool over = false;
        for (size_t i = 0; i < limits.size(); ++i) {
            counts[i].used += (others_start ? others : 0) + weight;
            if (header)
                a.headers[WeightWindow::header_for(limits[i].window)] = std::to_string(counts[i].used);
            if (counts[i].used > limits[i].limit) {
                over = true;
                left = std::max(left, limits[i].window * (counts[i].index + 1) - at);
            }
        }
        const bool held_back = at < retry_until;
        if (!over && !held_back)
            return a;
        refusals.push_back(at);
        int recent = 0;
        for (const ms r : refusals)
            recent += r > at - 5 * limits.back().window ? 1 : 0;
        if (held_back || recent >= 4) {
            ++bans;
            a.status = 418;
            a.retry_after = "120";
            retry_until = at + 120s;
            return a;
        }
        a.status = 429;
        const int64_t seconds = std::max<int64_t>(1, (left.count() + 999) / 1000);
        a.retry_after = std::to_string(seconds);
        retry_until = at + std::chrono::seconds(seconds);
        return a;
    }

    struct Count {
        int64_t index = -1;
        int used = 0;
    };
    // The pause after each refusal that a request has ended: until that request came.
    std::vector<ms> pauses() const
    {
        std::vector<ms> out;
        for (const ms r : refusals) {
            const auto next = std::upper_bound(requests.begin(), requests.end(), r);
            if (next != requests.end())
                out.push_back(*next - r);
        }
        return out;
    }

    std::vector<Count> counts;
    ms retry_until{0};
    std::vector<ms> requests;
    std::vector<ms> refusals;
    int bans = 0;
};

// The answer told back to the gate.
void answer(RateLimitGate& gate, const RateLimitGate::Pass& pass, const CountingExchange::Answer& a)
{
    gate.on_reply(pass, a.status, a.retry_after, [&a](std::string_view name) { return a.header(name); });
}

// A few minutes of a client that reads an account as fast as the gate lets it (20
// weight a list) while its market data, unless idle, asks for candles every second
// and the ticker list at each minute: what went out per minute, when refusals came,
// and the longest a market request waited.
struct ReadRun {
    std::map<int64_t, int> account_reads; // minute -> lists sent
    int market_refused = 0;
    ms longest_market_wait{0};
};

ReadRun run(RateLimitGate& gate, CountingExchange& exchange, ms* now, ms length, bool market_idle)
{
    ReadRun out;
    struct Market {
        int weight;
        ms every;
        ms due{0};
        std::optional<ms> waiting_since;
    };
    std::vector<Market> market;
    if (!market_idle)
        market = {{2, 1000ms, 0ms, std::nullopt}, {80, 60000ms, 0ms, std::nullopt}};
    for (*now = 0ms; *now < length; *now += 50ms) {
        if (!gate.is_open())
            continue;
        for (Market& m : market) {
            if (*now < m.due)
                continue;
            RateLimitGate::Pass pass;
            if (gate.reserve_market_weight(m.weight, &pass)) {
                m.waiting_since = m.waiting_since.value_or(*now);
                continue;
            }
            out.longest_market_wait = std::max(out.longest_market_wait, *now - m.waiting_since.value_or(*now));
            m.waiting_since.reset();
            m.due += m.every;
            const auto a = exchange.take(*now, m.weight);
            out.market_refused += a.status == 200 ? 0 : 1;
            answer(gate, pass, a);
        }
        // The account read: one list at a time, as many as fit now.
        RateLimitGate::Pass pass;
        while (gate.is_open() && !gate.reserve_account_weight(20, &pass)) {
            ++out.account_reads[*now / 60000ms];
            answer(gate, pass, exchange.take(*now, 20));
        }
    }
    return out;
}

} // namespace

// The pace against the limits the exchange states (or, unstated, against the
// documented one until a refusal lowers it), alone and beside another program, with
// market data polled or idle (the client's usual state), with the used-weight
// header or without: never a ban; refusals only where none can be avoided (the one
// that teaches an unstated limit, or another program that leaves less than a
// request's weight), and then each further one only after a pause at least twice
// the last; the account read advancing every minute where it can.
TEST(RequestWeight, NoWeightOthersUseAndNoStatedLimitEarnsABan)
{
    const std::vector<WeightLimit> minute_1200{{1200, 60s}};
    const std::vector<WeightLimit> minute_6000{{6000, 60s}};
    const std::vector<WeightLimit> two_windows{{1000, 10s}, {1200, 60s}};
    struct Case {
        const char* what;
        std::vector<WeightLimit> stated; // what exchangeInfo states (empty: nothing)
        std::vector<WeightLimit> enforced;
        int others;
        bool header;
        bool market_idle;
        int min_lists_a_minute;
        size_t max_refusals;
        bool market_served; // market data never waits a minute, and is never refused
    };
    const Case cases[] = {
        {"6,000 stated", minute_6000, minute_6000, 0, true, false, 250, 0, true},
        {"1,200 stated", minute_1200, minute_1200, 0, true, false, 30, 0, true},
        {"another program uses 4,500 of 6,000", minute_6000, minute_6000, 4500, true, false, 40, 0, true},
        {"another program uses 900 of 1,200", minute_1200, minute_1200, 900, true, false, 2, 0, true},
        {"1,200 enforced but none stated: one refusal teaches it", {}, minute_1200, 0, true, false, 30, 1, true},
        {"another program leaves 10 of 1,200, idle", minute_1200, minute_1200, 1190, true, true, 0, 5, false},
        {"another program leaves 10 of 1,200, polling", minute_1200, minute_1200, 1190, true, false, 0, 5, false},
        {"another program leaves 10 of 6,000, idle", minute_6000, minute_6000, 5990, true, true, 0, 5, false},
        {"no header, another program uses 900 of 1,200, idle", minute_1200, minute_1200, 900, false, true, 5, 1, false},
        {"no header, another program uses 900 of 1,200, polling", minute_1200, minute_1200, 900, false, false, 2, 1,
         false},
        {"10 s: 1,000 and a minute: 1,200, polling", two_windows, two_windows, 0, true, false, 30, 0, true},
        {"10 s: 1,000 and a minute: 1,200, another program at 600, idle", two_windows, two_windows, 600, true, true, 10,
         0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto now = std::make_shared<ms>(0);
        const auto t0 = std::chrono::steady_clock::now();
        RateLimitGate gate([t0, now] { return t0 + *now; }, t0);
        if (!c.stated.empty())
            gate.take_stated_limits(c.stated);
        CountingExchange exchange;
        exchange.limits = c.enforced;
        exchange.others = c.others;
        exchange.header = c.header;
        const ReadRun r = run(gate, exchange, now.get(), 10min, c.market_idle);

        EXPECT_EQ(exchange.bans, 0);
        EXPECT_LE(exchange.refusals.size(), c.max_refusals);
        std::string times;
        for (const ms t : exchange.refusals)
            times += std::to_string(t.count()) + " ms  ";
        const std::vector<ms> pauses = exchange.pauses();
        for (size_t i = 1; i < pauses.size(); ++i)
            EXPECT_GE(pauses[i], 2 * pauses[i - 1]) << "refusals at " << times;
        if (c.market_served) {
            EXPECT_EQ(r.market_refused, 0);
            EXPECT_LT(r.longest_market_wait, 60s);
        }
        // Every minute after the first reads its share.
        for (int64_t minute = 1; minute < 10; ++minute)
            EXPECT_GE(r.account_reads.count(minute) ? r.account_reads.at(minute) : 0, c.min_lists_a_minute) << minute;
    }
}

// The weight the gate reckons with, and the waits it gives, step by step: its own
// requests in the exchange's fixed windows, the exchange's word until its window
// resets, the others' weight carried into the next window, the first request alone
// while nothing is known, the market reserve an account read leaves, and the
// header it reads each window's word from.
TEST(RequestWeight, TheCountAndTheWaitsStepByStep)
{
    const auto t0 = std::chrono::steady_clock::now();
    auto now = std::make_shared<ms>(0);
    RateLimitGate gate([t0, now] { return t0 + *now; }, t0);
    gate.set_weight_limit(WeightLimit{1000, 10s}); // reserve 250: account reads may fill 750; margin 1 s
    EXPECT_EQ(RateLimitGate::market_reserve(1000), 250);
    EXPECT_EQ(RateLimitGate::market_reserve(6000), 600);
    const auto at = [&](ms t) { *now = t; };
    const auto reply = [&](const RateLimitGate::Pass& pass, int status, const std::string& used_10s,
                           const std::string& retry_after = "") {
        gate.on_reply(pass, status, retry_after,
                      [&](std::string_view name) { return name == "X-MBX-USED-WEIGHT-10S" ? used_10s : ""; });
    };
    const auto wait_ms = [](const std::optional<RateLimitGate::Clock::duration>& wait) {
        return wait ? std::chrono::duration_cast<ms>(*wait).count() : -1;
    };

    // Nothing known yet: the first request goes alone; the next waits for its answer.
    at(1500ms);
    RateLimitGate::Pass first;
    EXPECT_FALSE(gate.reserve_account_weight(20, &first).has_value());
    RateLimitGate::Pass second;
    EXPECT_EQ(wait_ms(gate.reserve_account_weight(20, &second)), 5000); // or until the answer
    reply(first, 200, "20");
    for (int i = 1; i < 37; ++i) { // 37 reads of 20 leave 260 free
        at(ms(1500 + i * 100));
        RateLimitGate::Pass pass;
        EXPECT_FALSE(gate.reserve_account_weight(20, &pass).has_value()) << i;
        reply(pass, 200, std::to_string(20 * (i + 1)));
    }
    // The next waits for the window's reset, once its margin has passed.
    EXPECT_EQ(wait_ms(gate.reserve_account_weight(20)), 11000 - 5100);
    // Market data may take the reserve, up to the limit and not past it.
    EXPECT_FALSE(gate.reserve_market_weight(80).has_value());
    EXPECT_FALSE(gate.reserve_market_weight(180).has_value());
    EXPECT_EQ(gate.used_weight(), 1000);
    EXPECT_TRUE(gate.reserve_market_weight(2).has_value());
    // The window before still counts during the margin; then only this one's.
    at(10500ms);
    EXPECT_EQ(gate.used_weight(), 1000);
    at(11000ms);
    EXPECT_EQ(gate.used_weight(), 0); // nobody else was seen: the others' weight is taken as none
    RateLimitGate::Pass pass;
    EXPECT_FALSE(gate.reserve_market_weight(50, &pass).has_value());

    // The exchange says 900 are used: the others' 850 hold until the reset, and are
    // taken as theirs in the window after it.
    reply(pass, 200, "900");
    EXPECT_EQ(gate.used_weight(), 900);
    EXPECT_FALSE(gate.reserve_market_weight(50).has_value());
    EXPECT_EQ(gate.used_weight(), 950);
    // With 50 left, below the reserve, an account read may take half of it, then waits.
    EXPECT_FALSE(gate.reserve_account_weight(20).has_value());
    EXPECT_EQ(wait_ms(gate.reserve_account_weight(20)), 21000 - 11000);
    at(21000ms);
    EXPECT_EQ(gate.used_weight(), 850);
    EXPECT_FALSE(gate.reserve_account_weight(20).has_value()); // 870 of a cap of 925 (half of 150 left free)
    // Two windows later the others' weight is still taken as used, but the first
    // request goes alone to learn it.
    at(31000ms);
    EXPECT_EQ(gate.used_weight(), 850);
    RateLimitGate::Pass alone;
    EXPECT_FALSE(gate.reserve_market_weight(2, &alone).has_value());
    EXPECT_TRUE(gate.reserve_market_weight(2).has_value());
    gate.withdraw(alone); // never sent: not counted, and holds nothing back
    EXPECT_EQ(gate.used_weight(), 850);
    EXPECT_FALSE(gate.reserve_market_weight(2).has_value());

    EXPECT_EQ(WeightWindow::header_for(10s), "X-MBX-USED-WEIGHT-10S");
    EXPECT_EQ(WeightWindow::header_for(60s), "X-MBX-USED-WEIGHT-1M");
    EXPECT_EQ(WeightWindow::header_for(3600s), "X-MBX-USED-WEIGHT-1H");
    gate.take_stated_limits({{6000, 60s}, {1000, 10s}});
    EXPECT_TRUE(gate.limit_stated());
    const auto limits = gate.weight_limits();
    ASSERT_EQ(limits.size(), 2u);
    EXPECT_EQ(limits[0].window, 10s);
    EXPECT_EQ(limits[1].limit, 6000);
    gate.set_weight_limit(WeightLimit{500, 60s}); // the documented limit no longer counts
    EXPECT_EQ(gate.weight_limits().size(), 2u);
}

// Requests sent just before a reset count in the window after it too, until the
// exchange's word in that window tells whether it counted them there: with its
// clock a moment ahead it did, with the clocks alike it did not. Either way the
// count is then the exchange's word, not the same weight twice.
TEST(RequestWeight, WeightSentJustBeforeAResetCountsOnceTheExchangeHasSpoken)
{
    struct Case {
        const char* what;
        const char* said; // the exchange's count after the next window's first request
        int used;
    };
    const Case cases[] = {
        {"counted in the window after the reset", "402", 402},
        {"counted in the window before", "2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto t0 = std::chrono::steady_clock::now();
        auto now = std::make_shared<ms>(0);
        RateLimitGate gate([t0, now] { return t0 + *now; }, t0);
        gate.take_stated_limits({{1000, 10s}}); // margin 1 s
        const auto send = [&](ms at, int weight, const std::string& said) {
            *now = at;
            RateLimitGate::Pass pass;
            ASSERT_FALSE(gate.reserve_market_weight(weight, &pass).has_value()) << at.count();
            gate.on_reply(pass, 200, "",
                          [&](std::string_view name) { return name == "X-MBX-USED-WEIGHT-10S" ? said : ""; });
        };
        send(500ms, 2, "2");
        send(9500ms, 400, c.used == 402 ? "400" : "402"); // within the margin before the reset
        *now = 11000ms;
        EXPECT_EQ(gate.used_weight(), 400); // not known yet where it was counted: taken as here
        send(11000ms, 2, c.said);
        EXPECT_EQ(gate.used_weight(), c.used);
    }
}

// A refusal closes the gate for its Retry-After (or to the window's end), then one
// request goes alone; refusals in a row pause at least twice as long each time,
// until the client goes long without one. A refusal lowers the pace
// below the count it came at unless the limit paced to explains it, and a later
// accepted count raises it again; a 418 says until when the address is banned.
TEST(RequestWeight, RefusalsBackOffAndLowerThePace)
{
    const auto t0 = std::chrono::steady_clock::now();
    auto now = std::make_shared<ms>(0);
    RateLimitGate gate([t0, now] { return t0 + *now; }, t0);
    gate.take_stated_limits({{1200, 60s}});
    const auto at = [&](ms t) { *now = t; };
    const auto reply = [&](const RateLimitGate::Pass& pass, int status, const std::string& used,
                           const std::string& retry_after = "") {
        gate.on_reply(pass, status, retry_after,
                      [&](std::string_view name) { return name == "X-MBX-USED-WEIGHT-1M" ? used : ""; });
    };
    const auto closed_for = [&] { return std::chrono::duration_cast<ms>(gate.closed_until() - (t0 + *now)); };
    const auto send = [&](int weight) {
        RateLimitGate::Pass pass;
        EXPECT_FALSE(gate.reserve_account_weight(weight, &pass).has_value()) << now->count();
        return pass;
    };

    // Refused at 1,210 of 1,200: the limit explains it, the pace stays, and the
    // others' 1,190 hold the next window's read back.
    at(10000ms);
    reply(send(20), 429, "1210", "50");
    EXPECT_EQ(gate.weight_limit().limit, 1200);
    EXPECT_EQ(closed_for(), 50s);
    EXPECT_EQ(gate.closure()->status, 429);
    at(60000ms);
    EXPECT_TRUE(gate.is_open());
    EXPECT_EQ(gate.used_weight(), 1210); // the exchange may not have reset yet
    at(61000ms);
    EXPECT_EQ(gate.used_weight(), 1190);
    // It may go alone only once the exchange has not answered for a window.
    EXPECT_EQ(std::chrono::duration_cast<ms>(*gate.reserve_account_weight(20)), 9s);
    at(70000ms);
    const auto probe = send(20);
    EXPECT_TRUE(gate.reserve_market_weight(2).has_value()); // the rest wait for its answer
    reply(probe, 429, "1210", "50");
    EXPECT_EQ(closed_for(), 120s); // twice the 60 s since the refusal before
    at(190000ms);
    reply(send(20), 429, "1210", "50");
    EXPECT_EQ(closed_for(), 240s);
    // A request on its way when that came is no further refusal of the row.
    gate.on_reply(429, "50", "1230");
    EXPECT_EQ(closed_for(), 240s);
    // Accepted requests between refusals do not end the row: it ends once the client
    // has gone twice its pause and a window more without a refusal.
    at(430000ms);
    reply(send(2), 200, "1192");
    reply(send(2), 429, "1212", "20");
    EXPECT_EQ(closed_for(), 480s);
    at(1930000ms);
    reply(send(2), 200, "1192");
    reply(send(2), 429, "1212", "20");
    EXPECT_EQ(closed_for(), 20s);

    // Without the header the count refused is this client's own: the pace goes
    // below it, and the same burst is not sent again.
    RateLimitGate quiet([t0, now] { return t0 + *now; }, t0);
    quiet.take_stated_limits({{1200, 60s}});
    at(0ms);
    for (int i = 0; i < 16; ++i) {
        RateLimitGate::Pass pass;
        ASSERT_FALSE(quiet.reserve_account_weight(20, &pass).has_value()) << i;
        quiet.on_reply(pass, i < 15 ? 200 : 429, i < 15 ? "" : "59", [](std::string_view) { return ""; });
    }
    EXPECT_EQ(quiet.weight_limit().limit, 300);
    // Refused for another reason (a low count): the pace goes no lower than a tenth.
    quiet.on_reply(429, "1", "5");
    EXPECT_EQ(quiet.weight_limit().limit, 120);
    // An accepted count above it raises it as far as that.
    at(120000ms);
    quiet.on_reply(200, "", "700");
    EXPECT_EQ(quiet.weight_limit().limit, 700);

    // Without a Retry-After: until the window's end; a ban says how long it lasts.
    RateLimitGate banned([t0, now] { return t0 + *now; }, t0);
    at(15000ms);
    banned.on_reply(429, "", "");
    EXPECT_EQ(std::chrono::duration_cast<ms>(banned.closed_until() - (t0 + *now)), 46s); // the reset, then its margin
    at(61000ms);
    banned.on_reply(418, "7200", "");
    ASSERT_TRUE(banned.closure().has_value());
    EXPECT_EQ(banned.closure()->status, 418);
    EXPECT_EQ(banned.closure()->until, t0 + 61000ms + 7200s);
}

TEST(RequestWeight, TheStatedLimitsAreReadFromExchangeInfo)
{
    struct Case {
        const char* what;
        const char* reply;
        std::vector<std::pair<int, ms>> limits;
    };
    const Case cases[] = {
        {"a minute", R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":6000},
                        {"rateLimitType":"ORDERS","interval":"SECOND","intervalNum":10,"limit":50}]})",
         {{6000, 60s}}},
        {"seconds", R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"SECOND","intervalNum":10,"limit":1200}]})",
         {{1200, 10s}}},
        {"two windows, shortest first",
         R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"DAY","intervalNum":1,"limit":100000},
                          {"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":1200}]})",
         {{1200, 60s}, {100000, 86400s}}},
        {"the lower of two for one window",
         R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":1200},
                          {"rateLimitType":"REQUEST_WEIGHT","interval":"SECOND","intervalNum":60,"limit":900}]})",
         {{900, 60s}}},
        {"a bad entry beside a good one",
         R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"WEEK","intervalNum":1,"limit":5},
                          {"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":"9"},
                          {"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":0,"limit":9},
                          {"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":0},
                          {"rateLimitType":"REQUEST_WEIGHT","interval":"HOUR","intervalNum":1,"limit":50000}]})",
         {{50000, 3600s}}},
        {"none stated", R"({"rateLimits":[]})", {}},
        {"no rateLimits", R"({"symbols":[]})", {}},
        {"not a list", R"({"rateLimits":{"limit":6000}})", {}},
        {"an error reply", R"({"code":-1121,"msg":"Invalid symbol."})", {}},
        {"a list reply", R"([1,2])", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto limits = WeightLimitReply::stated(nlohmann::json::parse(c.reply));
        ASSERT_EQ(limits.size(), c.limits.size());
        for (size_t i = 0; i < limits.size(); ++i) {
            EXPECT_EQ(limits[i].limit, c.limits[i].first);
            EXPECT_EQ(limits[i].window, c.limits[i].second);
        }
    }
}
