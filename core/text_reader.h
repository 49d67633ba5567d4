#pragma once
// Reads a small text file the way a stream would: white-space separated numbers,
// words and whole lines, and once a read fails every later read fails too. Used by
// the readers of "app_state.txt" and "data.bin".
#include <cstddef>
#include <string>
#include <string_view>

// `field` with its line breaks removed: a text field written on a line of its own
// must stay on that line, or every later line of the file shifts for the reader.
std::string one_line(std::string_view field);

class TextReader {
public:
    explicit TextReader(std::string_view text) : text_(text) {}

    bool failed() const { return failed_; }
    bool at_end() const { return pos_ >= text_.size(); }

    // One line without its line feed; fails at the end of the text. A line longer
    // than `max_bytes` is damage: it fails, and `out` is left as it was.
    bool line(std::string& out, size_t max_bytes = std::string::npos);
    // Moves past the next line feed, or to the end of the text.
    void skip_rest_of_line();
    // The offset of the next character to read.
    size_t position() const { return pos_; }

    // A white-space separated number; "nan" and "inf" are refused. The read that
    // fails sets `out` to 0; reads after a failure leave `out` as it is.
    bool number(int& out);
    bool number(float& out);
    bool number(double& out);

    // A count outside 0..bound is damage: it reads as 0 and fails, so a damaged
    // file cannot make its reader allocate without limit.
    bool count(int& out, int bound);

    // A white-space separated word; fails at the end of the text.
    bool word(std::string& out);

private:
    template <class T> bool read_number(T& out);
    // Skips white space; fails when nothing but white space is left.
    bool skip_space();
    bool fail();

    std::string_view text_;
    size_t pos_ = 0;
    bool failed_ = false;
};
