// ctest-libs: prism
// ctest-labels: tsan asan
#include "prism/prism_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace Prism;

namespace {

// One minute in milliseconds, the unit of every time_ms below.
constexpr int64_t kMinute = 60'000;
// 1,700,000,040,000 is exactly 28,333,334 × 60,000.
constexpr int64_t kT0 = 1'700'000'040'000; // a minute boundary

// Passing close 0 means "derive a close from the time", so a test cannot ask for a zero close
// here. For kT0, time_ms % 100000 is 40000, giving a close near 5814.29. High is close + 2.5 and
// low is close − 3.25, so every generated candle is finite, positive and has high above low.
StoredCandle candle(int64_t time_ms, double close = 0.0)
{
    if (close == 0.0)
        close = 100.0 + static_cast<double>(time_ms % 100'000) / 7.0;
    return StoredCandle{time_ms, close - 1.0, close + 2.5, close - 3.25, close, 1000.0 + close};
}

// Candles at kT0 + i minutes for i in [first, first + count).
std::vector<StoredCandle> run(int first, int count, double close = 0.0)
{
    // The loop index is multiplied by the int64_t kMinute, so i × kMinute is computed in 64 bits.
    std::vector<StoredCandle> out;
    for (int i = first; i < first + count; ++i)
        out.push_back(candle(kT0 + i * kMinute, close));
    return out;
}

// Reduces candles to their times, so order, duplicates and trimming can be compared as plain
// vectors.
std::vector<int64_t> times(const std::vector<StoredCandle>& cs)
{
    std::vector<int64_t> out;
    for (const auto& c : cs)
        out.push_back(c.time_ms);
    return out;
}

// Doubles are compared exactly, because a save-and-load round trip must restore them bit for bit.
bool same(const StoredCandle& a, const StoredCandle& b)
{
    return a.time_ms == b.time_ms && a.open == b.open && a.high == b.high && a.low == b.low && a.close == b.close &&
           a.volume == b.volume;
}

// std::equal is only reached after the sizes match, so it never reads past the end of b.
bool same(const std::vector<StoredCandle>& a, const std::vector<StoredCandle>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& x, auto& y) { return same(x, y); });
}

// Builds "prism.bin" bytes by hand, field by field, little-endian.
class FileBytes {
public:
    // The header is 16 bytes: 4 magic bytes, a u16 version, u16 padding, then the i64 save time.
    // Exactly 4 bytes are copied from `magic`, with no terminator.
    FileBytes& header(const char magic[4] = "MSRP", uint16_t version = 2, int64_t saved_ms = 123456789)
    {
        bytes_.append(magic, 4);
        u16(version);
        u16(0);
        i64(saved_ms);
        return *this;
    }
    // `symbol` is written into the 24-byte field as given (pass 24 bytes for a field without a NUL).
    FileBytes& block(const std::string& symbol, uint16_t minutes, uint32_t count, int64_t last_ms,
                     const std::vector<StoredCandle>& candles)
    {
        // The block header is 24 + 2 + 2 + 4 + 8 = 40 bytes, and each candle is 6 × 8 = 48 bytes.
        // `count` is written apart from candles.size(), so a block can claim more records than it
        // holds.
        std::string field(24, '\0');
        std::memcpy(field.data(), symbol.data(), std::min<size_t>(symbol.size(), 24));
        bytes_ += field;
        u16(minutes);
        u16(0);
        u32(count);
        i64(last_ms);
        for (const auto& c : candles) {
            i64(c.time_ms);
            f64(c.open);
            f64(c.high);
            f64(c.low);
            f64(c.close);
            f64(c.volume);
        }
        return *this;
    }
    FileBytes& raw(const std::string& s)
    {
        bytes_ += s;
        return *this;
    }
    const std::string& str() const { return bytes_; }

private:
    // Writes the n low bytes of v, least significant first.
    void le(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void u16(uint16_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void i64(int64_t v) { le(static_cast<uint64_t>(v), 8); }
    // memcpy copies the double's bit pattern unchanged into the integer that is then written
    // little-endian.
    void f64(double v)
    {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        le(u, 8);
    }

    std::string bytes_;
};

} // namespace

// ---- prism.bin ------------------------------------------------------------------------

TEST(PrismStoreFile, RoundTripIsByteIdenticalApartFromSaveTime)
{
    // Four blocks are saved: SOLUSDT has no candles and gets no block. The 25-character symbol is
    // stored as its first 23 characters.
    TempDir tmp;
    const std::string path = tmp.file("prism.bin");
    PrismStore store;
    store.put_history("BTCUSDT", Timeframe::Min1, run(0, 600));
    store.put_history("BTCUSDT", Timeframe::Day1, run(0, 3));
    store.put_history("ETHUSDT", Timeframe::Hour4, run(10, 45));
    store.put_history("ABCDEFGHIJKLMNOPQRSTUVWXY", Timeframe::Min15, run(0, 2)); // 25 characters
    store.put_history("SOLUSDT", Timeframe::Min5, {});                           // no block
    ASSERT_TRUE(store.save(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    const std::string first = tmp.read("prism.bin");
    // 16 header bytes + 4 blocks × 40 + 650 candles × 48 = 31,376 bytes.
    ASSERT_EQ(first.size(), 16u + 4 * 40 + (600 + 3 + 45 + 2) * 48u);
    // The first 8 bytes are the magic, version 2 and zero padding. Bytes 8 to 15 hold the save
    // time, which the re-save comparison below skips.
    EXPECT_EQ(first.substr(0, 8), std::string("MSRP\x02\x00\x00\x00", 8));

    PrismStore loaded;
    ASSERT_TRUE(loaded.load(path));
    for (auto [sym, tf] : {std::pair{"BTCUSDT", Timeframe::Min1}, {"BTCUSDT", Timeframe::Day1},
                           {"ETHUSDT", Timeframe::Hour4}}) {
        EXPECT_TRUE(same(loaded.get(sym, tf), store.get(sym, tf))) << sym;
        EXPECT_EQ(loaded.last_close_ms(sym, tf), store.last_close_ms(sym, tf)) << sym;
    }
    EXPECT_EQ(loaded.get("ABCDEFGHIJKLMNOPQRSTUVWXY", Timeframe::Min15).size(), 0u);
    // The over-long symbol reloads under its first 23 characters and cannot be found under the
    // full name.
    EXPECT_TRUE(same(loaded.get("ABCDEFGHIJKLMNOPQRSTUVW", Timeframe::Min15), run(0, 2)));
    auto symbols = loaded.stored_symbols();
    std::sort(symbols.begin(), symbols.end());
    EXPECT_EQ(symbols, (std::vector<std::string>{"ABCDEFGHIJKLMNOPQRSTUVW", "BTCUSDT", "ETHUSDT"}));

    // Saving the loaded store again must reproduce every byte after the 16-byte header.
    ASSERT_TRUE(loaded.save(path));
    const std::string second = tmp.read("prism.bin");
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(second.substr(0, 8), first.substr(0, 8));
    EXPECT_EQ(second.substr(16), first.substr(16));
}

// A block with no candles writes nothing, so only the 16-byte header is saved. Loading that file
// returns false without any message.
TEST(PrismStoreFile, EmptyStoreSavesHeaderOnly)
{
    TempDir tmp;
    PrismStore store;
    store.put_history("BTCUSDT", Timeframe::Min1, {});
    ASSERT_TRUE(store.save(tmp.file("prism.bin")));
    EXPECT_EQ(tmp.read("prism.bin").size(), 16u);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PrismStore().load(tmp.file("prism.bin")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PrismStoreFile, ReadsHandWrittenFileAsWritten)
{
    // Unsorted candles with a duplicate time, a last time that disagrees with them,
    // 800 candles in one block and a key written twice: all taken as they stand.
    const std::vector<StoredCandle> unsorted = {candle(kT0 + 2 * kMinute), candle(kT0), candle(kT0, 5.0)};
    const auto big = run(0, 800);
    const auto first_copy = run(0, 3);
    const auto second_copy = run(100, 2);
    TempDir tmp;
    tmp.write("prism.bin", FileBytes()
                               .header()
                               .block("BTCUSDT", 1, 3, 42, unsorted)
                               .block("ETHUSDT", 60, 800, big.back().time_ms, big)
                               .block("BNBUSDT", 120, 3, 7, first_copy)
                               .block("BNBUSDT", 5, 2, 9, second_copy)
                               .str());
    PrismStore store;
    // Loading merges into the store instead of clearing it: XRPUSDT, absent from the file, is
    // still there afterwards.
    store.put_history("XRPUSDT", Timeframe::Min1, run(0, 1)); // not in the file: stays
    ASSERT_TRUE(store.load(tmp.file("prism.bin")));

    EXPECT_TRUE(same(store.get("BTCUSDT", Timeframe::Min1), unsorted));
    EXPECT_EQ(store.last_close_ms("BTCUSDT", Timeframe::Min1), 42);
    EXPECT_EQ(store.get("ETHUSDT", Timeframe::Hour1).size(), 800u);
    // 120 minutes is not a known timeframe and reads as Min5. The second BNBUSDT block is also
    // Min5, and being later in the file, it replaces the first, including its last time 9.
    EXPECT_TRUE(same(store.get("BNBUSDT", Timeframe::Min5), second_copy)); // 120 reads as 5, later copy wins
    EXPECT_EQ(store.last_close_ms("BNBUSDT", Timeframe::Min5), 9);
    EXPECT_EQ(store.get("XRPUSDT", Timeframe::Min1).size(), 1u);
    EXPECT_TRUE(store.is_warm("ETHUSDT", Timeframe::Hour1));
    EXPECT_FALSE(store.is_warm("BTCUSDT", Timeframe::Min1));

    // The first merge or live bar brings a loaded block back to the limit.
    store.append_candle("ETHUSDT", Timeframe::Hour1, candle(big.back().time_ms + kMinute));
    store.flush_pending();
    const auto eth = store.get("ETHUSDT", Timeframe::Hour1);
    ASSERT_EQ(eth.size(), 600u);
    EXPECT_EQ(eth.back().time_ms, big.back().time_ms + kMinute);
    EXPECT_EQ(eth.front().time_ms, big[201].time_ms);
}

TEST(PrismStoreFile, DamagedFiles)
{
    const auto good = run(0, 3);
    const std::string header = FileBytes().header().str();
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
        std::string message;                  // expected standard error, exactly
        std::vector<std::string> symbols;     // symbols present afterwards
    };
    // Each case gives raw file bytes, the expected load result, the exact standard error text and
    // the symbols left afterwards. A truncated second block keeps the first and still loads; a
    // count of 0xFFFFFFFF is reported as truncated and nothing is kept; an empty-symbol block is
    // skipped but its records are stepped over. The 39 trailing bytes are one short of a block
    // header and are ignored.
    const Case cases[] = {
        {"shorter than a header", std::string("MSRP\x02\x00", 6), false, "", {}},
        {"header only", header, false, "", {}},
        {"bad magic", FileBytes().header("PRSM").block("BTCUSDT", 1, 3, 1, good).str(), false,
         "[PrismStore] Incompatible file (version 2, need 2) \xE2\x80\x94 will rebuild from REST\n", {}},
        {"version 3", FileBytes().header("MSRP", 3).block("BTCUSDT", 1, 3, 1, good).str(), false,
         "[PrismStore] Incompatible file (version 3, need 2) \xE2\x80\x94 will rebuild from REST\n", {}},
        {"truncated block keeps earlier blocks",
         FileBytes().header().block("BTCUSDT", 1, 3, 1, good).block("ETHUSDT", 1, 3, 1, good).str().substr(
             0, 16 + 40 + 3 * 48 + 40 + 2 * 48 + 10),
         true, "[PrismStore] Truncated block for ETHUSDT \xE2\x80\x94 stopping\n", {"BTCUSDT"}},
        {"huge count", FileBytes().header().block("BTCUSDT", 1, 0xFFFFFFFFu, 1, good).str(), false,
         "[PrismStore] Truncated block for BTCUSDT \xE2\x80\x94 stopping\n", {}},
        {"empty symbol is skipped",
         FileBytes().header().block("", 1, 3, 1, good).block("ETHUSDT", 1, 3, 1, good).str(), true, "",
         {"ETHUSDT"}},
        {"only an empty symbol", FileBytes().header().block("", 1, 3, 1, good).str(), false, "", {}},
        {"unknown timeframe reads as 5 minutes", FileBytes().header().block("BTCUSDT", 120, 3, 1, good).str(), true,
         "", {"BTCUSDT"}},
        {"trailing bytes are ignored",
         FileBytes().header().block("BTCUSDT", 1, 3, 1, good).raw(std::string(39, '\x7f')).str(), true, "",
         {"BTCUSDT"}},
        {"symbol field without a terminating zero",
         FileBytes().header().block("ABCDEFGHIJKLMNOPQRSTUVWX", 1, 3, 1, good).str(), true, "",
         {"ABCDEFGHIJKLMNOPQRSTUVWX"}},
    };
    // Each case gets its own directory and a fresh store, so no case sees another's file or
    // blocks.
    for (const Case& c : cases) {
        TempDir tmp;
        tmp.write("prism.bin", c.bytes);
        PrismStore store;
        testing::internal::CaptureStderr();
        const bool loaded = store.load(tmp.file("prism.bin"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
        EXPECT_EQ(loaded, c.loads) << c.name;
        auto symbols = store.stored_symbols();
        std::sort(symbols.begin(), symbols.end());
        EXPECT_EQ(symbols, c.symbols) << c.name;
    }
    // A record dated in the future (one period past now is still tolerated) and
    // records the candle gate refuses are dropped and counted; the block's last
    // time comes from what is kept, so live bars extend it again.
    {
        // With now at kT0 + 10 minutes, a record at now + 2 minutes is kept and one at now + 3
        // minutes is dropped. Together with the infinite close, high below low, zero prices and
        // 1e308 prices, that makes the 5 dropped records reported.
        const int64_t now = kT0 + 10 * kMinute;
        const StoredCandle future = candle(now + 3 * kMinute);
        const StoredCandle tolerated = candle(now + 2 * kMinute);
        const double inf = std::numeric_limits<double>::infinity();
        const std::vector<StoredCandle> damaged = {
            good[0], good[1], good[2], tolerated, future,
            StoredCandle{kT0 + 3 * kMinute, 1, 2, 0.5, inf, 1},       // non-finite
            StoredCandle{kT0 + 4 * kMinute, 1, 0.5, 2, 1, 1},         // high < low
            StoredCandle{kT0 + 5 * kMinute, 0, 0, 0, 0, 0},           // zero prices
            StoredCandle{kT0 + 6 * kMinute, 1e308, 1e308, 1e308, 1e308, 1}, // extreme
        };
        TempDir dir;
        dir.write("prism.bin", FileBytes().header().block("BTCUSDT", 1, 9, future.time_ms, damaged).str());
        PrismStore store;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(store.load(dir.file("prism.bin"), now));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[PrismStore] Dropped 5 damaged records\n");
        EXPECT_TRUE(same(store.get("BTCUSDT", Timeframe::Min1), {good[0], good[1], good[2], tolerated}));
        // The header claimed future.time_ms, but last_close_ms comes from the newest kept record,
        // `tolerated`.
        EXPECT_EQ(store.last_close_ms("BTCUSDT", Timeframe::Min1), tolerated.time_ms);
        // now + 3 minutes is newer than the recomputed last time, so the live bar extends the
        // block.
        store.append_candle("BTCUSDT", Timeframe::Min1, candle(now + 3 * kMinute));
        store.flush_pending();
        EXPECT_EQ(store.last_close_ms("BTCUSDT", Timeframe::Min1), now + 3 * kMinute);
    }

    // The unknown timeframe lands on the 5-minute block.
    TempDir tmp;
    tmp.write("prism.bin", FileBytes().header().block("BTCUSDT", 120, 3, 1, good).str());
    PrismStore store;
    ASSERT_TRUE(store.load(tmp.file("prism.bin")));
    EXPECT_TRUE(same(store.get("BTCUSDT", Timeframe::Min5), good));
}

TEST(PrismStoreFile, MissingFileLoadsNothingSilently)
{
    TempDir tmp;
    PrismStore store;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.load(tmp.file("prism.bin")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    // Passing the directory itself as the path must be refused with a message, not read.
    EXPECT_FALSE(store.load(tmp.dir())); // a folder is not a file: said, and not read
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be read (a folder is in its place)"),
              std::string::npos);
}

TEST(PrismStoreFile, FailedSaveKeepsOldFile)
{
    TempDir tmp;
    const std::string path = tmp.file("prism.bin");
    PrismStore store;
    store.put_history("BTCUSDT", Timeframe::Min1, run(0, 10));
    ASSERT_TRUE(store.save(path));
    const std::string old_bytes = tmp.read("prism.bin");
    store.put_history("ETHUSDT", Timeframe::Min1, run(0, 10));

    // A directory at the temporary name makes the temporary file impossible to create. The old
    // file stays byte-identical, and the unsaved ETHUSDT data stays in memory.
    std::filesystem::create_directory(path + ".tmp"); // the temporary file cannot be created
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.save(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[PrismStore] Cannot open ", 0), 0u);
    EXPECT_EQ(tmp.read("prism.bin"), old_bytes);
    EXPECT_EQ(store.get("ETHUSDT", Timeframe::Min1).size(), 10u);
    std::filesystem::remove(path + ".tmp");

    // A target that cannot be replaced: the rename fails and the temporary file goes.
    TempDir other;
    const std::string folder = other.file("prism.bin");
    // The target is a non-empty directory, so the final rename fails, and the temporary file must
    // be removed afterwards.
    std::filesystem::create_directories(folder + "/inside");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.save(folder));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[PrismStore] Cannot write ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder + ".tmp"));
}

// A link planted at the temporary name is replaced, never written through.
TEST(PrismStoreFile, SaveNeverFollowsALinkAtTheTemporaryName)
{
    // A symlink at prism.bin.tmp points at "outside". The save must replace the link rather than
    // write through it: "outside" stays unchanged and prism.bin ends up a regular file that loads
    // 10 candles.
    TempDir tmp;
    const std::string path = tmp.file("prism.bin");
    tmp.write("outside", "precious");
    std::filesystem::create_symlink(tmp.file("outside"), path + ".tmp");
    PrismStore store;
    store.put_history("BTCUSDT", Timeframe::Min1, run(0, 10));
    ASSERT_TRUE(store.save(path));
    EXPECT_EQ(tmp.read("outside"), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    PrismStore back;
    ASSERT_TRUE(back.load(path));
    EXPECT_EQ(back.get("BTCUSDT", Timeframe::Min1).size(), 10u);
}

// A FIFO in place of the file is not waited on.
TEST(PrismStoreFile, AFifoIsSaidAndNotRead)
{
    TempDir tmp;
    const std::string path = tmp.file("prism.bin");
    // A FIFO at the path would block an ordinary read; load must return false with a message
    // instead of waiting.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    PrismStore store;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.load(path));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be read (a FIFO is in its place)"),
              std::string::npos);
}

// ---- merging and live bars ------------------------------------------------------------

TEST(PrismStoreMerge, MergeAndTrim)
{
    // When expect_times is empty, only the count, sort order, uniqueness and last_ms are checked.
    struct Case {
        const char* name;
        std::vector<StoredCandle> stored;
        std::vector<StoredCandle> batch;
        std::vector<int64_t> expect_times; // empty: only the checks below
        size_t expect_count;
    };
    auto t = [](int i) { return kT0 + i * kMinute; };
    // Traces: 10 stored plus 700 new gives 710 distinct times, and 600 are kept. 0–599 merged with
    // 300–799 gives 800 distinct times, and 200–799 are kept. 100–699 merged with 0–49 gives 650,
    // and trimming the oldest 50 removes the whole batch.
    const Case cases[] = {
        {"into an empty block", {}, {candle(t(2)), candle(t(0)), candle(t(1))}, {t(0), t(1), t(2)}, 3},
        {"overlap adds new times once",
         run(0, 3),
         {candle(t(4)), candle(t(2)), candle(t(3))},
         {t(0), t(1), t(2), t(3), t(4)},
         5},
        {"duplicates inside the batch", {}, {candle(t(1)), candle(t(1)), candle(t(0))}, {t(0), t(1)}, 2},
        {"all times known changes nothing", run(0, 5), run(1, 3), {t(0), t(1), t(2), t(3), t(4)}, 5},
        {"700 newer keep the newest 600", run(0, 10), run(10, 700), {}, 600},
        {"500 into a full block", run(0, 600), run(300, 500), {}, 600},
        {"older batch into a full block is trimmed away", run(100, 600), run(0, 50), {}, 600},
        {"unsorted stored block is sorted", {candle(t(3)), candle(t(1)), candle(t(1))}, {candle(t(2))},
         {t(1), t(2), t(3)}, 3},
    };
    for (const Case& c : cases) {
        // last_ms starts as the stored back time, even for the unsorted block. The check at the
        // end of the loop requires merge_and_trim to reset it to the newest kept time.
        CandleBlock block{"BTCUSDT", Timeframe::Min1, c.stored.empty() ? 0 : c.stored.back().time_ms, c.stored};
        PrismStore::merge_and_trim(block, c.batch);
        const auto got = times(block.candles);
        if (!c.expect_times.empty()) {
            EXPECT_EQ(got, c.expect_times) << c.name;
        }
        EXPECT_EQ(got.size(), c.expect_count) << c.name;
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << c.name;
        EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << c.name;
        EXPECT_EQ(block.last_ms, got.empty() ? 0 : got.back()) << c.name;
    }

    // The newest 600 of 710 distinct times survive.
    CandleBlock block{"BTCUSDT", Timeframe::Min1, 0, run(0, 10)};
    // 710 distinct times minus 600 kept drops the oldest 110, leaving t(110) through t(709).
    PrismStore::merge_and_trim(block, run(10, 700));
    EXPECT_EQ(block.candles.front().time_ms, t(110));
    EXPECT_EQ(block.last_ms, t(709));
}

// In merge_and_trim, a batch candle with an already stored time replaces the stored one: only
// index 1 takes close 20.
TEST(PrismStoreMerge, IncomingCandleWinsForAKnownTime)
{
    CandleBlock block{"BTCUSDT", Timeframe::Min1, 0, run(0, 3, 10.0)};
    PrismStore::merge_and_trim(block, run(1, 1, 20.0));
    ASSERT_EQ(block.candles.size(), 3u);
    EXPECT_EQ(block.candles[0].close, 10.0);
    EXPECT_EQ(block.candles[1].close, 20.0);
    EXPECT_EQ(block.candles[2].close, 10.0);
}

TEST(PrismStoreMerge, RefusedCandlesNeverEnterABlock)
{
    PrismStore store;
    const auto good = run(0, 2);
    // The zero-price candle and the one with the smallest denormal prices are refused, so only the
    // two good candles are stored.
    store.put_history("BTCUSDT", Timeframe::Min1,
                      {good[0], StoredCandle{kT0 + 5 * kMinute, 0, 0, 0, 0, 0}, good[1],
                       StoredCandle{kT0 + 6 * kMinute, 4.9e-324, 4.9e-324, 4.9e-324, 4.9e-324, 1}});
    EXPECT_TRUE(same(store.get("BTCUSDT", Timeframe::Min1), good));
    // High below low and negative volume are both refused at append, so the flush leaves
    // last_close_ms at good[1].
    store.append_candle("BTCUSDT", Timeframe::Min1, StoredCandle{kT0 + 7 * kMinute, 10, 9, 11, 10, 1}); // high < low
    store.append_candle("BTCUSDT", Timeframe::Min1, StoredCandle{kT0 + 8 * kMinute, 10, 11, 9, 10, -1}); // volume < 0
    store.flush_pending();
    EXPECT_EQ(store.last_close_ms("BTCUSDT", Timeframe::Min1), good[1].time_ms);
    // A batch where every candle is refused creates no ETHUSDT block.
    store.put_history("ETHUSDT", Timeframe::Min1, {StoredCandle{kT0, -1, -1, -1, -1, 1}});
    EXPECT_TRUE(store.stored_symbols() == std::vector<std::string>{"BTCUSDT"}); // no block for nothing
}

TEST(PrismStoreMerge, PutHistory)
{
    PrismStore store;
    // Empty history creates no block, and last_close_ms reads 0 for a block that does not exist.
    store.put_history("BTCUSDT", Timeframe::Min5, {});
    EXPECT_TRUE(store.stored_symbols().empty());
    EXPECT_EQ(store.last_close_ms("BTCUSDT", Timeframe::Min5), 0);

    store.put_history("BTCUSDT", Timeframe::Min5, run(0, 700));
    EXPECT_EQ(store.get("BTCUSDT", Timeframe::Min5).size(), 600u);
    EXPECT_EQ(store.last_close_ms("BTCUSDT", Timeframe::Min5), kT0 + 699 * kMinute);

    // After the first put, times 100–699 are stored, so 600–649 are already known and nothing
    // changes. Min1 is a separate block and stays empty.
    store.put_history("BTCUSDT", Timeframe::Min5, run(600, 50)); // all times already stored
    EXPECT_EQ(store.get("BTCUSDT", Timeframe::Min5).size(), 600u);
    EXPECT_EQ(store.last_close_ms("BTCUSDT", Timeframe::Min5), kT0 + 699 * kMinute);
    EXPECT_TRUE(store.get("BTCUSDT", Timeframe::Min1).empty());
}

TEST(PrismStoreMerge, FlushPendingOnlyExtendsBlocks)
{
    PrismStore store;
    store.put_history("BTCUSDT", Timeframe::Min1, run(0, 5));
    const int64_t last = kT0 + 4 * kMinute;

    // Unlike merge_and_trim, pending live bars only extend a block: a bar at or before the current
    // last time is dropped, even if its close differs.
    store.append_candle("BTCUSDT", Timeframe::Min1, candle(last, 99.0));               // same time: dropped
    store.append_candle("BTCUSDT", Timeframe::Min1, candle(last - kMinute, 99.0));     // older: dropped
    store.append_candle("BTCUSDT", Timeframe::Min1, candle(last + 2 * kMinute));       // newest first
    // Pending bars are taken in arrival order. Once last + 2 minutes is accepted, last + 1 minute
    // is older than the new last time and is dropped.
    store.append_candle("BTCUSDT", Timeframe::Min1, candle(last + kMinute));           // then older: dropped
    store.append_candle("ETHUSDT", Timeframe::Hour1, candle(kT0));                      // new block
    EXPECT_EQ(store.get("BTCUSDT", Timeframe::Min1).size(), 5u); // nothing moves before the flush
    store.flush_pending();

    const auto btc = store.get("BTCUSDT", Timeframe::Min1);
    std::vector<int64_t> expected = times(run(0, 5));
    expected.push_back(last + 2 * kMinute);
    EXPECT_EQ(times(btc), expected);
    // The same-time bar with close 99 did not overwrite the stored candle at index 4.
    EXPECT_NE(btc[4].close, 99.0);
    EXPECT_EQ(store.last_close_ms("BTCUSDT", Timeframe::Min1), last + 2 * kMinute);
    EXPECT_EQ(store.last_close_ms("ETHUSDT", Timeframe::Hour1), kT0);

    // In arrival order, 650 live bars leave the newest 600.
    for (int i = 0; i < 650; ++i)
        store.append_candle("SOLUSDT", Timeframe::Min1, candle(kT0 + i * kMinute));
    // 650 increasing bars, 0 to 649, are flushed at once, and the oldest 50 are trimmed, so the
    // front is minute 50.
    store.flush_pending();
    const auto sol = store.get("SOLUSDT", Timeframe::Min1);
    ASSERT_EQ(sol.size(), 600u);
    EXPECT_EQ(sol.front().time_ms, kT0 + 50 * kMinute);
    EXPECT_TRUE(std::is_sorted(sol.begin(), sol.end(), [](auto& a, auto& b) { return a.time_ms < b.time_ms; }));

    store.flush_pending(); // nothing pending: no change
    EXPECT_EQ(store.get("SOLUSDT", Timeframe::Min1).size(), 600u);
}

// A request for more candles than stored returns all 120. A request for 2 returns minutes 118 and
// 119. Zero, another timeframe or an unknown symbol each return an empty result.
TEST(PrismStoreRead, GetLastN)
{
    PrismStore store;
    store.put_history("BTCUSDT", Timeframe::Min15, run(0, 120));
    EXPECT_TRUE(same(store.get_last_n("BTCUSDT", Timeframe::Min15, 300), run(0, 120)));
    EXPECT_TRUE(same(store.get_last_n("BTCUSDT", Timeframe::Min15, 2), run(118, 2)));
    EXPECT_TRUE(store.get_last_n("BTCUSDT", Timeframe::Min15, 0).empty());
    EXPECT_TRUE(store.get_last_n("BTCUSDT", Timeframe::Min5, 300).empty());
    EXPECT_TRUE(store.get_last_n("ETHUSDT", Timeframe::Min15, 300).empty());
}

TEST(PrismStoreRead, StoredSymbolsListsEachSymbolOnce)
{
    PrismStore store;
    // Each symbol has a block in every timeframe, yet stored_symbols must name each symbol only
    // once.
    for (Timeframe tf : kAllTimeframes) {
        store.put_history("BTCUSDT", tf, run(0, 1));
        store.put_history("ETHUSDT", tf, run(0, 1));
    }
    auto symbols = store.stored_symbols();
    std::sort(symbols.begin(), symbols.end());
    EXPECT_EQ(symbols, (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
}

// Bootstrap, chart-history, I/O and save threads share one store.
TEST(PrismStoreConcurrency, ReadersWritersAndSavesRunTogether)
{
    TempDir tmp;
    PrismStore store;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // put_history batches cover minutes i to i + 19 for i from 0 to 199, which is 219 distinct
    // times in all, under the 600 cap.
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i)
            store.put_history("BTCUSDT", Timeframe::Min1, run(i, 20));
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i)
            store.append_candle("ETHUSDT", Timeframe::Min5, candle(kT0 + i * kMinute));
    });
    // This loop flushes and saves repeatedly while the writer threads run, so saving is exercised
    // alongside changes to the store.
    threads.emplace_back([&] {
        while (!stop.load()) {
            store.flush_pending();
            store.save(tmp.file("prism.bin"));
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            auto last = store.get_last_n("BTCUSDT", Timeframe::Min1, 300);
            EXPECT_TRUE(std::is_sorted(last.begin(), last.end(),
                                       [](auto& a, auto& b) { return a.time_ms < b.time_ms; }));
            store.stored_symbols();
            store.last_close_ms("ETHUSDT", Timeframe::Min5);
        }
    });
    // The writers are joined before `stop` is set, so the saver and reader loops keep running for
    // the writers' whole lifetime.
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    threads[3].join();
    // Appends made after the saver's last flush are still pending, so this flush is needed before
    // counting ETHUSDT's 300 bars.
    store.flush_pending();
    EXPECT_EQ(store.get("BTCUSDT", Timeframe::Min1).size(), 219u);
    EXPECT_EQ(store.get("ETHUSDT", Timeframe::Min5).size(), 300u);
    PrismStore reloaded;
    ASSERT_TRUE(store.save(tmp.file("prism.bin")));
    ASSERT_TRUE(reloaded.load(tmp.file("prism.bin")));
    EXPECT_TRUE(same(reloaded.get("ETHUSDT", Timeframe::Min5), store.get("ETHUSDT", Timeframe::Min5)));
}
