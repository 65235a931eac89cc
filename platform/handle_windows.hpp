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

} // namespace platform
