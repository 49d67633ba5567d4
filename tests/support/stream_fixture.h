#pragma once
// A BinanceClient whose market stream runs on a thread of the test against a
// TestExchange with its WebSocket endpoint (TestStream), on loopback, trusting a
// TestCa made for the test. Stream time-outs are short so silences are quick to see.
#include "exchange/binance_client.h"
#include "tests/support/exchange_fixture.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_exchange.h"
#include "tests/support/test_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace TestSupport {

class StreamFixture : public ::testing::Test {
protected:
    StreamFixture() : exchange(ca.issue_localhost_cert()), stream(exchange)
    {
        endpoints = local_endpoints(exchange.port(), ca.cert_file());
        endpoints.stream.silence = std::chrono::milliseconds(15000);
        endpoints.stream.retry_pause = std::chrono::milliseconds(100);
        endpoints.stream.close = std::chrono::milliseconds(1000);
        client = std::make_unique<BinanceClient>();
        client->configure_endpoints(endpoints);
    }
    ~StreamFixture() override
    {
        stop_network();
        client.reset(); // waits for the client's background threads, before the exchange goes
    }

    void set_stream_timeouts(std::chrono::milliseconds silence)
    {
        endpoints.stream.silence = silence;
        client->configure_endpoints(endpoints);
    }

    // The network thread: run() until stop_network().
    void start_network()
    {
        network = std::thread([this] { client->run(); });
    }
    // Shutdown the way main does it; returns how long the join took.
    std::chrono::milliseconds stop_network()
    {
        if (!network.joinable())
            return std::chrono::milliseconds(0);
        const auto start = std::chrono::steady_clock::now();
        client->running = false;
        client->stream_restart = true;
        network.join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    // Starts the network thread and waits for the first session.
    void connect()
    {
        start_network();
        ASSERT_TRUE(stream.wait_sessions(1)) << "the client never opened the stream";
    }

    // Waits for `pred` while the client works (a client-side condition).
    bool eventually(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
    {
        return stream.wait_until(pred, timeout);
    }

    void set_chart(const std::string& symbol, const std::string& interval)
    {
        std::lock_guard<std::mutex> lock(client->history_mutex);
        client->current_symbol = symbol;
        client->current_interval = interval;
    }

    TestCa ca;
    TestExchange exchange;
    TestStream stream;
    ExchangeEndpoints endpoints;
    std::unique_ptr<BinanceClient> client;
    std::thread network;
};

} // namespace TestSupport
