/*
 * Splits text into lines, words and numbers through one cursor over a borrowed string_view, so the
 * text must outlive the reader. Every read goes through fail() on error, which sets a sticky flag
 * that makes all later reads return false. line and skip_rest_of_line work on line feeds, while
 * number, count and word first skip white space.
 */
#include "core/text_reader.h"

#include <charconv>
#include <system_error>
#include <type_traits>

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::string one_line(std::string_view field)
{
    std::string out;
    for (char c : field) {
        if (c != '\n' && c != '\r')
            out += c;
    }
    return out;
}

bool TextReader::line(std::string& out, size_t max_bytes)
{
    // For "a\n" the first call gives "a" and the second fails, so a final line feed does not yield
    // an empty last line.
    if (failed_ || pos_ >= text_.size())
        return fail();
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos)
        end = text_.size();
    if (end - pos_ > max_bytes)
        return fail();
    out.assign(text_.substr(pos_, end - pos_));
    pos_ = end < text_.size() ? end + 1 : end;
    return true;
}

void TextReader::skip_rest_of_line()
{
    if (failed_)
        return;
    size_t end = text_.find('\n', pos_);
    // Unlike line, reaching the end here is not a failure.
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
}

template <class T> bool TextReader::read_number(T& out)
{
    if (failed_)
        return false;
    // Nothing but white space left: the reader is marked failed and the value reads 0.
    if (!skip_space()) {
        out = 0;
        return false;
    }
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + text_.size();
    // A stream takes a leading '+'; from_chars does not.
    if (*first == '+' && first + 1 < last && first[1] != '-')
        ++first;
    std::from_chars_result r{};
    if constexpr (std::is_integral_v<T>) {
        r = std::from_chars(first, last, out);
    } else {
        if (*first == 'n' || *first == 'N' || *first == 'i' || *first == 'I')
            r.ec = std::errc::invalid_argument; // no "nan" or "inf"
        else
            r = std::from_chars(first, last, out, std::chars_format::general);
    }
    if (r.ec != std::errc()) {
        // from_chars leaves its target untouched on error, so the zero is set here.
        out = 0;
        return fail();
    }
    // The cursor stops right after the parsed characters: "12abc" reads 12 and leaves "abc" for
    // the next read.
    pos_ = static_cast<size_t>(r.ptr - text_.data());
    return true;
}

bool TextReader::number(int& out) { return read_number(out); }
bool TextReader::number(float& out) { return read_number(out); }
bool TextReader::number(double& out) { return read_number(out); }

bool TextReader::count(int& out, int bound)
{
    if (!number(out))
        return false;
    if (out >= 0 && out <= bound)
        return true;
    out = 0;
    return fail();
}

bool TextReader::word(std::string& out)
{
    if (!skip_space())
        return false;
    size_t end = pos_;
    while (end < text_.size() && !is_space(text_[end]))
        ++end;
    out.assign(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
}

bool TextReader::skip_space()
{
    if (failed_)
        return false;
    while (pos_ < text_.size() && is_space(text_[pos_]))
        ++pos_;
    // fail() returns false, so this is true while a character remains and otherwise marks the
    // reader failed.
    return pos_ < text_.size() || fail();
}

bool TextReader::fail()
{
    failed_ = true;
    return false;
}
