#pragma once
// The functions strategy scripts call: orders, run-log lines, BASE and LEVEL of the
// answered order, script variables, strategy commands and the signal-engine reads.
// They run inside LuaScriptEngine::execute_compiled with the engine lock held, on
// the context the execution thread set for the run.
#include "strategy/lua_script_engine.h"

struct LuaStrategyApi {
    // Registers the script functions as globals of L, each carrying the engine as
    // its upvalue; "barman" is a callable table.
    static void register_functions(lua_State* L, LuaScriptEngine* engine);

    static int order(lua_State* L);
    static int log(lua_State* L);
    static int wait(lua_State* L);
    static int wait_until_price(lua_State* L);
    static int set_level(lua_State* L);
    static int set_base(lua_State* L);
    static int is_valid(lua_State* L);
    static int cmd(lua_State* L);
    static int get_var(lua_State* L);
    static int set_var(lua_State* L);
    static int prism(lua_State* L);
    static int prism_score(lua_State* L);
    static int prism_direction(lua_State* L);
    static int prism_quality(lua_State* L);
    static int prism_atr(lua_State* L);
    static int prism_regime(lua_State* L);
    static int prism_entry_price(lua_State* L);
    static int prism_sl(lua_State* L);
    static int prism_price(lua_State* L);
    static int barman(lua_State* L);
};
