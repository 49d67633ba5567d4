/*
 * Counts how many of the 15-minute, 30-minute and 1-hour totals are positive or negative and turns
 * the count into an alignment direction and strength. That result, together with a trade
 * direction, then selects one of three penalties. Totals of exactly zero count for neither side.
 */
#include "prism/m6_alignment.h"

namespace Prism {

namespace {
constexpr int kAlignedTfs[3] = {2, 3, 4};  // 15m, 30m, 1h
constexpr double kPenaltyTwoAgree = -1.6;
constexpr double kPenaltyOther = -0.56;
} // namespace

AlignmentResult m6_compute(const std::array<double, kTimeframeCount>& totals) {
    int pos = 0;
    int neg = 0;
    for (int i : kAlignedTfs) {
        if (totals[i] > 0.0) ++pos;
        else if (totals[i] < 0.0) ++neg;
    }
    AlignmentResult r;
    r.aligned = pos >= 2 || neg >= 2;
    r.direction = pos >= 2 ? 1 : (neg >= 2 ? -1 : 0);
    // Example: totals +0.4, +0.1, 0.0 give pos=2, so aligned, direction 1, strength 1.
    r.strength = (pos == 3 || neg == 3) ? 2 : ((pos == 2 || neg == 2) ? 1 : 0);
    return r;
}

double m6_compute_penalty(const AlignmentResult& result, Direction direction) {
    const bool matches = (direction == Direction::Long || direction == Direction::Short) &&
                         static_cast<int32_t>(direction) == result.direction;
    // Any unaligned result gets the milder penalty, whatever direction is given.
    if (!result.aligned) return kPenaltyOther;
    if (matches && result.strength == 2) return 0.0;
    if (matches && result.strength == 1) return kPenaltyTwoAgree;
    return kPenaltyOther;
}

} // namespace Prism
