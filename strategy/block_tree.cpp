#include "strategy/block_tree.h"

#include <string>
#include <utility>

namespace {

bool in_list(int32_t index, const std::vector<AlgoBlock>& list)
{
    return index >= 0 && static_cast<size_t>(index) < list.size();
}

// The list that holds the block addressed by `path` (walks every element but the last).
std::vector<AlgoBlock>* parent_list(std::vector<AlgoBlock>& blocks, const BlockPath& path)
{
    if (path.empty())
        return nullptr;
    std::vector<AlgoBlock>* list = &blocks;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (!in_list(path[i], *list))
            return nullptr;
        list = &(*list)[static_cast<size_t>(path[i])].children;
    }
    return list;
}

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

} // namespace

VariableBases variable_bases(bool in_prism, bool in_barman)
{
    VariableBases b{};
    b.if_left = in_barman ? 10 : 8;
    b.if_right = in_barman ? 9 : 7;
    b.signal_price = 3 + (in_prism ? 1 : 0) + (in_barman ? 2 : 0);
    b.signal_amount = 3;
    b.wait_price = in_prism ? 3 : 2;
    b.var_source = in_barman ? 9 : 7;
    return b;
}

const AlgoBlock* block_at(const std::vector<AlgoBlock>& blocks, const BlockPath& path)
{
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
    list->erase(list->begin() + path.back());
    return true;
}

bool insert_block_at(std::vector<AlgoBlock>& blocks, const BlockPath& path, AlgoBlock block)
{
    std::vector<AlgoBlock>* list = parent_list(blocks, path);
    if (list == nullptr)
        return false;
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
    if (src.empty() || is_prefix(src, dst))
        return false;
    std::vector<AlgoBlock>* from = parent_list(blocks, src);
    if (from == nullptr || !in_list(src.back(), *from))
        return false;
    AlgoBlock moving = std::move((*from)[static_cast<size_t>(src.back())]);
    from->erase(from->begin() + src.back());

    // The removal shifted the later blocks of the source's list up by one.
    BlockPath target = dst;
    size_t k = 0;
    while (k < src.size() && k < target.size() && src[k] == target[k])
        ++k;
    if (k == src.size() - 1 && k < target.size() && src.back() < target[k])
        --target[k];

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
        if (b.type == BlockType::VAR && b.c_s == old_name)
            b.c_s = std::string(new_name);
        propagate_variable_rename_recursive(b.children, old_name, new_name);
    }
}

void propagate_variable_deletion_recursive(std::vector<AlgoBlock>& blocks, int k, std::string_view name,
                                           bool in_prism, bool in_barman)
{
    const VariableBases base = variable_bases(in_prism, in_barman);
    for (AlgoBlock& b : blocks) {
        switch (b.type) {
        case BlockType::IF:
            renumber(b.p1, base.if_left, k);
            renumber(b.p2, base.if_right, k);
            break;
        case BlockType::SIGNAL:
            if (b.s_t == 0 || b.s_t == 1) {
                renumber(b.s_p_t, base.signal_price, k);
                renumber(b.s_a_t, base.signal_amount, k);
            }
            break;
        case BlockType::WAIT:
            if (b.w_m == 0)
                renumber(b.w_p_s, base.wait_price, k);
            break;
        case BlockType::VAR:
            if (b.c_s == name)
                b.c_s = "--";
            renumber(b.cv_s, base.var_source, k);
            renumber(b.cv_mv, base.var_source, k);
            break;
        case BlockType::CMD:
            break;
        }
        if (b.type == BlockType::IF) {
            // The body's context follows the operand as it stands after the update.
            propagate_variable_deletion_recursive(b.children, k, name, in_prism || b.p1 == kPrismOperand,
                                                  in_barman || b.p1 == kBarmanOperand);
        }
    }
}
