#include "core/line_alignment.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace LineAlignment {

namespace {

// How far a best alignment may stray from the straight shift between the first
// and the last line: room for a line lost in one place and one added in another.
constexpr long kSlack = 4;
constexpr int kUnreachable = INT_MAX / 4;

bool blank(std::string_view line)
{
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The cells (field i, line j) of a band around the diagonals j - i = 0 and j - i = d.
class Band {
public:
    Band(size_t fields, size_t lines)
        : n_(static_cast<long>(fields)), m_(static_cast<long>(lines)),
          low_(std::min(0L, m_ - n_) - kSlack), high_(std::max(0L, m_ - n_) + kSlack), width_(high_ - low_ + 1)
    {
    }
    bool inside(long i, long j) const
    {
        return i >= 0 && i <= n_ && j >= 0 && j <= m_ && j - i >= low_ && j - i <= high_;
    }
    size_t at(long i, long j) const { return static_cast<size_t>(i * width_ + (j - i - low_)); }
    size_t cells() const { return static_cast<size_t>((n_ + 1) * width_); }
    long first_line(long i) const { return std::max(0L, i + low_); }
    long last_line(long i) const { return std::min(m_, i + high_); }

private:
    long n_, m_, low_, high_, width_;
};

} // namespace

std::optional<Result> align(size_t field_count, const std::vector<std::string_view>& lines,
                            const std::function<bool(size_t field, size_t line)>& fits)
{
    const long n = static_cast<long>(field_count);
    const long m = static_cast<long>(lines.size());
    if (static_cast<size_t>(std::labs(m - n)) > kMaxShift)
        return std::nullopt;
    const Band band(field_count, lines.size());

    std::vector<signed char> fit_cache(band.cells(), -1);
    auto match_cost = [&](long i, long j) {
        signed char& known = fit_cache[band.at(i, j)];
        if (known < 0)
            known = fits(static_cast<size_t>(i), static_cast<size_t>(j)) ? 1 : 0;
        return known ? 0 : kCostNotFitting;
    };
    std::vector<int> stray(static_cast<size_t>(m));
    for (long j = 0; j < m; ++j) {
        const bool repeat = (j > 0 && lines[j] == lines[j - 1]) || (j + 1 < m && lines[j] == lines[j + 1]);
        stray[j] = blank(lines[j]) || repeat ? kCostStrayRepeat : kCostStray;
    }

    // forward[i, j]: the least cost of fields [0, i) against lines [0, j);
    // backward[i, j]: of fields [i, n) against lines [j, m).
    std::vector<int> forward(band.cells(), kUnreachable), backward(band.cells(), kUnreachable);
    forward[band.at(0, 0)] = 0;
    for (long i = 0; i <= n; ++i) {
        for (long j = band.first_line(i); j <= band.last_line(i); ++j) {
            int& cell = forward[band.at(i, j)];
            if (i > 0 && j > 0 && band.inside(i - 1, j - 1))
                cell = std::min(cell, forward[band.at(i - 1, j - 1)] + match_cost(i - 1, j - 1));
            if (i > 0 && band.inside(i - 1, j))
                cell = std::min(cell, forward[band.at(i - 1, j)] + kCostLost);
            if (j > 0 && band.inside(i, j - 1))
                cell = std::min(cell, forward[band.at(i, j - 1)] + stray[j - 1]);
        }
    }
    backward[band.at(n, m)] = 0;
    for (long i = n; i >= 0; --i) {
        for (long j = band.last_line(i); j >= band.first_line(i); --j) {
            int& cell = backward[band.at(i, j)];
            if (i < n && j < m && band.inside(i + 1, j + 1))
                cell = std::min(cell, backward[band.at(i + 1, j + 1)] + match_cost(i, j));
            if (i < n && band.inside(i + 1, j))
                cell = std::min(cell, backward[band.at(i + 1, j)] + kCostLost);
            if (j < m && band.inside(i, j + 1))
                cell = std::min(cell, backward[band.at(i, j + 1)] + stray[j]);
        }
    }

    Result result;
    result.cost = forward[band.at(n, m)];
    result.fields.resize(field_count);
    for (long i = 0; i < n; ++i) {
        bool matched = false, lost = false, same_text = true;
        long first = 0;
        for (long j = band.first_line(i); j <= band.last_line(i); ++j) {
            const int before = forward[band.at(i, j)];
            if (j < m && band.inside(i + 1, j + 1) &&
                before + match_cost(i, j) + backward[band.at(i + 1, j + 1)] == result.cost) {
                if (!matched)
                    first = j;
                else if (lines[j] != lines[first])
                    same_text = false;
                matched = true;
            }
            if (band.inside(i + 1, j) && before + kCostLost + backward[band.at(i + 1, j)] == result.cost)
                lost = true;
        }
        Placement& p = result.fields[static_cast<size_t>(i)];
        if (matched && !lost && same_text) {
            p.where = Placement::Where::Found;
            p.line = static_cast<size_t>(first);
            p.fits = match_cost(i, first) == 0;
        } else {
            p.where = lost && !matched ? Placement::Where::Missing : Placement::Where::Unsure;
        }
    }

    // One best alignment, walked from the start: a line in its place first.
    long i = 0, j = 0;
    while (i < n || j < m) {
        const int here = backward[band.at(i, j)];
        if (i < n && j < m && band.inside(i + 1, j + 1) &&
            match_cost(i, j) + backward[band.at(i + 1, j + 1)] == here) {
            result.path.push_back({Step::Op::Match, static_cast<size_t>(i), static_cast<size_t>(j)});
            ++i;
            ++j;
        } else if (j < m && band.inside(i, j + 1) && stray[j] + backward[band.at(i, j + 1)] == here) {
            result.path.push_back({Step::Op::Stray, 0, static_cast<size_t>(j)});
            ++j;
        } else {
            result.path.push_back({Step::Op::Lost, static_cast<size_t>(i), static_cast<size_t>(j)});
            ++i;
        }
    }
    return result;
}

} // namespace LineAlignment
