#pragma once
// The rising and falling colours of the ticker bar, the trading desk, the order
// table and the portfolio: one pair, so a gain reads the same in every window.
#include <imgui.h>

namespace MarketColors {
inline const ImVec4 kBull(0.07f, 0.72f, 0.53f, 1.0f);
inline const ImVec4 kBear(0.93f, 0.30f, 0.37f, 1.0f);
// Prices the stream no longer updates (StreamState other than Live) are drawn at
// this share of their opacity, beside a note that says so.
inline constexpr float kStaleAlpha = 0.45f;
inline const ImVec4 kStaleNote(0.91f, 0.63f, 0.13f, 1.0f); // amber
// A price not received yet ("--"): neither rising nor falling.
inline const ImVec4 kUnknownPrice(0.5f, 0.5f, 0.5f, 1.0f);
// The background of the regions inside the market tab's windows (headers, the book's
// parts, the desk's lists, the chart's panes): none of their own, the window's fill
// shows. They are of its colour, and each layer costs a software renderer.
inline const ImVec4 kOnWindow(0.0f, 0.0f, 0.0f, 0.0f);
} // namespace MarketColors
