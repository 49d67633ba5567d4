#pragma once
// M6: agreement of the 15-minute, 30-minute and 1-hour totals and the small
// penalty derived from it.
#include "prism/prism_types.h"

#include <array>
#include <cstdint>

namespace Prism {

struct AlignmentResult {
    bool aligned = false;
    int32_t direction = 0;  // 1, -1 or 0
    int32_t strength = 0;   // 2 all three agree, 1 two agree, 0 otherwise
};

AlignmentResult m6_compute(const std::array<double, kTimeframeCount>& totals);

// 0, -1.6 or -0.56.
double m6_compute_penalty(const AlignmentResult& result, Direction direction);

} // namespace Prism
