// ctest-libs: prism
#include "prism/prism_types.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using namespace Prism;

// Each exact label must map to its minutes. Everything else falls back to 1, the same value as
// "1m": case variants, surrounding spaces, the empty string, bare numbers and spans not in the
// table. So "1H" gives 1, not 60.
TEST(PrismTimeframe, ParseTfMatchesExactLabelsOnly)
{
    const struct {
        const char* label;
        int minutes;
    } cases[] = {
        {"1m", 1},   {"5m", 5},  {"15m", 15}, {"30m", 30}, {"1h", 60}, {"4h", 240}, {"1d", 1440},
        {"1H", 1},   {"1D", 1},  {"4H", 1},   {"2h", 1},   {"", 1},    {" 1h", 1},  {"1h ", 1},
        {"60", 1},   {"1w", 1},  {"?", 1},
    };
    // One loop covers every case, so the streamed label tells which entry failed.
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(parse_tf(c.label)), c.minutes) << "label '" << c.label << "'";
}

// Label, index and position in kAllTimeframes must agree, and parsing a label must give back its
// timeframe. This keeps the label table and parse_tf consistent with each other.
TEST(PrismTimeframe, LabelsAndIndexesFollowTheTable)
{
    // These are the expected labels, in kAllTimeframes order.
    const char* labels[] = {"1m", "5m", "15m", "30m", "1h", "4h", "1d"};
    for (int i = 0; i < kTimeframeCount; ++i) {
        const Timeframe tf = kAllTimeframes[i];
        EXPECT_STREQ(tf_label(tf), labels[i]);
        EXPECT_EQ(tf_index(tf), i);
        EXPECT_EQ(tf_at(i), tf);
        EXPECT_EQ(parse_tf(tf_label(tf)), tf);
    }
    // 120 minutes is not a listed timeframe. It gets label "?" and index 0, and is not known. Its
    // label "?" parses back to 1 rather than 120.
    const auto unknown = static_cast<Timeframe>(120);
    EXPECT_STREQ(tf_label(unknown), "?");
    EXPECT_EQ(tf_index(unknown), 0);
    EXPECT_FALSE(is_known_tf(unknown));
    // Hour4 is 240 minutes, and at 60,000 ms per minute that is 14,400,000 ms.
    EXPECT_EQ(tf_ms(Timeframe::Hour4), 240 * 60'000);
}

TEST(PrismVocabulary, EnumerationTextsAndValues)
{
    EXPECT_STREQ(direction_text(Direction::Long), "LONG");
    EXPECT_STREQ(direction_text(Direction::Short), "SHORT");
    EXPECT_STREQ(direction_text(Direction::None), "NONE");
    EXPECT_STREQ(regime_text(Regime::Trending), "TRENDING");
    EXPECT_STREQ(regime_text(Regime::Ranging), "RANGING");
    EXPECT_STREQ(entry_type_text(EntryType::Continuation), "continuation");
    EXPECT_STREQ(entry_type_text(EntryType::Reversal), "reversal");
    // Direction is signed: Short has underlying value -1.
    EXPECT_EQ(static_cast<int>(Direction::Short), -1);
}

// aligned starts from kDefaults and takes workers and reserved2 from a default EngineConfig. It is
// then compared with that EngineConfig field by field, so a difference in any other listed default
// fails the test.
TEST(PrismVocabulary, EngineDefaultsAndWindowDefaultsDifferOnlyInWorkersAndReserved2)
{
    const EngineConfig engine;
    EXPECT_EQ(engine.workers, 2);
    EXPECT_EQ(engine.reserved2, 300);
    EXPECT_EQ(kDefaults.workers, 4);
    EXPECT_EQ(kDefaults.reserved2, 500);
    EngineConfig aligned = kDefaults;
    aligned.workers = engine.workers;
    aligned.reserved2 = engine.reserved2;
    // std::tie makes tuples of references, and tuple == compares the members pairwise in order.
    auto fields = [](const EngineConfig& c) {
        return std::tie(c.workers, c.reserved1, c.reserved2, c.ema_slow, c.k_atr, c.max_bars, c.body_min, c.reserved3,
                        c.mom_scale, c.sentiment, c.trend_tfs, c.trend_str, c.thr_trend, c.thr_range, c.regime_hyst,
                        c.rsi_ob, c.rsi_os, c.mom_oh);
    };
    EXPECT_TRUE(fields(aligned) == fields(engine));
    EXPECT_EQ(engine.ema_slow, 50);
    EXPECT_DOUBLE_EQ(engine.k_atr, 1.1);
    EXPECT_DOUBLE_EQ(engine.sentiment, -1.0);
    EXPECT_DOUBLE_EQ(engine.mom_oh, 80.0);
}

TEST(PrismVocabulary, DefaultSignalAndSnapshot)
{
    // A default signal is invalid and has no direction. Every check in it is unpassed with an
    // empty reason.
    const PrismSignal s;
    EXPECT_EQ(s.tf, Timeframe::Min5);
    EXPECT_DOUBLE_EQ(s.threshold, 45.0);
    EXPECT_EQ(s.direction, Direction::None);
    EXPECT_EQ(s.regime, Regime::Trending);
    EXPECT_FALSE(s.valid);
    for (const CheckResult& c : s.checks) {
        EXPECT_FALSE(c.passed);
        EXPECT_TRUE(c.reason.empty());
    }
    const SymbolSnapshot snap;
    EXPECT_TRUE(snap.symbol.empty());
    EXPECT_EQ(snap.pipeline_state, 0);
    EXPECT_FALSE(snap.has_signal);
    EXPECT_EQ(snap.regime, Regime::Trending);
    EXPECT_EQ(snap.run_count, 0);
}

namespace {

using EntryMap = std::map<Timeframe, std::vector<EntryType>>;

const std::vector<EntryType> kBoth = {EntryType::Continuation, EntryType::Reversal};
const std::vector<EntryType> kContinuationOnly = {EntryType::Continuation};

// Hour4 and Day1 allow continuation entries only, and the other five timeframes allow both kinds.
// The map holds one key per timeframe, seven in all.
EntryMap default_entry_types()
{
    EntryMap m;
    for (Timeframe tf : kAllTimeframes)
        m[tf] = (tf == Timeframe::Hour4 || tf == Timeframe::Day1) ? kContinuationOnly : kBoth;
    return m;
}

// The resolved configuration of an engine with default values and no overrides.
ResolvedConfig engine_values()
{
    // These are hand-written expected values for a default engine with no overrides. tf_thresholds
    // keeps ResolvedConfig's own default.
    ResolvedConfig r;
    r.ema_slow = 50;
    r.k_atr = 1.1;
    r.max_bars = 2;
    r.body_min = 0.35;
    r.thr_trend = 45.0;
    r.thr_range = 50.0;
    r.rsi_ob = 75.0;
    r.rsi_os = 25.0;
    r.rsi_bull_low = 55.0;
    r.entry_types = default_entry_types();
    return r;
}

// Compares the resolved members, including the tf_thresholds and entry_types maps, in one tuple.
auto fields(const ResolvedConfig& r)
{
    return std::tie(r.ema_slow, r.k_atr, r.max_bars, r.body_min, r.thr_trend, r.thr_range, r.tf_thresholds, r.rsi_ob,
                    r.rsi_os, r.rsi_bull_low, r.entry_types);
}

} // namespace

TEST(PrismResolveConfig, OverridesOverEngineValues)
{
    // setup changes the engine or the symbol overrides, and expect makes the matching change to
    // engine_values() to give the expected result.
    struct Case {
        const char* name;
        std::function<void(EngineConfig&, SymbolConfig&)> setup;
        std::function<void(ResolvedConfig&)> expect; // applied to engine_values()
    };
    // Symbol values take precedence over engine values. A symbol's list for one timeframe replaces
    // only that timeframe's list, even when the list is empty. A slow EMA period of 0 or -7,
    // whether from the engine or the symbol, resolves to 1.
    const Case cases[] = {
        {"empty overrides give engine values", [](EngineConfig&, SymbolConfig&) {}, [](ResolvedConfig&) {}},
        {"engine values are followed",
         [](EngineConfig& e, SymbolConfig&) {
             e.ema_slow = 21;
             e.thr_range = 60.0;
             e.rsi_os = 30.0;
         },
         [](ResolvedConfig& r) {
             r.ema_slow = 21;
             r.thr_range = 60.0;
             r.rsi_os = 30.0;
         }},
        {"every scalar overridden",
         [](EngineConfig&, SymbolConfig& s) {
             s.ema_slow = 34;
             s.k_atr = 2.0;
             s.max_bars = 5;
             s.body_min = 0.5;
             s.thr_trend = 40.0;
             s.thr_range = 55.0;
             s.rsi_ob = 70.0;
             s.rsi_os = 30.0;
             s.rsi_bull_low = 52.0;
         },
         [](ResolvedConfig& r) {
             r.ema_slow = 34;
             r.k_atr = 2.0;
             r.max_bars = 5;
             r.body_min = 0.5;
             r.thr_trend = 40.0;
             r.thr_range = 55.0;
             r.rsi_ob = 70.0;
             r.rsi_os = 30.0;
             r.rsi_bull_low = 52.0;
         }},
        {"per-timeframe thresholds are taken over",
         [](EngineConfig&, SymbolConfig& s) { s.tf_thresholds = {{Timeframe::Hour1, 62.5}, {Timeframe::Min5, 30.0}}; },
         [](ResolvedConfig& r) { r.tf_thresholds = {{Timeframe::Hour1, 62.5}, {Timeframe::Min5, 30.0}}; }},
        {"a listed timeframe keeps its list",
         [](EngineConfig&, SymbolConfig& s) { s.entry_types[Timeframe::Hour4] = {EntryType::Reversal}; },
         [](ResolvedConfig& r) { r.entry_types[Timeframe::Hour4] = {EntryType::Reversal}; }},
        {"an empty list allows no entry type",
         [](EngineConfig&, SymbolConfig& s) { s.entry_types[Timeframe::Min15] = {}; },
         [](ResolvedConfig& r) { r.entry_types[Timeframe::Min15] = {}; }},
        {"slow EMA period 0 is clamped to 1",
         [](EngineConfig&, SymbolConfig& s) { s.ema_slow = 0; }, [](ResolvedConfig& r) { r.ema_slow = 1; }},
        {"negative slow EMA period is clamped to 1",
         [](EngineConfig&, SymbolConfig& s) { s.ema_slow = -7; }, [](ResolvedConfig& r) { r.ema_slow = 1; }},
        {"engine slow EMA period 0 is clamped too",
         [](EngineConfig& e, SymbolConfig&) { e.ema_slow = 0; }, [](ResolvedConfig& r) { r.ema_slow = 1; }},
    };
    for (const Case& c : cases) {
        // A fresh engine and overrides for each case, so no setup carries over into the next case.
        EngineConfig engine;
        SymbolConfig overrides;
        c.setup(engine, overrides);
        ResolvedConfig expected = engine_values();
        c.expect(expected);
        const ResolvedConfig got = resolve_config(engine, overrides);
        EXPECT_TRUE(fields(got) == fields(expected)) << c.name;
        // In every case here, entry_types covers all seven timeframes, even when an override
        // touched only one of them.
        EXPECT_EQ(got.entry_types.size(), 7u) << c.name;
    }
}
