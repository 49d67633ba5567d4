/*
 * Works out the data folder once, from the running executable's /proc/self/exe link. A "
 * (deleted)" suffix is stripped when no file has the full name, the path is canonicalised when it
 * still exists, and the bundle rule picks the folder.
 */
#include "core/data_directory.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

bool file_exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string resolve_data_directory()
{
    char link[PATH_MAX];
    // readlink writes no terminator, so n alone bounds the text; a result of n <= 0 gives an empty
    // folder.
    const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
    if (n <= 0)
        return {};
    std::string exe = ExecutablePathFromLink(std::string_view(link, static_cast<size_t>(n)), file_exists);
    // The link is already absolute; resolving it again keeps the bundle rule on the
    // canonical path when it still exists.
    if (char* resolved = ::realpath(exe.c_str(), nullptr)) {
        exe = resolved;
        std::free(resolved);
    }
    return DataDirectoryForExecutable(exe);
}

} // namespace

std::string DataDirectoryForExecutable(std::string_view exe_path)
{
    size_t cut = std::string_view::npos;
    // For /Apps/X.app/Contents/MacOS/x, ".app/" is found and rfind from there reaches the slash
    // before X, giving /Apps/.
    const size_t bundle = exe_path.find(".app/");
    if (bundle != std::string_view::npos)
        cut = exe_path.rfind('/', bundle);
    else
        cut = exe_path.rfind('/');
    if (cut == std::string_view::npos)
        return {};
    return std::string(exe_path.substr(0, cut + 1));
}

std::string ExecutablePathFromLink(std::string_view link_target,
                                   const std::function<bool(const std::string&)>& file_exists)
{
    std::string path(link_target);
    // The size test leaves a path that is only " (deleted)" as it is.
    if (path.size() > kDeletedSuffix.size() && path.ends_with(kDeletedSuffix) && !file_exists(path))
        path.resize(path.size() - kDeletedSuffix.size());
    return path;
}

std::string GetExeDirectory()
{
    static const std::string directory = resolve_data_directory();
    return directory;
}
