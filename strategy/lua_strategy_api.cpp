#include "strategy/lua_strategy_api.h"

#include "core/number_text.h"
#include "strategy/strategy_budget.h"
#include "strategy/signal_source.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>

namespace {

constexpr const char* kArrow = "\xE2\x86\x92"; // →
constexpr double kLevelTolerance = 1e-8;

LuaScriptEngine& engine_of(lua_State* L)
{
    return *static_cast<LuaScriptEngine*>(lua_touserdata(L, lua_upvalueindex(1)));
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char small[256];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n), '\0');
    va_start(args, fmt);
    std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    return text;
}

void set_global_number(lua_State* L, const char* name, double value)
{
    lua_pushnumber(L, value);
    lua_setglobal(L, name);
}

// The global's number, or NaN when it is not a number.
double global_number(lua_State* L, const char* name)
{
    const bool is_number = lua_getglobal(L, name) == LUA_TNUMBER;
    const double value = is_number ? lua_tonumber(L, -1) : std::nan("");
    lua_pop(L, 1);
    return value;
}

// The optional symbol argument of the signal readers; the global "symbol" when it
// is absent or empty.
std::string symbol_argument(lua_State* L)
{
    size_t len = 0;
    const char* given = luaL_optlstring(L, 1, "", &len);
    if (len > 0)
        return std::string(given, len);
    std::string symbol;
    if (lua_getglobal(L, "symbol") == LUA_TSTRING)
        symbol = lua_tostring(L, -1);
    lua_pop(L, 1);
    return symbol;
}

// The BASE an order has until a script sets one.
double unset_base(const StrategyTempOrder& order)
{
    return order.side == "BUY" ? 0.0 : LuaScriptEngine::kUnsetSellBase;
}

// "BTCUSDT" -> "BTC" (or a trailing "BUSD"), cut only from symbols longer than 4 characters.
std::string short_symbol(const std::string& symbol)
{
    if (symbol.size() <= 4)
        return symbol;
    for (const char* quote : {"USDT", "BUSD"}) {
        if (symbol.compare(symbol.size() - 4, 4, quote) == 0)
            return symbol.substr(0, symbol.size() - 4);
    }
    return symbol;
}

// Calls out of a script run. A C++ exception must not cross the interpreter's
// frames as anything but a Lua error, so it becomes one (raised after the handler).
template <typename Call>
auto call_out(lua_State* L, Call&& call) -> decltype(call())
{
    std::string failure;
    try {
        return call();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    luaL_error(L, "%s", failure.c_str());
    throw; // not reached: luaL_error does not return
}

} // namespace

// ---- Orders ---------------------------------------------------------------------

int LuaStrategyApi::order(lua_State* L)
{
    LuaScriptEngine& e = engine_of(L);
    const std::string side = luaL_checkstring(L, 1);
    double amount = luaL_checknumber(L, 2);
    const double price = luaL_optnumber(L, 3, 0.0);
    const bool use_budget = lua_toboolean(L, 4);
    StrategyBudget* const budget = e.budget;

    // A share of the strategy budget (ORDER BUDGET in %): of its value, in its own unit.
    const bool share = use_budget && e.order_budget_unit == 0;
    if (share)
        amount = budget ? amount / 100.0 * budget->value() : 0.0;
    // A negative price is a computation gone wrong, never a request for a market order.
    if (!std::isfinite(price) || price < 0.0) {
        e.emit_log(format("[SIGNAL SKIP] Invalid order: amount %s, price %s", NumberText::amount(amount),
                          NumberText::price(price)));
        return 0;
    }

    // A strategy's budget caps what it opens on either side: every order is charged to
    // it, but for the part of a SELL that sells back what the BUY it answers bought
    // (that part is covered by the BUY). A SELL that answers nothing sells what the
    // strategy never bought.
    StrategyTempOrder* const current = e.current_order();
    const bool covered_sale = side == "SELL" && current && current->side == "BUY";
    const bool checks_budget = budget && budget->active();
    // What is given in USDT becomes a quantity of the order's asset: a share of a USDT
    // strategy budget, or an order budget counted in USDT. A share of an ASSET budget is
    // a quantity already, whatever the order budget is counted in.
    const bool converts_usdt =
        use_budget && (share ? budget && !budget->counts_asset() : e.order_budget_asset == 0);
    // Valued at the price it will fill at, never less (StrategyBudget::fill_price), with
    // the live price of this moment: the one a market order then fills at (a pass may
    // run for seconds while the price moves).
    double live = 0.0;
    double value_price = price;
    const bool valued = converts_usdt || (checks_budget && !budget->counts_asset());
    if (valued) {
        live = call_out(L, [&] { return e.live_price(); });
        value_price = StrategyBudget::fill_price(side, price, live);
        if (!(value_price > 0.0)) {
            // Not placed: an order it answers waits for a later pass, as without a price.
            e.emit_log(format("[SIGNAL SKIP] No current price for %s: a %s%s cannot be valued for the budget",
                              e.current_symbol.c_str(), price > 0.0 ? "" : "market ", side.c_str()));
            return 0;
        }
    }
    if (converts_usdt) // the USDT sum as a quantity, rounded down to 6 decimals
        amount = std::floor(amount / value_price * 1e6) / 1e6;
    // A value a strategy can never trade would only corrupt the budget.
    if (!std::isfinite(amount) || !(amount > 0.0)) {
        e.emit_log(format("[SIGNAL SKIP] Invalid order: amount %s, price %s", NumberText::amount(amount),
                          NumberText::price(price)));
        return 0;
    }

    // The answered BUY's quantity that earlier sales of this pass have not sold back.
    const double covered =
        covered_sale && std::isfinite(current->amount) ? std::max(current->amount - current->sold, 0.0) : 0.0;
    const double charged = std::max(amount - covered, 0.0);
    double deducted = 0.0;
    if (checks_budget && charged > 0.0) {
        const double required = budget->cost(charged, value_price);
        if (!budget->charge(required)) {
            // A budget spent to the last unit leaves a rounding residue, not "-0.000000".
            const double left = budget->remaining();
            const double avail = std::fabs(left) < 5e-7 ? 0.0 : left;
            e.emit_log(format("[SIGNAL SKIP] Insufficient Budget! Req: %.6f, Avail: %.6f %s", required, avail,
                              budget->counts_asset() ? "ASSET" : "USDT"));
            return 0;
        }
        deducted = required;
    }

    StrategyOrderRequest request;
    request.symbol = e.current_symbol;
    request.side = side;
    request.amount = amount;
    request.price = price;
    // It trades at the live price it was valued at: what it was charged for.
    request.fill_at = valued && live > 0.0 ? live : 0.0;
    if (deducted > 0.0)
        request.charged = deducted; // saved with the order, in the same write
    request.title = e.strategy_key;
    request.strategy_id = e.strategy_id;
    request.parent_id = current ? current->order_id : 0;
    request.base = global_number(L, "base");
    request.level = global_number(L, "level");

    StrategyOrderResult result;
    if (e.order_callback)
        result = call_out(L, [&] { return e.order_callback(request); });
    const StrategyOrderOutcome outcome = result.outcome;
    if (outcome != StrategyOrderOutcome::Placed) {
        if (budget)
            budget->credit(deducted); // nothing was bought
        if (outcome == StrategyOrderOutcome::ReadOnly) {
            e.emit_log(format("[SIGNAL SKIP] Live account is read-only: %s %s not sent", side.c_str(),
                              NumberText::amount(amount)));
        } else {
            // A market order has no price of its own: never "at 0".
            std::string line = format("[SIGNAL SKIP] Order refused: %s %s at %s", side.c_str(),
                                      NumberText::amount(amount), price > 0.0 ? NumberText::price(price) : "market");
            if (!result.cause.empty())
                line += ": " + result.cause;
            e.emit_log(line);
        }
        return 0;
    }

    ++e.orders_placed_; // a pass that placed an order is always written
    if (budget && deducted > 0.0) {
        budget->counted(result.order_id);
        // A fill at another price than it was charged at gives the difference back, or takes it.
        budget->placed(side, e.current_symbol, result.order_id, charged, value_price, result.filled_at);
    }
    if (covered_sale)
        current->sold += amount;
    // An order that traded at once says so, with the price it traded at.
    const bool filled = result.filled_at > 0.0;
    const std::string state = filled ? std::string("filled at ") + NumberText::price(result.filled_at) : "new";
    std::string line = format("%s open order %s [%s] | %s | %s", kArrow, side.c_str(), state.c_str(),
                              NumberText::amount(amount), NumberText::price(price));
    if (side == "SELL" && current) {
        double sale_price = filled ? result.filled_at : price;
        if (!(sale_price > 0.0)) {
            const double global_price = global_number(L, "price");
            if (!std::isnan(global_price))
                sale_price = global_price;
        }
        if (sale_price > 0.0 && current->price > 0.0)
            line += format(" (%+.2f USDT)", sale_price * amount - current->price * current->amount);
    }
    e.emit_log(line);
    return 0;
}

// ---- Run log, waits, commands -----------------------------------------------------

int LuaStrategyApi::log(lua_State* L)
{
    size_t len = 0;
    const char* text = luaL_checklstring(L, 1, &len);
    LuaScriptEngine& e = engine_of(L);
    const std::string line(text, len);
    // The text is held outside the state until the pass ends: it counts against the memory cap.
    if (!call_out(L, [&] { return e.emit_log(line); }))
        return luaL_error(L, "%s", e.stop_reason_->c_str());
    return 0;
}

int LuaStrategyApi::wait(lua_State* L)
{
    luaL_checkinteger(L, 1); // returns at once: a run never pauses the execution thread
    return 0;
}

int LuaStrategyApi::wait_until_price(lua_State* L)
{
    luaL_checknumber(L, 1); // like wait: returns at once
    return 0;
}

int LuaStrategyApi::cmd(lua_State* L)
{
    const std::string command = luaL_checkstring(L, 1);
    const std::string target = luaL_checkstring(L, 2);
    LuaScriptEngine& e = engine_of(L);
    if (!e.cmd_callback)
        return 0;
    const std::string refusal = call_out(L, [&] { return e.cmd_callback(command, target); });
    // Like log(): the line counts against the memory cap, so a loop of refused commands ends the run.
    if (!refusal.empty() && !call_out(L, [&] { return e.emit_log(refusal); }))
        return luaL_error(L, "%s", e.stop_reason_->c_str());
    return 0;
}

// ---- BASE and LEVEL of the answered order -------------------------------------------

int LuaStrategyApi::set_level(lua_State* L)
{
    const double level = luaL_checknumber(L, 1);
    LuaScriptEngine& e = engine_of(L);
    StrategyTempOrder* order = e.current_order();
    if (!order || !(std::fabs(order->level - level) > kLevelTolerance))
        return 0;
    const double old_level = order->level;
    order->level = level;
    set_global_number(L, "level", level);
    e.emit_log(format("%s ORDER [%lld] set LEVEL %s %s %s", kArrow, static_cast<long long>(order->order_id),
                      NumberText::price(old_level), kArrow, NumberText::price(level)));
    return 0;
}

int LuaStrategyApi::set_base(lua_State* L)
{
    const double base = luaL_checknumber(L, 1);
    LuaScriptEngine& e = engine_of(L);
    StrategyTempOrder* order = e.current_order();
    // Only the first BASE of an order counts.
    if (!order || !(std::fabs(order->base - unset_base(*order)) < kLevelTolerance))
        return 0;
    order->base = base;
    set_global_number(L, "base", base);
    e.emit_log(format("%s ORDER [%lld] set BASE %s", kArrow, static_cast<long long>(order->order_id),
                      NumberText::price(base)));
    return 0;
}

int LuaStrategyApi::is_valid(lua_State* L)
{
    lua_pushboolean(L, !std::isnan(luaL_checknumber(L, 1)));
    return 1;
}

// ---- Script variables -------------------------------------------------------------

int LuaStrategyApi::get_var(lua_State* L)
{
    const std::string name = luaL_checkstring(L, 1);
    LuaScriptEngine& e = engine_of(L);
    double value = 0.0;
    bool found = false;
    if (const StrategyTempOrder* order = e.current_order()) {
        if (auto t = e.order_vars.find(e.strategy_key); t != e.order_vars.end()) {
            if (auto o = t->second.find(order->order_id); o != t->second.end()) {
                if (auto v = o->second.find(name); v != o->second.end()) {
                    value = v->second;
                    found = true;
                }
            }
        }
    }
    if (!found) {
        if (auto t = e.strategy_vars.find(e.strategy_key); t != e.strategy_vars.end()) {
            if (auto v = t->second.find(name); v != t->second.end())
                value = v->second;
        }
    }
    lua_pushnumber(L, value);
    return 1;
}

int LuaStrategyApi::set_var(lua_State* L)
{
    const std::string name = luaL_checkstring(L, 1);
    const double value = luaL_checknumber(L, 2);
    LuaScriptEngine& e = engine_of(L);
    // Per-order values shadow the strategy's for that order only.
    if (const StrategyTempOrder* order = e.current_order())
        e.order_vars[e.strategy_key][order->order_id][name] = value;
    else
        e.strategy_vars[e.strategy_key][name] = value;
    return 0;
}

// ---- Signal engine ------------------------------------------------------------------

namespace {

Prism::SymbolSnapshot snapshot_of(const SignalSource* source, const std::string& symbol)
{
    return source ? source->snapshot(symbol) : Prism::SymbolSnapshot{};
}

} // namespace

int LuaStrategyApi::prism(lua_State* L)
{
    const std::string dir = luaL_checkstring(L, 1);
    LuaScriptEngine& e = engine_of(L);
    const auto snap = snapshot_of(e.signal_source_, e.current_symbol);
    bool fresh = false;
    if (snap.has_signal && snap.last_signal.valid &&
        dir == (snap.last_signal.direction == Prism::Direction::Long ? "LONG" : "SHORT")) {
        if (!e.last_signal_time) {
            fresh = true;
        } else if (snap.last_signal.time_ms > *e.last_signal_time) {
            *e.last_signal_time = snap.last_signal.time_ms; // each signal answers once
            fresh = true;
        }
    }
    lua_pushboolean(L, fresh);
    return 1;
}

int LuaStrategyApi::prism_score(lua_State* L)
{
    LuaScriptEngine& e = engine_of(L);
    const auto snap = snapshot_of(e.signal_source_, symbol_argument(L));
    lua_pushnumber(L, snap.has_signal ? snap.last_score : 0.0);
    return 1;
}

int LuaStrategyApi::prism_direction(lua_State* L)
{
    LuaScriptEngine& e = engine_of(L);
    const auto snap = snapshot_of(e.signal_source_, symbol_argument(L));
    lua_pushstring(L, snap.has_signal ? Prism::direction_text(snap.last_signal.direction) : "NONE");
    return 1;
}

int LuaStrategyApi::prism_quality(lua_State* L)
{
    LuaScriptEngine& e = engine_of(L);
    const auto snap = snapshot_of(e.signal_source_, symbol_argument(L));
    lua_pushboolean(L, snap.has_signal && snap.last_signal.valid);
    return 1;
}

int LuaStrategyApi::prism_atr(lua_State* L)
{
    LuaScriptEngine& e = engine_of(L);
    const auto snap = snapshot_of(e.signal_source_, symbol_argument(L));
    lua_pushnumber(L, snap.has_signal ? snap.last_signal.atr : 0.0);
    return 1;
}

int LuaStrategyApi::prism_regime(lua_State* L)
{
    LuaScriptEngine& e = engine_of(L);
    const auto snap = snapshot_of(e.signal_source_, symbol_argument(L));
    lua_pushstring(L, Prism::regime_text(snap.regime));
    return 1;
}

int LuaStrategyApi::prism_entry_price(lua_State* L)
{
    LuaScriptEngine& e = engine_of(L);
    const auto snap = snapshot_of(e.signal_source_, symbol_argument(L));
    lua_pushnumber(L, snap.has_signal ? snap.last_signal.price : 0.0);
    return 1;
}

int LuaStrategyApi::prism_sl(lua_State* L)
{
    LuaScriptEngine& e = engine_of(L);
    const auto snap = snapshot_of(e.signal_source_, symbol_argument(L));
    lua_pushnumber(L, snap.has_signal ? snap.last_signal.stop : 0.0);
    return 1;
}

int LuaStrategyApi::prism_price(lua_State* L)
{
    LuaScriptEngine& e = engine_of(L);
    const auto snap = snapshot_of(e.signal_source_, e.current_symbol);
    lua_pushnumber(L, snap.has_signal ? snap.last_signal.price : 0.0);
    return 1;
}

// ---- Run detector -------------------------------------------------------------------

namespace {

struct BarmanHit {
    bool found = false;
    int64_t time_ms = 0;
    double move = 0.0;
    double volatility = 0.0;
    Prism::Timeframe tf = Prism::Timeframe::Min1;
};

// The newest run over all timeframes, each at its longest run length; equal times
// keep the shorter timeframe.
BarmanHit newest_run_any_timeframe(const SignalSource& source, const std::string& symbol, Prism::Direction dir)
{
    BarmanHit best;
    for (const Prism::Timeframe tf : Prism::kAllTimeframes) {
        for (int n = 10; n >= 1; --n) {
            BarmanHit hit;
            if (!source.barman_check(symbol, tf, dir, n, hit.time_ms, hit.move, hit.volatility))
                continue;
            if (hit.time_ms > best.time_ms) {
                hit.found = true;
                hit.tf = tf;
                best = hit;
            }
            break;
        }
    }
    return best;
}

void set_barman_fields(lua_State* L, const BarmanHit& hit)
{
    if (lua_getglobal(L, "barman") == LUA_TTABLE) {
        const auto set = [&](const char* field, double value) {
            if (hit.found)
                lua_pushnumber(L, value);
            else
                lua_pushnil(L);
            lua_setfield(L, -2, field);
        };
        set("MOVE", hit.move);
        set("VOLATILITY", hit.volatility);
    }
    lua_pop(L, 1);
}

} // namespace

int LuaStrategyApi::barman(lua_State* L)
{
    lua_remove(L, 1); // the table "barman" itself, passed by __call
    const std::string dir = luaL_checkstring(L, 1);
    const std::string tf_text = luaL_checkstring(L, 2);
    const lua_Integer n = luaL_checkinteger(L, 3);
    LuaScriptEngine& e = engine_of(L);
    const Prism::Direction direction = dir == "LONG" ? Prism::Direction::Long : Prism::Direction::Short;
    const bool any = tf_text == "ANY";

    BarmanHit hit;
    std::string history;
    if (e.signal_source_) {
        if (any) {
            hit = newest_run_any_timeframe(*e.signal_source_, e.current_symbol, direction);
        } else {
            hit.tf = Prism::parse_tf(tf_text);
            const int length = static_cast<int>(std::clamp<lua_Integer>(n, -1, 1000));
            hit.found = e.signal_source_->barman_check(e.current_symbol, hit.tf, direction, length, hit.time_ms,
                                                       hit.move, hit.volatility);
            if (hit.found)
                history = e.signal_source_->barman_history(e.current_symbol, hit.tf);
        }
    }
    set_barman_fields(L, hit);

    bool fresh = false;
    if (hit.found && !e.last_signal_time) {
        fresh = true;
    } else if (hit.found && hit.time_ms > *e.last_signal_time) {
        *e.last_signal_time = hit.time_ms;
        fresh = true;
        const std::string figures = format(" M: %.1f%% | V: %.1f%%", hit.move, hit.volatility);
        const std::string symbol = short_symbol(e.current_symbol);
        if (any)
            e.emit_log("[BARMAN] " + symbol + " ANY (" + Prism::tf_label(hit.tf) + ") " + dir + figures);
        else
            e.emit_log("[BARMAN] " + symbol + " " + tf_text + " " + dir + " " + std::to_string(n) + " " + history +
                       figures);
    }
    lua_pushboolean(L, fresh);
    return 1;
}

// ---- Registration -------------------------------------------------------------------

void LuaStrategyApi::register_functions(lua_State* L, LuaScriptEngine* engine)
{
    static const luaL_Reg functions[] = {
        {"order", &LuaStrategyApi::order},
        {"log", &LuaStrategyApi::log},
        {"wait", &LuaStrategyApi::wait},
        {"wait_until_price", &LuaStrategyApi::wait_until_price},
        {"set_level", &LuaStrategyApi::set_level},
        {"set_base", &LuaStrategyApi::set_base},
        {"is_valid", &LuaStrategyApi::is_valid},
        {"cmd", &LuaStrategyApi::cmd},
        {"prism_score", &LuaStrategyApi::prism_score},
        {"prism_direction", &LuaStrategyApi::prism_direction},
        {"prism_quality", &LuaStrategyApi::prism_quality},
        {"prism_atr", &LuaStrategyApi::prism_atr},
        {"prism_regime", &LuaStrategyApi::prism_regime},
        {"prism_entry_price", &LuaStrategyApi::prism_entry_price},
        {"prism_sl", &LuaStrategyApi::prism_sl},
        {"prism_price", &LuaStrategyApi::prism_price},
        {"prism", &LuaStrategyApi::prism},
        {"get_var", &LuaStrategyApi::get_var},
        {"set_var", &LuaStrategyApi::set_var},
    };
    for (const auto& f : functions) {
        lua_pushlightuserdata(L, engine);
        lua_pushcclosure(L, f.func, 1);
        lua_setglobal(L, f.name);
    }
    // barman(dir, tf, n) through a callable table, whose fields MOVE and VOLATILITY
    // the call fills.
    lua_newtable(L);
    lua_newtable(L);
    lua_pushlightuserdata(L, engine);
    lua_pushcclosure(L, &LuaStrategyApi::barman, 1);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "barman");
}
