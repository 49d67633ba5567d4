#pragma once
// Strategies files as this program writes them, for tests that store hand-made ones.
// A strategy object holds every key the writer gives it (a default strategy's values),
// with the test's members in their place; the top object holds its layout values.
#include "strategy/strategy_json.h"

#include <nlohmann/json.hpp>

#include <string>

inline nlohmann::json stored_strategy(const nlohmann::json& members)
{
    nlohmann::json strategy = strategy_to_json(AlgoWindow{});
    strategy.update(members);
    return strategy;
}

// `list`: the strategies' own members (objects are completed, anything else is kept).
inline std::string stored_strategies_text(const nlohmann::json& list)
{
    nlohmann::json strategies = nlohmann::json::array();
    for (const nlohmann::json& element : list)
        strategies.push_back(element.is_object() ? stored_strategy(element) : element);
    return nlohmann::json{{"curr_gs", 1.0}, {"shared_col_w", 0.0}, {"strategies", std::move(strategies)}}.dump();
}
