#include "prism/prism_store.h"

#include "core/atomic_file.h"
#include "core/candle_gate.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace Prism {

namespace {

// ---- little-endian fields at fixed offsets ---------------------------------

inline uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint64_t get_u64(const uint8_t* p) {
    return uint64_t(p[0]) | (uint64_t(p[1]) << 8) | (uint64_t(p[2]) << 16) | (uint64_t(p[3]) << 24) |
           (uint64_t(p[4]) << 32) | (uint64_t(p[5]) << 40) | (uint64_t(p[6]) << 48) | (uint64_t(p[7]) << 56);
}

inline int64_t get_i64(const uint8_t* p) { return static_cast<int64_t>(get_u64(p)); }
inline double get_f64(const uint8_t* p) { return std::bit_cast<double>(get_u64(p)); }

inline void put_u16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void put_u32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void put_u64(uint8_t* p, uint64_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
    p[4] = uint8_t(v >> 32);
    p[5] = uint8_t(v >> 40);
    p[6] = uint8_t(v >> 48);
    p[7] = uint8_t(v >> 56);
}

inline void put_i64(uint8_t* p, int64_t v) { put_u64(p, static_cast<uint64_t>(v)); }
inline void put_f64(uint8_t* p, double v) { put_u64(p, std::bit_cast<uint64_t>(v)); }

// Field by field straight into the destination, so the loop over a block needs no temporaries.
inline void decode_candle(StoredCandle& c, const uint8_t* p) {
    c.time_ms = get_i64(p);
    c.open = get_f64(p + 8);
    c.high = get_f64(p + 16);
    c.low = get_f64(p + 24);
    c.close = get_f64(p + 32);
    c.volume = get_f64(p + 40);
}

inline void encode_candle(uint8_t* p, const StoredCandle& c) {
    put_i64(p, c.time_ms);
    put_f64(p + 8, c.open);
    put_f64(p + 16, c.high);
    put_f64(p + 24, c.low);
    put_f64(p + 32, c.close);
    put_f64(p + 40, c.volume);
}

// Iterates over encoded candles, yielding decoded ones, so that a block's vector
// is built in one pass over the file bytes.
class CandleDecoder {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = StoredCandle;
    using difference_type = std::ptrdiff_t;
    using pointer = const StoredCandle*;
    using reference = StoredCandle;

    explicit CandleDecoder(const uint8_t* p) : p_(p) {}
    StoredCandle operator*() const {
        StoredCandle c;
        decode_candle(c, p_);
        return c;
    }
    CandleDecoder& operator++() {
        p_ += PrismStore::kCandleSize;
        return *this;
    }
    CandleDecoder operator++(int) {
        CandleDecoder before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CandleDecoder& o) const { return p_ == o.p_; }

private:
    const uint8_t* p_;
};

// The symbol field: bytes up to the first NUL, never more than the field's width.
std::string symbol_from_field(const uint8_t* p) {
    const auto* chars = reinterpret_cast<const char*>(p);
    return std::string(chars, strnlen(chars, PrismStore::kSymbolField));
}

// A minute count outside the known set is read as 5 minutes.
Timeframe timeframe_from_file(uint16_t minutes) {
    switch (minutes) {
    case 1: case 15: case 30: case 60: case 240: case 1440: return static_cast<Timeframe>(minutes);
    default: return Timeframe::Min5;
    }
}

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// ---- buffered raw file I/O ---------------------------------------------------

constexpr size_t kIoChunk = size_t(1) << 20;  // writes
constexpr size_t kReadChunk = size_t(1) << 18; // reads: small enough to stay in cache while decoded

// Sequential reader over a file descriptor with a reusable buffer.
class FileReader {
public:
    explicit FileReader(int fd) : fd_(fd), buf_(kReadChunk) {}

    // Makes at least `n` bytes available at data(); false at end of file or on error.
    bool want(size_t n) {
        if (end_ - pos_ >= n) return true;
        if (pos_ > 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (buf_.size() < n) buf_.resize(n);
        while (end_ < n) {
            ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            end_ += static_cast<size_t>(got);
        }
        return true;
    }
    const uint8_t* data() const { return buf_.data() + pos_; }
    size_t available() const { return end_ - pos_; }
    void consume(size_t n) { pos_ += n; }

    // Skips `n` bytes.
    bool skip(size_t n) {
        size_t in_buf = std::min(n, available());
        consume(in_buf);
        n -= in_buf;
        if (n == 0) return true;
        return ::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) != static_cast<off_t>(-1);
    }

private:
    int fd_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
};

// Sequential writer that gathers small pieces into large writes. After the first
// failed write it writes nothing more and reports failure.
class FileWriter {
public:
    explicit FileWriter(int fd) : fd_(fd) { buf_.reserve(kIoChunk); }

    bool append(const uint8_t* p, size_t n) {
        if (buf_.size() + n > kIoChunk && !flush()) return false;
        if (n >= kIoChunk) {
            if (ok_ && !write_all(p, n)) ok_ = false;
            return ok_;
        }
        buf_.insert(buf_.end(), p, p + n);
        return ok_;
    }
    bool flush() {
        if (ok_ && !write_all(buf_.data(), buf_.size())) ok_ = false;
        buf_.clear();
        return ok_;
    }

private:
    bool write_all(const uint8_t* p, size_t n) {
        return AtomicFile::write_all(fd_, std::string_view(reinterpret_cast<const char*>(p), n));
    }

    int fd_;
    std::vector<uint8_t> buf_;
    bool ok_ = true;
};

// A block header and its candles in file form, into `out` (reused between blocks).
void encode_block(const CandleBlock& block, std::vector<uint8_t>& out) {
    const size_t n = block.candles.size();
    out.resize(PrismStore::kBlockHeaderSize + PrismStore::kCandleSize * n);
    uint8_t* bh = out.data();
    std::memset(bh, 0, PrismStore::kBlockHeaderSize);
    std::memcpy(bh, block.symbol.data(), std::min(block.symbol.size(), PrismStore::kSymbolField - 1));
    put_u16(bh + 24, static_cast<uint16_t>(block.tf));
    put_u32(bh + 28, static_cast<uint32_t>(n));
    put_i64(bh + 32, block.last_ms);
    uint8_t* p = bh + PrismStore::kBlockHeaderSize;
    for (const StoredCandle& c : block.candles) {
        encode_candle(p, c);
        p += PrismStore::kCandleSize;
    }
}

void trim_to_limit(std::vector<StoredCandle>& candles) {
    if (candles.size() > PrismStore::kBlockLimit)
        candles.erase(candles.begin(), candles.end() - static_cast<std::ptrdiff_t>(PrismStore::kBlockLimit));
}

bool by_time(const StoredCandle& a, const StoredCandle& b) { return a.time_ms < b.time_ms; }

} // namespace

// ---- keys -------------------------------------------------------------------------

size_t PrismStore::BlockKeyHash::operator()(const BlockKey& key) const noexcept {
    size_t h = std::hash<std::string>{}(key.symbol);
    return h ^ ((h << 6) + (h >> 2) + 0x9E3779B9u + static_cast<size_t>(key.tf));
}

CandleBlock& PrismStore::get_or_create(const std::string& symbol, Timeframe tf) {
    auto [it, inserted] = blocks_.try_emplace(BlockKey{symbol, tf});
    if (inserted) {
        it->second.symbol = symbol;
        it->second.tf = tf;
    }
    return it->second;
}

const CandleBlock* PrismStore::find(const std::string& symbol, Timeframe tf) const {
    auto it = blocks_.find(BlockKey{symbol, tf});
    return it == blocks_.end() ? nullptr : &it->second;
}

// ---- file ---------------------------------------------------------------------------

bool PrismStore::acceptable(const StoredCandle& c) {
    return CandleGate::accepts(c.open, c.high, c.low, c.close, c.volume);
}

namespace {

// Drops the records of a block read from the file that are damaged: refused by the
// candle gate, or opening later than now plus one period (such a bar would stay
// the newest for good and shut every live bar out). Returns how many were dropped.
size_t drop_damaged(CandleBlock& block, int64_t now_ms) {
    const int64_t period = tf_ms(block.tf);
    auto& candles = block.candles;
    const auto damaged = [&](const StoredCandle& c) {
        return !PrismStore::acceptable(c) || c.time_ms - period > now_ms + period;
    };
    const size_t before = candles.size();
    candles.erase(std::remove_if(candles.begin(), candles.end(), damaged), candles.end());
    const size_t dropped = before - candles.size();
    if (dropped > 0 || block.last_ms - period > now_ms + period) {
        int64_t last = 0;
        for (const StoredCandle& c : candles) last = std::max(last, c.time_ms);
        block.last_ms = last;
    }
    return dropped;
}

} // namespace

bool PrismStore::load(const std::string& path) { return load(path, now_ms()); }

bool PrismStore::load(const std::string& path, int64_t now) {
    int fd = AtomicFile::open_for_reading(path); // regular files only; a FIFO never blocks
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    FileReader in(fd);
    if (file_size < kFileHeaderSize || !in.want(kFileHeaderSize)) {
        ::close(fd);
        return false;
    }
    const uint8_t* header = in.data();
    const uint16_t version = get_u16(header + 4);
    if (std::memcmp(header, kMagic, 4) != 0 || version != kVersion) {
        std::fprintf(stderr, "[PrismStore] Incompatible file (version %u, need 2) \xE2\x80\x94 will rebuild from REST\n",
                     unsigned(version));
        ::close(fd);
        return false;
    }
    in.consume(kFileHeaderSize);

    std::vector<CandleBlock> read; // in file order: a key written twice ends with its later copy
    uint64_t p = kFileHeaderSize;
    while (p + kBlockHeaderSize <= file_size) {
        if (!in.want(kBlockHeaderSize)) break; // the file shrank under us
        const uint8_t* bh = in.data();
        const std::string symbol = symbol_from_field(bh);
        const uint16_t minutes = get_u16(bh + 24);
        const uint32_t n = get_u32(bh + 28);
        const int64_t last_ms = get_i64(bh + 32);
        in.consume(kBlockHeaderSize);

        // Checked against the bytes that remain before anything is allocated.
        const uint64_t e = p + kBlockHeaderSize + uint64_t(kCandleSize) * n;
        if (e > file_size) {
            std::fprintf(stderr, "[PrismStore] Truncated block for %s \xE2\x80\x94 stopping\n", symbol.c_str());
            break;
        }
        if (symbol.empty()) {
            if (!in.skip(size_t(kCandleSize) * n)) break;
            p = e;
            continue;
        }

        const size_t bytes = size_t(kCandleSize) * n;
        if (!in.want(bytes)) { // the file shrank under us
            std::fprintf(stderr, "[PrismStore] Truncated block for %s \xE2\x80\x94 stopping\n", symbol.c_str());
            break;
        }
        std::vector<StoredCandle> candles(CandleDecoder(in.data()), CandleDecoder(in.data() + bytes));
        in.consume(bytes);

        read.push_back(CandleBlock{symbol, timeframe_from_file(minutes), last_ms, std::move(candles)});
        p = e;
    }
    ::close(fd);

    size_t dropped = 0;
    for (CandleBlock& b : read) dropped += drop_damaged(b, now);
    if (dropped > 0) std::fprintf(stderr, "[PrismStore] Dropped %zu damaged records\n", dropped);

    std::lock_guard<std::mutex> lock(blocks_mutex_);
    for (CandleBlock& b : read) {
        CandleBlock& block = get_or_create(b.symbol, b.tf);
        block.candles = std::move(b.candles);
        block.last_ms = b.last_ms;
    }
    return !read.empty();
}

bool PrismStore::save(const std::string& path) const {
    // A fixed order keeps consecutive saves of the same store byte-identical.
    std::vector<BlockKey> keys;
    {
        std::lock_guard<std::mutex> lock(blocks_mutex_);
        keys.reserve(blocks_.size());
        for (const auto& [key, block] : blocks_)
            if (!block.candles.empty()) keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end(), [](const BlockKey& a, const BlockKey& b) {
        return a.symbol != b.symbol ? a.symbol < b.symbol : a.tf < b.tf;
    });

    const std::string tmp = AtomicFile::temp_path(path);
    int fd = AtomicFile::create_temp(path);
    if (fd < 0) {
        std::fprintf(stderr, "[PrismStore] Cannot open %s for writing\n", tmp.c_str());
        return false;
    }

    FileWriter out(fd);
    uint8_t header[kFileHeaderSize];
    std::memcpy(header, kMagic, 4);
    put_u16(header + 4, kVersion);
    put_u16(header + 6, 0);
    put_i64(header + 8, now_ms());
    bool ok = out.append(header, kFileHeaderSize);

    // Each block is copied under the lock on its own and written after the lock is
    // released: a block always goes out whole, and the chart and bootstrap threads
    // wait at most for one block's copy, never for the disk or a store-sized copy.
    std::vector<uint8_t> encoded;
    for (const BlockKey& key : keys) {
        if (!ok) break;
        {
            std::lock_guard<std::mutex> lock(blocks_mutex_);
            const CandleBlock* block = find(key.symbol, key.tf);
            if (!block || block->candles.empty()) continue;
            encode_block(*block, encoded);
        }
        ok = out.append(encoded.data(), encoded.size());
    }
    ok = ok && out.flush();
    if (!AtomicFile::commit_temp(fd, path, ok)) {
        std::fprintf(stderr, "[PrismStore] Cannot write %s\n", tmp.c_str());
        return false;
    }
    return true;
}

// ---- reads ----------------------------------------------------------------------------

std::vector<StoredCandle> PrismStore::get(const std::string& symbol, Timeframe tf) const {
    std::lock_guard<std::mutex> lock(blocks_mutex_);
    const CandleBlock* block = find(symbol, tf);
    return block ? block->candles : std::vector<StoredCandle>{};
}

std::vector<StoredCandle> PrismStore::get_last_n(const std::string& symbol, Timeframe tf, int32_t n) const {
    std::lock_guard<std::mutex> lock(blocks_mutex_);
    const CandleBlock* block = find(symbol, tf);
    if (!block || n <= 0) return {};
    const size_t take = std::min(block->candles.size(), static_cast<size_t>(n));
    return std::vector<StoredCandle>(block->candles.end() - static_cast<std::ptrdiff_t>(take), block->candles.end());
}

int64_t PrismStore::last_close_ms(const std::string& symbol, Timeframe tf) const {
    std::lock_guard<std::mutex> lock(blocks_mutex_);
    const CandleBlock* block = find(symbol, tf);
    return block ? block->last_ms : 0;
}

bool PrismStore::is_warm(const std::string& symbol, Timeframe tf) const {
    std::lock_guard<std::mutex> lock(blocks_mutex_);
    const CandleBlock* block = find(symbol, tf);
    return block && block->candles.size() >= kWarmCount;
}

std::vector<std::string> PrismStore::stored_symbols() const {
    std::vector<std::string> symbols;
    {
        std::lock_guard<std::mutex> lock(blocks_mutex_);
        symbols.reserve(blocks_.size());
        for (const auto& entry : blocks_) symbols.push_back(entry.first.symbol);
    }
    std::sort(symbols.begin(), symbols.end());
    symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
    return symbols;
}

// ---- writes ---------------------------------------------------------------------------

void PrismStore::merge_and_trim(CandleBlock& block, const std::vector<StoredCandle>& batch) {
    auto& candles = block.candles;
    const auto old_count = static_cast<std::ptrdiff_t>(candles.size());
    candles.insert(candles.end(), batch.begin(), batch.end());

    // Stable ordering puts the incoming candle after a stored one of the same time,
    // so keeping the last of each run lets fresh data win. Blocks are normally
    // sorted already (a loaded file may not be), which makes a merge enough.
    const auto mid = candles.begin() + old_count;
    if (std::is_sorted(candles.begin(), mid, by_time)) {
        if (!std::is_sorted(mid, candles.end(), by_time)) std::stable_sort(mid, candles.end(), by_time);
        std::inplace_merge(candles.begin(), mid, candles.end(), by_time);
    } else {
        std::stable_sort(candles.begin(), candles.end(), by_time);
    }

    size_t kept = 0;
    for (size_t i = 0; i < candles.size(); ++i) {
        if (kept > 0 && candles[kept - 1].time_ms == candles[i].time_ms)
            candles[kept - 1] = candles[i];
        else
            candles[kept++] = candles[i];
    }
    candles.resize(kept);

    trim_to_limit(candles);
    block.last_ms = candles.empty() ? 0 : candles.back().time_ms;
}

void PrismStore::put_history(const std::string& symbol, Timeframe tf, const std::vector<StoredCandle>& batch) {
    std::vector<StoredCandle> usable;
    usable.reserve(batch.size());
    for (const StoredCandle& c : batch)
        if (CandleGate::admit(c.open, c.high, c.low, c.close, c.volume)) usable.push_back(c);
    if (usable.empty()) return;
    std::lock_guard<std::mutex> lock(blocks_mutex_);
    merge_and_trim(get_or_create(symbol, tf), usable);
}

void PrismStore::append_candle(const std::string& symbol, Timeframe tf, const StoredCandle& candle) {
    if (!CandleGate::admit(candle.open, candle.high, candle.low, candle.close, candle.volume)) return;
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_.push_back(PendingCandle{symbol, tf, candle});
}

void PrismStore::flush_pending() {
    std::vector<PendingCandle> taken;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        taken.swap(pending_);
    }
    if (taken.empty()) return;

    std::lock_guard<std::mutex> lock(blocks_mutex_);
    for (const PendingCandle& pc : taken) {
        CandleBlock& block = get_or_create(pc.symbol, pc.tf);
        if (pc.candle.time_ms <= block.last_ms) continue; // live bars only extend a block
        block.candles.push_back(pc.candle);
        block.last_ms = pc.candle.time_ms;
        trim_to_limit(block.candles);
    }
}

} // namespace Prism
