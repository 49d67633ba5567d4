#pragma once
// Why a public market-data request failed, in words a window can show, and the last
// such reason of each kind of request, so the chart and the order book can say why
// they are still waiting. Locks: RequestFailures::mutex_ is a leaf.
#include "exchange/rest.h"

#include <map>
#include <mutex>
#include <string>

namespace RequestFailure {

// The reason of a symbol the exchange answered "Invalid symbol" (-1121) for.
inline constexpr const char* kNotListed = "not listed by the exchange";
// The reason of a request the exchange's request-weight limit had no room for.
inline constexpr const char* kNoRoom = "the exchange's request limit is used up (by this or another program on this "
                                       "address)";

// The reason of a reply that is not a usable answer: status 0 (no connection, or
// nothing was sent; a reply refused as too large; no room under the request
// limit), a rate-limit status or a closed rate-limit gate, another status, or a
// 200 whose body could not be read (`body_unreadable`).
std::string describe(const HttpResponse& response, bool gate_open, bool body_unreadable = false);

} // namespace RequestFailure

// The last failure reason per kind of request and symbol; "" once a request of
// that kind for that symbol succeeds. A symbol is kept only while its last request
// failed, so the table holds at most the symbols being asked for.
class RequestFailures {
public:
    enum Kind { Klines, TradingRules, kKindCount };

    void failed(Kind kind, const std::string& symbol, std::string reason);
    void succeeded(Kind kind, const std::string& symbol);
    // Why the last request of this kind for `symbol` failed; "" when it did not.
    std::string last(Kind kind, const std::string& symbol) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> failures_[kKindCount]; // mutex_; symbol -> reason
};
