#include "strategy/strategy_json.h"

#include "core/number_text.h"
#include "strategy/block_tree.h"
#include "strategy/script_generator.h"
#include "strategy/stored_damage.h"
#include "strategy/stored_fields.h"
#include "strategy/stored_json.h"
#include "strategy/strategies_salvage.h"
#include "strategy/strategy_budget.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <type_traits>
#include <utility>

using nlohmann::json;

namespace {

json parse_stored(const std::string& text)
{
    json j = StoredJson::parse(text);
    return j.is_discarded() ? json(text) : j;
}

// Values the file held that their fields could not take go back as they were; a key
// the file did not hold stays out.
void write_back_stored(json& out, const RefusedTexts& refused)
{
    for (const auto& [key, entry] : refused) {
        if (!entry.stored || key == kUnreadableKey)
            continue;
        if (entry.stored->empty())
            out.erase(key);
        else
            out[key] = parse_stored(*entry.stored);
    }
}

const std::string* unreadable_whole(const RefusedTexts& refused)
{
    auto it = refused.find(kUnreadableKey);
    return it != refused.end() && it->second.stored ? &*it->second.stored : nullptr;
}

} // namespace

json block_to_json(const AlgoBlock& b)
{
    if (const std::string* whole = unreadable_whole(b.refused))
        return parse_stored(*whole);
    // Filled member by member: an initializer list of pairs costs many times more.
    json j = json::object();
    auto& o = j.get_ref<json::object_t&>();
    o.emplace("type", static_cast<int32_t>(b.type));
    o.emplace("pos", json::array({static_cast<double>(b.pos.x), static_cast<double>(b.pos.y)}));
    o.emplace("p1", b.p1);
    o.emplace("op", b.op);
    o.emplace("p2", b.p2);
    o.emplace("p_dir", b.p_dir);
    o.emplace("b_tf", b.b_tf);
    o.emplace("b_cnt", b.b_cnt);
    o.emplace("old_ms", b.old_ms);
    o.emplace("mod", b.mod);
    o.emplace("m_op", b.m_op);
    o.emplace("m_val", b.m_val);
    o.emplace("m_u", b.m_u);
    o.emplace("s_t", b.s_t);
    o.emplace("s_p_t", b.s_p_t);
    o.emplace("s_a_t", b.s_a_t);
    o.emplace("s_a_v", b.s_a_v);
    o.emplace("s_p_m", b.s_p_m);
    o.emplace("s_p_o", b.s_p_o);
    o.emplace("s_p_v", b.s_p_v);
    o.emplace("s_p_u", b.s_p_u);
    o.emplace("s_a_m", b.s_a_m);
    o.emplace("s_a_o", b.s_a_o);
    o.emplace("s_a_v_m", b.s_a_v_m);
    o.emplace("s_a_u", b.s_a_u);
    o.emplace("lvl_b_s", b.lvl_b_s);
    o.emplace("lvl_b_m", b.lvl_b_m);
    o.emplace("lvl_b_o", b.lvl_b_o);
    o.emplace("lvl_b_v", b.lvl_b_v);
    o.emplace("lvl_b_u", b.lvl_b_u);
    o.emplace("lvl_s_s", b.lvl_s_s);
    o.emplace("lvl_s_m", b.lvl_s_m);
    o.emplace("lvl_s_o", b.lvl_s_o);
    o.emplace("lvl_s_v", b.lvl_s_v);
    o.emplace("lvl_s_u", b.lvl_s_u);
    o.emplace("w_m", b.w_m);
    o.emplace("w_p_s", b.w_p_s);
    o.emplace("w_p_v", b.w_p_v);
    o.emplace("w_t", b.w_t);
    o.emplace("w_p_m", b.w_p_m);
    o.emplace("w_p_o", b.w_p_o);
    o.emplace("w_p_v_m", b.w_p_v_m);
    o.emplace("w_p_u", b.w_p_u);
    o.emplace("c_t", b.c_t);
    o.emplace("c_s", b.c_s);
    o.emplace("c_v_pt", b.c_v_pt);
    o.emplace("c_v_pv", b.c_v_pv);
    o.emplace("cv_s", b.cv_s);
    o.emplace("cv_m", b.cv_m);
    o.emplace("cv_o", b.cv_o);
    o.emplace("cv_mt", b.cv_mt);
    o.emplace("cv_mv", b.cv_mv);
    o.emplace("cv_v", b.cv_v);
    o.emplace("cv_u", b.cv_u);
    if (b.c_miss) // only while set, so blocks without one read as before
        o.emplace("c_miss", true);
    if (!b.children.empty()) {
        json children = json::array();
        for (const AlgoBlock& child : b.children)
            children.push_back(block_to_json(child));
        o.emplace("children", std::move(children));
    }
    for (const auto& [key, text] : b.unknown_members)
        o.emplace(key, parse_stored(text));
    write_back_stored(j, b.refused);
    return j;
}

std::string dump_compact(const json& j)
{
    return StoredJson::dump(j);
}

// ---- Reading helpers ----------------------------------------------------------------------

namespace {

// Deeper block trees come only from damaged or hostile files; the editor nests far less.
constexpr int kMaxBlockDepth = 64;

// Short names for the readers below.
const json* member(const json& obj, const char* key)
{
    return StoredFields::member(obj, key);
}

template <class Int> std::optional<Int> as_integer(const json& v, const char*& why)
{
    return StoredFields::as_integer<Int>(v, why);
}

// The keys of a strategy object this program always writes (byte order); a missing one
// is damage. The keys it writes only while they are set (added in later versions) take
// their defaults when missing.
constexpr std::string_view kStrategyKeys[] = {
    "l_c_w",    "l_f_i",  "l_f_s",    "l_s_h",           "l_t_h",   "locked",         "lp_t",        "ob_a",
    "ob_t",     "ob_u",   "ob_v",     "obl",             "pnl_ss",  "s_i_o",          "sb_a",        "sb_r",
    "sb_t",     "sb_v",   "script",   "script_h",        "set_h",   "show_s",         "show_set",    "side",
    "start_at", "start_at_active",    "stop_at",         "stop_at_active",            "strategy_id", "ticker",
    "title",    "vars",
};
constexpr std::string_view kLaterStrategyKeys[] = {"l_f_miss",  "sb_last",   "sb_pend_b", "sb_pend_s",
                                                     "sb_refill", "sb_since",  "stop_hold"};
constexpr std::string_view kVariableKeys[] = {"n", "nd", "v", "vb"};
// The keys of a block object the script generator always writes ("children" and
// "c_miss" only while set).
constexpr std::string_view kBlockKeys[] = {
    "b_cnt",   "b_tf",    "c_s",     "c_t",     "c_v_pt",  "c_v_pv",  "cv_m",    "cv_mt",   "cv_mv",   "cv_o",
    "cv_s",    "cv_u",    "cv_v",    "lvl_b_m", "lvl_b_o", "lvl_b_s", "lvl_b_u", "lvl_b_v", "lvl_s_m", "lvl_s_o",
    "lvl_s_s", "lvl_s_u", "lvl_s_v", "m_op",    "m_u",     "m_val",   "mod",     "old_ms",  "op",      "p1",
    "p2",      "p_dir",   "pos",     "s_a_m",   "s_a_o",   "s_a_t",   "s_a_u",   "s_a_v",   "s_a_v_m", "s_p_m",
    "s_p_o",   "s_p_t",   "s_p_u",   "s_p_v",   "s_t",     "type",    "w_m",     "w_p_m",   "w_p_o",   "w_p_s",
    "w_p_u",   "w_p_v",   "w_p_v_m", "w_t",
};
constexpr std::string_view kLaterBlockKeys[] = {"c_miss", "children"};
// Strategy members stored as floats (written widened to doubles): they read back at a
// float's precision.
constexpr std::string_view kFloatKeys[] = {"l_c_w", "l_s_h", "l_t_h", "script_h", "set_h"};

template <size_t N> bool listed(const std::string_view (&keys)[N], std::string_view key)
{
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// A number past a double's range is one bad value: it reads as not a number.
std::string out_of_range_note(const std::string& where, const StrategiesSalvage::OutOfRange& o)
{
    return where + ": " + (o.key.empty() ? std::string("a value") : "\"" + o.key + "\"") + " held " + o.token +
           ", a number past a double's range; it reads as a value that is not a number.";
}

// A block kept whole as the file holds it; it shows as a block that cannot run.
AlgoBlock unreadable_block(const json& j, const std::string& why)
{
    AlgoBlock b;
    b.type = static_cast<BlockType>(-1);
    b.refused.insert_or_assign(kUnreadableKey, RefusedText{"", why, dump_compact(j)});
    return b;
}

std::string block_kind_text(const json& type)
{
    return StoredFields::shown_value(type);
}

// "obl" as the writer gives it back: a member holding null (how a NaN is written) is
// not read back.
json obl_without_nulls(const json& obl)
{
    if (!obl.is_object())
        return obl;
    json kept = json::object();
    for (const auto& [name, value] : obl.items()) {
        if (!value.is_array() || std::none_of(value.begin(), value.end(), [](const json& v) { return v.is_null(); }))
            kept[name] = value;
    }
    return kept;
}

// The block as the next save writes it, before its body is read (each block of the body
// checks itself).
void check_block_read(const AlgoBlock& b, StoredFields& f)
{
    constexpr std::string_view kRewritten[] = {"children", "pos"};
    f.say_what_does_not_come_back(
        block_to_json(b), kRewritten,
        [](const std::string&, const json& held, const json& reads) { return StoredFields::same(held, reads, false); },
        false);
}

// Why the blocks are kept whole for a script that is no text: a script given more than
// once (neither one is known to be the strategy's) or a value of another kind.
std::string script_damage_text(const json& script)
{
    if (StoredJson::repeated(script))
        return StoredFields::held_text("script", script, "");
    return "the script held " + block_kind_text(script) + ", not a text";
}

// Reads one block (and its body); never fails: what cannot be read is kept whole.
// `whole_form`: the block is of a METADATA line this program writes (an object with
// "blocks"), so it holds every key: a missing one is damage to its field.
AlgoBlock read_block(const json& j, float scale, int depth, std::vector<std::string>* notes, const std::string& where,
                     bool whole_form)
{
    // Written back so for a key that held blocks (a script, a body) given more than once.
    if (StoredJson::repeated(j))
        return unreadable_block(j, "the file gives the blocks here more than once (" + block_kind_text(j) +
                                       "); none of them is read");
    if (!j.is_object())
        return unreadable_block(j, "the file holds " + block_kind_text(j) + ", not a block");
    if (depth > kMaxBlockDepth)
        return unreadable_block(j, "nested deeper than " + std::to_string(kMaxBlockDepth) + " blocks");
    const json* type = member(j, "type");
    const char* why = "";
    const std::optional<int32_t> kind = type ? as_integer<int32_t>(*type, why) : std::nullopt;
    if (!type)
        return unreadable_block(j, "it has no kind (\"type\")");
    if (!kind || *kind < 0 || *kind > 4)
        return unreadable_block(j, "of a kind no editor has (\"type\" " + block_kind_text(*type) + ")");

    AlgoBlock b;
    b.type = static_cast<BlockType>(*kind);
    // The older form kept variable assignments as CMD blocks with command 2.
    if (const json* c_t = member(j, "c_t"); b.type == BlockType::CMD && c_t && c_t->is_number_integer() &&
                                            c_t->get<int64_t>() == 2)
        b.type = BlockType::VAR;
    StoredFields f(j, b.refused, notes, where + " (" + block_type_label(b.type) + ")");
    const auto used = [&](const char* key) { return block_uses_key(b.type, key); };
    if (b.type != static_cast<BlockType>(*kind))
        f.mark_said("type"); // the older form, written back as what it is now
    std::vector<std::string> unknown;
    for (const auto& [key, value] : j.items()) {
        if (!listed(kBlockKeys, key) && !listed(kLaterBlockKeys, key)) {
            unknown.push_back(key);
            b.unknown_members.emplace(key, dump_compact(value));
        }
    }
    if (whole_form)
        f.expect(kBlockKeys, nullptr, StoredFields::unknown_keys_text(unknown));
    if (whole_form && !member(j, "pos"))
        f.note_key("pos", "the file holds no \"pos\"" + f.unknown() + "; it reads as 0, 0");

    // The position is never used (blocks are laid out in chain order): anything that
    // is no number reads as 0.
    if (const json* pos = member(j, "pos"); pos && pos->is_array() && pos->size() >= 2) {
        const auto coordinate = [&](size_t i) {
            const json& c = (*pos)[i];
            return c.is_number() ? StoredFields::to_float(c.get<double>() * scale) : 0.0f;
        };
        b.pos.x = coordinate(0);
        b.pos.y = coordinate(1);
    }
    b.p1 = f.integer<int32_t>("p1", 0, used("p1"));
    b.op = f.integer<int32_t>("op", 0, used("op"));
    b.p2 = f.integer<int32_t>("p2", 0, used("p2"));
    b.p_dir = f.integer<int32_t>("p_dir", 0, used("p_dir"));
    b.b_tf = f.integer<int32_t>("b_tf", 0, used("b_tf"));
    b.b_cnt = f.integer<int32_t>("b_cnt", 1, used("b_cnt"));
    b.old_ms = f.integer<int32_t>("old_ms", 0);
    b.mod = f.flag("mod", false, used("mod"));
    b.m_op = f.integer<int32_t>("m_op", 0, used("m_op"));
    b.m_val = f.field("m_val", used("m_val"));
    b.m_u = f.integer<int32_t>("m_u", 0, used("m_u"));
    b.s_t = f.integer<int32_t>("s_t", 0, used("s_t"));
    b.s_p_t = f.integer<int32_t>("s_p_t", 0, used("s_p_t"));
    b.s_a_t = f.integer<int32_t>("s_a_t", 0, used("s_a_t"));
    b.s_a_v = f.field("s_a_v", used("s_a_v"));
    b.s_p_m = f.flag("s_p_m", false, used("s_p_m"));
    b.s_p_o = f.integer<int32_t>("s_p_o", 0, used("s_p_o"));
    b.s_p_v = f.field("s_p_v", used("s_p_v"));
    b.s_p_u = f.integer<int32_t>("s_p_u", 0, used("s_p_u"));
    b.s_a_m = f.flag("s_a_m", false, used("s_a_m"));
    b.s_a_o = f.integer<int32_t>("s_a_o", 0, used("s_a_o"));
    b.s_a_v_m = f.field("s_a_v_m", used("s_a_v_m"));
    b.s_a_u = f.integer<int32_t>("s_a_u", 0, used("s_a_u"));
    b.lvl_b_s = f.integer<int32_t>("lvl_b_s", 1, used("lvl_b_s"));
    b.lvl_b_m = f.flag("lvl_b_m", false, used("lvl_b_m"));
    b.lvl_b_o = f.integer<int32_t>("lvl_b_o", 0, used("lvl_b_o"));
    b.lvl_b_v = f.field("lvl_b_v", used("lvl_b_v"));
    b.lvl_b_u = f.integer<int32_t>("lvl_b_u", 0, used("lvl_b_u"));
    b.lvl_s_s = f.integer<int32_t>("lvl_s_s", 0, used("lvl_s_s"));
    b.lvl_s_m = f.flag("lvl_s_m", false, used("lvl_s_m"));
    b.lvl_s_o = f.integer<int32_t>("lvl_s_o", 0, used("lvl_s_o"));
    b.lvl_s_v = f.field("lvl_s_v", used("lvl_s_v"));
    b.lvl_s_u = f.integer<int32_t>("lvl_s_u", 0, used("lvl_s_u"));
    b.w_m = f.integer<int32_t>("w_m", 0, used("w_m"));
    b.w_p_s = f.integer<int32_t>("w_p_s", 0, used("w_p_s"));
    b.w_p_v = f.field("w_p_v", used("w_p_v"));
    b.w_t = f.integer<int32_t>("w_t", 0, used("w_t"));
    b.w_p_m = f.flag("w_p_m", false, used("w_p_m"));
    b.w_p_o = f.integer<int32_t>("w_p_o", 0, used("w_p_o"));
    b.w_p_v_m = f.field("w_p_v_m", used("w_p_v_m"));
    b.w_p_u = f.integer<int32_t>("w_p_u", 0, used("w_p_u"));
    b.c_t = f.integer<int32_t>("c_t", 0, used("c_t"));
    b.c_s = f.text("c_s", "SELF", used("c_s"));
    b.c_miss = f.guard("c_miss", false, true, "its target counts as missing until one is chosen");
    b.c_v_pt = f.integer<int32_t>("c_v_pt", 0, used("c_v_pt"));
    b.c_v_pv = f.field("c_v_pv", used("c_v_pv"));
    b.cv_s = f.integer<int32_t>("cv_s", 0, used("cv_s"));
    b.cv_m = f.flag("cv_m", false, used("cv_m"));
    b.cv_o = f.integer<int32_t>("cv_o", 0, used("cv_o"));
    b.cv_mt = f.integer<int32_t>("cv_mt", 0, used("cv_mt"));
    b.cv_mv = f.integer<int32_t>("cv_mv", 0, used("cv_mv"));
    b.cv_v = f.field("cv_v", used("cv_v"));
    b.cv_u = f.integer<int32_t>("cv_u", 0, used("cv_u"));

    if (whole_form)
        check_block_read(b, f);
    if (const json* children = member(j, "children")) {
        if (children->is_array()) {
            for (size_t i = 0; i < children->size(); ++i)
                b.children.push_back(read_block((*children)[i], scale, depth + 1, notes,
                                                where + "." + std::to_string(i + 1), whole_form));
        } else if (used("children")) {
            // Kept as a block of the body, which the trader can see and delete.
            b.children.push_back(unreadable_block(
                *children, StoredJson::repeated(*children)
                               ? StoredFields::held_text("children", *children, "")
                               : "the body held " + block_kind_text(*children) + ", not a list of blocks"));
        } else {
            f.note("\"children\" held " + block_kind_text(*children) + ", not a list; it was left out");
        }
    }
    return b;
}

// The first line of the script that starts with the marker, searched from the end: the
// METADATA JSON holds no raw line break and quoted Lua texts escape theirs, so a marker
// inside a title or a command text never starts a line.
size_t metadata_position(std::string_view script)
{
    // Line by line from the end (the line before the last is normally the one).
    size_t end = script.size();
    while (end > 0) {
        const size_t newline = script.rfind('\n', end - 1);
        const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
        if (script.substr(start).starts_with(kMetadataMarker))
            return start;
        if (newline == std::string_view::npos)
            break;
        end = newline;
    }
    return std::string_view::npos;
}

// The signed base-10 number at the start of an "obl" member name (leading blanks
// skipped, the rest ignored).
std::optional<int64_t> order_id_from_name(std::string_view name)
{
    size_t at = name.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string_view::npos)
        return std::nullopt;
    if (name[at] == '+')
        ++at;
    int64_t id = 0;
    auto [end, ec] = std::from_chars(name.data() + at, name.data() + name.size(), id);
    if (ec != std::errc())
        return std::nullopt;
    return id;
}

// A variable shows its text and runs with its value: a pair that disagrees (or a text
// the field would refuse) is kept refused until a value is typed.
void check_variable_pair(StrategyVariable& var)
{
    const std::string_view text = buffer_text(var.vb);
    const NumberEntry entry = read_number_entry(text, kValueRange);
    if (entry.ok && entry.value == var.v)
        return;
    std::string reason = "the file holds the text " + std::string(text);
    if (!entry.ok)
        reason += " (" + entry.reason + ")";
    else
        reason += " with the value " + std::string(NumberText::plain(var.v)) + " it would run with; type the value to use";
    var.refused.insert_or_assign("vb", RefusedText{std::string(text), reason, dump_compact(json(std::string(text)))});
}

void read_vars(const json& obj, AlgoWindow& w, StoredFields& f, std::vector<std::string>* notes,
               const std::string& where, bool required)
{
    const json* vars = member(obj, "vars");
    if (!vars) {
        if (required)
            f.note_key("vars", "the file holds no \"vars\"" + f.unknown() + "; the strategy has no variables");
        return;
    }
    if (!vars->is_array()) {
        f.note_key("vars", StoredFields::key_held_text("vars", *vars, "not a list") + "; the strategy has no variables");
        return;
    }
    const size_t noted = notes ? notes->size() : 0;
    for (size_t i = 0; i < vars->size(); ++i) {
        const json& v = (*vars)[i];
        StrategyVariable var;
        if (!v.is_object()) {
            // A variable without a name keeps the strategy from starting until it is
            // named or deleted.
            f.note_key("vars", "variable " + std::to_string(i + 1) + " held " + block_kind_text(v) +
                                   "; it is a variable without a name now");
            w.vars.push_back(var);
            continue;
        }
        RefusedTexts unused;
        StoredFields vf(v, unused, notes, where + ", variable " + std::to_string(i + 1));
        if (required)
            vf.expect(kVariableKeys, nullptr, "");
        copy_to_text_buffer(var.n, vf.text("n", ""));
        var.nd = vf.flag("nd", false);
        var.v = vf.field("v", false);
        copy_to_text_buffer(var.vb, vf.text("vb", "0"));
        check_variable_pair(var);
        // Without either half of the pair, the value it would run with is a guess.
        if (required && (!member(v, "v") || !member(v, "vb")))
            var.refused.insert_or_assign(
                "vb", RefusedText{std::string(buffer_text(var.vb)),
                                  std::string("the file holds no \"") + (member(v, "v") ? "vb" : "v") +
                                      "\" for it; type the value to use",
                                  dump_compact(json(std::string(buffer_text(var.vb))))});
        w.vars.push_back(var);
    }
    if (notes && notes->size() != noted)
        f.mark_said("vars");
}

// A list of titles; what is not a text is left out with a note.
void read_titles(const json& obj, const char* key, std::set<std::string>& out, StoredFields& f, bool required)
{
    const json* titles = member(obj, key);
    if (!titles) {
        if (required)
            f.note_key(key, "the file holds no \"" + std::string(key) + "\"" + f.unknown() + "; it reads as no titles");
        return;
    }
    if (!titles->is_array()) {
        f.note_key(key, StoredFields::key_held_text(key, *titles, "not a list") + "; it was left out");
        return;
    }
    for (const json& t : *titles) {
        if (t.is_string())
            out.insert(t.get<std::string>());
        else
            f.note_key(key,
                       "\"" + std::string(key) + "\" held " + block_kind_text(t) + ", not a title; it was left out");
    }
}

// The BASE and LEVEL of the orders a strategy answered set the prices of what it does
// next: without them it would answer those orders as if none were set. So a list the file
// does not hold (or holds as no list) is refused like a field and written back as held;
// the strategy does not start until the file is mended, or DUPLICATE gives a copy,
// which starts with none and answers none of the old orders.
void read_obl(const json& obj, AlgoWindow& w, StoredFields& f, bool required)
{
    constexpr const char* kMend = "; DUPLICATE gives a copy without them";
    const json* obl = member(obj, "obl");
    if (!obl) {
        if (required) {
            w.refused.insert_or_assign(
                "obl", RefusedText{"", "the file holds no \"obl\"" + f.unknown() + kMend, std::string()});
            f.mark_said("obl");
        }
        return;
    }
    if (!obl->is_object()) {
        w.refused.insert_or_assign("obl", RefusedText{StoredFields::shown_value(*obl),
                                                      StoredFields::held_text("obl", *obl, "not a list") + kMend,
                                                      dump_compact(*obl)});
        f.mark_said("obl");
        return;
    }
    for (const auto& [name, value] : obl->items()) {
        const std::optional<int64_t> id = order_id_from_name(name);
        if (!id || !value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number())
            continue; // a bad member is skipped alone (the check of what was read says so)
        w.obl[*id] = BaseLevel{value[0].get<double>(), value[1].get<double>()};
    }
}

// What waits to come back to the remaining budget. An entry that does not read is left
// out with a note: it gives back nothing then, which never lets the strategy spend more.
void read_pending_credits(const json& obj, AlgoWindow& w, StoredFields& f)
{
    const auto read_list = [&](const char* key, const auto& read_one) {
        const json* list = member(obj, key);
        if (!list)
            return;
        if (!list->is_array()) {
            f.note_key(key, "\"" + std::string(key) + "\" held " + block_kind_text(*list) +
                                ", not a list; what it waited for gives nothing back");
            return;
        }
        for (const json& e : *list) {
            if (!read_one(e))
                f.note_key(key, "\"" + std::string(key) + "\" held " + block_kind_text(e) +
                                    ", not an order waiting to credit the budget; it gives nothing back");
        }
    };
    const auto id = [](const json& e, const char* key) -> std::optional<int64_t> {
        const json* v = member(e, key);
        const char* why = "";
        return v ? as_integer<int64_t>(*v, why) : std::nullopt;
    };
    const auto number = [](const json& e, const char* key) -> std::optional<double> {
        const json* v = member(e, key);
        return v && v->is_number() ? std::optional<double>(v->get<double>()) : std::nullopt;
    };
    const auto text = [](const json& e, const char* key) -> std::optional<std::string> {
        const json* v = member(e, key);
        return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
    };
    read_list("sb_pend_s", [&](const json& e) {
        if (!e.is_object())
            return false;
        const auto symbol = text(e, "symbol");
        const auto order = id(e, "order");
        const auto parent = id(e, "parent");
        const auto amount = number(e, "amount");
        const auto credited = number(e, "credited");
        const json* settled = member(e, "settled");
        if (!symbol || !order || !parent || !amount || !credited || !settled || !settled->is_boolean())
            return false;
        w.pending_sales.push_back({*symbol, *order, *parent, *amount, settled->get<bool>(), *credited});
        return true;
    });
    read_list("sb_pend_b", [&](const json& e) {
        if (!e.is_object())
            return false;
        const auto symbol = text(e, "symbol");
        const auto order = id(e, "order");
        const auto quantity = number(e, "quantity");
        const auto price = number(e, "price");
        if (!symbol || !order || !quantity || !price)
            return false;
        w.pending_buys.push_back({*symbol, *order, *quantity, *price});
        return true;
    });
}

// Deeper METADATA comes only from damaged or hostile files: a block tree as deep as the
// reader goes, each block with its position, and some room for a block kept whole.
constexpr size_t kMaxMetadataDepth = 2 * kMaxBlockDepth + 8;

// The METADATA line's JSON text, without the line's end; nullopt when there is none.
std::optional<std::string_view> metadata_text(std::string_view script)
{
    const size_t p = metadata_position(script);
    if (p == std::string::npos)
        return std::nullopt;
    const size_t start = p + kMetadataMarker.size() + 1; // the marker and its blank
    std::string_view m = start <= script.size() ? script.substr(start) : std::string_view();
    const size_t q = m.find_last_of("}]");
    if (q != std::string_view::npos)
        m = m.substr(0, q + 1);
    return m;
}

// The METADATA JSON, or a discarded value when it does not read or nests deeper than
// any tree this program writes (it is never made a value then).
json parse_metadata(std::string_view m, std::vector<StrategiesSalvage::OutOfRange>& out_of_range, size_t& agreeing)
{
    if (StrategiesSalvage::nesting_depth(m) > kMaxMetadataDepth)
        return json(json::value_t::discarded);
    return StrategiesSalvage::parse_allowing_out_of_range(m, out_of_range, &agreeing)
        .value_or(json(json::value_t::discarded));
}

// A script's METADATA line, read once for its blocks and the settings it copies.
struct Metadata {
    std::optional<std::string_view> text; // nullopt: the script has no METADATA line
    json value{json::value_t::discarded};
    std::vector<StrategiesSalvage::OutOfRange> out_of_range;
    size_t agreeing = 0; // keys given again with the value they had
    // The script's last line holds blocks but does not start with the marker (a byte of
    // the marker or of the line break before it damaged): that line, never read as none.
    std::optional<std::string_view> damaged_line;
};

// The last line of a script (without its final line feed) when it holds the start of
// the METADATA JSON, which the generator always writes on that line after the marker.
std::optional<std::string_view> unmarked_metadata_line(std::string_view script)
{
    if (script.ends_with('\n'))
        script.remove_suffix(1);
    const size_t newline = script.rfind('\n');
    const std::string_view last = newline == std::string_view::npos ? script : script.substr(newline + 1);
    if (last.find("{\"blocks\":") == std::string_view::npos)
        return std::nullopt;
    return last;
}

Metadata read_metadata(std::string_view script)
{
    Metadata meta;
    meta.text = metadata_text(script);
    if (meta.text)
        meta.value = parse_metadata(*meta.text, meta.out_of_range, meta.agreeing);
    else
        meta.damaged_line = unmarked_metadata_line(script);
    return meta;
}

// The blocks of a script's METADATA line; an unreadable list is kept as one block.
std::vector<AlgoBlock> read_script_blocks(const Metadata& metadata, float scale, std::vector<std::string>* notes,
                                          const std::string& where)
{
    std::vector<AlgoBlock> blocks;
    if (metadata.damaged_line) {
        blocks.push_back(unreadable_block(json(std::string(*metadata.damaged_line)),
                                          "the script's METADATA line is damaged (it does not start with \"" +
                                              std::string(kMetadataMarker) + "\"); its blocks were not read"));
        return blocks;
    }
    if (!metadata.text)
        return blocks;
    const std::string_view m = *metadata.text;
    const json& meta = metadata.value;
    for (const StrategiesSalvage::OutOfRange& o : metadata.out_of_range) {
        if (notes)
            notes->push_back(out_of_range_note(where + ", blocks", o));
    }
    if (notes && metadata.agreeing > 0) // nothing lost, but the next save writes each key once
        notes->push_back(where + ", blocks: the METADATA line gives " +
                         (metadata.agreeing == 1 ? std::string("a key again with the value it had")
                                                 : std::to_string(metadata.agreeing) +
                                                       " keys again with the value they had") +
                         "; the next save writes each once.");
    const json* list = nullptr;
    if (meta.is_object())
        list = member(meta, "blocks");
    else if (meta.is_array())
        list = &meta;
    if (!list || !list->is_array()) {
        // Kept, as the text it is, in the place of the blocks it should have held.
        const size_t depth = meta.is_discarded() ? StrategiesSalvage::nesting_depth(m) : 0;
        std::string why = "the blocks are not a list";
        if (depth > kMaxMetadataDepth)
            why = "the blocks nest " + std::to_string(depth) + " levels deep, deeper than any editor builds; they "
                  "were not read";
        else if (meta.is_discarded())
            why = "the blocks could not be read (their text is damaged)";
        const json kept = meta.is_discarded() ? json(std::string(m)) : list ? *list : meta;
        blocks.push_back(unreadable_block(kept, why));
        return blocks;
    }
    for (size_t i = 0; i < list->size(); ++i)
        blocks.push_back(
            read_block((*list)[i], scale, 0, notes, where + ", block " + std::to_string(i + 1), meta.is_object()));
    return blocks;
}

bool blocks_complete(const std::vector<AlgoBlock>& blocks)
{
    for (const AlgoBlock& b : blocks) {
        if (!block_damage(b).empty() || !blocks_complete(b.children))
            return false;
    }
    return true;
}

// A list element that is no strategy: kept whole (locked, so it is not edited in vain)
// and shown as a strategy that cannot run until it is deleted or the file is mended.
// `text` is the element as the file holds it, written back as it is.
AlgoWindow unreadable_strategy(std::string text, const std::string& why, size_t number)
{
    AlgoWindow w;
    w.title = "UNREADABLE " + std::to_string(number);
    w.locked = true;
    w.refused.insert_or_assign(kUnreadableKey, RefusedText{"", why, std::move(text)});
    return w;
}

AlgoWindow unreadable_strategy(const json& element, size_t number)
{
    std::string as_stored = dump_compact(element);
    const std::string why = "the file holds " + stored_value_text(as_stored) + ", not a strategy";
    return unreadable_strategy(std::move(as_stored), why, number);
}

// The strategy as the next save writes it (its script as the file holds it).
void check_what_was_read(const AlgoWindow& w, StoredFields& f, bool older_form)
{
    f.say_what_does_not_come_back(
        strategy_to_json(w), {},
        [](const std::string& key, const json& held, const json& reads) {
            return StoredFields::same(key == "obl" ? obl_without_nulls(held) : held, reads, listed(kFloatKeys, key));
        },
        older_form);
}

// A stored strategy id: one the file holds damaged or not at all is refused like a
// field (and written back as held): a new id would make its orders and its budget's
// credits another strategy's. A copy made with DUPLICATE gets a new one.
uint64_t read_strategy_id(const json& obj, RefusedTexts& refused, StoredFields& f, bool older_form)
{
    constexpr const char* kMend = "; DUPLICATE gives a copy with a new id";
    const json* v = member(obj, "strategy_id");
    if (v && v->is_number_unsigned())
        return v->get<uint64_t>();
    if (v && v->is_number_integer() && v->get<int64_t>() >= 0)
        return static_cast<uint64_t>(v->get<int64_t>());
    if (!v && older_form)
        return 0; // written before strategies had ids: it gets one
    f.mark_said("strategy_id");
    if (!v) {
        refused.insert_or_assign(
            "strategy_id", RefusedText{"", "the file holds no \"strategy_id\"" + f.unknown() + kMend, std::string()});
    } else {
        refused.insert_or_assign("strategy_id",
                                 RefusedText{StoredFields::shown_value(*v),
                                             StoredFields::held_text("strategy_id", *v, "not an id") + kMend,
                                             dump_compact(*v)});
    }
    return 0;
}

// The strategy settings the METADATA line holds a copy of.
constexpr std::string_view kMetadataSettings[] = {"ob_a", "ob_t", "ob_u", "ob_v", "sb_a",
                                                  "sb_t", "sb_v", "side", "ticker", "title"};

// Every save writes the settings and the METADATA line's copy of them together, so they
// always agree: where they differ, one of them is damaged (which one cannot be told). The
// field is refused, and shows the METADATA line's value: the key is written back as the
// file held it and the METADATA line from the field, so the two go on disagreeing (and
// the field stays refused) until the trader sets it. A digit changed in a budget never
// becomes the budget.
// Sets the setting `key` to the METADATA line's copy; false when the copy is not of the
// setting's kind (the setting keeps what it read).
bool take_metadata_copy(AlgoWindow& w, std::string_view key, const json& copy)
{
    const auto flag = [&](bool& member) { return copy.is_boolean() && (member = copy.get<bool>(), true); };
    const auto number = [&](double& member) { return copy.is_number() && (member = copy.get<double>(), true); };
    const auto text = [&](std::string& member) { return copy.is_string() && (member = copy.get<std::string>(), true); };
    const auto choice = [&](int32_t& member) {
        const char* why = "";
        const std::optional<int32_t> i = as_integer<int32_t>(copy, why);
        return i && (member = *i, true);
    };
    if (key == "ob_a")
        return flag(w.ob_a);
    if (key == "sb_a")
        return flag(w.sb_a);
    if (key == "ob_v")
        return number(w.ob_v);
    if (key == "sb_v")
        return number(w.sb_v);
    if (key == "ticker")
        return text(w.ticker);
    if (key == "title")
        return text(w.title);
    if (key == "ob_t")
        return choice(w.ob_t);
    if (key == "ob_u")
        return choice(w.ob_u);
    if (key == "sb_t")
        return choice(w.sb_t);
    return key == "side" && choice(w.side);
}

void check_against_metadata(const json& obj, const json& settings, AlgoWindow& w, StoredFields& f)
{
    for (const std::string_view key : kMetadataSettings) {
        const std::string name(key);
        if (holds_stored_damage(w.refused, name))
            continue;
        const json* held = member(obj, name.c_str());
        const json* copy = member(settings, name.c_str());
        // null: not a number, which its field refuses already.
        if (!held || !copy || held->is_null() || StoredFields::same(*held, *copy, false))
            continue;
        const bool taken = take_metadata_copy(w, key, *copy);
        const std::string as_stored = dump_compact(*held);
        const std::string shown = stored_value_text(as_stored);
        w.refused.insert_or_assign(name, RefusedText{shown,
                                                     "the file holds " + shown +
                                                         ", but the script's METADATA line, saved with it, holds " +
                                                         StoredFields::shown_value(*copy) +
                                                         (taken ? ", which it shows" : ""),
                                                     as_stored});
        f.mark_said(name);
    }
}

// `older_form`: an element of the older form of the file (a bare list), from a writer
// that may have lacked keys added since: those missing take their defaults.
AlgoWindow read_strategy(const json& obj, float factor, bool rescale, bool older_form, size_t number,
                         std::vector<std::string>& notes)
{
    if (!obj.is_object())
        return unreadable_strategy(obj, number);
    AlgoWindow w;
    std::string where = "Strategy " + std::to_string(number);
    if (const json* title = member(obj, "title"); title && title->is_string())
        where += " \"" + title->get<std::string>() + "\"";
    // Keys this program does not write (a later version's, or a damaged name) are kept and
    // written back as they are.
    std::vector<std::string> unknown;
    for (const auto& [key, value] : obj.items()) {
        if (!listed(kStrategyKeys, key) && !listed(kLaterStrategyKeys, key)) {
            unknown.push_back(key);
            w.unknown_members.emplace(key, dump_compact(value));
        }
    }
    // The METADATA line: the blocks, and a copy of some settings (saved with them).
    const json* script = member(obj, "script");
    const Metadata metadata =
        script && script->is_string() ? read_metadata(script->get_ref<const std::string&>()) : Metadata{};
    const json* settings = !older_form && metadata.value.is_object() ? &metadata.value : nullptr;
    StoredFields f(obj, w.refused, &notes, where);
    f.expect(older_form ? std::span<const std::string_view>() : std::span<const std::string_view>(kStrategyKeys),
             settings, StoredFields::unknown_keys_text(unknown));
    w.l_c_w = f.layout("l_c_w", 0.0f);
    w.l_f_i = f.integer<int32_t>("l_f_i", 0, true);
    w.l_s_h = f.layout("l_s_h", 150.0f);
    w.l_t_h = f.layout("l_t_h", 120.0f);
    // A damaged lock keeps the strategy locked until the trader unlocks it.
    w.locked = f.guard("locked", false, true, "it reads as locked");
    w.lp_t = f.integer<int64_t>("lp_t", 0);
    w.ob_a = f.flag("ob_a", false, true);
    w.ob_t = f.integer<int32_t>("ob_t", 0, true);
    w.ob_u = f.integer<int32_t>("ob_u", 0, true);
    w.ob_v = f.field("ob_v", true);
    w.pnl_ss = f.integer<int64_t>("pnl_ss", 0);
    w.s_i_o = f.flag("s_i_o", true);
    w.sb_a = f.flag("sb_a", false, true);
    w.sb_t = f.integer<int32_t>("sb_t", 0, true);
    w.sb_v = f.field("sb_v", true);
    const double stored_remaining = f.field("sb_r", false);
    w.sb_since = f.integer<int64_t>("sb_since", -1);
    if (script && !script->is_string()) {
        w.blocks.push_back(unreadable_block(*script, script_damage_text(*script)));
        f.mark_said("script"); // its block says it
    } else {
        w.script = f.text("script", "-- Generated script\n");
    }
    w.script_h = f.layout("script_h", 150.0f);
    w.set_h = f.layout("set_h", 200.0f);
    w.show_s = f.flag("show_s", false);
    w.show_set = f.flag("show_set", false);
    w.side = f.integer<int32_t>("side", 0, true);
    copy_to_text_buffer(w.start_at, f.text("start_at", "00:00", true));
    w.start_at_active = f.flag("start_at_active", false, true);
    copy_to_text_buffer(w.stop_at, f.text("stop_at", "23:59", true));
    w.stop_at_active = f.flag("stop_at_active", false, true);
    // A stop stamped later than now holds from now until the next START AT.
    w.stop_hold = f.guard<int64_t>("stop_hold", -1, std::numeric_limits<int64_t>::max(),
                                   "it holds as a stop by the user from now on");
    w.sb_refill = f.integer<int64_t>("sb_refill", -1);
    w.strategy_id = read_strategy_id(obj, w.refused, f, older_form);
    w.ticker = f.text("ticker", "BTCUSDT", true);
    w.title = f.text("title", "STRATEGY 1", true);
    read_titles(obj, "l_f_s", w.l_f_s, f, !older_form);
    read_titles(obj, "l_f_miss", w.l_f_miss, f, false);
    read_vars(obj, w, f, &notes, where, !older_form);
    read_obl(obj, w, f, !older_form);
    w.sb_last = f.integer<int64_t>("sb_last", 0);
    read_pending_credits(obj, w, f);
    if (settings)
        check_against_metadata(obj, *settings, w, f);
    // A remaining budget the budget value does not cover is damage: never a limit.
    const StoredRemaining remaining = read_stored_remaining(stored_remaining, w.sb_v);
    w.sb_r = remaining.value;
    if (!remaining.why.empty())
        f.note_key("sb_r", remaining.why);
    check_what_was_read(w, f, older_form);
    if (rescale) {
        w.script_h *= factor;
        w.l_s_h *= factor;
        w.l_t_h *= factor;
        w.l_c_w *= factor;
        w.set_h *= factor;
    }
    if (w.blocks.empty())
        w.blocks = read_script_blocks(metadata, factor, &notes, where);
    return w;
}

} // namespace

AlgoBlock block_from_json(const json& j, float scale, std::vector<std::string>* notes)
{
    return read_block(j, scale, 0, notes, "block", false);
}

BlocksRead blocks_from_script(const std::string& script, float scale)
{
    BlocksRead result;
    result.blocks = read_script_blocks(read_metadata(script), scale, &result.notes, "script");
    result.complete = result.notes.empty() && blocks_complete(result.blocks);
    return result;
}

// ---- The strategies JSON -----------------------------------------------------------------

json strategy_to_json(const AlgoWindow& w)
{
    if (const std::string* whole = unreadable_whole(w.refused))
        return parse_stored(*whole);
    json titles = json::array();
    for (const std::string& t : w.l_f_s) // a std::set: ascending byte order
        titles.push_back(t);
    json obl = json::object();
    for (const auto& [id, bl] : w.obl)
        obl[std::to_string(id)] = json::array({bl.base, bl.level}); // NaN is written as null
    json vars = json::array();
    for (const StrategyVariable& v : w.vars)
        vars.push_back({{"n", v.name()}, {"nd", v.nd}, {"v", v.v}, {"vb", buffer_text(v.vb)}});
    json out = {
        {"l_c_w", static_cast<double>(w.l_c_w)},
        {"l_f_i", w.l_f_i},
        {"l_f_s", std::move(titles)},
        {"l_s_h", static_cast<double>(w.l_s_h)},
        {"l_t_h", static_cast<double>(w.l_t_h)},
        {"locked", w.locked},
        {"lp_t", w.lp_t},
        {"ob_a", w.ob_a},
        {"ob_t", w.ob_t},
        {"ob_u", w.ob_u},
        {"ob_v", w.ob_v},
        {"obl", std::move(obl)},
        {"pnl_ss", w.pnl_ss},
        {"s_i_o", w.s_i_o},
        {"sb_a", w.sb_a},
        {"sb_r", w.sb_r},
        {"sb_t", w.sb_t},
        {"sb_v", w.sb_v},
        {"script", w.script},
        {"script_h", static_cast<double>(w.script_h)},
        {"set_h", static_cast<double>(w.set_h)},
        {"show_s", w.show_s},
        {"show_set", w.show_set},
        {"side", w.side},
        {"start_at", buffer_text(w.start_at)},
        {"start_at_active", w.start_at_active},
        {"stop_at", buffer_text(w.stop_at)},
        {"stop_at_active", w.stop_at_active},
        {"strategy_id", w.strategy_id},
        {"ticker", w.ticker},
        {"title", w.title},
        {"vars", std::move(vars)},
    };
    // Only while a stop holds, so files without one read as before.
    if (w.stop_hold >= 0)
        out["stop_hold"] = w.stop_hold;
    if (!w.l_f_miss.empty())
        out["l_f_miss"] = w.l_f_miss;
    for (const auto& [key, text] : w.unknown_members)
        out[key] = parse_stored(text);
    write_back_stored(out, w.refused);
    if (w.sb_refill >= 0)
        out["sb_refill"] = w.sb_refill;
    if (w.sb_since >= 0)
        out["sb_since"] = w.sb_since;
    // What waits to credit the remaining budget, and the newest order it counted: only
    // while there is any, so files without them read as before.
    if (w.sb_last > 0)
        out["sb_last"] = w.sb_last;
    if (!w.pending_sales.empty()) {
        json sales = json::array();
        for (const PendingSaleCredit& p : w.pending_sales)
            sales.push_back({{"amount", p.parent_amount},
                             {"credited", p.credited_amount},
                             {"order", p.order_id},
                             {"parent", p.parent_id},
                             {"settled", p.settled},
                             {"symbol", p.symbol}});
        out["sb_pend_s"] = std::move(sales);
    }
    if (!w.pending_buys.empty()) {
        json buys = json::array();
        for (const PendingBuyRefund& b : w.pending_buys)
            buys.push_back({{"order", b.order_id}, {"price", b.charged_price}, {"quantity", b.quantity},
                            {"symbol", b.symbol}});
        out["sb_pend_b"] = std::move(buys);
    }
    return out;
}

std::string strategies_to_json_text(const std::vector<AlgoWindow>& strategies, float shared_col_w, float ui_scale)
{
    // The top object's keys in byte order, as a dump of it would give them. A strategy
    // kept as the file held it goes in as that text: it is never made a value again (it
    // may nest deeper than anything here walks).
    std::string text = "{\"curr_gs\":" + dump_compact(json(static_cast<double>(ui_scale))) +
                       ",\"shared_col_w\":" + dump_compact(json(static_cast<double>(shared_col_w))) +
                       ",\"strategies\":[";
    for (size_t i = 0; i < strategies.size(); ++i) {
        if (i > 0)
            text += ',';
        if (const std::string* whole = unreadable_whole(strategies[i].refused))
            text += *whole;
        else
            text += dump_compact(strategy_to_json(strategies[i]));
    }
    text += "]}";
    return text;
}

namespace {

// The bytes a value takes in the strategies text: as they are, or, inside a script's
// text, as the strategies text escapes them.
std::string in_text(std::string text, bool in_script)
{
    if (!in_script)
        return text;
    text = dump_compact(json(text));
    return text.substr(1, text.size() - 2);
}

// `"key":value` for each value a key was given, as the text holds it.
void add_given_values(const std::string& key, const json& values, bool in_script, LastingDamage& out)
{
    for (const json& value : values) {
        json member = json::object();
        member[key] = value;
        const std::string text = dump_compact(member);
        out.push_back({in_text(text.substr(1, text.size() - 2), in_script)}); // without the braces
    }
}

void add_nested_given_values(const json& held, bool in_script, LastingDamage& out)
{
    if (held.is_object()) {
        for (const auto& [key, member] : held.items()) {
            if (const json* values = StoredJson::repeated(member)) {
                add_given_values(key, *values, in_script, out);
                for (const json& value : *values)
                    add_nested_given_values(value, in_script, out);
            } else {
                add_nested_given_values(member, in_script, out);
            }
        }
    } else if (held.is_array()) {
        for (const json& item : held)
            add_nested_given_values(item, in_script, out);
    }
}

// Each value of a key given more than once that a refused value keeps.
void add_repeated_texts(const RefusedTexts& refused, bool in_script, LastingDamage& out)
{
    for (const auto& [key, entry] : refused) {
        // What nests deeper than any reader builds was kept as text, never made a value.
        if (!entry.stored || entry.stored->empty() ||
            StrategiesSalvage::nesting_depth(*entry.stored) > kMaxMetadataDepth)
            continue;
        const json held = StoredJson::parse(*entry.stored);
        if (held.is_discarded())
            continue;
        if (const json* values = StoredJson::repeated(held)) {
            if (key == kUnreadableKey) {
                // Blocks kept whole for a key that held them given more than once (a script,
                // a body): its values, where the file first gave them or inside the METADATA
                // line every save writes them to.
                for (const json& value : *values)
                    out.push_back({dump_compact(value), in_text(dump_compact(value), true),
                                   in_text(in_text(dump_compact(value), true), true)});
            } else {
                add_given_values(key, *values, in_script, out);
            }
        }
        add_nested_given_values(held, in_script, out);
    }
}

void add_repeated_block_texts(const std::vector<AlgoBlock>& blocks, LastingDamage& out)
{
    for (const AlgoBlock& b : blocks) {
        add_repeated_texts(b.refused, true, out);
        add_repeated_block_texts(b.children, out);
    }
}

} // namespace

LastingDamage repeated_keys_texts(const AlgoWindow& w)
{
    LastingDamage texts;
    add_repeated_texts(w.refused, false, texts);
    add_repeated_block_texts(w.blocks, texts);
    return texts;
}

std::span<const std::string_view> strategy_keys()
{
    return kStrategyKeys;
}

AlgoWindow strategy_from_json(const json& element, float factor, bool rescale, bool older_form, size_t number,
                              std::vector<std::string>& notes)
{
    return read_strategy(element, factor, rescale, older_form, number, notes);
}

AlgoWindow kept_strategy(std::string text, const std::string& why, size_t number)
{
    return unreadable_strategy(std::move(text), why, number);
}

std::string number_past_range_note(const std::string& where, const StrategiesSalvage::OutOfRange& o)
{
    return out_of_range_note(where, o);
}
