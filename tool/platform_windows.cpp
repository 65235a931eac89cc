// Windows side of the platform interface. The 32-bit CRT's fseek and _chsize
// take a 32-bit long, so the 64-bit forms are used throughout.
#include "tool/platform.hpp"

#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

namespace platform {
namespace {

// Windows refuses paths of MAX_PATH characters or more unless they are
// absolute and carry the \\?\ prefix, which also turns off the
// normalisation of ".", ".." and doubled separators: so normalise first, then
// prefix. Paths already in the \\?\ or device (\\.\) namespace stay.
std::wstring long_path_form(const std::wstring& path) {
    if (path.size() < MAX_PATH || path.rfind(LR"(\\?\)", 0) == 0 ||
        path.rfind(LR"(\\.\)", 0) == 0) {
        return path;
    }
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    const DWORD length =
        GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        return path;
    }
    full.resize(length);
    if (full.rfind(LR"(\\)", 0) == 0) {
        return LR"(\\?\UNC\)" + full.substr(2); // \\server\share\...
    }
    return LR"(\\?\)" + full;
}

} // namespace

std::FILE* open_for_update(const path_string& path) {
    return _wfopen(long_path_form(path).c_str(), L"r+b");
}

bool seek(std::FILE* stream, std::int64_t offset) {
    if (_fseeki64(stream, offset, SEEK_SET) != 0) {
        return false;
    }
    // Positioning clears the end-of-file indicator, but not in every C
    // runtime Windows programs meet (Wine's keeps it): clear it here so that
    // the next read is judged on its own.
    std::clearerr(stream);
    return true;
}

bool is_regular_file(std::FILE* stream) {
    const int descriptor = _fileno(stream);
    // A named pipe or a console answers with another type; their reads can
    // block. The CRT hands the handle over as an intptr_t.
    auto* const handle =
        reinterpret_cast<HANDLE>( // NOLINT(performance-no-int-to-ptr)
            _get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE ||
        GetFileType(handle) != FILE_TYPE_DISK) {
        return false;
    }
    struct _stat64 status {};
    return _fstat64(descriptor, &status) == 0 &&
           (status.st_mode & _S_IFMT) == _S_IFREG;
}

bool file_length(std::FILE* stream, std::int64_t& length) {
    const __int64 result = _filelengthi64(_fileno(stream));
    if (result < 0) {
        return false;
    }
    length = result;
    return true;
}

bool set_file_length(std::FILE* stream, std::int64_t length) {
    return _chsize_s(_fileno(stream), length) == 0;
}

} // namespace platform
