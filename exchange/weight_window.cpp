#include "exchange/weight_window.h"

#include <algorithm>

namespace {

// Windows known to the gate at once are few; what was heard of the newest
// few of each is all the reckoning needs.
constexpr size_t kWindowsRemembered = 4;

int64_t floor_div(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

WeightWindow::WeightWindow(WeightLimit stated, Clock::time_point origin)
    : stated_(stated), origin_(origin)
{
    stated_.window = std::max(stated_.window, std::chrono::milliseconds(1));
    stated_.limit = std::max(stated_.limit, 1);
}

void WeightWindow::restate(int limit)
{
    stated_.limit = std::max(limit, 1);
    if (lowered_ && *lowered_ >= stated_.limit)
        back_up_whole();
}

void WeightWindow::back_up_whole()
{
    lowered_.reset();
    lowerings_ = 0;
    ceiling_.reset();
}

int WeightWindow::paced(Clock::time_point t) const
{
    if (!lowered_)
        return stated_.limit;
    // The others may have stopped (or the refusal had another cause): the pace comes
    // back up, a step with each window without a refusal, once the hold of this
    // refusal in the row has passed; below what the exchange refused, if it did.
    const int64_t hold = (int64_t{1} << std::clamp(lowerings_ - 1, 0, 20)) - 1;
    const int64_t passed = std::max<int64_t>(0, index_at(t) - lowered_index_ - 1 - hold);
    const int64_t step = std::max(1, stated_.limit / 10);
    int64_t top = stated_.limit;
    if (ceiling_)
        top = std::min<int64_t>(top, std::max(*lowered_, *ceiling_ - 1));
    return static_cast<int>(std::min<int64_t>(top, *lowered_ + std::min<int64_t>(passed, 100) * step));
}

std::string WeightWindow::header() const
{
    return header_for(stated_.window);
}

std::string WeightWindow::header_for(std::chrono::milliseconds window)
{
    const auto ms = window.count();
    // The exchange names the window by its length: 1M for a minute, 10S, 1H, 1D.
    if (ms % 86'400'000 == 0)
        return "X-MBX-USED-WEIGHT-" + std::to_string(ms / 86'400'000) + "D";
    if (ms % 3'600'000 == 0)
        return "X-MBX-USED-WEIGHT-" + std::to_string(ms / 3'600'000) + "H";
    if (ms % 60'000 == 0)
        return "X-MBX-USED-WEIGHT-" + std::to_string(ms / 60'000) + "M";
    return "X-MBX-USED-WEIGHT-" + std::to_string(std::max<long long>(1, ms / 1000)) + "S";
}

WeightWindow::Clock::duration WeightWindow::margin() const
{
    // A second, or a tenth of a short window.
    return std::min<Clock::duration>(std::chrono::seconds(1), stated_.window / 10);
}

WeightWindow::Clock::time_point WeightWindow::start_of(int64_t index) const
{
    return origin_ + std::chrono::duration_cast<Clock::duration>(stated_.window) * index;
}

int64_t WeightWindow::index_at(Clock::time_point t) const
{
    const auto window = std::chrono::duration_cast<Clock::duration>(stated_.window).count();
    return floor_div((t - origin_).count(), window);
}

void WeightWindow::add(Clock::time_point at, int weight, bool account, int sign)
{
    const int64_t index = index_at(at);
    // A request taken back from a window already forgotten changes nothing now.
    if (!tallies_.empty() && index < tallies_.rbegin()->first - 2)
        return;
    auto count_in = [&](int64_t i, bool within) {
        Tally& t = tallies_[i];
        t.own += sign * weight;
        t.account += account ? sign * weight : 0;
        t.within += within ? sign * weight : 0;
        t.account_within += within && account ? sign * weight : 0;
    };
    count_in(index, true);
    if (at >= start_of(index + 1) - margin())
        count_in(index + 1, false);
    while (tallies_.size() > kWindowsRemembered)
        tallies_.erase(tallies_.begin());
}

int WeightWindow::own_within(Clock::time_point at) const
{
    const auto it = tallies_.find(index_at(at));
    return it == tallies_.end() ? 0 : it->second.within;
}

int WeightWindow::own_counted(Clock::time_point at) const
{
    const auto it = tallies_.find(index_at(at));
    return it == tallies_.end() ? 0 : std::max(0, it->second.own);
}

int WeightWindow::own_answered(Clock::time_point at) const
{
    const auto it = tallies_.find(index_at(at));
    return it == tallies_.end() ? 0 : std::max(0, it->second.answered);
}

void WeightWindow::add_answered(Clock::time_point at, int weight)
{
    if (const auto it = tallies_.find(index_at(at)); it != tallies_.end())
        it->second.answered += std::max(0, weight);
}

int WeightWindow::said_for(int64_t index, bool& heard, bool& unknown) const
{
    heard = false;
    unknown = true;
    const auto it = words_.find(index);
    if (it != words_.end()) {
        heard = true;
        unknown = false;
        return it->second.said_max;
    }
    // Not heard from since the reset: taken as the last count said, whole. Whatever
    // made it up, the others' weight and this client's, may come again; none of it is
    // taken away on this client's own reckoning of what it sent.
    auto before = words_.lower_bound(index);
    if (before == words_.begin())
        return 0; // nothing ever heard
    --before;
    unknown = before->first != index - 1;
    return before->second.said_max;
}

WeightWindow::Count WeightWindow::count_in(int64_t index) const
{
    Count c;
    const int said = said_for(index, c.heard, c.unknown);
    const auto word = words_.find(index);
    const bool said_here = word != words_.end() && word->second.said;
    c.used = said;
    if (const auto it = tallies_.find(index); it != tallies_.end()) {
        const Tally& t = it->second;
        if (said_here) {
            // The exchange's word in the window holds every request of this client's
            // answered with a count (it said at least as much to each of them, and the
            // count only grows); its requests still unanswered, and those sent since,
            // come on top. What was sent just before the window is in the word if the
            // exchange counted it here.
            c.used += std::max(0, t.within - t.answered);
            c.account = std::max(0, t.account_within);
        } else {
            c.used += std::max(0, t.own);
            c.account = std::max(0, t.account);
        }
    }
    return c;
}

WeightWindow::Count WeightWindow::count_at(Clock::time_point t) const
{
    const int64_t index = index_at(t);
    Count c = count_in(index);
    if (t < start_of(index) + margin()) {
        c.settling = true;
        const Count before = count_in(index - 1);
        c.used = std::max(c.used, before.used);
        c.account = std::max(c.account, before.account);
    }
    return c;
}

void WeightWindow::heard(Clock::time_point sent, int weight, std::optional<int> used)
{
    const int64_t index = index_at(sent);
    Word& word = words_[index];
    if (used) {
        word.said_max = std::max(word.said_max, *used);
        word.said = true;
    }
    if (const auto it = tallies_.find(index); it != tallies_.end())
        it->second.answered += std::max(0, weight);
    while (words_.size() > kWindowsRemembered)
        words_.erase(words_.begin());
}

void WeightWindow::lower_below(int count, int weight, bool own, Clock::time_point now)
{
    const int pace = paced(now);
    if (count > pace)
        return;
    if (pace >= stated_.limit)
        back_up_whole(); // a new row of refusals
    int below = 0;
    if (own) {
        // What was sent before the refused request fitted; no floor but one: a floor
        // that does not fit what the others leave earns the same refusal again.
        below = std::max(1, count - 1);
    } else {
        const int floor = std::max(1, stated_.limit / 10);
        below = std::max(floor, count - std::max(weight, 1));
        if (count > floor)
            ceiling_ = std::min(ceiling_.value_or(count), count);
    }
    lowered_ = std::min(pace, below);
    lowered_index_ = index_at(now);
    ++lowerings_;
}

void WeightWindow::raise_to(int used, Clock::time_point now)
{
    if (!lowered_ || used <= paced(now))
        return;
    if (used >= stated_.limit) {
        back_up_whole();
        return;
    }
    if (ceiling_ && used >= *ceiling_)
        ceiling_.reset(); // the exchange takes more now than it refused then
    // This window's pace is at least that, and rises from there.
    lowered_ = used;
    lowered_index_ = index_at(now) - 1;
}

void WeightWindow::hold_pace_until(Clock::time_point now, Clock::time_point reopens)
{
    if (!lowered_)
        return;
    lowered_ = paced(now);
    lowered_index_ = std::max(lowered_index_, index_at(reopens));
}

WeightWindow::Clock::time_point WeightWindow::next_fall_after(Clock::time_point t) const
{
    const int64_t index = index_at(t);
    const Clock::time_point settled = start_of(index) + margin();
    return t < settled ? settled : start_of(index + 1) + margin();
}
