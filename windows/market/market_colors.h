#pragma once
// The rising and falling colours of the ticker bar, the trading desk, the order
// table and the portfolio: one pair, so a gain reads the same in every window.
#include <imgui.h>

namespace MarketColors {
inline const ImVec4 kBull(0.07f, 0.72f, 0.53f, 1.0f);
inline const ImVec4 kBear(0.93f, 0.30f, 0.37f, 1.0f);
} // namespace MarketColors
