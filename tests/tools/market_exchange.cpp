// The local test exchange for tests/window/market_tab_test.sh, reachable the way the
// real application reaches the exchange: on 127.0.0.1:443 (a plain TCP relay to the
// test exchange's own port), with a certificate for the exchange's REST and stream
// host names issued by a made-up CA. Run it as root inside a network namespace
// whose hosts file maps those names to 127.0.0.1; the application trusts the CA
// through SSL_CERT_FILE.
//
// It serves BTCUSDT candles for every chart interval, a depth snapshot, trading
// rules, tickers of the watch list and some fifty more USDT pairs, a live
// account's balances and orders (for the test key and secret), and on every
// stream session: ticker events of the watch list and of XRPUSDT, the forming
// candle of the subscribed interval and depth diffs that move the best bid and ask
// (the snapshot it serves follows the diffs, as the exchange's does).
//
// Standard output, one line per event:
//   ca <path>                            the CA's PEM file (for SSL_CERT_FILE)
//   ready <exchange port>                listening on 127.0.0.1:443
//   expect <best bid> <best ask> <last>  the book and price the client should end with
//   request <target>                     every REST request, in order
//   session <target>                     every stream session, in order
//   refused <target>                     every request the weight limit answered 429 or 418
//   banned <count>                       each time the address is banned again (418s so far)
//   oversized <bytes written>            every oversized reply, once written or cut off
// With "--refuse" nothing listens on 127.0.0.1:443 (connections are refused, as
// for an unreachable exchange) until the process gets SIGUSR1. SIGUSR2 makes it
// unreachable again (its open connections are cut). SIGHUP makes it fall silent as a
// half-open connection does: open stream sessions stay open and are sent nothing
// until SIGUSR1. It says
//   answering                            listening on 127.0.0.1:443 from now on
//   refusing                             nothing listens on 127.0.0.1:443 any more
//   silent                               the open stream sessions are sent nothing
//   sending                              they are sent the stream's events again
//   silent for <seconds>                 before a session that begins while silent:
//                                        how long the silence had lasted
// With "--assets N" the live account also holds N more assets ("QAA", "QAB", ...),
// each with a listed USDT pair and every fiftieth with an order in its history; with
// "--weight-limit N" a request-weight limit of N a minute is enforced and stated in
// exchangeInfo (a request past it is answered 429; an address that does not back
// off is banned with 418, see TestExchange::set_weight_limit), every reply saying
// the weight used ("--no-weight-header": none says it); "--weight-limit-10s N" adds
// a limit of N in ten seconds; with "--others N" another program uses N of it at
// each minute's start. With
// "--oversized-reread" the first order history of the account's second read (its
// BTCUSDT list) comes back with 24 MB of entries announced by Content-Length, with
// "--chunked" as well chunked. "--minutes M" runs it for M minutes. With
// "--ticker-after S" the chart symbol's ticker (its last price) is first sent S
// seconds after the first stream session opened: its book and candles come before.
// With "--world DIR" it also stands in for the world map's hosts: the raw-file host
// serves the two Natural Earth files from DIR under the map's targets, and the
// weather host answers every forecast request with kWeatherAnswer. With
// "--world DIR --cut-first" the first countries download is cut in half.
// It ends on SIGTERM or SIGINT, or after a few minutes.
#include "tests/support/test_ca.h"
#include "tests/support/test_exchange.h"
#include "tests/support/test_stream.h"
#include "world/map_loader.h"
#include "world/weather.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace TestSupport;

constexpr const char* kSymbol = "BTCUSDT";
constexpr int kCandlesPerInterval = 600;
constexpr int kMaxRunMinutes = 4; // a forgotten exchange ends itself
constexpr auto kTick = std::chrono::milliseconds(250);
constexpr double kLastPrice = 30001.25; // the ticker's price and the forming candle's close

std::atomic<bool> g_stop{false};
std::atomic<bool> g_answer{true};
std::atomic<bool> g_silent{false};

void on_signal(int)
{
    g_stop = true;
}

void on_answer_signal(int signal)
{
    g_answer = signal == SIGUSR1;
    if (signal == SIGUSR1)
        g_silent = false;
}

void on_silence_signal(int)
{
    g_silent = true;
}

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t interval_ms(const std::string& interval)
{
    const char unit = interval.back();
    const int64_t n = std::stoll(interval.substr(0, interval.size() - 1));
    return n * (unit == 'm' ? 60'000 : unit == 'h' ? 3'600'000 : 86'400'000);
}

// Candles up to the forming one, around 30,000: a wave with noise whose shape
// differs per interval, so a switch shows a different chart.
std::vector<Candle> candles_for(const std::string& interval, int64_t now)
{
    const int64_t step = interval_ms(interval);
    const int64_t newest = now / step * step;
    uint32_t seed = (uint32_t)step;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (double)(seed >> 8) / (double)(1u << 24) - 0.5;
    };
    const double period = 0.03 + (double)(step % 7'000'000) / 2e8;
    std::vector<Candle> out;
    double close = 30000.0 - 400.0 * std::sin(kCandlesPerInterval * period);
    for (int i = 0; i < kCandlesPerInterval; ++i) {
        const double open = close;
        close = open + 60.0 * std::sin(i * period) + 80.0 * noise();
        const double high = std::max(open, close) + 20.0 * (noise() + 0.6);
        const double low = std::min(open, close) - 20.0 * (noise() + 0.6);
        const double volume = 200.0 + 150.0 * std::sin(i * 0.13) + 100.0 * (noise() + 0.5);
        out.push_back(Candle{newest - (int64_t)(kCandlesPerInterval - 1 - i) * step, open, high, low, close, volume});
    }
    // Shifted so that the forming candle closes at the served last price: the chart meets the book.
    // Prices are whole ticks (cents), as the exchange's are.
    const double shift = kLastPrice - out.back().close;
    const auto tick = [shift](double v) { return std::round((v + shift) * 100.0) / 100.0; };
    for (Candle& c : out) {
        c.open = tick(c.open);
        c.high = tick(c.high);
        c.low = tick(c.low);
        c.close = tick(c.close);
    }
    return out;
}

std::string price_text(double value)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.8f", value);
    return buf;
}

// The book: 40 levels a side one unit apart around 30,000 (best bid 29995, best
// ask 30005), and the levels the stream's diffs change.
struct Book {
    PriceLevels bids, asks;
};

Book base_book()
{
    Book book;
    for (int i = 0; i < 40; ++i) {
        book.bids.push_back({price_text(29995.0 - i), price_text(0.5 + (i % 5) * 0.25)});
        book.asks.push_back({price_text(30005.0 + i), price_text(0.5 + (i % 4) * 0.3)});
    }
    return book;
}

const PriceLevels kDiffBids = {{price_text(29997.5), price_text(12.0)}}; // a new best bid
const PriceLevels kDiffAsks = {{price_text(30005.0), price_text(0.0)}};  // the best ask leaves
constexpr double kExpectedBid = 29997.5;
constexpr double kExpectedAsk = 30006.0;

Book book_after_diffs()
{
    Book book = base_book();
    book.bids.insert(book.bids.begin(), kDiffBids.front());
    book.asks.erase(book.asks.begin());
    return book;
}

// Relays every TCP connection on 127.0.0.1:443 to the exchange's own port; TLS
// passes through untouched, so the client sees the exchange's certificate.
class Relay {
public:
    explicit Relay(uint16_t target) : target_(target), acceptor_(io_)
    {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 443);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~Relay()
    {
        // Closing the acceptor does not wake a blocked accept; shutting it down does.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        thread_.join();
        boost::system::error_code ec;
        acceptor_.close(ec);
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& s : sockets_)
            s->shutdown(tcp::socket::shutdown_both, ec);
        for (auto& t : pipes_)
            t.join();
    }

private:
    void accept_loop()
    {
        for (;;) {
            auto inbound = std::make_shared<tcp::socket>(io_);
            boost::system::error_code ec;
            acceptor_.accept(*inbound, ec);
            if (ec)
                return;
            auto outbound = std::make_shared<tcp::socket>(io_);
            outbound->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), target_), ec);
            if (ec)
                continue;
            std::lock_guard<std::mutex> lock(mutex_);
            sockets_.push_back(inbound);
            sockets_.push_back(outbound);
            pipes_.emplace_back([inbound, outbound] { pipe(*inbound, *outbound); });
            pipes_.emplace_back([inbound, outbound] { pipe(*outbound, *inbound); });
        }
    }
    static void pipe(tcp::socket& from, tcp::socket& to)
    {
        char buf[16384];
        boost::system::error_code ec;
        for (;;) {
            const size_t n = from.read_some(asio::buffer(buf), ec);
            if (ec || asio::write(to, asio::buffer(buf, n), ec) != n || ec)
                break;
        }
        // A hang-up reaches the other end both ways: an exchange still writing a reply
        // the client gave up on fails, as on a direct connection, instead of waiting.
        to.shutdown(tcp::socket::shutdown_both, ec);
        from.shutdown(tcp::socket::shutdown_both, ec);
    }

    uint16_t target_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::mutex mutex_; // sockets_, pipes_
    std::vector<std::shared_ptr<tcp::socket>> sockets_;
    std::vector<std::thread> pipes_;
};

// The kline interval the newest session subscribed to ("" when none).
std::string subscribed_interval(const std::string& target)
{
    const std::string prefix = "btcusdt@kline_";
    for (const std::string& name : TestStream::streams_of(target))
        if (name.rfind(prefix, 0) == 0 && name != prefix + "1m")
            return name.substr(prefix.size());
    for (const std::string& name : TestStream::streams_of(target))
        if (name.rfind(prefix, 0) == 0)
            return name.substr(prefix.size());
    return "";
}

// The asset picker's list: more USDT pairs with made-up prices and changes, and a
// pair of another quote currency that the client leaves out.
void add_more_pairs(std::vector<TickerRow>& rows)
{
    static const char* const kBases[] = {
        "XRP", "ADA", "DOGE", "TRX", "DOT", "MATIC", "LTC", "SHIB", "AVAX", "LINK", "ATOM", "UNI", "ETC", "XLM",
        "BCH", "FIL", "APT", "ARB", "OP", "NEAR", "ALGO", "VET", "ICP", "HBAR", "QNT", "AAVE", "GRT", "SAND",
        "MANA", "AXS", "EGLD", "THETA", "XTZ", "EOS", "FTM", "FLOW", "CHZ", "KAVA", "ZEC", "DASH", "NEO",
        "IOTA", "CRV", "COMP", "SNX", "ENJ", "ZIL", "BAT", "1INCH", "RUNE"};
    int i = 0;
    for (const char* base : kBases) {
        ++i;
        char price[32], change[32];
        std::snprintf(price, sizeof price, "%.8f", 0.05 * i * i + 0.0001 * i);
        std::snprintf(change, sizeof change, "%.3f", ((i * 37) % 21 - 10) * 0.7);
        rows.push_back({std::string(base) + "USDT", price, change});
    }
    rows.push_back({"ETHBTC", "0.05300000", "0.400"});
}

// A live account: BTC, ETH and SOL with USDT, one open order per coin and a short
// history, read with signed requests by an account holding TestExchange::kApiKey.
// Also a huge SHIB balance, an XRP order priced to 4 decimals, an earn position
// (LDBTC) whose pair the exchange does not list, and partly filled orders.
void serve_live_account(TestExchange& exchange, int64_t now)
{
    exchange.set_balances({{"BTC", "0.75000000", "0.25000000"},
                           {"ETH", "3.00000000", "0.00000000"},
                           {"SOL", "12.00000000", "0.00000000"},
                           {"USDT", "1520.50000000", "0.00000000"},
                           {"DOGE", "0.00000000", "0.00000000"},
                           {"SHIB", "250000000.10000000", "0.00000000"},
                           {"XRP", "100.00000000", "0.00000000"},
                           {"LDBTC", "0.01000000", "0.00000000"}});
    const int64_t h = 3'600'000;
    OrderRow partly = OrderRow::of(9002, "SOLUSDT", "BUY", "PARTIALLY_FILLED", now - 2 * h, "90.00", "5.00000000");
    partly.executed_qty = "2.00000000";
    OrderRow cancelled = OrderRow::of(8002, "BTCUSDT", "SELL", "CANCELED", now - 30 * h, "32000.00", "0.10000000");
    cancelled.executed_qty = "0.04000000";
    exchange.set_open_orders({OrderRow::of(9001, "BTCUSDT", "SELL", "NEW", now - 1 * h, "31500.00", "0.25000000"), partly});
    exchange.set_all_orders("BTCUSDT", {OrderRow::of(9001, "BTCUSDT", "SELL", "NEW", now - 1 * h, "31500.00", "0.25000000"),
                                        OrderRow::of(8001, "BTCUSDT", "BUY", "FILLED", now - 20 * h, "29500.00", "0.50000000"),
                                        cancelled,
                                        OrderRow::of(8003, "BTCUSDT", "BUY", "FILLED", now - 50 * h, "28800.00", "0.50000000")});
    exchange.set_all_orders("ETHUSDT", {OrderRow::of(8101, "ETHUSDT", "BUY", "FILLED", now - 26 * h, "1950.00", "3.00000000")});
    exchange.set_all_orders("SOLUSDT", {partly,
                                        OrderRow::of(8201, "SOLUSDT", "BUY", "FILLED", now - 40 * h, "95.00", "12.00000000")});
    exchange.set_all_orders("SHIBUSDT", {OrderRow::of(8301, "SHIBUSDT", "BUY", "FILLED", now - 60 * h, "0.00001234",
                                                      "250000000.10000000")});
    exchange.set_all_orders("XRPUSDT", {OrderRow::of(8401, "XRPUSDT", "BUY", "FILLED", now - 70 * h, "2.45670000",
                                                     "100.00000000")});
    exchange.set_symbol_rules("XRPUSDT", "0.00010000", "0.10000000");
    exchange.set_symbol_rules("SHIBUSDT", "0.00000001", "1.00000000");
    exchange.set_unlisted("LDBTCUSDT");
}

// `count` more assets of the live account, each with a listed USDT pair and every
// fiftieth with a filled order in its history.
void add_assets(TestExchange& exchange, int count, int64_t now)
{
    std::vector<BalanceRow> balances = {{"BTC", "0.75000000", "0.25000000"},
                                        {"ETH", "3.00000000", "0.00000000"},
                                        {"SOL", "12.00000000", "0.00000000"},
                                        {"USDT", "1520.50000000", "0.00000000"}};
    for (int i = 0; i < count; ++i) {
        const std::string asset = std::string("Q") + char('A' + i / 26 % 26) + char('A' + i % 26);
        const std::string pair = asset + "USDT";
        balances.push_back({asset, "1.00000000", "0.00000000"});
        std::vector<OrderRow> history;
        if (i % 50 == 0)
            history.push_back(OrderRow::of(20000 + i, pair, "BUY", "FILLED", now - (i + 1) * 60'000, "1.50000000",
                                           "1.00000000"));
        exchange.set_all_orders(pair, history);
    }
    exchange.set_balances(balances);
}

// The weather of every place: 21.4 degrees, partly cloudy, in a zone 3 hours east of UTC.
constexpr const char* kWeatherAnswer =
    R"({"utc_offset_seconds":10800,"timezone_abbreviation":"TST","current_units":{"wind_speed_10m":"km/h"},)"
    R"("current":{"temperature_2m":21.4,"wind_speed_10m":18.0,"weather_code":2,"surface_pressure":992.6}})";

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Serves the map files from `dir` and the weather; false when a file is missing.
bool serve_world(TestExchange& exchange, const std::string& dir, bool cut_first)
{
    const MapSource map;
    const std::string countries = read_file(dir + "/ne_110m_admin_0_countries.geojson");
    const std::string cities = read_file(dir + "/ne_110m_populated_places.geojson");
    if (countries.empty() || cities.empty())
        return false;
    exchange.set_default_action(map.countries_target, Action::body(countries));
    if (cut_first)
        exchange.script(map.countries_target, Action::body(countries.substr(0, countries.size() / 2)));
    exchange.set_default_action(map.cities_target, Action::body(cities));
    exchange.set_default_action("/v1/forecast", Action::body(kWeatherAnswer));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::string world_dir;
    bool cut_first = false;
    bool hang = false; // no REST request is ever answered
    int weight_limit = 0;
    int weight_limit_10s = 0;
    bool weight_header = true;
    int others = 0;
    bool oversized_reread = false;
    bool chunked = false;
    int more_assets = 0;
    int minutes = kMaxRunMinutes;
    int ticker_after_s = 0;
    g_answer = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--world" && has_value)
            world_dir = argv[++i];
        else if (arg == "--cut-first")
            cut_first = true;
        else if (arg == "--hang")
            hang = true;
        else if (arg == "--refuse")
            g_answer = false; // unreachable until SIGUSR1
        else if (arg == "--weight-limit" && has_value)
            weight_limit = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--weight-limit-10s" && has_value)
            weight_limit_10s = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--no-weight-header")
            weight_header = false;
        else if (arg == "--others" && has_value)
            others = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--oversized-reread")
            oversized_reread = true;
        else if (arg == "--chunked")
            chunked = true;
        else if (arg == "--assets" && has_value)
            more_assets = std::atoi(argv[++i]);
        else if (arg == "--minutes" && has_value)
            minutes = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--ticker-after" && has_value)
            ticker_after_s = std::max(0, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    std::signal(SIGUSR1, on_answer_signal);
    std::signal(SIGUSR2, on_answer_signal);
    std::signal(SIGHUP, on_silence_signal);

    TestCa ca;
    TestExchange exchange(ca.issue_server_cert(
        {"api.binance.com", "stream.binance.com", MapSource().server.host, kWeatherHost, "localhost"}, {"127.0.0.1"}));
    if (!world_dir.empty() && !serve_world(exchange, world_dir, cut_first)) {
        std::fprintf(stderr, "no map files in %s\n", world_dir.c_str());
        return 2;
    }
    TestStream stream(exchange);

    const int64_t now = now_ms();
    for (const char* interval : {"1m", "5m", "15m", "30m", "1h", "4h", "1d"})
        exchange.set_klines(kSymbol, interval, candles_for(interval, now));
    for (const char* other : {"ETHUSDT", "BNBUSDT", "SOLUSDT"})
        exchange.set_klines(other, "1m", {});
    int64_t update_id = 5000;
    const Book base = base_book();
    exchange.set_depth(kSymbol, update_id, base.bids, base.asks);
    exchange.set_symbol_rules(kSymbol, "0.01000000", "0.00001000");
    for (const char* other : {"ETHUSDT", "BNBUSDT", "SOLUSDT"})
        exchange.set_symbol_rules(other, "0.01000000", "0.00010000");
    std::vector<TickerRow> tickers = {{kSymbol, price_text(kLastPrice), "1.250"},
                                      {"ETHUSDT", "2000.00000000", "-0.500"},
                                      {"BNBUSDT", "300.00000000", "0.100"},
                                      {"SOLUSDT", "100.00000000", "2.000"}};
    add_more_pairs(tickers);
    for (TickerRow& row : tickers)
        if (row.symbol == "XRPUSDT")
            row.last_price = "2.26120000"; // as its stream ticker says (a 0.0001 tick)
    exchange.set_tickers(tickers);
    serve_live_account(exchange, now);
    if (more_assets > 0)
        add_assets(exchange, more_assets, now);
    if (weight_limit > 0) {
        exchange.set_weight_limit(weight_limit, std::chrono::minutes(1));
        if (weight_limit_10s > 0)
            exchange.add_weight_limit(weight_limit_10s, std::chrono::seconds(10));
        exchange.set_weight_headers(weight_header);
        exchange.set_weight_used_by_others(others);
    }
    if (hang)
        for (const char* path : {"/api/v3/ping", "/api/v3/klines", "/api/v3/depth", "/api/v3/exchangeInfo",
                                 "/api/v3/ticker/24hr", "/api/v3/account", "/api/v3/openOrders", "/api/v3/allOrders"})
            exchange.set_default_action(path, Action::silent());

    std::unique_ptr<Relay> relay;
    auto start_relay = [&] {
        try {
            relay = std::make_unique<Relay>(exchange.port());
            return true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1:443: %s\n", e.what());
            return false;
        }
    };
    if (g_answer && !start_relay())
        return 2;
    say("ca " + ca.cert_file());
    say("ready " + std::to_string(exchange.port()));
    char expect[96];
    std::snprintf(expect, sizeof(expect), "expect %.2f %.2f %.2f", kExpectedBid, kExpectedAsk, kLastPrice);
    say(expect);

    const Book after = book_after_diffs();
    size_t requests_seen = 0, sessions_seen = 0, refusals_seen = 0, oversized_seen = 0, bans_seen = 0;
    bool oversized_scripted = false;
    bool silent = false;
    std::chrono::steady_clock::time_point silent_since;
    std::optional<std::chrono::steady_clock::time_point> first_session; // when one was first sent to
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(minutes);
    while (!g_stop && std::chrono::steady_clock::now() < deadline) {
        if (!relay && g_answer) {
            if (!start_relay())
                return 2;
            say("answering");
        } else if (relay && !g_answer) {
            relay.reset();
            say("refusing");
        }
        const auto requests = exchange.requests();
        for (; requests_seen < requests.size(); ++requests_seen) {
            say("request " + requests[requests_seen].target);
            // The first read asked for BTCUSDT's history: the next read's comes back oversized.
            const RecordedRequest& r = requests[requests_seen];
            if (oversized_reread && !oversized_scripted && r.path == "/api/v3/allOrders" && r.param("symbol") == kSymbol) {
                exchange.script_for_symbol(r.path, kSymbol, Action::oversized(24'000'000, chunked));
                oversized_scripted = true;
            }
        }
        const auto oversized = exchange.oversized_written();
        for (; oversized_seen < oversized.size(); ++oversized_seen)
            say("oversized " + std::to_string(oversized[oversized_seen]));
        const auto refusals = exchange.weight_refusals();
        for (; refusals_seen < refusals.size(); ++refusals_seen)
            say("refused " + refusals[refusals_seen].target);
        if (const size_t bans = exchange.weight_bans(); bans != bans_seen) {
            bans_seen = bans;
            say("banned " + std::to_string(bans));
        }
        const auto targets = stream.targets();
        for (; sessions_seen < targets.size(); ++sessions_seen) {
            // A client that reconnects during a silence says when it gave up on it.
            if (silent)
                say("silent for " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                       std::chrono::steady_clock::now() - silent_since)
                                                       .count()));
            say("session " + targets[sessions_seen]);
        }

        if (silent != g_silent.load()) {
            silent = !silent;
            silent_since = std::chrono::steady_clock::now();
            say(silent ? "silent" : "sending");
        }
        if (stream.open_sessions() > 0 && !silent) {
            // The served snapshot follows the diffs, so any snapshot the client takes
            // lines up with the next diff.
            ++update_id;
            exchange.set_depth(kSymbol, update_id, after.bids, after.asks);
            if (!first_session)
                first_session = std::chrono::steady_clock::now();
            const bool ticker_due = std::chrono::steady_clock::now() - *first_session >=
                                    std::chrono::seconds(ticker_after_s);
            std::vector<std::string> messages = {
                TestStream::ticker("ETHUSDT", "2000.00000000", "-0.500"),
                TestStream::ticker("BNBUSDT", "300.00000000", "0.100"),
                TestStream::ticker("SOLUSDT", "100.00000000", "2.000"),
                TestStream::ticker("XRPUSDT", "2.26120000", "0.800"), // taken only where subscribed
                TestStream::depth(kSymbol, update_id, update_id, kDiffBids, kDiffAsks),
            };
            if (ticker_due)
                messages.insert(messages.begin(), TestStream::ticker(kSymbol, price_text(kLastPrice), "1.250"));
            const std::string interval = subscribed_interval(stream.last_target());
            if (!interval.empty()) {
                const int64_t step = interval_ms(interval);
                messages.push_back(TestStream::kline(kSymbol, interval, now_ms() / step * step, 30000.0, 30010.0,
                                                     29990.0, kLastPrice, 50.0, false));
            }
            stream.send_all(messages);
        }
        std::this_thread::sleep_for(kTick);
    }
    relay.reset();
    stream.drop();
    exchange.stop();
    return 0;
}
