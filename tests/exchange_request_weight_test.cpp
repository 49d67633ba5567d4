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
// runs (those on their way when it went out excepted), or a fourth refusal within
// five of the longest windows.
struct CountingExchange {
    std::vector<WeightLimit> limits; // shortest first
    int others = 0;
    bool header = true;
    // Weights the exchange counts otherwise than the client does (client's -> exchange's).
    std::map<int, int> counted_as;
    int probes = 0; // pings the client sent to learn a count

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
        if (const auto it = counted_as.find(weight); it != counted_as.end())
            weight = it->second;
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
        const bool ignored = held_back && at > retry_given + kOnItsWay;
        if (ignored || recent >= 4) {
            ++bans;
            a.status = 418;
            a.retry_after = "120";
            retry_given = at;
            retry_until = at + 120s;
            return a;
        }
        a.status = 429;
        const int64_t seconds = std::max<int64_t>(1, (left.count() + 999) / 1000);
        a.retry_after = std::to_string(seconds);
        if (!held_back) {
            retry_given = at;
            retry_until = at + std::chrono::seconds(seconds);
        }
        return a;
    }
    static constexpr ms kOnItsWay{200};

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
    std::string refusal_times() const
    {
        std::string times;
        for (const ms t : refusals)
            times += std::to_string(t.count()) + " ms  ";
        return times;
    }

    std::vector<Count> counts;
    ms retry_given{-1000}, retry_until{0};
    std::vector<ms> requests;
    std::vector<ms> refusals;
    int bans = 0;
};

// The answer told back to the gate.
void answer(RateLimitGate& gate, const RateLimitGate::Pass& pass, const CountingExchange::Answer& a)
{
    gate.on_reply(pass, a.status, a.retry_after, [&a](std::string_view name) { return a.header(name); });
}

// A gate on the test's own clock, its windows starting at the clock's 0.
struct TestGate {
    std::shared_ptr<ms> now = std::make_shared<ms>(0);
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    RateLimitGate gate{[t0 = t0, now = now] { return t0 + *now; }, t0};

    void at(ms t) { *now = t; }
    ms closed_for() const { return std::chrono::duration_cast<ms>(gate.closed_until() - (t0 + *now)); }
    ms from_now(std::chrono::steady_clock::time_point t) const { return std::chrono::duration_cast<ms>(t - (t0 + *now)); }
};

// A request of the client's asks to go: true when the gate lets it, after the ping
// the gate asks for first, if any (sent alone, and answered at once).
bool let_through(RateLimitGate& gate, CountingExchange& exchange, ms now, int weight, bool account,
                 RateLimitGate::Pass& pass)
{
    auto reserve = [&] {
        return account ? gate.reserve_account_weight(weight, &pass) : gate.reserve_market_weight(weight, &pass);
    };
    if (!reserve())
        return true;
    RateLimitGate::Pass probe;
    if (!gate.reserve_probe(weight, account, &probe))
        return false;
    ++exchange.probes;
    answer(gate, probe, exchange.take(now, RateLimitGate::kProbeWeight));
    return !reserve();
}

// What the client asks for: an account read as fast as the gate lets it (20 weight
// a list, one at a time), the chart's candles every second and the ticker list at
// each minute, and symbol switches (the book at 50, candles, the trading rules at 20).
struct Traffic {
    bool account_read = true;
    bool polling = true;
    ms switch_every{0};
};

// A few minutes of it, 50 ms a step: what the gate lets through in a step goes out
// together and is answered at the step's end. What went out per minute, the
// refusals of market data, and the longest a market request waited (the gap in
// what the trader sees). Market data asks again only once its last request went (a
// chart polls, it does not queue), and a symbol switch replaces what the one
// before still waited for; a refused request is given up.
struct ReadRun {
    std::map<int64_t, int> account_reads; // minute -> lists sent
    int market_refused = 0;
    ms longest_market_wait{0};
};

ReadRun run(RateLimitGate& gate, CountingExchange& exchange, ms* now, ms from, ms length, const Traffic& traffic)
{
    ReadRun out;
    struct Poll {
        int weight;
        ms every;
        ms due;
        std::optional<ms> waiting_since;
    };
    std::vector<Poll> polls;
    if (traffic.polling)
        polls = {{2, 1s, from, std::nullopt}, {80, 60s, from, std::nullopt}};
    std::vector<int> switch_left; // the current symbol's requests not sent yet
    std::optional<ms> switch_since;
    ms next_switch = from;
    struct Flight {
        RateLimitGate::Pass pass;
        int weight;
        bool account;
    };
    for (*now = from; *now < from + length; *now += 50ms) {
        std::vector<Flight> flights;
        for (Poll& p : polls) {
            if (*now < p.due)
                continue;
            RateLimitGate::Pass pass;
            if (!let_through(gate, exchange, *now, p.weight, false, pass)) {
                p.waiting_since = p.waiting_since.value_or(*now);
                continue;
            }
            flights.push_back({pass, p.weight, false});
            out.longest_market_wait = std::max(out.longest_market_wait, *now - p.waiting_since.value_or(*now));
            p.waiting_since.reset();
            p.due += p.every;
        }
        if (traffic.switch_every > 0ms && *now >= next_switch) {
            switch_left = {50, 2, 20};
            switch_since = switch_since.value_or(*now);
            next_switch += traffic.switch_every;
        }
        for (auto it = switch_left.begin(); it != switch_left.end();) {
            RateLimitGate::Pass pass;
            if (!let_through(gate, exchange, *now, *it, false, pass)) {
                ++it;
                continue;
            }
            flights.push_back({pass, *it, false});
            it = switch_left.erase(it);
        }
        if (switch_left.empty() && switch_since) {
            out.longest_market_wait = std::max(out.longest_market_wait, *now - *switch_since);
            switch_since.reset();
        }
        RateLimitGate::Pass read;
        if (traffic.account_read && let_through(gate, exchange, *now, 20, true, read))
            flights.push_back({read, 20, true});
        for (const Flight& f : flights) {
            const auto a = exchange.take(*now, f.weight);
            answer(gate, f.pass, a);
            if (a.status == 200 && f.account)
                ++out.account_reads[*now / 60000ms];
            out.market_refused += a.status != 200 && !f.account ? 1 : 0;
        }
    }
    for (const Poll& p : polls)
        out.longest_market_wait = std::max(out.longest_market_wait, *now - p.waiting_since.value_or(*now));
    out.longest_market_wait = std::max(out.longest_market_wait, *now - switch_since.value_or(*now));
    return out;
}

// No ban ever, and refusals in a row each after a pause at least twice the last. A
// row ends once twice the last pause and a window more have passed without a
// refusal: a refusal after that starts again from the shortest pause. (A pause
// seen here may have run a second longer than the client's own, into the margin
// it leaves after a reset.)
void expect_backed_off(const CountingExchange& exchange)
{
    EXPECT_EQ(exchange.bans, 0) << "refusals at " << exchange.refusal_times();
    const std::vector<ms> pauses = exchange.pauses();
    for (size_t i = 1; i < pauses.size(); ++i) {
        const bool same_row = exchange.refusals[i] < exchange.refusals[i - 1] + 3 * (pauses[i - 1] - 1s) +
                                                         exchange.limits.back().window;
        if (same_row) {
            EXPECT_GE(pauses[i], 2 * pauses[i - 1]) << "refusals at " << exchange.refusal_times();
        }
    }
}

} // namespace

// The pace against the limits the exchange states (or, unstated, against the
// documented one until a refusal lowers it), alone and beside another program, with
// market data polled or idle (the client's usual state), with the used-weight
// header or without: never a ban; refusals only where none can be avoided (the one
// that teaches an unstated limit, the first request of all into a window another
// program has filled, and without the header the pace feeling its way back up),
// and then each further one only after a pause at least twice the last; the
// account read advancing every minute where it can.
TEST(RequestWeight, NoWeightOthersUseAndNoStatedLimitEarnsABan)
{
    const std::vector<WeightLimit> minute_1200{{1200, 60s}};
    const std::vector<WeightLimit> minute_6000{{6000, 60s}};
    const std::vector<WeightLimit> two_windows{{1000, 10s}, {1200, 60s}};
    const Traffic idle{true, false, 0ms};
    const Traffic polling{true, true, 0ms};
    struct Case {
        const char* what;
        std::vector<WeightLimit> stated; // what exchangeInfo states (empty: nothing)
        std::vector<WeightLimit> enforced;
        int others;
        bool header;
        Traffic traffic;
        int min_lists_a_minute;
        size_t max_refusals;
        bool market_served; // market data never waits longer than a refusal's minute, and is never refused
        std::map<int, int> counted_as = {};
    };
    const Case cases[] = {
        {"6,000 stated", minute_6000, minute_6000, 0, true, polling, 250, 0, true},
        {"1,200 stated", minute_1200, minute_1200, 0, true, polling, 30, 0, true},
        {"another program uses 4,500 of 6,000", minute_6000, minute_6000, 4500, true, polling, 40, 0, true},
        {"another program uses 900 of 1,200", minute_1200, minute_1200, 900, true, polling, 2, 0, true},
        {"1,200 enforced but none stated: one refusal teaches it", {}, minute_1200, 0, true, polling, 30, 1, true},
        {"another program leaves 10 of 1,200, idle", minute_1200, minute_1200, 1190, true, idle, 0, 1, false},
        {"another program leaves 10 of 1,200, polling", minute_1200, minute_1200, 1190, true, polling, 0, 1, false},
        {"another program leaves 10 of 6,000, idle", minute_6000, minute_6000, 5990, true, idle, 0, 1, false},
        {"another program leaves 1 of 1,200, polling", minute_1200, minute_1200, 1199, true, polling, 0, 1, false},
        // Without the header the pace feels its way back up now and then: a minute
        // may pass in a pause.
        {"no header, another program uses 900 of 1,200, idle", minute_1200, minute_1200, 900, false, idle, 0, 3, false},
        {"no header, another program uses 900 of 1,200, polling", minute_1200, minute_1200, 900, false, polling, 0, 3,
         false},
        {"10 s: 1,000 and a minute: 1,200, polling", two_windows, two_windows, 0, true, polling, 30, 0, true},
        {"10 s: 1,000 and a minute: 1,200, another program at 600, idle", two_windows, two_windows, 600, true, idle, 10,
         0, false},
        // The client counts the book at 50 where this exchange counts 5: the count it
        // carries into the next window must not come out lower for it.
        {"the book counted lighter, another program at 1,000 of 1,200", minute_1200, minute_1200, 1000, true,
         Traffic{true, true, 20s}, 1, 0, true, {{50, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestGate g;
        if (!c.stated.empty())
            g.gate.take_stated_limits(c.stated);
        CountingExchange exchange;
        exchange.limits = c.enforced;
        exchange.others = c.others;
        exchange.header = c.header;
        exchange.counted_as = c.counted_as;
        const ReadRun r = run(g.gate, exchange, g.now.get(), 0ms, 10min, c.traffic);

        expect_backed_off(exchange);
        EXPECT_LE(exchange.refusals.size(), c.max_refusals) << "refusals at " << exchange.refusal_times();
        if (c.market_served) {
            EXPECT_EQ(r.market_refused, 0);
            EXPECT_LE(r.longest_market_wait, 61s);
        }
        // Every minute after the first reads its share.
        for (int64_t minute = 1; minute < 10; ++minute)
            EXPECT_GE(r.account_reads.count(minute) ? r.account_reads.at(minute) : 0, c.min_lists_a_minute) << minute;
    }
}

// Another program takes all but one of the address's 1,200 at each minute's start,
// while the trader switches symbols every few seconds and the account is read: the
// client learns each new minute's count with a ping, never with a request that
// does not fit, and waits for the next minute. Without the header, with 10 left, it
// feels its way with one request at a time and pauses that double, and once the
// other program stops its pace comes back up.
TEST(RequestWeight, AnotherProgramThatLeavesTooLittleIsWaitedOutNotRefused)
{
    const std::vector<WeightLimit> minute_1200{{1200, 60s}};
    struct Case {
        const char* what;
        int others;
        bool header;
        ms length;
        size_t max_refusals;
    };
    const Case cases[] = {
        {"1,199 of 1,200, header on, 9 minutes", 1199, true, 9min, 2},
        {"1,190 of 1,200, no header, 5 minutes", 1190, false, 5min, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestGate g;
        g.gate.take_stated_limits(minute_1200);
        CountingExchange exchange;
        exchange.limits = minute_1200;
        exchange.others = c.others;
        exchange.header = c.header;
        run(g.gate, exchange, g.now.get(), 0ms, c.length, Traffic{true, true, 4s});

        expect_backed_off(exchange);
        EXPECT_LE(exchange.refusals.size(), c.max_refusals) << "refusals at " << exchange.refusal_times();
        if (c.header) {
            // A ping or so a minute learns that the minute is taken, and says so: the
            // count and the exchange's own limit.
            EXPECT_LE(exchange.probes, 3 * 9);
            const RateLimitGate::WindowCount holder = g.gate.account_holder(20);
            EXPECT_EQ(holder.used, 1200);
            EXPECT_EQ(holder.limit.limit, 1200);
        }

        // The other program stops: within a few minutes the account is read at full pace again.
        exchange.others = 0;
        const ReadRun after = run(g.gate, exchange, g.now.get(), c.length, 15min, Traffic{true, true, 0ms});
        expect_backed_off(exchange);
        const int64_t last_minute = (c.length + 15min) / 1min - 1;
        EXPECT_GE(after.account_reads.count(last_minute) ? after.account_reads.at(last_minute) : 0, 30)
            << "pace " << g.gate.pace();
    }
}

// The weight the gate reckons with, and the waits it gives, step by step: its own
// requests in the exchange's fixed windows, the exchange's word until its window
// resets, the last count it said carried whole into the next window, the first
// request alone while nothing is known, the market reserve an account read leaves,
// and the header it reads each window's word from.
TEST(RequestWeight, TheCountAndTheWaitsStepByStep)
{
    TestGate g;
    RateLimitGate& gate = g.gate;
    gate.set_weight_limit(WeightLimit{1000, 10s}); // reserve 250: account reads may fill 750; margin 1 s
    EXPECT_EQ(RateLimitGate::market_reserve(1000), 250);
    EXPECT_EQ(RateLimitGate::market_reserve(6000), 600);
    const auto reply = [&](const RateLimitGate::Pass& pass, int status, const std::string& used_10s,
                           const std::string& retry_after = "") {
        gate.on_reply(pass, status, retry_after,
                      [&](std::string_view name) { return name == "X-MBX-USED-WEIGHT-10S" ? used_10s : ""; });
    };
    const auto wait_ms = [](const std::optional<RateLimitGate::Clock::duration>& wait) {
        return wait ? std::chrono::duration_cast<ms>(*wait).count() : -1;
    };

    // Nothing known yet: the first request goes alone; the next waits for its answer.
    g.at(1500ms);
    RateLimitGate::Pass first;
    EXPECT_FALSE(gate.reserve_account_weight(20, &first).has_value());
    RateLimitGate::Pass second;
    EXPECT_EQ(wait_ms(gate.reserve_account_weight(20, &second)), 5000); // or until the answer
    reply(first, 200, "20");
    for (int i = 1; i < 37; ++i) { // 37 reads of 20 leave 260 free
        g.at(ms(1500 + i * 100));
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
    // The window before still counts during the margin; then the last count the
    // exchange said, 740, is carried whole.
    g.at(10500ms);
    EXPECT_EQ(gate.used_weight(), 1000);
    g.at(11000ms);
    EXPECT_EQ(gate.used_weight(), 740);
    RateLimitGate::Pass pass;
    EXPECT_FALSE(gate.reserve_market_weight(50, &pass).has_value());

    // The exchange says 900 are used: that holds until the reset, with what is sent
    // since, and is carried into the window after it.
    reply(pass, 200, "900");
    EXPECT_EQ(gate.used_weight(), 900);
    EXPECT_FALSE(gate.reserve_market_weight(50).has_value());
    EXPECT_EQ(gate.used_weight(), 950);
    // With 50 left, below the reserve, an account read may take half of it, then waits.
    EXPECT_FALSE(gate.reserve_account_weight(20).has_value());
    EXPECT_EQ(wait_ms(gate.reserve_account_weight(20)), 21000 - 11000);
    g.at(21000ms);
    EXPECT_EQ(gate.used_weight(), 900);
    EXPECT_FALSE(gate.reserve_account_weight(20).has_value()); // 920 of a cap of 950 (half of 100 left free)
    // Two windows later the old count is still taken as used, and the first request
    // that fits it goes alone.
    g.at(31000ms);
    EXPECT_EQ(gate.used_weight(), 900);
    RateLimitGate::Pass alone;
    EXPECT_FALSE(gate.reserve_market_weight(2, &alone).has_value());
    EXPECT_TRUE(gate.reserve_market_weight(2).has_value());
    gate.withdraw(alone); // never sent: not counted, and holds nothing back
    EXPECT_EQ(gate.used_weight(), 900);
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

// In a new window only the count carried from the last can hold a request back,
// and then the lightest request learns the new one: a ping, sent alone, never into
// a window the exchange has found full since its reset, not without the header
// that says the count, and not again at once after one that got no answer. The
// request that waited goes when the ping finds room, else at the reset. A request
// the client counts heavier than the exchange does never lowers the count carried.
TEST(RequestWeight, ACountCarriedIntoANewWindowIsLearntWithAPing)
{
    TestGate g;
    RateLimitGate& gate = g.gate;
    gate.take_stated_limits({{1200, 60s}});
    const auto header = [](const std::string& used) {
        return [used](std::string_view name) { return name == "X-MBX-USED-WEIGHT-1M" ? used : std::string(); };
    };
    // The book, counted 50 here and 5 by the exchange, then a read, beside another
    // program's 1,150 this minute.
    g.at(10s);
    RateLimitGate::Pass book;
    ASSERT_FALSE(gate.reserve_market_weight(50, &book).has_value());
    gate.on_reply(book, 200, "", header("1155"));
    RateLimitGate::Pass read;
    ASSERT_FALSE(gate.reserve_account_weight(20, &read).has_value());
    gate.on_reply(read, 200, "", header("1175"));
    EXPECT_EQ(gate.used_weight(), 1175);

    // The next minute starts from the 1,175 said, not from 1,175 less what the
    // client thinks it sent (1,105): a read of 20 waits, and a ping asks first.
    g.at(61s);
    EXPECT_EQ(gate.used_weight(), 1175);
    EXPECT_TRUE(gate.reserve_account_weight(20).has_value());
    RateLimitGate::Pass ping;
    ASSERT_TRUE(gate.reserve_probe(20, true, &ping));
    EXPECT_EQ(ping.weight, RateLimitGate::kProbeWeight);
    RateLimitGate::Pass another;
    EXPECT_FALSE(gate.reserve_probe(20, true, &another)); // one at a time
    EXPECT_TRUE(gate.reserve_market_weight(2).has_value()); // the rest wait for its answer
    // The other program took 1,199 again: the minute is full, nothing goes and no
    // second ping is sent into it; the read waits for the reset.
    gate.on_reply(ping, 200, "", header("1200"));
    EXPECT_EQ(gate.used_weight(), 1200);
    EXPECT_FALSE(gate.reserve_probe(20, true, &another));
    EXPECT_FALSE(gate.reserve_probe(2, false, &another));
    EXPECT_EQ(std::chrono::duration_cast<ms>(*gate.reserve_account_weight(20)), 60s);
    const RateLimitGate::WindowCount holder = gate.account_holder(20);
    EXPECT_EQ(holder.used, 1200);
    EXPECT_EQ(holder.limit.limit, 1200);

    // The minute after: a ping again; this time it finds room, and the read goes.
    g.at(121s);
    ASSERT_TRUE(gate.reserve_probe(20, true, &ping));
    gate.on_reply(ping, 200, "", header("5"));
    RateLimitGate::Pass goes;
    EXPECT_FALSE(gate.reserve_account_weight(20, &goes).has_value());
    gate.on_reply(goes, 200, "", header("25"));

    // What fits the carried count goes without a ping, and none is asked for.
    g.at(181s);
    EXPECT_FALSE(gate.reserve_probe(20, true, &another));
    EXPECT_FALSE(gate.reserve_account_weight(20).has_value());

    // A ping that gets no answer is not sent again at once.
    TestGate quiet;
    quiet.gate.take_stated_limits({{1200, 60s}});
    quiet.at(1s);
    quiet.gate.on_reply(200, "", "1190");
    quiet.at(61s);
    ASSERT_TRUE(quiet.gate.reserve_probe(20, true, &ping));
    quiet.gate.on_reply(ping, 0, "", {});
    EXPECT_FALSE(quiet.gate.reserve_probe(20, true, &another));
    quiet.at(61s + RateLimitGate::kProbeAgain);
    EXPECT_TRUE(quiet.gate.reserve_probe(20, true, &another));

    // Without the header a ping tells nothing: none is sent.
    TestGate stripped;
    stripped.gate.take_stated_limits({{1200, 60s}});
    stripped.at(1s);
    stripped.gate.on_reply(200, "", "");
    EXPECT_TRUE(stripped.gate.header_absent());
    EXPECT_FALSE(stripped.gate.reserve_probe(20, true, &ping));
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
        TestGate g;
        g.gate.take_stated_limits({{1000, 10s}}); // margin 1 s
        const auto send = [&](ms at, int weight, const std::string& said) {
            g.at(at);
            RateLimitGate::Pass pass;
            ASSERT_FALSE(g.gate.reserve_market_weight(weight, &pass).has_value()) << at.count();
            g.gate.on_reply(pass, 200, "",
                            [&](std::string_view name) { return name == "X-MBX-USED-WEIGHT-10S" ? said : ""; });
        };
        send(500ms, 2, "2");
        const std::string before_reset = c.used == 402 ? "400" : "402";
        send(9500ms, 400, before_reset); // within the margin before the reset
        g.at(11000ms);
        // Not known yet where it was counted: the last count said, and it here too.
        EXPECT_EQ(g.gate.used_weight(), std::stoi(before_reset) + 400);
        send(11000ms, 2, c.said);
        EXPECT_EQ(g.gate.used_weight(), c.used);
    }
}

// A refusal closes the gate for its Retry-After (or to the window's end), then one
// request goes alone; refusals in a row pause at least twice as long each time,
// until the client goes long without one. A refusal that answers a request already
// on its way keeps the row going: the pause after it is the one the next doubles
// (a ban answering a request in flight, then the client back at exactly the ban's
// end, is what makes bans grow). A 429 is no ban: its Retry-After is held to the
// window it refuses for. A 418 is said with the end the exchange gave, the client's
// own longer wait apart.
TEST(RequestWeight, RefusalsInARowBackOffWhateverAnswersThem)
{
    TestGate g;
    RateLimitGate& gate = g.gate;
    gate.take_stated_limits({{1200, 60s}});
    const auto reply = [&](const RateLimitGate::Pass& pass, int status, const std::string& used,
                           const std::string& retry_after = "") {
        gate.on_reply(pass, status, retry_after,
                      [&](std::string_view name) { return name == "X-MBX-USED-WEIGHT-1M" ? used : ""; });
    };
    // A request as the client sends it: after a ping when a count carried from an
    // earlier window holds it back (the ping finds the window empty here).
    const auto send = [&](int weight) {
        RateLimitGate::Pass pass;
        if (gate.reserve_market_weight(weight, &pass).has_value()) {
            RateLimitGate::Pass ping;
            EXPECT_TRUE(gate.reserve_probe(weight, false, &ping)) << g.now->count();
            reply(ping, 200, "1");
            EXPECT_FALSE(gate.reserve_market_weight(weight, &pass).has_value()) << g.now->count();
        }
        return pass;
    };

    // Two requests out; the first refused with 11 s, the second, already on its way,
    // banned for 120 s: closed for the ban, which is the exchange's own end.
    g.at(48s);
    gate.on_reply(200, "", "1100");
    g.at(49s);
    const auto a = send(2);
    const auto b = send(2);
    reply(a, 429, "1201", "11");
    EXPECT_EQ(g.closed_for(), 11s);
    EXPECT_EQ(gate.closure()->status, 429);
    reply(b, 418, "1203", "120");
    EXPECT_EQ(g.closed_for(), 120s);
    ASSERT_TRUE(gate.closure().has_value());
    EXPECT_EQ(gate.closure()->status, 418);
    EXPECT_EQ(g.from_now(gate.closure()->exchange_until), 120s);
    // Back at the ban's end, banned again: twice the pause since the last refusal.
    g.at(169s);
    reply(send(2), 418, "1203", "120");
    EXPECT_EQ(g.closed_for(), 240s);
    // The exchange said 120 s; the client waits 240 s: both are told apart.
    EXPECT_EQ(g.from_now(gate.closure()->exchange_until), 120s);
    EXPECT_EQ(g.from_now(*gate.banned_until()), 120s);
    // Once the ban is over the client still waits its own pause.
    g.at(169s + 121s);
    EXPECT_FALSE(gate.banned_until().has_value());
    EXPECT_FALSE(gate.is_open());
    EXPECT_LT(g.from_now(gate.closure()->exchange_until), 0s);
    // Accepted requests between refusals do not end the row; the refusal after them
    // pauses twice as long again. A row ends once the client has gone twice its pause
    // and a window more without a refusal.
    g.at(409s);
    reply(send(2), 200, "1190");
    reply(send(2), 429, "1210", "11");
    EXPECT_EQ(g.closed_for(), 480s);
    g.at(409s + 480s + 2 * 480s + 61s);
    reply(send(2), 200, "100");
    reply(send(2), 429, "1210", "11");
    EXPECT_EQ(g.closed_for(), 11s);

    // A 429 with a Retry-After of days is held to the window it refuses for.
    TestGate days;
    days.gate.take_stated_limits({{1200, 60s}});
    days.at(30s);
    days.gate.on_reply(429, "259006", "1210");
    EXPECT_EQ(days.closed_for(), 31s); // the minute's end, then its margin
    EXPECT_EQ(days.from_now(days.gate.closure()->exchange_until), 31s);
    // Without a Retry-After: until the window's end; a ban says how long it lasts.
    TestGate none;
    none.at(15000ms);
    none.gate.on_reply(429, "", "");
    EXPECT_EQ(none.closed_for(), 46s); // the reset, then its margin
    none.at(121000ms);
    none.gate.on_reply(418, "7200", "");
    ASSERT_TRUE(none.gate.closure().has_value());
    EXPECT_EQ(none.gate.closure()->status, 418);
    EXPECT_EQ(none.gate.closure()->until, none.t0 + 121000ms + 7200s);
}

// A request sent before a refusal and refused only after the gate reopened is of the
// burst that refusal answered: the request that came back after the pause was a new
// one, and its refusal doubles the pause however the old one's answer came between.
TEST(RequestWeight, ALateAnswerToAnOldRequestKeepsTheDoubling)
{
    TestGate g;
    RateLimitGate& gate = g.gate;
    gate.take_stated_limits({{1200, 60s}});
    const auto reply = [&](const RateLimitGate::Pass& pass, int status, const std::string& used,
                           const std::string& retry_after) {
        gate.on_reply(pass, status, retry_after,
                      [&](std::string_view name) { return name == "X-MBX-USED-WEIGHT-1M" ? used : ""; });
    };
    g.at(48s);
    gate.on_reply(200, "", "1100");
    g.at(49s);
    RateLimitGate::Pass a, slow;
    ASSERT_FALSE(gate.reserve_market_weight(2, &a).has_value());
    ASSERT_FALSE(gate.reserve_market_weight(2, &slow).has_value());
    reply(a, 429, "1201", "11");
    ASSERT_EQ(g.closed_for(), 11s);
    // Back after the pause (the new minute's count learnt with a ping first).
    g.at(61s);
    RateLimitGate::Pass back;
    if (gate.reserve_market_weight(2, &back).has_value()) {
        RateLimitGate::Pass ping;
        ASSERT_TRUE(gate.reserve_probe(2, false, &ping));
        reply(ping, 200, "1150", "");
        ASSERT_FALSE(gate.reserve_market_weight(2, &back).has_value());
    }
    // The slow one, sent before the refusal, is refused now; then the one that came back.
    g.at(62s);
    reply(slow, 429, "1203", "1");
    g.at(62500ms);
    reply(back, 429, "1210", "1");
    EXPECT_GE(g.closed_for(), 2 * 12s); // twice the pause from the refusal at 49 s to 61 s
}

// After a refusal without the header the pace goes just below what was sent: a
// request as heavy as the refused one is over that pace (its caller gives it up
// rather than wait windows for it), a lighter one is not, and neither is one once
// the pace has risen again.
TEST(RequestWeight, ARequestOverTheLoweredPaceIsToldSo)
{
    TestGate g;
    g.at(30s);
    RateLimitGate::Pass pass;
    ASSERT_FALSE(g.gate.reserve_market_weight(20, &pass).has_value());
    EXPECT_FALSE(g.gate.over_pace(20));
    g.gate.on_reply(pass, 429, "30", [](std::string_view) { return std::string(); });
    g.at(65s);
    EXPECT_TRUE(g.gate.over_pace(20));
    EXPECT_TRUE(g.gate.over_pace(50));
    EXPECT_FALSE(g.gate.over_pace(2));
    EXPECT_FALSE(g.gate.over_pace(7000)); // heavier than the limit itself: goes into an empty window
    g.at(600s);
    EXPECT_FALSE(g.gate.over_pace(50));
}

// A hostile proxy's count cannot open the gate: a used weight too large for any
// limit means the window is full, never a number that wraps around.
TEST(RequestWeight, AnAbsurdUsedWeightHoldsRequestsBack)
{
    for (const char* used : {"2147483647", "2147483600"}) {
        SCOPED_TRACE(used);
        TestGate g;
        g.gate.take_stated_limits({{1200, 60s}});
        g.at(10s);
        RateLimitGate::Pass pass;
        ASSERT_FALSE(g.gate.reserve_market_weight(2, &pass).has_value());
        g.gate.on_reply(pass, 200, "", [&](std::string_view name) {
            return name == "X-MBX-USED-WEIGHT-1M" ? std::string(used) : std::string();
        });
        EXPECT_TRUE(g.gate.reserve_market_weight(50).has_value());
        EXPECT_TRUE(g.gate.reserve_account_weight(20).has_value());
    }
}

// A refusal lowers the pace below the count it came at unless the limit paced to
// explains it; what is said of the wait is the exchange's limit all the same.
// Without the header the count refused is this client's own: the pace goes below
// it, as low as it must, one request goes at a time until a window passes without
// a refusal, and the pace rises again as windows pass, later after each refusal in
// a row. Below a count the exchange said, the pace stays; an accepted count above
// it raises it at once.
TEST(RequestWeight, APaceLoweredByARefusalComesBackUp)
{
    TestGate g;
    RateLimitGate& quiet = g.gate;
    quiet.take_stated_limits({{1200, 60s}});
    const auto none = [](std::string_view) { return std::string(); };
    for (int i = 0; i < 16; ++i) {
        RateLimitGate::Pass pass;
        ASSERT_FALSE(quiet.reserve_account_weight(20, &pass).has_value()) << i;
        quiet.on_reply(pass, i < 15 ? 200 : 429, i < 15 ? "" : "59", none);
    }
    EXPECT_EQ(quiet.pace(), 319); // the 300 sent before it fitted; the 320 did not
    EXPECT_EQ(quiet.weight_limit().limit, 1200); // said: the exchange's limit, not the pace
    EXPECT_TRUE(quiet.header_absent());
    // Through the window after the refusal's, one at a time at the lowered pace.
    g.at(61s);
    RateLimitGate::Pass first;
    ASSERT_FALSE(quiet.reserve_account_weight(20, &first).has_value());
    EXPECT_TRUE(quiet.reserve_account_weight(20).has_value()); // alone: the rest wait for its answer
    quiet.on_reply(first, 200, "", none);
    RateLimitGate::Pass second;
    ASSERT_FALSE(quiet.reserve_account_weight(20, &second).has_value());
    quiet.on_reply(second, 200, "", none);
    // Refused again at its own count of 60: the pace goes below it, to 59, however
    // low that is, and the pause is twice the one before.
    g.at(62s);
    RateLimitGate::Pass low;
    ASSERT_FALSE(quiet.reserve_account_weight(20, &low).has_value());
    quiet.on_reply(low, 429, "59", none);
    EXPECT_EQ(quiet.pace(), 59);
    EXPECT_EQ(g.closed_for(), 122s);
    // It stays there through the window the gate opens in and, the second refusal in
    // the row, one more; then it rises by a tenth of the limit each window.
    const std::vector<std::pair<ms, int>> paces = {{150s, 59}, {245s, 59}, {305s, 59}, {365s, 179}, {425s, 299},
                                                   {965s, 1200}};
    for (const auto& [t, pace] : paces) {
        g.at(t);
        EXPECT_EQ(quiet.pace(), pace) << t.count();
    }

    // Refused at a count the exchange said, 700: the pace goes below it and never
    // rises to it again; at a count too low to be the limit's (a refusal for another
    // reason), not below a tenth, and it rises back to just below the 700.
    TestGate said;
    said.gate.take_stated_limits({{1200, 60s}});
    said.at(30s);
    said.gate.on_reply(429, "1", "700");
    EXPECT_EQ(said.gate.pace(), 699);
    said.at(20min);
    EXPECT_EQ(said.gate.pace(), 699);
    said.gate.on_reply(429, "1", "5");
    EXPECT_EQ(said.gate.pace(), 120);
    said.at(40min);
    EXPECT_EQ(said.gate.pace(), 699);
    // An accepted count above it raises it at once.
    said.gate.on_reply(200, "", "900");
    EXPECT_EQ(said.gate.pace(), 900);
}

// After a refusal market data that waited while the gate was closed goes first, not
// an account read that may be refused again and again while the chart waits; and
// it need not come the moment the gate opens. Without such market data the account
// read goes once the gate opens (after the ping that learns the new minute's count).
TEST(RequestWeight, MarketDataThatAskedDuringARefusalGoesFirstWhenTheGateOpens)
{
    const auto header = [](const char* used) {
        return [used](std::string_view name) { return std::string(name == "X-MBX-USED-WEIGHT-1M" ? used : ""); };
    };
    struct Case {
        const char* what;
        bool market_waited;
        bool market_asked_while_closed; // else it said it waits (market_waits)
    };
    const Case cases[] = {
        {"the chart asked meanwhile", true, true},
        {"the book waited for the gate", true, false},
        {"nothing else asked", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestGate g;
        RateLimitGate& gate = g.gate;
        gate.take_stated_limits({{1200, 60s}});
        g.at(30s);
        RateLimitGate::Pass refused;
        EXPECT_FALSE(gate.reserve_market_weight(20, &refused).has_value());
        gate.on_reply(refused, 429, "32", header("1210"));
        EXPECT_EQ(g.closed_for(), 31s); // held to the minute's end and its margin
        if (c.market_waited) {
            g.at(45s);
            if (c.market_asked_while_closed) {
                EXPECT_TRUE(gate.reserve_market_weight(2).has_value()); // closed: told to wait
            } else {
                gate.market_waits();
            }
        }
        // Open, 3 s after: the carried 1,210 holds everything back until a ping learns
        // the new minute's count; the account read neither pings nor goes before the
        // market data has had its turn.
        g.at(64s);
        EXPECT_TRUE(gate.reserve_account_weight(2).has_value());
        RateLimitGate::Pass ping;
        if (!c.market_waited) {
            ASSERT_TRUE(gate.reserve_probe(2, true, &ping));
            gate.on_reply(ping, 200, "", header("1"));
            EXPECT_FALSE(gate.reserve_account_weight(2).has_value());
            continue;
        }
        EXPECT_FALSE(gate.reserve_probe(2, true, &ping));
        ASSERT_TRUE(gate.reserve_probe(2, false, &ping));
        gate.on_reply(ping, 200, "", header("1"));
        const auto account = gate.reserve_account_weight(2);
        ASSERT_TRUE(account.has_value());
        EXPECT_EQ(std::chrono::duration_cast<ms>(*account), 2s); // at most until 5 s after the opening
        RateLimitGate::Pass chart;
        EXPECT_FALSE(gate.reserve_market_weight(2, &chart).has_value());
        EXPECT_FALSE(gate.reserve_account_weight(2).has_value()); // its turn is over
    }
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
