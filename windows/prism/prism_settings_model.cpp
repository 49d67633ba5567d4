/*
 * Holds the settings screen's model. It keeps one account's stored config, the text buffers of a
 * global row and of lazily created per-symbol rows, and the messages about bad fields and failed
 * saves. Values flow from the config into buffers through fill_field. They flow back through
 * parse_field when a row is applied, then to the engine through push_all_to_engine and to disk
 * through save. bind must run first for each account, since it sets the file path and the reason
 * why saving is refused. A symbol row inherits global values unless its own differ, so changing
 * the global row refills the symbol rows the user is not editing.
 */
#include "windows/prism/prism_settings_model.h"

#include "core/accounts.h"
#include "core/atomic_file.h"
#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace PrismSettings {

using Prism::Param;

// info() indexes this array by the Param's integer value, so entries must stay in Param order.
// Symbol rows use only the first kSymbolParamCount entries.
const std::array<ParamInfo, Prism::kParamCount> kParams = {{
    {Param::EmaSlow, "EMA slow period", "##ema_slow", "50", 50, 50,
     "Period of the slow EMA used to build the channel band:\nchannel = EMA_slow \u00b1 k_atr \u00d7 ATR14\n"
     "Smaller = faster channel, more signals."},
    {Param::KAtr, "k_atr (channel width)", "##k_atr", "1.1", 1.1, 1.1,
     "Channel half-width in ATR units.\nLarger = wider band, requires stronger breakout = fewer, higher-quality "
     "signals.\nRange: 0.8 \u2013 2.0"},
    {Param::MaxBars, "Max signal bars", "##max_bars", "2", 2, 2,
     "How many candles the breakout signal stays active (bars_ago \u2264 N).\nAfter this M7 check#1 fails.\n"
     "1 = breakout candle only."},
    {Param::BodyMin, "Body min ratio", "##body_min", "0.35", 0.35, 0.35,
     "Min candle body ratio |close-open|/(high-low).\nBelow this = doji/wick candle, M7 check#6 fails.\n"
     "Lower = accept wicks."},
    {Param::ThrTrend, "Min score TRENDING", "##thr_trend", "45.0", 45, 45,
     "Minimum aggregated_score to pass M7 when regime=TRENDING.\nDefault: 45. Typical live scores: 28\u201340.\n"
     "Lower = more signals, less filtering."},
    {Param::ThrRange, "Min score RANGING", "##thr_range", "50.0", 50, 50,
     "Minimum aggregated_score to pass M7 when regime=RANGING.\nDefault: 50. Usually set 5 points above trending "
     "threshold."},
    {Param::RsiOb, "RSI overbought", "##rsi_ob", "75.0", 75, 75,
     "RSI above this = overheated LONG; M7 check#5 fails.\nAlso affects M3 state: RSI > this \u2192 state +0.5 "
     "(not +1)."},
    {Param::RsiOs, "RSI oversold", "##rsi_os", "25.0", 25, 25, "RSI below this = overheated SHORT; M7 check#5 fails."},
    {Param::RsiBullLow, "RSI bullish zone low", "##rsi_bull_low", "55.0", 55, 55,
     "Lower boundary of bullish RSI zone. RSI [this..overbought] \u2192 state +1.0.\nRSI < 45 \u2192 state -1.0."},
    {Param::MomScale, "Momentum scale", "##mom_scale", "0.14", 0.14, 0.14,
     "Coefficient for momentum contribution:\naggregated += momentum_score \u00d7 this.\nVerified constant 0.14 "
     "from real data."},
    {Param::Sentiment, "Sentiment adjustment", "##sentiment", "-1.0", -1.0, -1.0,
     "Constant negative bias applied to every signal:\npre_clip += this (negative).\nDefault: -1.0. More negative "
     "= harder to pass."},
    {Param::TrendTfs, "Trending min TFs", "##trend_tfs", "3", 3, 3,
     "How many TFs from {1m,5m,15m,30m,1h,4h} need ADX>20\nto declare TRENDING regime.\nDefault: 3. Lower = "
     "TRENDING declared more easily."},
    {Param::TrendStr, "Trend strength thresh", "##trend_str", "0.2", 0.2, 0.2,
     "Second condition for TRENDING: weighted ADX avg > this.\nDefault: 0.2."},
    {Param::RegimeHyst, "Regime hysteresis bars", "##regime_hyst", "3", 3, 3,
     "Consecutive bars new regime must persist before switching.\nPrevents regime flickering. Default: 3."},
    {Param::MomOh, "Momentum overheat", "##mom_oh", "80.0", 80, 80,
     "M7 check#5: momentum_score must be below this.\nDefault: 80. Blocks entries during extended impulse."},
}};

const std::vector<Section>& sections()
{
    static const std::vector<Section> list = {
        {"Channel (M1)", {Param::EmaSlow, Param::KAtr, Param::MaxBars, Param::BodyMin}, false},
        {"Score Thresholds (M7 check#3)", {Param::ThrTrend, Param::ThrRange}, false},
        {"RSI Zones (M3 + M7 check#5)", {Param::RsiOb, Param::RsiOs, Param::RsiBullLow}, false},
        {"Scoring (M5) \u2014 Global only", {Param::MomScale, Param::Sentiment, Param::MomOh}, true},
        {"Regime Detection (M4) \u2014 Global only", {Param::TrendTfs, Param::TrendStr, Param::RegimeHyst}, true},
    };
    return list;
}

namespace {

const ParamInfo& info(Param p) { return kParams[static_cast<int>(p)]; }

// The shortest text that reads back as the value, in fixed or exponent form: for
// saying which stored value a field cannot show.
std::string exact_text(double value)
{
    char buf[64];
    // std::to_chars without a format gives the shortest text that reads back exactly. On error the
    // result is the empty string.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, ec == std::errc() ? end : buf);
}

void fill(std::array<char, kBufferSize>& buffer, const std::string& text)
{
    // snprintf cuts text that is too long and always terminates the buffer; fill_field detects
    // that cut.
    std::snprintf(buffer.data(), buffer.size(), "%s", text.c_str());
}

} // namespace

std::array<std::array<char, kBufferSize>, Prism::kParamCount> AccordionRowState::initial_buffers()
{
    std::array<std::array<char, kBufferSize>, Prism::kParamCount> out{};
    for (int i = 0; i < Prism::kParamCount; ++i)
        fill(out[i], kParams[i].initial_text);
    return out;
}

std::optional<double> parse_field(Param p, const char* text)
{
    const NumberText::PlainReading read = NumberText::read_plain(text);
    // An empty field counts as the parameter's fallback, so applying it stores that value rather
    // than clearing it.
    if (read.state == NumberText::PlainReading::Empty)
        return info(p).fallback;
    if (read.state == NumberText::PlainReading::NotPlain)
        return std::nullopt;
    // Whole-number parameters reject 2.5 here instead of truncating it.
    if (Prism::param_is_integer(p) && read.value != std::floor(read.value))
        return std::nullopt;
    if (!Prism::param_value_ok(p, read.value))
        return std::nullopt;
    return read.value;
}

std::string format_value(Param p, double value)
{
    if (Prism::param_is_integer(p)) {
        char buf[32];
        // The value is cast to int for display; fill_field then reports it as cut if the text does
        // not read back equal.
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
        return buf;
    }
    return NumberText::plain(value);
}

std::string config_path(const std::string& data_dir, const std::string& account)
{
    // An empty path is the signal that save() and bind() use to refuse writing.
    if (!IsSafeAccountName(account))
        return {};
    // data_dir is joined as is, with no separator added.
    return data_dir + account + "_prism_cfg.bin";
}

// ---- Model --------------------------------------------------------------------

void Model::bind(const std::string& data_dir, const std::string& account, const std::vector<std::string>& list)
{
    // Another account's values must never be saved into this account's file.
    cfg.clear();
    file_problem.clear();
    save_problem.clear();
    cfg_path = config_path(data_dir, account);
    if (!cfg_path.empty())
        cfg.load(cfg_path, &file_problem);
    // A file that cannot be read, or a damaged one that could not be moved aside, is
    // never written over.
    no_save_reason_.clear();
    std::error_code ec;
    // The probe runs before anything could be written, so an existing unreadable file keeps its
    // content.
    if (const AtomicFile::ReadOutcome there = AtomicFile::probe(cfg_path); !cfg_path.empty() && there.unreadable())
        no_save_reason_ = "the file " + AtomicFile::cannot_read_text(there);
    else if (!file_problem.empty() && std::filesystem::exists(cfg_path, ec))
        no_save_reason_ = "the damaged file could not be moved aside";
    // Dirty flags drop because the buffers are refilled from the new account below; edits from the
    // previous account do not survive.
    global_row.dirty = false;
    for (auto& [symbol, r] : rows)
        r.dirty = false;
    load_global_to_buffers();
    for (auto& [symbol, r] : rows)
        load_symbol_to_buffers(symbol);
    symbols = list;
    // The engine receives the new account's values even when nothing is applied.
    push_all_to_engine();
}

void Model::set_symbols(const std::vector<std::string>& list)
{
    if (list != symbols)
        symbols = list;
}

AccordionRowState& Model::row(const std::string& symbol)
{
    // try_emplace only fills a new row, so an existing row keeps its unapplied edits.
    auto [it, inserted] = rows.try_emplace(symbol);
    if (inserted)
        load_symbol_to_buffers(symbol);
    return it->second;
}

void Model::fill_field(AccordionRowState& r, int i, double value)
{
    const Param p = kParams[i].param;
    const std::string text = format_value(p, value);
    fill(r.buffers[i], text);
    const char* shown = r.buffers[i].data();
    // Both tests are needed: a fitting text can still round to a different value. For example, a
    // value with more digits than the plain formatter shows reads back unequal.
    const bool fits = text.size() < kBufferSize;
    const NumberText::PlainReading read = NumberText::read_plain(shown);
    // The cut record keeps the truncated text, so field_problem warns only until the user changes
    // the field.
    const bool reads_back = read.state == NumberText::PlainReading::Number && read.value == value;
    if (fits && reads_back)
        r.cut[i].reset();
    else
        r.cut[i] = CutValue{exact_text(value), shown};
}

void Model::load_global_to_buffers()
{
    for (int i = 0; i < Prism::kParamCount; ++i)
        fill_field(global_row, i, Prism::get_param(cfg.global, kParams[i].param).value_or(kParams[i].shown));
}

void Model::load_symbol_to_buffers(const std::string& symbol)
{
    AccordionRowState& r = rows[symbol];
    const auto it = cfg.per_symbol.find(symbol);
    for (int i = 0; i < Prism::kSymbolParamCount; ++i) {
        const Param p = kParams[i].param;
        std::optional<double> value;
        if (it != cfg.per_symbol.end())
            value = Prism::get_param(it->second, p);
        // A symbol value comes from its own entry, else from the global config, else from the
        // fallback.
        if (!value)
            value = Prism::get_param(cfg.global, p);
        fill_field(r, i, value.value_or(kParams[i].fallback));
    }
}

std::optional<std::string> Model::field_problem(const AccordionRowState& r, int i) const
{
    const char* text = r.buffers[i].data();
    // This check comes first because a cut text may still parse as a valid but different number.
    if (r.cut[i] && r.cut[i]->shown == text)
        return "The stored value " + r.cut[i]->full + " does not fit this field: type a new value";
    if (NumberText::read_plain(text).state == NumberText::PlainReading::NotPlain)
        return NumberText::not_plain_reason(text);
    // The text is plain here, so a failed parse means a fractional whole-number parameter or a
    // value out of range.
    if (!parse_field(kParams[i].param, text)) {
        const Prism::ParamRange range = Prism::param_range(kParams[i].param);
        char line[96];
        std::snprintf(line, sizeof line, "Not applied: %s from %g to %g",
                      Prism::param_is_integer(kParams[i].param) ? "a whole number" : "allowed", range.min,
                      range.max);
        return std::string(line);
    }
    return std::nullopt;
}

bool Model::row_fields_ok(const AccordionRowState& r, int count) const
{
    for (int i = 0; i < count; ++i)
        if (field_problem(r, i))
            return false;
    return true;
}

double Model::symbol_reference(Param p) const
{
    return Prism::get_param(cfg.global, p).value_or(info(p).fallback);
}

bool Model::apply_global()
{
    // Every field is checked before any is written, so a bad field leaves the config untouched.
    if (!row_fields_ok(global_row, Prism::kParamCount))
        return false;
    for (int i = 0; i < Prism::kParamCount; ++i)
        Prism::set_param(cfg.global, kParams[i].param, parse_field(kParams[i].param, global_row.buffers[i].data()));
    push_all_to_engine();
    // A failed save keeps the row dirty while the engine already runs with the new values.
    global_row.dirty = !save();
    // Clean symbol rows inherit from the global values, so they are redrawn; dirty ones keep their
    // edits.
    refill_clean_symbol_rows();
    return true;
}

bool Model::apply_symbol(const std::string& symbol)
{
    AccordionRowState& r = row(symbol);
    if (!row_fields_ok(r, Prism::kSymbolParamCount))
        return false;
    Prism::SymbolConfigEdit entry;
    for (int i = 0; i < Prism::kSymbolParamCount; ++i) {
        const Param p = kParams[i].param;
        // row_fields_ok has just checked these fields, so parse_field yields a value here.
        const double value = *parse_field(p, r.buffers[i].data());
        const double reference = symbol_reference(p);
        // Only values that differ from the global one, or from the fallback, are stored. Integers
        // compare as int32; others use a 1e-9 tolerance.
        const bool differs =
            Prism::param_is_integer(p) ? static_cast<int32_t>(value) != static_cast<int32_t>(reference)
                                       : std::fabs(value - reference) > 1e-9;
        Prism::set_param(entry, p, differs ? std::optional<double>(value) : std::nullopt);
    }
    const bool is_new = !cfg.per_symbol.count(symbol);
    // The cap applies only when adding a new symbol that has own values. Updating or clearing an
    // existing one is always allowed.
    if (entry.any_set() && is_new && cfg.per_symbol.size() >= Prism::PrismConfigStore::kMaxSymbolEntries) {
        // The file holds one entry per symbol the engine can follow, no more.
        save_problem = "Not applied: at most " + std::to_string(Prism::PrismConfigStore::kMaxSymbolEntries) +
                       " symbols can have their own values (RESET one first)";
        return false;
    }
    if (entry.any_set())
        cfg.symbol(symbol) = entry;
    else
        cfg.per_symbol.erase(symbol);
    push_all_to_engine();
    r.dirty = !save();
    return true;
}

void Model::reset_global()
{
    cfg.global = Prism::GlobalConfigEdit{};
    push_all_to_engine();
    load_global_to_buffers();
    global_row.dirty = false;
    // A failed save is reported only through save_problem, which save() sets.
    save();
    refill_clean_symbol_rows();
}

void Model::reset_symbol(const std::string& symbol)
{
    cfg.per_symbol.erase(symbol);
    push_all_to_engine();
    load_symbol_to_buffers(symbol);
    // operator[] creates the row if the symbol had none, so a reset leaves a clean row behind.
    rows[symbol].dirty = false;
    save();
}

bool Model::global_has_values() const { return cfg.global != Prism::GlobalConfigEdit{}; }

void Model::push_all_to_engine() const
{
    // With no apply callback this does nothing. Without base_config a default EngineConfig is the
    // base.
    if (engine.apply)
        engine.apply(cfg.engine_params(engine.base_config ? engine.base_config() : Prism::EngineConfig{}));
}

bool Model::save()
{
    // A missing path takes precedence; otherwise a stored refusal from bind() blocks the write
    // before cfg.save is tried.
    std::string reason = cfg_path.empty() ? "the account's name cannot be part of a file name" : no_save_reason_;
    if (!cfg_path.empty() && no_save_reason_.empty() && cfg.save(cfg_path, &reason)) {
        save_problem.clear();
        return true;
    }
    save_problem = "Applied to this session only: the values could not be saved (" + reason + ")";
    return false;
}

void Model::refill_clean_symbol_rows()
{
    for (auto& [symbol, r] : rows)
        if (!r.dirty)
            load_symbol_to_buffers(symbol);
}

} // namespace PrismSettings
