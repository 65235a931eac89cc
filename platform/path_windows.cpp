// Windows side of path.hpp: names go out in UTF-8.
#include "platform/path.hpp"

#include <windows.h>

namespace platform {

std::string output_text(const path_string& path) {
    // WideCharToMultiByte fails on a length of 0, so an empty path is answered first.
    if (path.empty()) {
        return {};
    }
    const int wide_length = static_cast<int>(path.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), wide_length,
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), wide_length, text.data(), size,
                        nullptr, nullptr);
    return text;
}

} // namespace platform
