/*
 * Reads and rewrites a log of length-prefixed records in fixed-size chunks, so memory stays
 * bounded whatever the file's size. walk finds where the readable part ends and the spans of the
 * newest records, which read_texts then loads. copy_readable_part copies the readable bytes into a
 * temporary file, and keep_damaged_log swaps that file in after linking the damaged log aside.
 * Both check device and inode, so a file renamed since the walk is left alone.
 * split_off_older_part splits a log at a byte offset using a hard link, a rewrite and a truncate.
 */
#include "strategy/run_log_file.h"

#include "core/atomic_file.h"
#include "core/damaged_file.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace RunLogFile {

namespace {

// One mebibyte per read, so a walk or a copy never holds more of the file than this.
constexpr size_t kChunkBytes = 1u << 20;

// Closes a descriptor on every path out.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Reads up to `size` bytes at `offset`, retrying short reads; the count read.
size_t read_at(int fd, char* out, size_t size, uint64_t offset)
{
    size_t done = 0;
    while (done < size) {
        // pread leaves the descriptor's offset alone, so reads at any offset need no seek and do
        // not affect each other.
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means end of file and a negative count other than EINTR means an error; either one
        // ends the loop with what was read so far.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

uint32_t u32_at(const char* p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

} // namespace

Walk walk(const std::string& path, size_t keep, uint32_t max_record, uint64_t up_to, std::stop_token stop)
{
    Walk w;
    AtomicFile::Opened opened = AtomicFile::open_to_read(path);
    Fd file(opened.fd);
    // The reason is set before the descriptor check, so it survives the early return below, where
    // opened stays false.
    if (opened.outcome.unreadable())
        w.unreadable = opened.outcome.reason;
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0)
        return w;
    w.opened = true;
    w.device = static_cast<uint64_t>(st.st_dev);
    w.inode = static_cast<uint64_t>(st.st_ino);
    // Bytes appended after up_to are never seen, even if the file has grown.
    w.size = std::min(static_cast<uint64_t>(st.st_size), up_to);
    std::vector<char> chunk(kChunkBytes);
    uint64_t chunk_at = 0;
    size_t chunk_len = 0;
    uint64_t at = 0;
    // A whole length field must remain. For example, size 10 with at 8 leaves 2 bytes, so the loop
    // ends with readable_end 8.
    while (w.size - at >= 4) {
        // Only length fields are read from the chunk and record bodies are skipped by offset. A
        // refill starts at the next field, so a field cut by the chunk's end is read again whole.
        if (at < chunk_at || at + 4 > chunk_at + chunk_len) {
            if (stop.stop_requested()) { // checked once per chunk
                w.stopped = true;
                break;
            }
            chunk_at = at;
            chunk_len = read_at(file.fd, chunk.data(), chunk.size(), at);
            // Fewer than 4 bytes means the file shrank or a read failed, and the walk ends at the
            // last whole record.
            if (chunk_len < 4)
                break;
        }
        const uint32_t n = u32_at(chunk.data() + (at - chunk_at));
        // The second test catches a record cut by the end. At 0 with size 10 and n 8, the record
        // needs 12 bytes, so the walk stops with no records. The subtraction cannot wrap because
        // the loop keeps w.size - at >= 4.
        if (n > max_record || n > w.size - at - 4)
            break;
        if (keep > 0) {
            // This is a sliding window: once keep spans are held, each new span drops the oldest.
            if (w.newest.size() == keep)
                w.newest.pop_front();
            w.newest.push_back({at, n});
        }
        ++w.records;
        // The 64-bit sum cannot wrap even for a record near the u32 limit.
        at += 4 + uint64_t{n};
    }
    w.readable_end = at;
    return w;
}

std::vector<std::string> read_texts(const std::string& path, const std::deque<Span>& spans, size_t max_bytes)
{
    // Every span gets a slot, so a failed open still returns spans.size() empty texts.
    std::vector<std::string> texts(spans.size());
    if (spans.empty())
        return texts;
    Fd file(AtomicFile::open_for_reading(path));
    if (file.fd < 0)
        return texts;
    for (size_t i = 0; i < spans.size(); ++i) {
        std::string& text = texts[i];
        // The first resize caps the buffer at max_bytes. The second shrinks it to what was
        // actually read, so a file cut since the walk gives a short or empty text.
        text.resize(std::min<size_t>(spans[i].length, max_bytes));
        // The span's offset points at the length field, and +4 skips it.
        text.resize(read_at(file.fd, text.data(), text.size(), spans[i].offset + 4));
    }
    return texts;
}

std::string older_part_path(const std::string& path, long long utc_seconds)
{
    return AtomicFile::stamped_path(path, "older", utc_seconds);
}

ReadablePart::~ReadablePart()
{
    // fd_ is -1 after keep_damaged_log has committed the file or after a move, so only an unused
    // copy reaches this call.
    if (fd_ >= 0)
        AtomicFile::commit_temp(fd_, path_, false); // removes the temporary file
}

// The moved-from part keeps fd_ -1, so its destructor does nothing and the temporary file has a
// single owner.
ReadablePart::ReadablePart(ReadablePart&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_)
{
}

namespace {

bool same_file(const struct stat& st, uint64_t device, uint64_t inode)
{
    return static_cast<uint64_t>(st.st_dev) == device && static_cast<uint64_t>(st.st_ino) == inode;
}

} // namespace

ReadablePart copy_readable_part(const std::string& path, const Walk& walk, uint64_t from, std::stop_token stop)
{
    ReadablePart part;
    Fd src(AtomicFile::open_for_reading(path));
    struct stat st {};
    // Device and inode must match the walk, so the bytes come from the file that was measured.
    // Also, a from past readable_end would make the copy length wrap.
    if (src.fd < 0 || ::fstat(src.fd, &st) != 0 || !same_file(st, walk.device, walk.inode) ||
        from > walk.readable_end)
        return part;
    const int fd = AtomicFile::create_temp(path, AtomicFile::Mode::Private);
    if (fd < 0)
        return part;
    part.path_ = path;
    part.fd_ = fd;
    part.device_ = walk.device;
    part.inode_ = walk.inode;
    // The buffer is no bigger than what is copied, so a small tail does not allocate a full chunk.
    // When from equals readable_end, the buffer is empty and an empty part is returned as copied.
    std::vector<char> chunk(std::min<uint64_t>(kChunkBytes, walk.readable_end - from));
    for (uint64_t at = from; at < walk.readable_end;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), walk.readable_end - at));
        // A short read means the file changed during the copy. A stop or any failure discards the
        // whole part rather than leaving a partial copy.
        if (stop.stop_requested() || read_at(src.fd, chunk.data(), want, at) != want ||
            !AtomicFile::write_all(fd, std::string_view(chunk.data(), want)))
            return ReadablePart(); // `part` removes its temporary file
        at += want;
    }
    return part;
}

std::string keep_damaged_log(const std::string& path, ReadablePart& part)
{
    struct stat st {};
    // Each of these cases leaves the log as it was: nothing was copied, the part was made for
    // another path, or the file at path is no longer the one copied from.
    if (!part.copied() || part.path_ != path || ::stat(path.c_str(), &st) != 0 ||
        !same_file(st, part.device_, part.inode_))
        return {};
    // 1. A second name for the whole damaged log; 2. the readable part replaces the
    // log. A crash between them leaves the log under both names, never a loss.
    const std::string kept = DamagedFile::link_aside(path);
    if (kept.empty())
        return {};
    // The exchange hands fd_ to the commit, so the destructor neither commits nor removes it
    // again, whether or not the commit succeeds.
    if (!AtomicFile::commit_temp(std::exchange(part.fd_, -1), path)) {
        AtomicFile::remove(kept); // the log itself still holds everything
        return {};
    }
    return kept;
}

std::string split_off_older_part(const std::string& path, uint64_t split)
{
    // A split at 0 would put nothing in the older part.
    if (split == 0)
        return {};
    Fd src(AtomicFile::open_for_reading(path));
    struct stat st {};
    if (src.fd < 0 || ::fstat(src.fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < split)
        return {};
    // The whole newer part is held in memory, unlike the chunked walk.
    std::string newer(static_cast<size_t>(st.st_size - static_cast<off_t>(split)), '\0');
    if (read_at(src.fd, newer.data(), newer.size(), split) != newer.size())
        return {};
    // 1. A second name for the whole file; 2. the newer part replaces the log;
    // 3. the second name loses the newer part. A crash leaves duplicates, never a loss.
    const std::string base = older_part_path(path, static_cast<long long>(std::time(nullptr)));
    // A hard link makes a second name without copying any bytes. A candidate that is already taken
    // is skipped.
    const std::string name = AtomicFile::create_at_free_name(base, [&](const std::string& candidate) {
        return AtomicFile::link(path, candidate);
    });
    if (name.empty())
        return {};
    // Writing path puts a new file there, while the link still names the old inode with every
    // byte.
    if (!AtomicFile::write(path, newer, AtomicFile::Mode::Private)) {
        AtomicFile::remove(name); // the log itself still holds everything
        return {};
    }
    ::truncate(name.c_str(), static_cast<off_t>(split)); // failing leaves duplicates only
    return name;
}

} // namespace RunLogFile
