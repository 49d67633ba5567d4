#pragma once
// The JSON forms of blocks and strategies (the strategies file and the METADATA line).
// Objects come out with keys in byte order; text is dumped compact, UTF-8 unescaped,
// with invalid UTF-8 replaced instead of failing.
#include "strategy/strategies_salvage.h"
#include "strategy/strategy_model.h"

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

nlohmann::json block_to_json(const AlgoBlock& block);

// Compact dump that never throws on invalid UTF-8.
std::string dump_compact(const nlohmann::json& json);

// ---- Reading ---------------------------------------------------------------------------
// Readers never drop what they cannot read. A value of the wrong kind among the keys a
// strategy or block uses is kept as the file holds it (RefusedText::stored) and keeps
// the strategy from starting until mended; a block or strategy that is not an object,
// of a kind no editor has, or whose METADATA text does not read, is kept whole the same
// way (under kUnreadableKey). Values nothing uses are set to their defaults with a note.

// One block object. `pos` is multiplied by `scale`. A CMD block with "c_t" 2 (the
// older variable form) comes back as a VAR block. `notes` (may be null) receives what
// was set to a default.
AlgoBlock block_from_json(const nlohmann::json& json, float scale, std::vector<std::string>* notes = nullptr);

struct BlocksRead {
    std::vector<AlgoBlock> blocks; // every block, the unreadable ones kept whole
    bool complete = true;          // false: something was kept unreadable or reset
    std::vector<std::string> notes; // what was set to a default
};
// The blocks of the METADATA line, the last line of the script that starts with the
// marker. A script without one has no blocks (and is complete).
BlocksRead blocks_from_script(const std::string& script, float scale);

// ---- One strategy of the strategies JSON ----------------------------------------------------

// One element of the strategy list (strategies_from_json_text reads the list). Layout
// values are multiplied by `factor` when `rescale`. `older_form`: an element of the older
// form of the file (a bare list), from a writer that may have lacked keys added since:
// those missing take their defaults. `number` (from 1) names it in `notes`, which get
// what it set to a default or could not read back as the file held it.
AlgoWindow strategy_from_json(const nlohmann::json& element, float factor, bool rescale, bool older_form,
                              size_t number, std::vector<std::string>& notes);
// A list element kept as the file holds it (`text`, written back as it is): it shows as
// a locked strategy that does not start, for the reason `why`.
AlgoWindow kept_strategy(std::string text, const std::string& why, size_t number);
// Damage every save writes back as the file held it, as the bytes of the strategies text
// that hold it: per item, the forms those bytes may take (a copy of the file holds the
// item when it holds one of them).
using LastingDamage = std::vector<std::vector<std::string>>;

// The keys given more than once of a strategy's refused values (its own and its
// blocks'): each value as the strategies text holds it.
LastingDamage repeated_keys_texts(const AlgoWindow& strategy);

// The keys every strategy of this program is written with, in byte order.
std::span<const std::string_view> strategy_keys();
// What a notice says of a number past a double's range (`where`: whose it is).
std::string number_past_range_note(const std::string& where, const StrategiesSalvage::OutOfRange& number);

// ---- The strategies JSON -------------------------------------------------------------------

// Compact text with keys in byte order. The strategies' scripts are written as they are.
std::string strategies_to_json_text(const std::vector<AlgoWindow>& strategies, float shared_col_w, float ui_scale);

nlohmann::json strategy_to_json(const AlgoWindow& strategy);

struct StrategiesRead {
    enum class Status {
        Nothing,    // empty text: nothing to load
        Unreadable, // not JSON, or neither an object with "strategies" nor an array
        Complete,   // every element of the list became a strategy (see `notices`)
    };
    Status status = Status::Nothing;
    std::vector<AlgoWindow> strategies;
    float shared_col_w = 0.0f;
    size_t total = 0; // elements of the strategy array (as far as a damaged text shows them)
    size_t lost = 0;  // elements of a damaged text that could not be read
    bool salvaged = false; // the text did not parse whole: the notices start with what was loaded
    std::string summary;   // salvaged: what was loaded and lost, in words (the first notice says it)
    // Every problem the load met, one line each, in file order: what keeps a strategy
    // from starting (strategy_damage) and what was set to a default.
    std::vector<std::string> notices;
    // Something of the file did not come back as it was (set to a default, or nothing
    // read at all): the next save would not write it back. What keeps a strategy from
    // starting is kept and written back as it was, and loses nothing.
    bool lost_something = false;
    // Damage every save writes back as the file held it (a strategy kept as it is, keys
    // given more than once), as the bytes of the text that hold it: the file is kept
    // aside once for it, not at every start (a copy that holds these bytes holds it).
    LastingDamage lasting_damage;
    bool damaged() const { return status == Status::Unreadable || lost_something; }
};

// Reads the strategies JSON at the current UI scale (pane sizes and block positions
// are rescaled from the scale the file was written at). Run logs are not read here.
// A text that does not parse (a byte changed, a tail cut off) loads every strategy
// that still reads whole on its own (StrategiesSalvage); the notices then start with
// how many were loaded and name each one lost. A number past a double's range reads
// as a value that is not a number, with a notice.
StrategiesRead strategies_from_json_text(std::string_view text, float ui_scale);
