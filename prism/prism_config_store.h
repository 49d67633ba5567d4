#pragma once
// The signal-engine parameters a user has set for one account: optional
// engine-wide values and optional values per symbol, each unset unless the user
// gave it, and their file (account name + "_prism_cfg.bin"):
//
//   offset 0    "FCRP", uint16 version 1, uint16 0
//   offset 8    GlobalCfgBlock, 112 bytes
//   offset 120  SymCfgBlock, 96 bytes each, one per symbol entry
//
// Little-endian, packed without gaps; an unset value is written as -9999 (int32)
// or -9999.0 (double), and -9999 reads back as unset. UI thread only.
#include "prism/prism_types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace Prism {

// The fifteen parameters in file and window order; the first nine also exist per symbol.
enum class Param : int {
    EmaSlow, KAtr, MaxBars, BodyMin, ThrTrend, ThrRange, RsiOb, RsiOs, RsiBullLow,
    MomScale, Sentiment, TrendTfs, TrendStr, RegimeHyst, MomOh,
};
inline constexpr int kParamCount = 15;
inline constexpr int kSymbolParamCount = 9;

inline constexpr bool param_is_integer(Param p) {
    return p == Param::EmaSlow || p == Param::MaxBars || p == Param::TrendTfs || p == Param::RegimeHyst;
}

// The values the engine can run with. A value outside them (or not finite) is
// refused where it is typed and never handed to the engine, whatever a file holds.
// Every range excludes -9999, the file's mark for an unset value.
struct ParamRange {
    double min;
    double max;
};
ParamRange param_range(Param p);
bool param_value_ok(Param p, double value);

struct GlobalConfigEdit {
    std::optional<int32_t> ema_slow;
    std::optional<double> k_atr;
    std::optional<int32_t> max_bars;
    std::optional<double> body_min;
    std::optional<double> thr_trend;
    std::optional<double> thr_range;
    std::optional<double> rsi_ob;
    std::optional<double> rsi_os;
    std::optional<double> rsi_bull_low;
    std::optional<double> mom_scale;
    std::optional<double> sentiment;
    std::optional<int32_t> trend_tfs;
    std::optional<double> trend_str;
    std::optional<int32_t> regime_hyst;
    std::optional<double> mom_oh;

    bool operator==(const GlobalConfigEdit&) const = default;
};

struct SymbolConfigEdit {
    std::optional<int32_t> ema_slow;
    std::optional<double> k_atr;
    std::optional<int32_t> max_bars;
    std::optional<double> body_min;
    std::optional<double> thr_trend;
    std::optional<double> thr_range;
    std::optional<double> rsi_ob;
    std::optional<double> rsi_os;
    std::optional<double> rsi_bull_low;

    bool any_set() const;
    bool operator==(const SymbolConfigEdit&) const = default;
};

// Generic access by Param, so the window can walk the parameters in a loop.
// Integers are returned and taken as doubles (the setter truncates toward zero).
std::optional<double> get_param(const GlobalConfigEdit& edit, Param p);
void set_param(GlobalConfigEdit& edit, Param p, std::optional<double> value);
std::optional<double> get_param(const SymbolConfigEdit& edit, Param p);  // p among the first nine
void set_param(SymbolConfigEdit& edit, Param p, std::optional<double> value);

// The two blocks of the file as plain records (-9999 standing for unset).
struct GlobalCfgBlock {
    int32_t ema_slow = -9999;
    double k_atr = -9999.0;
    int32_t max_bars = -9999;
    double body_min = -9999.0;
    double thr_trend = -9999.0;
    double thr_range = -9999.0;
    double rsi_ob = -9999.0;
    double rsi_os = -9999.0;
    double rsi_bull_low = -9999.0;
    double mom_scale = -9999.0;
    double sentiment = -9999.0;
    int32_t trend_tfs = -9999;
    double trend_str = -9999.0;
    int32_t regime_hyst = -9999;
    double mom_oh = -9999.0;
};

struct SymCfgBlock {
    std::array<char, 24> symbol{};  // NUL-padded, byte 23 always 0
    int32_t ema_slow = -9999;
    double k_atr = -9999.0;
    int32_t max_bars = -9999;
    double body_min = -9999.0;
    double thr_trend = -9999.0;
    double thr_range = -9999.0;
    double rsi_ob = -9999.0;
    double rsi_os = -9999.0;
    double rsi_bull_low = -9999.0;
};

// What the engine runs with from the stored values: the engine-wide values over a
// base configuration, and each symbol's overrides. A symbol without an entry takes
// `fallback`, which carries the global rsi_bull_low (the engine has it per symbol only).
struct EngineParams {
    EngineConfig config;
    SymbolConfig fallback;
    std::unordered_map<std::string, SymbolConfig> per_symbol;

    const SymbolConfig& for_symbol(const std::string& symbol) const;
};

class PrismConfigStore {
public:
    static constexpr char kMagic[4] = {'F', 'C', 'R', 'P'};
    static constexpr uint16_t kVersion = 1;
    static constexpr size_t kHeaderSize = 8;
    static constexpr size_t kGlobalBlockSize = 112;
    static constexpr size_t kSymbolBlockSize = 96;
    static constexpr size_t kSymbolChars = 23;  // longest symbol written
    // One entry per symbol the engine can follow (PrismBridge::kMaxFollowed): a file
    // longer than that many entries was not written by this store and is not read.
    static constexpr size_t kMaxSymbolEntries = 256;
    static constexpr size_t kMaxFileSize = kHeaderSize + kGlobalBlockSize + kSymbolBlockSize * kMaxSymbolEntries;

    GlobalConfigEdit global;
    std::unordered_map<std::string, SymbolConfigEdit> per_symbol;

    // Reads the file over what the store holds (call clear() first to read only
    // the file). False, store unchanged, when the file cannot be read or its
    // header is not "FCRP" version 1. A file of 104 to 119 bytes has no global
    // block: one symbol block is read from offset 8.
    // A damaged file (a bad header, or longer than kMaxFileSize: never read at all)
    // is moved aside to "<path>.damaged-<UTC time>", so the next save cannot write
    // over it; `problem` then says so (it stays empty for a missing file).
    bool load(const std::string& path, std::string* problem = nullptr);
    // Writes the whole store atomically (temporary file, fsync, rename). False,
    // old file kept, when any step fails or the store holds more than
    // kMaxSymbolEntries symbols; `problem` then gives the reason.
    bool save(const std::string& path, std::string* problem = nullptr) const;

    // The file's bytes, and their reading (what load and save use).
    std::string to_bytes() const;
    bool from_bytes(const std::string& bytes);

    void clear();

    // The symbol's entry, inserted with every value unset when missing.
    SymbolConfigEdit& symbol(const std::string& name);
    bool has_values(const std::string& name) const;

    // The overrides the engine takes for the symbol: its set values that the
    // engine can run with (both maps empty; all unset without an entry).
    SymbolConfig to_symbol_config(const std::string& name) const;
    // Writes the set global values the engine can run with into `config`
    // (rsi_bull_low exists only per symbol and is left out).
    void apply_global(EngineConfig& config) const;
    // Everything the engine takes from the store, over `base`.
    EngineParams engine_params(const EngineConfig& base) const;

    static GlobalCfgBlock to_pod(const GlobalConfigEdit& edit);
    static SymCfgBlock to_pod(const std::string& symbol, const SymbolConfigEdit& edit);
    static GlobalConfigEdit from_pod(const GlobalCfgBlock& block);
    static SymbolConfigEdit from_pod(const SymCfgBlock& block);
};

} // namespace Prism
