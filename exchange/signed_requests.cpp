#include "exchange/binance_client.h"

#include <array>
#include <cctype>
#include <chrono>

namespace {

// The only paths the client ever asks for. Order placement does not exist here.
constexpr std::array<std::string_view, 4> kPublicPaths = {
    "/api/v3/klines", "/api/v3/depth", "/api/v3/ticker/24hr", "/api/v3/exchangeInfo"};
constexpr std::array<std::string_view, 3> kSignedPaths = {"/api/v3/account", "/api/v3/openOrders",
                                                          "/api/v3/allOrders"};

template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& list, const std::string& value)
{
    for (auto item : list)
        if (item == value)
            return true;
    return false;
}

// Query text the client builds itself: name=value pairs of plain characters.
bool is_plain_query(const std::string& query)
{
    for (unsigned char c : query)
        if (!(std::isalnum(c) || c == '=' || c == '&' || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

// A header value without control characters (no way to smuggle extra header lines).
bool is_header_safe(const std::string& value)
{
    if (value.empty())
        return false;
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

RestEndpoint rest_endpoint(const ExchangeEndpoints& endpoints)
{
    return RestEndpoint{endpoints.rest_host, endpoints.rest_port, endpoints.ca_file};
}

} // namespace

bool BinanceClient::ensure_rest_connected(RestSession& session, const ExchangeEndpoints& endpoints)
{
    return session.ensure_connected(rest_endpoint(endpoints), endpoints.timeouts);
}

std::unique_ptr<BinanceClient::RestSession> BinanceClient::acquire_anon_session()
{
    return anon_pool.acquire();
}

void BinanceClient::release_anon_session(std::unique_ptr<RestSession> session)
{
    anon_pool.release(std::move(session));
}

HttpResponse BinanceClient::public_get(RestSession& session, const std::string& path, const std::string& query)
{
    if (!is_one_of(kPublicPaths, path) || !is_plain_query(query))
        return {};
    const ExchangeEndpoints ep = endpoints();
    if (!ensure_rest_connected(session, ep))
        return {};
    const std::string target = query.empty() ? path : path + "?" + query;
    return session.get(target, http_host_field(ep.rest_host, ep.rest_port), {}, ep.timeouts);
}

std::string BinanceClient::sign_query(const std::string& query) const
{
    return hmac_sha256_hex(identity()->api_secret, query);
}

HttpResponse BinanceClient::send_signed_request(boost::beast::http::verb verb, const std::string& path,
                                                const std::string& query)
{
    if (verb != boost::beast::http::verb::get || !is_one_of(kSignedPaths, path) || !is_plain_query(query))
        return {};
    // One snapshot for key and secret: a concurrent account switch cannot mix them.
    const auto account = identity();
    if (account->testnet || !is_header_safe(account->api_key) || account->api_secret.empty())
        return {};

    std::lock_guard<std::mutex> lock(signed_mutex);
    const ExchangeEndpoints ep = endpoints();
    if (!ensure_rest_connected(*signed_session, ep))
        return {};

    std::string signed_query = query;
    if (!signed_query.empty())
        signed_query += '&';
    signed_query += "timestamp=" + std::to_string(now_ms());
    const std::string signature = hmac_sha256_hex(account->api_secret, signed_query);
    signed_query += "&signature=" + signature;

    HttpResponse response = signed_session->get(path + "?" + signed_query, http_host_field(ep.rest_host, ep.rest_port),
                                                {{"X-MBX-APIKEY", account->api_key}}, ep.timeouts);
    if (response.status != 200)
        signed_session->mark_for_reconnect();
    return response;
}
