#pragma once
// M5: the aggregate score of an entry: regime-weighted M3 states of every warm
// timeframe, a momentum term and a constant sentiment.
#include "prism/prism_types.h"
#include "prism/symbol_state.h"

#include <array>

namespace Prism {

inline constexpr int kCompMacd = 0;
inline constexpr int kCompEma200 = 1;
inline constexpr int kCompRsi = 2;
inline constexpr int kCompAdx = 3;
inline constexpr int kCompAlignment = 4;

using WeightTable = std::array<std::array<double, kTimeframeCount>, kComponentCount>;

// Rows MACD, EMA200, RSI, ADX, alignment; columns in timeframe index order.
inline constexpr WeightTable trending_weights = {{
    {0, 2, 4, 12, 14, 6, 2},
    {0, 0, 1, 5, 6, 2, 1},
    {0, 1, 2, 5, 6, 3, 1},
    {0, 1, 2, 5, 6, 4, 2},
    {0, 0, 1, 3, 4, 2, 0},
}};
inline constexpr WeightTable ranging_weights = {{
    {0, 3, 5, 12, 12, 4, 1},
    {0, 0, 1, 4, 4, 2, 1},
    {0, 2, 3, 8, 8, 4, 2},
    {0, 0, 1, 2, 3, 2, 0},
    {0, 0, 1, 3, 4, 2, 0},
}};

// The base score divides by the trending table's total in both regimes.
inline constexpr double kBaseScoreDivisor = 103.0;

// Momentum lookback per timeframe, in candles of that timeframe.
inline constexpr std::array<int, kTimeframeCount> kRocLookback = {5, 12, 24, 36, 48, 48, 14};

// Average absolute move (percent) that gives the full momentum score of 100.
inline constexpr double kMomentumFullMove = 5.0;

struct M5Result {
    std::array<double, kTimeframeCount> tf_totals{};
    std::array<double, kTimeframeCount> macd_states{};
    std::array<double, kTimeframeCount> ema200_states{};
    std::array<double, kTimeframeCount> rsi_states{};
    std::array<double, kTimeframeCount> adx_states{};
    std::array<double, kTimeframeCount> alignment_states{};
    std::array<double, kComponentCount> components{};  // MACD, EMA200, RSI, ADX, alignment
    double base_score = 0.0;
    double momentum_score = 0.0;   // 0..100
    double momentum_term = 0.0;
    double aggregated_score = 0.0;
    double score = 0.0;            // the aggregate here; the pipeline stores its final score
};

const WeightTable& weights_for(Regime regime);

// Momentum score 0..100 of the symbol's close rings.
double m5_momentum_score(const SymbolState& state);

// `direction` is the active entry's; reads the RSI levels of state.config.
M5Result m5_compute(SymbolState& state, Regime regime, Direction direction, const EngineConfig& cfg);

} // namespace Prism
