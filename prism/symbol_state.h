#pragma once
// The pipeline state of one symbol: indicator sets, channels, regime, history
// rings and the last signal. One fixed-size record (about 170 KB, mostly the 35
// history rings), so allocate it on the heap; nothing in it grows per bar.
#include "prism/m1_channel.h"
#include "prism/m2_indicators.h"
#include "prism/m4_regime.h"
#include "prism/prism_types.h"

#include <array>
#include <cstdint>
#include <string>

namespace Prism {

inline constexpr int kHistoryLength = 600;

// Fixed ring of the newest kHistoryLength values.
template <typename T>
struct HistoryRing {
    std::array<T, kHistoryLength> slots{};
    uint64_t next = 0;   // slot the next push writes
    uint64_t count = 0;  // values held, at most kHistoryLength

    void push(T v) {
        slots[next] = v;
        next = (next + 1) % kHistoryLength;
        if (count < kHistoryLength) ++count;
    }
    bool empty() const { return count == 0; }
    // The value k pushes before the newest (k = 0: the newest). Requires k < count.
    T ago(uint64_t k) const { return slots[(next + 2 * kHistoryLength - 1 - k) % kHistoryLength]; }
    T newest() const { return ago(0); }
};

// Per-timeframe results of the last scored candle; written by the pipeline, read
// by nothing else (kept for inspection).
struct ModuleOutputs {
    std::array<double, kTimeframeCount> macd{};
    std::array<double, kTimeframeCount> ema200{};
    std::array<double, kTimeframeCount> rsi{};
    std::array<double, kTimeframeCount> adx{};
    std::array<double, kTimeframeCount> alignment{};
    std::array<double, kTimeframeCount> totals{};
    std::array<double, kTimeframeCount> momentum{};  // the momentum score, once per timeframe
};

// Pipeline state byte (SymbolSnapshot::pipeline_state).
inline constexpr uint8_t kPipelineWarmingUp = 0;
inline constexpr uint8_t kPipelinePrimed = 1;
inline constexpr uint8_t kPipelineRunning = 2;

struct SymbolState {
    std::string symbol;
    uint8_t pipeline_state = kPipelineWarmingUp;
    std::array<IndicatorState, kTimeframeCount> indicators{};   // timeframe index order
    std::array<ChannelState, kTimeframeCount> channels{};
    RegimeState regime{};
    std::array<HistoryRing<double>, kTimeframeCount> close_ring{};
    std::array<HistoryRing<double>, kTimeframeCount> high_ring{};
    std::array<HistoryRing<double>, kTimeframeCount> low_ring{};
    std::array<HistoryRing<double>, kTimeframeCount> volume_ring{};
    std::array<HistoryRing<int64_t>, kTimeframeCount> time_ring{};
    ResolvedConfig config{};         // the symbol's resolved parameters
    PrismSignal last_signal{};       // newest signal produced while an entry was active
    bool has_signal = false;
    int32_t run_count = 0;           // candles processed, live and history
    ModuleOutputs outputs{};
};

} // namespace Prism
