#pragma once
// What strategy scripts read from the signal engine and the run detector. The Lua
// engine reads through this interface so that it can be driven by a fake in tests;
// PrismSignalSource is the production one over the process's PrismBridge.
#include "prism/prism_types.h"

#include <cstdint>
#include <string>

class PrismBridge;

class SignalSource {
public:
    virtual ~SignalSource() = default;
    // A copy of the symbol's engine state; the empty snapshot for an unknown symbol.
    virtual Prism::SymbolSnapshot snapshot(const std::string& symbol) const = 0;
    // Whether the newest n candles of the symbol's timeframe form a run in `direction`;
    // the outputs get the newest candle's time, the move and the volatility in percent.
    virtual bool barman_check(const std::string& symbol, Prism::Timeframe tf, Prism::Direction direction, int n,
                              int64_t& time_ms, double& move_pct, double& volatility_pct) const = 0;
    // One letter per candle of the run detector's ring, oldest first.
    virtual std::string barman_history(const std::string& symbol, Prism::Timeframe tf) const = 0;
};

// The signal engine and run detector of a PrismBridge. The engine may not exist yet
// (before init_bare): every symbol then reads as unknown.
class PrismSignalSource final : public SignalSource {
public:
    explicit PrismSignalSource(const PrismBridge& bridge) : bridge_(bridge) {}
    Prism::SymbolSnapshot snapshot(const std::string& symbol) const override;
    bool barman_check(const std::string& symbol, Prism::Timeframe tf, Prism::Direction direction, int n,
                      int64_t& time_ms, double& move_pct, double& volatility_pct) const override;
    std::string barman_history(const std::string& symbol, Prism::Timeframe tf) const override;

private:
    const PrismBridge& bridge_;
};
