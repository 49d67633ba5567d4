#pragma once
// The map's one HTTPS GET: the map files and the weather answer. Built on the
// exchange client's REST session (same TLS context factory: peers verified
// against the system trust store, host name checked), with time-outs on every
// step and a body limit. One fetcher belongs to one thread; abort() may be
// called from any thread and fails the request in progress and every later one.
#include "exchange/rest.h"

#include <cstdint>
#include <string>
#include <utility>

struct FetchEndpoint {
    FetchEndpoint() = default;
    explicit FetchEndpoint(std::string host_name, uint16_t port_number = 443, std::string ca = {},
                           RestTimeouts limits = {std::chrono::seconds(10), std::chrono::seconds(30)})
        : host(std::move(host_name)), port(port_number), ca_file(std::move(ca)), timeouts(limits)
    {
    }

    std::string host;
    uint16_t port = 443;
    std::string ca_file; // PEM file of trusted CAs; empty: the system trust store
    // Look-up, connect and handshake each within `connect`; writing the request and
    // reading the whole answer each within `io`.
    RestTimeouts timeouts{std::chrono::seconds(10), std::chrono::seconds(30)};
};

struct FetchResult {
    bool ok = false;   // status 200; the body is complete
    std::string body;
    std::string error; // when not ok: "HTTP 404", or what failed ("connect: Connection refused", ...)
};

class HttpsFetcher {
public:
    static constexpr uint64_t kBodyLimit = 30ull * 1024 * 1024;
    static constexpr const char* kUserAgent = "Zelkmar/1.0";

    FetchResult get(const FetchEndpoint& endpoint, const std::string& target);
    void abort() { session.abort(); }

private:
    RestSession session;
};
