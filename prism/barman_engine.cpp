/*
 * Keeps, for each symbol and timeframe key, a ring of the newest ten finished bars and turns each
 * accepted bar into at most one run signal, queued until drain_signals takes it. init seeds rings
 * from the candle store, on_new_candle appends and trims a ring and then searches it for the run
 * the new bar ends, and check runs the same run test on demand without queuing anything. One mutex
 * guards the rings, the pending queue and the discard counter in every method.
 */
#include "prism/barman_engine.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace Prism {

namespace {

bool rises(const BarmanCandle& c) { return c.close > c.open; }
bool falls(const BarmanCandle& c) { return c.close < c.open; }

// Direction::None accepts every candle, flat ones included.
bool moves(const BarmanCandle& c, Direction d) {
    if (d == Direction::Long) return rises(c);
    if (d == Direction::Short) return falls(c);
    return true;  // no direction: the candles are not tested
}

// (num / den) x 100, never negative. A zero or negative base price (never seen
// from the exchange) gives 0 rather than an infinite percentage.
double percent(double num, double den) {
    // The negated test also sends a NaN base to 0.
    if (!(den > 0.0)) return 0.0;
    const double v = num / den * 100.0;
    // A NaN or negative result becomes 0, e.g. rising candles that gapped down so the last close
    // ends below the first open.
    return std::isfinite(v) && v > 0.0 ? v : 0.0;
}

struct RunFigures {
    double move = 0.0;
    double volatility = 0.0;
};

// Move and volatility of the run from `first` to `last` (oldest to newest).
RunFigures run_figures(const BarmanCandle& first, const BarmanCandle& last, Direction d) {
    // Falling run: open 100 and last close 95 give a 5% move, measured against the first bar's
    // open and high.
    if (d == Direction::Short)
        return {percent(first.open - last.close, first.open), percent(first.high - last.low, first.high)};
    // Rising run: first open 100, last close 104 give 4%; first low 98 to last high 106 give 8/98
    // x 100 ≈ 8.16% volatility.
    return {percent(last.close - first.open, first.open), percent(last.high - first.low, first.low)};
}

// The newest n candles of the ring all move in d, each exactly one timeframe
// after the one before it.
bool newest_form_run(const std::deque<BarmanCandle>& candles, size_t n, Direction d, int64_t spacing) {
    const size_t s = candles.size();
    // Callers keep 1 <= n <= size; a larger n would wrap s - n around.
    for (size_t i = s - n; i < s; ++i) {
        if (!moves(candles[i], d)) return false;
        // The oldest bar of the run is not compared with the bar before it, so spacing is tested
        // only inside the run.
        if (i > s - n && candles[i].time_ms - candles[i - 1].time_ms != spacing) return false;
    }
    return true;
}

std::array<uint8_t, 10> pattern_of(const std::deque<BarmanCandle>& candles) {
    std::array<uint8_t, 10> p{};
    // Right-aligns the ring: three candles give offset 7 and leave slots 0..6 at 0. A flat candle
    // is stored as 1.
    const size_t offset = p.size() - std::min(p.size(), candles.size());
    for (size_t i = 0; i < candles.size() && offset + i < p.size(); ++i)
        p[offset + i] = candles[i].close >= candles[i].open ? 1 : 2;
    return p;
}

} // namespace

std::string BarmanEngine::make_key(const std::string& symbol, Timeframe tf) {
    return symbol + ":" + std::to_string(static_cast<unsigned>(tf));
}

void BarmanEngine::init(const PrismStore* store) {
    if (!store) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Timeframe tf : kAllTimeframes) {
        for (const std::string& symbol : store->stored_symbols()) {
            const std::vector<StoredCandle> newest = store->get_last_n(symbol, tf, static_cast<int32_t>(kRingSize));
            if (newest.empty()) continue;
            // operator[] creates the ring if needed; keys with no stored candles keep their
            // current ring.
            Ring& ring = rings_[make_key(symbol, tf)];
            ring.candles.clear();
            for (const StoredCandle& c : newest) ring.candles.push_back({c.time_ms, c.open, c.high, c.low, c.close});
            // Later bars are accepted only if their time exceeds this last returned time.
            ring.last_time = newest.back().time_ms;
        }
    }
}

bool BarmanEngine::on_new_candle(const std::string& symbol, Timeframe tf, const StoredCandle& candle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown key gets a new ring whose last_time of 0 accepts any positive time.
    Ring& ring = rings_[make_key(symbol, tf)];
    // Duplicate or older bars change nothing and report nothing.
    if (candle.time_ms <= ring.last_time) return false;
    ring.candles.push_back({candle.time_ms, candle.open, candle.high, candle.low, candle.close});
    ring.last_time = candle.time_ms;
    while (ring.candles.size() > kRingSize) ring.candles.pop_front();

    const std::deque<BarmanCandle>& c = ring.candles;
    const size_t s = c.size();
    const int64_t spacing = tf_ms(tf);
    bool reported = false;
    // For ring D U U U at regular spacing, n = 1 and 2 skip because an older bar still rises, and
    // n = 3 reports a rising run of length 3. Only one n per direction can pass, and the newest
    // bar cannot both rise and fall.
    for (size_t n = 1; n <= s; ++n) {
        for (Direction d : {Direction::Long, Direction::Short}) {
            if (!newest_form_run(c, n, d, spacing)) continue;
            if (n < s && moves(c[s - n - 1], d)) continue;  // the run goes on further back
            BarmanSignal sig;
            sig.symbol = symbol;
            sig.tf = tf;
            sig.direction = d;
            sig.length = static_cast<int32_t>(n);
            sig.time_ms = candle.time_ms;
            // The pattern covers the whole ring, not just the run.
            sig.pattern = pattern_of(c);
            const RunFigures f = run_figures(c[s - n], c[s - 1], d);
            sig.move_pct = f.move;
            sig.volatility_pct = f.volatility;
            pending_.push_back(std::move(sig));
            if (pending_.size() > kMaxPending) {
                pending_.pop_front();
                ++discarded_;
            }
            reported = true;
        }
    }
    return reported;
}

bool BarmanEngine::check(const std::string& symbol, Timeframe tf, Direction direction, int n, int64_t* time_out,
                         double* move_out, double* volatility_out) const {
    if (n < 1 || n > static_cast<int>(kRingSize)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = rings_.find(make_key(symbol, tf));
    if (it == rings_.end()) return false;
    const std::deque<BarmanCandle>& c = it->second.candles;
    const size_t count = static_cast<size_t>(n);
    if (c.size() < count) return false;
    // Unlike on_new_candle, this does not require the run to stop at n: the newest 3 bars of a
    // 5-bar run also pass.
    if (!newest_form_run(c, count, direction, tf_ms(tf))) return false;
    const RunFigures f = run_figures(c[c.size() - count], c.back(), direction);
    if (time_out) *time_out = c.back().time_ms;
    if (move_out) *move_out = f.move;
    if (volatility_out) *volatility_out = f.volatility;
    return true;
}

std::vector<BarmanSignal> BarmanEngine::drain_signals() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<BarmanSignal> out(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_.clear();
    return out;
}

uint64_t BarmanEngine::discarded_signals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return discarded_;
}

std::string BarmanEngine::get_debug_history(const std::string& symbol, Timeframe tf) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = rings_.find(make_key(symbol, tf));
    if (it == rings_.end()) return "NO_RING";
    std::string out;
    for (const BarmanCandle& c : it->second.candles) out += rises(c) ? 'U' : falls(c) ? 'D' : '.';
    return out;
}

std::vector<std::string> BarmanEngine::symbols() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& [key, ring] : rings_) {
        // Cuts at the last ':', the separator make_key adds, so a symbol that contains ':' is
        // returned whole.
        std::string symbol = key.substr(0, key.rfind(':'));
        if (seen.insert(symbol).second) out.push_back(std::move(symbol));
    }
    return out;
}

void BarmanEngine::reset(const std::string& symbol, Timeframe tf) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The next on_new_candle for this key starts a fresh ring that accepts any positive time.
    rings_.erase(make_key(symbol, tf));
}

} // namespace Prism
