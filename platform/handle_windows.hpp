// The Win32 handle behind a C runtime stream, for the Windows sides of the
// platform.
#pragma once

#include <io.h>
#include <windows.h>

#include <cstdio>

namespace platform {

inline HANDLE handle_of(std::FILE* stream) {
    // The CRT hands the handle over as an intptr_t.
    return reinterpret_cast<HANDLE>( // NOLINT(performance-no-int-to-ptr)
        _get_osfhandle(_fileno(stream)));
}

// A program that only looks at a file may hold it for an instant in a way
// that refuses a lock or an open of another's: an exclusive lock over
// every byte, or an open that shuts writers out, as chain_check's own look
// takes both. `ask` is asked again while the system refuses it with
// `refusal`, for a tenth of a second at most, so that such an instant
// passes before the file is taken for in use; a program that holds the
// file for longer still refuses it. True where `ask` was granted; where
// not, GetLastError() tells why.
template <typename Ask> bool granted_past_an_instant(Ask ask, DWORD refusal) {
    constexpr ULONGLONG kPatience = 100; // milliseconds
    const ULONGLONG until = GetTickCount64() + kPatience;
    for (;;) {
        if (ask()) {
            return true;
        }
        const DWORD code = GetLastError();
        if (code != refusal || GetTickCount64() >= until) {
            SetLastError(code);
            return false;
        }
        Sleep(1);
    }
}

} // namespace platform
