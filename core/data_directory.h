#pragma once
// Where the application keeps its data files.
#include <functional>
#include <string>
#include <string_view>

// The folder that holds the application bundle (or the executable itself), ending
// in "/"; "" when the executable's path cannot be found. Resolved on the first
// call (at start-up) and kept: a binary replaced while it runs must not send
// later saves elsewhere.
std::string GetExeDirectory();

// The bundle rule on a resolved executable path: the folder holding the first
// "*.app/" component when there is one, else the executable's folder; "" when the
// path has no "/". Example: /Applications/X.app/Contents/MacOS/x -> /Applications/
std::string DataDirectoryForExecutable(std::string_view exe_path);

// The executable's path from the target of the /proc/self/exe link. Once the
// binary is deleted or replaced the kernel appends " (deleted)"; that suffix is
// dropped unless a file by the full name exists.
std::string ExecutablePathFromLink(std::string_view link_target,
                                   const std::function<bool(const std::string&)>& file_exists);
