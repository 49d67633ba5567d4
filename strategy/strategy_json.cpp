#include "strategy/strategy_json.h"

using nlohmann::json;

json block_to_json(const AlgoBlock& b)
{
    json j = {
        {"type", static_cast<int32_t>(b.type)},
        {"pos", json::array({static_cast<double>(b.pos.x), static_cast<double>(b.pos.y)})},
        {"p1", b.p1}, {"op", b.op}, {"p2", b.p2}, {"p_dir", b.p_dir}, {"b_tf", b.b_tf}, {"b_cnt", b.b_cnt},
        {"old_ms", b.old_ms}, {"mod", b.mod}, {"m_op", b.m_op}, {"m_val", b.m_val}, {"m_u", b.m_u},
        {"s_t", b.s_t}, {"s_p_t", b.s_p_t}, {"s_a_t", b.s_a_t}, {"s_a_v", b.s_a_v}, {"s_p_m", b.s_p_m},
        {"s_p_o", b.s_p_o}, {"s_p_v", b.s_p_v}, {"s_p_u", b.s_p_u}, {"s_a_m", b.s_a_m}, {"s_a_o", b.s_a_o},
        {"s_a_v_m", b.s_a_v_m}, {"s_a_u", b.s_a_u},
        {"lvl_b_s", b.lvl_b_s}, {"lvl_b_m", b.lvl_b_m}, {"lvl_b_o", b.lvl_b_o}, {"lvl_b_v", b.lvl_b_v},
        {"lvl_b_u", b.lvl_b_u}, {"lvl_s_s", b.lvl_s_s}, {"lvl_s_m", b.lvl_s_m}, {"lvl_s_o", b.lvl_s_o},
        {"lvl_s_v", b.lvl_s_v}, {"lvl_s_u", b.lvl_s_u},
        {"w_m", b.w_m}, {"w_p_s", b.w_p_s}, {"w_p_v", b.w_p_v}, {"w_t", b.w_t}, {"w_p_m", b.w_p_m},
        {"w_p_o", b.w_p_o}, {"w_p_v_m", b.w_p_v_m}, {"w_p_u", b.w_p_u},
        {"c_t", b.c_t}, {"c_s", b.c_s}, {"c_v_pt", b.c_v_pt}, {"c_v_pv", b.c_v_pv}, {"cv_s", b.cv_s},
        {"cv_m", b.cv_m}, {"cv_o", b.cv_o}, {"cv_mt", b.cv_mt}, {"cv_mv", b.cv_mv}, {"cv_v", b.cv_v},
        {"cv_u", b.cv_u},
    };
    if (!b.children.empty()) {
        json children = json::array();
        for (const AlgoBlock& child : b.children)
            children.push_back(block_to_json(child));
        j["children"] = std::move(children);
    }
    return j;
}

std::string dump_compact(const json& j)
{
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}
