// ctest-libs: world test_support
// ctest-labels: tsan asan
// The map's downloads and the weather request against a local HTTPS server with
// a made-up CA: what is sent, status and body handling, a silent server, a host
// name the certificate does not carry, and shutdown while a request waits.
#include "world/map_loader.h"
#include "world/weather_service.h"

#include "tests/support/test_ca.h"
#include "tests/support/test_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace {

std::string read_file(const std::string& relative)
{
    std::ifstream in(std::string(Z_TEST_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const MapSource kDefaults;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 15s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

constexpr const char* kWeatherBody =
    R"({"utc_offset_seconds":3600,"timezone_abbreviation":"CET","current_units":{"wind_speed_10m":"km/h"},)"
    R"("current":{"temperature_2m":7.5,"wind_speed_10m":36.0,"weather_code":61,"surface_pressure":1003.2}})";

class WorldServer : public ::testing::Test {
protected:
    TestCa ca;
    std::unique_ptr<TestExchange> server = std::make_unique<TestExchange>(ca.issue_localhost_cert());

    FetchEndpoint endpoint(RestTimeouts timeouts = {5000ms, 5000ms}) const
    {
        return FetchEndpoint{"localhost", server->port(), ca.cert_file(), timeouts};
    }
    void serve_map_files()
    {
        server->set_default_action(kDefaults.countries_target,
                                   Action::body(read_file("data/natural-earth/ne_110m_admin_0_countries.geojson")));
        server->set_default_action(kDefaults.cities_target,
                                   Action::body(read_file("data/natural-earth/ne_110m_populated_places.geojson")));
    }
};

} // namespace

// ---- The one GET -------------------------------------------------------------------

TEST_F(WorldServer, FetchSendsHostAndUserAgentAndReturnsTheBody)
{
    server->set_default_action("/any/path.json", Action::body("hello"));
    HttpsFetcher fetcher;
    const FetchResult ok = fetcher.get(endpoint(), "/any/path.json?x=1");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.body, "hello");
    EXPECT_TRUE(ok.error.empty());
    const auto sent = server->requests_to("/any/path.json");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, "/any/path.json?x=1");
    EXPECT_EQ(sent[0].header("user-agent"), "Zelkmar/1.0");
    EXPECT_EQ(sent[0].header("host"), "localhost:" + std::to_string(server->port()));
    EXPECT_EQ(server->server_names().at(0), "localhost");

    const FetchResult missing = fetcher.get(endpoint(), "/nothing/here");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "HTTP 404");
    EXPECT_TRUE(missing.body.empty());
    server->set_default_action("/busy", Action::status(503, "{}"));
    EXPECT_EQ(fetcher.get(endpoint(), "/busy").error, "HTTP 503");
}

TEST_F(WorldServer, FetchRefusesABodyBeyondThirtyMebibytes)
{
    server->set_default_action("/big", Action::body(std::string(HttpsFetcher::kBodyLimit + 1, ' ')));
    server->set_default_action("/fits", Action::body(std::string(1 << 20, ' ')));
    HttpsFetcher fetcher;
    const FetchResult big = fetcher.get(endpoint(), "/big");
    EXPECT_FALSE(big.ok);
    EXPECT_NE(big.error.find("read"), std::string::npos) << big.error; // refused from its Content-Length
    const FetchResult fits = fetcher.get(endpoint(), "/fits");
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(fits.body.size(), 1u << 20);
}

TEST_F(WorldServer, FetchChecksTheCertificatesHostName)
{
    TestExchange stranger(ca.issue_server_cert({"other.example"}, {}));
    HttpsFetcher fetcher;
    const FetchResult r = fetcher.get(FetchEndpoint{"localhost", stranger.port(), ca.cert_file()}, "/x");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("handshake"), std::string::npos) << r.error;
    EXPECT_TRUE(stranger.requests().empty());
    // And a server whose CA is not trusted at all (the system store does not know the test CA).
    TestCa other_ca("Other CA");
    const FetchResult untrusted =
        fetcher.get(FetchEndpoint{"localhost", server->port(), other_ca.cert_file()}, "/x");
    EXPECT_FALSE(untrusted.ok);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(WorldServer, FetchGivesUpOnASilentServer)
{
    server->set_default_action("/slow", Action::silent());
    HttpsFetcher fetcher;
    const auto start = std::chrono::steady_clock::now();
    const FetchResult r = fetcher.get(endpoint({2000ms, 300ms}), "/slow");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    TestExchange mute(ca.issue_localhost_cert(), TestExchange::Options{.silent_handshake = true});
    const FetchResult handshake = fetcher.get(FetchEndpoint{"localhost", mute.port(), ca.cert_file(), {300ms, 300ms}}, "/");
    EXPECT_FALSE(handshake.ok);
    EXPECT_NE(handshake.error.find("handshake"), std::string::npos) << handshake.error;
}

// ---- The loader ----------------------------------------------------------------------

TEST_F(WorldServer, LoaderFetchesAndReadsBothFiles)
{
    serve_map_files();
    MapLoader loader;
    loader.source.server = endpoint();
    EXPECT_FALSE(loader.loaded());
    loader.start();
    ASSERT_TRUE(eventually([&] { return loader.loaded(); }));
    EXPECT_EQ(loader.countries().size(), 177u);
    EXPECT_GT(loader.arcs().size(), 1000u);
    EXPECT_EQ(loader.cities().size(), 239u);
    EXPECT_TRUE(loader.last_error().empty());
    EXPECT_EQ(server->requests_to(kDefaults.countries_target).size(), 1u);
    EXPECT_EQ(server->requests_to(kDefaults.cities_target).size(), 1u);
}

TEST_F(WorldServer, LoaderKeepsGoingAfterA404)
{
    server->set_default_action(kDefaults.cities_target,
                               Action::body(read_file("data/natural-earth/ne_110m_populated_places.geojson")));
    MapLoader loader;
    loader.source.server = endpoint(); // the countries file is not served: 404
    loader.start();
    ASSERT_TRUE(eventually([&] { return loader.loaded(); }));
    EXPECT_TRUE(loader.countries().empty());
    EXPECT_TRUE(loader.arcs().empty());
    EXPECT_EQ(loader.cities().size(), 239u);
    EXPECT_EQ(loader.last_error(), "HTTP 404");
}

TEST_F(WorldServer, LoaderAsksAgainForTheMissingPartOnlyAndSaysWhyItFailed)
{
    serve_map_files();
    server->script(kDefaults.countries_target, Action::body("<html><body>Rate exceeded</body></html>"));
    MapLoader loader;
    loader.source.server = endpoint();
    EXPECT_FALSE(loader.retry()); // nothing was attempted yet
    loader.start();
    ASSERT_TRUE(eventually([&] { return loader.loaded() && !loader.attempting(); }));
    EXPECT_FALSE(loader.complete());
    EXPECT_TRUE(loader.countries().empty());
    EXPECT_EQ(loader.cities().size(), 239u);
    EXPECT_EQ(loader.last_error(), "the server sent a web page, not map data");

    const int attempts = loader.attempts();
    ASSERT_TRUE(loader.retry());
    ASSERT_TRUE(eventually([&] { return loader.attempts() > attempts && !loader.attempting(); }));
    EXPECT_TRUE(loader.complete());
    EXPECT_EQ(loader.countries().size(), 177u);
    EXPECT_EQ(loader.last_error(), "");
    EXPECT_EQ(server->requests_to(kDefaults.countries_target).size(), 2u);
    EXPECT_EQ(server->requests_to(kDefaults.cities_target).size(), 1u); // the part that was read is kept
    EXPECT_FALSE(loader.retry()); // nothing missing
}

TEST_F(WorldServer, LoaderWithNoServerEndsLoadedAndEmpty)
{
    const uint16_t port = server->port();
    server.reset(); // nobody listens there any more
    MapLoader loader;
    loader.source.server = FetchEndpoint{"localhost", port, ca.cert_file(), {1000ms, 1000ms}};
    loader.start();
    ASSERT_TRUE(eventually([&] { return loader.loaded(); }));
    EXPECT_TRUE(loader.countries().empty());
    EXPECT_TRUE(loader.cities().empty());
    EXPECT_NE(loader.last_error().find("connect"), std::string::npos) << loader.last_error();
}

TEST_F(WorldServer, DestroyingTheLoaderDoesNotWaitForASilentServer)
{
    server->set_default_action(kDefaults.countries_target, Action::silent());
    auto loader = std::make_unique<MapLoader>();
    loader->source.server = endpoint({30s, 30s});
    loader->start();
    ASSERT_TRUE(server->wait_until([&] { return !server->requests_to(kDefaults.countries_target).empty(); }));
    const auto start = std::chrono::steady_clock::now();
    loader.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(WorldServer, LoaderThatNeverStartedIsDestroyedAtOnce)
{
    MapLoader loader;
    EXPECT_FALSE(loader.loaded());
    EXPECT_TRUE(server->requests().empty());
}

// ---- Weather -----------------------------------------------------------------------

TEST_F(WorldServer, WeatherAnswerIsStored)
{
    server->set_default_action("/v1/forecast", Action::body(kWeatherBody));
    WeatherService weather;
    weather.source = endpoint();
    EXPECT_FALSE(weather.snapshot().busy);
    weather.request(48.8566, 2.3522);
    EXPECT_TRUE(weather.snapshot().busy);
    EXPECT_FALSE(weather.snapshot().valid);
    ASSERT_TRUE(eventually([&] { return !weather.snapshot().busy; }));
    const auto s = weather.snapshot();
    ASSERT_TRUE(s.valid);
    EXPECT_FLOAT_EQ(s.report.temperature, 7.5f);
    EXPECT_NEAR(s.report.wind_speed, 10.0f, 1e-4f);
    EXPECT_EQ(s.report.code, 61);
    EXPECT_EQ(s.report.utc_offset_seconds, 3600);
    EXPECT_EQ(s.report.timezone_abbreviation, "CET");
    const auto sent = server->requests_to("/v1/forecast");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("latitude"), "48.8566");
    EXPECT_EQ(sent[0].param("longitude"), "2.3522");
    EXPECT_EQ(sent[0].header("user-agent"), "Zelkmar/1.0");
}

TEST_F(WorldServer, WeatherFailuresLeaveItInvalid)
{
    WeatherService weather;
    weather.source = endpoint();
    for (Action a : {Action::status(404, ""), Action::body("{\"reason\":\"no\"}"), Action::drop()}) {
        server->script("/v1/forecast", a);
        weather.request(1.0, 2.0);
        ASSERT_TRUE(eventually([&] { return !weather.snapshot().busy; }));
        EXPECT_FALSE(weather.snapshot().valid);
    }
    EXPECT_EQ(server->requests_to("/v1/forecast").size(), 3u);
}

TEST_F(WorldServer, WeatherOfTheLastChosenPlaceWins)
{
    // The first request is held by the server; meanwhile two more places are chosen.
    server->script("/v1/forecast", Action::hold());
    server->set_default_action("/v1/forecast", Action::body(kWeatherBody));
    WeatherService weather;
    weather.source = endpoint();
    weather.request(10.0, 10.0);
    ASSERT_TRUE(server->wait_until([&] { return server->held_count() == 1; }));
    weather.request(20.0, 20.0);
    weather.request(30.0, 30.0);
    EXPECT_TRUE(weather.snapshot().busy);
    server->release_all();
    ASSERT_TRUE(eventually([&] { return !weather.snapshot().busy; }));
    EXPECT_TRUE(weather.snapshot().valid);
    const auto sent = server->requests_to("/v1/forecast");
    ASSERT_EQ(sent.size(), 2u); // the middle choice was overtaken before it was sent
    EXPECT_EQ(sent[0].param("latitude"), "10.0000");
    EXPECT_EQ(sent[1].param("latitude"), "30.0000");
}

TEST_F(WorldServer, DestroyingWeatherDoesNotWaitForASilentServer)
{
    server->set_default_action("/v1/forecast", Action::silent());
    auto weather = std::make_unique<WeatherService>();
    weather->source = endpoint({30s, 30s});
    weather->request(1.0, 1.0);
    ASSERT_TRUE(server->wait_until([&] { return !server->requests_to("/v1/forecast").empty(); }));
    const auto start = std::chrono::steady_clock::now();
    weather.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}
