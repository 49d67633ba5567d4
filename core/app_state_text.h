#pragma once
// The text of app_state.txt, shared by its writer and its readers: how a value is
// written and read, what a value of each field may be, and what a read found.
//
// The program writes the keyed layout (version 14, app_state_keyed.cpp): every
// line names its field, so a line lost, doubled or added costs only its own
// value and no value can land in another field. Files of versions up to 13 hold
// values by their place alone; they are read by app_state_older.cpp.
#include "core/app_state.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace AppStateText {

// Longer than any number line a writer makes; a longer one is damage.
inline constexpr size_t kMaxNumberLineBytes = 256;
// Problems listed one by one; past these, only counted.
inline constexpr size_t kListedProblems = 16;

// What a value of each field may be. The writer writes nothing else (a default in
// its place), and no reader takes anything else for that field.
bool is_span(double seconds);    // the chart's time span: finite, not negative
bool is_pixels(float pixels);    // a width or height: unset (0 or below) or at least one pixel
bool is_share(float share);      // a pane's share of the chart's height: above 0, below 1
bool is_tab(int tab);            // a side-bar tab
bool is_account(int account);    // an index into the accounts list, or -1 for none
bool is_scale(float scale);      // a UI scale a layout may belong to
bool is_title(std::string_view line); // a selected-strategy title line

// Exactly one number on the line (white space around it aside); `member` keeps its
// value otherwise. "nan" and "inf" are no numbers.
bool one_number(std::string_view line, int& member);
bool one_number(std::string_view line, float& member);
bool one_number(std::string_view line, double& member);
// Exactly the four numbers of a rectangle on the line, each a word of its own.
bool rect_line(std::string_view line, WindowRect& member);

// Numbers as the default stream formatting writes them (like printf "%g").
std::string number_text(double v);
std::string number_text(float v);
std::string number_text(int v);
std::string rect_text(const WindowRect& r);

// A rectangle with a number that is not finite is unset.
WindowRect finite_rect(const WindowRect& r);
// A window rectangle without a positive width and height is unset: its window
// takes its default place (a cut-short file must not leave a window a few pixels wide).
WindowRect checked_rect(const WindowRect& r);
// The title as one line, or none when it is longer than the file holds.
std::string stored_title(const std::string& title);

// The text's lines, without their line ends (a CR before one too); blank lines at
// the end hold nothing and are left out.
std::vector<std::string_view> lines_of(std::string_view text);
// Whether the text's final line (blank lines after it aside) lacks its line feed,
// as every line a writer writes has one: such a line may be a longer line cut
// short ("0 60 420 380" cut to "0 6" reads like a last line).
bool final_line_cut(std::string_view text);
// The leading integer of a version line; none when there is none.
std::optional<int> version_number(std::string_view line);
// "line N" for the 0-based index of a line.
std::string line_no(size_t line);

// The problems a read found, in file order, in words.
class Problems {
public:
    explicit Problems(AppStateReadReport& report) : report_(report) {}
    void add(std::string problem);
    bool found() const { return report_.damaged(); }

private:
    AppStateReadReport& report_;
};

// The active account and the UI scale as a file gives them.
struct LastLine {
    int account = -1;
    float scale = 1.0f;
};

// What a read found of the active account and the scale.
struct LastFound {
    bool final_line_cut = false;   // the text's final line has no line feed: it may be any line cut short
    std::optional<LastLine> whole; // the active account read whole (with the scale, where the file has one)
    AppStateAccountFinding account;
    std::optional<float> scale;    // read, and a scale a layout may belong to
};

// The account a damaged line still names: its first word, when that reads as one.
std::optional<int> account_named_by(std::string_view line);

// The keyed layout (version 14).
std::string keyed_text(const AppState& state, float current_scale);
// Whether the lines are of the keyed layout (its version line, or its keys where
// that line is lost).
bool is_keyed(const std::vector<std::string_view>& lines);
void read_keyed(const std::vector<std::string_view>& lines, AppState& state, Problems& problems, LastFound& last);

// A file of version 13 or older: values by their place.
void read_older(std::string_view text, const std::vector<std::string_view>& lines, AppState& state,
                Problems& problems, LastFound& last);

} // namespace AppStateText
