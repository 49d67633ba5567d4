// ctest-libs: exchange test_support
// ctest-labels: tsan asan
// The live order book over loopback: a REST snapshot and the depth stream's
// diffs make the exact book; a gap takes a new snapshot; nothing of another
// symbol gets in; a burst of diffs matches applying them by hand.
#include "exchange/binance_client.h"
#include "tests/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TestSupport::PriceLevels;
using TestSupport::TestStream;
using Book = std::map<double, double>;

class StreamBookTest : public TestSupport::StreamFixture {
protected:
    int64_t book_id()
    {
        std::lock_guard<std::mutex> lock(client->order_book.mutex);
        return client->order_book_update_id;
    }
    Book bids()
    {
        std::lock_guard<std::mutex> lock(client->order_book.mutex);
        return Book(client->order_book.bids.begin(), client->order_book.bids.end());
    }
    Book asks()
    {
        std::lock_guard<std::mutex> lock(client->order_book.mutex);
        return Book(client->order_book.asks.begin(), client->order_book.asks.end());
    }
    bool book_reaches(int64_t id) { return eventually([&] { return book_id() == id; }); }
    size_t snapshots_served() { return exchange.requests_to("/api/v3/depth").size(); }

    void send_depth(const std::string& symbol, int64_t first, int64_t last, const PriceLevels& b,
                    const PriceLevels& a)
    {
        stream.send(TestStream::depth(symbol, first, last, b, a));
    }
};

TEST_F(StreamBookTest, SnapshotPlusDiffsGiveTheExactBook)
{
    exchange.set_depth("BTCUSDT", 100, {{"99.00", "1.0"}, {"98.00", "2.0"}}, {{"101.00", "1.0"}, {"103.00", "5.0"}});
    client->set_ob_active(true);
    client->set_ob_active(true); // already on: no second snapshot
    connect();
    send_depth("BTCUSDT", 90, 100, {{"99.00", "7.0"}}, {});                                // older than the snapshot
    send_depth("BTCUSDT", 96, 102, {{"99.00", "3.0"}, {"98.00", "0.00000000"}}, {{"101.00", "4.0"}});
    send_depth("BTCUSDT", 103, 104, {{"97.00", "1.0"}}, {{"101.00", "0.0"}, {"102.00", "2.0"}});
    ASSERT_TRUE(book_reaches(104));
    EXPECT_EQ(bids(), (Book{{97, 1}, {99, 3}}));
    EXPECT_EQ(asks(), (Book{{102, 2}, {103, 5}}));
    EXPECT_EQ(snapshots_served(), 1u);
    const auto request = exchange.requests_to("/api/v3/depth").front();
    EXPECT_EQ(request.param("symbol"), "BTCUSDT");
}

// The book has one writer, the sync: a symbol switch takes exactly one snapshot
// (none beside it from the switch itself), and after a quick switch A -> B -> C a
// slow snapshot of B never shows under C's chart.
TEST_F(StreamBookTest, ASymbolSwitchTakesOneSnapshotAndTheBookFollowsTheChart)
{
    exchange.set_depth("BTCUSDT", 100, {{"10.0", "1.0"}}, {{"11.0", "1.0"}});
    exchange.set_depth("ETHUSDT", 200, {{"20.0", "1.0"}}, {{"21.0", "1.0"}});
    exchange.set_depth("BNBUSDT", 300, {{"30.0", "1.0"}}, {{"31.0", "1.0"}});
    exchange.set_depth("SOLUSDT", 400, {{"40.0", "1.0"}}, {{"41.0", "1.0"}});
    set_chart("BTCUSDT", "1h");
    client->set_ob_active(true);
    connect();
    ASSERT_TRUE(book_reaches(100));
    auto served = [&](const std::string& symbol) {
        size_t n = 0;
        for (const auto& r : exchange.requests_to("/api/v3/depth"))
            n += r.param("symbol") == symbol;
        return n;
    };

    client->sync_history("ETHUSDT", "1h");
    ASSERT_TRUE(stream.wait_sessions(2)); // resubscribed for ETHUSDT
    send_depth("ETHUSDT", 195, 201, {{"20.0", "2.0"}}, {});
    ASSERT_TRUE(book_reaches(201));
    EXPECT_EQ(bids(), (Book{{20, 2}}));
    EXPECT_EQ(served("ETHUSDT"), 1u);

    exchange.set_symbol_delay("BNBUSDT", 400ms);
    client->sync_history("BNBUSDT", "1h");
    client->sync_history("SOLUSDT", "1h");
    ASSERT_TRUE(book_reaches(400));
    ASSERT_TRUE(eventually([&] { return served("BNBUSDT") + served("SOLUSDT") >= 1 && client->wait_background_idle(0ms); }));
    EXPECT_EQ(book_id(), 400);
    EXPECT_EQ(bids(), (Book{{40, 1}}));
    EXPECT_EQ(served("SOLUSDT"), 1u);
    EXPECT_LE(served("BNBUSDT"), 1u);
}

TEST_F(StreamBookTest, AGapInTheUpdateIdsTakesANewSnapshot)
{
    exchange.set_depth("BTCUSDT", 100, {{"10.0", "1.0"}}, {{"11.0", "1.0"}});
    client->set_ob_active(true);
    connect();
    send_depth("BTCUSDT", 101, 102, {{"10.0", "2.0"}}, {});
    ASSERT_TRUE(book_reaches(102));

    // The exchange moved on; a diff is lost on the way.
    exchange.set_depth("BTCUSDT", 110, {{"10.0", "5.0"}, {"9.5", "1.0"}}, {{"11.0", "3.0"}});
    send_depth("BTCUSDT", 105, 107, {{"10.0", "9.0"}}, {}); // 103 and 104 are missing
    send_depth("BTCUSDT", 108, 111, {{"9.0", "4.0"}}, {});  // straddles the new snapshot
    send_depth("BTCUSDT", 112, 112, {}, {{"11.5", "2.0"}});
    ASSERT_TRUE(book_reaches(112));
    EXPECT_EQ(snapshots_served(), 2u);
    EXPECT_EQ(bids(), (Book{{9, 4}, {9.5, 1}, {10, 5}}));
    EXPECT_EQ(asks(), (Book{{11, 3}, {11.5, 2}}));
}

// After a cut the book is taken anew over the new connection, by the exchange's
// procedure, also when the exchange numbers its diffs lower than before (they were
// all dropped as old, and the old book stayed, shown as live); it is marked as
// resyncing until the snapshot has made it whole.
TEST_F(StreamBookTest, AReconnectWhoseUpdateIdsStartLowerTakesAFreshSnapshot)
{
    exchange.set_depth("BTCUSDT", 1000, {{"10.0", "1.0"}}, {{"11.0", "1.0"}});
    client->set_ob_active(true);
    connect();
    send_depth("BTCUSDT", 1001, 1002, {{"10.0", "2.0"}}, {});
    ASSERT_TRUE(book_reaches(1002));
    EXPECT_FALSE(client->order_book_sync.resyncing());

    exchange.set_depth("BTCUSDT", 50, {{"20.0", "3.0"}}, {{"21.0", "4.0"}});
    exchange.script("/api/v3/depth", TestSupport::Action::hold());
    stream.drop();
    ASSERT_TRUE(stream.wait_sessions(2));
    send_depth("BTCUSDT", 45, 49, {{"19.0", "9.0"}}, {}); // older than the snapshot: dropped
    send_depth("BTCUSDT", 50, 52, {{"20.0", "5.0"}}, {}); // straddles it
    ASSERT_TRUE(exchange.wait_until([&] { return exchange.held_count() == 1; })) << "no snapshot was asked for";
    EXPECT_TRUE(client->order_book_sync.resyncing());
    EXPECT_EQ(bids(), (Book{{10, 2}})) << "the old book stays, marked, until the snapshot";
    exchange.release_all();
    send_depth("BTCUSDT", 53, 53, {}, {{"21.5", "1.0"}});
    ASSERT_TRUE(book_reaches(53));
    EXPECT_FALSE(client->order_book_sync.resyncing());
    EXPECT_EQ(bids(), (Book{{20, 5}}));
    EXPECT_EQ(asks(), (Book{{21, 4}, {21.5, 1}}));
    EXPECT_EQ(snapshots_served(), 2u);
}

TEST_F(StreamBookTest, DiffsOfAnotherSymbolAreIgnored)
{
    exchange.set_depth("BTCUSDT", 100, {{"10.0", "1.0"}}, {{"11.0", "1.0"}});
    exchange.set_depth("ETHUSDT", 500, {{"2000.0", "1.0"}}, {{"2001.0", "1.0"}});
    client->set_ob_active(true);
    connect();
    stream.send_all({
        TestStream::depth("ETHUSDT", 101, 101, {{"10.0", "8.0"}}, {}), // a stream the client did not ask for
        R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","s":"ETHUSDT","U":101,"u":101,"b":[["10.0","8.0"]],"a":[]}})",
        TestStream::depth("BTCUSDT", 101, 101, {{"10.0", "2.0"}}, {}),
    });
    ASSERT_TRUE(book_reaches(101));
    EXPECT_EQ(bids(), (Book{{10, 2}}));

    // The chart moves to ETHUSDT: its own snapshot and diffs, nothing of BTC's.
    set_chart("ETHUSDT", "1h");
    client->stream_restart = true;
    ASSERT_TRUE(stream.wait_sessions(2));
    send_depth("ETHUSDT", 501, 502, {{"1999.0", "3.0"}}, {});
    ASSERT_TRUE(book_reaches(502));
    EXPECT_EQ(bids(), (Book{{1999, 3}, {2000, 1}}));
    EXPECT_EQ(asks(), (Book{{2001, 1}}));
    EXPECT_EQ(exchange.requests_to("/api/v3/depth").back().param("symbol"), "ETHUSDT");
}

TEST_F(StreamBookTest, ABurstOfAThousandDiffsMatchesApplyingThemByHand)
{
    exchange.set_depth("BTCUSDT", 1000, {{"500.0", "1.0"}}, {{"501.0", "1.0"}});
    client->set_ob_active(true);
    connect();

    Book expected_bids{{500, 1}}, expected_asks{{501, 1}};
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> tick(0, 300), rows(0, 8), qty(0, 3);
    std::vector<std::string> messages;
    int64_t id = 1001;
    for (int i = 0; i < 1000; ++i) {
        PriceLevels b, a;
        for (int n = rows(rng); n > 0; --n) {
            const double price = 500.0 - tick(rng) * 0.25;
            const double q = qty(rng) * 0.5;
            b.emplace_back(std::to_string(price), std::to_string(q));
            if (q == 0)
                expected_bids.erase(price);
            else
                expected_bids[price] = q;
        }
        for (int n = rows(rng); n > 0; --n) {
            const double price = 500.25 + tick(rng) * 0.25;
            const double q = qty(rng) * 0.5;
            a.emplace_back(std::to_string(price), std::to_string(q));
            if (q == 0)
                expected_asks.erase(price);
            else
                expected_asks[price] = q;
        }
        const int64_t last = id + i % 4;
        messages.push_back(TestStream::depth("BTCUSDT", id, last, b, a));
        id = last + 1;
    }
    stream.send_all(messages);
    ASSERT_TRUE(book_reaches(id - 1));
    EXPECT_EQ(bids(), expected_bids);
    EXPECT_EQ(asks(), expected_asks);
    EXPECT_EQ(snapshots_served(), 1u);
}

TEST_F(StreamBookTest, WithMaintenanceOffDiffsAreIgnored)
{
    exchange.set_depth("BTCUSDT", 100, {{"10.0", "1.0"}}, {{"11.0", "1.0"}});
    connect();
    stream.send(TestStream::depth("BTCUSDT", 101, 101, {{"10.0", "2.0"}}, {}));
    stream.send(TestStream::ticker("BTCUSDT", "10.5", "0"));
    ASSERT_TRUE(eventually([&] { return client->last_price.load() == 10.5f; }));
    EXPECT_TRUE(bids().empty());
    EXPECT_EQ(snapshots_served(), 0u);

    // Switched on: the book is cleared and a snapshot taken; switched off, it stays.
    client->set_ob_active(true);
    ASSERT_TRUE(book_reaches(100));
    client->set_ob_active(false);
    stream.send(TestStream::depth("BTCUSDT", 101, 101, {{"10.0", "2.0"}}, {}));
    stream.send(TestStream::ticker("BTCUSDT", "10.75", "0"));
    ASSERT_TRUE(eventually([&] { return client->last_price.load() == 10.75f; }));
    EXPECT_EQ(bids(), (Book{{10, 1}}));
    EXPECT_EQ(book_id(), 100);
}

} // namespace
