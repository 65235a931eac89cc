// POSIX side of the platform interface.
#include "tool/platform.hpp"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <limits>

// off_t must hold any offset; a 32-bit host needs _FILE_OFFSET_BITS=64, which
// the build sets.
static_assert(sizeof(off_t) >= sizeof(std::int64_t), "64-bit off_t required");

namespace platform {

std::FILE* open_for_update(const path_string& path) {
    return std::fopen(path.c_str(), "r+b");
}

bool seek(std::FILE* stream, std::int64_t offset) {
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool is_regular_file(std::FILE* stream) {
    struct stat status {};
    return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

bool file_length(std::FILE* stream, std::int64_t& length) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return false;
    }
    length = static_cast<std::int64_t>(status.st_size);
    return true;
}

bool set_file_length(std::FILE* stream, std::int64_t length) {
    return ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
}

} // namespace platform
