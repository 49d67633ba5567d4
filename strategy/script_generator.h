#pragma once
// Turns a strategy's block chain into the Lua script the execution thread runs, and
// appends the METADATA line from which the editor rebuilds the blocks on load.
#include "strategy/strategy_model.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The comment that opens the METADATA line at the end of every generated script.
inline constexpr std::string_view kMetadataMarker = "-- METADATA:";

class ScriptGenerator {
public:
    using Line = std::pair<std::string, BlockType>; // one entry may hold two lines (SET LEVEL)

    // The lines, each followed by "\n", then "\n-- METADATA: " + compact JSON + "\n".
    static std::string generate(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window);
    static std::vector<Line> generate_lines(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window);
    // Appends the lines of one block and its children; the context flags stay set for
    // every deeper level.
    static void block_to_lua_lines(const AlgoBlock& block, int depth, std::vector<Line>& out,
                                   const AlgoWindow& window, bool in_prism, bool in_barman);
    // The METADATA JSON text alone (compact, sorted keys, invalid UTF-8 replaced).
    static std::string metadata_json(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window);
};

// "get_var('<name of the k-th named variable>')", or "get_var('--')" when there is none.
std::string get_active_var_lua(const AlgoWindow& window, int k);

// BARMAN timeframe labels by b_tf; "" outside 0..6.
std::string_view barman_timeframe_label(int index);
