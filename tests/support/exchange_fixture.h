#pragma once
// A BinanceClient pointed at a TestExchange that trusts a TestCa made for the test.
#include "exchange/binance_client.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace TestSupport {

inline ExchangeEndpoints local_endpoints(uint16_t port, const std::string& ca_file,
                                         const std::string& host = "localhost",
                                         RestTimeouts timeouts = {std::chrono::seconds(5), std::chrono::seconds(10)})
{
    ExchangeEndpoints ep;
    ep.rest_host = host;
    ep.rest_port = port;
    ep.ws_host = host;
    ep.ws_port = port;
    ep.ca_file = ca_file;
    ep.timeouts = timeouts;
    return ep;
}

class ExchangeFixture : public ::testing::Test {
protected:
    ExchangeFixture()
        : exchange(std::make_unique<TestExchange>(ca.issue_localhost_cert())), client(std::make_unique<BinanceClient>())
    {
        client->configure_endpoints(local_endpoints(exchange->port(), ca.cert_file()));
    }
    ~ExchangeFixture() override
    {
        borrowed.clear();
        client.reset(); // before the exchange it talks to
    }

    // Takes all but one session out of the pool, so every public request of the test
    // runs on that one session and its reuse or reconnection can be seen.
    void keep_one_session()
    {
        for (int i = 1; i < BinanceClient::kAnonSessions; ++i)
            borrowed.push_back(client->acquire_anon_session());
    }

    TestCa ca;
    std::unique_ptr<TestExchange> exchange;
    std::unique_ptr<BinanceClient> client;
    std::vector<std::unique_ptr<RestSession>> borrowed;
};

} // namespace TestSupport
