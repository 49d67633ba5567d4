#pragma once
// A script's order as the Lua engine hands it to the order callback, and what became
// of it. Shared by the engine (lua_script_engine.h) and the market interface
// (strategy_market.h), which know nothing else of each other.
#include <cstdint>
#include <limits>
#include <string>

struct StrategyOrderRequest {
    std::string symbol;
    std::string side;  // "BUY" or "SELL"
    double amount = 0.0;
    double price = 0.0; // the limit; 0 for a market order
    // The live price the order was valued at a moment before (its budget's charge): a
    // market order fills at it, a limit order trades at once at it when it reaches the
    // limit; 0: the simulation reads the live price itself.
    double fill_at = 0.0;
    // What the strategy's budget was charged for the order (Order::charged); NaN: nothing.
    double charged = std::numeric_limits<double>::quiet_NaN();
    std::string title; // the strategy's
    uint64_t strategy_id = 0;
    int64_t parent_id = 0; // the answered order; 0 for none
    double base = std::numeric_limits<double>::quiet_NaN();
    double level = std::numeric_limits<double>::quiet_NaN();
};

enum class StrategyOrderOutcome {
    Placed,   // the simulation took it
    Refused,  // the simulation refused it (funds, price, symbol)
    ReadOnly, // a live account: orders are never sent
};

struct StrategyOrderResult {
    StrategyOrderOutcome outcome = StrategyOrderOutcome::Placed;
    // The fill price of an order that traded at once when placed (a market order, or a
    // limit order the market already crossed); 0 for one that rests.
    double filled_at = 0.0;
    int64_t order_id = 0; // the placed order's id; 0 when nothing was placed
    std::string cause;    // why a refused order was refused, when that is known ("no live price for BTCUSDT")

    StrategyOrderResult(StrategyOrderOutcome o = StrategyOrderOutcome::Placed, double fill = 0.0, int64_t id = 0)
        : outcome(o), filled_at(fill), order_id(id)
    {
    }
    bool operator==(StrategyOrderOutcome o) const { return outcome == o; }
};
