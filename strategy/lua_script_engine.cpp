#include "strategy/lua_script_engine.h"

#include "strategy/lua_strategy_api.h"
#include "strategy/strategy_budget.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The hook runs every kHookStep instructions; once a run is over its budget it runs
// after every instruction, so a script that catches the error with pcall is stopped
// again at its next instruction until the run has unwound.
constexpr int kHookStep = 1000;
// Allocations from this size on check the run's time.
constexpr size_t kLargeBlock = 64 * 1024;

// The text of an error value without calling into Lua (no __tostring: a script may
// raise any value, and the message must be written whatever it is).
std::string error_text(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        size_t len = 0;
        const char* text = lua_tolstring(L, index, &len);
        return std::string(text, len);
    }
    return std::string("(error object is a ") + lua_typename(L, type) + " value)";
}

void write_error_line(const std::string& prefix, const std::string& message)
{
    const std::string line = prefix + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Pushes the table of compiled chunks; creates it when `create` is set. Returns
// false (nothing pushed) when it is missing and not created.
bool push_compiled_table(lua_State* L, bool create)
{
    if (lua_getfield(L, LUA_REGISTRYINDEX, LuaScriptEngine::kCompiledKey) == LUA_TTABLE)
        return true;
    lua_pop(L, 1);
    if (!create)
        return false;
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, LuaScriptEngine::kCompiledKey);
    return true;
}

} // namespace

LuaScriptEngine::~LuaScriptEngine() { shutdown(); }

LuaScriptEngine& LuaScriptEngine::of_state(lua_State* L)
{
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return *static_cast<LuaScriptEngine*>(ud);
}

void* LuaScriptEngine::allocate(void* ud, void* ptr, size_t old_size, size_t new_size)
{
    auto* engine = static_cast<LuaScriptEngine*>(ud);
    // For a fresh block old_size is a type tag, not a size.
    const size_t held = ptr ? old_size : 0;
    if (new_size == 0) {
        std::free(ptr);
        engine->memory_used_ -= held;
        return nullptr;
    }
    // The cap holds only during runs: the engine's own pushes between runs are
    // unprotected calls, and a memory error there could not be caught.
    if (engine->capped_ && new_size > held) {
        if (engine->memory_used_ + engine->log_bytes_ - held + new_size > engine->limits_.memory_bytes)
            return nullptr; // Lua raises its memory error; shrinking never fails
        // Big blocks come from long C operations (concatenation, string functions):
        // the run's time is checked here too, not only every kHookStep instructions.
        if (new_size >= kLargeBlock && !engine->stopping_ && engine->past_deadline())
            engine->stop_run(engine->time_text_);
    }
    void* block = std::realloc(ptr, new_size);
    if (block)
        engine->memory_used_ = engine->memory_used_ - held + new_size;
    return block;
}

void LuaScriptEngine::stop_run(const std::string& reason)
{
    if (stopping_)
        return;
    stopping_ = true;
    stop_reason_ = &reason;
    // From now on the hook runs after every instruction, so a script that catches
    // the error with pcall is stopped again at once until the run has unwound.
    lua_sethook(state, &LuaScriptEngine::instruction_hook, LUA_MASKCOUNT, 1);
}

void LuaScriptEngine::instruction_hook(lua_State* L, lua_Debug*)
{
    LuaScriptEngine& engine = of_state(L);
    if (!engine.stopping_) {
        engine.instructions_ += kHookStep;
        if (engine.instructions_ > engine.limits_.instructions_per_run)
            engine.stop_run(engine.budget_text_);
        else if (engine.past_deadline())
            engine.stop_run(engine.time_text_);
        else
            return;
    }
    luaL_error(L, "%s", engine.stop_reason_->c_str());
}

void LuaScriptEngine::charge(lua_State* L, double units)
{
    if (!stopping_) {
        const double total = static_cast<double>(instructions_) + std::max(units, 0.0);
        if (total > static_cast<double>(limits_.instructions_per_run)) {
            stop_run(budget_text_);
        } else {
            instructions_ = static_cast<uint64_t>(total);
            if (!past_deadline())
                return;
            stop_run(time_text_);
        }
    }
    luaL_error(L, "%s", stop_reason_->c_str());
}

void LuaScriptEngine::arm_budget()
{
    instructions_ = 0;
    log_bytes_ = 0;
    stopping_ = false;
    stop_reason_ = nullptr;
    // Written now: the allocator may stop a run, and must not allocate to say why.
    budget_text_ = "script stopped: more than " + std::to_string(limits_.instructions_per_run) +
                   " instructions in one run";
    time_text_ = "script stopped: ran longer than " + std::to_string(limits_.time_per_run.count()) + " ms";
    log_text_ =
        "script stopped: its run-log text passed the memory limit of " + std::to_string(limits_.memory_bytes) + " bytes";
    deadline_ = std::chrono::steady_clock::now() + limits_.time_per_run;
    lua_sethook(state, &LuaScriptEngine::instruction_hook, LUA_MASKCOUNT, kHookStep);
}

int LuaScriptEngine::run_bounded()
{
    arm_budget();
    capped_ = true;
    const int status = lua_pcall(state, 0, 0, 0);
    lua_sethook(state, nullptr, 0, 0);
    capped_ = false;
    stopping_ = false;
    lua_gc(state, LUA_GCRESTART); // a script may have stopped the collector
    return status;
}

// ---- Library functions whose C loops no hook reaches --------------------------------

namespace {

// How a guarded function's work grows with its arguments.
enum class Work { Repeat, Move, Concat, Unpack, Insert, Remove, Sort };

struct GuardedFunction {
    const char* library;
    const char* name;
    Work work;
};

constexpr GuardedFunction kGuarded[] = {
    {LUA_STRLIBNAME, "rep", Work::Repeat},  {LUA_TABLIBNAME, "move", Work::Move},
    {LUA_TABLIBNAME, "concat", Work::Concat}, {LUA_TABLIBNAME, "unpack", Work::Unpack},
    {LUA_TABLIBNAME, "insert", Work::Insert}, {LUA_TABLIBNAME, "remove", Work::Remove},
    {LUA_TABLIBNAME, "sort", Work::Sort},
};

// Argument `index` as a number, or `fallback` when it is absent or not a number
// (the function itself then raises its own error).
double number_arg(lua_State* L, int index, double fallback)
{
    int is_number = 0;
    const lua_Number value = lua_tonumberx(L, index, &is_number);
    return is_number ? static_cast<double>(value) : fallback;
}

// The length of the table argument; 0 when it has none (the function raises then).
double length_arg(lua_State* L, int index)
{
    return lua_istable(L, index) ? static_cast<double>(luaL_len(L, index)) : 0.0;
}

double span(double first, double last) { return last >= first ? last - first + 1.0 : 0.0; }

// The elements or bytes the call will walk through, before it runs.
double work_of(lua_State* L, Work work)
{
    switch (work) {
    case Work::Repeat: {
        size_t text = 0, sep = 0;
        if (lua_type(L, 1) == LUA_TSTRING)
            lua_tolstring(L, 1, &text);
        if (lua_type(L, 3) == LUA_TSTRING)
            lua_tolstring(L, 3, &sep);
        const double times = std::max(number_arg(L, 2, 0.0), 0.0);
        return times + times * static_cast<double>(text + sep) / 64.0;
    }
    case Work::Move: return span(number_arg(L, 2, 0.0), number_arg(L, 3, -1.0));
    case Work::Concat:
        return span(number_arg(L, 3, 1.0), lua_isnoneornil(L, 4) ? length_arg(L, 1) : number_arg(L, 4, 0.0));
    case Work::Unpack:
        return span(number_arg(L, 2, 1.0), lua_isnoneornil(L, 3) ? length_arg(L, 1) : number_arg(L, 3, 0.0));
    // Appending and removing the last element move nothing; a position shifts the rest.
    case Work::Insert: return lua_gettop(L) >= 3 ? span(number_arg(L, 2, 0.0), length_arg(L, 1)) : 1.0;
    case Work::Remove: return lua_gettop(L) >= 2 ? span(number_arg(L, 2, 0.0), length_arg(L, 1)) : 1.0;
    case Work::Sort: {
        const double n = length_arg(L, 1);
        return n > 1.0 ? n * std::ceil(std::log2(n)) : n;
    }
    }
    return 0.0;
}

} // namespace

int LuaScriptEngine::guarded_library_call(lua_State* L)
{
    const auto work = static_cast<Work>(lua_tointeger(L, lua_upvalueindex(2)));
    of_state(L).charge(L, work_of(L, work));
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

int LuaScriptEngine::guarded_message_handler(lua_State* L)
{
    // A stop raised by the hook reaches the handler with hooks off: a Lua handler
    // could loop for ever there, so the error passes through unhandled.
    if (of_state(L).stopping_)
        return lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

int LuaScriptEngine::guarded_xpcall(lua_State* L)
{
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, &LuaScriptEngine::guarded_message_handler, 1);
    lua_replace(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

void LuaScriptEngine::guard_unbounded_library_functions()
{
    for (const GuardedFunction& f : kGuarded) {
        lua_getglobal(state, f.library);
        lua_getfield(state, -1, f.name);
        lua_pushinteger(state, static_cast<lua_Integer>(f.work));
        lua_pushcclosure(state, &LuaScriptEngine::guarded_library_call, 2);
        lua_setfield(state, -2, f.name);
        lua_pop(state, 1);
    }
    lua_getglobal(state, "xpcall");
    lua_pushcclosure(state, &LuaScriptEngine::guarded_xpcall, 1);
    lua_setglobal(state, "xpcall");
}

void LuaScriptEngine::set_global_raw(const char* name)
{
    // Raw: a metatable a script gave the global table must not run here, outside the
    // protection of a run, where an error could not be caught.
    lua_rawgeti(state, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(state, name);
    lua_rotate(state, -3, -1); // value, globals, name -> globals, name, value
    lua_rawset(state, -3);
    lua_pop(state, 1);
}

void LuaScriptEngine::open_sandbox_libraries()
{
    static const luaL_Reg libraries[] = {
        {LUA_GNAME, luaopen_base},         {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},
        {LUA_TABLIBNAME, luaopen_table},   {LUA_UTF8LIBNAME, luaopen_utf8},
    };
    for (const auto& lib : libraries) {
        luaL_requiref(state, lib.name, lib.func, 1);
        lua_pop(state, 1);
    }
    // No file access, no loading of further code, no console output.
    for (const char* name : {"dofile", "loadfile", "load", "print"}) {
        lua_pushnil(state);
        lua_setglobal(state, name);
    }
    // No pattern matching: the matcher runs in C, where the instruction hook cannot
    // reach, and a backtracking pattern can take practically forever.
    lua_getglobal(state, LUA_STRLIBNAME);
    for (const char* name : {"find", "match", "gmatch", "gsub"}) {
        lua_pushnil(state);
        lua_setfield(state, -2, name);
    }
    lua_pop(state, 1);
    // No finalizers: the interpreter runs them with hooks off, so one that never
    // returns could not be stopped.
    lua_pushcfunction(state, &LuaScriptEngine::setmetatable_without_finalizers);
    lua_setglobal(state, "setmetatable");
    guard_unbounded_library_functions();
}

int LuaScriptEngine::setmetatable_without_finalizers(lua_State* L)
{
    const int type = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table");
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL)
        return luaL_error(L, "cannot change a protected metatable");
    if (type == LUA_TTABLE) {
        lua_pushstring(L, "__gc");
        const bool has_finalizer = lua_rawget(L, 2) != LUA_TNIL;
        lua_pop(L, 1);
        if (has_finalizer)
            return luaL_argerror(L, 2, "__gc is not available to scripts");
    }
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

bool LuaScriptEngine::init()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state)
        return true;
    memory_used_ = 0;
    lua_State* L = lua_newstate(&LuaScriptEngine::allocate, this);
    if (!L)
        return false;
    state = L;
    lua_atpanic(L, [](lua_State* Ls) -> int {
        write_error_line("Lua Error: ", error_text(Ls, -1));
        std::abort();
    });
    open_sandbox_libraries();
    LuaStrategyApi::register_functions(L, this);
    return true;
}

void LuaScriptEngine::shutdown()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state) {
        lua_close(state);
        state = nullptr;
    }
}

void LuaScriptEngine::compile_script(const std::string& title, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!state)
        return;
    const int top = lua_gettop(state);
    if (push_compiled_table(state, true)) {
        // Text only: precompiled bytecode could break the interpreter's invariants.
        if (luaL_loadbufferx(state, text.data(), text.size(), title.c_str(), "t") == LUA_OK)
            lua_setfield(state, -2, title.c_str());
        else
            write_error_line("Lua Compile Error [" + title + "]: ", error_text(state, -1));
    }
    lua_settop(state, top);
}

bool LuaScriptEngine::has_compiled(const std::string& title)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!state)
        return false;
    const int top = lua_gettop(state);
    const bool found = push_compiled_table(state, false) && lua_getfield(state, -1, title.c_str()) == LUA_TFUNCTION;
    lua_settop(state, top);
    return found;
}

bool LuaScriptEngine::execute_compiled(const std::string& title)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!state)
        return false;
    const int top = lua_gettop(state);
    if (!push_compiled_table(state, false) || lua_getfield(state, -1, title.c_str()) != LUA_TFUNCTION) {
        lua_settop(state, top);
        return false;
    }
    const int status = run_bounded();
    if (status != LUA_OK)
        write_error_line("Lua Runtime Error [" + title + "]: ", error_text(state, -1));
    lua_settop(state, top);
    return status == LUA_OK;
}

bool LuaScriptEngine::execute(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!state)
        return false;
    const int top = lua_gettop(state);
    int status = luaL_loadbufferx(state, text.data(), text.size(), "=execute", "t");
    if (status == LUA_OK) {
        status = run_bounded();
    }
    if (status != LUA_OK)
        write_error_line("Lua Error: ", error_text(state, -1));
    lua_settop(state, top);
    return status == LUA_OK;
}

void LuaScriptEngine::update_market_data(const std::string& symbol, double price, double volume)
{
    std::lock_guard<std::mutex> lock(mutex);
    market_price = price;
    if (!state)
        return;
    lua_pushlstring(state, symbol.data(), symbol.size());
    set_global_raw("symbol");
    lua_pushnumber(state, price);
    set_global_raw("price");
    lua_pushnumber(state, volume);
    set_global_raw("volume");
}

void LuaScriptEngine::set_order_context(const std::string& symbol, std::vector<StrategyTempOrder>* order_list,
                                        int32_t index, const std::string& title, uint64_t id,
                                        int64_t* signal_time)
{
    current_symbol = symbol;
    orders = order_list;
    order_index = index;
    strategy_key = title;
    strategy_id = id;
    last_signal_time = signal_time;
}

void LuaScriptEngine::set_order_globals(double order_price, double order_amount, double order_budget)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!state)
        return;
    const auto set_number = [this](const char* name, double value) {
        lua_pushnumber(state, value);
        set_global_raw(name);
    };
    set_number("order_price", order_price);
    set_number("order_amount", order_amount);
    set_number("order_budget", order_budget);
    set_number("strat_budget", budget ? budget->remaining() : 0.0);
    const StrategyTempOrder* order = current_order();
    set_number("level", order ? order->level : 0.0);
    set_number("base", order ? order->base : 0.0);
}

void LuaScriptEngine::set_budget_context(StrategyBudget* strategy_budget, int32_t order_asset, int32_t order_unit)
{
    budget = strategy_budget;
    order_budget_asset = order_asset;
    order_budget_unit = order_unit;
}

void LuaScriptEngine::initialize_strategy_vars(const std::string& title, const std::map<std::string, double>& values)
{
    if (title.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    order_vars.erase(title);
    strategy_vars[title] = values;
}

void LuaScriptEngine::clear_strategy_vars(const std::string& title)
{
    if (title.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    strategy_vars.erase(title);
    order_vars.erase(title);
}

void LuaScriptEngine::clear_order_var(const std::string& title, int64_t order_id)
{
    if (title.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = order_vars.find(title); it != order_vars.end())
        it->second.erase(order_id);
}

void LuaScriptEngine::log_message(const std::string& text) { emit_log(text); }

StrategyTempOrder* LuaScriptEngine::current_order() const
{
    if (!orders || order_index < 0 || static_cast<size_t>(order_index) >= orders->size())
        return nullptr;
    return &(*orders)[static_cast<size_t>(order_index)];
}

bool LuaScriptEngine::emit_log(const std::string& line)
{
    if (capped_) {
        // The lines are held outside the state until the pass ends: they count as its memory.
        if (memory_used_ + log_bytes_ + line.size() > limits_.memory_bytes) {
            stop_run(log_text_);
            return false;
        }
        log_bytes_ += line.size();
    }
    if (run_log_callback)
        run_log_callback(line);
    return true;
}
