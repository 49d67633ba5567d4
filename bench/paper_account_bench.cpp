// Long account histories. A paper account of 1,000,000 orders (about 480 MB, an
// account from before its older orders were split off): what the UI thread waits
// for at the switch, how long until its open orders and balances are there, the
// peak memory of the whole read and split, a save afterwards, the close (the last
// save), the same account's next start, and a close while the first read still
// runs; the same file's split cut short before the file was replaced, and done
// again at the next start. A live account with 100,000 order tags: the read off
// the account lock, the merge under it, and the save that splits it.
// Each measured run is a child process of its own, so that its peak memory is its
// own; the figures are counters (seconds, MB).
#include "exchange/account_replies.h"
#include "exchange/binance_client.h"
#include "exchange/order_archive.h"
#include "exchange/paper_file_reader.h"
#include "exchange/paper_files.h"

#include "core/accounts.h"
#include "core/data_directory.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Figures = std::map<std::string, double>;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double peak_mb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs `work` in a child process and returns the figures it reports.
Figures in_child(const std::function<Figures()>& work)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string out;
        for (const auto& [name, value] : work())
            out += name + " " + std::to_string(value) + "\n";
        (void)!::write(pipe_fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Figures figures;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        const size_t space = line.find(' ');
        figures[line.substr(0, space)] = std::stod(line.substr(space + 1));
        at = end + 1;
    }
    return figures;
}

// Order i of a strategy that trades every 2 seconds, newest first in the file;
// one in 50 still open.
Order order_at(int64_t i)
{
    Order o;
    o.orderId = 1'700'000'000'000 + i * 2000;
    o.time = o.orderId;
    o.symbol = i % 2 ? "BTCUSDT" : "ETHUSDT";
    o.side = i % 2 ? "BUY" : "SELL";
    o.price = 60000.0 + static_cast<double>(i % 1000) * 0.25;
    o.amount = 0.001 + static_cast<double>(i % 7) * 0.0001;
    o.strategy_name = "GRID 1";
    o.strategy_id = 77;
    o.active = i % 50 == 0;
    o.target_price = o.active ? o.price : 0.0;
    o.filled = !o.active;
    o.handled = o.filled;
    o.base = 60000.0;
    o.parent_order_id = o.orderId - 2000;
    return o;
}

// The records of orders [from, to) as the file writes them, newest first.
std::string records_text(int64_t from, int64_t to)
{
    std::vector<Order> chunk;
    for (int64_t i = to - 1; i >= from; --i)
        chunk.push_back(order_at(i));
    const std::string doc = PaperFiles::orders_text(chunk, true);
    const size_t open = doc.find("[\n") + 2;
    const size_t close = doc.rfind("\n    ]");
    return doc.substr(open, close - open);
}

// Writes the 1,000,000-order file the way the writer lays it out, a chunk at a time.
void write_long_file(const std::string& path, int64_t orders)
{
    std::ofstream out(path, std::ios::binary);
    const auto balances = PaperFiles::paper_state_text(1234.5, {{"BTC", 2.5, 0.5}, {"ETH", 40.0, 0.0}}, {});
    out << balances.substr(0, balances.find("\"orders\": []")) << "\"orders\": [\n";
    constexpr int64_t kChunk = 10000;
    for (int64_t to = orders; to > 0; to -= kChunk) {
        const int64_t from = std::max<int64_t>(0, to - kChunk);
        if (to != orders)
            out << ",\n";
        out << records_text(from, to);
    }
    out << "\n    ],\n    \"usdt\": 1234.5\n}";
}

struct LongAccount {
    std::string name;
    std::string path;
    LongAccount()
    {
        name = "paper_account_bench_" + std::to_string(::getpid());
        path = GetExeDirectory() + name + "_test.bin";
        in_child([&] {
            write_long_file(path, 1'000'000);
            return Figures{};
        });
    }
    ~LongAccount()
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(GetExeDirectory(), ec)) {
            if (entry.path().filename().string().rfind(name + "_", 0) == 0)
                std::filesystem::remove(entry.path(), ec);
        }
    }
    Account account() const
    {
        Account a;
        a.name = name;
        a.testnet = true;
        return a;
    }
};

void report(benchmark::State& state, const Figures& figures)
{
    for (const auto& [name, value] : figures)
        state.counters[name] = value;
}

// The first start after the upgrade: the whole file is read once and split.
void BM_PaperAccountOfAMillionOrders(benchmark::State& state)
{
    LongAccount account;
    const double file_mb = static_cast<double>(std::filesystem::file_size(account.path)) / 1e6;
    for (auto _ : state) {
        const Figures first = in_child([&] {
            Figures f;
            BinanceClient client;
            const auto start = Clock::now();
            client.set_account(account.account());
            f["switch_s"] = seconds_since(start); // what the UI thread waits for
            client.wait_account_loaded(std::chrono::minutes(10));
            f["loaded_s"] = seconds_since(start);
            client.wait_paper_saves(std::chrono::minutes(10));
            f["split_saved_s"] = seconds_since(start);
            {
                std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
                f["orders_in_memory"] = static_cast<double>(client.orders.size());
            }
            auto t = Clock::now();
            client.place_limit_order("BTCUSDT", "BUY", 0.001, 1.0, "", 0, 0.0, 0.0, 0);
            client.save_offline_data();
            f["save_s"] = seconds_since(t);
            t = Clock::now();
            client.save_offline_data(); // the close's last save
            f["close_s"] = seconds_since(t);
            f["peak_MB"] = peak_mb();
            return f;
        });
        const Figures next = in_child([&] {
            Figures f;
            BinanceClient client;
            const auto start = Clock::now();
            client.set_account(account.account());
            client.wait_account_loaded(std::chrono::minutes(10));
            f["next_start_loaded_s"] = seconds_since(start);
            f["next_start_peak_MB"] = peak_mb();
            return f;
        });
        report(state, first);
        report(state, next);
    }
    state.counters["file_MB"] = file_mb;
    state.counters["parts"] = static_cast<double>(OrderArchive::list_parts(account.path).size());
}
BENCHMARK(BM_PaperAccountOfAMillionOrders)->Iterations(1)->Unit(benchmark::kSecond);

// Closing while the first read of the long file still runs.
void BM_CloseWhileTheMillionOrderFileIsRead(benchmark::State& state)
{
    LongAccount account;
    for (auto _ : state) {
        report(state, in_child([&] {
                   Figures f;
                   BinanceClient client;
                   client.set_account(account.account());
                   std::this_thread::sleep_for(std::chrono::milliseconds(500));
                   const auto start = Clock::now();
                   client.running = false;
                   client.cancel_requests();
                   client.stop_background_work(std::chrono::milliseconds(1500));
                   client.save_offline_data();
                   f["close_s"] = seconds_since(start);
                   f["peak_MB"] = peak_mb();
                   return f;
               }));
    }
    state.counters["parts_left"] = static_cast<double>(OrderArchive::list_parts(account.path).size());
}
BENCHMARK(BM_CloseWhileTheMillionOrderFileIsRead)->Iterations(1)->Unit(benchmark::kSecond);

// The first start's split cut short just before the file itself was replaced (a
// kill, a full disk): every part is on disk and the file still holds every order.
// The next start learns which orders the parts hold, writes none of them again and
// leaves them out of the file; `records` counts what the files hold afterwards.
void BM_MillionOrderSplitDoneAgainAfterACut(benchmark::State& state)
{
    LongAccount account;
    const std::string kept = account.path + ".before-split";
    std::filesystem::copy_file(account.path, kept);
    in_child([&] {
        BinanceClient client;
        client.set_account(account.account());
        client.wait_account_loaded(std::chrono::minutes(10));
        client.wait_paper_saves(std::chrono::minutes(10));
        return Figures{};
    });
    std::filesystem::rename(kept, account.path); // the file as the cut left it
    for (auto _ : state) {
        report(state, in_child([&] {
                   Figures f;
                   BinanceClient client;
                   const auto start = Clock::now();
                   client.set_account(account.account());
                   client.wait_account_loaded(std::chrono::minutes(10));
                   f["loaded_s"] = seconds_since(start);
                   client.wait_paper_saves(std::chrono::minutes(10));
                   f["saved_s"] = seconds_since(start);
                   f["peak_MB"] = peak_mb();
                   return f;
               }));
    }
    size_t records = 0;
    auto count = [&records](Order&&) {
        ++records;
        return true;
    };
    PaperFileReader::read_file(account.path, PaperFileReader::Records::Paper, count);
    const auto parts = OrderArchive::list_parts(account.path);
    for (const std::string& part : parts)
        PaperFileReader::read_file(part, PaperFileReader::Records::Paper, count);
    state.counters["parts"] = static_cast<double>(parts.size());
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_MillionOrderSplitDoneAgainAfterACut)->Iterations(1)->Unit(benchmark::kSecond);

// A live account whose tag file holds 100,000 tags of orders the exchange no longer lists.
void BM_LiveAccountWithAHundredThousandTags(benchmark::State& state)
{
    const std::string name = "paper_account_bench_tags_" + std::to_string(::getpid());
    const std::string path = GetExeDirectory() + name + "_meta.bin";
    in_child([&] {
        std::vector<Order> tagged;
        for (int64_t i = 100'000 - 1; i >= 0; --i)
            tagged.push_back(order_at(i));
        std::ofstream(path, std::ios::binary) << PaperFiles::order_tags_text(tagged);
        return Figures{};
    });
    for (auto _ : state) {
        report(state, in_child([&] {
                   Figures f;
                   BinanceClient client;
                   Account live;
                   live.name = name;
                   live.api_key = "k";
                   live.api_secret = "s";
                   ExchangeEndpoints nowhere;
                   nowhere.rest_host = "127.0.0.1";
                   nowhere.rest_port = 1;
                   client.configure_endpoints(nowhere);
                   client.set_account(live);
                   client.wait_background_idle(std::chrono::minutes(1));
                   auto t = Clock::now();
                   auto tags = PaperFiles::read_tag_file(path); // off the account lock
                   f["read_s"] = seconds_since(t);
                   t = Clock::now();
                   {
                       std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
                       AccountReplies::merge_order_tags(client.orders, tags.records, false);
                       client.rebuild_order_index();
                       client.downloaded_orders.emplace(); // as a whole download listing none of them
                   }
                   f["merge_under_lock_s"] = seconds_since(t);
                   t = Clock::now();
                   client.save_offline_data(); // splits: the tag file keeps the newest
                   f["split_save_s"] = seconds_since(t);
                   {
                       std::lock_guard<std::recursive_mutex> lock(client.account_mutex);
                       f["tags_in_memory"] = static_cast<double>(client.orders.size());
                   }
                   t = Clock::now();
                   client.mark_order_handled("BTCUSDT", order_at(99'999).orderId, "X");
                   client.save_offline_data();
                   f["save_after_s"] = seconds_since(t);
                   f["peak_MB"] = peak_mb();
                   return f;
               }));
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(GetExeDirectory(), ec)) {
        if (entry.path().filename().string().rfind(name + "_", 0) == 0)
            std::filesystem::remove(entry.path(), ec);
    }
}
BENCHMARK(BM_LiveAccountWithAHundredThousandTags)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
