#include "core/damaged_file.h"

#include "core/atomic_file.h"

#include <ctime>
#include <unistd.h>

namespace DamagedFile {

namespace {

std::string copy_path_now(const std::string& path)
{
    return copy_path(path, static_cast<long long>(std::time(nullptr)));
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

std::string move_aside(const std::string& path)
{
    const std::string copy = AtomicFile::create_at_free_name(copy_path_now(path), [&](const std::string& name) {
        return ::link(path.c_str(), name.c_str()) == 0; // refuses a taken name, where rename() would replace it
    });
    if (!copy.empty())
        ::unlink(path.c_str());
    return copy;
}

int create_copy(const std::string& path, std::string& name)
{
    int fd = -1;
    name = AtomicFile::create_at_free_name(copy_path_now(path), [&](const std::string& candidate) {
        fd = AtomicFile::create_new(candidate, AtomicFile::Mode::Private);
        return fd >= 0;
    });
    return fd;
}

} // namespace DamagedFile
