// ctest-libs: strategy test_support
// ctest-labels: tsan
// A strategy budget on a paper account is a hard cap through crashes and through a
// price that moves while a pass runs.
//
// KILLER buys 0.0001 BTC at the market on every pass with a budget of 100 USDT (ten
// buys at 95,000). Its process (this test binary again, in the role of the program) is
// killed with SIGKILL at random moments after a fill, started again, and at last run
// to the end: once a kill between an order's save and the save of its charge gave the
// charge back, and a restarted KILLER bought past its budget.
//
// RACE answers each of 300 filled SELLs with a market BUY on a budget of 9,500 USDT
// while the price jumps between 95,000 and 100,000 during the pass: once it was
// charged at the pass's 95,000 and filled at the live price, and spent past its budget.
#include "core/accounts.h"
#include "exchange/binance_client.h"
#include "exchange/paper_files.h"
#include "strategy/strategy_executor.h"
#include "strategy/strategy_files.h"
#include "strategy/strategy_market.h"
#include "strategy/strategy_order_callback.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kChildDir = "ZELKMAR_BUDGET_TEST_DIR";
constexpr const char* kChildAccount = "ZELKMAR_BUDGET_TEST_ACCOUNT";
constexpr double kKillerBudget = 100.0;
constexpr double kKillerBuy = 0.0001;
constexpr double kPrice = 95000.0;
constexpr uint64_t kKillerId = 4711;

// A client trading a paper account at prices the test sets, without a stream.
class PaperWorld {
public:
    PaperWorld(const std::string& dir, const std::string& account)
        : files(dir, "key", [](const std::string&) { return true; }), market(client, 0ms),
          executor(editor, engine, clock)
    {
        ExchangeEndpoints local; // nothing may reach a real host: a closed local port
        local.rest_host = local.ws_host = "127.0.0.1";
        local.rest_port = local.ws_port = 1;
        local.stream.fresh = std::chrono::hours(1); // prices stay live while the test runs
        client.configure_endpoints(local);
        client.stream_state = StreamState::Live;
        Account a;
        a.name = account;
        a.testnet = true;
        client.set_account(a);
        EXPECT_TRUE(client.wait_account_loaded(30s));
        set_price(kPrice);

        engine.init();
        engine.set_order_callback(order_callback_for(market, editor.strategies));
        engine.set_price_callback(price_callback_for(market));
        editor.files = &files;
        editor.save_barrier = [this] {
            const uint64_t mark = market.save_mark();
            return std::function<void()>([this, mark] { market.await_saved_through(mark); });
        };
        editor.ensure_loaded_for_account(account, {"BTCUSDT"});
    }
    ~PaperWorld()
    {
        editor.stop_writer();
        client.wait_paper_saves(30s);
    }

    // The live price of BTCUSDT, as the open connection delivered it just now.
    void set_price(double price)
    {
        std::lock_guard<std::mutex> lock(client.ticker_mutex);
        TickerData& t = client.tickers["BTCUSDT"];
        t.last_price = price;
        t.connection = client.ticker_connection;
        t.received = std::chrono::steady_clock::now();
    }
    // One pass as the execution thread makes it: the snapshot, then the pass.
    void pass()
    {
        market.refresh_ticker_snapshot();
        executor.run_strategies(market);
    }
    AlgoWindow* find(const std::string& title)
    {
        for (AlgoWindow& s : editor.strategies)
            if (s.title == title)
                return &s;
        return nullptr;
    }

    BinanceClient client;
    StrategyFiles files;
    NodeChainEditor editor;
    LuaScriptEngine engine;
    SystemStrategyClock clock;
    BinanceStrategyMarket market;
    StrategyExecutor executor;
};

// What the paper file holds of a strategy's filled BUYs: how many, and their cost.
struct Spent {
    size_t buys = 0;
    double usdt = 0.0;
};
Spent spent_on_file(const std::string& account, const std::string& title)
{
    Spent spent;
    const auto read = PaperFiles::read_paper_file(PaperFiles::paper_file_path(GetExeDirectory(), account));
    for (const Order& o : read.state.orders) {
        if (o.strategy_name == title && o.side == "BUY" && o.filled) {
            ++spent.buys;
            spent.usdt += o.amount * o.price;
        }
    }
    return spent;
}

void remove_paper_files(const std::string& account)
{
    const std::string stem = GetExeDirectory() + account + "_test.bin";
    for (const auto& entry : std::filesystem::directory_iterator(GetExeDirectory())) {
        if (entry.path().string().rfind(stem, 0) == 0)
            std::filesystem::remove(entry.path());
    }
}

// KILLER as the trader left it: running by its schedule all day (START AT and STOP AT
// alike, twelve hours away, so no START AT refills the budget while the test runs).
AlgoWindow killer()
{
    AlgoWindow s;
    s.title = "KILLER";
    s.strategy_id = kKillerId;
    s.ticker = "BTCUSDT";
    s.side = 1;
    s.l_f_i = 3; // NONE: one run per pass
    s.sb_a = true;
    s.sb_v = s.sb_r = kKillerBudget;
    s.sb_since = 1; // every order it places counts
    std::tm local{};
    const std::time_t away = std::time(nullptr) + 12 * 3600;
    localtime_r(&away, &local);
    char at[16];
    std::snprintf(at, sizeof at, "%02d:%02d", local.tm_hour, local.tm_min);
    copy_to_text_buffer(s.start_at, at);
    copy_to_text_buffer(s.stop_at, at);
    s.start_at_active = s.stop_at_active = true;
    AlgoBlock buy;
    buy.type = BlockType::SIGNAL;
    buy.s_t = 1;   // OPEN BUY ORDER
    buy.s_a_t = 1; // VALUE
    buy.s_a_v = kKillerBuy;
    buy.s_p_t = 1; // ORDER PRICE: 0 under the filter NONE, a market order
    s.blocks = {buy};
    return s;
}

pid_t spawn_killer(const std::string& dir, const std::string& account)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=BudgetCrashChild.*";
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        env_text.emplace_back(*e);
    env_text.push_back(std::string(kChildDir) + "=" + dir);
    env_text.push_back(std::string(kChildAccount) + "=" + account);
    std::vector<char*> env;
    for (std::string& e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The child's exit status, waiting at most `timeout` (then it is killed: -1).
int wait_for(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// The program's role: KILLER runs pass after pass until its budget has no room for
// another buy, then the strategies are saved as at a shutdown.
TEST(BudgetCrashChild, RunsKillerUntilItsBudgetIsSpent)
{
    const char* dir = std::getenv(kChildDir);
    const char* account = std::getenv(kChildAccount);
    if (!dir || !account)
        GTEST_SKIP() << "run by BudgetCrash as the program it kills";
    PaperWorld world(dir, account);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        world.pass();
        auto guard = world.editor.lock_strategies();
        const AlgoWindow* s = world.find("KILLER");
        ASSERT_NE(s, nullptr);
        if (s->running && s->sb_r < kKillerBuy * kPrice - 1e-9)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "KILLER never spent its budget";
    }
    world.executor.stop_all_strategies();
    world.editor.flush();
}

TEST(BudgetCrash, KilledAtRandomMomentsKillerSpendsAtMostItsBudget)
{
    TempDir dir;
    const std::string account = "budget_crash_test_" + std::to_string(::getpid());
    remove_paper_files(account);
    {
        StrategyFiles files(dir.dir(), "key", [](const std::string&) { return true; });
        NodeChainEditor editor;
        editor.files = &files;
        {
            auto guard = editor.lock_strategies();
            editor.strategies = {killer()};
            editor.account = account;
            editor.loaded = true;
        }
        editor.save();
        editor.flush();
    }

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment_us(0, 15'000);
    size_t buys = 0;
    for (int kill = 0; kill < 6; ++kill) {
        const pid_t child = spawn_killer(dir.dir(), account);
        ASSERT_GT(child, 0);
        // A moment after its next fill reached the account's file.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (spent_on_file(account, "KILLER").buys <= buys && std::chrono::steady_clock::now() < deadline &&
               ::waitpid(child, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const Spent spent = spent_on_file(account, "KILLER");
        ASSERT_GT(spent.buys, buys) << "KILLER bought nothing before kill " << kill;
        buys = spent.buys;
        if (spent.usdt > kKillerBudget - kKillerBuy * kPrice + 1e-6)
            break; // no room for another buy: what is left is the run to the end
    }
    const pid_t last = spawn_killer(dir.dir(), account);
    ASSERT_GT(last, 0);
    EXPECT_EQ(wait_for(last, 120s), 0) << "the last run did not end by itself";

    const Spent spent = spent_on_file(account, "KILLER");
    EXPECT_LE(spent.usdt, kKillerBudget + 1e-6) << spent.buys << " buys";
    EXPECT_EQ(spent.buys, 10u);

    // What the strategies file holds as left is what the account's file says was spent,
    // or less by a charge whose order never reached the file (its run log says so).
    StrategyFiles files(dir.dir(), "key", [](const std::string&) { return true; });
    NodeChainEditor editor;
    editor.files = &files;
    editor.ensure_loaded_for_account(account, {"BTCUSDT"});
    editor.wait_for_run_logs();
    auto guard = editor.lock_strategies();
    ASSERT_EQ(editor.strategies.size(), 1u);
    const AlgoWindow& s = editor.strategies[0];
    bool never_placed = false;
    for (const LogEntry& line : s.run_log)
        never_placed |= line.text.find("is not in the account's file") != std::string::npos;
    if (never_placed)
        EXPECT_LE(s.sb_r, kKillerBudget - spent.usdt + 1e-6);
    else
        EXPECT_NEAR(s.sb_r, kKillerBudget - spent.usdt, 1e-6);
    remove_paper_files(account);
}

// RACE answers each filled SELL with a market BUY of 0.001 BTC; the price jumps between
// 95,000 and 100,000 while its pass runs. Every BUY is charged what it fills at.
TEST(BudgetPriceRace, APriceThatMovesDuringThePassIsChargedAsItFills)
{
    TempDir dir;
    const std::string account = "budget_race_test_" + std::to_string(::getpid());
    remove_paper_files(account);
    constexpr double kBudget = 9500.0;
    {
        PaperWorld world(dir.dir(), account);
        world.executor.set_script_source([](const AlgoWindow& s) { return s.script; });
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(world.client.create_order("BTCUSDT", "SELL", 0.001, 0.0, "", 0, kNaN, kNaN, 0));
        {
            auto guard = world.editor.lock_strategies();
            AlgoWindow race;
            race.title = "RACE";
            race.strategy_id = 4242;
            race.side = 1;   // answers filled SELLs
            race.l_f_i = 0;  // ALL ORDERS
            race.sb_a = true;
            race.sb_v = kBudget;
            race.script = "order('BUY', 0.001, 0, false)";
            world.editor.strategies = {race};
            world.editor.strategies[0].running = true;
            world.executor.on_strategy_run_toggled(world.editor.strategies[0], true);
        }
        // The pass sees 95,000; the price jumps as soon as it runs.
        world.market.refresh_ticker_snapshot();
        std::atomic<bool> racing{true};
        std::thread jumps([&] {
            for (bool high = true; racing; high = !high) {
                world.set_price(high ? 100000.0 : kPrice);
                std::this_thread::sleep_for(200us);
            }
        });
        world.executor.run_strategies(world.market);
        racing = false;
        jumps.join();

        auto guard = world.editor.lock_strategies();
        const AlgoWindow& race = world.editor.strategies[0];
        std::lock_guard<std::recursive_mutex> account_lock(world.client.account_mutex);
        double spent = 0.0;
        size_t buys = 0, high = 0;
        for (const Order& o : world.client.orders) {
            if (o.strategy_name != "RACE" || o.side != "BUY") // the SELLs it answered carry its name too
                continue;
            ++buys;
            high += o.price > kPrice;
            spent += o.amount * o.price;
            EXPECT_DOUBLE_EQ(o.charged, o.amount * o.price) << "charged as it filled";
        }
        EXPECT_GT(buys, 90u);
        EXPECT_GT(high, 0u) << "the price never moved during the pass";
        EXPECT_LE(spent, kBudget + 1e-6) << buys << " buys";
        EXPECT_GE(race.sb_r, 0.0);
        EXPECT_NEAR(race.sb_r, kBudget - spent, 1e-6);
    }
    remove_paper_files(account);
}

} // namespace
