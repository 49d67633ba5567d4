#include "strategy/run_log_history.h"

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
    for (size_t b = starts.size(); b-- > 0 && log.size() < cap;) {
        for (size_t i = starts[b]; i < end && log.size() < cap; ++i)
            log.push_back(parse_log_line_into_segments(records[i]));
        end = starts[b];
    }
    return log;
}
