// ctest-libs: strategy
// ctest-labels: asan
#include "strategy/run_log_parser.h"

#include <gtest/gtest.h>

using namespace LogColors;

namespace {

const std::string kSquare(kLogSquareMarker);

std::string describe(const std::vector<LogSegment>& segs)
{
    std::string out;
    for (const LogSegment& s : segs) {
        out += "[" + (s.text == kSquare ? std::string("#") : s.text) + "]";
    }
    return out;
}

} // namespace

TEST(StrategyRunLogParser, LinesToSegmentsAndColours)
{
    struct Case {
        std::string line;
        std::vector<LogSegment> segments;
    };
    const std::string arrow = "\xE2\x86\x92";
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
    for (const Case& c : cases) {
        LogEntry e = parse_log_line_into_segments(c.line);
        EXPECT_EQ(e.text, c.line);
        EXPECT_EQ(e.segments, c.segments) << c.line << "\n got " << describe(e.segments);
    }
}
