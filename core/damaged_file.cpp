/*
 * Keeps a damaged data file's bytes beside it under a UTC-stamped name that is never reused, found
 * by AtomicFile's free-name search. Callers holding the bytes write a new private file. Callers
 * without them first try a hard link, and otherwise stream the file in 1 MiB pieces into a copy
 * made by create_copy. kept_copies lists existing copies newest first, so keep_copy_once can name
 * an identical one instead of writing another.
 */
#include "core/damaged_file.h"

#include "core/atomic_file.h"

#include <cerrno>
#include <ctime>
#include <algorithm>
#include <functional>
#include <filesystem>
#include <vector>
#include <unistd.h>

namespace DamagedFile {

namespace {

std::string copy_path_now(const std::string& path)
{
    return copy_path(path, static_cast<long long>(std::time(nullptr)));
}

// Streams the file into a new copy; "" (and no copy left) on any failure.
std::string stream_copy(const std::string& path)
{
    const int src = AtomicFile::open_for_reading(path);
    if (src < 0)
        return {};
    std::string name;
    // When create_copy fails after the source opened, ok starts false and the loop is skipped, but
    // src is still closed below.
    const int dst = create_copy(path, name);
    bool ok = dst >= 0;
    std::vector<char> chunk(1u << 20);
    while (ok) {
        const ssize_t n = ::read(src, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = AtomicFile::write_all(dst, std::string_view(chunk.data(), static_cast<size_t>(n)));
    }
    ::close(src);
    // fsync and close run even when the read failed, so the descriptor is closed in every case. A
    // failed copy is then removed, so no partial file stays under a damaged name.
    if (dst >= 0) {
        ok = ::fsync(dst) == 0 && ok;
        ok = ::close(dst) == 0 && ok;
        if (!ok)
            AtomicFile::remove(name);
    }
    return ok ? name : std::string();
}

} // namespace

std::string copy_path(const std::string& path, long long utc_seconds)
{
    return AtomicFile::stamped_path(path, "damaged", utc_seconds);
}

std::string keep_copy(const std::string& path, std::string_view bytes)
{
    return AtomicFile::create_at_free_name(copy_path_now(path), [&](const std::string& name) {
        return AtomicFile::write_new(name, bytes, AtomicFile::Mode::Private);
    });
}

std::vector<std::string> kept_copies(const std::string& path)
{
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().string() + ".damaged-";
    // Spelt as keep_copy spells them.
    const std::string folder_text = path.substr(0, path.size() - file.filename().string().size());
    std::error_code ec;
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    std::vector<std::string> copies;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_error;
        if (name.rfind(prefix, 0) == 0 && it->is_regular_file(type_error))
            copies.push_back(folder_text + name);
    }
    // Names carry their UTC time (a taken one then "-2", "-3", ...).
    std::sort(copies.begin(), copies.end(), std::greater<>());
    return copies;
}

std::string keep_copy_once(const std::string& path, std::string_view bytes)
{
    for (const std::string& copy : kept_copies(path)) {
        std::error_code ec;
        std::string kept;
        // The size test comes first, so a copy of another length is passed over without being
        // read. A copy that cannot be read is skipped after read reports it on standard error.
        if (std::filesystem::file_size(copy, ec) == bytes.size() && !ec && AtomicFile::read(copy, kept) && kept == bytes)
            return copy;
    }
    return keep_copy(path, bytes);
}

std::string link_aside(const std::string& path)
{
    return AtomicFile::create_at_free_name(copy_path_now(path), [&](const std::string& name) {
        return AtomicFile::link(path, name); // refuses a taken name, where rename() would replace it
    });
}

std::string keep_file(const std::string& path)
{
    const std::string linked = link_aside(path);
    // When no second name could be made, for example on a file system without hard links, the
    // bytes are copied instead.
    return linked.empty() ? stream_copy(path) : linked;
}

std::string move_aside(const std::string& path)
{
    const std::string copy = link_aside(path);
    // The original name is removed only once the second name holds the file, so the bytes always
    // keep at least one name.
    if (!copy.empty())
        AtomicFile::remove(path);
    return copy;
}

int create_copy(const std::string& path, std::string& name)
{
    int fd = -1;
    // fd keeps the descriptor from the last candidate tried. If every attempt failed it is -1, and
    // name is then empty.
    name = AtomicFile::create_at_free_name(copy_path_now(path), [&](const std::string& candidate) {
        fd = AtomicFile::create_new(candidate, AtomicFile::Mode::Private);
        return fd >= 0;
    });
    return fd;
}

} // namespace DamagedFile
