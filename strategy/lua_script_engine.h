#pragma once
// The one Lua interpreter in which every strategy script runs. Each strategy's
// script is compiled once when the strategy starts and kept under its title; the
// execution thread hands in the context of a run (market values, the orders being
// answered, budgets, callbacks) and runs the compiled chunk. The script functions
// (lua_strategy_api.cpp) read and change that context.
//
// Scripts run in a sandbox: only the base, string, math, table and utf8 libraries,
// without dofile, loadfile, load and print, without string pattern matching (it runs
// in C, out of the instruction hook's reach) and without finalizers (they run with
// hooks off); chunks load as text only. A run that executes more than
// `Limits::instructions_per_run` VM instructions, or lasts longer than
// `Limits::time_per_run`, is ended with an error. The library functions whose C
// loops run as long as an argument asks (string.rep, table.move, concat, unpack,
// insert, remove, sort) charge that work to the instruction budget before they
// start, and an xpcall message handler is skipped once a run is being stopped (the
// interpreter would run it with hooks off). The state's memory is capped by its
// allocator, and the run-log text a run produces counts against the same cap, so
// no script can hang the execution thread or exhaust the process.
//
// Locks: `mutex` guards the Lua state and the variable maps; execute_compiled holds
// it for a whole run, so every script function and callback runs with it held and
// must not call an operation of this class that takes it. Lock order: the strategy
// list's guard, then this lock, then the exchange client's account lock, then its
// ticker lock. Code holding the client's account or ticker lock never calls in here.
#include "strategy/strategy_order.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct lua_State;
class SignalSource;
class StrategyBudget;

// One order that a script run answers.
struct StrategyTempOrder {
    int64_t order_id = 0;
    std::string side; // "BUY" or "SELL"
    double price = 0.0;
    double amount = 0.0;
    double base = 0.0;
    double level = 0.0;
    double sold = 0.0; // what the runs of this pass have sold in answer to it (a BUY)
};

class LuaScriptEngine {
public:
    using OrderCallback = std::function<StrategyOrderResult(const StrategyOrderRequest&)>;
    // The price a market order of the symbol fills at now (its live price); 0 without one.
    using PriceCallback = std::function<double(const std::string&)>;
    using RunLogCallback = std::function<void(const std::string&)>;
    // (command, target): why the command is refused, logged by the script's run; "" when
    // it is taken.
    using CmdCallback = std::function<std::string(const std::string&, const std::string&)>;

    struct Limits {
        uint64_t instructions_per_run = 10'000'000;
        size_t memory_bytes = 64u << 20; // the state's memory plus the run's log text
        std::chrono::milliseconds time_per_run{1000};
    };

    // Registry key of the table of compiled chunks, by strategy title.
    static constexpr const char* kCompiledKey = "zelk_compiled_scripts";
    // The default BASE of an order that is not a BUY.
    static constexpr double kUnsetSellBase = 9999999.0;

    LuaScriptEngine() = default;
    ~LuaScriptEngine();
    LuaScriptEngine(const LuaScriptEngine&) = delete;
    LuaScriptEngine& operator=(const LuaScriptEngine&) = delete;

    // Creates the sandboxed state and registers the script API; true when there is
    // a state afterwards (a second call does nothing).
    bool init();
    void shutdown();

    // Settings: before init, or between runs on the execution thread.
    void set_limits(const Limits& limits) { limits_ = limits; }
    void set_signal_source(const SignalSource* source) { signal_source_ = source; }

    // Compiles the text under the title; a failure keeps the chunk compiled earlier.
    void compile_script(const std::string& title, const std::string& text);
    // Runs the chunk compiled under the title; false without one or on an error.
    bool execute_compiled(const std::string& title);
    // Loads and runs a text once.
    bool execute(const std::string& text);
    bool has_compiled(const std::string& title);

    void update_market_data(const std::string& symbol, double price, double volume);
    void set_order_context(const std::string& symbol, std::vector<StrategyTempOrder>* orders, int32_t index,
                           const std::string& title, uint64_t strategy_id, int64_t* last_signal_time);
    void set_order_globals(double order_price, double order_amount, double order_budget);
    // The strategy budget every order of the run is charged to (null: none), and the
    // order budget's asset (0 USDT, 1 ASSET) and unit (0 % of the strategy budget, 1 NUM).
    void set_budget_context(StrategyBudget* budget, int32_t order_asset, int32_t order_unit);

    void set_order_callback(OrderCallback callback) { order_callback = std::move(callback); }
    // Orders are valued at what this says (set by main at start-up); without it, at the
    // price of the run (update_market_data).
    void set_price_callback(PriceCallback callback) { price_callback = std::move(callback); }
    void set_run_log_callback(RunLogCallback callback) { run_log_callback = std::move(callback); }
    void set_cmd_callback(CmdCallback callback) { cmd_callback = std::move(callback); }

    void initialize_strategy_vars(const std::string& title, const std::map<std::string, double>& values);
    void clear_strategy_vars(const std::string& title);
    void clear_order_var(const std::string& title, int64_t order_id);
    void log_message(const std::string& text);
    // How many orders the scripts placed, counted on the execution thread that runs
    // them: a pass compares it before and after its runs.
    uint64_t orders_placed() const { return orders_placed_; }

private:
    friend struct LuaStrategyApi; // the script functions work on the context below

    static void* allocate(void* ud, void* ptr, size_t old_size, size_t new_size);
    static void instruction_hook(lua_State* L, struct lua_Debug* ar);
    static LuaScriptEngine& of_state(lua_State* L);
    void open_sandbox_libraries();
    // Replaces the library functions whose C loops no hook reaches by versions that
    // charge their work first, and xpcall by one whose handler a stopped run skips.
    void guard_unbounded_library_functions();
    static int guarded_library_call(lua_State* L);
    static int guarded_xpcall(lua_State* L);
    static int guarded_message_handler(lua_State* L);
    // Counts `units` of work against the run's budget and checks its time; raises
    // the run's stop error when either is spent.
    void charge(lua_State* L, double units);
    // Ends the current run at its next instruction, with `reason` as the error.
    void stop_run(const std::string& reason);
    bool past_deadline() const { return std::chrono::steady_clock::now() > deadline_; }
    // Calls the function on top of the stack in protected mode under the limits.
    int run_bounded();
    // A fresh instruction budget for the run that follows.
    void arm_budget();
    static int setmetatable_without_finalizers(lua_State* L);
    // Pops the value on top of the stack into the global `name`, without metamethods.
    void set_global_raw(const char* name);
    // The current order, or null.
    StrategyTempOrder* current_order() const;
    // Hands the line to the run-log callback. During a run the text counts against
    // the memory cap: a line over it is dropped, the run is stopped and false returned.
    bool emit_log(const std::string& line);

    lua_State* state = nullptr; // mutex
    std::mutex mutex;
    OrderCallback order_callback;   // set by main at start-up
    PriceCallback price_callback;   // set by main at start-up
    RunLogCallback run_log_callback; // execution thread, per strategy run
    CmdCallback cmd_callback;        // execution thread, per strategy run

    // Context of the current run: set by the execution thread between runs and
    // read by the script functions during the run (no lock; same thread).
    std::string current_symbol;
    std::string strategy_key;
    uint64_t strategy_id = 0;
    std::vector<StrategyTempOrder>* orders = nullptr;
    int32_t order_index = 0;
    int64_t* last_signal_time = nullptr;

    std::map<std::string, std::map<std::string, double>> strategy_vars;                    // mutex
    std::map<std::string, std::map<int64_t, std::map<std::string, double>>> order_vars; // mutex

    StrategyBudget* budget = nullptr;
    int32_t order_budget_asset = 0;
    int32_t order_budget_unit = 0;
    // The price of the run (update_market_data). Kept here, not read back from the
    // global "price", which a script may change.
    double market_price = 0.0;
    // What an order placed now is valued at and a market order fills at: the live price
    // (price_callback), or the price of the run without one.
    double live_price() const { return price_callback ? price_callback(current_symbol) : market_price; }

    Limits limits_;
    const SignalSource* signal_source_ = nullptr;
    // Memory the state holds; the allocator refuses to grow past limits_.memory_bytes.
    size_t memory_used_ = 0;
    // Instructions of the current run, counted by the hook in steps of kHookStep,
    // plus the work charged by the guarded library functions.
    uint64_t instructions_ = 0;
    std::chrono::steady_clock::time_point deadline_{};
    size_t log_bytes_ = 0;             // run-log text handed out by the current run
    bool stopping_ = false;                    // the current run is being stopped ...
    const std::string* stop_reason_ = nullptr; // ... with this error, one of:
    std::string budget_text_, time_text_, log_text_;
    bool capped_ = false; // a run is in progress: the memory cap applies
    uint64_t orders_placed_ = 0; // execution thread
};
