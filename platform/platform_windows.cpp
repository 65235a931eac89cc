// Windows side of the platform interface. The 32-bit CRT's fseek and _chsize
// take a 32-bit long, so the 64-bit forms are used throughout.
#include "platform/platform.hpp"

#include "platform/read_stream.hpp"

#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>

#include "platform/utf8_text.hpp"
#include "platform/windows_path.hpp"

namespace platform {
namespace {

std::wstring current_folder() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, folder.data());
    folder.resize(length < size ? length : 0);
    return folder;
}

// Windows refuses a path whose full form reaches MAX_PATH characters unless
// it carries the \\?\ prefix; the decision rests on the full path, since a
// short relative path can name a long one.
std::wstring system_path(const path_string& path) {
    return windows_long_path(path, current_folder());
}

} // namespace

std::string output_text(const path_string& path) {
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

namespace {

HANDLE handle_of(std::FILE* stream) {
    // The CRT hands the handle over as an intptr_t.
    return reinterpret_cast<HANDLE>( // NOLINT(performance-no-int-to-ptr)
        _get_osfhandle(_fileno(stream)));
}

} // namespace

bool writes_utf16(std::FILE* stream) {
    DWORD mode = 0;
    auto* const handle = handle_of(stream);
    return handle != INVALID_HANDLE_VALUE &&
           GetConsoleMode(handle, &mode) != FALSE;
}

bool is_terminal(std::FILE* stream) {
    return writes_utf16(stream);
}

bool write_text(std::FILE* stream, std::string_view text) {
    if (!writes_utf16(stream)) {
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    }
    // What the stream holds goes first, then the text past its buffer.
    if (std::fflush(stream) != 0) {
        return false;
    }
    const std::u16string wide = utf16_text(text);
    DWORD written = 0;
    return WriteConsoleW(
               handle_of(stream), reinterpret_cast<const wchar_t*>(wide.data()),
               static_cast<DWORD>(wide.size()), &written, nullptr) != FALSE &&
           written == wide.size();
}

void survive_write_failures() {
    // A failed write or length change already comes back as an error here.
}

namespace {

// The record file's stream reads a whole kRunRead buffer while the walk
// runs in file order; seek() keeps the refill after a jump small.
File with_run_buffer(File stream) {
    if (stream && std::setvbuf(stream.get(), nullptr, _IOFBF, kRunRead) != 0) {
        return nullptr;
    }
    return stream;
}

} // namespace

File open_for_update(const path_string& path, OpenError& error) {
    File stream =
        with_run_buffer(File(_wfopen(system_path(path).c_str(), L"r+b")));
    if (!stream) {
        error.failure =
            errno == ENOENT ? OpenFailure::missing : OpenFailure::cannot_open;
    }
    return stream;
}

File open_for_reading(const path_string& path, OpenError& error) {
    OpenFailure& failure = error.failure;
    const std::wstring name = system_path(path);
    // Ask first, so that a folder is told apart from a file without access.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        failure =
            code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                    code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME ||
                    // a name no file can have, as a wildcard that matched
                    // nothing and stayed as typed
                    code == ERROR_INVALID_NAME
                ? OpenFailure::missing
                : OpenFailure::cannot_open;
        return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        failure = OpenFailure::not_regular;
        return nullptr;
    }
    File stream = with_run_buffer(File(_wfopen(name.c_str(), L"rb")));
    if (!stream) {
        failure =
            errno == ENOENT ? OpenFailure::missing : OpenFailure::cannot_open;
        return nullptr;
    }
    const FileType type = file_type(stream.get());
    if (type != FileType::regular) {
        failure = type == FileType::other ? OpenFailure::not_regular
                                          : OpenFailure::cannot_open;
        return nullptr;
    }
    failure = OpenFailure::none;
    return stream;
}

bool seek(std::FILE* stream, std::int64_t offset) {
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

// feof and ferror take the stream's lock, which here is held by the walk
// already: taking it again is cheap.
bool read_fell_short(std::FILE* stream) {
    return std::feof(stream) != 0 || std::ferror(stream) != 0;
}

FileType file_type(std::FILE* stream) {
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
    return (status.st_mode & _S_IFMT) == _S_IFREG ? FileType::regular
                                                  : FileType::other;
}

bool file_length(std::FILE* stream, std::int64_t& length) {
    const __int64 result = _filelengthi64(_fileno(stream));
    if (result < 0) {
        return false;
    }
    length = result;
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

// Nothing is locked on Windows: the file stays open to others as before.
RepairLock::RepairLock(std::FILE* /*stream*/) {}

// No lease is taken on Windows, so none is broken; a member all the same,
// as on POSIX.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
bool RepairLock::broken() const {
    return false;
}

InUse in_use_by_another(std::FILE* /*stream*/) {
    return InUse::no;
}

// What the repair's _wfopen makes of it is its own answer: it is not asked
// ahead here.
bool writable(std::FILE* /*stream*/, int& /*system_error*/) {
    return true;
}

bool set_file_length(std::FILE* stream, std::int64_t length) {
    return _chsize_s(_fileno(stream), length) == 0;
}

} // namespace platform
