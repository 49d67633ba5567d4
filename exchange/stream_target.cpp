/*
 * Builds the combined-stream target from the chart symbol, watch list, order symbols and portfolio
 * assets. A Builder joins stream names with '/' and adds the prefix only in take(), where a target
 * over the length limit is cut back to the chart streams compose() counted. fit_watch_list() trims
 * a watch list in advance with the same length arithmetic, and adds_streams() compares two
 * composed targets by stream name.
 */
#include "exchange/stream_target.h"
#include "exchange/symbol_rules.h"

#include <algorithm>
#include <unordered_set>

namespace StreamTarget {

std::string to_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string to_upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

namespace {

constexpr std::string_view kPrefix = "/stream?streams=";

class Builder {
public:
    void add(std::string stream)
    {
        // The separator goes before every stream but the first, judged by the stream list rather
        // than the path.
        if (!target_.streams.empty())
            target_.path += '/';
        target_.path += stream;
        target_.streams.push_back(std::move(stream));
    }
    Target take(size_t prefix_streams)
    {
        // The limit is on the whole target, prefix included.
        if (kPrefix.size() + target_.path.size() > kMaxTargetLength) {
            // Keeps only the chart streams, which compose() adds first, and rebuilds the path from
            // them alone.
            target_.streams.resize(prefix_streams);
            target_.path.clear();
            for (size_t i = 0; i < target_.streams.size(); ++i)
                target_.path += (i ? "/" : "") + target_.streams[i];
        }
        target_.path.insert(0, kPrefix);
        return std::move(target_);
    }

private:
    Target target_;
};

} // namespace

Target compose(const Inputs& in)
{
    if (!SymbolRules::is_valid_symbol(in.chart_symbol))
        return {};
    const std::string s = to_lower(in.chart_symbol);

    // A "1m" chart interval is already served by the first kline stream, so only other known
    // intervals get a stream of their own.
    const bool interval_stream = in.chart_interval != "1m" && SymbolRules::is_valid_interval(in.chart_interval);
    Builder b;
    b.add(s + "@kline_1m");
    if (interval_stream)
        b.add(s + "@kline_" + in.chart_interval);
    b.add(s + "@ticker");
    b.add(s + "@depth@100ms");
    // Must match the adds above (1m kline, optional interval kline, ticker, depth); take() keeps
    // exactly this many on fallback.
    const size_t chart_streams = interval_stream ? 4 : 3;

    // Seeded with the chart symbol so add_symbol never lists it again; a symbol named by several
    // inputs is added once, the first time.
    std::unordered_set<std::string> listed{in.chart_symbol};
    auto add_symbol = [&](const std::string& symbol) {
        if (!SymbolRules::is_valid_symbol(symbol) || !listed.insert(symbol).second)
            return false;
        const std::string x = to_lower(symbol);
        b.add(x + "@ticker");
        b.add(x + "@kline_1m");
        return true;
    };

    for (const auto& symbol : in.watch_list)
        add_symbol(symbol);
    for (const auto& symbol : in.order_symbols)
        add_symbol(symbol);

    size_t added = 0;
    for (const auto& asset : in.portfolio_assets) {
        if (added >= kMaxPortfolioSymbols)
            break;
        // Skipped assets and symbols already listed do not count, since `added` rises only when
        // add_symbol returns true.
        if (asset == "USDT" || asset.empty() || asset.size() > kMaxAssetNameLength)
            continue;
        if (add_symbol(asset + "USDT"))
            ++added;
    }
    return b.take(chart_streams);
}

std::vector<std::string> fit_watch_list(const std::vector<std::string>& watch_list)
{
    // The chart part is reckoned for a 20-character symbol with a three-character interval such as
    // "30m", so the kept list fits whatever the chart becomes.
    const std::string widest_chart(20, 'x');
    const size_t chart_part = kPrefix.size() + (widest_chart + "@kline_1m").size() +
                              ("/" + widest_chart + "@kline_30m").size() + ("/" + widest_chart + "@ticker").size() +
                              ("/" + widest_chart + "@depth@100ms").size();
    size_t length = chart_part;
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const auto& symbol : watch_list) {
        if (!SymbolRules::is_valid_symbol(symbol) || !seen.insert(symbol).second)
            continue;
        // Each symbol costs its name twice plus 18 characters of separators and suffixes:
        // "ETHUSDT" costs 2*7+18 = 32.
        const size_t cost = 2 * symbol.size() + std::string("/@ticker/@kline_1m").size();
        if (length + cost > kMaxTargetLength)
            break;
        length += cost;
        kept.push_back(symbol);
    }
    return kept;
}

bool adds_streams(const Target& current, const Target& next)
{
    const std::unordered_set<std::string> have(current.streams.begin(), current.streams.end());
    return std::any_of(next.streams.begin(), next.streams.end(),
                       [&](const std::string& stream) { return have.count(stream) == 0; });
}

} // namespace StreamTarget
