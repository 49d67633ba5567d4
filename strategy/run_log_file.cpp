#include "strategy/run_log_file.h"

#include "core/atomic_file.h"
#include "core/damaged_file.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace RunLogFile {

namespace {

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
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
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
    Fd file(AtomicFile::open_for_reading(path));
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0)
        return w;
    w.opened = true;
    w.size = std::min(static_cast<uint64_t>(st.st_size), up_to);
    std::vector<char> chunk(kChunkBytes);
    uint64_t chunk_at = 0;
    size_t chunk_len = 0;
    uint64_t at = 0;
    while (w.size - at >= 4) {
        if (at < chunk_at || at + 4 > chunk_at + chunk_len) {
            if (stop.stop_requested()) { // checked once per chunk
                w.stopped = true;
                break;
            }
            chunk_at = at;
            chunk_len = read_at(file.fd, chunk.data(), chunk.size(), at);
            if (chunk_len < 4)
                break;
        }
        const uint32_t n = u32_at(chunk.data() + (at - chunk_at));
        if (n > max_record || n > w.size - at - 4)
            break;
        if (keep > 0) {
            if (w.newest.size() == keep)
                w.newest.pop_front();
            w.newest.push_back({at, n});
        }
        ++w.records;
        at += 4 + uint64_t{n};
    }
    w.readable_end = at;
    return w;
}

std::vector<std::string> read_texts(const std::string& path, const std::deque<Span>& spans, size_t max_bytes)
{
    std::vector<std::string> texts(spans.size());
    Fd file(AtomicFile::open_for_reading(path));
    if (file.fd < 0)
        return texts;
    for (size_t i = 0; i < spans.size(); ++i) {
        std::string& text = texts[i];
        text.resize(std::min<size_t>(spans[i].length, max_bytes));
        text.resize(read_at(file.fd, text.data(), text.size(), spans[i].offset + 4));
    }
    return texts;
}

std::string older_part_path(const std::string& path, long long utc_seconds)
{
    return AtomicFile::stamped_path(path, "older", utc_seconds);
}

std::string cut_damaged_end(const std::string& path, uint64_t from)
{
    Fd src(AtomicFile::open_for_reading(path));
    struct stat st {};
    if (src.fd < 0 || ::fstat(src.fd, &st) != 0 || static_cast<uint64_t>(st.st_size) <= from)
        return {};
    std::string name;
    Fd dst(DamagedFile::create_copy(path, name));
    if (dst.fd < 0)
        return {};
    std::vector<char> chunk(kChunkBytes);
    bool ok = true;
    for (uint64_t at = from; ok && at < static_cast<uint64_t>(st.st_size);) {
        const size_t n = read_at(src.fd, chunk.data(), chunk.size(), at);
        ok = n > 0 && AtomicFile::write_all(dst.fd, std::string_view(chunk.data(), n));
        at += n;
    }
    ok = ok && ::fsync(dst.fd) == 0;
    // Only once the bytes are safe beside it is the log cut back.
    if (!ok || ::truncate(path.c_str(), static_cast<off_t>(from)) != 0) {
        ::unlink(name.c_str());
        return {};
    }
    return name;
}

std::string split_off_older_part(const std::string& path, uint64_t split)
{
    if (split == 0)
        return {};
    Fd src(AtomicFile::open_for_reading(path));
    struct stat st {};
    if (src.fd < 0 || ::fstat(src.fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < split)
        return {};
    std::string newer(static_cast<size_t>(st.st_size - static_cast<off_t>(split)), '\0');
    if (read_at(src.fd, newer.data(), newer.size(), split) != newer.size())
        return {};
    // 1. A second name for the whole file; 2. the newer part replaces the log;
    // 3. the second name loses the newer part. A crash leaves duplicates, never a loss.
    const std::string base = older_part_path(path, static_cast<long long>(std::time(nullptr)));
    const std::string name = AtomicFile::create_at_free_name(base, [&](const std::string& candidate) {
        return ::link(path.c_str(), candidate.c_str()) == 0;
    });
    if (name.empty())
        return {};
    if (!AtomicFile::write(path, newer, AtomicFile::Mode::Private)) {
        ::unlink(name.c_str()); // the log itself still holds everything
        return {};
    }
    ::truncate(name.c_str(), static_cast<off_t>(split)); // failing leaves duplicates only
    return name;
}

} // namespace RunLogFile
