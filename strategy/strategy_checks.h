#pragma once
// Whether a strategy may be started: the one test shared by the editor's Run button
// and the trading desk.
#include "strategy/strategy_model.h"

#include <string>
#include <vector>

struct Order; // exchange/binance_client.h

// True when the block chain holds an incomplete block (an operand or source not
// chosen, a budget used while switched off, a VAR target whose variable was deleted,
// an operator or timeframe index outside its table).
bool has_logic_errors(const AlgoWindow& window);
// The depth-first walk behind has_logic_errors; the context flags say whether the
// blocks sit inside a PRISM or a BARMAN condition.
bool has_logic_errors_recursive(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window, bool in_prism,
                                bool in_barman);

enum class RunVerdict {
    MayRun,
    NotStored,          // its strategies file is not written (AlgoWindow::store_problem)
    DamagedValue,       // the file gave a value no field can show (stored_damage.h)
    DuplicateTitle,     // another strategy of the list has the same title
    EmptyTitle,
    BadVariableNames,   // a variable without a name, or two with the same name (also as typed)
    RefusedNumber,      // refused_number_field
    MissingVariable,    // a block refers to a variable that is gone
    IncompleteLogic,    // has_logic_errors
    MissingCmdTarget,   // a CMD block names no strategy of the list
    MissingFilterStrategy, // the BY STRATEGY filter names no strategy of the list
};

// The first number or time field the strategy shows (settings, variables, the blocks'
// fields for their kind and mode) that holds what the field refuses, as "<field>:
// <reason>": a typed text it refused and still shows, or a stored value that is not
// finite, outside the field's range or not whole where it must be (from a file), or a
// schedule time the schedule cannot read (schedule_time_refusal: not a time, or empty
// while ticked). "" when none: a strategy runs only on values its fields would take as
// typed, and a schedule that cannot be read starts nothing.
std::string refused_number_field(const AlgoWindow& window);

// Decides for a strategy of `list` (told apart from the others by its runtime id).
RunVerdict run_verdict(const AlgoWindow& window, const std::vector<AlgoWindow>& list);
inline bool may_run(const AlgoWindow& window, const std::vector<AlgoWindow>& list)
{
    return run_verdict(window, list) == RunVerdict::MayRun;
}

// Running, but not running its script: its symbol has no live price (the client does
// not stream it, or the stream is not delivering). The window shows such a strategy as
// waiting, not as running.
inline bool waits_for_price(const AlgoWindow& window)
{
    return window.running && window.price_wait != PriceWait::None;
}
// What a waiting strategy waits for: "Waiting for a live price: ..."; "" when it does not.
const char* price_wait_text(const AlgoWindow& window);

// What the Run/Stop button shows: Stop while the strategy runs, and while another
// strategy's RUN keeps restarting it (AlgoWindow::restarted_by), stopped for a pass or
// not; a press on it then stops it and holds it. Run otherwise.
inline bool shows_running(const AlgoWindow& window)
{
    return window.running || !window.restarted_by.empty();
}

// The Run/Stop button's tooltip: "Stop" while running (with the reason while it waits
// for a price), "Run" when it may run, else the reason it may not. The text stays valid
// until the next call on the same thread.
const char* run_button_tooltip(const AlgoWindow& window, const std::vector<AlgoWindow>& list);
// Why `window` may not run, without the tooltip's "Error: " ("" for MayRun).
std::string run_refusal_reason(const AlgoWindow& window, RunVerdict verdict);

// A block refers to a variable that is gone: a VAR block whose target names no variable,
// or an operand past the last variable.
bool uses_missing_variable(const AlgoWindow& window);
// Whether `title` names a strategy of `list` (a CMD target may also be "SELF").
bool names_strategy(const std::vector<AlgoWindow>& list, const std::string& title);

// Nothing limits what it orders: no strategy budget, the order filter NONE (a run on
// every pass) and a block that opens orders. Its Run always asks, and says so.
bool orders_without_limit(const AlgoWindow& window);

// What the RUN confirmation says about what will happen beyond the run itself: nothing
// limits what it orders (orders_without_limit); a start outside the daily window of
// START AT and STOP AT (at `minute_of_day`, local time; -1 unknown) lasts only until the
// next minute; WAIT blocks do not pause. "" when nothing.
std::string manual_run_note(const AlgoWindow& window, int minute_of_day);
// The local minute of the day now (0..1439), -1 when it cannot be determined.
int local_minute_of_day_now();

// What the STOP confirmation says: the stop holds against other strategies' RUN, and
// against the schedule until its next START AT.
std::string manual_stop_note(const AlgoWindow& window);

// What the RUN confirmation says the strategy answers as soon as it starts: the filled
// orders of its symbol that it answers and nothing has answered yet, from `orders` (the
// client's orders, any symbols): "It will answer 3 filled BUY orders, 0.011 BTC, now."
// "" when there are none (or its filter is NONE).
std::string answered_at_start_note(const AlgoWindow& window, const std::vector<Order>& orders);

// Whether a running strategy answers this order of its symbol (that it is filled and
// unhandled aside): the side it answers, its order filter, and never an order it placed
// in answer to another (answering it would let a chain of answers feed on itself;
// orders it placed from a tick, without a parent, are answered, as buy-then-sell needs).
bool answers_order(const AlgoWindow& window, const Order& order);
