// POSIX side of path.hpp: a name is any bytes, and goes out as it is.
#include "platform/path.hpp"

namespace platform {

std::string output_text(const path_string& path) {
    return path;
}

} // namespace platform
