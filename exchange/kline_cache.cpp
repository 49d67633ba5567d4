/*
 * Converts candles to fixed 48-byte little-endian records and back, maps a symbol and interval to
 * a cache path, and reads or writes whole files through AtomicFile. Encoding stores each field's
 * raw 64-bit pattern, so a written file decodes to the same values.
 */
#include "exchange/kline_cache.h"

#include "exchange/symbol_rules.h"
#include "core/atomic_file.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Records are little-endian whatever the host is.
void put_u64(std::string& out, uint64_t v)
{
    // Byte i holds bits 8i to 8i+7, lowest first: 0x0102 becomes 02 01 followed by six zero bytes.
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t get_u64(const char* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

} // namespace

namespace KlineCache {

std::string path_for(const std::string& symbol, const std::string& interval)
{
    if (!SymbolRules::is_valid_symbol(symbol) || !SymbolRules::is_valid_interval(interval))
        return {};
    return "cache/" + symbol + "_" + interval + ".bin";
}

std::string encode(const std::vector<Candle>& candles)
{
    std::string out;
    out.reserve(candles.size() * kRecordSize);
    for (const Candle& c : candles) {
        put_u64(out, static_cast<uint64_t>(c.open_time));
        for (double v : {c.open, c.high, c.low, c.close, c.volume})
            put_u64(out, std::bit_cast<uint64_t>(v));
    }
    return out;
}

std::vector<Candle> decode(std::string_view bytes)
{
    // Integer division drops a trailing partial record: 100 bytes give 2 candles.
    std::vector<Candle> candles(bytes.size() / kRecordSize);
    const char* p = bytes.data();
    for (Candle& c : candles) {
        c.open_time = static_cast<int64_t>(get_u64(p));
        c.open = std::bit_cast<double>(get_u64(p + 8));
        c.high = std::bit_cast<double>(get_u64(p + 16));
        c.low = std::bit_cast<double>(get_u64(p + 24));
        c.close = std::bit_cast<double>(get_u64(p + 32));
        c.volume = std::bit_cast<double>(get_u64(p + 40));
        p += kRecordSize;
    }
    return candles;
}

bool write(const std::string& path, const std::vector<Candle>& candles)
{
    if (path.empty())
        return false;
    return AtomicFile::write(path, encode(candles));
}

bool read(const std::string& path, std::vector<Candle>& candles)
{
    std::string bytes;
    if (path.empty() || !AtomicFile::read(path, bytes))
        return false;
    // candles is replaced only after the read succeeds.
    candles = decode(bytes);
    return true;
}

} // namespace KlineCache
