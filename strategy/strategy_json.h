#pragma once
// The JSON forms of blocks and strategies (the strategies file and the METADATA line).
// Objects come out with keys in byte order; text is dumped compact, UTF-8 unescaped,
// with invalid UTF-8 replaced instead of failing.
#include "strategy/strategy_model.h"

#include <nlohmann/json.hpp>

#include <string>

nlohmann::json block_to_json(const AlgoBlock& block);

// Compact dump that never throws on invalid UTF-8.
std::string dump_compact(const nlohmann::json& json);
