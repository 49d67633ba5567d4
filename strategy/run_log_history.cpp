#include "strategy/run_log_history.h"

#include <utility>

namespace {

// Where the blocks of `records` start (indices, ascending; 0 always when not empty).
std::vector<size_t> block_starts(const std::vector<std::string>& records)
{
    std::vector<size_t> starts;
    bool after_frame = false; // a START or END line is a block of its own
    for (size_t i = 0; i < records.size(); ++i) {
        const bool frame = is_run_log_frame_line(records[i]);
        if (i == 0 || frame || after_frame || is_run_log_tick_header(records[i]))
            starts.push_back(i);
        after_frame = frame;
    }
    return starts;
}

} // namespace

std::vector<LogEntry> run_log_from_records(const std::vector<std::string>& records, size_t cap)
{
    std::vector<LogEntry> log;
    const std::vector<size_t> starts = block_starts(records);
    size_t end = records.size();
    for (size_t b = starts.size(); b-- > 0;) {
        for (size_t i = starts[b]; i < end; ++i)
            log.push_back(parse_log_line_into_segments(records[i]));
        end = starts[b];
    }
    trim_run_log(log, cap, cap);
    return log;
}

void trim_run_log(std::vector<LogEntry>& log, size_t cap, size_t order_cap)
{
    if (log.size() <= cap)
        return;
    // Newest first: a block's header comes before (above) its lines.
    size_t out = cap;
    size_t orders = 0;
    size_t header = log.size(); // the header of the block being walked, not kept yet
    // Entries move only towards the front (out <= the index read), so nothing is
    // overwritten before it is read.
    const auto keep = [&](size_t i) {
        if (out != i)
            log[out] = std::move(log[i]);
        ++out;
    };
    for (size_t i = cap; i < log.size() && orders < order_cap; ++i) {
        if (is_run_log_tick_header(log[i].text) || is_run_log_frame_line(log[i].text)) {
            header = i;
            continue;
        }
        if (!is_run_log_order_line(log[i].text))
            continue;
        if (header != log.size()) {
            keep(header);
            header = log.size();
        }
        keep(i);
        ++orders;
    }
    log.resize(out);
}
