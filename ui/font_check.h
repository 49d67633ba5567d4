#pragma once
// Whether font bytes can be handed to the font atlas. The atlas's TrueType reader
// trusts the file: a damaged or cut-short font makes it read past the bytes or
// end the program with an assertion. The check bounds everything it reads at
// start-up against the byte count first, then asks the reader itself (the font's
// offset and its initialisation).
#include <cstddef>

namespace FontCheck {

// True for a TrueType font (glyph outlines in "glyf"; a single font or the first
// of a collection) whose table directory, the tables the reader needs and the
// glyph locations all lie inside `size` bytes.
bool is_usable_truetype(const unsigned char* data, std::size_t size);

} // namespace FontCheck
