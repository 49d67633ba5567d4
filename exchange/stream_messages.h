#pragma once
// The messages of the exchange's combined market stream, parsed into plain
// records, and the rules by which a bar or a price moves the chart candles.
// Nothing here locks, calls out or touches client state.
//
// A message is {"stream": name, "data": payload}. Stream names start with the
// symbol in lower case ("btcusdt@kline_1m"); the payload's "s" must name the same
// symbol, and both must pass the symbol gate, or the message is ignored.
#include "core/candle.h"
#include "exchange/order_book_sync.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace StreamMessages {

// Tested in this order, the first match wins.
enum class Kind {
    Kline1m,       // name contains "@kline_1m"
    KlineInterval, // name contains "@kline_"
    Ticker,        // name contains "@ticker"
    Depth,         // name contains "@depth"
    Other,
};
Kind classify(std::string_view stream);

// "<symbol>@..." -> the symbol in upper case; empty when the name has no '@' or
// its symbol part fails the symbol gate once upper-cased (it must be lower case).
std::string stream_symbol(std::string_view stream);

struct Kline {
    std::string symbol;
    std::string interval; // from the stream name: "1m", "1h", ...
    Candle bar;           // open time "t", "o", "h", "l", "c", "v"
    bool closed = false;  // "x"
};

struct Ticker {
    std::string symbol;
    double last_price = 0.0;     // "c"
    float change_percent = 0.0f; // "P"
    int price_decimals = 0;      // of the "c" text, trailing zeros aside
};

// One parsed message. Its members are reused from message to message (so their
// buffers are too); only the one that `kind` names is filled.
struct Message {
    Kind kind = Kind::Other;
    std::string stream;
    Kline kline;
    Ticker ticker;
    DepthDiff depth;
};

enum class Result {
    Message,   // `out` holds a kline, ticker or depth diff
    Ignored,   // not an object with "stream" and "data", an unknown stream, or a symbol that fails the gate
    Malformed, // not JSON, or a payload field missing or of the wrong type
};
Result parse(std::string_view text, Message& out);

// A REST depth reply {"lastUpdateId", "bids", "asks"}; nullopt when malformed.
std::optional<DepthSnapshot> parse_depth_snapshot(std::string_view body);

// The 1-minute kline's close time as the signal engine takes it: t + 59,999.
constexpr int64_t close_time_of_1m(int64_t open_time) { return open_time + 59999; }

} // namespace StreamMessages

namespace StreamChart {

// A closed bar joins the chart: appended to an empty chart or after an older last
// candle, written over a last candle with the same open time, ignored when the
// last candle is newer. True when the chart changed.
bool merge_closed_bar(std::vector<Candle>& history, const Candle& bar);

// An open bar is written over the last candle when that has the same open time.
bool update_open_bar(std::vector<Candle>& history, const Candle& bar);

// A trade at `price`: the close becomes it, the high rises to it and the low
// falls to it where exceeded.
void apply_trade(Candle& candle, double price);

} // namespace StreamChart
