/*
 * Keeps the two logs behind the SIGNALS window and decides what each of their lines shows.
 * SignalLog::add takes engine signals on worker threads, drops directionless ones and repeated
 * failures, and bumps a version under the mutex. snapshot hands the UI thread a fresh copy of the
 * shared pointers only when that version has moved. RunLog holds candle runs on the UI thread
 * alone. The filter functions pick indexes from those copies, newest first, and the text functions
 * build a line's time stamp, its grey and red detail and its bracket position.
 */
#include "windows/prism/signal_log.h"

#include "ui/ui_style.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace SignalsView {

namespace {

// Two failures count as the same only if all kCheckCount checks agree on both the pass flag and
// the reason text.
bool same_checks(const Prism::PrismSignal& a, const Prism::PrismSignal& b)
{
    for (int i = 0; i < Prism::kCheckCount; ++i)
        if (a.checks[i].passed != b.checks[i].passed || a.checks[i].reason != b.checks[i].reason)
            return false;
    return true;
}

// Takes the string by value and upper-cases it byte by byte; the cast to unsigned char keeps
// toupper defined for bytes above 127.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Filter 0 means any; otherwise the filter is one past the timeframe's index, so filter 3 matches
// tf_at(2).
bool tf_matches(int filter, Prism::Timeframe tf) { return filter == 0 || Prism::tf_at(filter - 1) == tf; }

bool dir_matches(int filter, Prism::Direction d)
{
    // Filter 1 keeps Long and 2 keeps Short; any other non-zero value matches nothing.
    return filter == 0 || (filter == 1 && d == Prism::Direction::Long) || (filter == 2 && d == Prism::Direction::Short);
}

} // namespace

// ---- SignalLog ----------------------------------------------------------------------

bool SignalLog::add(const Prism::PrismSignal& signal, int64_t now_s)
{
    // A signal with no direction is never logged, whether it passed or failed.
    if (signal.direction == Prism::Direction::None)
        return false;
    // Built before the lock: the worker holds it only to compare and link.
    auto entry = std::make_shared<const SignalLogEntry>(SignalLogEntry{signal, now_s});
    std::lock_guard<std::mutex> lock(mutex_);
    // Only failures are checked for repeats, and a passed signal is always logged. The scan covers
    // every logged entry: an identical failure of the same symbol and timeframe 599 seconds later
    // is dropped, while one 600 seconds later is logged.
    if (!signal.valid) {
        for (const auto& logged : entries_) {
            const Prism::PrismSignal& old = logged->signal;
            if (!old.valid && old.symbol == signal.symbol && old.tf == signal.tf &&
                now_s - logged->received < kDuplicateSeconds && same_checks(old, signal))
                return false;
        }
    }
    entries_.push_back(std::move(entry));
    // The deque is capped at 200, so the 201st entry pushes out the oldest.
    if (entries_.size() > kMaxEntries)
        entries_.pop_front();
    // The version, not the size, tells snapshot about a change, because a full log stays at 200
    // while its contents move.
    ++version_;
    return true;
}

bool SignalLog::snapshot(uint64_t& seen_version, SignalList& out) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // With an unchanged version, `out` is left untouched and the UI keeps the copy it already has.
    if (version_ == seen_version)
        return false;
    // Only shared pointers to const entries are copied, so the UI reads them after the lock is
    // released even if add drops them from the deque meanwhile.
    out.assign(entries_.begin(), entries_.end());
    seen_version = version_;
    return true;
}

size_t SignalLog::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void RunLog::add(const std::vector<Prism::BarmanSignal>& runs, int64_t now_s)
{
    // Runs have no duplicate rule: every run is appended, and all of them get the same received
    // time.
    for (const Prism::BarmanSignal& run : runs)
        entries_.push_back(BarmanLogEntry{run, now_s});
    // A loop, because one call may add several runs: 498 entries plus 5 runs drops the 3 oldest.
    while (entries_.size() > kMaxEntries)
        entries_.pop_front();
}

// ---- Filters ------------------------------------------------------------------------

bool asset_matches(const std::string& filter, const std::string& symbol)
{
    if (filter.empty())
        return true;
    // Matches a part of the display name, not of the raw symbol, ignoring case on both sides.
    return upper(UIStyle::format_ticker(symbol)).find(upper(filter)) != std::string::npos;
}

bool signal_shown(const SignalLogEntry& e, const Filters& f, Level level)
{
    const Prism::PrismSignal& s = e.signal;
    // At Info, failed signals are hidden whatever the status filter says; the status filter only
    // narrows the list further.
    if (level == Level::Info && !s.valid)
        return false;
    if (f.status == 1 && !s.valid)
        return false;
    if (f.status == 2 && s.valid)
        return false;
    return tf_matches(f.tf, s.tf) && dir_matches(f.dir, s.direction) && asset_matches(f.asset, s.symbol);
}

bool run_shown(const BarmanLogEntry& e, const Filters& f)
{
    return tf_matches(f.tf, e.run.tf) && dir_matches(f.dir, e.run.direction) && asset_matches(f.asset, e.run.symbol);
}

std::vector<std::string> asset_names(const SignalList& signals, const std::deque<BarmanLogEntry>& runs)
{
    std::vector<std::string> names;
    for (const auto& e : signals)
        names.emplace_back(UIStyle::format_ticker(e->signal.symbol));
    for (const auto& e : runs)
        names.emplace_back(UIStyle::format_ticker(e.run.symbol));
    // unique removes only adjacent repeats, so the sort must come first; a symbol present in both
    // logs then appears once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

namespace {

// Indexes of the entries `shown` accepts, newest first.
template <class List, class Shown>
std::vector<int> newest_first(const List& list, Shown shown)
{
    std::vector<int> out;
    // Walks backwards so the last appended entry comes first; an empty list gives an empty result.
    for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i)
        if (shown(list[i]))
            out.push_back(i);
    return out;
}

} // namespace

std::vector<int> shown_signals(const SignalList& signals, const Filters& f, Level level)
{
    return newest_first(signals, [&](const auto& e) { return signal_shown(*e, f, level); });
}

std::vector<int> shown_runs(const std::deque<BarmanLogEntry>& runs, const Filters& f)
{
    return newest_first(runs, [&](const BarmanLogEntry& e) { return run_shown(e, f); });
}

// ---- Line texts ---------------------------------------------------------------------

std::string time_text(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // localtime_r converts to the machine's local zone, so the shown time follows that zone.
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "[%H:%M:%S]", &local);
    return buf;
}

Detail signal_detail(const Prism::PrismSignal& s, Level level)
{
    char buf[256];
    Detail d;
    // Debug on a failure: the score in grey, then the first failed check in red, numbered from 1.
    // If no check is marked failed, the text reads "check#-1: unknown".
    if (level == Level::Debug && !s.valid) {
        std::snprintf(buf, sizeof buf, "  score=%.1f  ", s.score);
        d.grey = buf;
        int number = -1;
        std::string reason = "unknown";
        for (int i = 0; i < Prism::kCheckCount; ++i) {
            if (!s.checks[i].passed) {
                number = i + 1;
                reason = s.checks[i].reason;
                break;
            }
        }
        std::snprintf(buf, sizeof buf, "check#%d: ", number);
        d.red = buf + reason;
        return d;
    }
    // Trace adds the five score components and short regime tags; any regime other than Trending
    // shows as RA here and as RANGE below.
    if (level == Level::Trace) {
        std::snprintf(buf, sizeof buf, "  score=%.1f [M:%.0f E:%.0f R:%.0f A:%.0f EA:%.0f] reg=%s type=", s.score,
                      s.components[0], s.components[1], s.components[2], s.components[3], s.components[4],
                      s.regime == Prism::Regime::Trending ? "TR" : "RA");
        d.grey = buf;
        d.grey += s.entry_type;
        std::snprintf(buf, sizeof buf, " prc=%s bars=%d", UIStyle::fmt_price(s.price), s.bars_ago);
        d.grey += buf;
        return d;
    }
    // Info for any signal and Debug for a passed one share this plain form.
    std::snprintf(buf, sizeof buf, "  score=%.1f  regime=%s  type=", s.score,
                  s.regime == Prism::Regime::Trending ? "TREND" : "RANGE");
    d.grey = buf;
    d.grey += s.entry_type;
    std::snprintf(buf, sizeof buf, "  price=%s  bars=%d", UIStyle::fmt_price(s.price), s.bars_ago);
    d.grey += buf;
    return d;
}

int run_bracket_start(int32_t length)
{
    // A run of length 3 gives 7; a length of 10 or more gives 0; a length of 0 or less gives 9.
    return std::clamp(10 - static_cast<int>(length), 0, 9);
}

} // namespace SignalsView
