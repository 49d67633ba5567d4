/*
 * Runs one GET through the session: connects under the endpoint's time-outs, sends the target with
 * a Host field and the user agent, then keeps the body of an ok answer or records why there is
 * none.
 */
#include "world/https_fetch.h"

FetchResult HttpsFetcher::get(const FetchEndpoint& endpoint, const std::string& target)
{
    FetchResult result;
    const RestEndpoint rest{endpoint.host, endpoint.port, endpoint.ca_file};
    if (!session.ensure_connected(rest, endpoint.timeouts)) {
        result.error = session.last_failure();
        return result;
    }
    HttpResponse response = session.get(target, http_host_field(endpoint.host, endpoint.port),
                                         {{"User-Agent", kUserAgent}}, endpoint.timeouts, kBodyLimit);
    // A zero status is taken as no answer received, so the session's own failure text is reported
    // instead of a status.
    if (response.status == 0) {
        result.error = session.last_failure();
    } else if (!response.ok()) {
        result.error = "HTTP " + std::to_string(response.status);
    } else {
        result.ok = true;
        result.body = std::move(response.body);
    }
    // Guarantees that a result that is not ok always carries a non-empty error, even if the
    // session left no failure text.
    if (result.error.empty() && !result.ok)
        result.error = "Unknown error";
    return result;
}
