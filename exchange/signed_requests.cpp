#include "exchange/binance_client.h"
#include "exchange/request_paths.h"
#include "core/wall_clock.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace {

using RequestPaths::AllowedPath;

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
// Market data waits for room at most through the longest window (but no longer than
// this) and the margin after its reset.
constexpr std::chrono::seconds kMarketWaitAtMost{120};
constexpr std::chrono::seconds kMarketWaitPastReset{2};

RestEndpoint rest_endpoint(const ExchangeEndpoints& endpoints)
{
    return RestEndpoint{endpoints.rest_host, endpoints.rest_port, endpoints.ca_file};
}

// A request the rate-limit gate let through: told back once sent and answered, and
// withdrawn when it never left (a failed connection, a closed gate, an account left).
class LetThrough {
public:
    explicit LetThrough(RateLimitGate& gate) : gate_(gate) {}
    ~LetThrough()
    {
        if (pass.seq != 0 && !told_)
            gate_.withdraw(pass);
    }
    LetThrough(const LetThrough&) = delete;
    LetThrough& operator=(const LetThrough&) = delete;

    // Counted from now; false when the gate has closed meanwhile (it is withdrawn then).
    bool send()
    {
        if (gate_.sending(pass))
            return true;
        told_ = true;
        return false;
    }
    void answered(const HttpResponse& response)
    {
        told_ = true;
        gate_.on_reply(pass, response.status, response.header("Retry-After"),
                       [&response](std::string_view name) { return response.header(name); });
    }

    RateLimitGate::Pass pass;

private:
    RateLimitGate& gate_;
    bool told_ = false;
};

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
    const AllowedPath* entry = RequestPaths::find(RequestPaths::kPublic, path);
    RestSession* session = lease.get();
    if (!session || !entry || !is_plain_query(query))
        return {};
    // Market data may fill the exchange's whole limit, but not pass it: past it the
    // exchange refuses everything for the rest of the window, and bans at length.
    // While a refusal closes the gate it asks once (so it goes first when it opens) and
    // gives up; where others leave it no room through a whole window (and the next
    // reset), it gives up too, to be asked again on its caller's back-off.
    LetThrough let(rest_gate);
    const auto give_up_at = std::chrono::steady_clock::now() +
                            std::min<std::chrono::steady_clock::duration>(rest_gate.longest_window_length(),
                                                                          kMarketWaitAtMost) +
                            kMarketWaitPastReset;
    for (;;) {
        const auto wait = rest_gate.reserve_market_weight(entry->weight, &let.pass);
        if (!wait)
            break;
        if (requests_cancelled_.load() || !rest_gate.is_open())
            return {};
        // One heavier than the pace kept after a refusal cannot go before the pace has
        // risen, windows from now: it gives up at once rather than hold one of the few
        // connections the lighter requests (the chart's candles) need meanwhile.
        if (std::chrono::steady_clock::now() >= give_up_at || rest_gate.over_pace(entry->weight)) {
            HttpResponse none;
            none.no_room = true;
            return none;
        }
        probe_weight_if_due(entry->weight, false);
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(*wait, kPaceSlice));
    }
    const ExchangeEndpoints ep = endpoints();
    if (!ensure_rest_connected(*session, ep)) {
        note_rest_reached(false);
        return {};
    }
    if (!let.send())
        return {};
    const std::string target = query.empty() ? path : path + "?" + query;
    HttpResponse response =
        session->get(target, http_host_field(ep.rest_host, ep.rest_port), {}, ep.timeouts, entry->max_body);
    let.answered(response);
    note_rest_reached(response.status != 0 || response.oversized);
    return response;
}

void BinanceClient::note_rest_reached(bool reached)
{
    if (requests_cancelled_.load())
        return;
    if (!reached)
        rest_unreached_ = true;
    else if (rest_unreached_.exchange(false))
        ++rest_back_;
}

void BinanceClient::probe_weight_if_due(int weight, bool account)
{
    LetThrough let(rest_gate);
    if (!rest_gate.reserve_probe(weight, account, &let.pass))
        return;
    static const AllowedPath* const ping = RequestPaths::find(RequestPaths::kPublic, RequestPaths::kPing);
    std::lock_guard<std::mutex> lock(probe_mutex);
    const ExchangeEndpoints ep = endpoints();
    if (!ensure_rest_connected(*probe_session, ep)) {
        let.answered(HttpResponse{}); // no answer: the gate waits a moment before the next probe
        note_rest_reached(false);
        return;
    }
    if (!let.send())
        return;
    const HttpResponse response = probe_session->get(std::string(RequestPaths::kPing),
                                                     http_host_field(ep.rest_host, ep.rest_port), {}, ep.timeouts,
                                                     ping->max_body);
    let.answered(response);
    note_rest_reached(response.status != 0 || response.oversized);
    if (response.status != 200)
        probe_session->mark_for_reconnect();
}

std::string BinanceClient::sign_query(const std::string& query) const
{
    return hmac_sha256_hex(identity()->api_secret, query);
}

bool BinanceClient::wait_for_account_weight(int weight, int32_t generation, const std::function<bool()>& switched_away,
                                            RateLimitGate::Pass& pass)
{
    bool waited = false;
    bool sent = false;
    for (;;) {
        const auto wait = rest_gate.reserve_account_weight(weight, &pass);
        if (!wait) {
            sent = true;
            break;
        }
        if (switched_away() || requests_cancelled_.load() || !rest_gate.is_open())
            break;
        probe_weight_if_due(weight, true);
        // Said in the portfolio once it is long: what the read waits for, and how long.
        const auto now = std::chrono::steady_clock::now();
        const auto holder = rest_gate.account_holder(weight); // the gate's lock is not taken under ours
        const bool own_count = rest_gate.header_absent();
        const bool limit_stated = rest_gate.limit_stated();
        {
            std::lock_guard<std::mutex> lock(weight_wait_mutex_);
            if (!waited || !weight_wait_)
                weight_wait_ = WeightWait{generation, now, now, 0, {}};
            weight_wait_->until = now + *wait;
            weight_wait_->used = holder.used;
            weight_wait_->limit = holder.limit;
            weight_wait_->paced = holder.paced < holder.limit.limit ? holder.paced : 0;
            weight_wait_->own_count = own_count;
            weight_wait_->limit_stated = limit_stated;
        }
        waited = true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(*wait, kPaceSlice));
    }
    if (waited) {
        std::lock_guard<std::mutex> lock(weight_wait_mutex_);
        if (weight_wait_ && weight_wait_->generation == generation)
            weight_wait_.reset();
    }
    return sent;
}

std::optional<BinanceClient::WeightWait> BinanceClient::account_weight_wait() const
{
    const int32_t generation = account_generation.load();
    std::lock_guard<std::mutex> lock(weight_wait_mutex_);
    if (!weight_wait_ || weight_wait_->generation != generation)
        return std::nullopt;
    return weight_wait_;
}

std::optional<BinanceClient::RequestPause> BinanceClient::request_pause() const
{
    const auto closure = rest_gate.closure();
    if (!closure)
        return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    const int64_t wall = wall_clock_ms();
    auto on_the_wall = [&](std::chrono::steady_clock::time_point t) {
        return wall + std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
    };
    return RequestPause{closure->status, std::max(wall, on_the_wall(closure->until)), on_the_wall(closure->exchange_until)};
}

HttpResponse BinanceClient::send_signed_request(boost::beast::http::verb verb, const std::string& path,
                                                const std::string& query, int32_t generation)
{
    const AllowedPath* entry = RequestPaths::find(RequestPaths::kSigned, path);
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
    // Paced under the exchange's weight limit: account reads use what is left of the
    // window but the market reserve, and wait for the rest, so market data keeps its
    // room and no read runs into the exchange's refusal.
    LetThrough let(rest_gate);
    if (!wait_for_account_weight(entry->weight, generation, switched_away, let.pass))
        return {};
    std::lock_guard<std::mutex> lock(signed_mutex);
    if (switched_away() || !rest_gate.is_open())
        return {};
    const ExchangeEndpoints ep = endpoints();
    if (!ensure_rest_connected(*signed_session, ep)) {
        note_rest_reached(false);
        return {};
    }
    if (switched_away() || !let.send())
        return {};

    std::string signed_query = query;
    if (!signed_query.empty())
        signed_query += '&';
    signed_query += "timestamp=" + std::to_string(wall_clock_ms());
    const std::string signature = hmac_sha256_hex(account->api_secret, signed_query);
    signed_query += "&signature=" + signature;

    HttpResponse response = signed_session->get(path + "?" + signed_query, http_host_field(ep.rest_host, ep.rest_port),
                                                {{"X-MBX-APIKEY", account->api_key}}, ep.timeouts, entry->max_body);
    let.answered(response);
    note_rest_reached(response.status != 0 || response.oversized);
    if (response.status != 200)
        signed_session->mark_for_reconnect();
    return response;
}
