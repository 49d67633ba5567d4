#pragma once
// The data and decisions of the "PRISM SETTINGS" window, without any drawing:
// the parameter table, the text buffers of the GLOBAL row and of one row per
// watch-list symbol, the parsing and checking of typed values, APPLY and RESET,
// the binding to an account's parameter file and the hand-over of the saved
// values to the running engine. UI thread only; rows are made only for symbols
// that are looked at, so a long watch list costs little.
#include "prism/prism_config_store.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace PrismSettings {

struct ParamInfo {
    Prism::Param param;
    const char* label;
    const char* id;           // input field identifier, "##ema_slow"
    const char* initial_text; // a row's text before anything is filled in
    double fallback;          // a text that does not begin with a number; a symbol's unset value
    double shown;             // what a GLOBAL field shows while the global value is unset
    const char* help;
};
// In buffer order (Prism::Param order).
extern const std::array<ParamInfo, Prism::kParamCount> kParams;

struct Section {
    const char* title;
    std::vector<Prism::Param> params;
    bool global_only;
};
// In drawing order.
const std::vector<Section>& sections();

inline constexpr int kBufferSize = 16; // at most 15 characters

// A stored value that its field could not show exactly (too long, or its text
// would read back as another value).
struct CutValue {
    std::string full;  // the value's exact text
    std::string shown; // what the field was filled with
};

struct AccordionRowState {
    bool open = false;
    std::array<std::array<char, kBufferSize>, Prism::kParamCount> buffers = initial_buffers();
    bool dirty = false; // a field was edited since this row's last APPLY or RESET
    // Per field; a field is refused while it still holds the cut text, so the cut
    // text is never stored in place of the value.
    std::array<std::optional<CutValue>, Prism::kParamCount> cut{};

    static std::array<std::array<char, kBufferSize>, Prism::kParamCount> initial_buffers();
};

// A field's text as the value it stands for. An empty field gives the fall-back; a text
// that is not a plain decimal (NumberText::read_plain), a fraction for an integer
// parameter, or a value outside the parameter's range is refused (nothing).
std::optional<double> parse_field(Prism::Param p, const char* text);

// "%d" for integers; for reals the shortest plain decimal that reads back as the value
// ("45", "1.1", and a stored 1.23456 is never cut to 1.235; never an exponent, which
// the field would refuse).
std::string format_value(Prism::Param p, double value);

// The data directory + account + "_prism_cfg.bin"; "" when the name is not a safe
// file-name part (such an account is shown but its parameters are not stored).
std::string config_path(const std::string& data_dir, const std::string& account);

// Where saved parameters go; every member may be empty (no engine).
struct EngineLink {
    std::function<Prism::EngineConfig()> base_config; // what the engine was started with
    // Takes everything the engine runs with; the receiver hands it to the symbols
    // the engine follows and to those it follows later, off the UI thread.
    std::function<void(Prism::EngineParams)> apply;
};

class Model {
public:
    Prism::PrismConfigStore cfg;
    std::string cfg_path;
    std::vector<std::string> symbols;
    AccordionRowState global_row;
    std::unordered_map<std::string, AccordionRowState> rows;
    EngineLink engine;
    // Why the bound file was not read (it was damaged and is kept aside); empty when it was.
    std::string file_problem;
    // Why the last change could not be saved; empty after a successful save.
    std::string save_problem;

    // Binds to the account's file: the store is emptied and filled from the file
    // only, the buffers are refilled, and the saved values reach the engine.
    void bind(const std::string& data_dir, const std::string& account, const std::vector<std::string>& list);
    // Shows exactly the listed symbols (their rows are made when first looked at);
    // the engine already holds every saved override.
    void set_symbols(const std::vector<std::string>& list);

    void load_global_to_buffers();
    void load_symbol_to_buffers(const std::string& symbol);
    AccordionRowState& row(const std::string& symbol);

    // Why field i of the row is refused (not a plain decimal, out of range, or still the
    // cut text of a stored value); nothing when it is not.
    std::optional<std::string> field_problem(const AccordionRowState& r, int i) const;
    // False when a field of the row is refused: nothing is stored or applied then.
    bool row_fields_ok(const AccordionRowState& r, int count) const;
    bool apply_global();
    bool apply_symbol(const std::string& symbol);
    void reset_global();
    void reset_symbol(const std::string& symbol);

    bool global_has_values() const;
    bool symbol_has_values(const std::string& symbol) const { return cfg.has_values(symbol); }

    // Everything the engine takes from the store: the engine-wide values over the
    // base configuration and every symbol's overrides.
    void push_all_to_engine() const;

private:
    // False when the change could not be saved (save_problem says why): it then
    // holds for this session only and the row stays modified, so APPLY can retry.
    bool save();
    void fill_field(AccordionRowState& r, int i, double value);
    // Why the bound file is never written ("" when it may be): it cannot be read, or it
    // is damaged and could not be moved aside.
    std::string no_save_reason_;
    // Symbol rows without unapplied edits show the new global values.
    void refill_clean_symbol_rows();
    // The value a symbol parameter is compared with: the global value when set, else the fall-back.
    double symbol_reference(Prism::Param p) const;
};

} // namespace PrismSettings
