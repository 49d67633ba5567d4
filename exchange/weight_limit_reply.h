#pragma once
// The request-weight limit the exchange states in its exchangeInfo reply
// ("rateLimits": {"rateLimitType": "REQUEST_WEIGHT", "interval": "MINUTE",
// "intervalNum": 1, "limit": 6000}), which the client paces its requests to.
#include "exchange/rate_limit_gate.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace WeightLimitReply {

// The REQUEST_WEIGHT limit of an exchangeInfo reply; nothing when it states none
// (no "rateLimits", or no entry of the documented shape). Of several, the one
// with the shortest window: bursts are what it refuses first.
std::optional<WeightLimit> stated(const nlohmann::json& exchange_info);

} // namespace WeightLimitReply
