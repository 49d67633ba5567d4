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
                            const std::function<Fit(size_t field, size_t line)>& fits, const Options& options)
{
    if (field_count > lines.size() + kMaxShift)
        return std::nullopt;
    // A long tail past the fields is aligned no further: its lines are strays.
    const size_t aligned = std::min(lines.size(), field_count + kMaxShift);
    const long n = static_cast<long>(field_count);
    const long m = static_cast<long>(aligned);
    const Band band(field_count, aligned);

    // A line like the nearest other line before or after it (blank lines between
    // aside: a blank line may have been added there too) may be a doubled one.
    std::vector<int> stray(lines.size());
    for (size_t j = 0; j < lines.size(); ++j) {
        bool twin = false;
        for (long step : {-1L, 1L}) {
            long k = static_cast<long>(j) + step;
            while (k >= 0 && k < static_cast<long>(lines.size()) && blank(lines[static_cast<size_t>(k)]))
                k += step;
            twin = twin || (k >= 0 && k < static_cast<long>(lines.size()) && lines[static_cast<size_t>(k)] == lines[j]);
        }
        stray[j] = blank(lines[j]) || twin ? kCostStrayRepeat : kCostStray;
    }
    std::vector<signed char> fit_cache(band.cells(), -1);
    auto fit_of = [&](long i, long j) {
        signed char& known = fit_cache[band.at(i, j)];
        if (known < 0)
            known = static_cast<signed char>(fits(static_cast<size_t>(i), static_cast<size_t>(j)));
        return static_cast<Fit>(known);
    };
    auto fit = [&](long i, long j) {
        const Fit f = fit_of(i, j);
        return f == Fit::Yes;
    };
    auto match_cost = [&](long i, long j) {
        switch (fit_of(i, j)) {
        case Fit::Yes: return 0;
        case Fit::No: return kCostNotFitting;
        case Fit::Contradicts: return kCostContradicts;
        }
        return kCostNotFitting;
    };
    // A field left out after the last line of a text cut short was never reached.
    const bool cut_at_end = options.cut_short && aligned == lines.size();
    auto lost_cost = [&](long j) { return cut_at_end && j == m ? 0 : kCostLost; };

    // forward[i, j]: the least cost of fields [0, i) against lines [0, j);
    // backward[i, j]: of fields [i, n) against lines [j, m).
    std::vector<int> forward(band.cells(), kUnreachable);
    std::vector<int> backward(band.cells(), kUnreachable);
    forward[band.at(0, 0)] = 0;
    for (long i = 0; i <= n; ++i) {
        for (long j = band.first_line(i); j <= band.last_line(i); ++j) {
            int& here = forward[band.at(i, j)];
            if (i > 0 && j > 0 && band.inside(i - 1, j - 1))
                here = std::min(here, forward[band.at(i - 1, j - 1)] + match_cost(i - 1, j - 1));
            if (i > 0 && band.inside(i - 1, j))
                here = std::min(here, forward[band.at(i - 1, j)] + lost_cost(j));
            if (j > 0 && band.inside(i, j - 1))
                here = std::min(here, forward[band.at(i, j - 1)] + stray[j - 1]);
        }
    }
    // The least cost from (i, j) on, by its first step.
    auto match_then = [&](long i, long j) {
        if (i >= n || j >= m || !band.inside(i + 1, j + 1))
            return kUnreachable;
        return match_cost(i, j) + backward[band.at(i + 1, j + 1)];
    };
    auto lost_then = [&](long i, long j) {
        return i < n && band.inside(i + 1, j) ? lost_cost(j) + backward[band.at(i + 1, j)] : kUnreachable;
    };
    auto stray_then = [&](long i, long j) {
        return j < m && band.inside(i, j + 1) ? stray[j] + backward[band.at(i, j + 1)] : kUnreachable;
    };
    for (long i = n; i >= 0; --i) {
        for (long j = band.last_line(i); j >= band.first_line(i); --j) {
            backward[band.at(i, j)] =
                i == n && j == m ? 0 : std::min({lost_then(i, j), stray_then(i, j), match_then(i, j)});
        }
    }

    const int best = backward[band.at(0, 0)];
    Result result;
    result.cost = best;
    for (size_t j = aligned; j < lines.size(); ++j)
        result.cost += stray[j];
    result.fields.resize(field_count);
    for (long i = 0; i < n; ++i) {
        bool matched = false, lost = false, same_text = true;
        long first = 0;
        for (long j = band.first_line(i); j <= band.last_line(i); ++j) {
            const int before = forward[band.at(i, j)];
            if (before + match_then(i, j) == best) {
                if (!matched)
                    first = j;
                else if (lines[j] != lines[first])
                    same_text = false;
                matched = true;
            }
            lost = lost || before + lost_then(i, j) == best;
        }
        Placement& p = result.fields[static_cast<size_t>(i)];
        if (matched && !lost && same_text) {
            p.where = Placement::Where::Found;
            p.line = static_cast<size_t>(first);
            p.fits = fit(i, first);
        } else {
            p.where = lost && !matched ? Placement::Where::Missing : Placement::Where::Unsure;
        }
    }

    // One best alignment, walked from the start: a line in its place first.
    long i = 0, j = 0;
    while (i < n || j < m) {
        const int here = backward[band.at(i, j)];
        if (match_then(i, j) == here) {
            result.path.push_back({Step::Op::Match, static_cast<size_t>(i), static_cast<size_t>(j)});
            ++i;
            ++j;
        } else if (stray_then(i, j) == here) {
            result.path.push_back({Step::Op::Stray, 0, static_cast<size_t>(j)});
            ++j;
        } else {
            result.path.push_back({Step::Op::Lost, static_cast<size_t>(i), static_cast<size_t>(j)});
            ++i;
        }
    }
    result.tail = aligned;
    return result;
}

} // namespace LineAlignment
