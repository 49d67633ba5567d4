#pragma once
// The value types every part of the signal engine exchanges: timeframes and the
// small enumerations, the bar fed to the engine, the engine-wide parameters and
// per-symbol overrides, the signal record and the read-only reports.
// Every bar time inside the engine is the bar's close time in milliseconds.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Prism {

// ---------------------------------------------------------------------------
// Timeframes
// ---------------------------------------------------------------------------

// The value is the timeframe's length in minutes.
enum class Timeframe : uint16_t {
    Min1 = 1,
    Min5 = 5,
    Min15 = 15,
    Min30 = 30,
    Hour1 = 60,
    Hour4 = 240,
    Day1 = 1440,
};

inline constexpr int kTimeframeCount = 7;

// Index order of every per-timeframe array in the engine.
inline constexpr std::array<Timeframe, kTimeframeCount> kAllTimeframes = {
    Timeframe::Min1, Timeframe::Min5,  Timeframe::Min15, Timeframe::Min30,
    Timeframe::Hour1, Timeframe::Hour4, Timeframe::Day1,
};

// Index 0..6 of a timeframe; a value that is not one of the seven gives 0.
constexpr int tf_index(Timeframe tf) {
    for (int i = 0; i < kTimeframeCount; ++i)
        if (kAllTimeframes[i] == tf) return i;
    return 0;
}

// Timeframe at index 0..6; an index out of range gives the 1-minute timeframe.
constexpr Timeframe tf_at(int index) {
    return (index >= 0 && index < kTimeframeCount) ? kAllTimeframes[index] : Timeframe::Min1;
}

constexpr bool is_known_tf(Timeframe tf) {
    for (Timeframe t : kAllTimeframes)
        if (t == tf) return true;
    return false;
}

// "1m", "5m", "15m", "30m", "1h", "4h", "1d"; "?" for any other value.
constexpr const char* tf_label(Timeframe tf) {
    switch (tf) {
    case Timeframe::Min1: return "1m";
    case Timeframe::Min5: return "5m";
    case Timeframe::Min15: return "15m";
    case Timeframe::Min30: return "30m";
    case Timeframe::Hour1: return "1h";
    case Timeframe::Hour4: return "4h";
    case Timeframe::Day1: return "1d";
    }
    return "?";
}

constexpr int64_t tf_minutes(Timeframe tf) { return static_cast<int64_t>(tf); }
constexpr int64_t tf_ms(Timeframe tf) { return static_cast<int64_t>(tf) * 60'000; }

// Label to timeframe by exact, case-sensitive match; any other text gives 1 minute.
Timeframe parse_tf(std::string_view label);

// ---------------------------------------------------------------------------
// Small enumerations
// ---------------------------------------------------------------------------

enum class Direction : int8_t { Long = 1, Short = -1, None = 0 };
enum class Regime : uint8_t { Trending = 0, Ranging = 1 };
enum class EntryType : uint8_t { Continuation = 0, Reversal = 1 };

// "LONG", "SHORT", "NONE".
constexpr const char* direction_text(Direction d) {
    switch (d) {
    case Direction::Long: return "LONG";
    case Direction::Short: return "SHORT";
    case Direction::None: return "NONE";
    }
    return "NONE";
}

// "TRENDING", "RANGING".
constexpr const char* regime_text(Regime r) { return r == Regime::Ranging ? "RANGING" : "TRENDING"; }

// "continuation", "reversal".
constexpr const char* entry_type_text(EntryType e) {
    return e == EntryType::Reversal ? "reversal" : "continuation";
}

// ---------------------------------------------------------------------------
// The bar handed to the engine
// ---------------------------------------------------------------------------

struct Candle {
    std::string symbol;              // exchange symbol, e.g. "BTCUSDT"
    Timeframe tf = Timeframe::Min5;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;             // base volume
    int64_t time_ms = 0;             // close time of the bar (open time + timeframe length)
    bool closed = true;              // the engine ignores bars that are not final
};

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------

// Engine-wide parameters. The member defaults are the values the running engine
// starts with; kDefaults below is what the parameters window shows for a global
// parameter the user has not set.
struct EngineConfig {
    int32_t workers = 2;         // worker threads, clamped to 1..16 at start
    int32_t reserved1 = 1024;    // unused
    int32_t reserved2 = 300;     // unused
    int32_t ema_slow = 50;       // slow EMA period of the channel (per-symbol override)
    double k_atr = 1.1;          // ATR multiple of the channel stops and the signal stop
    int32_t max_bars = 2;        // candles an entry stays active after its flip (check 1)
    double body_min = 0.35;      // minimum body/range ratio of the flip candle (check 6)
    double reserved3 = 103.0;    // unused
    double mom_scale = 0.14;     // momentum coefficient of the aggregate score
    double sentiment = -1.0;     // constant added to every aggregate score
    int32_t trend_tfs = 3;       // timeframes with ADX > 20 needed for the trending regime
    double trend_str = 0.2;      // average ADX strength the trending regime must exceed
    double thr_trend = 45.0;     // minimum |score| while trending (check 3)
    double thr_range = 50.0;     // minimum |score| while ranging (check 3)
    int32_t regime_hyst = 3;     // candles a new regime must persist before it is taken
    double rsi_ob = 75.0;        // RSI overbought level
    double rsi_os = 25.0;        // RSI oversold level
    double mom_oh = 80.0;        // momentum at or above which check 5 fails
};

namespace detail {
constexpr EngineConfig make_window_defaults() {
    EngineConfig c{};
    c.workers = 4;
    c.reserved2 = 500;
    return c;
}
} // namespace detail

// Values shown by the parameters window for global parameters left unset.
inline constexpr EngineConfig kDefaults = detail::make_window_defaults();

// Fallback of rsi_bull_low, which has no engine-wide field.
inline constexpr double kDefaultRsiBullLow = 55.0;

// Per-symbol overrides; an unset optional stands for the engine-wide value.
struct SymbolConfig {
    std::optional<int32_t> ema_slow;
    std::optional<double> k_atr;
    std::optional<int32_t> max_bars;
    std::optional<double> body_min;
    std::optional<double> thr_trend;
    std::optional<double> thr_range;
    std::map<Timeframe, double> tf_thresholds;    // replaces thr_trend/thr_range for one timeframe
    std::optional<double> rsi_ob;
    std::optional<double> rsi_os;
    std::optional<double> rsi_bull_low;           // lower bound of the bullish RSI zone
    std::map<Timeframe, std::vector<EntryType>> entry_types; // entry types allowed per timeframe
};

// The parameters one symbol runs with: every scalar set, entry types for all seven timeframes.
struct ResolvedConfig {
    int32_t ema_slow = 50;
    double k_atr = 1.1;
    int32_t max_bars = 2;
    double body_min = 0.35;
    double thr_trend = 45.0;
    double thr_range = 50.0;
    std::map<Timeframe, double> tf_thresholds;
    double rsi_ob = 75.0;
    double rsi_os = 25.0;
    double rsi_bull_low = kDefaultRsiBullLow;
    std::map<Timeframe, std::vector<EntryType>> entry_types;
};

// A symbol with its overrides: the element of Engine::set_watchlist's list.
struct SymbolEntry {
    std::string symbol;
    SymbolConfig config;
};

// Overrides over engine values. ema_slow is clamped to at least 1 so that the
// EMA's alpha 2/(p + 1) stays finite whatever the user typed.
ResolvedConfig resolve_config(const EngineConfig& engine, const SymbolConfig& overrides);

// ---------------------------------------------------------------------------
// Signals and reports
// ---------------------------------------------------------------------------

struct CheckResult {
    bool passed = false;
    std::string reason; // failure text; empty when passed or not run
};

inline constexpr int kComponentCount = 5; // MACD, EMA200, RSI, ADX, EMA alignment
inline constexpr int kCheckCount = 8;

// One pipeline result for one symbol and one candle.
struct PrismSignal {
    std::string symbol;
    Timeframe tf = Timeframe::Min5;
    int64_t time_ms = 0;                            // time stamp of the candle
    bool valid = false;                             // all eight checks passed
    Direction direction = Direction::None;          // direction of the active entry
    std::string entry_type;                         // "continuation" or "reversal"
    double price = 0.0;                             // entry price
    double stop = 0.0;                              // stop price
    double atr = 0.0;                               // ATR 14 of the timeframe
    double score = 0.0;                             // aggregate score, -100..100
    double threshold = 45.0;                        // score threshold of the current regime
    double momentum = 0.0;                          // momentum score, 0..100
    Regime regime = Regime::Trending;
    std::array<double, kComponentCount> components{}; // MACD, EMA200, RSI, ADX, alignment sums
    std::array<double, kTimeframeCount> tf_scores{};  // weighted total per timeframe, index order
    std::array<CheckResult, kCheckCount> checks{};    // checks 1..8 in order
    int32_t bars_ago = 0;                           // candles since the entry's flip candle
    double short_stop = 0.0;                        // upper trailing stop at the flip
    double long_stop = 0.0;                         // lower trailing stop at the flip
};

// Copy of one symbol's engine state, read by strategy scripts.
struct SymbolSnapshot {
    std::string symbol;             // empty when the symbol is not registered
    uint8_t pipeline_state = 0;     // 0 warming up, 1 primed by history, 2 running
    PrismSignal last_signal;        // newest signal produced while an entry was active
    bool has_signal = false;
    double last_score = 0.0;        // last_signal.score when has_signal, else 0
    Regime regime = Regime::Trending;
    int32_t run_count = 0;          // candles processed, live and history
};

struct SymbolPipelineStatus {
    std::string symbol;
    uint8_t pipeline_state = 0;
    std::array<bool, kTimeframeCount> tf_ready{}; // indicator set of that timeframe is ready
    int32_t run_count = 0;
    int64_t last_signal_ms = 0;   // time of the last signal, 0 when none
};

struct EngineStatus {
    bool running = false;
    int32_t ready_symbols = 0;    // symbols in pipeline state 2
    int32_t other_symbols = 0;    // symbols in state 0 or 1
    std::vector<SymbolPipelineStatus> symbols;
};

} // namespace Prism
