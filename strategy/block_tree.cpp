/*
 * Edits trees of AlgoBlock addressed by BlockPath index paths, and keeps the references between
 * blocks, variables and strategy windows consistent as they change. Every path operation resolves
 * through parent_list, which descends through children lists for all but the last index; the
 * caller then checks that last index. Variable operands count named variables after a fixed number
 * of entries that depends on the PRISM / BARMAN context (variable_bases), and renumber and
 * shift_up keep them on the same variable when one goes away or gains a name. CMD targets and
 * l_f_s filters name other windows by title: renames follow them, and titles that disappear are
 * marked missing or moved to l_f_miss.
 */
#include "strategy/block_tree.h"

#include <set>
#include <string>
#include <utility>

namespace {

// Negative indexes are never in the list.
bool in_list(int32_t index, const std::vector<AlgoBlock>& list)
{
    return index >= 0 && static_cast<size_t>(index) < list.size();
}

// The list that holds the block addressed by `path` (walks every element but the last).
std::vector<AlgoBlock>* parent_list(std::vector<AlgoBlock>& blocks, const BlockPath& path)
{
    // Callers rely on this nullptr before reading path.back(), so an empty path fails without
    // touching the tree.
    if (path.empty())
        return nullptr;
    std::vector<AlgoBlock>* list = &blocks;
    // E.g. path {2,0,3} descends into blocks[2].children, then [0].children, and returns that
    // list; the 3 is left to the caller.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (!in_list(path[i], *list))
            return nullptr;
        list = &(*list)[static_cast<size_t>(path[i])].children;
    }
    return list;
}

// Equal paths count as a prefix too.
bool is_prefix(const BlockPath& prefix, const BlockPath& path)
{
    if (prefix.size() > path.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (prefix[i] != path[i])
            return false;
    }
    return true;
}

// j is the variable's place among the named ones. With base 7 and k 2: ref 9 becomes -1, ref 10
// becomes 9, ref 8 and refs below 7 (fixed entries) are unchanged.
void renumber(int32_t& ref, int base, int k)
{
    if (ref < base)
        return;
    const int j = ref - base;
    if (j == k)
        ref = -1;
    else if (j > k)
        --ref;
}

// A variable became the k-th named one: references to the k-th and later move up.
void shift_up(int32_t& ref, int base, int k)
{
    // With base 7 and k 1: ref 8 becomes 9, ref 7 stays.
    if (ref >= base && ref - base >= k)
        ++ref;
}

// Applies `update(ref, base)` to every operand that counts variables after the fixed
// entries of its list, in the block's PRISM / BARMAN context.
template <typename Update>
void for_each_variable_operand(std::vector<AlgoBlock>& blocks, bool in_prism, bool in_barman, const Update& update)
{
    // The bases are recomputed for each nested list, since an IF body can widen the context.
    const VariableBases base = variable_bases(in_prism, in_barman);
    for (AlgoBlock& b : blocks) {
        switch (b.type) {
        case BlockType::IF:
            update(b.p1, base.if_left);
            update(b.p2, base.if_right);
            break;
        case BlockType::SIGNAL:
            // Only signal types 0 and 1 have their price and amount operands updated.
            if (b.s_t == 0 || b.s_t == 1) {
                update(b.s_p_t, base.signal_price);
                update(b.s_a_t, base.signal_amount);
            }
            break;
        case BlockType::WAIT:
            // Only wait mode 0 has its price operand updated.
            if (b.w_m == 0)
                update(b.w_p_s, base.wait_price);
            break;
        case BlockType::VAR:
            update(b.cv_s, base.var_source);
            update(b.cv_mv, base.var_source);
            break;
        case BlockType::CMD:
            break;
        }
        // The body's context follows the operand as it stands after the update.
        if (b.type == BlockType::IF)
            for_each_variable_operand(b.children, in_prism || b.p1 == kPrismOperand,
                                      in_barman || b.p1 == kBarmanOperand, update);
    }
}

// Returns true if any CMD block at any depth was renamed; blocks already marked missing keep their
// old title.
bool rename_cmd_targets(std::vector<AlgoBlock>& blocks, std::string_view old_title, std::string_view new_title)
{
    bool changed = false;
    for (AlgoBlock& b : blocks) {
        if (b.type == BlockType::CMD && !b.c_miss && b.c_s == old_title) {
            b.c_s = std::string(new_title);
            changed = true;
        }
        changed |= rename_cmd_targets(b.children, old_title, new_title);
    }
    return changed;
}

// CMD blocks that name a title `gone` says is gone are marked missing.
template <typename Gone> void mark_missing_targets(std::vector<AlgoBlock>& blocks, const Gone& gone)
{
    // A "SELF" target is never marked missing.
    for (AlgoBlock& b : blocks) {
        if (b.type == BlockType::CMD && b.c_s != "SELF" && gone(b.c_s))
            b.c_miss = true;
        mark_missing_targets(b.children, gone);
    }
}

template <typename Gone> void mark_missing_filter(AlgoWindow& w, const Gone& gone)
{
    // erase returns the next element, so the loop advances without skipping any.
    for (auto it = w.l_f_s.begin(); it != w.l_f_s.end();) {
        if (gone(*it)) {
            w.l_f_miss.insert(*it);
            it = w.l_f_s.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

void mark_missing_references(std::vector<AlgoWindow>& list)
{
    // The set holds views of the windows' own titles; the loop below changes blocks and filters,
    // never titles, so the views stay valid.
    std::set<std::string_view> titles;
    for (const AlgoWindow& w : list)
        titles.insert(w.title);
    const auto gone = [&](const std::string& title) { return titles.count(title) == 0; };
    for (AlgoWindow& w : list) {
        mark_missing_targets(w.blocks, gone);
        mark_missing_filter(w, gone);
    }
}

void mark_references_gone(std::vector<AlgoWindow>& list, const std::string& title)
{
    // A surviving window with that title, not pending deletion, means nothing is gone, even if
    // another window shares the title.
    for (const AlgoWindow& w : list) {
        if (w.title == title && !w.delete_requested)
            return;
    }
    const auto gone = [&](const std::string& t) { return t == title; };
    for (AlgoWindow& w : list) {
        mark_missing_targets(w.blocks, gone);
        mark_missing_filter(w, gone);
    }
}

// Searches every depth for a CMD block marked missing that names the title.
bool names_missing_target(const std::vector<AlgoBlock>& blocks, std::string_view title)
{
    for (const AlgoBlock& b : blocks) {
        if ((b.type == BlockType::CMD && b.c_miss && b.c_s == title) || names_missing_target(b.children, title))
            return true;
    }
    return false;
}

VariableBases variable_bases(bool in_prism, bool in_barman)
{
    VariableBases b{};
    b.if_left = in_barman ? 10 : 8;
    b.if_right = in_barman ? 9 : 7;
    // E.g. in both contexts: 3 + 1 + 2 = 6; in neither: 3.
    b.signal_price = 3 + (in_prism ? 1 : 0) + (in_barman ? 2 : 0);
    b.signal_amount = 3;
    b.wait_price = in_prism ? 3 : 2;
    b.var_source = in_barman ? 9 : 7;
    return b;
}

const AlgoBlock* block_at(const std::vector<AlgoBlock>& blocks, const BlockPath& path)
{
    // The cast only reuses parent_list; the block is handed back as const.
    std::vector<AlgoBlock>* list = parent_list(const_cast<std::vector<AlgoBlock>&>(blocks), path);
    if (list == nullptr || !in_list(path.back(), *list))
        return nullptr;
    return &(*list)[static_cast<size_t>(path.back())];
}

bool delete_block_by_path(std::vector<AlgoBlock>& blocks, const BlockPath& path)
{
    std::vector<AlgoBlock>* list = parent_list(blocks, path);
    if (list == nullptr || !in_list(path.back(), *list))
        return false;
    // Later siblings move up by one, so paths to them change.
    list->erase(list->begin() + path.back());
    return true;
}

bool insert_block_at(std::vector<AlgoBlock>& blocks, const BlockPath& path, AlgoBlock block)
{
    std::vector<AlgoBlock>* list = parent_list(blocks, path);
    if (list == nullptr)
        return false;
    // Index -1 or the list's size appends; any other out-of-range index fails and the block is
    // dropped.
    const int32_t at = path.back();
    if (in_list(at, *list))
        list->insert(list->begin() + at, std::move(block));
    else if (at == -1 || static_cast<size_t>(at) == list->size())
        list->push_back(std::move(block));
    else
        return false;
    return true;
}

bool move_block(std::vector<AlgoBlock>& blocks, const BlockPath& src, const BlockPath& dst)
{
    // Moving a block into itself or its own subtree is refused, since that subtree is removed
    // before the insert.
    if (src.empty() || is_prefix(src, dst))
        return false;
    std::vector<AlgoBlock>* from = parent_list(blocks, src);
    if (from == nullptr || !in_list(src.back(), *from))
        return false;
    AlgoBlock moving = std::move((*from)[static_cast<size_t>(src.back())]);
    from->erase(from->begin() + src.back());

    // The removal shifted the later blocks of the source's list up by one.
    BlockPath target = dst;
    // k is the length of the shared prefix of src and dst.
    size_t k = 0;
    while (k < src.size() && k < target.size() && src[k] == target[k])
        ++k;
    // The index is lowered only where dst passes through src's own list after it. E.g. src {1,4},
    // dst {1,6} gives target {1,5}; src {2}, dst {5,0} gives {4,0}.
    if (k == src.size() - 1 && k < target.size() && src.back() < target[k])
        --target[k];

    // moving is passed by copy here, so it is still whole for the fallback below.
    if (insert_block_at(blocks, target, moving))
        return true;
    // The destination vanished meanwhile: put the block back rather than lose it.
    if (!insert_block_at(blocks, src, moving))
        blocks.push_back(std::move(moving));
    return true;
}

AlgoBlock new_block(BlockType type, const AlgoWindow& window)
{
    AlgoBlock block;
    block.type = type;
    // A new SIGNAL starts as type 1; a new VAR names the window's first variable, when there is
    // one.
    if (type == BlockType::SIGNAL)
        block.s_t = 1;
    if (type == BlockType::VAR && !window.vars.empty())
        block.c_s = std::string(window.vars.front().name());
    return block;
}

size_t count_blocks_recursive(const std::vector<AlgoBlock>& blocks)
{
    size_t n = blocks.size();
    for (const AlgoBlock& b : blocks)
        n += count_blocks_recursive(b.children);
    return n;
}

void propagate_variable_rename_recursive(std::vector<AlgoBlock>& blocks, std::string_view old_name,
                                         std::string_view new_name)
{
    for (AlgoBlock& b : blocks) {
        // Only VAR blocks are renamed; CMD blocks use c_s for window titles and are left alone.
        if (b.type == BlockType::VAR && b.c_s == old_name)
            b.c_s = std::string(new_name);
        propagate_variable_rename_recursive(b.children, old_name, new_name);
    }
}

void propagate_variable_deletion_recursive(std::vector<AlgoBlock>& blocks, int k, std::string_view name,
                                           bool in_prism, bool in_barman)
{
    // Operands to the deleted variable become -1 and later ones move down; VAR blocks naming it
    // are then set to "--".
    for_each_variable_operand(blocks, in_prism, in_barman, [k](int32_t& ref, int base) { renumber(ref, base, k); });
    propagate_variable_rename_recursive(blocks, name, "--");
}

// Text that is empty or held by another variable stays only in typed_name, and false is returned
// with the name unchanged.
bool type_variable_name(AlgoWindow& w, size_t index, std::string_view text)
{
    if (index >= w.vars.size())
        return false;
    StrategyVariable& v = w.vars[index];
    size_t holders = 0; // variables named as the text, and as the old name, besides this one
    size_t old_holders = 0;
    int position = 0;   // this variable's place among the named ones
    for (size_t j = 0; j < w.vars.size(); ++j) {
        if (j == index)
            continue;
        holders += w.vars[j].name() == text ? 1 : 0;
        old_holders += w.vars[j].name() == v.name() ? 1 : 0;
        // position counts the named variables before this one, which is its place once it has a
        // name.
        position += j < index && !w.vars[j].name().empty() ? 1 : 0;
    }
    if (text.empty() || holders > 0) {
        v.typed_name = std::string(text);
        return false;
    }
    v.typed_name.reset();
    const std::string old(v.name());
    if (old == text)
        return false;
    copy_to_text_buffer(v.n, text);
    // A variable that gains a name pushes references to its place and later ones up by one,
    // counted in the top-level context.
    if (old.empty()) // it now counts among the named variables, before the later ones
        for_each_variable_operand(w.blocks, false, false, [position](int32_t& ref, int base) {
            shift_up(ref, base, position);
        });
    else if (old_holders == 0) // a name two variables shared leaves the blocks on the other
        propagate_variable_rename_recursive(w.blocks, old, v.name());
    return true;
}

// Returns the ids of windows whose CMD blocks were renamed; a window whose filter alone changed is
// not listed.
std::vector<int64_t> follow_strategy_rename(std::vector<AlgoWindow>& list, std::string_view old_title,
                                            std::string_view new_title)
{
    std::vector<int64_t> changed;
    if (old_title.empty() || new_title.empty() || old_title == new_title)
        return changed;
    for (AlgoWindow& w : list) {
        if (rename_cmd_targets(w.blocks, old_title, new_title))
            changed.push_back(w.id);
        if (auto it = w.l_f_s.find(std::string(old_title)); it != w.l_f_s.end()) {
            w.l_f_s.erase(it);
            w.l_f_s.insert(std::string(new_title));
        }
    }
    return changed;
}
