#pragma once
// Edits of a strategy's block tree by index path, and the updates that a variable
// rename or deletion makes to the blocks that refer to variables. No drawing here.
//
// An index path addresses a block: the first element is its index in the top-level
// chain, every further one its index in the body of the block reached so far. A path
// that no longer addresses a block (stale after other edits) changes nothing.
#include "strategy/strategy_model.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using BlockPath = std::vector<int32_t>;

// The block at `path`, or null when the path addresses none.
const AlgoBlock* block_at(const std::vector<AlgoBlock>& blocks, const BlockPath& path);

// Removes the block at `path` with its body; false (nothing removed) for a stale path.
bool delete_block_by_path(std::vector<AlgoBlock>& blocks, const BlockPath& path);

// Inserts `block` at `path`: every element but the last walks into a body; the last
// is the position in the list reached (-1 or the list's size appends). False, with
// nothing inserted, when the walk leaves the tree.
bool insert_block_at(std::vector<AlgoBlock>& blocks, const BlockPath& path, AlgoBlock block);

// Moves the block at `src` (with its body) to the drop position `dst`, given as it was
// before the block was taken out. Refused (false, nothing changed) for an empty or
// stale source and for a destination inside the block itself. When the destination
// no longer exists the block goes back where it was, so a move never loses a block.
bool move_block(std::vector<AlgoBlock>& blocks, const BlockPath& src, const BlockPath& dst);

// A new block of `type` with the defaults; a SIGNAL opens a buy order, a VAR assigns
// the strategy's first variable (or keeps "SELF" when there is none).
AlgoBlock new_block(BlockType type, const AlgoWindow& window);

// Blocks in the chain, nested ones included.
size_t count_blocks_recursive(const std::vector<AlgoBlock>& blocks);

// VAR blocks that assign `old_name` assign `new_name` instead. Index references stay.
void propagate_variable_rename_recursive(std::vector<AlgoBlock>& blocks, std::string_view old_name,
                                         std::string_view new_name);

// What the NAME field of variable `index` does with its (cleaned) text: a text that is
// neither empty nor another variable's name becomes the name, and the blocks follow
// it (VAR targets by name; operands by position when a nameless variable gains one).
// Any other text waits in `typed_name` while the name and the blocks stay as they were,
// so that erasing a name and typing a new one never moves a block onto another
// variable. True when the name changed.
bool type_variable_name(AlgoWindow& window, size_t index, std::string_view text);

// A strategy was renamed from `old_title` to `new_title`: the CMD blocks that name it
// and the BY STRATEGY filters that tick it follow, in every strategy of `list`. The
// runtime ids of the strategies whose blocks changed (their scripts must be made again).
// References marked missing never follow: they name no strategy until the trader
// chooses one.
std::vector<int64_t> follow_strategy_rename(std::vector<AlgoWindow>& list, std::string_view old_title,
                                            std::string_view new_title);

// Marks the references of `list` that name no strategy of it missing (AlgoBlock::c_miss,
// AlgoWindow::l_f_miss), so no strategy that takes such a title later is run or
// answered in its place. After a load.
void mark_missing_references(std::vector<AlgoWindow>& list);
// The strategy titled `title` is gone from `list` (deleted): the references to it become
// missing, unless another strategy of the list has that title.
void mark_references_gone(std::vector<AlgoWindow>& list, const std::string& title);
// Whether any CMD block of the chain names `title` while marked missing.
bool names_missing_target(const std::vector<AlgoBlock>& blocks, std::string_view title);

// The k-th named variable (`name`) was deleted: references to it become -1 (none
// chosen), references to later variables move down by one, and VAR blocks that
// assigned it get the target "--". Each list numbers its variables after its own
// fixed entries, which depend on the PRISM / BARMAN context of the block.
void propagate_variable_deletion_recursive(std::vector<AlgoBlock>& blocks, int k, std::string_view name,
                                           bool in_prism, bool in_barman);

// Where the variables start in each operand list of a block (its fixed entries).
struct VariableBases {
    int if_left, if_right, signal_price, signal_amount, wait_price, var_source;
};
VariableBases variable_bases(bool in_prism, bool in_barman);
