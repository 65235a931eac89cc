// Windows side of record_open.hpp: the path is opened as given.
#include "platform/record_open.hpp"

#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/file_io.hpp"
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

// What the repair's _wfopen makes of it is its own answer: it is not asked
// ahead here.
bool writable(std::FILE* /*stream*/, int& /*system_error*/) {
    return true;
}

} // namespace platform
