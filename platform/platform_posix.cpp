// POSIX side of the platform interface.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string_view>

// off_t must hold any offset; a 32-bit host needs _FILE_OFFSET_BITS=64, which
// the build sets.
static_assert(sizeof(off_t) >= sizeof(std::int64_t), "64-bit off_t required");

namespace platform {
namespace {

// Folders on the way are only searched, which needs no read access.
#ifdef O_PATH
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

void close_keeping_errno(int descriptor) {
    const int saved = errno;
    close(descriptor);
    errno = saved;
}

// Opens `path` one name at a time, each relative to the folder before it, so
// that no call sees more than one name: the system then resolves "..",
// symbolic links and permissions exactly as it would for the whole path.
int open_by_parts(std::string_view path, int flags) {
    int folder = AT_FDCWD;
    if (!path.empty() && path.front() == '/') {
        folder = open("/", FOLDER_FLAGS);
        if (folder < 0) {
            return -1;
        }
    }
    for (;;) {
        while (!path.empty() && path.front() == '/') {
            path.remove_prefix(1);
        }
        const std::size_t end = path.find('/');
        const std::string name(
            end == std::string_view::npos ? path : path.substr(0, end));
        const bool last =
            path.find_first_not_of('/', name.size()) == std::string_view::npos;
        // Nothing left (the path "/" itself) names the folder reached.
        const int opened = openat(folder, name.empty() ? "." : name.c_str(),
                                  last ? flags : FOLDER_FLAGS);
        if (folder != AT_FDCWD) {
            close_keeping_errno(folder);
        }
        if (last || opened < 0) {
            return opened;
        }
        folder = opened;
        path.remove_prefix(name.size());
    }
}

// open(2), also for paths longer than the system takes in one call.
int open_descriptor(const path_string& path, int flags) {
    flags |= O_CLOEXEC | O_NOCTTY;
    const int descriptor = open(path.c_str(), flags);
    if (descriptor >= 0 || errno != ENAMETOOLONG) {
        return descriptor;
    }
    return open_by_parts(path, flags);
}

std::FILE* stream_on(int descriptor, const char* mode) {
    std::FILE* stream = fdopen(descriptor, mode);
    if (stream == nullptr) {
        close_keeping_errno(descriptor);
    }
    return stream;
}

} // namespace

std::string output_text(const path_string& path) {
    return path;
}

void survive_write_failures() {
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

std::FILE* open_for_update(const path_string& path) {
    const int descriptor = open_descriptor(path, O_RDWR);
    return descriptor < 0 ? nullptr : stream_on(descriptor, "r+b");
}

std::FILE* open_for_reading(const path_string& path, OpenFailure& failure) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int descriptor = open_descriptor(path, O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) {
        failure = errno == ENOENT || errno == ENOTDIR
                      ? OpenFailure::missing
                      : OpenFailure::cannot_open;
        return nullptr;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        failure = OpenFailure::not_regular;
        return nullptr;
    }
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(descriptor);
        failure = OpenFailure::cannot_open;
        return nullptr;
    }
    std::FILE* stream = stream_on(descriptor, "rb");
    failure = stream == nullptr ? OpenFailure::cannot_open : OpenFailure::none;
    return stream;
}

bool seek(std::FILE* stream, std::int64_t offset) {
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool skip_buffered(std::FILE* stream, std::int64_t count) {
#ifdef __GLIBC__
    // glibc's getc_unlocked is an inline function of these public fields:
    // while the buffer holds bytes, it returns *_IO_read_ptr++. A stream
    // that writes holds none for reading.
    if (count < 0 || count > stream->_IO_read_end - stream->_IO_read_ptr) {
        return false;
    }
    stream->_IO_read_ptr += count;
    return true;
#else
    static_cast<void>(stream);
    static_cast<void>(count);
    return false;
#endif
}

bool read_fell_short(std::FILE* stream) {
#ifdef __GLIBC__
    return feof_unlocked(stream) != 0 || ferror_unlocked(stream) != 0;
#else
    return std::feof(stream) != 0 || std::ferror(stream) != 0;
#endif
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
