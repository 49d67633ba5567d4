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

int WeightWindow::own_since(const SentLog& log, Clock::time_point from, Clock::time_point t, bool account_only) const
{
    int sum = 0;
    for (const Sent& s : log)
        if (s.at >= from && s.at <= t && (!account_only || s.account))
            sum += s.weight;
    return sum;
}

int WeightWindow::others_for(int64_t index, bool& heard, bool& unknown) const
{
    heard = false;
    unknown = true;
    const auto it = others_.find(index);
    if (it != others_.end()) {
        heard = true;
        unknown = false;
        return it->second;
    }
    // Not heard from since the reset: taken as what the others used before.
    auto before = others_.lower_bound(index);
    if (before == others_.begin())
        return 0; // nothing ever heard
    --before;
    unknown = before->first != index - 1;
    return before->second;
}

WeightWindow::Count WeightWindow::count_in(const SentLog& log, int64_t index, Clock::time_point t) const
{
    // Requests sent just before the reset may be counted after it.
    const Clock::time_point from = start_of(index) - margin();
    Count c;
    c.account = own_since(log, from, t, true);
    c.used = own_since(log, from, t, false) + others_for(index, c.heard, c.unknown);
    return c;
}

WeightWindow::Count WeightWindow::count_at(const SentLog& log, Clock::time_point t) const
{
    const int64_t index = index_at(t);
    Count c = count_in(log, index, t);
    if (t < start_of(index) + margin()) {
        c.settling = true;
        const Count before = count_in(log, index - 1, t);
        c.used = std::max(c.used, before.used);
        c.account = std::max(c.account, before.account);
    }
    return c;
}

void WeightWindow::heard(const SentLog& log, uint64_t seq, Clock::time_point sent, std::optional<int> used,
                         Clock::time_point now)
{
    const int64_t index = index_at(sent);
    int others = 0;
    if (used) {
        // The word counts this client's requests of the window up to this one, and the others'.
        int own = 0;
        for (const Sent& s : log)
            if (s.seq <= seq && s.at >= start_of(index))
                own += s.weight;
        others = std::max(0, *used - own);
    }
    auto [it, added] = others_.emplace(index, others);
    if (!added)
        it->second = std::max(it->second, others);
    while (others_.size() > kWindowsRemembered)
        others_.erase(others_.begin());
    last_word_ = std::max(last_word_, now);
}

int WeightWindow::refused_count(const SentLog& log, uint64_t seq, Clock::time_point sent, std::optional<int> used) const
{
    if (used)
        return *used;
    const Clock::time_point from = start_of(index_at(sent));
    int own = 0;
    for (const Sent& s : log)
        if (s.seq <= seq && s.at >= from)
            own += s.weight;
    return own;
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
