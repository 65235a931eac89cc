// POSIX side of the platform interface.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string_view>
#include <utility>

// off_t must hold any offset; a 32-bit host needs _FILE_OFFSET_BITS=64, which
// the build sets.
static_assert(sizeof(off_t) >= sizeof(std::int64_t), "64-bit off_t required");

namespace platform {
namespace {

// Folders on the way are only searched, which needs no read access.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Opens `name` in `folder` (a descriptor, or AT_FDCWD) without following a
// symbolic link there; a link is then followed only when it belongs to the
// runner or to the owner of the file it leads to. The owners are compared on
// the file actually opened, so that a link swapped between the two looks is
// refused, never followed. Sets `foreign` when a link is refused.
Descriptor open_last(int folder, const char* name, int flags, bool& foreign) {
    foreign = false;
    Descriptor opened(openat(folder, name, flags | O_NOFOLLOW));
    if (opened || errno != ELOOP) {
        return opened;
    }
    struct stat link {};
    if (fstatat(folder, name, &link, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    if (!S_ISLNK(link.st_mode)) {
        errno = ELOOP; // replaced by something else meanwhile
        return {};
    }
    Descriptor target(openat(folder, name, flags));
    if (!target) {
        return {};
    }
    struct stat file {};
    if (fstat(target.get(), &file) != 0) {
        return {};
    }
    if (link.st_uid != geteuid() && link.st_uid != file.st_uid) {
        foreign = true;
        errno = EPERM;
        return {};
    }
    return target;
}

// Opens `path` one name at a time, each relative to the folder before it, so
// that no call sees more than one name: the system then resolves "..",
// symbolic links and permissions exactly as it would for the whole path.
Descriptor open_by_parts(std::string_view path, int flags, bool& foreign) {
    Descriptor folder;
    if (!path.empty() && path.front() == '/') {
        folder.reset(open("/", kFolderFlags));
        if (!folder) {
            return {};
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
        const char* const here = name.empty() ? "." : name.c_str();
        const int at = folder ? folder.get() : AT_FDCWD;
        if (last) {
            return open_last(at, here, flags, foreign);
        }
        Descriptor next(openat(at, here, kFolderFlags));
        if (!next) {
            return {};
        }
        folder = std::move(next);
        path.remove_prefix(name.size());
    }
}

// open(2) with the rule for links in the last name (open_last), also for
// paths longer than the system takes in one call.
Descriptor open_descriptor(const path_string& path, int flags, bool& foreign) {
    flags |= O_CLOEXEC | O_NOCTTY;
    Descriptor descriptor = open_last(AT_FDCWD, path.c_str(), flags, foreign);
    if (descriptor || errno != ENAMETOOLONG) {
        return descriptor;
    }
    return open_by_parts(path, flags, foreign);
}

// Whole-file fcntl locks of the kind that belong to the open file
// description where the system has them: they conflict with the classic
// per-process kind and with each other, and are not lost when this process
// closes another descriptor of the file.
#ifdef F_OFD_SETLK
constexpr int kSetRecordLock = F_OFD_SETLK;
constexpr int kGetRecordLock = F_OFD_GETLK;
#else
constexpr int kSetRecordLock = F_SETLK;
constexpr int kGetRecordLock = F_GETLK;
#endif

struct flock whole_file(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // to the end, however far the file grows
    lock.l_pid = 0; // as the open-file-description kind requires
    return lock;
}

// True when a lock call failed because another process holds a lock.
bool held_elsewhere(int error) {
    return error == EWOULDBLOCK || error == EAGAIN || error == EACCES;
}

// A stream over `descriptor`, which it then owns; null, with the descriptor
// closed, when none could be made.
File stream_on(Descriptor descriptor, const char* mode) {
    File stream(fdopen(descriptor.get(), mode));
    if (stream) {
        static_cast<void>(descriptor.release());
    }
    return stream;
}

} // namespace

std::string output_text(const path_string& path) {
    return path;
}

bool write_text(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

bool writes_utf16(std::FILE* /*stream*/) {
    return false;
}

void survive_write_failures() {
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

File open_for_update(const path_string& path) {
    bool foreign = false;
    Descriptor descriptor = open_descriptor(path, O_RDWR, foreign);
    return descriptor ? stream_on(std::move(descriptor), "r+b") : nullptr;
}

File open_for_reading(const path_string& path, OpenFailure& failure) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    bool foreign = false;
    Descriptor descriptor =
        open_descriptor(path, O_RDONLY | O_NONBLOCK, foreign);
    if (!descriptor) {
        failure = foreign ? OpenFailure::foreign_link
                  : errno == ENOENT || errno == ENOTDIR
                      ? OpenFailure::missing
                      : OpenFailure::cannot_open;
        return nullptr;
    }
    struct stat status {};
    if (fstat(descriptor.get(), &status) != 0) {
        failure = OpenFailure::cannot_open; // what it is cannot be told
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        failure = OpenFailure::not_regular;
        return nullptr;
    }
    const int flags = fcntl(descriptor.get(), F_GETFL);
    if (flags < 0 ||
        fcntl(descriptor.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        failure = OpenFailure::cannot_open;
        return nullptr;
    }
    File stream = stream_on(std::move(descriptor), "rb");
    failure = stream ? OpenFailure::none : OpenFailure::cannot_open;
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

FileType file_type(std::FILE* stream) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return FileType::unknown;
    }
    return S_ISREG(status.st_mode) ? FileType::regular : FileType::other;
}

bool file_length(std::FILE* stream, std::int64_t& length) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return false;
    }
    length = static_cast<std::int64_t>(status.st_size);
    return true;
}

bool read_from_file(std::FILE* stream, std::int64_t offset,
                    std::span<std::uint8_t> bytes) {
    const int descriptor = fileno(stream);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            pread(descriptor, bytes.data() + done, bytes.size() - done,
                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

RepairLock::RepairLock(std::FILE* stream) : descriptor_(fileno(stream)) {
    if (flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
        whole_file_lock_ = true;
    } else if (held_elsewhere(errno)) {
        in_use_ = true;
        return;
    }
    struct flock lock = whole_file(F_WRLCK);
    if (fcntl(descriptor_, kSetRecordLock, &lock) == 0) {
        record_lock_ = true;
    } else if (held_elsewhere(errno)) {
        in_use_ = true;
    }
}

RepairLock::~RepairLock() {
    if (record_lock_) {
        struct flock lock = whole_file(F_UNLCK);
        static_cast<void>(fcntl(descriptor_, kSetRecordLock, &lock));
    }
    if (whole_file_lock_) {
        static_cast<void>(flock(descriptor_, LOCK_UN));
    }
}

bool locked_by_another(std::FILE* stream) {
    const int descriptor = fileno(stream);
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        static_cast<void>(flock(descriptor, LOCK_UN));
    } else if (held_elsewhere(errno)) {
        return true;
    }
    struct flock lock = whole_file(F_WRLCK);
    return fcntl(descriptor, kGetRecordLock, &lock) == 0 &&
           lock.l_type != F_UNLCK;
}

bool set_file_length(std::FILE* stream, std::int64_t length) {
    return ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
}

} // namespace platform
