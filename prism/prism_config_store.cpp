/*
 * Keeps a user's optional signal-engine parameters, engine-wide and per symbol, as optional
 * fields, and moves them to and from a fixed-layout little-endian file. Saving goes from the edit
 * structs to plain blocks (to_pod, with -9999 for unset) and then to bytes (write_global,
 * write_symbol). Reading runs the same path backwards through FieldReader, read_global,
 * read_symbol and from_pod. load reads the file up to a size cap and returns false for a damaged
 * or oversized file, which it first sets aside; save writes the whole store through AtomicFile.
 * get_param and set_param reach a field by Param, and to_symbol_config, apply_global and
 * engine_params pass on only set values that param_value_ok accepts.
 */
#include "prism/prism_config_store.h"

#include "core/atomic_file.h"
#include "core/damaged_file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace Prism {

namespace {

// These are the marks written for an unset value. A stored int32 -9999 or double -9999.0 always
// reads back as unset, so a real value equal to them cannot survive a save; every param_range
// excludes them.
constexpr int32_t kUnsetInt = -9999;
constexpr double kUnsetReal = -9999.0;

// ---- little-endian fields ------------------------------------------------------

void put_u16(std::string& out, uint16_t v) {
    // The low byte goes first, so kVersion 1 is written as the bytes 0x01, 0x00.
    out += char(v & 0xff);
    out += char(v >> 8);
}
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}
void put_u64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char((v >> (8 * i)) & 0xff);
}
// The cast keeps the two's-complement bits, so i32() gives back the same signed value, -9999
// included.
void put_i32(std::string& out, int32_t v) { put_u32(out, static_cast<uint32_t>(v)); }
// bit_cast writes the IEEE bits unchanged, so NaN and infinities survive a round trip; it is
// param_value_ok that keeps them from the engine.
void put_f64(std::string& out, double v) { put_u64(out, std::bit_cast<uint64_t>(v)); }
void put_zeros(std::string& out, size_t n) { out.append(n, '\0'); }

// Reads fields one after another from a block whose length was checked before.
class FieldReader {
public:
    // There are no bounds checks. Each call advances p_ by the field's width (8 for u64 and f64, 4
    // for i32, n for bytes), so fields must be read in file order.
    explicit FieldReader(const unsigned char* p) : p_(p) {}
    uint64_t u64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(p_[i]) << (8 * i);
        p_ += 8;
        return v;
    }
    int32_t i32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(p_[i]) << (8 * i);
        p_ += 4;
        return static_cast<int32_t>(v);
    }
    double f64() { return std::bit_cast<double>(u64()); }
    const unsigned char* bytes(size_t n) {
        const unsigned char* at = p_;
        p_ += n;
        return at;
    }

private:
    const unsigned char* p_;
};

// Converting an edit to a block turns unset into the -9999 mark.
int32_t pod(const std::optional<int32_t>& v) { return v ? *v : kUnsetInt; }
double pod(const std::optional<double>& v) { return v ? *v : kUnsetReal; }
// Converting a block to an edit treats only the exact mark as unset; any other stored value, in
// range or not, comes back as set and is filtered later by usable.
std::optional<int32_t> edit(int32_t v) { return v == kUnsetInt ? std::nullopt : std::optional<int32_t>(v); }
std::optional<double> edit(double v) { return v == kUnsetReal ? std::nullopt : std::optional<double>(v); }

// The nine fields shared by both blocks, in file order; F is called with each
// member pointer pair so the conversions are written once.
template <class Edit, class Block, class F>
void for_shared_fields(Edit& e, Block& b, F&& f) {
    // The edit is always the first argument, whether it is the source (to_pod) or the target
    // (from_pod); the lambdas order their parameters to match.
    f(e.ema_slow, b.ema_slow);
    f(e.k_atr, b.k_atr);
    f(e.max_bars, b.max_bars);
    f(e.body_min, b.body_min);
    f(e.thr_trend, b.thr_trend);
    f(e.thr_range, b.thr_range);
    f(e.rsi_ob, b.rsi_ob);
    f(e.rsi_os, b.rsi_os);
    f(e.rsi_bull_low, b.rsi_bull_low);
}

// The nine fields both blocks begin with (after the symbol), in file order.
template <class Block>
void write_shared(std::string& out, const Block& b) {
    put_i32(out, b.ema_slow);
    put_f64(out, b.k_atr);
    put_i32(out, b.max_bars);
    put_f64(out, b.body_min);
    put_f64(out, b.thr_trend);
    put_f64(out, b.thr_range);
    put_f64(out, b.rsi_ob);
    put_f64(out, b.rsi_os);
    put_f64(out, b.rsi_bull_low);
}

template <class Block>
void read_shared(FieldReader& in, Block& b) {
    b.ema_slow = in.i32();
    b.k_atr = in.f64();
    b.max_bars = in.i32();
    b.body_min = in.f64();
    b.thr_trend = in.f64();
    b.thr_range = in.f64();
    b.rsi_ob = in.f64();
    b.rsi_os = in.f64();
    b.rsi_bull_low = in.f64();
}

// The trailing eight zero bytes pad the 104 bytes of fields to kGlobalBlockSize (112); read_global
// never reads them.
void write_global(std::string& out, const GlobalCfgBlock& b) {
    write_shared(out, b);
    put_f64(out, b.mom_scale);
    put_f64(out, b.sentiment);
    put_i32(out, b.trend_tfs);
    put_f64(out, b.trend_str);
    put_i32(out, b.regime_hyst);
    put_f64(out, b.mom_oh);
    put_zeros(out, 8);
}

// Reads only the 104 bytes of fields; from_bytes advances by the full 112.
GlobalCfgBlock read_global(const unsigned char* p) {
    FieldReader in(p);
    GlobalCfgBlock b;
    read_shared(in, b);
    b.mom_scale = in.f64();
    b.sentiment = in.f64();
    b.trend_tfs = in.i32();
    b.trend_str = in.f64();
    b.regime_hyst = in.i32();
    b.mom_oh = in.f64();
    return b;
}

void write_symbol(std::string& out, const SymCfgBlock& b) {
    // The symbol array is written whole, all 24 bytes including its NUL padding; with 64 bytes of
    // shared fields and 8 of padding, that makes 96.
    out.append(b.symbol.data(), b.symbol.size());
    write_shared(out, b);
    put_zeros(out, 8);
}

SymCfgBlock read_symbol(const unsigned char* p) {
    FieldReader in(p);
    SymCfgBlock b;
    // Copies all 24 bytes; from_bytes finds the name's length with strnlen, so a field with no NUL
    // is bounded by the array size.
    std::memcpy(b.symbol.data(), in.bytes(b.symbol.size()), b.symbol.size());
    read_shared(in, b);
    return b;
}

// A set value the engine can run with, else nothing.
template <class T>
std::optional<T> usable(const std::optional<T>& v, Param p) {
    // The value is converted to double so integer and real fields share one range check. An unset
    // value and a set one outside its range both give nullopt.
    if (v && param_value_ok(p, static_cast<double>(*v))) return v;
    return std::nullopt;
}

} // namespace

// The bounds are inclusive. Integer parameters use the same double bounds, so TrendTfs accepts 0
// through 6.
ParamRange param_range(Param p) {
    switch (p) {
    case Param::EmaSlow: return {1, 1000};
    case Param::KAtr: return {0.01, 50};
    case Param::MaxBars: return {1, 500};
    case Param::BodyMin: return {0, 1};
    case Param::ThrTrend:
    case Param::ThrRange:
    case Param::RsiOb:
    case Param::RsiOs:
    case Param::RsiBullLow: return {0, 100};
    case Param::MomScale: return {-10, 10};
    case Param::Sentiment: return {-100, 100};
    case Param::TrendTfs: return {0, 6};
    case Param::TrendStr: return {0, 100};
    case Param::RegimeHyst: return {0, 1000};
    case Param::MomOh: return {0, 100};
    }
    // Only a Param value outside the enum reaches this line, and the range {0,0} lets only 0 pass.
    return {0, 0};
}

bool param_value_ok(Param p, double value) {
    const ParamRange r = param_range(p);
    // isfinite rejects NaN and both infinities before the comparisons. For example, KAtr 0.005
    // fails (below 0.01) and 50 passes.
    return std::isfinite(value) && value >= r.min && value <= r.max;
}

// True when any of the nine fields is set, whatever its value; ranges are not checked here.
bool SymbolConfigEdit::any_set() const {
    return ema_slow || k_atr || max_bars || body_min || thr_trend || thr_range || rsi_ob || rsi_os || rsi_bull_low;
}

// ---- access by Param -------------------------------------------------------------

namespace {

// The first switch covers the nine shared fields; the rest apply only when the edit has mom_scale,
// as GlobalConfigEdit does.
template <class Edit, class F>
void visit_param(Edit& e, Param p, F&& f) {
    switch (p) {
    case Param::EmaSlow: f(e.ema_slow); return;
    case Param::KAtr: f(e.k_atr); return;
    case Param::MaxBars: f(e.max_bars); return;
    case Param::BodyMin: f(e.body_min); return;
    case Param::ThrTrend: f(e.thr_trend); return;
    case Param::ThrRange: f(e.thr_range); return;
    case Param::RsiOb: f(e.rsi_ob); return;
    case Param::RsiOs: f(e.rsi_os); return;
    case Param::RsiBullLow: f(e.rsi_bull_low); return;
    default: break;
    }
    // For SymbolConfigEdit this block compiles away, so a global-only Param reaches no field:
    // get_param returns nullopt and set_param does nothing.
    if constexpr (requires { e.mom_scale; }) {
        switch (p) {
        case Param::MomScale: f(e.mom_scale); return;
        case Param::Sentiment: f(e.sentiment); return;
        case Param::TrendTfs: f(e.trend_tfs); return;
        case Param::TrendStr: f(e.trend_str); return;
        case Param::RegimeHyst: f(e.regime_hyst); return;
        case Param::MomOh: f(e.mom_oh); return;
        default: return;
        }
    }
}

struct Getter {
    std::optional<double>& out;
    template <class T>
    void operator()(const std::optional<T>& field) const {
        // Writes out only when the field is set, so an unset field leaves the caller's nullopt in
        // place.
        if (field) out = static_cast<double>(*field);
    }
};

struct Setter {
    std::optional<double> value;
    template <class T>
    void operator()(std::optional<T>& field) const {
        // A double set into an int32 field is cast, so 12.9 becomes 12 and -3.7 becomes -3; no
        // range check happens here, and nullopt clears the field.
        if (value)
            field = static_cast<T>(*value);
        else
            field.reset();
    }
};

} // namespace

std::optional<double> get_param(const GlobalConfigEdit& edit, Param p) {
    std::optional<double> out;
    visit_param(edit, p, Getter{out});
    return out;
}

void set_param(GlobalConfigEdit& edit, Param p, std::optional<double> value) { visit_param(edit, p, Setter{value}); }

std::optional<double> get_param(const SymbolConfigEdit& edit, Param p) {
    std::optional<double> out;
    visit_param(edit, p, Getter{out});
    return out;
}

void set_param(SymbolConfigEdit& edit, Param p, std::optional<double> value) { visit_param(edit, p, Setter{value}); }

// ---- blocks ------------------------------------------------------------------------

GlobalCfgBlock PrismConfigStore::to_pod(const GlobalConfigEdit& e) {
    GlobalCfgBlock b;
    for_shared_fields(e, b, [](const auto& from, auto& to) { to = pod(from); });
    b.mom_scale = pod(e.mom_scale);
    b.sentiment = pod(e.sentiment);
    b.trend_tfs = pod(e.trend_tfs);
    b.trend_str = pod(e.trend_str);
    b.regime_hyst = pod(e.regime_hyst);
    b.mom_oh = pod(e.mom_oh);
    return b;
}

SymCfgBlock PrismConfigStore::to_pod(const std::string& symbol, const SymbolConfigEdit& e) {
    SymCfgBlock b;
    // At most 23 bytes are copied into the zeroed array, so byte 23 stays 0. A 30-character name
    // is cut to its first 23 and reads back under that shorter name.
    std::memcpy(b.symbol.data(), symbol.data(), std::min(symbol.size(), kSymbolChars));
    for_shared_fields(e, b, [](const auto& from, auto& to) { to = pod(from); });
    return b;
}

GlobalConfigEdit PrismConfigStore::from_pod(const GlobalCfgBlock& b) {
    GlobalConfigEdit e;
    for_shared_fields(e, b, [](auto& to, const auto& from) { to = edit(from); });
    e.mom_scale = edit(b.mom_scale);
    e.sentiment = edit(b.sentiment);
    e.trend_tfs = edit(b.trend_tfs);
    e.trend_str = edit(b.trend_str);
    e.regime_hyst = edit(b.regime_hyst);
    e.mom_oh = edit(b.mom_oh);
    return e;
}

SymbolConfigEdit PrismConfigStore::from_pod(const SymCfgBlock& b) {
    SymbolConfigEdit e;
    for_shared_fields(e, b, [](auto& to, const auto& from) { to = edit(from); });
    return e;
}

// ---- file ----------------------------------------------------------------------------

std::string PrismConfigStore::to_bytes() const {
    std::string out;
    // This is the exact file size: for two symbols, 8 + 112 + 2 × 96 = 312 bytes, so the string
    // never reallocates.
    out.reserve(kHeaderSize + kGlobalBlockSize + kSymbolBlockSize * per_symbol.size());
    out.append(kMagic, sizeof kMagic);
    put_u16(out, kVersion);
    // Two reserved bytes complete the 8-byte header; from_bytes does not check them.
    put_u16(out, 0);
    write_global(out, to_pod(global));
    // Blocks follow the unordered_map's iteration order, which the format does not fix; from_bytes
    // keys entries by name.
    for (const auto& [name, values] : per_symbol) write_symbol(out, to_pod(name, values));
    return out;
}

bool PrismConfigStore::from_bytes(const std::string& bytes) {
    // Fewer than 8 bytes cannot hold magic and version, so this returns false with no message and
    // the store unchanged.
    if (bytes.size() < kHeaderSize) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // The version is the little-endian u16 at bytes 4 and 5, as put_u16 wrote it.
    const uint16_t version = static_cast<uint16_t>(p[4] | (p[5] << 8));
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0 || version != kVersion) {
        std::fputs("[PrismConfigStore] Invalid header \u2014 ignoring\n", stderr);
        return false;
    }
    size_t offset = kHeaderSize;
    // The global block is read only when all 112 bytes are present. Otherwise global keeps its
    // current values and the symbol loop starts at offset 8.
    if (bytes.size() >= kHeaderSize + kGlobalBlockSize) {
        global = from_pod(read_global(p + offset));
        offset += kGlobalBlockSize;
    }
    // Only whole 96-byte blocks are read; a trailing partial block is ignored without error.
    for (; offset + kSymbolBlockSize <= bytes.size(); offset += kSymbolBlockSize) {
        const SymCfgBlock block = read_symbol(p + offset);
        const std::string name(block.symbol.data(), strnlen(block.symbol.data(), block.symbol.size()));
        // A block with an empty name is skipped. Assignment overwrites, so a name that occurs
        // twice keeps its later block, and entries already in the store but absent from the file
        // stay.
        if (!name.empty()) per_symbol[name] = from_pod(block);
    }
    return true;
}

namespace {

void report(const std::string& path, const std::string& text) {
    std::fprintf(stderr, "zelkmar: %s: %s\n", path.c_str(), text.c_str());
}

// Sets the file aside and says so on standard error and in `problem`.
void set_aside(const std::string& path, const std::string& what, std::string* problem) {
    const std::string copy = DamagedFile::move_aside(path);  // unread: it may be huge
    // find_last_of returns npos for a path with no '/', and npos + 1 wraps to 0, so the whole name
    // is kept.
    const std::string kept = copy.substr(copy.find_last_of('/') + 1);  // it stays beside the file
    // An empty copy means the move failed, and the message then says the file could not be moved
    // aside.
    const std::string text = copy.empty()
                                 ? "The parameter file " + what + " and is not read (it could not be moved aside)."
                                 : "The parameter file " + what + ": not read, kept as " + kept + ".";
    report(path, text);
    if (problem) *problem = text;
}

// The whole file when it is a regular file of at most `limit` bytes.
enum class ReadOutcome { Read, Missing, Unreadable, TooLarge };
// why must be empty on entry, because a non-empty why after the read loop is what marks a failed
// read. size receives the fstat size even when the content is not read.
ReadOutcome read_bounded(const std::string& path, size_t limit, std::string& out, off_t& size, std::string& why) {
    const AtomicFile::Opened opened = AtomicFile::open_to_read(path);
    const int fd = opened.fd;
    if (fd < 0) {
        why = opened.outcome.reason;
        // The outcome tells an absent file from one that exists but cannot be opened; load reports
        // only the latter.
        return opened.outcome.unreadable() ? ReadOutcome::Unreadable : ReadOutcome::Missing;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return ReadOutcome::Unreadable;
    }
    size = st.st_size;
    // A file already over the limit is refused before any byte is read or any buffer is allocated.
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        ::close(fd);
        return ReadOutcome::TooLarge;
    }
    // One byte past the limit tells a file that grew since fstat.
    out.assign(limit + 1, '\0');
    size_t got = 0;
    // Reads until the buffer is full, end of file (n == 0) or an error; EINTR retries the same
    // read. For load the buffer is 24,697 bytes, one more than a full file of 256 symbol entries.
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::strerror(errno);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    // A read error wins over the size checks, even when some bytes were read.
    if (!why.empty()) return ReadOutcome::Unreadable;
    // got can exceed the limit only when the file grew after fstat.
    if (got > limit) return ReadOutcome::TooLarge;
    return ReadOutcome::Read;
}

} // namespace

bool PrismConfigStore::load(const std::string& path, std::string* problem) {
    std::string bytes;
    off_t size = 0;
    std::string why;
    switch (read_bounded(path, kMaxFileSize, bytes, size, why)) {
    // A missing file is not reported, and problem is left untouched.
    case ReadOutcome::Missing: return false;
    // An unreadable file is reported but left in place, not moved aside.
    case ReadOutcome::Unreadable: {
        const std::string text = "The parameter file cannot be read (" + why +
                                 "): its values are not used, and nothing is saved over it until it can be read.";
        report(path, text);
        if (problem) *problem = text;
        return false;
    }
    // For example, a 30,000-byte file against the 24,696-byte limit is set aside unread.
    case ReadOutcome::TooLarge:
        set_aside(path,
                  "is damaged (" + std::to_string(static_cast<long long>(size)) + " bytes, more than the " +
                      std::to_string(kMaxFileSize) + " its format holds)",
                  problem);
        return false;
    case ReadOutcome::Read: break;
    }
    // A zero-byte file returns false and stays in place without a problem message.
    if (bytes.empty()) return false;  // an empty file holds nothing to lose
    // from_bytes fails only on fewer than 8 bytes, a wrong magic or a wrong version; a 5-byte
    // file, for instance, is set aside as having no valid header.
    if (from_bytes(bytes)) return true;
    set_aside(path, "is damaged (no valid header)", problem);
    return false;
}

bool PrismConfigStore::save(const std::string& path, std::string* problem) const {
    std::string reason;
    // Entries inserted by symbol() count even when all their values are unset. The check comes
    // before to_bytes, so no file is touched.
    if (per_symbol.size() > kMaxSymbolEntries) {
        reason = "more than " + std::to_string(kMaxSymbolEntries) + " symbols have their own values";
    } else {
        // errno is cleared so that a failure which sets none reads as the generic reason, not an
        // earlier call's error.
        errno = 0;
        if (AtomicFile::write(path, to_bytes())) return true;
        reason = errno != 0 ? std::strerror(errno) : "the file could not be written";
    }
    std::fprintf(stderr, "[PrismConfigStore] Cannot write %s: %s\n", path.c_str(), reason.c_str());
    if (problem) *problem = reason;
    return false;
}

void PrismConfigStore::clear() {
    global = GlobalConfigEdit{};
    per_symbol.clear();
}

// operator[] inserts a default entry, which save then writes as a block of -9999 marks.
SymbolConfigEdit& PrismConfigStore::symbol(const std::string& name) { return per_symbol[name]; }

bool PrismConfigStore::has_values(const std::string& name) const {
    const auto it = per_symbol.find(name);
    // False both for a missing entry and for one whose nine values are all unset.
    return it != per_symbol.end() && it->second.any_set();
}

SymbolConfig PrismConfigStore::to_symbol_config(const std::string& name) const {
    SymbolConfig c;
    const auto it = per_symbol.find(name);
    if (it == per_symbol.end()) return c;
    const SymbolConfigEdit& e = it->second;
    // Each set value is checked against its range. For example, rsi_ob 150 is dropped and left
    // unset, so no override is given for it.
    c.ema_slow = usable(e.ema_slow, Param::EmaSlow);
    c.k_atr = usable(e.k_atr, Param::KAtr);
    c.max_bars = usable(e.max_bars, Param::MaxBars);
    c.body_min = usable(e.body_min, Param::BodyMin);
    c.thr_trend = usable(e.thr_trend, Param::ThrTrend);
    c.thr_range = usable(e.thr_range, Param::ThrRange);
    c.rsi_ob = usable(e.rsi_ob, Param::RsiOb);
    c.rsi_os = usable(e.rsi_os, Param::RsiOs);
    c.rsi_bull_low = usable(e.rsi_bull_low, Param::RsiBullLow);
    return c;
}

void PrismConfigStore::apply_global(EngineConfig& config) const {
    // Assigns only a value that usable accepts; an unset or out-of-range value leaves the base
    // config's field as it was.
    auto take = [](auto& field, const auto& value, Param p) {
        if (const auto v = usable(value, p)) field = *v;
    };
    take(config.ema_slow, global.ema_slow, Param::EmaSlow);
    take(config.k_atr, global.k_atr, Param::KAtr);
    take(config.max_bars, global.max_bars, Param::MaxBars);
    take(config.body_min, global.body_min, Param::BodyMin);
    take(config.thr_trend, global.thr_trend, Param::ThrTrend);
    take(config.thr_range, global.thr_range, Param::ThrRange);
    take(config.rsi_ob, global.rsi_ob, Param::RsiOb);
    take(config.rsi_os, global.rsi_os, Param::RsiOs);
    take(config.mom_scale, global.mom_scale, Param::MomScale);
    take(config.sentiment, global.sentiment, Param::Sentiment);
    take(config.trend_tfs, global.trend_tfs, Param::TrendTfs);
    take(config.trend_str, global.trend_str, Param::TrendStr);
    take(config.regime_hyst, global.regime_hyst, Param::RegimeHyst);
    take(config.mom_oh, global.mom_oh, Param::MomOh);
}

const SymbolConfig& EngineParams::for_symbol(const std::string& symbol) const {
    const auto it = per_symbol.find(symbol);
    // The reference points into this object's map, valid while the object lives and the entry is
    // not erased.
    return it == per_symbol.end() ? fallback : it->second;
}

EngineParams PrismConfigStore::engine_params(const EngineConfig& base) const {
    EngineParams params;
    params.config = base;
    apply_global(params.config);
    // The engine has rsi_bull_low per symbol only, so the global value goes into fallback and into
    // each entry lacking its own.
    params.fallback.rsi_bull_low = usable(global.rsi_bull_low, Param::RsiBullLow);
    for (const auto& [name, values] : per_symbol) {
        SymbolConfig c = to_symbol_config(name);
        // With a global value of 40, an entry without a usable rsi_bull_low (unset, or 150) gets
        // 40, while one with 55 keeps 55.
        if (!c.rsi_bull_low) c.rsi_bull_low = params.fallback.rsi_bull_low;
        params.per_symbol.emplace(name, std::move(c));
    }
    return params;
}

} // namespace Prism
