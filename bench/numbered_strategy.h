// The plain strategy the strategy benchmarks build on: a numbered title and id and one
// variable, as the editor makes them; each benchmark adds the blocks it measures.
#pragma once

#include "strategy/strategy_model.h"

#include <cstdint>
#include <string>

inline AlgoWindow numbered_strategy(int index)
{
    AlgoWindow w;
    w.title = "STRATEGY " + std::to_string(index);
    w.strategy_id = static_cast<uint64_t>(index) + 1;
    StrategyVariable v;
    copy_to_text_buffer(v.n, "x");
    w.vars = {v};
    return w;
}
