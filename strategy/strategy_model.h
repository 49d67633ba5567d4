#pragma once
// The in-memory strategy model: blocks, variables and strategies. Plain records with
// public members; copying copies every member (the runtime id included), moving moves
// every member. Who may touch a strategy that sits in the editor's list, and under
// which lock, is said once at NodeChainEditor::strategies_mutex (node_chain_editor.h).
#include "strategy/run_log_parser.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- Refused entries -------------------------------------------------------------------
// A text a number or time field refused where it was typed: the field goes on showing
// it as typed, red with the reason, while the strategy keeps its stored value; a
// strategy does not start while a field it shows holds one. Never stored.
//
// A value the strategies file holds that its field cannot take at all (a text where a
// number belongs, a block that is no block) is kept the same way, with `stored`: the
// value as the file holds it, written back in its place by every save until the field
// takes an entry (or the block is deleted), so no save loses what the file held. The
// member keeps a value no field offers meanwhile and the strategy does not start. A key
// the file is always written with but did not hold is refused so too, with an empty
// `stored`: it is written back missing.
struct RefusedText {
    std::string text;
    std::string reason;
    std::optional<std::string> stored; // JSON text, as the file holds it; "" the file held none
    bool operator==(const RefusedText&) const = default;
};
// By the file key of the field's value ("sb_v", "s_a_v", ...). The key "*" stands for
// a whole block or strategy that could not be read.
using RefusedTexts = std::map<std::string, RefusedText, std::less<>>;
inline constexpr const char* kUnreadableKey = "*";
// Whether a field's value came from the file unreadable and waits to be mended.
inline bool holds_stored_damage(const RefusedTexts& refused, std::string_view key)
{
    auto it = refused.find(key);
    return it != refused.end() && it->second.stored.has_value();
}

// ---- Blocks -------------------------------------------------------------------------

// Stored as its number in files; values outside 0..4 may come from a file and are kept.
enum class BlockType : int32_t { IF = 0, SIGNAL = 1, WAIT = 2, CMD = 3, VAR = 4 };

// "IF", "SIGNAL", "WAIT", "CMD", "VAR"; "?" for any other value.
const char* block_type_label(BlockType type);

struct BlockPos {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const BlockPos&) const = default;
};

// Left-operand indexes of an IF that name a signal source instead of a price.
constexpr int32_t kPrismOperand = 4;
constexpr int32_t kBarmanOperand = 5;

// One block of a strategy's chain. Every block carries every parameter whatever its
// kind; the parameters of the other kinds keep their values. Members are named by
// their file keys. Modifier signs: 0 "+", 1 "-"; units: 0 "%", 1 "NUM".
struct AlgoBlock {
    BlockType type = BlockType::IF;
    BlockPos pos;                    // canvas position at the UI scale of the last save
    std::vector<AlgoBlock> children; // IF body, in order

    // IF
    int32_t p1 = 0;    // left operand index
    int32_t op = 0;    // 0 ">", 1 "<", 2 "=", 3 ">=", 4 "<="
    int32_t p2 = 1;    // right operand index
    int32_t p_dir = 0; // PRISM / BARMAN direction: 0 LONG, 1 SHORT
    int32_t b_tf = 0;  // BARMAN timeframe: 0 5m, 1 15m, 2 30m, 3 1h, 4 4h, 5 1d, 6 ANY
    int32_t b_cnt = 1; // BARMAN run length 1..10
    int32_t old_ms = 0; // kept and stored, not used
    bool mod = false;
    int32_t m_op = 0;
    double m_val = 0.0; // the VALUE right operand and the modifier amount
    int32_t m_u = 0;

    // SIGNAL
    int32_t s_t = 0; // 0 OPEN SELL ORDER, 1 OPEN BUY ORDER, 2 SET LEVEL
    int32_t s_p_t = 0;
    int32_t s_a_t = 0;
    double s_a_v = 0.0;
    bool s_p_m = false;
    int32_t s_p_o = 0;
    double s_p_v = 0.0;
    int32_t s_p_u = 0;
    bool s_a_m = false;
    int32_t s_a_o = 0;
    double s_a_v_m = 0.0;
    int32_t s_a_u = 0;
    int32_t lvl_b_s = 1; // base source: 0 CURRENT PRICE, 1 ORDER PRICE
    bool lvl_b_m = false;
    int32_t lvl_b_o = 0;
    double lvl_b_v = 0.0;
    int32_t lvl_b_u = 0;
    int32_t lvl_s_s = 0; // level source: 0 CURRENT PRICE, 1 ORDER PRICE, 2 BASE
    bool lvl_s_m = false;
    int32_t lvl_s_o = 0;
    double lvl_s_v = 0.0;
    int32_t lvl_s_u = 0;

    // WAIT
    int32_t w_m = 0; // 0 PRICE, 1 TIME
    int32_t w_p_s = 0;
    double w_p_v = 0.0;
    int32_t w_t = 0; // milliseconds
    bool w_p_m = false;
    int32_t w_p_o = 0;
    double w_p_v_m = 0.0;
    int32_t w_p_u = 0;

    // CMD and VAR
    int32_t c_t = 0;          // CMD: 0 RUN, 1 STOP
    std::string c_s = "SELF"; // CMD: target title or "SELF"; VAR: the variable assigned
    // CMD: the target strategy was gone (deleted, or missing when the file was read).
    // It stays missing, whatever strategy later takes the title, until the trader
    // chooses a target; stored while set ("c_miss").
    bool c_miss = false;
    int32_t c_v_pt = 0;       // VAR value kind: 0 a source, 1 a number
    double c_v_pv = 0.0;
    int32_t cv_s = 0;
    bool cv_m = false;
    int32_t cv_o = 0; // 0 "+", 1 "-", 2 "*", 3 "/"
    int32_t cv_mt = 0;
    int32_t cv_mv = 0;
    double cv_v = 0.0;
    int32_t cv_u = 0;

    RefusedTexts refused; // not stored
    // Members of the block's object in the file that this program does not write (a
    // later version's, or a key whose name was damaged), by key, as JSON text: never
    // used, written back as they are.
    std::map<std::string, std::string> unknown_members;

    bool operator==(const AlgoBlock&) const = default;
};

// ---- Text buffers ---------------------------------------------------------------------

// Copies text into a fixed, zero-terminated buffer (at most N - 1 bytes), cutting on a
// UTF-8 character boundary so a cut never leaves half a character behind.
void copy_to_text_buffer(char* buffer, size_t size, std::string_view text);
template <size_t N> void copy_to_text_buffer(char (&buffer)[N], std::string_view text)
{
    copy_to_text_buffer(buffer, N, text);
}

// The text of a buffer up to its terminator (or its end when it has none).
template <size_t N> std::string_view buffer_text(const char (&buffer)[N])
{
    size_t n = 0;
    while (n < N && buffer[n] != '\0')
        ++n;
    return std::string_view(buffer, n);
}

// The longest prefix of `text` of at most `max_bytes` that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// ---- Number entries ----------------------------------------------------------------------
// What a typed number may be before it is stored. A value outside its range (or one
// that is not finite) is refused where it is typed, so nothing is stored that the
// strategies file could not give back as it was.
struct NumberRange {
    double min;
    double max;
    bool whole; // whole numbers only (the field is an integer)
};
// Prices, amounts, modifier values and variable values: plenty for any market, far from
// where doubles stop being exact integers or print as "inf".
inline constexpr NumberRange kValueRange{-1e15, 1e15, false};
// Budgets are never negative.
inline constexpr NumberRange kBudgetRange{0.0, 1e15, false};
// WAIT milliseconds: what the stored 32-bit field holds.
inline constexpr NumberRange kWaitMsRange{0.0, 2147483647.0, true};
// The length of a BARMAN run.
inline constexpr NumberRange kBarmanRunRange{1.0, 10.0, true};

struct NumberEntry {
    bool ok = false;
    double value = 0.0;
    std::string reason; // why it was refused; "" when ok
};
// Reads a typed number, a plain decimal only (NumberText::read_plain), and checks it
// against `range`. A text that is not a plain decimal is refused as "Not a plain
// number: <text>"; an empty text or a value outside the range with the allowed range.
NumberEntry read_number_entry(std::string_view text, const NumberRange& range);
// Whether a stored value is one its field takes: finite, inside the range, and whole
// where the field is.
bool number_fits(double value, const NumberRange& range);
// Why a stored value is refused (read from a file, it was never typed): "The stored
// value -5 is refused. Allowed: from 0 to 1e+15."; "" when it fits.
std::string stored_value_refusal(double value, const NumberRange& range);
// "from -1e+15 to 1e+15", "a whole number from 0 to 2147483647".
std::string range_text(const NumberRange& range);
// A time of day as the schedule fields take it where it is typed: "" (no time) or
// hours:minutes with hour 0..23 and minute 0..59 (time_to_minutes); anything else is
// refused with the reason.
std::string time_entry_refusal(std::string_view text);
// Why a schedule time as it is stored keeps the strategy from starting: a text that is
// not a time of day (from a file), or no time while its schedule is ticked (`active`).
// "" when the schedule can read it.
std::string schedule_time_refusal(std::string_view text, bool active);

// ---- Variables -------------------------------------------------------------------------

struct StrategyVariable {
    char n[64] = {};     // name, at most 63 bytes; an empty name takes no part in scripts
    double v = 0.0;      // initial value given to the script at start
    bool nd = false;     // the value field is shown
    char vb[64] = "0";   // the value as typed; v is its decimal reading
    RefusedTexts refused; // "vb": a refused value text; not stored, not compared
    // The NAME field's text while it cannot be the name (empty, or another variable's
    // name): `n`, which the blocks refer to, keeps the last good name meanwhile, so a
    // rename never moves a block onto another variable. Not stored.
    std::optional<std::string> typed_name;

    std::string_view name() const { return buffer_text(n); }
    bool operator==(const StrategyVariable& o) const;
};

// ---- Strategies -------------------------------------------------------------------------

struct LogPos {
    int32_t line = -1;
    int32_t character = -1;
    bool operator==(const LogPos&) const = default;
};

// BASE and LEVEL that a script left for an order it answered.
struct BaseLevel {
    double base = 0.0;
    double level = 0.0;
    bool operator==(const BaseLevel&) const = default;
};

// A sale that answers an order, placed for a strategy's budget: it credits the budget
// when, and by what, it fills. Orders are known by symbol and id. It credits at most
// the quantity the answered order filled, however much it sells and however many sales
// answer it: the sales of one answered order share that quantity. A sale that answers
// no order is never one of these: it credits nothing.
struct PendingSaleCredit {
    std::string symbol;
    int64_t order_id = 0;
    int64_t parent_id = 0;      // the answered order
    double parent_amount = 0.0; // the quantity the answered order filled
    bool settled = false;       // credited (kept while its answered order may be answered again)
    double credited_amount = 0.0; // the quantity it was credited for, once settled
    bool operator==(const PendingSaleCredit&) const = default;
};

// A BUY a USDT budget was charged for at its limit that has not filled yet: a fill
// at another price gives the difference back (or takes it).
struct PendingBuyRefund {
    std::string symbol;
    int64_t order_id = 0;
    double quantity = 0.0;
    double charged_price = 0.0; // a unit
    bool operator==(const PendingBuyRefund&) const = default;
};

// The script lines of a strategy's last written pass and the passes since that
// repeated them word for word (written as one summary line when the lines change).
struct PassRepeat {
    std::vector<std::string> lines; // empty: nothing written yet in this run
    int64_t written_ms = 0;         // time of the pass that wrote them
    int64_t count = 0;              // passes since that repeated them, not yet summarised
    int64_t first_ms = 0;           // time of the first of those passes
    int64_t last_ms = 0;            // and of the last
    double last_price = 0.0;        // the price at the last
    std::vector<std::string> last_figures; // the last of them whose figures differed; empty: none did
};

// Runs that another strategy's RUN or the schedule started and a script's STOP ended,
// each repeating the last such run (the same START and END reasons, the same lines of
// its one pass, skips whatever their figures) and placing nothing: a strategy restarted
// by another on every pass, or by its schedule every minute after a STOP SELF. They are
// counted into one summary line instead of a START, a tick block and an END each. Once
// such a run is known, the next run started so is held back until it shows whether it
// repeats it: at most one pass, and never past an order or a line of another kind.
struct RunRepeat {
    // The run going on, started by a RUN or the schedule, while it may still repeat or
    // become the run later ones are compared with (no order, one pass with lines at most).
    bool watching = false;
    bool holding = false;            // and nothing of it is written yet
    std::string start_reason;        // " | RUN BY X", " | SCHEDULE (09:00)"
    std::string start_line;          // its START line while held ("" otherwise)
    int64_t start_ms = 0;            // when its START line was made
    double start_price = 0.0;        // the price of that pass
    bool has_pass = false;           // its one pass wrote lines:
    double pass_price = 0.0;
    int64_t pass_ms = 0;
    std::vector<std::string> pass_lines;
    // The last such run, written whole, which later ones are compared with.
    bool known = false;
    std::string last_start_reason;
    std::string last_end_reason;
    bool last_has_pass = false;
    std::vector<std::string> last_lines;
    int64_t written_ms = 0; // when it started
    // Runs since that repeated it, not yet summarised.
    int64_t count = 0;
    int64_t first_ms = 0;
    int64_t last_ms = 0;
    double last_price = 0.0;
    std::vector<std::string> last_figures; // the last of their lines whose figures differed
};

// Why a running strategy's last pass did not run its script: no price for its symbol
// yet, a symbol price that stopped coming, or prices that are not live (the market
// stream is not delivering).
enum class PriceWait { None, NoSymbolPrice, SymbolSilent, StreamConnecting, StreamReconnecting };

inline constexpr const char* side_names[] = {"SELL", "BUY"};
// The side as the window shows it: "--" for a value outside the list (from a damaged
// file), which is neither side and keeps the strategy from starting.
inline const char* side_label(int32_t side)
{
    return side == 0 || side == 1 ? side_names[side] : "--";
}
inline constexpr const char* filter_names[] = {"ALL ORDERS", "BY STRATEGY", "MANUAL ONLY", "NONE"};
inline constexpr const char* budget_tickers[] = {"USDT", "ASSET"};
inline constexpr const char* budget_units[] = {"%", "NUM"};

// One strategy. Members marked "not stored" never reach the strategies file.
struct AlgoWindow {
    // Process-wide runtime id counter; only grows. Every default construction takes one.
    static inline std::atomic<int64_t> next_id{1};

    int64_t id = next_id++;    // runtime tab identity; not stored
    uint64_t strategy_id = 0;  // persistent id, 0 = none yet (generate_strategy_id)
    std::string title = "STRATEGY 1";
    int32_t side = 0;          // 0 SELL (answers filled BUY orders), 1 BUY
    std::string ticker = "BTCUSDT";
    char name_buf[64] = {};    // NAME field edit buffer
    bool show_s = false;
    bool show_set = false;
    float set_h = 320.0f;      // settings pane: every row down to the first variable
    float script_h = 150.0f;
    float l_s_h = 150.0f;
    float l_t_h = 220.0f;      // orders table: about ten rows
    float l_c_w = 0.0f;
    bool running = false;      // not stored; only the start and stop paths change it
    std::string script = "-- Generated script\n";
    bool locked = false;
    bool delete_requested = false;    // not stored
    bool duplicate_requested = false; // not stored
    std::vector<AlgoBlock> blocks;
    std::vector<LogEntry> run_log;    // newest first; not stored (the log file holds it)
    int64_t run_start_ms = 0;         // not stored
    int64_t run_stop_ms = 0;          // not stored
    LogPos log_sel_start;             // not stored
    LogPos log_sel_end;               // not stored
    bool log_selecting = false;       // not stored
    double last_tick_price = 0.0;     // not stored
    int64_t lp_t = 0;                 // newest signal event already consumed, epoch ms
    int32_t l_f_i = 0;                // order filter, see filter_names
    std::set<std::string> l_f_s;      // titles chosen in the run-log strategy filter
    // Titles that were ticked in the filter but name no strategy any more: they stay
    // out of `l_f_s` (a strategy that later takes such a title is not answered) until
    // the trader unticks them. Stored while not empty ("l_f_miss").
    std::set<std::string> l_f_miss;
    std::map<int64_t, BaseLevel> obl; // per answered order
    std::set<int64_t> selected_orders; // not stored
    bool s_i_o = true;
    int64_t pnl_ss = 0;
    std::vector<int32_t> move_src_path; // not stored
    std::vector<int32_t> move_dst_path; // not stored
    bool move_pending = false;          // not stored
    double sb_v = 0.0;
    int32_t sb_t = 0; // 0 USDT, 1 ASSET
    bool sb_a = false;
    double ob_v = 0.0;
    int32_t ob_t = 0;
    int32_t ob_u = 0; // 0 % of the strategy budget, 1 NUM
    bool ob_a = false;
    // Remaining strategy budget, never above sb_v; moved only through StrategyBudget
    // (strategy_budget.h). Set to sb_v only by the user (Run, editing the budget,
    // switching it on) and by the schedule's START AT; every other start (another
    // strategy's RUN, the schedule inside a window, the first start after the program
    // starts) goes on with what remains.
    double sb_r = 0.0;
    // When sb_r was last set to sb_v (epoch ms; -1 never): the budget paid for the BUYs
    // this strategy placed since, while it was on. Stored while set ("sb_since").
    int64_t sb_since = -1;
    // What waits to come back to sb_r; emptied when sb_r is reset. Stored while not
    // empty ("sb_pend_s", "sb_pend_b"), so a restart resumes the remaining budget exactly.
    std::vector<PendingSaleCredit> pending_sales;
    std::vector<PendingBuyRefund> pending_buys;
    // The id of the newest order whose charge (or credit, a sale answering a BUY this
    // budget paid for) sb_r holds; 0 none. Stored while set ("sb_last"): after a restart
    // the orders of the account's file newer than it are counted again (strategy_budget.h).
    int64_t sb_last = 0;
    // sb_r has been brought up to date with the account's file since the strategy was
    // read (catch_up_budgets); it does not run before. Not stored.
    bool sb_caught_up = false;
    PassRepeat pass_repeat;                       // not stored; reset at each start
    RunRepeat run_repeat;                         // not stored
    PriceWait price_wait = PriceWait::None; // not stored; why the last pass could not run it
    char start_at[16] = "00:00";
    bool start_at_active = false;
    char stop_at[16] = "23:59";
    bool stop_at_active = false;
    // A stop by the user holds against every start but the user's own: another
    // strategy's RUN is refused, and a schedule starts it again only at its next START
    // AT after the stop. The local minute stamp (local_minute_stamp) of that stop; -1
    // none. Stored, so a restart does not undo the stop either; any start ends it.
    int64_t stop_hold = -1;
    // The local minute stamp of the START AT at which the schedule last set the
    // remaining budget to the budget value (-1 never): once per window, also across a
    // restart inside that minute. Stored.
    int64_t sb_refill = -1;
    std::string schedule_refusal;    // not stored; the last "[SCHEDULE] ... refused" line written
    // Another strategy's RUN keeps restarting this one: the title of the strategy whose
    // RUN started it last, kept while it restarts it again within a moment (`restarted_ms`,
    // epoch ms, is when). Meanwhile it shows as running, stopped for a pass or not, and a
    // press on its button stops it. Not stored; the user's start or stop clears it.
    std::string restarted_by;
    int64_t restarted_ms = 0;
    int32_t start_fired_minute = -1; // not stored
    int32_t stop_fired_minute = -1;  // not stored
    std::string run_reason;          // not stored
    std::vector<StrategyVariable> vars;
    // Members of the strategy's object in the file that this program does not write (a
    // later version's, or a key whose name was damaged), by key, as JSON text: never
    // used, written back as they are.
    std::map<std::string, std::string> unknown_members;
    RefusedTexts refused; // not stored: "sb_v", "ob_v", "start_at", "stop_at"
    // Not stored: why its account's strategies file is not written (it cannot be read,
    // or is damaged and no copy of it could be kept). Such a strategy does not start:
    // what a run changes could not be kept.
    std::string store_problem;
};

// The unit the order budget is given in: a % of the strategy budget only while that
// budget is switched on, else a number (what the settings show).
inline int32_t effective_order_budget_unit(const AlgoWindow& w)
{
    return w.sb_a ? w.ob_u : 1;
}

// A new persistent strategy id, never 0. UI thread only: the generator has no lock.
uint64_t generate_strategy_id();

// The draw-until-not-zero rule on any 64-bit generator (testable with a fake one).
template <class Generator> uint64_t draw_nonzero_id(Generator& generator)
{
    uint64_t id = 0;
    while (id == 0)
        id = static_cast<uint64_t>(generator());
    return id;
}
