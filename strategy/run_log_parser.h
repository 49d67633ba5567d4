#pragma once
// Run-log lines split into coloured pieces for display. A line is split once, when it
// enters a strategy's in-memory log.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct LogColor {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
    bool operator==(const LogColor&) const = default;
};

// A segment whose text is exactly kLogSquareMarker is drawn as a filled square in its
// colour (one candle of a run-detector history).
inline constexpr std::string_view kLogSquareMarker = "\x01S";

struct LogSegment {
    std::string text;
    LogColor color;
    bool operator==(const LogSegment&) const = default;
};

struct LogEntry {
    std::string text;                 // the line as written
    std::vector<LogSegment> segments; // in display order; need not add up to the text
    bool operator==(const LogEntry&) const = default;
};

namespace LogColors {
inline constexpr LogColor frame_grey{0.55f, 0.55f, 0.6f, 1.0f};
inline constexpr LogColor text_grey{0.75f, 0.75f, 0.75f, 1.0f};
inline constexpr LogColor key_blue{0.29f, 0.56f, 0.85f, 1.0f};   // the theme's blue
inline constexpr LogColor bull{0.07f, 0.72f, 0.53f, 1.0f};       // the chart's bull colour
inline constexpr LogColor bear{0.93f, 0.3f, 0.37f, 1.0f};        // the chart's bear colour
inline constexpr LogColor variable_green{0.18f, 0.8f, 0.44f, 1.0f};
inline constexpr LogColor bracket_grey{0.6f, 0.6f, 0.6f, 1.0f};
inline constexpr LogColor up_square{0.047f, 0.498f, 0.361f, 1.0f};
inline constexpr LogColor down_square{0.71f, 0.23f, 0.28f, 1.0f};
} // namespace LogColors

// Display bounds: a line is drawn from at most its first kMaxLogDisplayBytes (cut on a
// character boundary and marked with "…"), and a run-detector history shows at most
// the newest kMaxLogHistorySquares candles (a run has no more), so neither the memory
// nor the drawing cost of an entry grows with what a script or a damaged file wrote.
inline constexpr size_t kMaxLogDisplayBytes = 2048;
inline constexpr size_t kMaxLogHistorySquares = 10;
// Words after the history (or the direction) get a segment each up to this many; the
// rest of the line follows as one segment.
inline constexpr size_t kMaxLogTrailingWords = 16;
// What an entry can hold at most, whatever the line.
inline constexpr size_t kMaxLogSegments = 6 + kMaxLogHistorySquares + 2 + kMaxLogTrailingWords + 1;

// Never fails: a line that matches no rule becomes one text-grey segment.
LogEntry parse_log_line_into_segments(std::string_view line);

// A line written on its own, never inside a tick block: START and END ("--- " ...)
// and the note that a strategy waits for a price ("[NO PRICE] " ...).
bool is_run_log_frame_line(std::string_view line);
// The header of a tick block: "DD.MM.YYYY HH:MM:SS | <price> (<change>%)".
bool is_run_log_tick_header(std::string_view line);
// A line that records an order a script placed ("→ open order BUY [...] | ...").
bool is_run_log_order_line(std::string_view line);
