#include "strategy/strategy_json.h"

#include "strategy/script_generator.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

using nlohmann::json;

json block_to_json(const AlgoBlock& b)
{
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
    if (!b.children.empty()) {
        json children = json::array();
        for (const AlgoBlock& child : b.children)
            children.push_back(block_to_json(child));
        o.emplace("children", std::move(children));
    }
    return j;
}

std::string dump_compact(const json& j)
{
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- Reading helpers ----------------------------------------------------------------------

namespace {

// Deeper block trees come only from damaged or hostile files; the editor nests far less.
constexpr int kMaxBlockDepth = 64;

const json* member(const json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

[[noreturn]] void fail(const char* key, const char* what)
{
    throw StrategyJsonError(std::string("\"") + key + "\" " + what);
}

template <class Int> Int read_integer(const json& obj, const char* key, Int fallback)
{
    const json* v = member(obj, key);
    if (!v)
        return fallback;
    if (v->is_number_unsigned()) {
        const auto u = v->get<uint64_t>();
        if (std::in_range<Int>(u))
            return static_cast<Int>(u);
    } else if (v->is_number_integer()) {
        const auto i = v->get<int64_t>();
        if (std::in_range<Int>(i))
            return static_cast<Int>(i);
    } else if (v->is_number_float()) {
        const double d = v->get<double>();
        // max() rounds up to a power of two as a double, so the upper bound is exclusive.
        if (std::isfinite(d) && d >= static_cast<double>(std::numeric_limits<Int>::min()) &&
            d < static_cast<double>(std::numeric_limits<Int>::max()))
            return static_cast<Int>(d);
    } else {
        fail(key, "is not a number");
    }
    fail(key, "is out of range");
}

// A number; null (how a NaN or an infinity is written) reads as the fallback.
double read_double(const json& obj, const char* key, double fallback)
{
    const json* v = member(obj, key);
    if (!v || v->is_null())
        return fallback;
    if (!v->is_number())
        fail(key, "is not a number");
    return v->get<double>();
}

// The value of a number field. null (how a NaN or an infinity is written) reads as
// NaN, not as a value nobody typed: the field shows it refused and the strategy does
// not start until it is mended.
double read_field_value(const json& obj, const char* key)
{
    const json* v = member(obj, key);
    if (v && v->is_null())
        return std::numeric_limits<double>::quiet_NaN();
    return read_double(obj, key, 0.0);
}

float to_float(double d)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    return static_cast<float>(d > kMax ? kMax : (d < -kMax ? -kMax : d));
}

float read_float(const json& obj, const char* key, float fallback)
{
    return to_float(read_double(obj, key, fallback));
}

bool read_bool(const json& obj, const char* key, bool fallback)
{
    const json* v = member(obj, key);
    if (!v)
        return fallback;
    if (!v->is_boolean())
        fail(key, "is not true or false");
    return v->get<bool>();
}

std::string read_string(const json& obj, const char* key, const std::string& fallback)
{
    const json* v = member(obj, key);
    if (!v)
        return fallback;
    if (!v->is_string())
        fail(key, "is not a text");
    return v->get<std::string>();
}

// Reads one block; a damaged child ends the reading of the children (the ones read stay)
// and clears `complete`.
AlgoBlock read_block(const json& j, float scale, int depth, bool& complete)
{
    if (!j.is_object())
        throw StrategyJsonError("a block is not an object");
    if (depth > kMaxBlockDepth)
        throw StrategyJsonError("blocks are nested too deeply");
    AlgoBlock b;
    if (!member(j, "type"))
        fail("type", "is missing");
    b.type = static_cast<BlockType>(read_integer<int32_t>(j, "type", 0));
    const json* pos = member(j, "pos");
    // null is how a non-finite coordinate is written; it reads as 0 like any number key.
    auto coordinate = [&](size_t i) {
        const json& c = (*pos)[i];
        if (!c.is_number() && !c.is_null())
            fail("pos", "is not a pair of numbers");
        return c.is_null() ? 0.0f : to_float(c.get<double>() * scale);
    };
    if (!pos || !pos->is_array() || pos->size() < 2)
        fail("pos", "is not a pair of numbers");
    b.pos.x = coordinate(0);
    b.pos.y = coordinate(1);

    b.p1 = read_integer<int32_t>(j, "p1", 0);
    b.op = read_integer<int32_t>(j, "op", 0);
    b.p2 = read_integer<int32_t>(j, "p2", 0);
    b.p_dir = read_integer<int32_t>(j, "p_dir", 0);
    b.b_tf = read_integer<int32_t>(j, "b_tf", 0);
    b.b_cnt = read_integer<int32_t>(j, "b_cnt", 1);
    b.old_ms = read_integer<int32_t>(j, "old_ms", 0);
    b.mod = read_bool(j, "mod", false);
    b.m_op = read_integer<int32_t>(j, "m_op", 0);
    b.m_val = read_field_value(j, "m_val");
    b.m_u = read_integer<int32_t>(j, "m_u", 0);
    b.s_t = read_integer<int32_t>(j, "s_t", 0);
    b.s_p_t = read_integer<int32_t>(j, "s_p_t", 0);
    b.s_a_t = read_integer<int32_t>(j, "s_a_t", 0);
    b.s_a_v = read_field_value(j, "s_a_v");
    b.s_p_m = read_bool(j, "s_p_m", false);
    b.s_p_o = read_integer<int32_t>(j, "s_p_o", 0);
    b.s_p_v = read_field_value(j, "s_p_v");
    b.s_p_u = read_integer<int32_t>(j, "s_p_u", 0);
    b.s_a_m = read_bool(j, "s_a_m", false);
    b.s_a_o = read_integer<int32_t>(j, "s_a_o", 0);
    b.s_a_v_m = read_field_value(j, "s_a_v_m");
    b.s_a_u = read_integer<int32_t>(j, "s_a_u", 0);
    b.lvl_b_s = read_integer<int32_t>(j, "lvl_b_s", 1);
    b.lvl_b_m = read_bool(j, "lvl_b_m", false);
    b.lvl_b_o = read_integer<int32_t>(j, "lvl_b_o", 0);
    b.lvl_b_v = read_field_value(j, "lvl_b_v");
    b.lvl_b_u = read_integer<int32_t>(j, "lvl_b_u", 0);
    b.lvl_s_s = read_integer<int32_t>(j, "lvl_s_s", 0);
    b.lvl_s_m = read_bool(j, "lvl_s_m", false);
    b.lvl_s_o = read_integer<int32_t>(j, "lvl_s_o", 0);
    b.lvl_s_v = read_field_value(j, "lvl_s_v");
    b.lvl_s_u = read_integer<int32_t>(j, "lvl_s_u", 0);
    b.w_m = read_integer<int32_t>(j, "w_m", 0);
    b.w_p_s = read_integer<int32_t>(j, "w_p_s", 0);
    b.w_p_v = read_field_value(j, "w_p_v");
    b.w_t = read_integer<int32_t>(j, "w_t", 0);
    b.w_p_m = read_bool(j, "w_p_m", false);
    b.w_p_o = read_integer<int32_t>(j, "w_p_o", 0);
    b.w_p_v_m = read_field_value(j, "w_p_v_m");
    b.w_p_u = read_integer<int32_t>(j, "w_p_u", 0);
    b.c_t = read_integer<int32_t>(j, "c_t", 0);
    b.c_s = read_string(j, "c_s", "SELF");
    b.c_v_pt = read_integer<int32_t>(j, "c_v_pt", 0);
    b.c_v_pv = read_field_value(j, "c_v_pv");
    b.cv_s = read_integer<int32_t>(j, "cv_s", 0);
    b.cv_m = read_bool(j, "cv_m", false);
    b.cv_o = read_integer<int32_t>(j, "cv_o", 0);
    b.cv_mt = read_integer<int32_t>(j, "cv_mt", 0);
    b.cv_mv = read_integer<int32_t>(j, "cv_mv", 0);
    b.cv_v = read_field_value(j, "cv_v");
    b.cv_u = read_integer<int32_t>(j, "cv_u", 0);

    // The older form kept variable assignments as CMD blocks with command 2.
    if (b.type == BlockType::CMD && b.c_t == 2)
        b.type = BlockType::VAR;

    if (const json* children = member(j, "children")) {
        if (!children->is_array())
            fail("children", "is not a list");
        for (const json& child : *children) {
            try {
                b.children.push_back(read_block(child, scale, depth + 1, complete));
            } catch (const StrategyJsonError&) {
                complete = false;
            }
            if (!complete)
                break;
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

void read_vars(const json& obj, AlgoWindow& w)
{
    const json* vars = member(obj, "vars");
    if (!vars)
        return;
    if (!vars->is_array())
        fail("vars", "is not a list");
    for (const json& v : *vars) {
        if (!v.is_object())
            fail("vars", "holds an element that is not an object");
        StrategyVariable var;
        copy_to_text_buffer(var.n, read_string(v, "n", ""));
        var.nd = read_bool(v, "nd", false);
        var.v = read_field_value(v, "v");
        copy_to_text_buffer(var.vb, read_string(v, "vb", "0"));
        w.vars.push_back(var);
    }
}

void read_obl(const json& obj, AlgoWindow& w)
{
    const json* obl = member(obj, "obl");
    if (!obl || !obl->is_object())
        return;
    for (const auto& [name, value] : obl->items()) {
        const std::optional<int64_t> id = order_id_from_name(name);
        if (!id || !value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number())
            continue; // a bad member is skipped alone
        w.obl[*id] = BaseLevel{value[0].get<double>(), value[1].get<double>()};
    }
}

AlgoWindow read_strategy(const json& obj, float factor, bool rescale, bool& blocks_complete)
{
    if (!obj.is_object())
        throw StrategyJsonError("it is not an object");
    AlgoWindow w;
    w.l_c_w = read_float(obj, "l_c_w", 0.0f);
    w.l_f_i = read_integer<int32_t>(obj, "l_f_i", 0);
    w.l_s_h = read_float(obj, "l_s_h", 150.0f);
    w.l_t_h = read_float(obj, "l_t_h", 120.0f);
    w.locked = read_bool(obj, "locked", false);
    w.lp_t = read_integer<int64_t>(obj, "lp_t", 0);
    w.ob_a = read_bool(obj, "ob_a", false);
    w.ob_t = read_integer<int32_t>(obj, "ob_t", 0);
    w.ob_u = read_integer<int32_t>(obj, "ob_u", 0);
    w.ob_v = read_field_value(obj, "ob_v");
    w.pnl_ss = read_integer<int64_t>(obj, "pnl_ss", 0);
    w.s_i_o = read_bool(obj, "s_i_o", true);
    w.sb_a = read_bool(obj, "sb_a", false);
    w.sb_r = read_double(obj, "sb_r", 0.0);
    w.sb_t = read_integer<int32_t>(obj, "sb_t", 0);
    w.sb_v = read_field_value(obj, "sb_v");
    w.script = read_string(obj, "script", "-- Generated script\n");
    w.script_h = read_float(obj, "script_h", 150.0f);
    w.set_h = read_float(obj, "set_h", 200.0f);
    w.show_s = read_bool(obj, "show_s", false);
    w.show_set = read_bool(obj, "show_set", false);
    w.side = read_integer<int32_t>(obj, "side", 0);
    copy_to_text_buffer(w.start_at, read_string(obj, "start_at", "00:00"));
    w.start_at_active = read_bool(obj, "start_at_active", false);
    copy_to_text_buffer(w.stop_at, read_string(obj, "stop_at", "23:59"));
    w.stop_at_active = read_bool(obj, "stop_at_active", false);
    w.stop_hold = read_integer<int64_t>(obj, "stop_hold", -1);
    w.sb_refill = read_integer<int64_t>(obj, "sb_refill", -1);
    w.strategy_id = read_integer<uint64_t>(obj, "strategy_id", 0);
    w.ticker = read_string(obj, "ticker", "BTCUSDT");
    w.title = read_string(obj, "title", "STRATEGY 1");
    if (rescale) {
        w.script_h *= factor;
        w.l_s_h *= factor;
        w.l_t_h *= factor;
        w.l_c_w *= factor;
        w.set_h *= factor;
    }
    if (const json* titles = member(obj, "l_f_s")) {
        if (!titles->is_array())
            fail("l_f_s", "is not a list");
        for (const json& t : *titles) {
            if (!t.is_string())
                fail("l_f_s", "holds an element that is not a text");
            w.l_f_s.insert(t.get<std::string>());
        }
    }
    read_vars(obj, w);
    read_obl(obj, w);
    BlocksRead blocks = blocks_from_script(w.script, factor);
    w.blocks = std::move(blocks.blocks);
    blocks_complete = blocks.complete;
    return w;
}

} // namespace

AlgoBlock block_from_json(const json& j, float scale)
{
    bool complete = true;
    return read_block(j, scale, 0, complete);
}

BlocksRead blocks_from_script(const std::string& script, float scale)
{
    BlocksRead result;
    const size_t p = metadata_position(script);
    if (p == std::string::npos)
        return result;
    const size_t start = p + kMetadataMarker.size() + 1; // the marker and its blank
    std::string_view m = start <= script.size() ? std::string_view(script).substr(start) : std::string_view();
    const size_t q = m.find_last_of("}]");
    if (q != std::string_view::npos)
        m = m.substr(0, q + 1);
    const json meta = json::parse(m, nullptr, false, false);
    const json* list = nullptr;
    if (meta.is_object())
        list = member(meta, "blocks");
    else if (meta.is_array())
        list = &meta;
    if (!list || !list->is_array()) {
        result.complete = false;
        return result;
    }
    for (const json& element : *list) {
        try {
            result.blocks.push_back(read_block(element, scale, 0, result.complete));
        } catch (const StrategyJsonError&) {
            result.complete = false;
        }
        if (!result.complete)
            break;
    }
    return result;
}

// ---- The strategies JSON -----------------------------------------------------------------

json strategy_to_json(const AlgoWindow& w)
{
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
    if (w.sb_refill >= 0)
        out["sb_refill"] = w.sb_refill;
    return out;
}

std::string strategies_to_json_text(const std::vector<AlgoWindow>& strategies, float shared_col_w, float ui_scale)
{
    json list = json::array();
    for (const AlgoWindow& w : strategies)
        list.push_back(strategy_to_json(w));
    json top = {
        {"curr_gs", static_cast<double>(ui_scale)},
        {"shared_col_w", static_cast<double>(shared_col_w)},
        {"strategies", std::move(list)},
    };
    return dump_compact(top);
}

StrategiesRead strategies_from_json_text(std::string_view text, float ui_scale)
{
    StrategiesRead r;
    if (text.empty())
        return r;
    const json top = json::parse(text, nullptr, false, false);
    const json* list = nullptr;
    double saved_scale = 1.0;
    if (top.is_object() && member(top, "strategies") && (*member(top, "strategies")).is_array()) {
        list = member(top, "strategies");
        try {
            r.shared_col_w = read_float(top, "shared_col_w", 0.0f);
            saved_scale = read_double(top, "curr_gs", 1.0);
        } catch (const StrategyJsonError&) {
            // A damaged layout value costs the layout, not the strategies.
        }
    } else if (top.is_array()) {
        list = &top;
        if (!top.empty() && top[0].is_object()) {
            try {
                r.shared_col_w = read_float(top[0], "l_c_w", 0.0f);
            } catch (const StrategyJsonError&) {
            }
        }
    }
    if (!list) {
        r.status = StrategiesRead::Status::Unreadable;
        r.problem = top.is_discarded() ? "The strategies file does not hold valid JSON."
                                       : "The strategies file holds no list of strategies.";
        return r;
    }
    if (!std::isfinite(saved_scale) || saved_scale <= 0.0)
        saved_scale = 1.0;
    const float factor = to_float(ui_scale / saved_scale);
    const bool rescale = std::fabs(factor - 1.0f) > 0.001f;
    if (rescale)
        r.shared_col_w *= factor;

    r.total = list->size();
    r.status = StrategiesRead::Status::Complete;
    for (size_t i = 0; i < list->size(); ++i) {
        bool blocks_complete = true;
        try {
            r.strategies.push_back(read_strategy((*list)[i], factor, rescale, blocks_complete));
        } catch (const StrategyJsonError& e) {
            r.status = StrategiesRead::Status::Partial;
            r.problem = "Strategy " + std::to_string(i + 1) + " of " + std::to_string(r.total) +
                        " could not be read (" + e.what() + "); it and the strategies after it were not loaded.";
            break;
        }
        if (!blocks_complete) {
            r.blocks_damaged = true;
            if (r.problem.empty())
                r.problem = "Some blocks of strategy \"" + r.strategies.back().title + "\" could not be read.";
        }
    }
    return r;
}
