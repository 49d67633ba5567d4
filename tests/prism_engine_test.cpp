// ctest-libs: prism
// ctest-labels: tsan
#include "prism/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Prism;
using namespace std::chrono_literals;

namespace {

// Every wait below is bounded by this, so a stalled engine fails the test instead of hanging it.
constexpr auto kTimeout = 60s;  // generous: sanitizer builds are slow
// The ownership tests pin these four symbols to owners 0, 0, 1 and 1 under two workers, so the
// thread-grouping checks depend on exactly this list.
const std::vector<std::string> kWatchList = {"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT"};

// A reproducible random walk of bars for one symbol.
class Walk {
public:
    // Given the same order of next calls, the seed fully determines the bars, so two Walks built
    // with the same symbol and seed produce identical sequences.
    Walk(std::string symbol, uint64_t seed) : symbol_(std::move(symbol)), rng_(seed) {}

    // Each call draws from rng_ in a fixed order (one step, then three wicks), which keeps the
    // walk reproducible per seed; price_ is shared by all timeframes, so bars of different
    // timeframes continue one price path rather than separate ones.
    Candle next(Timeframe tf) {
        // The close moves at most 1.2% away from the open in either direction.
        std::uniform_real_distribution<double> step(-0.012, 0.012);
        std::uniform_real_distribution<double> wick(0.0, 0.004);
        const int idx = tf_index(tf);
        // Times count per timeframe from a fixed base: the k-th bar of a timeframe, starting at k
        // = 1, is stamped base + k * tf_ms(tf), so each timeframe's times strictly increase
        // however calls of different timeframes interleave.
        const int64_t time = (next_index_[idx]++ + 1) * tf_ms(tf) + 1'600'000'000'000;
        Candle c;
        c.symbol = symbol_;
        c.tf = tf;
        c.open = price_;
        c.close = price_ * (1.0 + step(rng_));
        // Wicks reach up to 0.4% beyond the body, so for positive prices low <= min(open, close)
        // and max(open, close) <= high.
        c.high = std::max(c.open, c.close) * (1.0 + wick(rng_));
        c.low = std::min(c.open, c.close) * (1.0 - wick(rng_));
        // With wick below 0.004 the volume stays in [100, 150), since 50 * 0.004 * 250 = 50.
        c.volume = 100.0 + 50.0 * wick(rng_) * 250.0;
        c.time_ms = time;
        // The next bar of any timeframe opens at this close.
        price_ = c.close;
        return c;
    }

    // Consecutive bars of one timeframe; the walk's price and that timeframe's counter advance, so
    // later calls continue from where this one stops.
    std::vector<Candle> history(Timeframe tf, int count) {
        std::vector<Candle> out;
        for (int i = 0; i < count; ++i) out.push_back(next(tf));
        return out;
    }

private:
    std::string symbol_;
    std::mt19937_64 rng_;
    double price_ = 100.0;
    // Bars issued so far per timeframe, indexed by tf_index and starting at zero.
    std::array<int64_t, kTimeframeCount> next_index_{};
};

// Live bars of one symbol, rotating over three timeframes.
std::vector<Candle> live_bars(Walk& walk, int count) {
    // Bar i goes to kTfs[i % 3], so 40 bars give 14 one-minute bars and 13 each of the five- and
    // fifteen-minute bars, all on one price path.
    static const Timeframe kTfs[] = {Timeframe::Min1, Timeframe::Min5, Timeframe::Min15};
    std::vector<Candle> out;
    for (int i = 0; i < count; ++i) out.push_back(walk.next(kTfs[i % 3]));
    return out;
}

// Warms every timeframe of a symbol up so that the full pipeline runs.
void warm_up(Engine& engine, Walk& walk, const std::string& symbol, int bars = 320) {
    // 320 bars per timeframe, past the 300 updates at which the indicator tests see IndicatorState
    // report ready; the equivalence and snapshot tests count on a fully primed pipeline.
    for (Timeframe tf : kAllTimeframes) {
        const std::vector<Candle> h = walk.history(tf, bars);
        engine.on_history(symbol, tf, h);
    }
}

// Every field of a signal, doubles in exact hex form.
std::string describe(const PrismSignal& s) {
    // Fields are joined with '|' so that a later substring search can find the entry type as
    // '|continuation|' or '|reversal|'.
    std::string out = s.symbol + "|" + std::to_string(static_cast<int>(s.tf)) + "|" + std::to_string(s.time_ms) +
                      "|" + (s.valid ? "V" : "-") + "|" + std::to_string(static_cast<int>(s.direction)) + "|" +
                      s.entry_type + "|" + std::to_string(static_cast<int>(s.regime)) + "|" +
                      std::to_string(s.bars_ago);
    // 64 bytes hold any '|%a' rendering of a double with room to spare.
    char buf[64];
    auto num = [&](double v) {
        // %a prints the exact binary value in hex, so two describe strings are equal only when
        // every double matches bit for bit, with no decimal rounding hiding a difference.
        std::snprintf(buf, sizeof buf, "|%a", v);
        out += buf;
    };
    for (double v : {s.price, s.stop, s.atr, s.score, s.threshold, s.momentum, s.short_stop, s.long_stop}) num(v);
    for (double v : s.components) num(v);
    for (double v : s.tf_scores) num(v);
    // Each check adds its pass flag and reason, so a changed order of checks or a changed reason
    // text also shows up as a difference.
    for (const CheckResult& c : s.checks) out += std::string("|") + (c.passed ? "P" : "F") + c.reason;
    return out;
}

// Collects published signals and lets a test wait for a count.
class Collector {
public:
    // The lambda captures this, so the Collector must outlive the subscription; each test declares
    // it before the Subscription, which is therefore destroyed first. The callback runs on
    // whichever thread publishes, hence the mutex.
    SignalBus::Callback callback() {
        return [this](const PrismSignal& s) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Three views of one signal: per-symbol history in arrival order, the global
            // interleaving of symbols, and the set of threads that delivered each symbol.
            by_symbol_[s.symbol].push_back(s);
            order_.push_back(s.symbol);
            threads_[s.symbol].insert(std::this_thread::get_id());
            ++count_;
            // Waking all waiters after every signal lets each wait_for re-check its count.
            cv_.notify_all();
        };
    }

    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate form survives spurious wakeups and returns false once kTimeout passes,
        // which the callers' ASSERT_TRUE turns into a failure; n counts every signal received so
        // far, not only new ones.
        return cv_.wait_for(lock, kTimeout, [&] { return count_ >= n; });
    }

    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    // Returns a copy taken under the lock, so the caller can inspect it while callbacks keep
    // arriving; an unknown symbol yields an empty vector, because operator[] inserts one.
    std::vector<PrismSignal> signals(const std::string& symbol) {
        std::lock_guard<std::mutex> lock(mutex_);
        return by_symbol_[symbol];
    }
    std::vector<std::string> order() {
        std::lock_guard<std::mutex> lock(mutex_);
        return order_;
    }
    // Also a copy; a symbol that was never published gives an empty set.
    std::set<std::thread::id> threads(const std::string& symbol) {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_[symbol];
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, std::vector<PrismSignal>> by_symbol_;
    std::vector<std::string> order_;
    std::map<std::string, std::set<std::thread::id>> threads_;
    size_t count_ = 0;
};

// Every other EngineConfig field keeps its default, so the tests differ only in the worker count.
EngineConfig with_workers(int n) {
    EngineConfig c;
    c.workers = n;
    return c;
}

} // namespace

// ---------------------------------------------------------------------------
// Ownership and workers
// ---------------------------------------------------------------------------

TEST(EngineOwnershipTest, FnvTableOfTheDefaultWatchList) {
    // Each row fixes a symbol's FNV-1a 32-bit hash and its owner under two workers.
    struct Row {
        const char* symbol;
        uint32_t hash;
        int owner_of_two;
    };
    const Row rows[] = {
        {"BTCUSDT", 3895251564u, 0},
        {"ETHUSDT", 1617942128u, 0},
        {"BNBUSDT", 1929605797u, 1},
        {"SOLUSDT", 1951001149u, 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Engine::fnv1a32(r.symbol), r.hash) << r.symbol;
        EXPECT_EQ(Engine::owner_of(r.symbol, 2), r.owner_of_two) << r.symbol;
        // With one worker every symbol must map to owner 0.
        EXPECT_EQ(Engine::owner_of(r.symbol, 1), 0) << r.symbol;
    }
    // With no bytes to fold in, the hash is the algorithm's starting value.
    EXPECT_EQ(Engine::fnv1a32(""), 2166136261u);
}

TEST(EngineOwnershipTest, EachSymbolRunsOnItsOwnersThread) {
    Engine engine(with_workers(2));
    Collector col;
    // An empty first argument is used throughout; these tests rely on the subscription receiving
    // signals for every symbol.
    Subscription sub = engine.bus().subscribe({}, col.callback());
    for (const auto& s : kWatchList) engine.add_symbol(s);
    engine.start();
    int seed = 1;
    for (const auto& s : kWatchList) {
        Walk w(s, static_cast<uint64_t>(seed++));
        for (const Candle& c : live_bars(w, 40)) engine.on_candle(c);
    }
    // 160 = 4 symbols × 40 live bars: each closed bar of a registered symbol publishes one signal,
    // even with no history fed.
    ASSERT_TRUE(col.wait_for(160));
    engine.stop();
    // Exactly one delivering thread per symbol means a symbol is never processed on two workers.
    for (const auto& s : kWatchList) ASSERT_EQ(col.threads(s).size(), 1u) << s;
    // In the table above BTCUSDT and ETHUSDT share owner 0 and BNBUSDT and SOLUSDT share owner 1,
    // so the thread sets must match within each pair and differ across pairs.
    EXPECT_EQ(col.threads("BTCUSDT"), col.threads("ETHUSDT"));
    EXPECT_EQ(col.threads("BNBUSDT"), col.threads("SOLUSDT"));
    EXPECT_NE(col.threads("BTCUSDT"), col.threads("BNBUSDT"));
}

TEST(EngineOwnershipTest, WorkerCountIsClamped) {
    // The worker count is clamped into [1, 16]: zero and negatives give 1, anything above 16 gives
    // 16.
    EXPECT_EQ(Engine::clamp_workers(0), 1);
    EXPECT_EQ(Engine::clamp_workers(-5), 1);
    EXPECT_EQ(Engine::clamp_workers(16), 16);
    EXPECT_EQ(Engine::clamp_workers(17), 16);

    // 17 requested: the symbols spread over exactly the owners that 16 workers give.
    for (int requested : {0, 17}) {
        // A request of 0 runs on one worker, a request of 17 on sixteen.
        Engine engine(with_workers(requested));
        Collector col;
        Subscription sub = engine.bus().subscribe({}, col.callback());
        std::vector<std::string> symbols;
        std::set<int> owners;
        for (int i = 0; i < 40; ++i) {
            symbols.push_back("SYM" + std::to_string(i) + "USDT");
            // The set of owner indices under the clamped count predicts how many distinct threads
            // should appear.
            owners.insert(Engine::owner_of(symbols.back(), Engine::clamp_workers(requested)));
            engine.add_symbol(symbols.back());
        }
        engine.start();
        for (size_t i = 0; i < symbols.size(); ++i) {
            Walk w(symbols[i], i);
            for (const Candle& c : live_bars(w, 3)) engine.on_candle(c);
        }
        // Three live bars per symbol, one signal each.
        ASSERT_TRUE(col.wait_for(3 * symbols.size()));
        engine.stop();
        std::set<std::thread::id> threads;
        for (const auto& s : symbols) {
            const auto t = col.threads(s);
            ASSERT_EQ(t.size(), 1u);
            threads.insert(*t.begin());
        }
        // One thread per distinct owner: with 17 requested no seventeenth thread appears, and with
        // 0 all forty symbols share one.
        EXPECT_EQ(threads.size(), owners.size()) << "requested " << requested;
    }
}

// ---------------------------------------------------------------------------
// Equivalence across worker counts
// ---------------------------------------------------------------------------

TEST(EngineEquivalenceTest, SameSignalsPerSymbolWithOneTwoAndSixteenWorkers) {
    const std::vector<std::string> symbols = {"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT",
                                              "XRPUSDT", "ADAUSDT", "DOGEUSDT", "TRXUSDT"};
    // 600 live bars per symbol, spread over three rotating timeframes.
    constexpr int kLive = 600;
    std::map<int, std::map<std::string, std::vector<std::string>>> runs;
    std::map<int, std::map<std::string, std::string>> snapshots;
    // Each run builds a fresh engine and re-creates every Walk from the same seed, so all three
    // runs feed identical bar sequences per symbol.
    for (int workers : {1, 2, 16}) {
        Engine engine(with_workers(workers));
        Collector col;
        Subscription sub = engine.bus().subscribe({}, col.callback());
        engine.start();
        // Half the bars wait in the rings before the history arrives, half are fed
        // while the workers run: the result per symbol must not depend on timing
        // as long as each symbol's bars arrive in the same order.
        for (size_t i = 0; i < symbols.size(); ++i) {
            engine.add_symbol(symbols[i]);
            Walk w(symbols[i], 1000 + i);
            // History goes in first so the live bars run through a primed pipeline.
            warm_up(engine, w, symbols[i]);
            for (const Candle& c : live_bars(w, kLive)) engine.on_candle(c);
        }
        // One signal per live bar; history bars publish nothing, as the exact-count check below
        // confirms.
        ASSERT_TRUE(col.wait_for(symbols.size() * kLive)) << workers << " workers";
        engine.stop();
        // A dropped bar would change a symbol's sequence, so the comparison only means something
        // with no drops.
        EXPECT_EQ(engine.status().dropped_bars, 0u);
        for (const auto& s : symbols) {
            for (const PrismSignal& sig : col.signals(s)) runs[workers][s].push_back(describe(sig));
            // Run count, pipeline state and last signal of the snapshot must match across worker
            // counts too, not just the published stream.
            const SymbolSnapshot snap = engine.snapshot(s);
            snapshots[workers][s] = std::to_string(snap.run_count) + "/" + std::to_string(snap.pipeline_state) +
                                    "/" + std::to_string(snap.has_signal) + "/" + describe(snap.last_signal);
        }
    }
    size_t with_entry = 0;
    for (const auto& s : symbols) {
        ASSERT_EQ(runs[1][s].size(), static_cast<size_t>(kLive)) << s;
        EXPECT_EQ(runs[1][s], runs[2][s]) << s;
        EXPECT_EQ(runs[1][s], runs[16][s]) << s;
        EXPECT_EQ(snapshots[1][s], snapshots[2][s]) << s;
        EXPECT_EQ(snapshots[1][s], snapshots[16][s]) << s;
        // Counts signals whose entry type sits between separators as continuation or reversal;
        // zero would mean no run ever reached an entry and the comparison proved little.
        for (const auto& d : runs[1][s]) with_entry += d.find("|continuation|") != std::string::npos ||
                                                       d.find("|reversal|") != std::string::npos;
    }
    EXPECT_GT(with_entry, 0u) << "the sequence should exercise the full pipeline";
}

// ---------------------------------------------------------------------------
// Rings and batching
// ---------------------------------------------------------------------------

TEST(EngineRingTest, HoldsAtMost1023BarsAndCountsTheDrop) {
    // Not started: bars pile up in the ring with nothing draining it.
    Engine engine(with_workers(1));
    Collector col;
    Subscription sub = engine.bus().subscribe({}, col.callback());
    engine.add_symbol("BTCUSDT");
    engine.add_symbol("ETHUSDT");
    Walk w("BTCUSDT", 7);
    // 1024 bars against a capacity of 1023, so exactly the last one is rejected.
    std::vector<Candle> bars = live_bars(w, 1024);
    for (const Candle& c : bars) engine.on_candle(c);

    EngineReport before = engine.status();
    EXPECT_FALSE(before.running);
    EXPECT_EQ(before.dropped_bars, 1u);
    EXPECT_EQ(engine.snapshot("BTCUSDT").run_count, 0);  // nothing processed before start

    engine.start();
    // Starting drains the 1023 queued bars, one signal each.
    ASSERT_TRUE(col.wait_for(1023));
    engine.stop();
    const auto got = col.signals("BTCUSDT");
    ASSERT_EQ(got.size(), 1023u);
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].time_ms, bars[i].time_ms) << i;  // in queue order; the 1024th is the one dropped
        ASSERT_EQ(got[i].tf, bars[i].tf) << i;
    }
    EXPECT_EQ(engine.snapshot("BTCUSDT").run_count, 1023);

    const EngineReport after = engine.status();
    EXPECT_EQ(after.dropped_bars, 1u);
    // status lists every registered symbol with a matching symbol_dropped entry; only BTCUSDT
    // received bars, so ETHUSDT must show zero.
    ASSERT_EQ(after.symbols.size(), 2u);
    for (size_t i = 0; i < after.symbols.size(); ++i)
        EXPECT_EQ(after.symbol_dropped[i], after.symbols[i].symbol == "BTCUSDT" ? 1u : 0u);

    // The drop count survives the symbol.
    engine.remove_symbol("BTCUSDT");
    EXPECT_EQ(engine.status().dropped_bars, 1u);
}

TEST(EngineRingTest, PassesTakeAtMostSixteenBarsPerSymbol) {
    // A single worker serves all three symbols, so the order of signals shows how it schedules its
    // passes.
    Engine engine(with_workers(1));
    Collector col;
    Subscription sub = engine.bus().subscribe({}, col.callback());
    const std::vector<std::string> symbols = {"AAAUSDT", "BBBUSDT", "CCCUSDT"};
    for (const auto& s : symbols) {
        engine.add_symbol(s);
        Walk w(s, 3);
        // 20 bars each, all queued before start, so the first pass finds every ring non-empty.
        for (const Candle& c : live_bars(w, 20)) engine.on_candle(c);
    }
    engine.start();
    // 60 = 3 symbols × 20 bars.
    ASSERT_TRUE(col.wait_for(60));
    engine.stop();

    // Runs of one symbol: 16, 16, 16 in map order, then the remaining 4 of each in the same order.
    std::vector<std::pair<std::string, int>> runs;
    // Collapses the global arrival order into runs of consecutive signals of one symbol, for
    // example A×16, B×16, C×16, A×4, B×4, C×4.
    for (const auto& s : col.order()) {
        if (runs.empty() || runs.back().first != s)
            runs.emplace_back(s, 1);
        else
            ++runs.back().second;
    }
    // Six runs: with 20 queued bars and a limit of 16 per pass, each symbol takes 16 in the first
    // round and its remaining 4 in the second.
    ASSERT_EQ(runs.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(runs[i].second, 16);
        EXPECT_EQ(runs[i + 3].second, 4);
        EXPECT_EQ(runs[i].first, runs[i + 3].first);
    }
    // The first three runs cover all three symbols, so no symbol is served twice before the others
    // get a turn.
    EXPECT_EQ((std::set<std::string>{runs[0].first, runs[1].first, runs[2].first}),
              std::set<std::string>(symbols.begin(), symbols.end()));
}

// ---------------------------------------------------------------------------
// Lifecycle, symbols and snapshots
// ---------------------------------------------------------------------------

TEST(EngineLifecycleTest, StopStartResumesQueuedBars) {
    Engine engine(with_workers(2));
    Collector col;
    Subscription sub = engine.bus().subscribe({}, col.callback());
    engine.stop();  // before any start: nothing
    engine.add_symbol("BTCUSDT");
    engine.start();
    engine.start();  // second start: nothing
    EXPECT_TRUE(engine.running());
    Walk w("BTCUSDT", 11);
    // Ten live bars, so ten signals.
    for (const Candle& c : live_bars(w, 10)) engine.on_candle(c);
    ASSERT_TRUE(col.wait_for(10));
    engine.stop();
    EXPECT_FALSE(engine.running());

    // Fed after stop: the bars are queued, not lost.
    for (const Candle& c : live_bars(w, 10)) engine.on_candle(c);
    EXPECT_EQ(engine.snapshot("BTCUSDT").run_count, 10);  // queued, not processed
    engine.start();
    // The count is cumulative: the earlier 10 plus the 10 queued bars processed after the restart.
    ASSERT_TRUE(col.wait_for(20));
    EXPECT_EQ(engine.snapshot("BTCUSDT").run_count, 20);
}

TEST(EngineLifecycleTest, IgnoresOpenBarsAndUnknownSymbols) {
    Engine engine(with_workers(1));
    Collector col;
    Subscription sub = engine.bus().subscribe({}, col.callback());
    engine.add_symbol("BTCUSDT");
    Walk w("BTCUSDT", 5);
    Candle open_bar = w.next(Timeframe::Min1);
    // An open bar must be skipped.
    open_bar.closed = false;
    engine.on_candle(open_bar);
    Candle unknown = w.next(Timeframe::Min1);
    // A bar for an unregistered symbol is skipped too.
    unknown.symbol = "NOPEUSDT";
    engine.on_candle(unknown);
    const std::vector<Candle> h = w.history(Timeframe::Min5, 5);
    // History, config and removal for an unknown symbol must all be no-ops that register nothing.
    engine.on_history("NOPEUSDT", Timeframe::Min5, h);
    engine.set_symbol_config("NOPEUSDT", SymbolConfig{});
    engine.remove_symbol("NOPEUSDT");
    // The only bar that counts: closed and for a registered symbol.
    engine.on_candle(w.next(Timeframe::Min1));
    engine.start();
    ASSERT_TRUE(col.wait_for(1));
    engine.stop();
    // Exactly one signal: none of the ignored calls published or queued anything.
    EXPECT_EQ(col.count(), 1u);
    EXPECT_EQ(engine.snapshot("BTCUSDT").run_count, 1);
    // Ignored bars are not counted as drops.
    EXPECT_EQ(engine.status().dropped_bars, 0u);

    // An unknown symbol yields an empty snapshot: empty name, zero state, counts and score, no
    // signal, and Regime::Trending.
    const SymbolSnapshot empty = engine.snapshot("NOPEUSDT");
    EXPECT_EQ(empty.symbol, "");
    EXPECT_EQ(empty.pipeline_state, 0);
    EXPECT_FALSE(empty.has_signal);
    EXPECT_EQ(empty.last_score, 0.0);
    EXPECT_EQ(empty.regime, Regime::Trending);
    EXPECT_EQ(empty.run_count, 0);
}

TEST(EngineLifecycleTest, HistoryPrimesAndSnapshotMatchesTheLastEntrySignal) {
    Engine engine(with_workers(2));
    Collector col;
    Subscription sub = engine.bus().subscribe({}, col.callback());
    engine.add_symbol("BTCUSDT");
    Walk w("BTCUSDT", 42);
    warm_up(engine, w, "BTCUSDT");
    // History alone moves the pipeline to state 1 and counts each history bar as a run, yet
    // publishes nothing.
    EXPECT_EQ(engine.snapshot("BTCUSDT").pipeline_state, 1);
    EXPECT_EQ(engine.snapshot("BTCUSDT").run_count, 7 * 320);
    EngineReport primed = engine.status();
    // Primed but not yet in the live state, so the symbol counts under other_symbols, not
    // ready_symbols.
    EXPECT_EQ(primed.ready_symbols, 0);
    EXPECT_EQ(primed.other_symbols, 1);

    engine.start();
    constexpr int kLive = 300;
    for (const Candle& c : live_bars(w, kLive)) engine.on_candle(c);
    ASSERT_TRUE(col.wait_for(kLive));
    engine.stop();

    const SymbolSnapshot snap = engine.snapshot("BTCUSDT");
    EXPECT_EQ(snap.symbol, "BTCUSDT");
    // After live bars the pipeline reaches state 2, and the symbol moves to ready_symbols.
    EXPECT_EQ(snap.pipeline_state, 2);
    EXPECT_EQ(snap.run_count, 7 * 320 + kLive);
    const auto published = col.signals("BTCUSDT");
    const PrismSignal* last_entry = nullptr;
    // Keeps the latest signal with a direction; the snapshot's last_signal is expected to be that
    // entry, not the last published signal, which may carry none.
    for (const PrismSignal& s : published)
        if (s.direction != Direction::None) last_entry = &s;
    ASSERT_NE(last_entry, nullptr) << "the walk should open an entry";
    EXPECT_TRUE(snap.has_signal);
    EXPECT_EQ(describe(snap.last_signal), describe(*last_entry));
    EXPECT_EQ(snap.last_score, last_entry->score);

    const EngineReport st = engine.status();
    EXPECT_FALSE(st.running);
    EXPECT_EQ(st.ready_symbols, 1);
    EXPECT_EQ(st.other_symbols, 0);
    ASSERT_EQ(st.symbols.size(), 1u);
    EXPECT_EQ(st.symbols[0].symbol, "BTCUSDT");
    EXPECT_EQ(st.symbols[0].run_count, snap.run_count);
    // last_signal_ms also follows the last entry's bar time.
    EXPECT_EQ(st.symbols[0].last_signal_ms, last_entry->time_ms);
    // Every timeframe reports ready after the full warm-up.
    for (bool ready : st.symbols[0].tf_ready) EXPECT_TRUE(ready);
}

namespace {

// Feeds warmed-up bars through a running engine and returns the thresholds its
// entry signals carried for the symbol.
std::set<double> thresholds_of(Engine& engine, Collector& col, const std::string& symbol, uint64_t seed) {
    // Both counts are taken before feeding: before indexes this symbol's new signals, total_before
    // sets the cumulative wait target.
    const size_t before = col.signals(symbol).size();
    const size_t total_before = col.count();
    Walk w(symbol, seed);
    for (const Candle& c : live_bars(w, 300)) engine.on_candle(c);
    // EXPECT rather than ASSERT, because ASSERT_* only works in functions returning void.
    EXPECT_TRUE(col.wait_for(total_before + 300));
    std::set<double> out;
    const auto sigs = col.signals(symbol);
    // Only entry signals contribute; their threshold shows which configuration the symbol used.
    for (size_t i = before; i < sigs.size(); ++i)
        if (sigs[i].direction != Direction::None) out.insert(sigs[i].threshold);
    return out;
}

SymbolConfig thresholds(double v) {
    SymbolConfig c;
    // Trend and range thresholds get the same value, so the threshold seen does not depend on the
    // symbol's regime.
    c.thr_trend = v;
    c.thr_range = v;
    return c;
}

} // namespace

TEST(EngineSymbolsTest, OverridesAddAgainSetConfigAndWatchList) {
    Engine engine(with_workers(2));
    Collector col;
    Subscription sub = engine.bus().subscribe({}, col.callback());
    engine.start();
    engine.add_symbol("BTCUSDT", thresholds(66));
    engine.add_symbol("BTCUSDT", thresholds(11));  // already registered: keeps 66
    Walk warm("BTCUSDT", 9);
    warm_up(engine, warm, "BTCUSDT");
    EXPECT_EQ(thresholds_of(engine, col, "BTCUSDT", 9), std::set<double>{66});

    // set_symbol_config changes the overrides without resetting indicator or pipeline state.
    engine.set_symbol_config("BTCUSDT", thresholds(77));
    EXPECT_EQ(engine.snapshot("BTCUSDT").run_count, 7 * 320 + 300);  // the rest of the state stays
    EXPECT_EQ(thresholds_of(engine, col, "BTCUSDT", 10), std::set<double>{77});

    // ETHUSDT and BNBUSDT are registered only to show that set_watchlist removes symbols it does
    // not list.
    engine.add_symbol("ETHUSDT");
    engine.add_symbol("BNBUSDT");
    // BTCUSDT known: last entry wins; SOLUSDT new: first entry wins; the others go.
    engine.set_watchlist({{"BTCUSDT", thresholds(20)},
                          {"SOLUSDT", thresholds(31)},
                          {"SOLUSDT", thresholds(32)},
                          {"BTCUSDT", thresholds(21)}});
    // Sorted so the comparison does not depend on the order active_symbols returns.
    auto active = engine.active_symbols();
    std::sort(active.begin(), active.end());
    EXPECT_EQ(active, (std::vector<std::string>{"BTCUSDT", "SOLUSDT"}));
    Walk sol("SOLUSDT", 12);
    // SOLUSDT is new and unprimed, so it needs its own warm-up before entries can appear.
    warm_up(engine, sol, "SOLUSDT");
    EXPECT_EQ(thresholds_of(engine, col, "BTCUSDT", 13), std::set<double>{21});
    EXPECT_EQ(thresholds_of(engine, col, "SOLUSDT", 12), std::set<double>{31});

    // Reconfigure: stored resolutions stay until the symbol's overrides are set again.
    EngineConfig cfg = engine.config();
    cfg.thr_trend = 88;
    cfg.thr_range = 88;
    // reconfigure raises the engine-wide thresholds to 88.
    engine.reconfigure(cfg);
    // BTCUSDT still sees 21: its resolved thresholds were stored when its override was set.
    EXPECT_EQ(thresholds_of(engine, col, "BTCUSDT", 14), std::set<double>{21});
    engine.set_symbol_config("BTCUSDT", SymbolConfig{});
    // Setting an empty override resolves again against the new engine config, giving 88.
    EXPECT_EQ(thresholds_of(engine, col, "BTCUSDT", 15), std::set<double>{88});
    engine.stop();
}

TEST(EngineSymbolsTest, SubscriberMaySnapshotTheSymbolBeingPublished) {
    Engine engine(with_workers(2));
    std::atomic<int> seen{0};
    std::atomic<int> mismatched{0};
    // The callback re-enters the engine from the publishing worker thread, calling snapshot and
    // status; a lock held while publishing would deadlock here.
    Subscription sub = engine.bus().subscribe({}, [&](const PrismSignal& s) {
        const SymbolSnapshot snap = engine.snapshot(s.symbol);  // no deadlock: nothing is held while publishing
        // The snapshot must belong to the published symbol and already count the bar being
        // published, so run_count is at least 1.
        if (snap.symbol != s.symbol || snap.run_count <= 0) mismatched.fetch_add(1);
        (void)engine.status();
        seen.fetch_add(1);
    });
    for (const auto& s : kWatchList) engine.add_symbol(s);
    engine.start();
    int seed = 20;
    for (const auto& s : kWatchList) {
        Walk w(s, static_cast<uint64_t>(seed++));
        for (const Candle& c : live_bars(w, 50)) engine.on_candle(c);
    }
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (seen.load() < 200 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    engine.stop();
    EXPECT_EQ(seen.load(), 200);
    EXPECT_EQ(mismatched.load(), 0);
}

// ---------------------------------------------------------------------------
// Stress: every entry point at once (run under ThreadSanitizer)
// ---------------------------------------------------------------------------

TEST(EngineStressTest, EverythingAtOnceThenCleanStop) {
    // Three workers for six symbols, so at least one worker owns several symbols.
    Engine engine(with_workers(3));
    std::atomic<int64_t> published{0};
    std::atomic<int> bad_snapshots{0};
    Subscription sub = engine.bus().subscribe({}, [&](const PrismSignal& s) {
        const SymbolSnapshot snap = engine.snapshot(s.symbol);
        // A removed symbol gives the empty snapshot; a registered one its own.
        if (!snap.symbol.empty() && snap.symbol != s.symbol) bad_snapshots.fetch_add(1);
        published.fetch_add(1);
    });
    const std::vector<std::string> symbols = {"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT", "XRPUSDT", "ADAUSDT"};
    for (const auto& s : symbols) engine.add_symbol(s);
    engine.start();

    std::atomic<bool> producers_done{false};
    std::vector<std::thread> threads;
    constexpr int kBarsPerProducer = 1500;
    // Two producers each feed all six symbols from their own walks (seeds 100 * p + i), so every
    // symbol receives bars from two threads at once.
    for (int p = 0; p < 2; ++p)
        threads.emplace_back([&, p] {
            std::vector<Walk> walks;
            for (size_t i = 0; i < symbols.size(); ++i) walks.emplace_back(symbols[i], 100 * p + i);
            for (int k = 0; k < kBarsPerProducer; ++k) {
                // Round-robin over six symbols; as six is even, k and i share parity, so BTCUSDT,
                // BNBUSDT and XRPUSDT always get five-minute bars and the other three one-minute
                // bars.
                const size_t i = static_cast<size_t>(k) % symbols.size();
                Candle c = walks[i].next(k % 2 ? Timeframe::Min1 : Timeframe::Min5);
                engine.on_candle(c);
                // Yielding every 64 bars lets the other threads interleave more often.
                if (k % 64 == 0) std::this_thread::yield();
            }
        });
    // Bootstraps on three threads at once, two of them of the same symbol, while
    // the symbols' live bars drain.
    const size_t bootstrapped[] = {0, 0, 1};
    // Two bootstrap threads prime BTCUSDT and one primes ETHUSDT, each with three rounds of 40
    // bars per timeframe, while the producers run.
    for (size_t b = 0; b < 3; ++b)
        threads.emplace_back([&, b] {
            const std::string& symbol = symbols[bootstrapped[b]];
            Walk w(symbol, 500 + b);
            for (int round = 0; round < 3; ++round)
                for (Timeframe tf : kAllTimeframes) {
                    const std::vector<Candle> h = w.history(tf, 40);
                    engine.on_history(symbol, tf, h);
                }
        });
    // The reads loop until the producers finish; their results are discarded, since the point is
    // concurrent access.
    threads.emplace_back([&] {  // snapshots and status
        while (!producers_done.load()) {
            for (const auto& s : symbols) (void)engine.snapshot(s);
            (void)engine.status();
            (void)engine.active_symbols();
        }
    });
    threads.emplace_back([&] {  // parameter changes
        int k = 0;
        while (!producers_done.load()) {
            // Cycles through the symbols, setting thresholds 40 to 49 in turn; every 50th
            // iteration reapplies the current engine config unchanged.
            engine.set_symbol_config(symbols[static_cast<size_t>(k) % symbols.size()], thresholds(40 + k % 10));
            if (k % 50 == 0) engine.reconfigure(engine.config());
            ++k;
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {  // removal and re-registration
        int k = 0;
        while (!producers_done.load()) {
            // XRPUSDT is removed and added again and again, which is why the settled check leaves
            // it out.
            engine.remove_symbol("XRPUSDT");
            std::this_thread::yield();
            engine.add_symbol("XRPUSDT");
            // Every tenth round the watchlist is reset to all six symbols, which keeps each of
            // them registered.
            if (++k % 10 == 0) engine.set_watchlist({{"ADAUSDT", {}}, {"BTCUSDT", {}}, {"ETHUSDT", {}},
                                                     {"BNBUSDT", {}}, {"SOLUSDT", {}}, {"XRPUSDT", {}}});
            std::this_thread::sleep_for(100us);
        }
    });

    for (size_t i = 0; i < 5; ++i) threads[i].join();  // producers and bootstraps
    // Threads 5 to 7 loop on this flag, so it is set only after the producers and bootstraps have
    // joined.
    producers_done = true;
    for (size_t i = 5; i < threads.size(); ++i) threads[i].join();

    // Symbols that were never removed: every live bar is processed (or counted as
    // dropped) on top of the history bars.
    auto settled = [&] {
        const EngineReport st = engine.status();
        for (size_t i = 0; i < st.symbols.size(); ++i) {
            const auto& s = st.symbols[i];
            // Removal discards XRPUSDT's state, so its counts cannot be predicted.
            if (s.symbol == "XRPUSDT") continue;
            // BTCUSDT had two bootstraps: 2 × 3 rounds × 7 per round × 40 bars = 1680 history
            // bars; ETHUSDT had one, 840; the rest none.
            const int history = s.symbol == symbols[0] ? 2 * 3 * 7 * 40 : s.symbol == symbols[1] ? 3 * 7 * 40 : 0;
            // Live bars per symbol: 2 × 1500 / 6 = 500.
            const int live = 2 * kBarsPerProducer / static_cast<int>(symbols.size());
            // Every bar is accounted for, either processed or counted as dropped.
            if (s.run_count + static_cast<int64_t>(st.symbol_dropped[i]) != history + live) return false;
        }
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!settled() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(settled());
    engine.stop();
    EXPECT_FALSE(engine.running());
    EXPECT_EQ(bad_snapshots.load(), 0);
    EXPECT_GT(published.load(), 0);
    // All six stay registered, since each iteration of the removal thread ends with XRPUSDT added
    // again.
    EXPECT_EQ(engine.status().symbols.size(), symbols.size());
}
