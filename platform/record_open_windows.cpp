// Windows side of record_open.hpp: the path is opened as given.
#include "platform/record_open.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/file_io.hpp"
#include "platform/handle_windows.hpp"
#include "platform/read_stream.hpp"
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

// The record file's stream reads a whole kRunRead buffer while the walk
// runs in file order; seek() keeps the refill after a jump small.
File with_run_buffer(File stream) {
    if (stream && std::setvbuf(stream.get(), nullptr, _IOFBF, kRunRead) != 0) {
        return nullptr;
    }
    return stream;
}

// What a failed CreateFileW of the record file means.
OpenFailure failure_of(DWORD code) {
    return code == ERROR_SHARING_VIOLATION ? OpenFailure::in_use
           : code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
               ? OpenFailure::missing
               : OpenFailure::cannot_open;
}

// The record file's stream over `handle`, in `mode` ("rb" or "r+b", with
// `flags` to match), which then owns the handle; null, with the handle
// closed, where none could be made.
File stream_over(HANDLE handle, int flags, const char* mode) {
    const int descriptor = _open_osfhandle(
        reinterpret_cast<intptr_t>(handle), // NOLINT(performance-no-int-to-ptr)
        flags | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    File stream = with_run_buffer(File(_fdopen(descriptor, mode)));
    if (!stream) {
        _close(descriptor);
    }
    return stream;
}

// Refuses, by its name alone, a path that names a named pipe or a device:
// asking the system about it would already open a pipe as its client, or
// touch the device. True, with `error` filled, where it does.
// The folder is asked about too (folder_hint), so it is judged as well,
// with its separator, which keeps a drive's root a folder (\\?\C:\).
bool refused_by_name(const path_string& path, OpenError& error) {
    WindowsNameKind kind = windows_name_kind(path);
    const std::size_t separator = path.find_last_of(L"\\/");
    if (kind == WindowsNameKind::file && separator != path_string::npos) {
        kind = windows_name_kind(path.substr(0, separator + 1));
    }
    if (kind == WindowsNameKind::file) {
        return false;
    }
    error.failure = OpenFailure::not_regular;
    error.kind = kind == WindowsNameKind::named_pipe ? FileKind::named_pipe
                                                     : FileKind::device_name;
    return true;
}

// Why the record file `name` (a full path) is missing, where its folder
// tells: the folder is not there, or is a file.
MissingHint folder_hint(const std::wstring& name) {
    const std::size_t separator = name.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return MissingHint::none;
    }
    const DWORD attributes =
        GetFileAttributesW(name.substr(0, separator).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return MissingHint::no_folder;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0
               ? MissingHint::not_a_folder
               : MissingHint::none;
}

} // namespace

// The repair's open shares the file with readers (and with a program that
// deletes or renames it) but with no writer, for as long as it holds the
// file: a file that another program has open for writing, or mapped for
// writing, is not opened at all (a sharing violation, met again for an
// instant first: granted_past_an_instant), and no program can open it for
// writing until the repair is done, when its open would fail with a
// sharing violation, which Windows programs meet and retry.
File open_for_update(const path_string& path, OpenError& error) {
    release_closed_views();
    if (refused_by_name(path, error)) {
        return nullptr;
    }
    const std::wstring name = system_path(path);
    // What is not a file on a disk (a folder, a named pipe, a device) is
    // never opened for writing: a pipe's server would take the open as a
    // client.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error.failure = attributes == INVALID_FILE_ATTRIBUTES
                            ? OpenFailure::missing
                            : OpenFailure::not_regular;
        return nullptr;
    }
    // A read-only file is not written, as Windows refuses the open; Wine,
    // run by root, would let it through.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error.failure = OpenFailure::cannot_open;
        error.system_error = EACCES;
        return nullptr;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    static_cast<void>(granted_past_an_instant(
        [&] {
            handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            return handle != INVALID_HANDLE_VALUE;
        },
        ERROR_SHARING_VIOLATION));
    if (handle == INVALID_HANDLE_VALUE) {
        error.failure = failure_of(GetLastError());
        return nullptr;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        error.failure = OpenFailure::not_regular;
        return nullptr;
    }
    File stream = stream_over(handle, _O_RDWR, "r+b");
    if (!stream) {
        error.failure = OpenFailure::cannot_open;
    }
    return stream;
}

File open_for_reading(const path_string& path, OpenError& error) {
    release_closed_views();
    if (refused_by_name(path, error)) {
        return nullptr;
    }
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
        if (failure == OpenFailure::missing) {
            error.hint = folder_hint(name);
        }
        return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        failure = OpenFailure::not_regular;
        error.kind = FileKind::folder;
        return nullptr;
    }
    // Shared with all, as the C runtime's own open shares: a program that
    // shares the file with no reader refuses the open, and is told apart
    // (in use) from a runner who may not read it.
    HANDLE handle = CreateFileW(
        name.c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failure = failure_of(GetLastError());
        return nullptr;
    }
    File stream = stream_over(handle, _O_RDONLY, "rb");
    if (!stream) {
        failure = OpenFailure::cannot_open;
        return nullptr;
    }
    std::int64_t length = 0;
    const FileType type = file_type(stream.get(), length);
    if (type != FileType::regular) {
        failure = type == FileType::other ? OpenFailure::not_regular
                                          : OpenFailure::cannot_open;
        return nullptr;
    }
    failure = OpenFailure::none;
    return stream;
}

// The repair's open asks for writing: the read-only attribute, or an access
// list that gives the runner no write, refuses it. Asked of the same file
// by an open for writing that shares all, closed at once.
bool writable(std::FILE* stream, int& system_error) {
    HANDLE handle = handle_of(stream);
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) != FALSE &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        system_error = EACCES;
        return false;
    }
    HANDLE again = ReOpenFile(
        handle, GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (again == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_ACCESS_DENIED) {
            system_error = EACCES;
            return false;
        }
        return true; // anything else is the repair's open's own answer
    }
    CloseHandle(again);
    return true;
}

} // namespace platform
