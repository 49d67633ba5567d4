/*
 * Checks a TrueType buffer, or the first font of a collection, before it reaches stb_truetype, by
 * proving that the header, the table directory and the tables stb reads lie inside the buffer.
 * Bytes gives big-endian reads, and has() is the range test run before the reads that depend on
 * it. The order matters: font_start finds the font, directory_inside proves every record and table
 * fits, and only then are tables looked up and their contents checked. stbtt_InitFont is the final
 * step.
 */
#include "ui/font_check.h"

#include <stb_truetype.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace FontCheck {

namespace {

// A bounded view of the font bytes: every read checks its range first.
class Bytes {
public:
    Bytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    // `at` is checked first and count is compared with what remains, so at + count is never formed
    // and cannot overflow; with size 100 and at 96, a count of 4 passes and 5 fails.
    bool has(std::size_t at, std::size_t count) const { return at <= size_ && count <= size_ - at; }
    // These reads do no range test of their own; callers run has() first.
    uint16_t u16(std::size_t at) const { return uint16_t(data_[at] << 8 | data_[at + 1]); }
    uint32_t u32(std::size_t at) const
    {
        return uint32_t(data_[at]) << 24 | uint32_t(data_[at + 1]) << 16 | uint32_t(data_[at + 2]) << 8 | data_[at + 3];
    }
    bool tag_is(std::size_t at, const char* tag) const { return std::memcmp(data_ + at, tag, 4) == 0; }

private:
    const unsigned char* data_;
    std::size_t size_;
};

struct Table {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool found = false;
};

// Looks a table up in the directory at `font`; the directory was checked to lie inside.
Table find_table(const Bytes& b, std::size_t font, const char* tag)
{
    // The table count is at font + 4, followed by 16-byte records from font + 12 with offset at +8
    // and length at +12, counted from the buffer start.
    const uint16_t count = b.u16(font + 4);
    for (uint16_t i = 0; i < count; ++i) {
        const std::size_t record = font + 12 + 16 * std::size_t(i);
        if (b.tag_is(record, tag))
            return {b.u32(record + 8), b.u32(record + 12), true};
    }
    // An absent table leaves found false; with duplicate tags the first record wins.
    return {};
}

// The offset of the first font: 0, or what a collection's header names.
bool font_start(const Bytes& b, std::size_t& start)
{
    if (!b.has(0, 12))
        return false;
    start = 0;
    // A collection needs a non-zero font count at 8 and takes the first font's offset from 12,
    // hence the 16 bytes.
    if (b.tag_is(0, "ttcf")) {
        if (!b.has(0, 16) || b.u32(8) == 0)
            return false;
        start = b.u32(12);
    }
    return b.has(start, 12);
}

bool directory_inside(const Bytes& b, std::size_t font)
{
    const uint16_t count = b.u16(font + 4);
    // The whole record array must fit before any record is read.
    if (!b.has(font + 12, 16 * std::size_t(count)))
        return false;
    for (uint16_t i = 0; i < count; ++i) {
        const std::size_t record = font + 12 + 16 * std::size_t(i);
        if (!b.has(b.u32(record + 8), b.u32(record + 12)))
            return false;
    }
    return true;
}

// Each encoding subtable of cmap lies inside cmap, with the length its format names.
bool character_map_inside(const Bytes& b, const Table& cmap)
{
    if (cmap.length < 4)
        return false;
    const uint16_t count = b.u16(cmap.offset + 2);
    if (4 + 8 * std::size_t(count) > cmap.length)
        return false;
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t sub = b.u32(cmap.offset + 4 + 8 * std::size_t(i) + 4);
        // At least 8 bytes must remain past the subtable offset so the format and length fields
        // can be read.
        if (sub > cmap.length || cmap.length - sub < 8)
            return false;
        const std::size_t at = cmap.offset + std::size_t(sub);
        const uint16_t format = b.u16(at);
        // Formats 8 and above are read with a 32-bit length at +4, the lower formats with a 16-bit
        // length at +2.
        const uint32_t length = format >= 8 ? b.u32(at + 4) : b.u16(at + 2);
        if (length > cmap.length - sub)
            return false;
    }
    return true;
}

// Every glyph's location lies inside glyf, in ascending order.
bool glyph_locations_inside(const Bytes& b, const Table& loca, const Table& glyf, uint16_t glyphs, bool long_offsets)
{
    // The head flag selects 4-byte offsets or 2-byte ones stored halved, hence the doubling; 100
    // glyphs need 101 short entries, or 202 bytes.
    const std::size_t entry = long_offsets ? 4 : 2;
    if ((std::size_t(glyphs) + 1) * entry > loca.length)
        return false;
    // 64-bit values keep the doubling free of overflow; locations may repeat but never decrease.
    uint64_t previous = 0;
    for (std::size_t i = 0; i <= glyphs; ++i) {
        const std::size_t at = loca.offset + i * entry;
        const uint64_t location = long_offsets ? b.u32(at) : uint64_t(b.u16(at)) * 2;
        if (location < previous || location > glyf.length)
            return false;
        previous = location;
    }
    return true;
}

} // namespace

bool is_usable_truetype(const unsigned char* data, std::size_t size)
{
    // stb_truetype takes offsets as int, so larger buffers are refused.
    if (!data || size > std::size_t(INT_MAX))
        return false;
    const Bytes b(data, size);
    std::size_t font = 0;
    if (!font_start(b, font) || !directory_inside(b, font))
        return false;
    // stb must find the same font as font_start, or the checks would cover a font other than the
    // one it reads.
    if (stbtt_GetFontOffsetForIndex(data, 0) != int(font))
        return false;

    const Table cmap = find_table(b, font, "cmap"), head = find_table(b, font, "head"),
                hhea = find_table(b, font, "hhea"), hmtx = find_table(b, font, "hmtx"),
                maxp = find_table(b, font, "maxp"), loca = find_table(b, font, "loca"),
                glyf = find_table(b, font, "glyf");
    if (!(cmap.found && head.found && hhea.found && hmtx.found && maxp.found && loca.found && glyf.found))
        return false;
    // These lengths reach the fields read next: head + 50, hhea + 34 and maxp + 4.
    if (head.length < 54 || hhea.length < 36 || maxp.length < 6 || !character_map_inside(b, cmap))
        return false;
    const uint16_t glyphs = b.u16(maxp.offset + 4);
    const uint16_t metrics = b.u16(hhea.offset + 34);
    if (glyphs == 0 || metrics == 0 || metrics > glyphs)
        return false;
    // Each full metric takes 4 bytes and each remaining glyph 2, so 100 glyphs with 10 metrics
    // need 40 + 180 = 220 bytes.
    if (4 * std::size_t(metrics) + 2 * std::size_t(glyphs - metrics) > hmtx.length)
        return false;
    if (!glyph_locations_inside(b, loca, glyf, glyphs, b.u16(head.offset + 50) != 0))
        return false;

    stbtt_fontinfo info;
    return stbtt_InitFont(&info, data, int(font)) != 0;
}

} // namespace FontCheck
