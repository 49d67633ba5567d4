#include "core/data_directory.h"

#include <cstdlib>

std::string DataDirectoryForExecutable(std::string_view exe_path)
{
    size_t cut = std::string_view::npos;
    const size_t bundle = exe_path.find(".app/");
    if (bundle != std::string_view::npos)
        cut = exe_path.rfind('/', bundle);
    else
        cut = exe_path.rfind('/');
    if (cut == std::string_view::npos)
        return {};
    return std::string(exe_path.substr(0, cut + 1));
}

std::string GetExeDirectory()
{
    // realpath resolves the /proc link to the canonical path of the running binary.
    char* resolved = ::realpath("/proc/self/exe", nullptr);
    if (!resolved)
        return {};
    std::string path(resolved);
    std::free(resolved);
    return DataDirectoryForExecutable(path);
}
