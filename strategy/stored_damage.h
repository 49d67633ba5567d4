#pragma once
// What of a strategy, as the strategies file gave it, no field of the window can show:
// values of the wrong kind (kept as the file holds them, see RefusedText::stored),
// choices outside their lists, blocks that could not be read. A strategy holding any
// of it does not start, so nothing runs that the window does not show; each item says
// where it is and why, for the Run button, the block and the notices of a load.
#include "strategy/strategy_model.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The file keys a block of `type` uses (its kind's parameters, "children" for an IF);
// the parameters of the other kinds are carried along but never used.
bool block_uses_key(BlockType type, std::string_view key);

// The choices a choice key of a block or a strategy may hold (a drop-down list's
// indexes); lists that end in the strategy's variables have no upper bound here (a
// reference past the last variable is refused on its own). nullopt: not a choice key.
struct ChoiceRange {
    int32_t min;
    int32_t max; // INT32_MAX: open (variables follow the fixed entries)
};
std::optional<ChoiceRange> block_choice_range(std::string_view key);

// What a field is called in the window: "comparison", "amount source", ...
std::string block_key_label(std::string_view key);

struct StoredDamage {
    std::string where;  // "SIGNAL block 2: kind", "SIDE", "block 3"
    std::string reason; // "the file holds \"x\", not a whole number"
    std::string text() const { return where + ": " + reason; }
};

// The damage of one block itself (not of its body): an unreadable block, a value of
// the wrong kind or a choice outside its list among the keys its kind uses.
std::vector<StoredDamage> block_damage(const AlgoBlock& block);
// Whether block_damage / strategy_damage find anything (without making their texts:
// the run gate asks every frame).
bool block_is_damaged(const AlgoBlock& block);
bool strategy_is_damaged(const AlgoWindow& window);
// All of a strategy's damage: its own settings, then its blocks in chain order (the
// bodies of IF blocks after the IF), numbered "block 2", "block 2.1", ...
std::vector<StoredDamage> strategy_damage(const AlgoWindow& window);
// The first item of strategy_damage as "<where>: <reason>", or "".
std::string first_stored_damage(const AlgoWindow& window);

// What the file held, as shown in a field and in a reason: a text as it is, anything
// else as JSON, cut after 60 bytes.
std::string stored_value_text(std::string_view json_text);
