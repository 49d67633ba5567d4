// ctest-libs: strategy
// ctest-labels: asan
#include "strategy/run_log_parser.h"

#include <gtest/gtest.h>

using namespace LogColors;

namespace {

// The marker as a std::string, so segment texts can be compared with it directly and describe()
// can spot square segments.
const std::string kSquare(kLogSquareMarker);

// Renders segments as bracketed texts for failure messages and shape checks; for example {"ETH ",
// text_grey}, {marker, up_square} gives "[ETH ][#]". Colours are dropped, so a describe() match
// alone does not prove the colours.
std::string describe(const std::vector<LogSegment>& segs)
{
    std::string out;
    for (const LogSegment& s : segs) {
        // Squares print as "#" so the output stays readable whatever bytes the marker holds.
        out += "[" + (s.text == kSquare ? std::string("#") : s.text) + "]";
    }
    return out;
}

} // namespace

// Each case gives a full line and the exact split into coloured segments. The test compares both
// text and colour, so the order and the empty segments matter too.
TEST(StrategyRunLogParser, LinesToSegmentsAndColours)
{
    struct Case {
        std::string line;
        // Expected segments in order. Where the text before a keyword is empty, the parser still
        // emits an empty grey segment, as the "open order BUY" and "set LEVEL 5" cases show.
        std::vector<LogSegment> segments;
    };
    // The arrow as raw UTF-8 bytes. It separates the old and new value in "set LEVEL" lines and
    // starts order lines.
    const std::string arrow = "\xE2\x86\x92";
    // Tick headers split after the last "| ": "+0.00%" still counts as bull and a minus sign as
    // bear. For "set LEVEL a → b" the new value is compared with the old one: 100.00 → 101.00 is
    // bull, 101.00 → 100.00 is bear, and 100 → 100.000000001 stays grey because the change is that
    // small. BARMAN lines split into words; in "3 UUDDD" the last 3 letters are bracketed as the
    // run and the first 2 stand before it. In "9 .D" the run is longer than the history, so only
    // "]" is drawn.
    const std::vector<Case> cases = {
        {"--- START 13.12.2026 09:00:00 | SCHEDULE (09:00) ---",
         {{"--- START 13.12.2026 09:00:00 | SCHEDULE (09:00) ---", frame_grey}}},
        {"13.12.2026 09:00:01 | 101.20 (+0.00%)", {{"13.12.2026 09:00:01 | ", text_grey}, {"101.20 (+0.00%)", bull}}},
        {"13.12.2026 09:00:01 | 101.20 (-0.35%)", {{"13.12.2026 09:00:01 | ", text_grey}, {"101.20 (-0.35%)", bear}}},
        {"a | b", {{"a | ", text_grey}, {"b", text_grey}}},
        {arrow + " open order SELL [new] | 0.5 | 101.20 (-3.10 USDT)",
         {{arrow + " ", text_grey},
          {"open order", key_blue},
          {" SELL [new] | 0.5 | 101.20", text_grey},
          {" (-3.10 USDT)", bull}}},
        {"open order BUY 1 (note)", {{"", text_grey}, {"open order", key_blue}, {" BUY 1 (note)", text_grey}}},
        {arrow + " ORDER [7] set BASE 100.00",
         {{arrow + " ORDER [7] ", text_grey}, {"set BASE", key_blue}, {" 100.00", text_grey}}},
        {arrow + " ORDER [7] set LEVEL 100.00 " + arrow + " 101.00",
         {{arrow + " ORDER [7] ", text_grey},
          {"set LEVEL", key_blue},
          {" 100.00 " + arrow, text_grey},
          {" 101.00", bull}}},
        {"set LEVEL 101.00 " + arrow + " 100.00",
         {{"", text_grey}, {"set LEVEL", key_blue}, {" 101.00 " + arrow, text_grey}, {" 100.00", bear}}},
        {"set LEVEL 100 " + arrow + " 100.000000001",
         {{"", text_grey}, {"set LEVEL", key_blue}, {" 100 " + arrow, text_grey}, {" 100.000000001", text_grey}}},
        {"set LEVEL nan " + arrow + " 5", // old value unreadable: both count as 0
         {{"", text_grey}, {"set LEVEL", key_blue}, {" nan " + arrow, text_grey}, {" 5", text_grey}}},
        {"set LEVEL 5 " + arrow + " x", // new value unreadable: counts as 0
         {{"", text_grey}, {"set LEVEL", key_blue}, {" 5 " + arrow, text_grey}, {" x", bear}}},
        {"set LEVEL 5", {{"", text_grey}, {"set LEVEL", key_blue}, {" 5", text_grey}}},
        {"x set_var y", {{"x ", text_grey}, {"set_var", variable_green}, {" y", text_grey}}},
        {"Insufficient budget: need 5.00 USDT", {{"Insufficient budget: need 5.00 USDT", text_grey}}},
        {"", {{"", text_grey}}},
        {"[BARMAN] BTC ANY (15m) LONG M: 1.2% | V: 0.8%",
         {{"[BARMAN] ", frame_grey},
          {"BTC ", text_grey},
          {"ANY ", key_blue},
          {"(15m) ", key_blue},
          {"LONG ", bull},
          {" M:", text_grey},
          {" 1.2%", text_grey},
          {" |", text_grey},
          {" V:", text_grey},
          {" 0.8%", text_grey}}},
        {"[BARMAN] ETH 5m SHORT 3 UUDDD M: 2.0%",
         {{"[BARMAN] ", frame_grey},
          {"ETH ", text_grey},
          {"5m ", key_blue},
          {"SHORT ", bear},
          {kSquare, up_square},
          {kSquare, up_square},
          {"[", bracket_grey},
          {kSquare, down_square},
          {kSquare, down_square},
          {kSquare, down_square},
          {"]", bracket_grey},
          {" M:", text_grey},
          {" 2.0%", text_grey}}},
        {"[BARMAN] ETH 5m LONG 9 .D",
         {{"[BARMAN] ", frame_grey},
          {"ETH ", text_grey},
          {"5m ", key_blue},
          {"LONG ", bull},
          {kSquare, up_square},
          {kSquare, down_square},
          {"]", bracket_grey}}},
        {"[BARMAN] ETH 5m LONG x U", // unreadable run length counts as 1
         {{"[BARMAN] ", frame_grey},
          {"ETH ", text_grey},
          {"5m ", key_blue},
          {"LONG ", bull},
          {"[", bracket_grey},
          {kSquare, up_square},
          {"]", bracket_grey}}},
        {"[BARMAN] ETH 5m LONG note",
         {{"[BARMAN] ", frame_grey}, {"ETH ", text_grey}, {"5m ", key_blue}, {"LONG ", bull}, {"note ", text_grey}}},
        {"[BARMAN]  a  b", // two spaces give empty words
         {{"[BARMAN] ", frame_grey}, {" ", text_grey}, {"a ", key_blue}, {" ", bear}, {"b ", text_grey}}},
        {"[BARMAN] x | y(+2%)", // three words: the rest alone, the prefix once
         {{"[BARMAN] ", frame_grey}, {"x | ", text_grey}, {"y(+2%)", bull}}},
    };
    // Each case is parsed on its own; the parser keeps no state between lines.
    for (const Case& c : cases) {
        LogEntry e = parse_log_line_into_segments(c.line);
        // Lines under the display limit come back unchanged in text, whatever their segments look
        // like.
        EXPECT_EQ(e.text, c.line);
        // Segment equality covers text and colour; the streamed describe() shows what came back
        // when they differ.
        EXPECT_EQ(e.segments, c.segments) << c.line << "\n got " << describe(e.segments);
    }
}

// Each input is 1 MiB (1 << 20 = 1,048,576 bytes), far above kMaxLogDisplayBytes. Entries must
// stay bounded instead of growing with the input.
TEST(StrategyRunLogParser, HostileLinesGiveBoundedEntries)
{
    // Without a bound, a history of 1,048,576 'U' letters would give one square segment per
    // letter.
    const std::string history(1 << 20, 'U');
    // A run of spaces gives one empty word per space, and with it one segment per word.
    const std::string words(1 << 20, ' ');
    const struct {
        std::string line;
    } cases[] = {
        {"[BARMAN] ETH 5m LONG 3 " + history + " M: 2.0%"}, // one square per character before
        {"[BARMAN] ETH 5m LONG 3 UUD" + words},               // one segment per word before
        {"[BARMAN] ETH ANY (5m) LONG" + words},
        {std::string(1 << 20, 'x')},
        {"set LEVEL 1 \xE2\x86\x92 " + std::string(1 << 20, '9')},
    };
    for (const auto& c : cases) {
        const LogEntry e = parse_log_line_into_segments(c.line);
        EXPECT_LE(e.segments.size(), kMaxLogSegments) << c.line.substr(0, 30);
        // The + 3 leaves room for the three-byte cut marker that is appended after the kept bytes.
        EXPECT_LE(e.text.size(), kMaxLogDisplayBytes + 3) << c.line.substr(0, 30);
        // Every case here is longer than the limit, so every text must end with the marker.
        EXPECT_TRUE(e.text.ends_with("\xE2\x80\xA6")) << "a cut line is marked";
        size_t shown = 0;
        // Adds up the bytes of all segment texts. These can exceed the kept line, because the
        // parser adds marker and space bytes of its own.
        for (const LogSegment& s : e.segments)
            shown += s.text.size();
        // The budget of 2 * kMaxLogDisplayBytes allows for those added bytes but still bounds the
        // drawing work.
        EXPECT_LE(shown, 2 * kMaxLogDisplayBytes);
    }
}

// In "DDDDUUUUUUUDDD", dropping the oldest 4 leaves "UUUUUUUDDD". With a run of 3, that draws 7
// plain squares and then [DDD].
TEST(StrategyRunLogParser, HistoryShowsTheNewestTenSquaresWithTheRunBracketed)
{
    // 14 candles, a run of the last 3: only the newest 10 are drawn.
    const LogEntry e = parse_log_line_into_segments("[BARMAN] ETH 5m LONG 3 DDDDUUUUUUUDDD M: 2.0%");
    EXPECT_EQ(describe(e.segments), "[[BARMAN] ][ETH ][5m ][LONG ][#][#][#][#][#][#][#][[][#][#][#][]][ M:][ 2.0%]");
    // Segment 4 is the first square, right after the four word segments, and it is an up candle.
    EXPECT_EQ(e.segments[4].color, up_square);
    // Segments 4 to 10 are the seven U squares and 11 is "[", so 12 is the first D of the
    // bracketed run.
    EXPECT_EQ(e.segments[12].color, down_square);
    // A run longer than what is drawn opens before the first square shown: no "[".
    const LogEntry longer = parse_log_line_into_segments("[BARMAN] ETH 5m LONG 12 DDDDUUUUUUUDDD");
    // With a run of 12 but only 10 squares drawn, the run starts off-screen: the line gets no "["
    // but still closes with "]".
    EXPECT_EQ(describe(longer.segments), "[[BARMAN] ][ETH ][5m ][LONG ][#][#][#][#][#][#][#][#][#][#][]]");
}

TEST(StrategyRunLogParser, LongLinesAreCutOnACharacterBoundary)
{
    // The line is one byte short of the limit, so the 3-byte arrow would be split by a cut at
    // kMaxLogDisplayBytes.
    std::string line(kMaxLogDisplayBytes - 1, 'a');
    line += "\xE2\x86\x92 tail"; // the arrow straddles the limit
    const LogEntry e = parse_log_line_into_segments(line);
    // The whole arrow is dropped rather than half of it, so the text is the 'a' bytes plus the
    // marker.
    EXPECT_EQ(e.text, std::string(kMaxLogDisplayBytes - 1, 'a') + "\xE2\x80\xA6");
    const std::string fits(kMaxLogDisplayBytes, 'b');
    // A line exactly at the limit is kept as is, with no marker.
    EXPECT_EQ(parse_log_line_into_segments(fits).text, fits);
}

// A header needs exactly one "date time | price (±pct%)" shape. A second "|" part, a missing
// percent or a bad digit in the date rejects it. Frame lines are the "--- " lines and "[NO PRICE]"
// notes; an empty line is neither.
TEST(StrategyRunLogParser, TickHeadersAndFrameLinesAreRecognised)
{
    const struct {
        const char* line;
        bool header;
        bool frame;
    } cases[] = {
        {"13.12.2026 09:00:01 | 101.20 (+0.00%)", true, false},
        {"13.12.2026 09:00:01 | 0.00001234 (-12.35%)", true, false},
        {"13.12.2026 09:00:01 | 1e+20 (+inf%)", true, false},
        {"--- START 13.12.2026 09:00:00 | SCHEDULE (09:00) ---", false, true},
        {"--- END 13.12.2026 09:00:00 ---", false, true},
        {"[NO PRICE] XRPUSDT: waiting for a live price (is it on the watch list?)", false, true},
        {"\xE2\x86\x92 open order SELL [new] | 0.5 | 101.20 (-3.10 USDT)", false, false},
        {"13.12.2026 09:00:01 | 101.20 (+0.00%) | more (+1%)", false, false},
        {"13.12.2026 09:00:01 | 101.20", false, false},
        {"1x.12.2026 09:00:01 | 101.20 (+0.00%)", false, false},
        {"[SIGNAL SKIP] Insufficient Budget! Req: 5.000000, Avail: 1.000000 USDT", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        // The two predicates are checked independently, so no line in the table may count as both.
        EXPECT_EQ(is_run_log_tick_header(c.line), c.header) << c.line;
        EXPECT_EQ(is_run_log_frame_line(c.line), c.frame) << c.line;
    }
}
