#pragma once
// The JSON forms of blocks and strategies (the strategies file and the METADATA line).
// Objects come out with keys in byte order; text is dumped compact, UTF-8 unescaped,
// with invalid UTF-8 replaced instead of failing.
#include "strategy/strategy_model.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

nlohmann::json block_to_json(const AlgoBlock& block);

// Compact dump that never throws on invalid UTF-8.
std::string dump_compact(const nlohmann::json& json);

// ---- Reading ---------------------------------------------------------------------------
// Readers throw StrategyJsonError for a value of the wrong type or out of range; the
// callers turn that into "stop here, keep what was read".
struct StrategyJsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One block object; "type" and "pos" are required. `pos` is multiplied by `scale`. A CMD
// block with "c_t" 2 (the older variable form) comes back as a VAR block.
AlgoBlock block_from_json(const nlohmann::json& json, float scale);

struct BlocksRead {
    std::vector<AlgoBlock> blocks; // what could be read, in order
    bool complete = true;          // false: a block or the METADATA text was damaged
};
// The blocks of the METADATA line, the last line of the script that starts with the
// marker. A script without one has no blocks (and is complete).
BlocksRead blocks_from_script(const std::string& script, float scale);

// ---- The strategies JSON -------------------------------------------------------------------

// Compact text with keys in byte order. The strategies' scripts are written as they are.
std::string strategies_to_json_text(const std::vector<AlgoWindow>& strategies, float shared_col_w, float ui_scale);

nlohmann::json strategy_to_json(const AlgoWindow& strategy);

struct StrategiesRead {
    enum class Status {
        Nothing,    // empty text: nothing to load
        Unreadable, // not JSON, or neither an object with "strategies" nor an array
        Complete,
        Partial,    // a damaged strategy stopped the load; the ones before it are kept
    };
    Status status = Status::Nothing;
    std::vector<AlgoWindow> strategies;
    float shared_col_w = 0.0f;
    size_t total = 0;           // elements of the strategy array
    std::string problem;        // what stopped the load or which blocks were lost; "" when clean
    bool blocks_damaged = false; // some strategy lost blocks from a damaged METADATA line
};

// Reads the strategies JSON at the current UI scale (pane sizes and block positions
// are rescaled from the scale the file was written at). Run logs are not read here.
StrategiesRead strategies_from_json_text(std::string_view text, float ui_scale);
