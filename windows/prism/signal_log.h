#pragma once
// The data and decisions of the "SIGNALS" window without any drawing: the log of
// engine signals (fed by engine worker threads), the log of candle runs (fed on
// the UI thread), the duplicate rule, the filters and the texts of a line.
#include "prism/barman_engine.h"
#include "prism/prism_types.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SignalsView {

struct SignalLogEntry {
    Prism::PrismSignal signal;
    int64_t received = 0; // seconds since the epoch at which the window took it
};

struct BarmanLogEntry {
    Prism::BarmanSignal run;
    int64_t received = 0;
};

using SignalList = std::vector<std::shared_ptr<const SignalLogEntry>>; // oldest first

// The signal log. add() runs on engine worker threads, snapshot() on the UI
// thread; both hold mutex_ only for a short copy of pointers, so a worker never
// waits for a frame to be drawn.
class SignalLog {
public:
    static constexpr size_t kMaxEntries = 200;
    static constexpr int64_t kDuplicateSeconds = 600;

    // Logs the signal unless it has no direction, or it failed with the same eight
    // check results as a failed entry of the same symbol and timeframe received
    // less than 600 seconds before. Returns whether it was logged.
    bool add(const Prism::PrismSignal& signal, int64_t now_s);

    // Replaces `out` with the log when it changed since `seen_version`; returns
    // whether it did.
    bool snapshot(uint64_t& seen_version, SignalList& out) const;
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<const SignalLogEntry>> entries_; // mutex_; oldest first
    uint64_t version_ = 0;                                      // mutex_; bumped by every change
};

// The run log: UI thread only.
class RunLog {
public:
    static constexpr size_t kMaxEntries = 500;
    void add(const std::vector<Prism::BarmanSignal>& runs, int64_t now_s);
    const std::deque<BarmanLogEntry>& entries() const { return entries_; } // oldest first

private:
    std::deque<BarmanLogEntry> entries_;
};

// ---- Filters ------------------------------------------------------------------------

enum class Level { Info = 0, Debug = 1, Trace = 2 };

struct Filters {
    std::string asset; // "" any; else a display name, matched upper-cased as a part of the entry's
    int tf = 0;        // 0 any; 1..7 the timeframe at index tf - 1
    int dir = 0;       // 0 any, 1 long, 2 short
    int status = 0;    // 0 any, 1 passed, 2 failed (signals only)
};

inline constexpr const char* kTfItems[] = {"ANY TF", "1m", "5m", "15m", "30m", "1h", "4h", "1d"};
inline constexpr const char* kDirItems[] = {"ANY DIR", "LONG", "SHORT"};
inline constexpr const char* kStatusItems[] = {"ANY STATUS", "SUCCESS", "FAIL"};
inline constexpr const char* kLevelNames[] = {"INF", "DBG", "TRC"};

bool asset_matches(const std::string& filter, const std::string& symbol);
bool signal_shown(const SignalLogEntry& e, const Filters& f, Level level);
bool run_shown(const BarmanLogEntry& e, const Filters& f);

// "ANY ASSET" is not included: the display names of every symbol in either log,
// each once, ascending.
std::vector<std::string> asset_names(const SignalList& signals, const std::deque<BarmanLogEntry>& runs);

// Indexes of the shown entries, newest first.
std::vector<int> shown_signals(const SignalList& signals, const Filters& f, Level level);
std::vector<int> shown_runs(const std::deque<BarmanLogEntry>& runs, const Filters& f);

// ---- Line texts ---------------------------------------------------------------------

// "[%H:%M:%S]" in local time.
std::string time_text(int64_t seconds);

// The detail after the status: grey text, then (DBG and failed only) the first
// failed check in red.
struct Detail {
    std::string grey;
    std::string red;
};
Detail signal_detail(const Prism::PrismSignal& s, Level level);

// Positions (0..9) before which "[" is drawn: 10 - length, clamped to the squares.
int run_bracket_start(int32_t length);

} // namespace SignalsView
