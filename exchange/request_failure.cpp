/*
 * Turns a failed market-data reply into a sentence a window can show, and remembers, per request
 * kind and symbol, the last such sentence until a later request of that kind for that symbol
 * succeeds. `describe` checks causes in a fixed order, and `RequestFailures` keeps one map per
 * kind behind one mutex.
 */
#include "exchange/request_failure.h"

#include "exchange/account_replies.h"

namespace RequestFailure {

std::string describe(const HttpResponse& response, bool gate_open, bool body_unreadable)
{
    // Checked first, so a rate-limit status or a closed gate is reported even when another cause
    // would also match.
    if (AccountReplies::is_rate_limit_status(response.status) || !gate_open)
        return "the exchange asked to wait (rate limit)";
    if (response.no_room)
        return kNoRoom;
    if (response.oversized)
        return "the exchange's reply was larger than it can be";
    if (response.status == 0)
        return "no connection to the exchange";
    if (AccountReplies::is_unknown_symbol(response.status, response.body))
        return kNotListed;
    if (response.status != 200)
        return "the exchange answered HTTP " + std::to_string(response.status);
    if (body_unreadable)
        return "the exchange's reply could not be read";
    // Empty means the reply is usable: a 200 with a readable body for a listed symbol.
    return "";
}

} // namespace RequestFailure

void RequestFailures::failed(Kind kind, const std::string& symbol, std::string reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[kind][symbol] = std::move(reason);
}

void RequestFailures::succeeded(Kind kind, const std::string& symbol)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[kind].erase(symbol);
}

std::string RequestFailures::last(Kind kind, const std::string& symbol) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = failures_[kind].find(symbol);
    return it == failures_[kind].end() ? std::string() : it->second;
}
