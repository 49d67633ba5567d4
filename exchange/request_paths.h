#pragma once
// The only paths the client ever asks the exchange for, each with the largest reply
// it can legitimately send (a few times the biggest seen) and the weight the
// exchange counts for it as the client asks (depth at limit 1000, the ticker list
// and the open orders without a symbol). The ping is the lightest request whose
// reply says the used weight: the rate-limit gate learns a window's count with it.
// Order placement does not exist here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace RequestPaths {

struct AllowedPath {
    std::string_view path;
    uint64_t max_body;
    int weight;
};

inline constexpr uint64_t kMiB = 1024 * 1024;
inline constexpr std::string_view kPing = "/api/v3/ping";
inline constexpr std::array<AllowedPath, 5> kPublic = {{
    {kPing, 1024, 1},                       // "{}"
    {"/api/v3/klines", 1 * kMiB, 2},        // 500 rows of about 150 bytes
    {"/api/v3/depth", 2 * kMiB, 50},        // 1000 levels a side
    {"/api/v3/ticker/24hr", 16 * kMiB, 80}, // every symbol of the exchange, about 2 MB
    {"/api/v3/exchangeInfo", 1 * kMiB, 20}, // one symbol
}};
inline constexpr std::array<AllowedPath, 3> kSigned = {{
    {"/api/v3/account", 4 * kMiB, 20},    // every asset the exchange lists
    {"/api/v3/openOrders", 8 * kMiB, 80}, // every open order of every symbol
    {"/api/v3/allOrders", 2 * kMiB, 20},  // 500 orders of one symbol
}};

// The entry of an allowed path; null when the path is not allowed.
template <size_t N>
constexpr const AllowedPath* find(const std::array<AllowedPath, N>& list, std::string_view value)
{
    for (const auto& item : list)
        if (item.path == value)
            return &item;
    return nullptr;
}

} // namespace RequestPaths
