// Windows side of file_io.hpp. The 32-bit CRT's fseek and _chsize take a
// 32-bit long, so the 64-bit forms are used throughout.
#include "platform/file_io.hpp"

#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>

#include "platform/handle_windows.hpp"
#include "platform/read_stream.hpp"

namespace platform {

bool seek(std::FILE* stream, std::int64_t offset) {
    if (seek_in_view(stream, offset)) {
        return true;
    }
    if (_fseeki64(stream, offset, SEEK_SET) != 0) {
        return false;
    }
    // Positioning clears the end-of-file indicator, but not in every C
    // runtime Windows programs meet (Wine's keeps it): clear it here so that
    // the next read is judged on its own.
    std::clearerr(stream);
#ifndef _UCRT
    // msvcrt.dll has thrown its buffer away and would refill all of it at
    // the next read. On the record file's stream, whose buffer is large for
    // reading in file order, a seek elsewhere is followed by a read of four
    // bytes: refill a little here instead, as its _filbuf does it, the
    // bytes at the handle's position into _base, counted in _cnt, the
    // stream reading from then on. Any other stream (the runtime's own
    // 4 KiB buffer refills little anyway), one that writes, and an end or
    // an error are left to the runtime: the next read meets them again and
    // reports them.
    if ((stream->_flag & _IOMYBUF) != 0 && stream->_base != nullptr &&
        (stream->_flag & _IOWRT) == 0 &&
        stream->_bufsiz >= static_cast<int>(kRunRead)) {
        const int got = _read(stream->_file, stream->_base, kSeekRead);
        if (got > 0) {
            if ((stream->_flag & _IORW) != 0) {
                stream->_flag |= _IOREAD;
            }
            stream->_ptr = stream->_base;
            stream->_cnt = got;
        }
    }
#endif
    return true;
}

bool seek_from(std::FILE* stream, std::int64_t /*here*/, std::int64_t offset) {
    // The runtime turns a relative seek into an absolute one by asking
    // where the stream stands: the absolute one is the shorter way there.
    return seek(stream, offset);
}

bool skip_buffered(std::FILE* stream, std::int64_t count) {
#ifdef _UCRT
    static_cast<void>(stream);
    static_cast<void>(count);
    return false; // the Universal CRT's FILE is opaque
#else
    // msvcrt.dll's _getc_nolock is a macro over these fields: while _cnt
    // bytes remain, it takes *_ptr++ and counts _cnt down. The same fields
    // count free space while the stream writes.
    if ((stream->_flag & _IOWRT) != 0 || count < 0 || count > stream->_cnt) {
        return false;
    }
    stream->_ptr += count;
    stream->_cnt -= static_cast<int>(count);
    return true;
#endif
}

std::span<const std::uint8_t> buffered_bytes(std::FILE* stream) {
#ifdef _UCRT
    static_cast<void>(stream);
    return {};
#else
    // The bytes _getc_nolock would take next (see skip_buffered).
    if ((stream->_flag & _IOWRT) != 0 || stream->_cnt <= 0 ||
        stream->_ptr == nullptr) {
        return {};
    }
    return {reinterpret_cast<const std::uint8_t*>(stream->_ptr),
            static_cast<std::size_t>(stream->_cnt)};
#endif
}

bool read_fell_short(std::FILE* stream) {
#ifdef _UCRT
    // feof and ferror take the stream's lock, which the walk holds already.
    return std::feof(stream) != 0 || std::ferror(stream) != 0;
#else
    // msvcrt.dll keeps both indicators in _flag, where its own feof and
    // ferror look, under a lock the caller holds already.
    return (stream->_flag & (_IOEOF | _IOERR)) != 0;
#endif
}

FileType file_type(std::FILE* stream, std::int64_t& length) {
    // A named pipe or a console answers with another type; their reads can
    // block.
    auto* const handle = handle_of(stream);
    if (handle == INVALID_HANDLE_VALUE) {
        return FileType::unknown;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return FileType::other;
    }
    struct _stat64 status {};
    if (_fstat64(_fileno(stream), &status) != 0) {
        return FileType::unknown;
    }
    if ((status.st_mode & _S_IFMT) != _S_IFREG) {
        return FileType::other;
    }
    length = status.st_size;
    return FileType::regular;
}

bool file_length(std::FILE* stream, std::int64_t& length) {
    const __int64 result = _filelengthi64(_fileno(stream));
    if (result < 0) {
        return false;
    }
    length = result;
    return true;
}

bool change_time(std::FILE* stream, std::int64_t& changed) {
    auto* const handle = handle_of(stream);
    FILE_BASIC_INFO basic{};
    if (handle == INVALID_HANDLE_VALUE ||
        GetFileInformationByHandleEx(handle, FileBasicInfo, &basic,
                                     sizeof basic) == FALSE) {
        return false;
    }
    // In units of 100 ns.
    changed = basic.ChangeTime.QuadPart * 100;
    return true;
}

bool read_from_file(std::FILE* stream, std::int64_t offset,
                    std::span<std::uint8_t> bytes) {
    auto* const handle = handle_of(stream);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    // A read at an offset of its own, past the CRT's buffer. On a handle
    // opened for synchronous I/O, as the CRT's are, ReadFile still moves the
    // handle's file pointer to the end of what it read; the CRT's buffer
    // stands for the bytes before that pointer, so it is put back.
    const LARGE_INTEGER here{};
    LARGE_INTEGER saved{};
    if (SetFilePointerEx(handle, here, &saved, FILE_CURRENT) == FALSE) {
        return false;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh =
        static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    const bool read =
        ReadFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &got,
                 &at) != FALSE &&
        got == bytes.size();
    const bool restored =
        SetFilePointerEx(handle, saved, nullptr, FILE_BEGIN) != FALSE;
    return read && restored;
}

void data_extent(std::FILE* stream, std::int64_t offset, std::int64_t length,
                 std::int64_t& start, std::int64_t& end) {
    start = offset;
    end = length;
    // Only a sparse file has holes; the ranges of any other are not asked
    // for, so that a system that answers them wrongly cannot hide data.
    BY_HANDLE_FILE_INFORMATION information{};
    if (offset >= length ||
        GetFileInformationByHandle(handle_of(stream), &information) == FALSE ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0) {
        return;
    }
    // The first allocated range from `offset` on; where the call is not
    // known, the rest counts as data.
    FILE_ALLOCATED_RANGE_BUFFER asked{};
    asked.FileOffset.QuadPart = offset;
    asked.Length.QuadPart = length - offset;
    FILE_ALLOCATED_RANGE_BUFFER found{};
    DWORD got = 0;
    if (DeviceIoControl(handle_of(stream), FSCTL_QUERY_ALLOCATED_RANGES,
                        &asked, sizeof asked, &found, sizeof found, &got,
                        nullptr) == FALSE &&
        GetLastError() != ERROR_MORE_DATA) {
        return;
    }
    if (got < sizeof found) { // no range allocated: a hole to the end
        start = length;
        return;
    }
    start = std::max<std::int64_t>(found.FileOffset.QuadPart, offset);
    end = std::min<std::int64_t>(
        found.FileOffset.QuadPart + found.Length.QuadPart, length);
    start = std::min(start, end);
}

bool set_file_length(std::FILE* stream, std::int64_t length) {
    release_views(stream);
    std::int64_t now = 0;
    if (!file_length(stream, now)) {
        return false;
    }
    if (length >= now) {
        // Zeros written up to the new length.
        return _chsize_s(_fileno(stream), length) == 0;
    }
    // A cut, on the handle itself, so that the system's own reason is seen:
    // a file that another process has mapped cannot be cut.
    HANDLE handle = handle_of(stream);
    LARGE_INTEGER at{};
    at.QuadPart = length;
    if (SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) == FALSE ||
        SetEndOfFile(handle) == FALSE) {
        errno = GetLastError() == ERROR_USER_MAPPED_FILE ? EBUSY : EACCES;
        return false;
    }
    return true;
}

} // namespace platform
