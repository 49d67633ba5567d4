#pragma once
// The decisions of the trading desk as plain functions: which strategies and
// orders it lists for the chart symbol, the heights of its three parts, and the
// order entry's values (what the fields read, insufficient funds, the percentage
// slider, market or limit, and why an entry cannot be placed).
#include "exchange/binance_client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DeskLogic {

// What the desk needs of a strategy whose asset is the chart symbol.
struct DeskStrategy {
    int64_t id = 0;    // runtime id: confirmations find the strategy again by it
    std::string title;
    int side = 0;      // 0 SELL (answers filled buys), 1 BUY (answers filled sells)
    bool running = false;       // it shows as running (shows_running): its button shows Stop
    bool may_run = false;       // the editor's run gate
    std::string blocked_reason; // why not, when it may not run
    std::string stop_note;      // what the STOP confirmation says about its schedule
    std::string run_note;       // what the RUN confirmation says will happen (schedule, WAIT, what it answers at once)
    // A start answers filled orders at once, or nothing limits what it orders: its Run
    // asks even when told not to.
    bool answers_at_start = false;
};

// Whether `order` belongs in the table for `strategy`: a manual order (no strategy
// name: the trader's own, whatever the strategies answer), pending, tagged with its
// title, or filled on the side the strategy answers.
bool order_listed_for(const Order& order, const DeskStrategy& strategy);

// The table rows from the chart symbol's orders (newest first): all of them without
// strategies; otherwise the first strategy's matches in list order, then each
// further strategy's matches not yet listed (by order id).
std::vector<Order> table_orders(const std::vector<Order>& symbol_orders, const std::vector<DeskStrategy>& strategies);

// Heights (pixels) of the strategy list, the splitter and the table in `space`
// (the height below the header less the order entry's 168 x scale).
struct Heights {
    float list = 0.0f;     // 0: no list
    bool splitter = false;
    float table = 0.0f;    // 0: no table
};
Heights layout_heights(float space, float stored_table_height, bool has_strategies, bool has_rows, float scale);

// The stored table height after the splitter moved `mouse_dy` (dragging down
// makes the table smaller).
float dragged_table_height(float stored, float mouse_dy, float space, float scale);

// The free amount of `asset` (the last balance entry with that name; 0 when none).
double free_of(const std::vector<Balance>& balances, const std::string& asset);

enum Side { kBuy = 0, kSell = 1 };

// The entry cannot be paid: a BUY costs more USDT than there is, a SELL more of
// the asset than is free, by the simulation's own tolerance (so what the slider
// offers at 100 % is always payable).
bool insufficient(int side, double amount, double price, double usdt, double free);

// The slider's maximum: the free amount for SELL, what the USDT buys at `price` for
// BUY (0 without a positive price).
double slider_max(int side, double price, double usdt, double free);

// The slider's position from the amount field (not clamped; 0 without a maximum).
double slider_position(double amount, double maximum);

// A decimal increment, `units` x 10^-`decimals`: a symbol's tick or step (0.5 is
// {1, 5}). The default is the 8 decimals a price or an amount shows.
struct DecimalStep {
    int decimals = 8;
    long long units = 1;
    bool operator==(const DecimalStep&) const = default;
};
// The increment of trading rules (SymbolInfo tick_size / price_precision or
// step_size / qty_precision); the default when they give none that can be used.
DecimalStep decimal_step(double size, int decimals);
// The increment as the exchange writes it ("0.00001", "0.5", "1").
std::string step_text(DecimalStep step);
// Whether the plain decimal `text` (NumberText::read_plain) is a whole multiple of
// `step`: no digit finer than it, and on its grid. So what is booked is exactly
// what the field shows, and what the exchange would take.
bool on_step(std::string_view text, DecimalStep step);

// The amount the slider writes at `position`: maximum x position rounded down to
// the amount's step (by default the 8 decimals of the amount field), so that the
// funds check always accepts it (insufficient: it never exceeds the maximum by more
// than rounding noise) and it is always a whole number of steps.
double slider_amount(double maximum, double position, DecimalStep step = {});

enum class OrderKind { None, Market, Limit };
// What "OPEN ORDER" places: nothing for an amount that is not positive; a market
// order for a price field of 0; a limit order otherwise.
OrderKind order_kind(double amount, double price_field);

// What the order entry offers this frame. An order is placed only when `kind` is
// not None; otherwise `reason` says why, and the flags mark the fields at fault.
struct EntryCheck {
    OrderKind kind = OrderKind::None;
    std::string reason;
    double amount = 0.0;
    double price = 0.0;       // the field's value: 0 for a market order
    // What the funds check and the slider use: the typed limit (also while it is
    // flagged), or the market price for a price of 0; 0 while the field does not read.
    double cost_price = 0.0;
    bool amount_bad = false;
    bool price_bad = false;
    bool short_of_funds = false;
};
struct EntryInput {
    int side = kBuy;
    const char* price_text = "";
    const char* amount_text = "";
    double market_price = 0.0; // the chart symbol's own live price; 0 while it has none
    // Seconds since the symbol's last price came, when it has one that is no longer
    // live (it stopped coming); below 0 otherwise.
    double price_silent_s = -1.0;
    double usdt = 0.0;
    double free = 0.0;
    std::string asset;         // the display name of the symbol's asset
    std::string symbol;        // the chart symbol
    std::string not_live;      // why prices are not live ("reconnecting"); "" while they are
    // The symbol's trading rules once read: a price must be a multiple of its tick,
    // an amount of its step. Until then both take at most the 8 decimals shown.
    std::optional<SymbolInfo> rules;
    // A paste a field refused and still shows as refused ("" when none): nothing is
    // placed until the field is edited.
    std::string price_refusal;
    std::string amount_refusal;
};
EntryCheck check_entry(const EntryInput& in);

// Why the stream's prices are not the market's now, for the entry's reasons: ""
// while it is live, "connecting" before its first connection delivered, else
// "reconnecting".
std::string price_not_live(StreamState state);

// What a limit order placed without a live price does (OPEN ORDER's tooltip).
inline constexpr const char* kUnmatchedLimitNote =
    "The limit order rests. The first live price meets it as a new order: if it can trade, it fills at that price.";

// The texts of a refused market order: "No price for FOOUSDT yet", or for a price
// that stopped coming `silent_s` seconds ago (>= 0) "No live price for FOOUSDT: its
// price stopped coming 6 s ago".
std::string no_price_reason(const std::string& symbol, double silent_s = -1.0);
std::string not_live_reason(const std::string& not_live); // "No live price: reconnecting"

// What the entry's texts were typed for. Both fields belong to the symbol and the
// account they were typed for (an amount is counted in the symbol's own coin): `update`
// says, each frame, which of them changed since the last frame (the first call only
// takes note). Either change clears both fields.
class EntryScope {
public:
    struct Change {
        bool account = false; // typed for another account
        bool symbol = false;  // typed for another symbol: its price, and an amount of its coin
    };
    Change update(const std::string& account, const std::string& symbol);

private:
    bool seen_ = false;
    std::string account_;
    std::string symbol_;
};

// One press, one order. A press that placed an order (or was refused by the
// simulation) closes OPEN ORDER until its outcome is on screen and the second
// click of a double click has passed (`hold` seconds after the press), so a
// double click places one order. Times are the frame clock's, in seconds.
class PressGate {
public:
    explicit PressGate(double hold = 0.30) : hold_(hold) {}
    void pressed(double now);
    void outcome_shown();
    void reset();
    bool open(double now) const;

private:
    double hold_;
    bool awaiting_outcome_ = false;
    double pressed_at_ = 0.0;
    bool pressed_once_ = false;
};

} // namespace DeskLogic
