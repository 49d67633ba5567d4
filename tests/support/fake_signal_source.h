/*
 * Serves a SignalSource from two public maps that a test fills in directly. snapshot looks the
 * symbol up in snapshots and returns a default-constructed snapshot when it is absent;
 * barman_check looks up runs by symbol, timeframe and direction. set_signal writes a snapshot
 * carrying one valid signal, replacing any earlier one for that symbol. barman_history returns the
 * same fixed text for every query.
 */
#pragma once
// A SignalSource whose snapshots and runs a test sets directly.
#include "strategy/signal_source.h"

#include <map>
#include <tuple>
#include <string>
#include <utility>

namespace TestSupport {

class FakeSignalSource final : public SignalSource {
public:
    struct Run {
        int length = 0; // the longest run: every n up to this succeeds
        int64_t time_ms = 0;
        double move = 0.0;
        double volatility = 0.0;
    };

    Prism::SymbolSnapshot snapshot(const std::string& symbol) const override
    {
        auto it = snapshots.find(symbol);
        return it == snapshots.end() ? Prism::SymbolSnapshot{} : it->second;
    }
    bool barman_check(const std::string& symbol, Prism::Timeframe tf, Prism::Direction direction, int n,
                      int64_t& time_ms, double& move_pct, double& volatility_pct) const override
    {
        auto it = runs.find({symbol, tf, direction});
        // Fails for an unknown key and for n outside 1..length, so a Run left at length 0 always
        // fails; with length 3, n = 1, 2 and 3 succeed.
        if (it == runs.end() || n < 1 || n > it->second.length)
            return false;
        // The outputs are written only on success; on failure the caller's variables keep their
        // values.
        time_ms = it->second.time_ms;
        move_pct = it->second.move;
        volatility_pct = it->second.volatility;
        return true;
    }
    std::string barman_history(const std::string&, Prism::Timeframe) const override { return "UUD"; }

    // A valid signal of the symbol.
    void set_signal(const std::string& symbol, Prism::Direction direction, int64_t time_ms, double price = 100.0)
    {
        Prism::SymbolSnapshot snap;
        snap.symbol = symbol;
        snap.has_signal = true;
        snap.last_signal.valid = true;
        snap.last_signal.direction = direction;
        snap.last_signal.time_ms = time_ms;
        snap.last_signal.price = price;
        // The stop is 10% below the price whatever the direction: a price of 100.0 gives 90.0.
        snap.last_signal.stop = price * 0.9;
        snap.last_signal.atr = 2.5;
        snap.last_signal.score = 61.0;
        snap.last_score = 61.0;
        snapshots[symbol] = snap;
    }

    std::map<std::string, Prism::SymbolSnapshot> snapshots;
    std::map<std::tuple<std::string, Prism::Timeframe, Prism::Direction>, Run> runs;
};

} // namespace TestSupport
