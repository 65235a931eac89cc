// POSIX side of file_io.hpp.
#include "platform/file_io.hpp"

#include "platform/read_stream.hpp"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

// off_t must hold any offset; a 32-bit host needs _FILE_OFFSET_BITS=64, which
// the build sets.
static_assert(sizeof(off_t) >= sizeof(std::int64_t), "64-bit off_t required");

namespace platform {

bool seek(std::FILE* stream, std::int64_t offset) {
#ifdef __GLIBC__
    // Relative, for the record file's stream: glibc seeks a stream of
    // functions to an absolute offset by reading a whole buffer from the
    // block boundary before it, but moves it relative without reading at
    // all. A file stream takes both the same way, and a stream that cannot
    // tell where it stands is sent to the offset itself.
    const off_t here = ftello(stream);
    if (here >= 0) {
        return fseeko(stream, static_cast<off_t>(offset) - here, SEEK_CUR) == 0;
    }
#endif
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool seek_from(std::FILE* stream, std::int64_t here, std::int64_t offset) {
#ifdef __GLIBC__
    // Inside the buffer, the read pointer is moved there, as glibc's own
    // seek inside its buffer does, and nothing is asked. Not while bytes
    // wait to be written, nor with a pushed-back byte about (the backup
    // area's), nor at the end of the file, whose mark a seek clears.
    const std::int64_t delta = offset - here;
    if (stream->_IO_read_ptr != nullptr && stream->_IO_save_base == nullptr &&
        stream->_IO_write_ptr == stream->_IO_write_base &&
        feof_unlocked(stream) == 0 &&
        delta >= stream->_IO_read_base - stream->_IO_read_ptr &&
        delta <= stream->_IO_read_end - stream->_IO_read_ptr) {
        stream->_IO_read_ptr += delta;
        return true;
    }
    // Relative, as seek moves a stream whose position it has asked for.
    return fseeko(stream, static_cast<off_t>(delta), SEEK_CUR) == 0;
#else
    static_cast<void>(here);
    return seek(stream, offset);
#endif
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

std::span<const std::uint8_t> buffered_bytes(std::FILE* stream) {
#ifdef __GLIBC__
    // The bytes getc_unlocked would return next (see skip_buffered).
    if (stream->_IO_read_ptr == nullptr ||
        stream->_IO_read_end <= stream->_IO_read_ptr) {
        return {};
    }
    return {reinterpret_cast<const std::uint8_t*>(stream->_IO_read_ptr),
            static_cast<std::size_t>(stream->_IO_read_end -
                                     stream->_IO_read_ptr)};
#else
    static_cast<void>(stream);
    return {};
#endif
}

bool read_fell_short(std::FILE* stream) {
#ifdef __GLIBC__
    return feof_unlocked(stream) != 0 || ferror_unlocked(stream) != 0;
#else
    return std::feof(stream) != 0 || std::ferror(stream) != 0;
#endif
}

FileType file_type(std::FILE* stream, std::int64_t& length) {
    if (take_known_length(stream, length)) {
        return FileType::regular;
    }
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return FileType::unknown;
    }
    if (!S_ISREG(status.st_mode)) {
        return FileType::other;
    }
    length = static_cast<std::int64_t>(status.st_size);
    return FileType::regular;
}

bool file_length(std::FILE* stream, std::int64_t& length) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return false;
    }
    length = static_cast<std::int64_t>(status.st_size);
    return true;
}

bool change_time(std::FILE* stream, std::int64_t& changed) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return false;
    }
    changed = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 +
              static_cast<std::int64_t>(status.st_ctim.tv_nsec);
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

void data_extent(std::FILE* stream, std::int64_t offset, std::int64_t length,
                 std::int64_t& start, std::int64_t& end) {
    start = offset;
    end = length;
#ifdef SEEK_DATA
    // Through the descriptor's own offset, which the record stream does not
    // use: it reads at offsets of its own, and a plain stream is positioned
    // again before its next read.
    const int descriptor = fileno(stream);
    const off_t data = lseek(descriptor, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO) { // nothing but a hole from `offset` on
            start = length;
        }
        return;
    }
    const off_t hole = lseek(descriptor, data, SEEK_HOLE);
    start = std::min<std::int64_t>(data, length);
    if (hole >= 0) {
        end = std::min<std::int64_t>(hole, length);
    }
#else
    static_cast<void>(stream);
#endif
}

bool set_file_length(std::FILE* stream, std::int64_t length) {
    return ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
}

} // namespace platform
