/*
 * Finds and words the damage of a loaded strategy from two sources: the refused maps the loader
 * filled (values kept as the file held them) and the integer choice fields, checked against fixed
 * per-key ranges. Per-kind key tables decide which keys a block's kind uses, so an out-of-range
 * value in another kind's key is ignored. The boolean checks and the list builders apply the same
 * rules, so a strategy that strategy_is_damaged flags gives a non-empty strategy_damage; change
 * both together. Block items get their chain numbers while the list is built.
 */
#include "strategy/stored_damage.h"

#include "strategy/strategy_model.h"

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <string>

namespace {

// One file key of a block kind with the name the window shows for it; lookups return pointers into
// these static tables, which stay valid for the whole run.
struct KeyInfo {
    std::string_view key;
    std::string_view label;
};

// Per kind, the keys it uses with the name the window gives each.
constexpr std::array kIfKeys{
    KeyInfo{"p1", "left operand"},   KeyInfo{"op", "comparison"},   KeyInfo{"p2", "right operand"},
    KeyInfo{"p_dir", "direction"},   KeyInfo{"b_tf", "timeframe"},  KeyInfo{"b_cnt", "bars"},
    KeyInfo{"mod", "change switch"}, KeyInfo{"m_op", "change sign"}, KeyInfo{"m_val", "value"},
    KeyInfo{"m_u", "change unit"},   KeyInfo{"children", "body"},
};
constexpr std::array kSignalKeys{
    KeyInfo{"s_t", "kind"},
    KeyInfo{"s_p_t", "price source"},
    KeyInfo{"s_a_t", "amount source"},
    KeyInfo{"s_a_v", "amount"},
    KeyInfo{"s_p_m", "price change switch"},
    KeyInfo{"s_p_o", "price change sign"},
    KeyInfo{"s_p_v", "price change"},
    KeyInfo{"s_p_u", "price change unit"},
    KeyInfo{"s_a_m", "amount change switch"},
    KeyInfo{"s_a_o", "amount change sign"},
    KeyInfo{"s_a_v_m", "amount change"},
    KeyInfo{"s_a_u", "amount change unit"},
    KeyInfo{"lvl_b_s", "base source"},
    KeyInfo{"lvl_b_m", "base change switch"},
    KeyInfo{"lvl_b_o", "base change sign"},
    KeyInfo{"lvl_b_v", "base change"},
    KeyInfo{"lvl_b_u", "base change unit"},
    KeyInfo{"lvl_s_s", "level source"},
    KeyInfo{"lvl_s_m", "level change switch"},
    KeyInfo{"lvl_s_o", "level change sign"},
    KeyInfo{"lvl_s_v", "level change"},
    KeyInfo{"lvl_s_u", "level change unit"},
};
constexpr std::array kWaitKeys{
    KeyInfo{"w_m", "mode"},          KeyInfo{"w_p_s", "price source"}, KeyInfo{"w_p_v", "price"},
    KeyInfo{"w_t", "milliseconds"},  KeyInfo{"w_p_m", "change switch"}, KeyInfo{"w_p_o", "change sign"},
    KeyInfo{"w_p_v_m", "change"},    KeyInfo{"w_p_u", "change unit"},
};
constexpr std::array kCmdKeys{KeyInfo{"c_t", "command"}, KeyInfo{"c_s", "target"}};
constexpr std::array kVarKeys{
    KeyInfo{"c_s", "variable"},         KeyInfo{"c_v_pt", "value kind"}, KeyInfo{"c_v_pv", "value"},
    KeyInfo{"cv_s", "source"},          KeyInfo{"cv_m", "change switch"}, KeyInfo{"cv_o", "operator"},
    KeyInfo{"cv_mt", "operand kind"},   KeyInfo{"cv_mv", "operand"},      KeyInfo{"cv_v", "operand value"},
    KeyInfo{"cv_u", "unit"},
};

// Linear search over the kind's table; nullptr means the kind does not use the key.
template <size_t N> const KeyInfo* find_key(const std::array<KeyInfo, N>& keys, std::string_view key)
{
    for (const KeyInfo& k : keys) {
        if (k.key == key)
            return &k;
    }
    return nullptr;
}

const KeyInfo* key_of(BlockType type, std::string_view key)
{
    switch (type) {
    case BlockType::IF: return find_key(kIfKeys, key);
    case BlockType::SIGNAL: return find_key(kSignalKeys, key);
    case BlockType::WAIT: return find_key(kWaitKeys, key);
    case BlockType::CMD: return find_key(kCmdKeys, key);
    case BlockType::VAR: return find_key(kVarKeys, key);
    }
    // Reached only for a BlockType value no case names; such a block uses no key.
    return nullptr;
}

// Ties a block choice key to its allowed range and to the AlgoBlock field holding it, so one loop
// can read every choice through b.*member.
struct ChoiceKey {
    std::string_view key;
    ChoiceRange range;
    int32_t AlgoBlock::*member;
};
// -1 is "none chosen" where the editor can leave a list so (a deleted variable).
constexpr int32_t kOpen = INT32_MAX;
// A range ending in kOpen admits -1 and every index above it, so only a value below -1 falls
// outside, e.g. p1 = -2. Keys of several kinds appear once here; block_uses_key decides per block
// whether a range is checked at all.
constexpr ChoiceKey kBlockChoices[] = {
    {"p1", {-1, kOpen}, &AlgoBlock::p1},        {"op", {0, 4}, &AlgoBlock::op},
    {"p2", {-1, kOpen}, &AlgoBlock::p2},        {"p_dir", {0, 1}, &AlgoBlock::p_dir},
    {"b_tf", {0, 6}, &AlgoBlock::b_tf},         {"m_op", {0, 1}, &AlgoBlock::m_op},
    {"m_u", {0, 1}, &AlgoBlock::m_u},           {"s_t", {0, 2}, &AlgoBlock::s_t},
    {"s_p_t", {-1, kOpen}, &AlgoBlock::s_p_t},  {"s_a_t", {-1, kOpen}, &AlgoBlock::s_a_t},
    {"s_p_o", {0, 1}, &AlgoBlock::s_p_o},       {"s_p_u", {0, 1}, &AlgoBlock::s_p_u},
    {"s_a_o", {0, 1}, &AlgoBlock::s_a_o},       {"s_a_u", {0, 1}, &AlgoBlock::s_a_u},
    {"lvl_b_s", {0, 1}, &AlgoBlock::lvl_b_s},   {"lvl_b_o", {0, 1}, &AlgoBlock::lvl_b_o},
    {"lvl_b_u", {0, 1}, &AlgoBlock::lvl_b_u},   {"lvl_s_s", {0, 2}, &AlgoBlock::lvl_s_s},
    {"lvl_s_o", {0, 1}, &AlgoBlock::lvl_s_o},   {"lvl_s_u", {0, 1}, &AlgoBlock::lvl_s_u},
    {"w_m", {0, 1}, &AlgoBlock::w_m},           {"w_p_s", {-1, kOpen}, &AlgoBlock::w_p_s},
    {"w_p_o", {0, 1}, &AlgoBlock::w_p_o},       {"w_p_u", {0, 1}, &AlgoBlock::w_p_u},
    {"c_t", {0, 1}, &AlgoBlock::c_t},           {"c_v_pt", {0, 1}, &AlgoBlock::c_v_pt},
    {"cv_s", {-1, kOpen}, &AlgoBlock::cv_s},    {"cv_o", {0, 3}, &AlgoBlock::cv_o},
    {"cv_mt", {0, 1}, &AlgoBlock::cv_mt},       {"cv_mv", {-1, kOpen}, &AlgoBlock::cv_mv},
    {"cv_u", {0, 1}, &AlgoBlock::cv_u},
};

// Open ranges are not quoted with bounds; a closed one reads e.g. for op holding 7: "outside its
// list (0 to 4)".
std::string range_words(const ChoiceRange& r)
{
    return r.max == kOpen ? std::string("not a choice of its list")
                              : "outside its list (" + std::to_string(r.min) + " to " + std::to_string(r.max) + ")";
}

bool outside(int32_t value, const ChoiceRange& r)
{
    return value < r.min || value > r.max;
}

// Kept values of the wrong kind in a refused map, labelled by `label(key)`.
template <typename Label>
void add_stored(const RefusedTexts& refused, const std::string& where, const Label& label,
                std::vector<StoredDamage>& out, std::string_view unused_key = {})
{
    // The unreadable marker is skipped here because the callers report it as the only item;
    // unused_key lets the strategy pass over ob_u when it has no budget.
    for (const auto& [key, entry] : refused) {
        if (!entry.stored || key == kUnreadableKey || key == unused_key)
            continue;
        out.push_back({where + label(key), entry.reason});
    }
}

// Strategy choices all start at 0, so only the upper bound is kept and the checks use the range
// {0, max}.
struct StrategyChoice {
    std::string_view key;
    std::string_view label;
    int32_t AlgoWindow::*member;
    int32_t max;
};
constexpr StrategyChoice kStrategyChoices[] = {
    {"side", "SIDE", &AlgoWindow::side, 1},
    {"sb_t", "STRAT BUDGET asset", &AlgoWindow::sb_t, 1},
    {"ob_t", "ORDER BUDGET asset", &AlgoWindow::ob_t, 1},
    {"ob_u", "ORDER BUDGET unit", &AlgoWindow::ob_u, 1},
    {"l_f_i", "order filter", &AlgoWindow::l_f_i, 3},
};

// The choice table is searched first, then the fixed labels; any other key comes back quoted as it
// is, e.g. foo gives "foo" with its quotes.
std::string strategy_key_label(std::string_view key)
{
    for (const StrategyChoice& c : kStrategyChoices) {
        if (c.key == key)
            return std::string(c.label);
    }
    const struct {
        std::string_view key, label;
    } labels[] = {{"sb_v", "STRAT BUDGET"},         {"ob_v", "ORDER BUDGET"},
                  {"sb_a", "STRAT BUDGET switch"},  {"ob_a", "ORDER BUDGET switch"},
                  {"start_at", "START AT"},         {"stop_at", "STOP AT"},
                  {"start_at_active", "START AT switch"}, {"stop_at_active", "STOP AT switch"},
                  {"ticker", "ASSET"},              {"title", "NAME"},
                  {"strategy_id", "ID"},            {"obl", "BASE and LEVEL of answered orders"}};
    for (const auto& l : labels) {
        if (l.key == key)
            return std::string(l.label);
    }
    return "\"" + std::string(key) + "\"";
}

// Numbers blocks from 1 in chain order, depth first: an IF's body follows it with the parent's
// number and a dot, so the first child of block 2 is "2.1" and its own first child "2.1.1".
void add_block_damage(const std::vector<AlgoBlock>& blocks, const std::string& prefix,
                      std::vector<StoredDamage>& out)
{
    for (size_t i = 0; i < blocks.size(); ++i) {
        const std::string number = prefix + std::to_string(i + 1);
        for (StoredDamage d : block_damage(blocks[i])) {
            // "SIGNAL block: kind" becomes "SIGNAL block 2: kind".
            const size_t at = d.where.find("block");
            // Inserting five bytes after the start of "block" puts the number right after the word
            // in both forms block_damage makes: "block" becomes "block 3", and "SIGNAL block:
            // kind" becomes "SIGNAL block 3: kind".
            d.where.insert(at + 5, " " + number);
            out.push_back(std::move(d));
        }
        add_block_damage(blocks[i].children, number + ".", out);
    }
}

} // namespace

bool block_uses_key(BlockType type, std::string_view key)
{
    return key_of(type, key) != nullptr;
}

// Only block choice keys are listed here; a strategy key such as side returns nullopt.
std::optional<ChoiceRange> block_choice_range(std::string_view key)
{
    for (const ChoiceKey& c : kBlockChoices) {
        if (c.key == key)
            return c.range;
    }
    return std::nullopt;
}

// Kinds are tried in a fixed order and the first match names the key: c_s is used by both CMD and
// VAR, so it always reads "target", never "variable".
std::string block_key_label(std::string_view key)
{
    for (BlockType t : {BlockType::IF, BlockType::SIGNAL, BlockType::WAIT, BlockType::CMD, BlockType::VAR}) {
        if (const KeyInfo* k = key_of(t, key))
            return std::string(k->label);
    }
    return "\"" + std::string(key) + "\"";
}

// The same tests as block_damage without building texts; any stored refused entry, the unreadable
// marker included, is enough on its own.
bool block_is_damaged(const AlgoBlock& b)
{
    for (const auto& [key, entry] : b.refused) {
        if (entry.stored)
            return true;
    }
    for (const ChoiceKey& c : kBlockChoices) {
        if (outside(b.*c.member, c.range) && block_uses_key(b.type, c.key))
            return true;
    }
    return false;
}

// ob_u is exempt both as a refused value and as an out-of-range choice while sb_a is off, matching
// strategy_damage, which leaves it out then.
bool strategy_is_damaged(const AlgoWindow& w)
{
    for (const auto& [key, entry] : w.refused) {
        if (entry.stored && (key != "ob_u" || w.sb_a))
            return true;
    }
    for (const StrategyChoice& c : kStrategyChoices) {
        const int32_t value = w.*c.member;
        if ((value < 0 || value > c.max) && (c.key != "ob_u" || w.sb_a))
            return true;
    }
    for (const StrategyVariable& v : w.vars) {
        if (holds_stored_damage(v.refused, "vb"))
            return true;
    }
    // A std::function so the lambda can call itself on IF bodies; any_of stops at the first
    // damaged block.
    const std::function<bool(const std::vector<AlgoBlock>&)> in_blocks = [&](const std::vector<AlgoBlock>& blocks) {
        return std::any_of(blocks.begin(), blocks.end(),
                           [&](const AlgoBlock& b) { return block_is_damaged(b) || in_blocks(b.children); });
    };
    return in_blocks(w.blocks);
}

std::vector<StoredDamage> block_damage(const AlgoBlock& b)
{
    std::vector<StoredDamage> out;
    // An unreadable block gives the single item "block" with its reason; every other entry of it
    // is left unreported.
    if (auto it = b.refused.find(kUnreadableKey); it != b.refused.end() && it->second.stored) {
        out.push_back({"block", it->second.reason});
        return out;
    }
    const std::string where = std::string(block_type_label(b.type)) + " block: ";
    add_stored(b.refused, where, [&](std::string_view key) { return block_key_label(key); }, out);
    // A choice already reported as a stored value is skipped so the same field is not named twice,
    // and keys the kind does not use are never reported.
    for (const ChoiceKey& c : kBlockChoices) {
        const int32_t value = b.*c.member;
        if (!outside(value, c.range) || !block_uses_key(b.type, c.key) || holds_stored_damage(b.refused, c.key))
            continue;
        out.push_back({where + block_key_label(c.key),
                       "the file holds " + std::to_string(value) + ", " + range_words(c.range)});
    }
    return out;
}

std::vector<StoredDamage> strategy_damage(const AlgoWindow& w)
{
    std::vector<StoredDamage> out;
    if (auto it = w.refused.find(kUnreadableKey); it != w.refused.end() && it->second.stored) {
        out.push_back({"the strategy", it->second.reason});
        return out;
    }
    // The order budget's unit is used only with a strategy budget (a number without one).
    const std::string_view unused = w.sb_a ? std::string_view() : std::string_view("ob_u");
    // With sb_a off, unused is "ob_u" and its refused entry is passed over; otherwise unused stays
    // empty and no key is skipped.
    add_stored(w.refused, "", strategy_key_label, out, unused);
    // E.g. side holding 3 gives "SIDE: the file holds 3, outside its list (0 to 1)".
    for (const StrategyChoice& c : kStrategyChoices) {
        const int32_t value = w.*c.member;
        if (c.key != unused && !holds_stored_damage(w.refused, c.key) && (value < 0 || value > c.max))
            out.push_back({std::string(c.label), "the file holds " + std::to_string(value) + ", " +
                                                     range_words({0, c.max})});
    }
    // Only a variable's "vb" entry counts, labelled by the variable's name.
    for (const StrategyVariable& v : w.vars) {
        auto it = v.refused.find("vb");
        if (it != v.refused.end() && it->second.stored)
            out.push_back({"Variable " + std::string(v.name()), it->second.reason});
    }
    // Blocks come after the strategy's settings and variables, numbered from 1.
    add_block_damage(w.blocks, "", out);
    return out;
}

std::string first_stored_damage(const AlgoWindow& window)
{
    // The cheap check runs first so that a strategy with no damage builds no texts.
    if (!strategy_is_damaged(window))
        return {};
    const std::vector<StoredDamage> damage = strategy_damage(window);
    // If the check finds damage the list does not, "" is returned instead of reading an empty
    // vector.
    return damage.empty() ? std::string() : damage.front().text();
}

std::string stored_value_text(std::string_view json_text)
{
    // E.g. "\"abc\"" shows as abc, "\"a\\nb\"" keeps its quotes and escape, and a number such as
    // 12 stays as it is.
    std::string text(json_text);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        // A JSON text: shown without its quotes and escapes where it has none.
        const std::string inner = text.substr(1, text.size() - 2);
        if (inner.find('\\') == std::string::npos)
            text = inner;
    }
    const std::string_view cut = utf8_prefix(text, 60);
    // "..." is appended only when the 60-byte cut dropped something.
    return cut.size() < text.size() ? std::string(cut) + "..." : text;
}
