#include "exchange/binance_client.h"
#include "core/wall_clock.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <thread>

namespace {

// The only paths the client ever asks for, each with the largest reply it can
// legitimately send (a few times the biggest seen) and the weight the exchange
// counts for it as the client asks (depth at limit 1000, the ticker list and the
// open orders without a symbol). Order placement does not exist here.
struct AllowedPath {
    std::string_view path;
    uint64_t max_body;
    int weight;
};
constexpr uint64_t kMiB = 1024 * 1024;
constexpr std::array<AllowedPath, 4> kPublicPaths = {{
    {"/api/v3/klines", 1 * kMiB, 2},        // 500 rows of about 150 bytes
    {"/api/v3/depth", 2 * kMiB, 50},        // 1000 levels a side
    {"/api/v3/ticker/24hr", 16 * kMiB, 80}, // every symbol of the exchange, about 2 MB
    {"/api/v3/exchangeInfo", 1 * kMiB, 20}, // one symbol
}};
constexpr std::array<AllowedPath, 3> kSignedPaths = {{
    {"/api/v3/account", 4 * kMiB, 20},    // every asset the exchange lists
    {"/api/v3/openOrders", 8 * kMiB, 80}, // every open order of every symbol
    {"/api/v3/allOrders", 2 * kMiB, 20},  // 500 orders of one symbol
}};

// The entry of an allowed path; null when the path is not allowed.
template <size_t N>
const AllowedPath* allowed(const std::array<AllowedPath, N>& list, const std::string& value)
{
    for (const auto& item : list)
        if (item.path == value)
            return &item;
    return nullptr;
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


// A paced request looks again this often whether its account is still current.
constexpr std::chrono::milliseconds kPaceSlice{50};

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
    return anon_pool.acquire(&requests_cancelled_);
}

void BinanceClient::cancel_requests()
{
    requests_cancelled_ = true;
    std::lock_guard<std::mutex> lock(load_stop_mutex);
    load_stop_.request_stop(); // a paper file still being read is left as it is
}

void BinanceClient::release_anon_session(std::unique_ptr<RestSession> session)
{
    anon_pool.release(std::move(session));
}

HttpResponse BinanceClient::public_get(AnonLease& lease, const std::string& path, const std::string& query)
{
    const AllowedPath* entry = allowed(kPublicPaths, path);
    RestSession* session = lease.get();
    if (!session || !entry || !is_plain_query(query) || !rest_gate.is_open())
        return {};
    const ExchangeEndpoints ep = endpoints();
    if (!ensure_rest_connected(*session, ep))
        return {};
    const std::string target = query.empty() ? path : path + "?" + query;
    rest_gate.on_sent(entry->weight);
    HttpResponse response =
        session->get(target, http_host_field(ep.rest_host, ep.rest_port), {}, ep.timeouts, entry->max_body);
    rest_gate.on_reply(response.status, response.header("Retry-After"), response.header(rest_gate.used_weight_header()));
    return response;
}

std::string BinanceClient::sign_query(const std::string& query) const
{
    return hmac_sha256_hex(identity()->api_secret, query);
}

HttpResponse BinanceClient::send_signed_request(boost::beast::http::verb verb, const std::string& path,
                                                const std::string& query, int32_t generation)
{
    const AllowedPath* entry = allowed(kSignedPaths, path);
    if (verb != boost::beast::http::verb::get || !entry || !is_plain_query(query))
        return {};
    // One snapshot for key and secret: a concurrent account switch cannot mix them.
    const auto account = identity();
    if (account->testnet || !is_header_safe(account->api_key) || account->api_secret.empty())
        return {};

    // Checked again once the connection is ours: with a slow exchange a read of the
    // account switched away from may have waited here for seconds.
    auto switched_away = [&] {
        return generation != kAnyGeneration &&
               (account->generation != generation || account_generation.load() != generation);
    };
    if (switched_away())
        return {};
    // Paced under the exchange's weight limit: account reads fill their share of the
    // window and wait for the rest, so market data keeps its room and no read runs
    // into the exchange's refusal.
    for (;;) {
        const auto wait = rest_gate.reserve_account_weight(entry->weight);
        if (!wait)
            break;
        if (switched_away() || requests_cancelled_.load() || !rest_gate.is_open())
            return {};
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(*wait, kPaceSlice));
    }
    std::lock_guard<std::mutex> lock(signed_mutex);
    if (switched_away() || !rest_gate.is_open())
        return {};
    const ExchangeEndpoints ep = endpoints();
    if (!ensure_rest_connected(*signed_session, ep) || switched_away())
        return {};

    std::string signed_query = query;
    if (!signed_query.empty())
        signed_query += '&';
    signed_query += "timestamp=" + std::to_string(wall_clock_ms());
    const std::string signature = hmac_sha256_hex(account->api_secret, signed_query);
    signed_query += "&signature=" + signature;

    HttpResponse response = signed_session->get(path + "?" + signed_query, http_host_field(ep.rest_host, ep.rest_port),
                                                {{"X-MBX-APIKEY", account->api_key}}, ep.timeouts, entry->max_body);
    rest_gate.on_reply(response.status, response.header("Retry-After"), response.header(rest_gate.used_weight_header()));
    if (response.status != 200)
        signed_session->mark_for_reconnect();
    return response;
}
