#include "exchange/weight_window.h"

#include <algorithm>

namespace {

// Windows known to the gate at once are few; the others' weight of the newest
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
        lowered_.reset();
}

int WeightWindow::paced() const
{
    return lowered_ ? std::min(stated_.limit, *lowered_) : stated_.limit;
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

int WeightWindow::others_for(int64_t index, bool& heard, bool& unknown) const
{
    heard = false;
    unknown = true;
    const auto it = others_.find(index);
    if (it != others_.end()) {
        heard = true;
        unknown = false;
        return it->second.others;
    }
    // Not heard from since the reset: taken as what the others used before.
    auto before = others_.lower_bound(index);
    if (before == others_.begin())
        return 0; // nothing ever heard
    --before;
    unknown = before->first != index - 1;
    return before->second.others;
}

bool WeightWindow::said_in(int64_t index) const
{
    const auto it = others_.find(index);
    return it != others_.end() && it->second.said;
}

WeightWindow::Count WeightWindow::count_in(int64_t index) const
{
    Count c;
    const int others = others_for(index, c.heard, c.unknown);
    if (const auto it = tallies_.find(index); it != tallies_.end()) {
        // Once the exchange has spoken in the window, its word (the others' part of it
        // holds this client's requests of just before, if it counted them here) and
        // what was sent inside the window since make the count.
        const Tally& t = it->second;
        const bool said = said_in(index);
        c.used = std::max(0, said ? t.within : t.own);
        c.account = std::max(0, said ? t.account_within : t.account);
    }
    c.used += others;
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

void WeightWindow::heard(Clock::time_point sent, int own_upto, std::optional<int> used, Clock::time_point now)
{
    const int64_t index = index_at(sent);
    // The word counts this client's requests of the window up to this one, and the others'.
    const int others = used ? std::max(0, *used - own_upto) : 0;
    auto [it, added] = others_.emplace(index, Word{others, used.has_value()});
    if (!added) {
        it->second.others = std::max(it->second.others, others);
        it->second.said = it->second.said || used.has_value();
    }
    while (others_.size() > kWindowsRemembered)
        others_.erase(others_.begin());
    last_word_ = std::max(last_word_, now);
}

void WeightWindow::lower_below(int count, int weight)
{
    if (count > paced())
        return;
    const int floor = std::max(1, stated_.limit / 10);
    const int below = std::max(floor, count - std::max(weight, 1));
    lowered_ = lowered_ ? std::min(*lowered_, below) : below;
}

void WeightWindow::raise_to(int used)
{
    if (!lowered_ || used <= *lowered_)
        return;
    lowered_ = used;
    if (*lowered_ >= stated_.limit)
        lowered_.reset();
}

WeightWindow::Clock::time_point WeightWindow::next_fall_after(Clock::time_point t) const
{
    const int64_t index = index_at(t);
    const Clock::time_point settled = start_of(index) + margin();
    return t < settled ? settled : start_of(index + 1) + margin();
}
