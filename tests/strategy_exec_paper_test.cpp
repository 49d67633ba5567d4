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
#include <thread>

namespace {

using namespace std::chrono_literals;
using TestSupport::TestStream;

class StrategyPaperTest : public TestSupport::StreamFixture {
protected:
    StrategyPaperTest()
        : market(*client), executor(editor, engine, clock),
          files(logs.dir(), "key", [](const std::string&) { return true; })
    {
        engine.init();
        engine.set_order_callback([this](const std::string& symbol, const std::string& side, double amount,
                                         double price, const std::string& title, uint64_t id, int64_t parent,
                                         double base, double level) {
            return on_strategy_order(market, editor.strategies, symbol, side, amount, price, title, id, parent, base,
                                     level);
        });
        editor.files = &files; // the strategies file and run logs go to a folder of the test
        client->hooks.notify_data_changed = [this] { executor.notify_data_changed(); };
        client->hooks.clear_order_var = [this](const std::string& n, int64_t id) { engine.clear_order_var(n, id); };

        Account account;
        account.name = "strategy_paper_test_" + std::to_string(::getpid());
        account.testnet = true;
        client->set_account(account);
        editor.account = account.name;
    }
    ~StrategyPaperTest() override
    {
        stop_network(); // no more hooks into the executor or the engine
        executor.stop_execution_thread();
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

    // The tick block is written once the strategy's runs of the pass are over.
    ASSERT_TRUE(eventually([&] { return files.load_log(editor.account, "TAKER").records.size() >= 3; }));
    const auto log = files.load_log(editor.account, "TAKER").records;
    EXPECT_EQ(log[0].rfind("--- START ", 0), 0u);
    EXPECT_NE(log[1].find(" | 0.100000 (+0.00%)"), std::string::npos) << log[1];
    EXPECT_EQ(log[2], "\xE2\x86\x92 open order SELL [new] | 100 | 0.110000 (+1.00 USDT)");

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

} // namespace
