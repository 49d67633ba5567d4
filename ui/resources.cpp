/*
 * Reads the resource pack and builds new ones. Load checks the header and reads the entry table
 * into `index` and `path`. GetResource then serves each name from `cache`, or opens the pack
 * again, checks the entry against the file's size and caches the bytes. Before any successful Load
 * the index is empty and every name returns nullptr. BuildResourcePack writes the same layout from
 * entries in memory.
 */
#include "ui/resources.h"

#include "core/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMagic[4] = {'Z', 'E', 'Z', 'I'};
constexpr std::size_t kHeaderSize = 8;
// Smallest table entry: name length byte, an empty name, offset and size.
constexpr std::size_t kMinEntrySize = 1 + 4 + 4;

// Little-endian: the bytes 01 02 00 00 give 0x201 (513).
uint32_t read_u32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes the lowest byte first, the order read_u32 reads back.
void append_u32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

// A data file opened for reading (regular files only, never blocking on a FIFO),
// closed when it goes out of scope.
class PackFile {
public:
    explicit PackFile(const std::string& path) : fd_(AtomicFile::open_for_reading(path)) {}
    ~PackFile()
    {
        // Only a descriptor that was opened is closed, and copying is deleted, so it is closed
        // exactly once.
        if (fd_ >= 0)
            ::close(fd_);
    }
    PackFile(const PackFile&) = delete;
    PackFile& operator=(const PackFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // Size of the file; -1 on failure.
    int64_t size() const
    {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
    }
    // Reads exactly `count` bytes at `offset`.
    bool read_at(uint64_t offset, void* out, std::size_t count) const
    {
        auto* p = static_cast<char*>(out);
        while (count > 0) {
            // pread may return fewer bytes than asked, so the loop goes on from where it stopped.
            // EINTR retries, and 0 (end of file) fails, so a cut-short file returns false instead
            // of looping.
            const ssize_t n = ::pread(fd_, p, count, off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            offset += uint64_t(n);
            count -= std::size_t(n);
        }
        return true;
    }

private:
    int fd_;
};

} // namespace

ResourceManager& ResourceManager::Get()
{
    // Created on the first call and shared by every caller after it.
    static ResourceManager instance;
    return instance;
}

bool ResourceManager::Load(const std::string& pack_path)
{
    const PackFile in(pack_path);
    if (!in.is_open())
        return false;
    const int64_t file_size = in.size();
    if (file_size < int64_t(kHeaderSize))
        return false;

    unsigned char header[kHeaderSize];
    if (!in.read_at(0, header, kHeaderSize) || std::memcmp(header, kMagic, 4) != 0)
        return false;
    // Example: a 35-byte file leaves 27 bytes after the header, so any count above 3 is refused
    // before the loop runs.
    const uint32_t count = read_u32(header + 4);
    // A damaged count cannot make us read (or allocate) past the file: every
    // entry takes at least kMinEntrySize bytes of it.
    if (uint64_t(count) * kMinEntrySize > uint64_t(file_size) - kHeaderSize)
        return false;

    std::map<std::string, std::pair<uint32_t, uint32_t>> table;
    std::string name;
    uint64_t at = kHeaderSize;
    // Entries are read one after another from `at`. A name or an offset/size field that runs past
    // the end fails the whole load, leaving index and path unchanged.
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char len = 0;
        if (!in.read_at(at, &len, 1))
            return false;
        name.resize(len);
        unsigned char pos_size[8];
        if (!in.read_at(at + 1, name.data(), len) || !in.read_at(at + 1 + len, pos_size, 8))
            return false;
        at += 1 + len + 8;
        table[name] = {read_u32(pos_size), read_u32(pos_size + 4)}; // a repeated name keeps the later entry
    }

    // Only a complete table replaces the index. The cache is not cleared, so a name already read
    // is still served from the bytes read before.
    index = std::move(table);
    path = pack_path;
    return true;
}

const unsigned char* ResourceManager::GetResource(const std::string& name, std::size_t& size)
{
    if (auto cached = cache.find(name); cached != cache.end()) {
        size = cached->second.size();
        return cached->second.data();
    }
    auto entry = index.find(name);
    if (entry == index.end())
        return nullptr;
    const auto [offset, length] = entry->second;

    // The pack is reopened for each uncached resource, from the path of the last successful Load.
    const PackFile in(path);
    if (!in.is_open())
        return nullptr;
    // Check the entry against the file before allocating for it.
    const int64_t file_size = in.size();
    // The sum is taken in 64 bits so it cannot wrap. Offset 0xFFFFFFF0 with length 0x20 gives
    // 0x100000010, past any 32-bit file, and is refused.
    if (file_size < 0 || uint64_t(offset) + length > uint64_t(file_size))
        return nullptr;

    std::vector<unsigned char> bytes;
    bytes.reserve(length > 0 ? length : 1); // data() is never null, even for an empty resource
    bytes.resize(length);
    if (!in.read_at(offset, bytes.data(), length))
        return nullptr;

    // The name is not cached here, so emplace inserts. std::map nodes do not move, which keeps the
    // returned pointer valid as later resources are added.
    auto& stored = cache.emplace(name, std::move(bytes)).first->second;
    size = stored.size();
    return stored.data();
}

bool BuildResourcePack(const std::vector<ResourcePackEntry>& entries, std::string& out)
{
    // Summed in 64 bits so the 32-bit check below sees the true total.
    uint64_t table_size = 0;
    uint64_t data_size = 0;
    for (const auto& e : entries) {
        if (e.name.empty() || e.name.size() > 255)
            return false;
        table_size += kMinEntrySize + e.name.size();
        data_size += e.data.size();
    }
    if (entries.size() > std::numeric_limits<uint32_t>::max() ||
        kHeaderSize + table_size + data_size > std::numeric_limits<uint32_t>::max())
        return false;

    out.clear();
    out.reserve(std::size_t(kHeaderSize + table_size + data_size));
    out.append(kMagic, 4);
    append_u32(out, uint32_t(entries.size()));
    // Data starts right after the table. Example: entries "a" with 3 bytes and "bc" with 5 give a
    // table of 10 + 11 = 21 bytes, offsets 29 and 32, and a pack of 37 bytes. The check above
    // keeps every offset within 32 bits.
    uint32_t offset = uint32_t(kHeaderSize + table_size);
    for (const auto& e : entries) {
        out.push_back(char(e.name.size()));
        out.append(e.name);
        append_u32(out, offset);
        append_u32(out, uint32_t(e.data.size()));
        offset += uint32_t(e.data.size());
    }
    for (const auto& e : entries)
        out.append(reinterpret_cast<const char*>(e.data.data()), e.data.size());
    return true;
}
