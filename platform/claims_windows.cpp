// Windows side of claims.hpp: byte-range locks (LockFileEx), and the share
// modes of the opens.
#include "platform/claims.hpp"

#include <windows.h>

#include "platform/handle_windows.hpp"

namespace platform {
namespace {

// An exclusive lock over every byte a file can have, taken without waiting
// past an instant (granted_past_an_instant): it fails where another handle
// holds a lock of either kind on any part for longer.
bool lock_whole_file(HANDLE handle, OVERLAPPED& at) {
    return granted_past_an_instant(
        [&] {
            at = OVERLAPPED{};
            return LockFileEx(handle,
                              LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                              0, MAXDWORD, MAXDWORD, &at) != FALSE;
        },
        ERROR_LOCK_VIOLATION);
}

// The file of `handle` opened again with `access` and `share`, past another
// program's instant (granted_past_an_instant); INVALID_HANDLE_VALUE where
// it is refused for longer, GetLastError() telling why.
HANDLE reopened(HANDLE handle, DWORD access, DWORD share) {
    HANDLE again = INVALID_HANDLE_VALUE;
    static_cast<void>(granted_past_an_instant(
        [&] {
            again = ReOpenFile(handle, access, share, 0);
            return again != INVALID_HANDLE_VALUE;
        },
        ERROR_SHARING_VIOLATION));
    return again;
}

void unlock_whole_file(HANDLE handle, OVERLAPPED& at) {
    static_cast<void>(UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &at));
}

} // namespace

// The open already shut writers out (open_for_update); the lock keeps out
// the programs that take byte-range locks, and finds those that hold one.
RepairLock::RepairLock(std::FILE* stream) : handle_(handle_of(stream)) {
    OVERLAPPED at{};
    if (lock_whole_file(handle_, at)) {
        locked_ = true;
    } else {
        in_use_ = GetLastError() == ERROR_LOCK_VIOLATION;
    }
}

RepairLock::~RepairLock() {
    if (locked_) {
        OVERLAPPED at{};
        unlock_whole_file(handle_, at);
    }
}

// No lease is taken on Windows, so none is broken; a member all the same,
// as on POSIX.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
bool RepairLock::broken() const {
    return false;
}

InUse in_use_by_another(std::FILE* stream) {
    HANDLE handle = handle_of(stream);
    // A lock held elsewhere: the whole file locked for an instant, and let
    // go at once.
    OVERLAPPED at{};
    if (!lock_whole_file(handle, at)) {
        return GetLastError() == ERROR_LOCK_VIOLATION ? InUse::locked
                                                      : InUse::no;
    }
    unlock_whole_file(handle, at);
    // Open for writing elsewhere, or mapped for writing: an open of the same
    // file that lets no writer in fails. Ours reads only.
    HANDLE again =
        reopened(handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    if (again == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION ? InUse::open
                                                         : InUse::no;
    }
    CloseHandle(again);
    // Open elsewhere with a share mode that lets no writer in, which the
    // repair's open for writing meets: an open for writing data that
    // shares all fails. It writes nothing, and is closed at once; where the
    // runner may not write the file, it cannot be asked (and the verdict
    // is that the file cannot be written, from writable()).
    HANDLE writer =
        reopened(handle, FILE_WRITE_DATA,
                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (writer == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION ? InUse::open
                                                         : InUse::no;
    }
    CloseHandle(writer);
    return InUse::no;
}

} // namespace platform
