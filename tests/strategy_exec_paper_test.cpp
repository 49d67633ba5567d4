// ctest-libs: strategy test_support
// ctest-labels: tsan
// End to end over loopback: a running strategy on a paper account answers a filled
// order with a simulated order of its own, once, and its run log is on disk.
#include "core/accounts.h"
#include "exchange/paper_files.h"
#include "strategy/lua_script_engine.h"
#include "strategy/signal_source.h"
#include "strategy/strategy_executor.h"
#include "strategy/strategy_files.h"
#include "strategy/strategy_order_callback.h"
#include "tests/support/stream_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TestSupport::TestStream;

class StrategyPaperTest : public TestSupport::StreamFixture {
protected:
    // How long the stream must deliver before its prices count as live: short here.
    static constexpr std::chrono::milliseconds kSettle{300};

    StrategyPaperTest()
        : market(*client, kSettle), executor(editor, engine, clock),
          files(logs.dir(), "key", [](const std::string&) { return true; })
    {
        engine.init();
        engine.set_order_callback(order_callback_for(market, editor.strategies));
        editor.files = &files; // the strategies file and run logs go to a folder of the test
        client->hooks.notify_data_changed = [this] { executor.notify_data_changed(); };
        client->hooks.clear_order_var = [this](const std::string& n, int64_t id) { engine.clear_order_var(n, id); };

        Account account;
        account.name = "strategy_paper_test_" + std::to_string(::getpid());
        account.testnet = true;
        client->set_account(account);
        EXPECT_TRUE(client->wait_account_loaded(std::chrono::seconds(30)));
        editor.account = account.name;
    }
    ~StrategyPaperTest() override
    {
        stop_network(); // no more hooks into the executor or the engine
        executor.stop_execution_thread();
        editor.stop_writer(); // the saves (each start, stop and spending pass) write through `files`
        for (const char* suffix : {"_test.bin", "_test.bin.tmp", "_meta.bin"})
            std::filesystem::remove(GetExeDirectory() + editor.account + suffix);
    }

    // A SELL strategy on ADAUSDT answering every filled BUY with a sale 10 % above it.
    void add_taker()
    {
        AlgoWindow s;
        s.title = "TAKER";
        s.ticker = "ADAUSDT";
        s.side = 0;
        s.l_f_i = 0;
        AlgoBlock sell;
        sell.type = BlockType::SIGNAL;
        sell.s_t = 0;   // OPEN SELL ORDER
        sell.s_a_t = 0; // ORDER AMOUNT
        sell.s_p_t = 1; // ORDER PRICE
        sell.s_p_m = true;
        sell.s_p_u = 0;
        sell.s_p_v = 10.0;
        s.blocks = {sell};
        auto guard = editor.lock_strategies();
        editor.strategies.push_back(s);
        editor.strategies.back().running = true;
        executor.on_strategy_run_toggled(editor.strategies.back(), true);
    }
    // STORM buys 100 ADAUSDT on every pass while its budget of 35 USDT lasts: at the
    // current price (a limit order), or, with `market`, at ORDER PRICE, which is 0
    // under the filter NONE (a market order).
    void add_storm(bool market)
    {
        AlgoWindow s;
        s.title = "STORM";
        s.strategy_id = 4242; // what tells the BUYs its budget paid for
        s.ticker = "ADAUSDT";
        s.side = 1;
        s.l_f_i = 3; // NONE: one run per pass
        s.sb_a = true;
        s.sb_t = 0; // USDT
        s.sb_v = 35.0; // three buys of 10 USDT, not four
        AlgoBlock buy;
        buy.type = BlockType::SIGNAL;
        buy.s_t = 1;   // OPEN BUY ORDER
        buy.s_a_t = 1; // a fixed amount
        buy.s_a_v = 100.0;
        buy.s_p_t = market ? 1 : 0;
        s.blocks = {buy};
        auto guard = editor.lock_strategies();
        editor.strategies.push_back(s);
        editor.strategies.back().running = true;
        executor.on_strategy_run_toggled(editor.strategies.back(), true);
    }
    // A strategy answering every filled order of the other side on BTCUSDT (ALL ORDERS)
    // with one order block; `budget` > 0 switches a USDT budget on.
    void add_answering(const std::string& title, int side, AlgoBlock order, double budget = 0.0)
    {
        AlgoWindow s;
        s.title = title;
        s.strategy_id = std::hash<std::string>{}(title) | 1;
        s.ticker = "BTCUSDT";
        s.side = side;
        s.l_f_i = 0;
        s.sb_a = budget > 0.0;
        s.sb_v = budget;
        order.type = BlockType::SIGNAL;
        s.blocks = {order};
        auto guard = editor.lock_strategies();
        editor.strategies.push_back(s);
        editor.strategies.back().running = true;
        executor.on_strategy_run_toggled(editor.strategies.back(), true);
    }
    // A strategy on BTCUSDT with the filter NONE (one run per pass, answering nothing),
    // started by the user.
    void add_started(const std::string& title, std::vector<AlgoBlock> blocks, double budget = 0.0, int unit = 0)
    {
        AlgoWindow s;
        s.title = title;
        s.strategy_id = std::hash<std::string>{}(title) | 1;
        s.ticker = "BTCUSDT";
        s.side = 1;
        s.l_f_i = 3;
        s.sb_a = budget > 0.0;
        s.sb_v = budget;
        s.sb_t = unit;
        s.blocks = std::move(blocks);
        auto guard = editor.lock_strategies();
        editor.strategies.push_back(s);
        editor.strategies.back().running = true;
        executor.on_strategy_run_toggled(editor.strategies.back(), true);
    }
    // An order of a fixed amount at the current price (a limit at the market: it trades at once).
    static AlgoBlock at_the_market(int signal, double amount)
    {
        AlgoBlock b;
        b.type = BlockType::SIGNAL;
        b.s_t = signal; // 0 OPEN SELL ORDER, 1 OPEN BUY ORDER
        b.s_a_t = 1;    // VALUE
        b.s_a_v = amount;
        b.s_p_t = 0; // CURRENT PRICE
        return b;
    }
    static AlgoBlock command(int run, const std::string& target)
    {
        AlgoBlock b;
        b.type = BlockType::CMD;
        b.c_t = run ? 0 : 1; // 0 RUN, 1 STOP
        b.c_s = target;
        return b;
    }
    bool running(const std::string& title)
    {
        auto guard = editor.lock_strategies();
        for (const AlgoWindow& s : editor.strategies) {
            if (s.title == title)
                return s.running;
        }
        return false;
    }

    // BUY (at the current price) the amount of the sale it answers.
    static AlgoBlock buy_the_answered_amount()
    {
        AlgoBlock b;
        b.s_t = 1;   // OPEN BUY ORDER
        b.s_a_t = 0; // ORDER AMOUNT
        b.s_p_t = 0; // CURRENT PRICE: a BUY at the market trades at once
        return b;
    }
    // SELL at the answered order's price: the answered amount plus `percent` %, or a
    // fixed amount.
    static AlgoBlock sell_at_the_order_price(double percent, double fixed = 0.0)
    {
        AlgoBlock b;
        b.s_t = 0; // OPEN SELL ORDER
        b.s_p_t = 1; // ORDER PRICE
        if (fixed > 0.0) {
            b.s_a_t = 1;
            b.s_a_v = fixed;
        } else {
            b.s_a_t = 0;
            b.s_a_m = true;
            b.s_a_v_m = percent;
        }
        return b;
    }
    // What the strategy's filled orders of that side came to in USDT, or in the asset.
    double filled_sum(const std::string& side, const std::string& strategy, bool in_asset = false)
    {
        double sum = 0.0;
        for (const Order& o : orders())
            if (o.side == side && o.strategy_name == strategy && o.filled)
                sum += o.amount * (in_asset ? 1.0 : o.price);
        return sum;
    }
    size_t count(const std::string& side, const std::string& strategy)
    {
        size_t n = 0;
        for (const Order& o : orders())
            n += o.side == side && o.strategy_name == strategy;
        return n;
    }
    double remaining_budget(const std::string& title)
    {
        auto guard = editor.lock_strategies();
        for (const AlgoWindow& s : editor.strategies) {
            if (s.title == title)
                return s.sb_r;
        }
        return NAN;
    }
    // Sends tickers of `symbol` at `price` until `done` holds (false after a generous wait).
    bool tickers_until(const char* price, const std::function<bool()>& done, const char* symbol = "ADAUSDT")
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            stream.send(TestStream::ticker(symbol, price, "0"));
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // Sends tickers until the strategy skips an order for its budget, keeping the highest
    // remaining budget seen on the way in `highest`.
    bool tickers_until_out_of_budget(const std::string& title, const char* price, const char* symbol = "ADAUSDT",
                                     double* highest = nullptr)
    {
        return tickers_until(
            price,
            [&] {
                if (highest)
                    *highest = std::max(*highest, remaining_budget(title));
                return log_has(title, "[SIGNAL SKIP] Insufficient Budget!");
            },
            symbol);
    }
    // More passes, each woken by a ticker, to show that nothing more happens.
    void more_passes(const char* price)
    {
        for (int i = 0; i < 20; ++i) {
            stream.send(TestStream::ticker("ADAUSDT", price, "0"));
            std::this_thread::sleep_for(25ms);
        }
    }
    bool log_has(const std::string& title, const std::string& start)
    {
        for (const std::string& line : files.load_log(editor.account, title).records) {
            if (line.rfind(start, 0) == 0)
                return true;
        }
        return false;
    }
    // Prices stopped being live: strategy `title` writes one "[NO PRICE] reconnecting"
    // line and buys nothing over six passes or so. Its buys so far.
    size_t buys_stop_while_not_live(const std::string& title)
    {
        EXPECT_TRUE(eventually([&] { return log_has(title, "[NO PRICE] reconnecting"); }));
        const size_t before = count("BUY", title);
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(count("BUY", title), before);
        const auto records = files.load_log(editor.account, title).records;
        EXPECT_EQ(std::count(records.begin(), records.end(), "[NO PRICE] reconnecting"), 1);
        return before;
    }
    std::vector<Order> orders()
    {
        std::lock_guard<std::recursive_mutex> lock(client->account_mutex);
        return client->orders;
    }

    TempDir logs;
    NodeChainEditor editor;
    LuaScriptEngine engine;
    SystemStrategyClock clock;
    BinanceStrategyMarket market;
    StrategyExecutor executor;
    StrategyFiles files;
};

TEST_F(StrategyPaperTest, AFilledOrderIsAnsweredOnceAndTheRunLogIsOnDisk)
{
    add_taker();
    executor.start_execution_thread(market);
    ASSERT_TRUE(client->place_limit_order("ADAUSDT", "BUY", 100, 0.1, "", 0, NAN, NAN, 0));
    const int64_t buy_id = orders().at(0).orderId;
    connect();
    stream.send(TestStream::ticker("ADAUSDT", "0.1", "0"));

    ASSERT_TRUE(eventually([&] {
        const auto list = orders();
        // The answered order is marked handled right after the run that placed the sale.
        return list.size() == 2 && list[0].side == "SELL" && list[1].handled;
    })) << "the strategy placed no order";
    const auto list = orders();
    const Order& sale = list[0];
    EXPECT_EQ(sale.strategy_name, "TAKER");
    EXPECT_EQ(sale.parent_order_id, buy_id);
    EXPECT_TRUE(sale.active);
    EXPECT_NEAR(sale.target_price, 0.11, 1e-9);
    EXPECT_NEAR(sale.amount, 100, 1e-9);
    EXPECT_TRUE(list[1].filled && list[1].handled);

    // Later passes do not answer the handled order again.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(orders().size(), 2u);

    // The tick block is written once the strategy's runs of the pass are over. A pass
    // that ran before the first ticker may have written a "[NO PRICE]" line after the
    // START line.
    const auto tick_at = [&](const std::vector<std::string>& records) {
        size_t i = 1;
        while (i < records.size() && records[i].rfind("[NO PRICE]", 0) == 0)
            ++i;
        return i;
    };
    ASSERT_TRUE(eventually([&] {
        const auto records = files.load_log(editor.account, "TAKER").records;
        return records.size() >= tick_at(records) + 2;
    }));
    const auto log = files.load_log(editor.account, "TAKER").records;
    const size_t at = tick_at(log);
    EXPECT_EQ(log[0].rfind("--- START ", 0), 0u);
    EXPECT_NE(log[at].find(" | 0.100000 (+0.00%)"), std::string::npos) << log[at];
    EXPECT_EQ(log[at + 1], "\xE2\x86\x92 open order SELL [new] | 100 | 0.110000 (+1.00 USDT)");

    // The paper account's file has the sale as well.
    const auto saved =
        PaperFiles::read_paper_file(PaperFiles::paper_file_path(GetExeDirectory(), editor.account)).state;
    ASSERT_EQ(saved.orders.size(), 2u);
    EXPECT_EQ(saved.orders[0].strategy_name, "TAKER");

    executor.stop_execution_thread();
    executor.stop_all_strategies();
    editor.flush(); // the stop's save, read below by another editor
    const auto after = files.load_log(editor.account, "TAKER").records;
    EXPECT_EQ(after.back().rfind("--- END ", 0), 0u);

    // After a restart the strategy is back, stopped, with its run log.
    NodeChainEditor restarted;
    restarted.files = &files;
    restarted.ensure_loaded_for_account(editor.account, {"ADAUSDT"});
    restarted.wait_for_run_logs(); // read on a thread of their own
    auto guard = restarted.lock_strategies();
    ASSERT_EQ(restarted.strategies.size(), 1u);
    const AlgoWindow& back = restarted.strategies[0];
    EXPECT_EQ(back.title, "TAKER");
    EXPECT_FALSE(back.running);
    ASSERT_EQ(back.run_log.size(), after.size());
    EXPECT_EQ(back.run_log.front().text, after.back()); // newest first
}

// The budget caps what STORM spends: TAKER's sales that never fill give nothing back.
// When they fill, their proceeds are spent again, and no more: what comes back never
// lifts the budget above its 35 USDT.
TEST_F(StrategyPaperTest, ABudgetCapsSpendingWhileTheAnsweringSalesDoNotFill)
{
    add_storm(/*market=*/false);
    add_taker(); // sells 10 % above each filled BUY: at 0.11, which 0.1 never reaches
    client->set_watch_list({"ADAUSDT"});
    executor.start_execution_thread(market);
    connect();

    ASSERT_TRUE(tickers_until("0.1", [&] { return count("SELL", "TAKER") == 3; }))
        << count("BUY", "STORM") << " buys, " << count("SELL", "TAKER") << " sales";
    ASSERT_TRUE(tickers_until_out_of_budget("STORM", "0.1"));
    more_passes("0.1");
    EXPECT_EQ(count("BUY", "STORM"), 3u);
    EXPECT_NEAR(remaining_budget("STORM"), 5.0, 1e-5); // prices are single precision

    // The three sales fill at 0.11: 33 USDT back (up to the 35 of the budget), three
    // more buys of 11 USDT.
    double highest = 0.0;
    ASSERT_TRUE(tickers_until("0.11", [&] {
        highest = std::max(highest, remaining_budget("STORM"));
        return count("BUY", "STORM") == 6;
    }));
    more_passes("0.11");
    EXPECT_EQ(count("BUY", "STORM"), 6u);
    EXPECT_LE(highest, 35.0 + 1e-9);
    EXPECT_LE(remaining_budget("STORM"), 5.0 + 1e-5);
}

// A market BUY costs the current price, not 0: three buys of 10 USDT, then skips.
// The client streams ADAUSDT because it is on the watch list.
TEST_F(StrategyPaperTest, MarketBuysSpendTheBudgetAtTheCurrentPrice)
{
    add_storm(/*market=*/true);
    add_taker();
    client->set_watch_list({"ADAUSDT"});
    executor.start_execution_thread(market);
    connect();

    ASSERT_TRUE(tickers_until_out_of_budget("STORM", "0.1"))
        << count("BUY", "STORM") << " buys";
    more_passes("0.1");
    EXPECT_EQ(count("BUY", "STORM"), 3u);
    EXPECT_NEAR(remaining_budget("STORM"), 5.0, 1e-5);
    for (const Order& o : orders()) {
        if (o.strategy_name == "STORM") {
            EXPECT_TRUE(o.filled);
            EXPECT_NEAR(o.amount, 100.0, 1e-9);
        }
    }
}

// A SELL strategy whose block opens a BUY answers a manual BUY once: its own answer,
// a BUY as well, is never answered again.
TEST_F(StrategyPaperTest, AStrategyDoesNotAnswerItsOwnChildOrder)
{
    AlgoWindow s;
    s.title = "CHAIN";
    s.ticker = "ADAUSDT";
    s.side = 0;  // answers filled BUYs
    s.l_f_i = 0; // ALL ORDERS
    AlgoBlock buy;
    buy.type = BlockType::SIGNAL;
    buy.s_t = 1; // OPEN BUY ORDER at the price, for the order's amount
    s.blocks = {buy};
    {
        auto guard = editor.lock_strategies();
        editor.strategies.push_back(s);
        editor.strategies.back().running = true;
        executor.on_strategy_run_toggled(editor.strategies.back(), true);
    }
    executor.start_execution_thread(market);
    ASSERT_TRUE(client->place_limit_order("ADAUSDT", "BUY", 100, 0.1, "", 0, NAN, NAN, 0));
    connect();

    ASSERT_TRUE(tickers_until("0.1", [&] {
        const auto list = orders();
        return list.size() == 2 && list[0].filled;
    }));
    more_passes("0.1");
    const auto list = orders();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].strategy_name, "CHAIN");
    EXPECT_EQ(list[0].parent_order_id, list[1].orderId);
    EXPECT_FALSE(list[0].handled);
}

// PING buys what it answers, PONG sells twice what it answers, each answering the
// other: PONG's sales credit PING only for what PING's answered buy bought, so PING's
// buys stop at its budget (1 + 2 BTC at 100 = 300 USDT; 4 more would need 400).
TEST_F(StrategyPaperTest, ASaleLargerThanTheBuyItAnswersCreditsOnlyThatBuy)
{
    add_answering("PING", 1, buy_the_answered_amount(), 300.0);
    add_answering("PONG", 0, sell_at_the_order_price(100.0));
    client->set_watch_list({"BTCUSDT"});
    executor.start_execution_thread(market);
    ASSERT_TRUE(client->place_limit_order("BTCUSDT", "SELL", 1, 100, "", 0, NAN, NAN, 0)); // fills at the first ticker
    connect();

    ASSERT_TRUE(tickers_until(
        "100", [&] { return log_has("PING", "[SIGNAL SKIP] Insufficient Budget!") || count("BUY", "PING") > 2; },
        "BTCUSDT"));
    more_passes("100");
    executor.stop_execution_thread();
    EXPECT_EQ(count("BUY", "PING"), 2u) << filled_sum("BUY", "PING") << " USDT bought on a 300 USDT budget";
    EXPECT_NEAR(filled_sum("BUY", "PING"), 300.0, 1e-6);
    EXPECT_NEAR(remaining_budget("PING"), 300.0, 1e-6); // both buys sold back at cost
    // Each limit at the market traded when placed, and the run log says so.
    EXPECT_TRUE(log_has("PING", "\xE2\x86\x92 open order BUY [filled at 100.00] | 1 | 100.00"));
    EXPECT_TRUE(log_has("PONG", "\xE2\x86\x92 open order SELL [filled at 100.00] | 2 | 100.00 (+100.00 USDT)"));
}

// A fixed sale of 10 BTC answers every 1 BTC that BUYER buys: each answer gives back
// the 1 BTC it answers, never the 10 it sold, so the remaining budget never passes 300.
TEST_F(StrategyPaperTest, AnOversizedAnsweringSaleCreditsOnlyWhatItAnswers)
{
    add_answering("SELLER", 0, sell_at_the_order_price(0.0, 10.0));
    {
        AlgoBlock buy;
        buy.s_t = 1;
        buy.s_a_t = 1; // a fixed 1 BTC
        buy.s_a_v = 1.0;
        buy.s_p_t = 0; // at the current price
        add_answering("BUYER", 1, buy, 300.0);
        auto guard = editor.lock_strategies();
        editor.strategies.back().l_f_i = 3; // NONE: buys on every pass
    }
    client->set_watch_list({"BTCUSDT"});
    executor.start_execution_thread(market);
    connect();

    double highest = 0.0;
    ASSERT_TRUE(tickers_until(
        "100",
        [&] {
            highest = std::max(highest, remaining_budget("BUYER"));
            return count("SELL", "SELLER") >= 5;
        },
        "BTCUSDT"));
    executor.stop_execution_thread();
    highest = std::max(highest, remaining_budget("BUYER"));
    EXPECT_LE(highest, 300.0 + 1e-6);
    // Every buy is sold back at cost: what BUYER holds of its budget never exceeds it.
    EXPECT_LE(filled_sum("BUY", "BUYER") - 100.0 * static_cast<double>(count("SELL", "SELLER")), 300.0 + 1e-6);
}

} // namespace

namespace {

// BUYER buys 0.001 BTC (25 USDT) and stops itself; STORM runs cmd('RUN', 'BUYER') on
// every pass. Each restart goes on with what is left of BUYER's 100 USDT: four buys in
// all, never one per restart.
TEST_F(StrategyPaperTest, RestartsByAnotherStrategyGoOnWithWhatIsLeftOfTheBudget)
{
    add_started("BUYER", {at_the_market(1, 0.001), command(0, "SELF")}, 100.0);
    add_started("STORM", {command(1, "BUYER")});
    client->set_watch_list({"BTCUSDT"});
    executor.start_execution_thread(market);
    connect();

    ASSERT_TRUE(tickers_until_out_of_budget("BUYER", "25000", "BTCUSDT"))
        << count("BUY", "BUYER") << " buys";
    more_passes("25000");
    executor.stop_execution_thread();
    EXPECT_EQ(count("BUY", "BUYER"), 4u) << filled_sum("BUY", "BUYER") << " USDT bought on a 100 USDT budget";
    EXPECT_NEAR(remaining_budget("BUYER"), 0.0, 1e-6);
    EXPECT_TRUE(log_has("BUYER", "--- START ")); // the lines say who started it
    bool started_by_storm = false;
    for (const std::string& line : files.load_log(editor.account, "BUYER").records)
        started_by_storm |= line.rfind("--- START ", 0) == 0 && line.ends_with(" | RUN BY STORM ---");
    EXPECT_TRUE(started_by_storm);
}

// A SELL strategy with a budget of 0.0003 BTC (ASSET) that sells 0.0001 BTC on every
// pass, answering nothing: three sales, then skips; what it sold never comes back as
// budget.
TEST_F(StrategyPaperTest, SalesThatAnswerNothingSpendAnAssetBudget)
{
    add_started("SELLER", {at_the_market(0, 0.0001)}, 0.0003, 1);
    client->set_watch_list({"BTCUSDT"});
    executor.start_execution_thread(market);
    connect();

    double highest = 0.0;
    ASSERT_TRUE(tickers_until_out_of_budget("SELLER", "25000", "BTCUSDT", &highest))
        << count("SELL", "SELLER") << " sales";
    more_passes("25000");
    executor.stop_execution_thread();
    EXPECT_EQ(count("SELL", "SELLER"), 3u);
    EXPECT_NEAR(filled_sum("SELL", "SELLER", true), 0.0003, 1e-12);
    EXPECT_NEAR(remaining_budget("SELLER"), 0.0, 1e-12);
    EXPECT_LE(highest, 0.0003 + 1e-12);
}

// Selling 0.01 BTC and buying 0.0101 BTC on every pass with 100 USDT: both sides are
// charged, so it trades at most 100 USDT in all, and sells no more of what the account
// held before it started than that.
TEST_F(StrategyPaperTest, ABudgetCapsWhatIsOpenedOnEitherSide)
{
    add_started("FLIPPER", {at_the_market(0, 0.01), at_the_market(1, 0.0101)}, 100.0);
    client->set_watch_list({"BTCUSDT"});
    executor.start_execution_thread(market);
    connect();

    ASSERT_TRUE(tickers_until_out_of_budget("FLIPPER", "1000", "BTCUSDT"))
        << count("SELL", "FLIPPER") << " sales, " << count("BUY", "FLIPPER") << " buys";
    more_passes("1000");
    executor.stop_execution_thread();
    const double traded = filled_sum("SELL", "FLIPPER") + filled_sum("BUY", "FLIPPER");
    EXPECT_GT(traded, 0.0);
    EXPECT_LE(traded, 100.0 + 1e-6);
    EXPECT_LE(filled_sum("SELL", "FLIPPER", true), 0.1 + 1e-12);
    EXPECT_GE(remaining_budget("FLIPPER"), -1e-9);
}

// DUMP sells 0.001 BTC at CURRENT PRICE - 99 % on every pass with 100 USDT: the paper
// exchange fills a sale under the market at once, at the market (25000), so each sale
// is charged 25 USDT, not the 0.25 of its limit: four sales, then skips.
TEST_F(StrategyPaperTest, ASaleUnderTheMarketIsChargedWhatItFillsAt)
{
    AlgoBlock dump = at_the_market(0, 0.001);
    dump.s_p_m = true; // CURRENT PRICE - 99 %
    dump.s_p_o = 1;
    dump.s_p_v = 99.0;
    dump.s_p_u = 0;
    add_started("DUMP", {dump}, 100.0);
    client->set_watch_list({"BTCUSDT"});
    executor.start_execution_thread(market);
    connect();

    ASSERT_TRUE(tickers_until_out_of_budget("DUMP", "25000", "BTCUSDT"))
        << count("SELL", "DUMP") << " sales";
    more_passes("25000");
    executor.stop_execution_thread();
    EXPECT_EQ(count("SELL", "DUMP"), 4u);
    EXPECT_NEAR(filled_sum("SELL", "DUMP"), 100.0, 1e-6); // filled at the market, not at 250
    EXPECT_NEAR(remaining_budget("DUMP"), 0.0, 1e-9);
}

// TAKE sells twice the amount of every filled BUY (ALL ORDERS) with 100 USDT. The
// trader's own BUYs were paid by nobody's budget: what TAKE sells beyond them is
// charged and nothing comes back to TAKE for the BUYs it answers. Four answers (0.004
// BTC beyond them, 100 USDT), then skips, and the remaining budget never rises.
TEST_F(StrategyPaperTest, SalesAnsweringBuysNobodyPaidForCreditNobody)
{
    AlgoBlock take = at_the_market(0, 0.0);
    take.s_a_t = 0; // ORDER AMOUNT + 100 %
    take.s_a_m = true;
    take.s_a_v_m = 100.0;
    add_answering("TAKE", 0, take, 100.0);
    client->set_watch_list({"BTCUSDT"});
    executor.start_execution_thread(market);
    for (int i = 0; i < 20; ++i) // the trader's BUYs: they fill at the first ticker
        ASSERT_TRUE(client->place_limit_order("BTCUSDT", "BUY", 0.001, 25000, "", 0, NAN, NAN, 0));
    connect();

    double highest = 0.0;
    ASSERT_TRUE(tickers_until_out_of_budget("TAKE", "25000", "BTCUSDT", &highest))
        << count("SELL", "TAKE") << " sales";
    more_passes("25000");
    executor.stop_execution_thread();
    EXPECT_EQ(count("SELL", "TAKE"), 4u);
    EXPECT_NEAR(filled_sum("SELL", "TAKE", true), 0.008, 1e-12); // 0.004 beyond the 0.004 it answered
    EXPECT_NEAR(remaining_budget("TAKE"), 0.0, 1e-9);
    EXPECT_LE(std::max(highest, remaining_budget("TAKE")), 100.0);
}

// A connection that stays open but sends nothing (a half-open one) is not live once
// its last message is older than the stream's `fresh`: no pass trades, the run log
// says so once, and trading resumes when it sends again, on the same connection.
// Once such a silence counted as live for about 30 s: 182 buys at the frozen price.
TEST_F(StrategyPaperTest, NoPassTradesWhileTheOpenConnectionIsSilent)
{
    endpoints.stream.fresh = 500ms; // 5 s in the program: short here
    client->configure_endpoints(endpoints);
    add_started("BUYER", {at_the_market(1, 0.0001)});
    client->set_watch_list({"BTCUSDT"});
    executor.start_execution_thread(market);
    connect();
    ASSERT_TRUE(tickers_until("95000", [&] { return count("BUY", "BUYER") >= 2; }, "BTCUSDT"));

    // The exchange stops sending.
    const size_t before = buys_stop_while_not_live("BUYER");
    EXPECT_EQ(stream.session_count(), 1u) << "the connection stayed open";

    ASSERT_TRUE(tickers_until("90250", [&] { return count("BUY", "BUYER") > before; }, "BTCUSDT"));
    for (const Order& o : orders()) {
        if (o.strategy_name == "BUYER") {
            EXPECT_TRUE(o.price == 95000.0 || o.price == 90250.0) << o.price;
        }
    }
    EXPECT_EQ(stream.session_count(), 1u);
    executor.stop_execution_thread();
}

// While the stream is lost the tickers still hold the last prices: no pass trades on
// them, and the run log says so once. Trading resumes once the stream delivers again.
TEST_F(StrategyPaperTest, NoPassTradesWhileTheStreamIsLost)
{
    add_started("BUYER", {at_the_market(1, 0.0001)});
    client->set_watch_list({"BTCUSDT"});
    executor.start_execution_thread(market);
    connect();
    ASSERT_TRUE(tickers_until("100", [&] { return count("BUY", "BUYER") >= 2; }, "BTCUSDT"));

    stream.drop(); // the client reconnects to a session that sends nothing
    ASSERT_TRUE(eventually([&] { return client->stream_state.load() == StreamState::Reconnecting; }));
    const size_t before = buys_stop_while_not_live("BUYER");

    ASSERT_TRUE(stream.wait_sessions(2));
    ASSERT_TRUE(tickers_until("100", [&] { return count("BUY", "BUYER") > before; }, "BTCUSDT"));
    executor.stop_execution_thread();
}

} // namespace
