// What every part of the platform shares: the type of a file name, the path
// separator, and a name as the bytes that standard output is given.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace platform {

#ifdef _WIN32
using path_char = wchar_t; // paths come from the wide command line
inline constexpr path_char kPathSeparator = L'\\';
#define PLATFORM_PATH_LITERAL(text) L##text
#else
using path_char = char;
inline constexpr path_char kPathSeparator = '/';
#define PLATFORM_PATH_LITERAL(text) text
#endif

using path_string = std::basic_string<path_char>;

// A path as bytes for standard output: as given on POSIX, where a name is
// any bytes; in UTF-8 on Windows.
std::string output_text(const path_string& path);

// Each of `paths` so, in order: the words of a command line as a program
// reads its options in them.
inline std::vector<std::string> output_texts(
    const std::vector<path_string>& paths) {
    std::vector<std::string> texts(paths.size());
    std::transform(paths.begin(), paths.end(), texts.begin(),
                   [](const path_string& path) { return output_text(path); });
    return texts;
}

} // namespace platform
