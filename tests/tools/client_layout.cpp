// Prints where the exchange client keeps the order book and the last price inside
// the `binance` object, so that tests/window/market_tab_test.sh can read the
// running application's client state with a debugger (the release build has no
// debug information, only the symbol). Built from the same header with the same
// compiler, so the offsets are those of the application.
//
// Output, one "name value" pair a line (byte offsets):
//   update_id       order_book_update_id (int64)
//   last_price      last_price (double)
//   interval        current_interval (std::string; its first word points at the text)
//   history         history (std::vector<Candle>: its first two words point at the
//                   first candle and past the last one)
//   candle_size     sizeof(Candle)
//   stream_state    stream_state (StreamState as int: 0 connecting, 1 live, 2 reconnecting)
//   bids, asks      the two std::map objects of order_book
//   map_leftmost    where a std::map keeps its first node
//   map_count       where a std::map keeps its element count
//   node_value      where a node keeps its (price, quantity) pair
#include "exchange/binance_client.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// The byte offset inside `m` of the pointer to its first node, found by looking
// for it (three elements: root, first and last node all differ).
// The byte offset inside `m` of its element count (three elements).
template <typename Map>
long count_offset(const Map& m)
{
    const char* bytes = reinterpret_cast<const char*>(&m);
    for (size_t off = 0; off + sizeof(size_t) <= sizeof(Map); off += sizeof(size_t)) {
        size_t n = 0;
        std::memcpy(&n, bytes + off, sizeof(n));
        if (n == m.size())
            return (long)off;
    }
    return -1;
}

template <typename Map>
long leftmost_offset(const Map& m, long value_offset)
{
    const char* first_value = reinterpret_cast<const char*>(&*m.begin());
    const char* bytes = reinterpret_cast<const char*>(&m);
    for (size_t off = 0; off + sizeof(void*) <= sizeof(Map); off += sizeof(void*)) {
        const char* p = nullptr;
        std::memcpy(&p, bytes + off, sizeof(p));
        if (p && p + value_offset == first_value)
            return (long)off;
    }
    return -1;
}

} // namespace

int main()
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    const long book = (long)offsetof(BinanceClient, order_book);
    std::printf("update_id %ld\n", (long)offsetof(BinanceClient, order_book_update_id));
    std::printf("last_price %ld\n", (long)offsetof(BinanceClient, last_price));
    std::printf("interval %ld\n", (long)offsetof(BinanceClient, current_interval));
    std::printf("history %ld\n", (long)offsetof(BinanceClient, history));
    std::printf("candle_size %ld\n", (long)sizeof(Candle));
    std::printf("stream_state %ld\n", (long)offsetof(BinanceClient, stream_state));
    static_assert(sizeof(std::atomic<StreamState>) == sizeof(int), "read as an int");
    std::printf("bids %ld\n", book + (long)offsetof(OrderBookData, bids));
    std::printf("asks %ld\n", book + (long)offsetof(OrderBookData, asks));
#pragma GCC diagnostic pop

    std::map<double, double, std::greater<double>> probe = {{2.0, 20.0}, {1.0, 10.0}, {3.0, 30.0}};
    // The node's value follows its links; try the plausible places.
    for (long value_offset = 16; value_offset <= 64; value_offset += 8) {
        const long left = leftmost_offset(probe, value_offset);
        if (left >= 0 && count_offset(probe) >= 0) {
            std::printf("map_leftmost %ld\n", left);
            std::printf("map_count %ld\n", count_offset(probe));
            std::printf("node_value %ld\n", value_offset);
            return 0;
        }
    }
    std::fprintf(stderr, "map layout not recognised\n");
    return 1;
}
