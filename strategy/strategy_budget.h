#pragma once
// A strategy's budget: what it may have out at a time. Every path that moves the
// remaining budget (`sb_r`) goes through this class, and only through its three doors:
//   charge  - an order takes what it costs, when it fits;
//   credit  - what comes back: a sale's fill answering a BUY this budget paid for, the
//             part of a BUY's charge its fill did not cost, an order that was not placed;
//             never above the budget value;
//   refill  - back to the budget value (the user's Run, an edit of the budget, switching
//             it on, the schedule's START AT), forgetting what waited to come back.
//
// An order is charged in the budget's unit: its quantity for an ASSET budget; for a USDT
// budget the quantity times the price it will fill at, never less (fill_price): a
// market order at the live price of the moment it is placed (and placed to fill at
// it), a SELL at its limit or the live price, whichever is higher (a SELL under the
// market fills at the market), a BUY at its limit (a BUY over the market fills lower,
// and the difference comes back at its fill). A fill that costs more than was charged
// takes the difference, down to nothing left, never below.
//
// Every order a budget was charged for carries its charge in the account's file
// (Order::charged), written with the order; `sb_last` is the newest order whose charge
// or credit the remaining budget holds. After the strategies are read again,
// catch_up_budgets counts the orders of the account's file newer than that as they
// were counted when placed: a crash between an order's save and the save of the
// remaining budget gives nothing back.
//
// A budget paid for a BUY when the strategy placed it while the budget was switched on
// and has not been refilled since (`sb_since`): only then does a sale answering that BUY
// give anything back, and only to this budget. An order nobody's budget paid for (a
// manual one, or one placed with the budget off) credits nobody.
//
// The class is a view on the strategy's members; it holds nothing itself. Callers hold
// the strategy list guard (the execution pass, the order callback inside it, the UI).
#include "strategy/strategy_market.h"
#include "strategy/strategy_model.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class StrategyBudget {
public:
    // A charge that passes the remaining budget by this little still fits.
    static constexpr double kTolerance = 1e-9;

    explicit StrategyBudget(AlgoWindow& strategy) : s_(strategy) {}

    bool active() const { return s_.sb_a; }
    bool counts_asset() const { return s_.sb_t == 1; }
    double value() const { return s_.sb_v; }
    double remaining() const { return s_.sb_r; }

    // ---- Valuation ----
    // The price an order of `side` with limit `limit` (0: a market order) fills at, never
    // less: what it is charged at and what turns a USDT order budget into a quantity. 0
    // when it cannot be known (no live price where one is needed).
    static double fill_price(std::string_view side, double limit, double live);
    // What `quantity` at `unit_price` costs this budget: the quantity for an ASSET
    // budget, else the quote amount.
    double cost(double quantity, double unit_price) const;

    // ---- The doors ----
    // Takes `cost` when it fits the remaining budget (within kTolerance); false, and
    // nothing taken, when it does not. A budget switched off takes nothing and fits all.
    bool charge(double cost);
    // Gives `amount` back, never above the budget value; nothing while switched off, and
    // nothing for an amount that is not a positive number.
    void credit(double amount);
    // Back to the budget value at `now_ms`: sales and fills that waited to credit the
    // budget before are forgotten, and BUYs placed before now were paid by an earlier
    // budget.
    void refill(int64_t now_ms);

    // An order this budget was charged for (or credited by) has been placed: the
    // remaining budget holds its effect (sb_last).
    void counted(int64_t order_id);

    // ---- What comes back, or costs more ----
    // Whether this budget paid for `order`: this strategy placed it (by its persistent
    // id) while its budget was on, and the budget has not been refilled since.
    bool paid_for(const Order& order) const;
    // The strategy of `strategies` whose budget paid for `order`, or null.
    static AlgoWindow* payer(std::vector<AlgoWindow>& strategies, const Order& order);
    // An order of `side` this budget was charged for at `charged_price` a unit for
    // `quantity` has been placed. A fill at another price (at once, `filled_at`, or later
    // for a resting BUY) gives the difference back or takes it.
    void placed(std::string_view side, const std::string& symbol, int64_t order_id, double quantity,
                double charged_price, double filled_at);
    // `sale` answers `parent`, a BUY this budget paid for: it credits the budget when, and
    // by what, it fills (at most the quantity `parent` filled, shared with its other sales).
    void expect_sale(const Order& sale, const Order& parent);
    void expect_sale(PendingSaleCredit sale);
    // Credits what has filled of the sales and BUYs that wait, and forgets those that
    // filled, were cancelled or are gone; open ones wait. Takes the account lock through
    // `market`.
    void settle(StrategyMarket& market);
    // settle, and then forgets the settled sales whose answered order has nothing left
    // waiting: between script runs only (a sale placed later in the same run must still
    // see what the earlier sales of its order were credited).
    void settle_between_runs(StrategyMarket& market);

private:
    // A unit charged at `charged_price` filled at `fill`: the difference, back or taken.
    void settle_fill(double quantity, double charged_price, double fill);

    AlgoWindow& s_;
};

// ---- After the strategies were read ----
// What catch_up_budgets found for one strategy: the orders of the account's file its
// remaining budget did not hold yet, and whether the newest one it held is missing.
struct BudgetCatchUp {
    AlgoWindow* strategy = nullptr;
    size_t orders = 0;    // its own orders counted again
    double charged = 0.0; // what they were charged
    size_t sales = 0;     // sales answering its BUYs, booked again
    // The newest order it counted as it was read, when the account's file should hold it
    // and does not (charged, never placed); 0 otherwise.
    int64_t missing = 0;
};
// Counts, for each strategy of `behind` (in `strategies`), the orders of `orders` (the
// account's file, newest first) newer than its sb_last as they were counted when placed:
// its own charges (Order::charged) and what waits to come back (a BUY's fill under its
// charge, a sale answering a BUY it paid for; a sale only for a budget whose sb_last is
// set). The results name the strategies that moved or miss their newest order.
std::vector<BudgetCatchUp> catch_up_budgets(std::vector<AlgoWindow>& strategies, const std::vector<AlgoWindow*>& behind,
                                            const std::vector<Order>& orders);

// ---- The remaining budget as the strategies file holds it ----
// A value above the budget value reads as the budget value; one that is not finite, or
// below zero, as 0 (nothing to spend until Run or the schedule's START AT refills it).
// Never what would let the strategy spend more than its budget. `why` says what was held
// and what it reads as; "" when it reads as stored.
struct StoredRemaining {
    double value = 0.0;
    std::string why;
};
StoredRemaining read_stored_remaining(double stored, double budget_value);
