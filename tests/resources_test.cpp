// ctest-libs: ui
// ctest-labels: asan
#include "ui/resources.h"
#include "ui/textures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Copies a string's characters into a byte vector.
std::vector<unsigned char> bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

// Builds a pack in memory and fails the current test if the builder refuses the entries.
std::string pack_of(const std::vector<ResourcePackEntry>& entries)
{
    std::string out;
    EXPECT_TRUE(BuildResourcePack(entries, out));
    return out;
}

// Writes v little-endian, low byte first: 0x01020304 becomes bytes 04 03 02 01.
void put_u32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}

// A pack written by hand: magic, count, then (name, offset, size) entries, then `data`.
std::string raw_pack(uint32_t count, const std::vector<std::tuple<std::string, uint32_t, uint32_t>>& table,
                     const std::string& data = "")
{
    // count is written separately from table.size(), so a test can declare more or fewer entries
    // than it supplies. Each name length takes one byte.
    std::string s = "ZEZI";
    put_u32(s, count);
    for (const auto& [name, offset, size] : table) {
        s.push_back(char(name.size()));
        s += name;
        put_u32(s, offset);
        put_u32(s, size);
    }
    // data follows the table directly, so offsets are counted from the start of the file.
    return s + data;
}

std::string resource_text(ResourceManager& rm, const std::string& name)
{
    std::size_t size = 0;
    const unsigned char* p = rm.GetResource(name, size);
    return p ? std::string(reinterpret_cast<const char*>(p), size) : "<none>";
}

TEST(ResourcePack, PackedEntriesReadBackByName)
{
    TempDir dir;
    // 255 is the longest name a one-byte length can hold.
    const std::string long_name(255, 'n');
    std::vector<unsigned char> binary(1000);
    // Values wrap modulo 256, e.g. i = 40 gives 280, stored as 24, so every byte value occurs.
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<unsigned char>(i * 7);
    dir.write("r.dat", pack_of({{"logo.png", bytes("PNGDATA")},
                                {"font.ttf", binary},
                                {long_name, bytes("long")},
                                {"empty.bin", {}}}));

    ResourceManager rm;
    ASSERT_TRUE(rm.Load(dir.file("r.dat")));
    EXPECT_EQ(rm.path, dir.file("r.dat"));
    EXPECT_EQ(rm.index.size(), 4u);
    EXPECT_EQ(resource_text(rm, "logo.png"), "PNGDATA");
    EXPECT_EQ(resource_text(rm, long_name), "long");
    std::size_t size = 0;
    const unsigned char* font = rm.GetResource("font.ttf", size);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(font, font + size), binary);
    // An empty resource is there (not "none"), with size 0.
    size = 99;
    EXPECT_NE(rm.GetResource("empty.bin", size), nullptr);
    EXPECT_EQ(size, 0u);
    // Unknown names give none and leave the size alone.
    size = 42;
    EXPECT_EQ(rm.GetResource("missing.png", size), nullptr);
    EXPECT_EQ(size, 42u);
}

TEST(ResourcePack, BuilderRejectsNamesTheFormatCannotHold)
{
    std::string out;
    // 256 characters do not fit the one-byte name length, and an empty name is refused as well.
    EXPECT_FALSE(BuildResourcePack({{std::string(256, 'x'), bytes("a")}}, out));
    EXPECT_FALSE(BuildResourcePack({{"", bytes("a")}}, out));
    // An empty list still builds. It yields exactly the 4-byte magic plus a zero count.
    EXPECT_TRUE(BuildResourcePack({}, out));
    EXPECT_EQ(out, raw_pack(0, {}));
}

TEST(ResourcePack, EmptyPackLoadsAndFindsNothing)
{
    TempDir dir;
    dir.write("r.dat", raw_pack(0, {}));
    ResourceManager rm;
    ASSERT_TRUE(rm.Load(dir.file("r.dat")));
    EXPECT_TRUE(rm.index.empty());
    EXPECT_EQ(resource_text(rm, "logo.png"), "<none>");
}

// With a repeated name, the later table entry replaces the earlier one in the index.
TEST(ResourcePack, RepeatedNameKeepsTheLaterEntry)
{
    TempDir dir;
    dir.write("r.dat", pack_of({{"a.png", bytes("first")}, {"a.png", bytes("second")}}));
    ResourceManager rm;
    ASSERT_TRUE(rm.Load(dir.file("r.dat")));
    EXPECT_EQ(resource_text(rm, "a.png"), "second");
}

// Files that must not load; a manager that loaded a good pack before keeps it.
TEST(ResourcePack, DamagedFilesAreRefusedAndLeaveTheManagerAsItWas)
{
    TempDir dir;
    dir.write("good.dat", pack_of({{"a.png", bytes("AAA")}}));
    std::string bad_magic = pack_of({{"a.png", bytes("x")}});
    // Byte 3 is the last magic character.
    bad_magic[3] = 'X';
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"wrong magic", bad_magic},
        {"shorter than a header", "ZEZ"},
        {"huge count, tiny file", raw_pack(0xFFFFFFFFu, {{"a.png", 0, 1}})},
        {"count beyond the table", raw_pack(3, {{"a.png", 0, 1}, {"b.png", 0, 1}})},
        {"name running past the end", raw_pack(1, {}) + std::string(1, char(200)) + "abc" + std::string(5, '\0')},
    };
    // Each bad file is loaded into a manager that already holds the good pack. A refused Load must
    // leave its path, index and readable contents unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("bad.dat", c.content);
        ResourceManager rm;
        ASSERT_TRUE(rm.Load(dir.file("good.dat")));
        EXPECT_FALSE(rm.Load(dir.file("bad.dat")));
        EXPECT_EQ(rm.path, dir.file("good.dat"));
        EXPECT_EQ(rm.index.size(), 1u);
        EXPECT_EQ(resource_text(rm, "a.png"), "AAA");
    }
    ResourceManager fresh;
    EXPECT_FALSE(fresh.Load(dir.file("no_such_file.dat")));
    EXPECT_EQ(resource_text(fresh, "a.png"), "<none>");

    // Not a regular file: refused at once (opening a FIFO would wait for a writer).
    ASSERT_EQ(::mkfifo(dir.file("fifo.dat").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fresh.Load(dir.file("fifo.dat")));
    // A directory path is refused as well as a FIFO. The stderr check looks only for the FIFO
    // message.
    EXPECT_FALSE(fresh.Load(dir.path().string()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be read (a FIFO is in its place)"), std::string::npos);
}

// The pack is replaced by a FIFO after its table was read: resources are refused, not waited for.
TEST(ResourcePack, EntryOfAPackThatBecameAFifoIsNone)
{
    // GetResource reads from the file on request, so after the swap it meets the FIFO. It must
    // return none rather than block waiting for a writer. Its stderr output is captured and
    // discarded.
    TempDir dir;
    dir.write("res.dat", pack_of({{"a.png", bytes("AAA")}}));
    ResourceManager rm;
    ASSERT_TRUE(rm.Load(dir.file("res.dat")));
    std::filesystem::remove(dir.file("res.dat"));
    ASSERT_EQ(::mkfifo(dir.file("res.dat").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(resource_text(rm, "a.png"), "<none>");
    testing::internal::GetCapturedStderr();
}

TEST(ResourcePack, EntryReachingPastTheEndYieldsNoneAndIsNotCached)
{
    TempDir dir;
    // This copy is built only to measure the header and table, with the same names and count as
    // the real pack. 8 + 11 + 13 + 13 = 45 bytes, so "DATA" lies at 45..48.
    const std::string header_and_table = raw_pack(3, {{"ok", 0, 0}, {"long", 0, 0}, {"wrap", 0, 0}});
    const uint32_t data_at = uint32_t(header_and_table.size());
    // "wrap" gives 0xFFFFFFF0 + 0x20 = 0x100000010, which wraps to 0x10 in 32 bits and would look
    // in range if added at that width.
    dir.write("r.dat", raw_pack(3,
                                {{"ok", data_at, 4},
                                 {"long", data_at, 5000},            // past the end of the file
                                 {"wrap", 0xFFFFFFF0u, 0x20u}},      // offset + size overflows 32 bits
                                "DATA"));
    ResourceManager rm;
    ASSERT_TRUE(rm.Load(dir.file("r.dat")));
    EXPECT_EQ(resource_text(rm, "ok"), "DATA");
    EXPECT_EQ(resource_text(rm, "long"), "<none>");
    EXPECT_EQ(resource_text(rm, "wrap"), "<none>");
    // Refused entries leave nothing in the cache, keyed by name, so a later request tries the file
    // again.
    EXPECT_EQ(rm.cache.count("long"), 0u);
    EXPECT_EQ(rm.cache.count("wrap"), 0u);
}

TEST(ResourcePack, SecondRequestIsServedFromTheCache)
{
    TempDir dir;
    dir.write("r.dat", pack_of({{"a.png", bytes("AAA")}}));
    ResourceManager rm;
    ASSERT_TRUE(rm.Load(dir.file("r.dat")));
    std::size_t size1 = 0, size2 = 0;
    const unsigned char* first = rm.GetResource("a.png", size1);
    ASSERT_NE(first, nullptr);
    // The archive is gone: a second read would fail, the cache answers.
    std::filesystem::remove(dir.file("r.dat"));
    const unsigned char* second = rm.GetResource("a.png", size2);
    EXPECT_EQ(second, first);
    EXPECT_EQ(size2, size1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second), size2), "AAA");
}

TEST(ResourcePack, FailedReadIsRetriedLater)
{
    TempDir dir;
    const std::string pack = pack_of({{"a.png", bytes("AAA")}});
    dir.write("r.dat", pack);
    ResourceManager rm;
    ASSERT_TRUE(rm.Load(dir.file("r.dat")));
    // With the file gone the read fails, and because failures are not cached, restoring the file
    // makes the next request succeed.
    std::filesystem::remove(dir.file("r.dat"));
    EXPECT_EQ(resource_text(rm, "a.png"), "<none>");
    dir.write("r.dat", pack);
    EXPECT_EQ(resource_text(rm, "a.png"), "AAA");
}

// Callback for stb's PNG writer: appends each chunk to the byte vector passed as context.
void append_to(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

TEST(ImageDecoding, ThreeChannelPngBecomesOpaqueRgba)
{
    // Two RGB pixels in one row with a stride of 6 bytes.
    const unsigned char rgb[2 * 1 * 3] = {255, 0, 0, 10, 20, 30};
    std::vector<unsigned char> png;
    ASSERT_TRUE(stbi_write_png_to_func(append_to, &png, 2, 1, 3, rgb, 2 * 3));

    DecodedImage image;
    ASSERT_TRUE(DecodeImageRGBA(png.data(), png.size(), image));
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 1);
    // Decoding adds an alpha of 255 to each three-channel pixel.
    EXPECT_EQ(image.rgba, (std::vector<unsigned char>{255, 0, 0, 255, 10, 20, 30, 255}));

    // A failed decode, including nullptr with size 0, leaves the output image untouched, so its
    // width stays 0.
    DecodedImage untouched;
    const unsigned char junk[] = "not an image at all";
    EXPECT_FALSE(DecodeImageRGBA(junk, sizeof junk, untouched));
    EXPECT_FALSE(DecodeImageRGBA(nullptr, 0, untouched));
    EXPECT_EQ(untouched.width, 0);
}

// The pack the build puts next to the executable: the font and 28 real icons.
TEST(BuiltResourcePack, HoldsTheFontAndEveryIconDrawn)
{
    const std::string path = std::string(Z_APP_DIR) + "/resources.dat";
    // Without the built pack the test is skipped rather than failed.
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not built (target resource_pack)";
    ResourceManager rm;
    ASSERT_TRUE(rm.Load(path));

    std::size_t size = 0;
    const unsigned char* font = rm.GetResource("JetBrainsMono-Regular.ttf", size);
    ASSERT_NE(font, nullptr);
    EXPECT_GT(size, 100000u);
    // TrueType font files begin with the version bytes 00 01 00 00.
    EXPECT_EQ(std::memcmp(font, "\x00\x01\x00\x00", 4), 0) << "not a TrueType font";

    const char* icons[] = {
        "logo.png", "logo_big.png", "b_portfolio.png", "b_charts.png", "b_feed.png", "b_schema.png",
        "b_prism.png", "b_ai.png", "b_settings.png", "b_globe.png", "b_exit.png", "i_signal.png", "i_wait.png",
        "i_cmd.png", "i_if.png", "i_copy.png", "i_duplicate.png", "i_lock.png", "i_del.png", "i_in.png",
        "i_out.png", "i_settings.png", "i_code.png", "i_var.png", "i_ob_all.png", "i_ob_bid.png",
        "i_ob_ask.png", "loading.png",
    };
    for (const char* name : icons) {
        SCOPED_TRACE(name);
        const unsigned char* png = rm.GetResource(name, size);
        ASSERT_NE(png, nullptr);
        DecodedImage image;
        ASSERT_TRUE(DecodeImageRGBA(png, size, image));
        ASSERT_GE(image.width, 16);
        ASSERT_GE(image.height, 16);
        // A drawing, not a blank or a filled square: some pixels are covered, others clear.
        std::size_t covered = 0;
        // Alpha is every fourth byte starting at index 3. A pixel counts as covered when its alpha
        // is above 128.
        for (std::size_t i = 3; i < image.rgba.size(); i += 4)
            covered += image.rgba[i] > 128;
        // For a 32×32 icon, the bounds mean more than 51 and at most 870 of its 1024 pixels are
        // covered.
        const double share = double(covered) / (image.width * image.height);
        EXPECT_GT(share, 0.05);
        EXPECT_LT(share, 0.85);
    }
    // The spinner is a strip of 34-pixel frames.
    const unsigned char* strip = rm.GetResource("loading.png", size);
    DecodedImage spinner;
    ASSERT_TRUE(DecodeImageRGBA(strip, size, spinner));
    // The strip is one frame high, and its width must be whole frames, at least 8 of them, e.g.
    // 272 pixels.
    EXPECT_EQ(spinner.height, 34);
    EXPECT_EQ(spinner.width % 34, 0);
    EXPECT_GE(spinner.width / 34, 8);
}

} // namespace
