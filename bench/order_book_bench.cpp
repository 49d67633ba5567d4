// Rebuilding the order-book view's rows from a book of 2 x 1,000 levels: the copy
// under the book's lock (of the levels that reach the 35 rows a side can show) plus
// the grouping, as the view does after every applied depth update. It must stay far
// below a frame (goal: well under 0.1 ms). The coarse steps, whose shown rows take
// the whole book, are the worst case.
#include "windows/market/order_book_view.h"

#include <benchmark/benchmark.h>

namespace {

// 1,000 levels a side one cent apart around 30,000, with varied quantities.
void fill(OrderBookData& book)
{
    uint32_t seed = 7;
    auto qty = [&] {
        seed = seed * 1664525u + 1013904223u;
        return 0.001 + (double)(seed >> 8) / (double)(1u << 24) * 2.0;
    };
    for (int i = 0; i < 1000; ++i) {
        book.bids[29999.99 - i * 0.01] = qty();
        book.asks[30000.01 + i * 0.01] = qty();
    }
}

// The full rebuild (locked copy, then both sides grouped) at the given step.
void BM_RebuildRows(benchmark::State& state, double step)
{
    OrderBookData book;
    fill(book);
    int64_t update_id = 1;
    OrderBook view;
    for (auto _ : state) {
        ++update_id; // a new depth update every time
        benchmark::DoNotOptimize(view.refresh_rows(book, update_id, step));
        benchmark::DoNotOptimize(view.bid_rows.data());
    }
    state.counters["bid_rows"] = (double)view.bid_rows.size();
}
BENCHMARK_CAPTURE(BM_RebuildRows, ungrouped, 0.0);
BENCHMARK_CAPTURE(BM_RebuildRows, step_0_01, 0.01);
BENCHMARK_CAPTURE(BM_RebuildRows, step_0_1, 0.1);
BENCHMARK_CAPTURE(BM_RebuildRows, step_1, 1.0);
BENCHMARK_CAPTURE(BM_RebuildRows, step_10, 10.0);

// A frame without a book update: one locked read of the id.
void BM_UnchangedBook(benchmark::State& state)
{
    OrderBookData book;
    fill(book);
    int64_t update_id = 1;
    OrderBook view;
    view.refresh_rows(book, update_id, 0.1);
    for (auto _ : state)
        benchmark::DoNotOptimize(view.refresh_rows(book, update_id, 0.1));
}
BENCHMARK(BM_UnchangedBook);

} // namespace
