#pragma once
// The request-weight limit the exchange states in its exchangeInfo reply
// ("rateLimits": {"rateLimitType": "REQUEST_WEIGHT", "interval": "MINUTE",
// "intervalNum": 1, "limit": 6000}), which the client paces its requests to.
#include "exchange/rate_limit_gate.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace WeightLimitReply {

// The REQUEST_WEIGHT limits of an exchangeInfo reply, shortest window first (of two
// for one window, the lower); empty when it states none (no "rateLimits", or no
// entry of the documented shape). The exchange refuses a request that takes any of
// them past its limit.
std::vector<WeightLimit> stated(const nlohmann::json& exchange_info);

} // namespace WeightLimitReply
