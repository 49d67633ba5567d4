// ctest-libs: prism
// ctest-labels: asan
// The per-account parameter file: its exact bytes, the reading of damaged and
// short files, round trips, the merge of a second file, and what reaches the engine.
#include "prism/prism_config_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <sys/resource.h>
#include <unistd.h>

using namespace Prism;

namespace {

// Writes the low byte first, so le32(21) gives the bytes 0x15 0x00 0x00 0x00, and a negative value
// goes out as its two's-complement bit pattern.
std::string le32(int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = char((uint32_t(v) >> (8 * i)) & 0xff);
    return s;
}
// Writes the raw IEEE bit pattern low byte first. Because the bits are copied as they are, NaN,
// infinity and -9999.0 keep their exact bytes.
std::string le64(double v)
{
    const uint64_t u = std::bit_cast<uint64_t>(v);
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[i] = char((u >> (8 * i)) & 0xff);
    return s;
}
// The 8-byte header is four magic bytes and then a version field. The cases below show that a
// changed byte 0 or a version byte 4 of 2 is refused, while bytes 6 and 7 are not checked.
const std::string kHeader = std::string("FCRP") + std::string("\x01\x00\x00\x00", 4);

// The global block with every value unset, written field by field as the layout states.
std::string unset_global_block()
{
    std::string b;
    b += le32(-9999);            // ema_slow
    b += le64(-9999.0);          // k_atr
    b += le32(-9999);            // max_bars
    for (int i = 0; i < 8; ++i)  // body_min .. sentiment
        b += le64(-9999.0);
    b += le32(-9999);            // trend_tfs
    b += le64(-9999.0);          // trend_str
    b += le32(-9999);            // regime_hyst
    b += le64(-9999.0);          // mom_oh
    // The sizes add up to 4+8+4+64+4+8+4+8 = 104, and these 8 zero bytes pad the block to 112.
    // Header and global block together make the 120 bytes checked below.
    b += std::string(8, '\0');
    return b;
}

// One per-symbol entry is 96 bytes: a 24-byte name field padded with NUL, then ema_slow, k_atr,
// max_bars, six doubles and 8 zero bytes. Only ema_slow and k_atr can be given here; every other
// value is the unset mark.
std::string symbol_block(const std::string& name, int32_t ema_slow, double k_atr)
{
    std::string b = name;
    b.resize(24, '\0');
    b += le32(ema_slow);
    b += le64(k_atr);
    b += le32(-9999);
    for (int i = 0; i < 6; ++i)
        b += le64(-9999.0);
    b += std::string(8, '\0');
    return b;
}

TEST(PrismConfigStore, EmptyStoreIsHeaderAndUnsetGlobalBlock)
{
    const std::string bytes = PrismConfigStore().to_bytes();
    // With nothing set, the store still writes the header and the whole global block with every
    // value marked unset, and no symbol entries.
    ASSERT_EQ(bytes.size(), 120u);
    EXPECT_EQ(bytes, kHeader + unset_global_block());
}

TEST(PrismConfigStore, ExactBytesOfSetValuesAndASymbol)
{
    PrismConfigStore store;
    store.global.ema_slow = 21;
    store.global.mom_oh = 70.5;
    store.global.regime_hyst = 5;
    store.symbol("BTCUSDT").ema_slow = 30;
    store.symbol("BTCUSDT").k_atr = 1.25;
    const std::string bytes = store.to_bytes();
    ASSERT_EQ(bytes.size(), 120u + 96u);
    // Offsets inside the global block follow the layout above: ema_slow at 0, regime_hyst at 92
    // and mom_oh at 96, each counted from byte 8.
    EXPECT_EQ(bytes.substr(8, 4), le32(21));
    EXPECT_EQ(bytes.substr(8 + 92, 4), le32(5));
    EXPECT_EQ(bytes.substr(8 + 96, 8), le64(70.5));
    EXPECT_EQ(bytes.substr(120), symbol_block("BTCUSDT", 30, 1.25));
}

TEST(PrismConfigStore, RoundTripOfEveryValueThroughTheFile)
{
    TempDir dir;
    PrismConfigStore store;
    for (int i = 0; i < kParamCount; ++i)
        set_param(store.global, Param(i), param_is_integer(Param(i)) ? 3.0 + i : 0.125 * (i + 1));
    store.global.sentiment = -2.5;
    store.symbol("ETHUSDT").rsi_bull_low = 52.0;
    store.symbol("EMPTYUSDT"); // no value: still written, read back as an entry without values
    const std::string path = dir.file("a_prism_cfg.bin");
    ASSERT_TRUE(store.save(path));
    // save is expected to write a ".tmp" file and then move it onto the target, so no temporary
    // file is left behind after it succeeds.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    PrismConfigStore back;
    ASSERT_TRUE(back.load(path));
    EXPECT_EQ(back.global, store.global);
    EXPECT_EQ(back.per_symbol, store.per_symbol);
    ASSERT_TRUE(back.per_symbol.count("EMPTYUSDT"));
    EXPECT_FALSE(back.per_symbol.at("EMPTYUSDT").any_set());
}

TEST(PrismConfigStore, MinusNineThousandNineHundredNinetyNineReadsAsUnsetAndLongSymbolsAreCut)
{
    PrismConfigStore store;
    store.global.sentiment = -9999.0;
    // A 30-character name is cut to 23 characters, so byte 23 of the 24-byte name field stays NUL.
    store.symbol(std::string(30, 'X')).k_atr = 2.0;
    PrismConfigStore back;
    ASSERT_TRUE(back.from_bytes(store.to_bytes()));
    EXPECT_FALSE(back.global.sentiment.has_value());
    ASSERT_EQ(back.per_symbol.size(), 1u);
    EXPECT_EQ(back.per_symbol.begin()->first, std::string(23, 'X'));
    EXPECT_EQ(store.to_bytes()[120 + 23], '\0');
}

// Damaged and short files: what load returns and what the store holds afterwards.
TEST(PrismConfigStore, DamagedAndShortFiles)
{
    const std::string full = kHeader + unset_global_block() + symbol_block("BTCUSDT", 30, 1.5);
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        // global_read true means the global block was read, so the unset thr_trend in it replaced
        // the 40.0 set before.
        bool global_read;  // thr_trend of the earlier value replaced (by unset)
        bool btc_read;
    };
    std::string wrong_magic = full;
    wrong_magic[0] = 'X';
    std::string version_two = full;
    version_two[4] = 2;
    std::string other_bytes_six = full;
    other_bytes_six[6] = 7; // ignored
    const Case cases[] = {
        {"empty", "", false, false, false},
        {"7 bytes", kHeader.substr(0, 7), false, false, false},
        {"wrong magic", wrong_magic, false, false, false},
        {"version 2", version_two, false, false, false},
        {"header only", kHeader, true, false, false},
        {"103 bytes", full.substr(0, 103), true, false, false},
        {"104 bytes: one symbol block at offset 8", kHeader + symbol_block("BTCUSDT", 30, 1.5), true, false, true},
        {"119 bytes", kHeader + symbol_block("BTCUSDT", 30, 1.5) + std::string(15, 'z'), true, false, true},
        {"120 bytes", full.substr(0, 120), true, true, false},
        {"symbol block cut short", full.substr(0, 120 + 95), true, true, false},
        {"whole file", full, true, true, true},
        {"trailing bytes", full + "abc", true, true, true},
        {"bytes 6 and 7 ignored", other_bytes_six, true, true, true},
        {"empty symbol skipped", kHeader + unset_global_block() + symbol_block("", 30, 1.5), true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrismConfigStore store;
        // The store is given values before each load, to show what from_bytes replaces and what it
        // leaves alone.
        store.global.thr_trend = 40.0;
        store.symbol("ETHUSDT").rsi_os = 20.0;
        EXPECT_EQ(store.from_bytes(c.bytes), c.ok);
        EXPECT_EQ(store.global.thr_trend.has_value(), !c.global_read);
        EXPECT_EQ(store.per_symbol.count("BTCUSDT") == 1, c.btc_read);
        if (c.btc_read) {
            EXPECT_EQ(store.per_symbol.at("BTCUSDT").ema_slow, 30);
            EXPECT_EQ(store.per_symbol.at("BTCUSDT").k_atr, 1.5);
        }
        EXPECT_EQ(store.per_symbol.at("ETHUSDT").rsi_os, 20.0); // entries not in the file stay
    }
}

TEST(PrismConfigStore, MissingFileLeavesTheStoreAndASecondFileMergesUnlessCleared)
{
    TempDir dir;
    PrismConfigStore a;
    a.global.thr_trend = 40.0;
    a.symbol("BTCUSDT").ema_slow = 20;
    ASSERT_TRUE(a.save(dir.file("a")));
    // File b has no global block, so loading it after a keeps a's thr_trend and adds ETHUSDT next
    // to BTCUSDT.
    dir.write("b", kHeader + symbol_block("ETHUSDT", 60, 1.0)); // 104 bytes: no global block

    PrismConfigStore store;
    // A file that is missing makes load return false and leaves the store empty.
    EXPECT_FALSE(store.load(dir.file("missing")));
    ASSERT_TRUE(store.load(dir.file("a")));
    ASSERT_TRUE(store.load(dir.file("b")));
    EXPECT_EQ(store.global.thr_trend, 40.0);
    EXPECT_EQ(store.per_symbol.size(), 2u);

    // Binding to another account reads only that account's file.
    store.clear();
    // After clear, only b's contents are left: no global value and one symbol.
    ASSERT_TRUE(store.load(dir.file("b")));
    EXPECT_FALSE(store.global.thr_trend.has_value());
    EXPECT_EQ(store.per_symbol.size(), 1u);
}

TEST(PrismConfigStore, FailedSaveKeepsTheOldFile)
{
    TempDir dir;
    PrismConfigStore store;
    store.global.ema_slow = 10;
    // The parent folder does not exist, so save fails and no file is created.
    EXPECT_FALSE(store.save(dir.file("no_such_folder/x_prism_cfg.bin")));
    const std::string path = dir.file("x_prism_cfg.bin");
    ASSERT_TRUE(store.save(path));
    // The temporary name is taken by a folder: the write fails and the file stays as it was.
    std::filesystem::create_directory(path + ".tmp");
    store.global.ema_slow = 99;
    // The temporary file cannot be created, so save fails before the old file is touched, and
    // reading it back still gives 10.
    EXPECT_FALSE(store.save(path));
    PrismConfigStore back;
    ASSERT_TRUE(back.load(path));
    EXPECT_EQ(back.global.ema_slow, 10);
}

// Values from a damaged or hand-edited file never reach the engine.
TEST(PrismConfigStore, OnlyUsableValuesReachTheEngine)
{
    PrismConfigStore store;
    store.global.k_atr = std::numeric_limits<double>::quiet_NaN();
    // 0 is outside the range for ema_slow, just as NaN and infinity are for the doubles, so each
    // of these keeps the EngineConfig default.
    store.global.ema_slow = 0;
    store.global.thr_trend = 30.0;
    store.global.rsi_bull_low = 60.0; // per symbol only in the engine
    store.global.mom_scale = std::numeric_limits<double>::infinity();
    store.global.regime_hyst = 4;
    EngineConfig config;
    store.apply_global(config);
    EXPECT_EQ(config.k_atr, EngineConfig{}.k_atr);
    EXPECT_EQ(config.ema_slow, EngineConfig{}.ema_slow);
    EXPECT_EQ(config.mom_scale, EngineConfig{}.mom_scale);
    EXPECT_EQ(config.thr_trend, 30.0);
    EXPECT_EQ(config.regime_hyst, 4);

    SymbolConfigEdit& btc = store.symbol("BTCUSDT");
    btc.k_atr = -std::numeric_limits<double>::infinity();
    btc.max_bars = 3;
    btc.rsi_bull_low = 58.0;
    // to_symbol_config drops values out of range, such as -infinity, leaves the ones in range, and
    // never fills tf_thresholds.
    const SymbolConfig overrides = store.to_symbol_config("BTCUSDT");
    EXPECT_FALSE(overrides.k_atr.has_value());
    EXPECT_EQ(overrides.max_bars, 3);
    EXPECT_EQ(overrides.rsi_bull_low, 58.0);
    EXPECT_TRUE(overrides.tf_thresholds.empty());
    EXPECT_FALSE(store.to_symbol_config("ETHUSDT").ema_slow.has_value());
    EXPECT_EQ(store.per_symbol.count("ETHUSDT"), 0u); // asking does not create an entry
}

TEST(PrismConfigStore, EveryRangeRefusesTheUnsetMarkAndNonFiniteValues)
{
    for (int i = 0; i < kParamCount; ++i) {
        SCOPED_TRACE(i);
        // The unset mark -9999.0 lies outside every range, so a stored unset value can never be
        // taken as a real setting.
        EXPECT_FALSE(param_value_ok(Param(i), -9999.0));
        EXPECT_FALSE(param_value_ok(Param(i), std::nan("")));
        EXPECT_FALSE(param_value_ok(Param(i), std::numeric_limits<double>::infinity()));
        const ParamRange r = param_range(Param(i));
        // Both ends of each range are accepted.
        EXPECT_TRUE(param_value_ok(Param(i), r.min));
        EXPECT_TRUE(param_value_ok(Param(i), r.max));
    }
}

// A file longer than a global block and one entry per followable symbol is never
// read (a 2 GB file costs no memory): it is moved aside and reported, and the next
// save writes a fresh file beside the kept one.
TEST(PrismConfigStore, AFileLargerThanTheFormatHoldsIsSetAsideUnread)
{
    struct Case {
        const char* name;
        off_t size;
        bool read;
    };
    // truncate pads the file with zeros, which read as empty names. At exactly kMaxFileSize the
    // load therefore succeeds with thr_trend 33 and no symbols.
    const Case cases[] = {
        {"largest the format holds", off_t(PrismConfigStore::kMaxFileSize), true},
        {"one byte more", off_t(PrismConfigStore::kMaxFileSize + 1), false},
        {"sparse 2 GB", off_t(2) << 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("big_prism_cfg.bin");
        std::string start = kHeader + unset_global_block();
        // thr_trend is the second of the eight doubles that start at block offset 16, so it sits
        // at byte 8 + 24.
        start.replace(8 + 24, 8, le64(33.0)); // thr_trend
        dir.write("big_prism_cfg.bin", start);
        // off_t(2) << 30 is 2147483648 bytes. The size is set without writing the data, so the
        // file is sparse.
        ASSERT_EQ(::truncate(path.c_str(), c.size), 0);

        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        PrismConfigStore store;
        std::string problem;
        EXPECT_EQ(store.load(path, &problem), c.read);
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is counted in KiB here, so the limit is 64 MiB, far below 2 GB.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB"; // nothing near the file's size
        if (c.read) {
            EXPECT_EQ(store.global.thr_trend, 33.0);
            EXPECT_TRUE(problem.empty());
            continue;
        }
        EXPECT_FALSE(store.global.thr_trend.has_value());
        EXPECT_NE(problem.find("damaged"), std::string::npos) << problem;
        // A file that is too large is renamed to a name containing ".damaged-" and keeps its full
        // size. It is not deleted, and it is the only entry left in the folder.
        EXPECT_FALSE(std::filesystem::exists(path));
        int kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().filename().string().find("big_prism_cfg.bin.damaged-"), std::string::npos);
            EXPECT_EQ(entry.file_size(), uint64_t(c.size));
            ++kept;
        }
        EXPECT_EQ(kept, 1);
        store.global.ema_slow = 20;
        ASSERT_TRUE(store.save(path));
        // The store now has no symbols, so the fresh file is just the header and the global block.
        EXPECT_EQ(std::filesystem::file_size(path), PrismConfigStore::kHeaderSize + PrismConfigStore::kGlobalBlockSize);
    }
}

TEST(PrismConfigStore, SaveRefusesMoreSymbolsThanTheFileHoldsAndSaysWhy)
{
    TempDir dir;
    const std::string path = dir.file("x_prism_cfg.bin");
    PrismConfigStore store;
    for (size_t i = 0; i < PrismConfigStore::kMaxSymbolEntries; ++i)
        store.symbol("S" + std::to_string(i)).k_atr = 1.5;
    std::string problem;
    ASSERT_TRUE(store.save(path, &problem));
    EXPECT_EQ(std::filesystem::file_size(path), PrismConfigStore::kMaxFileSize);
    PrismConfigStore back;
    ASSERT_TRUE(back.load(path));
    EXPECT_EQ(back.per_symbol.size(), PrismConfigStore::kMaxSymbolEntries);

    store.symbol("ONEMORE").k_atr = 1.5;
    EXPECT_FALSE(store.save(path, &problem));
    // The refusal comes before anything is written, so the file at the path keeps its earlier
    // size.
    EXPECT_NE(problem.find("256"), std::string::npos) << problem;
    EXPECT_EQ(std::filesystem::file_size(path), PrismConfigStore::kMaxFileSize); // old file kept

    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    store.per_symbol.erase("ONEMORE");
    // With the count back at the limit, the failure can only come from the path being a folder,
    // and the message is expected to say so.
    EXPECT_FALSE(store.save(path, &problem));
    EXPECT_NE(problem.find("directory"), std::string::npos) << problem;
}

TEST(PrismConfigStore, EngineParamsCarryTheGlobalRsiBullLowToEverySymbol)
{
    PrismConfigStore store;
    store.global.thr_trend = 30.0;
    store.global.rsi_bull_low = 60.0;
    store.symbol("BTCUSDT").k_atr = 1.4;
    store.symbol("ETHUSDT").rsi_bull_low = 58.0;
    EngineConfig base;
    base.workers = 3;
    // engine_params keeps the fields of base that the store does not set, such as workers, and
    // applies the global values on top.
    const EngineParams params = store.engine_params(base);
    EXPECT_EQ(params.config.thr_trend, 30.0);
    EXPECT_EQ(params.config.workers, 3);
    EXPECT_EQ(params.for_symbol("BTCUSDT").k_atr, 1.4);
    EXPECT_EQ(params.for_symbol("BTCUSDT").rsi_bull_low, 60.0);
    EXPECT_EQ(params.for_symbol("ETHUSDT").rsi_bull_low, 58.0);
    // A symbol with no entry still gets the global rsi_bull_low, but a value it would only have as
    // its own override, such as k_atr, stays unset.
    EXPECT_EQ(params.for_symbol("SOLUSDT").rsi_bull_low, 60.0);
    EXPECT_FALSE(params.for_symbol("SOLUSDT").k_atr.has_value());
}

} // namespace
