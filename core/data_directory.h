#pragma once
// Where the application keeps its data files.
#include <string>
#include <string_view>

// The folder that holds the application bundle (or the executable itself), ending
// in "/"; "" when the executable's path cannot be found. Computed on every call.
std::string GetExeDirectory();

// The bundle rule on a resolved executable path: the folder holding the first
// "*.app/" component when there is one, else the executable's folder; "" when the
// path has no "/". Example: /Applications/X.app/Contents/MacOS/x -> /Applications/
std::string DataDirectoryForExecutable(std::string_view exe_path);
