// file_holder MODE FILE: another Windows program that holds FILE as MODE
// says, as the programs that work on a data file do, until its standard
// input ends: says "ready" once it holds the file. Built for the Windows
// tests only; it uses the system's own calls, none of the code under test.
// Opens share all (reading, writing, deleting) unless the mode says.
//   write                  open for reading and writing
//   read                   open for reading only
//   read_denying_writers   open for reading, sharing reading and deleting
//   write_denying_writers  open for writing, sharing reading and deleting
//   read_denying_deletion  open for reading, sharing reading and writing
//   write_denying_deletion open for writing, sharing reading and writing
//   read_alone             open for reading, sharing nothing
//   deletion_alone         open for reading, sharing deleting only
//   lock_shared            open for reading, a shared LockFileEx over
//                          every byte
//   lock_exclusive         the same, exclusive
//   map                    open for writing, mapped for writing, the handle
//                          closed
//   map_read               open for reading, mapped read-only, the handle
//                          closed
//   map_kept               as map, the handles kept open
//   map_read_kept          as map_read, the handles kept open
//   cutter                 no hold: open FILE for writing, then cut it to
//                          half its length, again every millisecond while
//                          the system refuses it as mapped (for up to
//                          30 s), and say "refused N" once it is cut, and
//                          end
//   blink_lock, blink_denying_writers, blink_writer
//                          no lasting hold: over and over, for 20 ms, what
//                          a program that looks at the file may hold of it
//                          for an instant (an exclusive LockFileEx over
//                          every byte, on a handle that shares all; an open
//                          for reading that shares reading and deleting; an
//                          open for writing data that shares all), then
//                          nothing for 2 ms; says "ready" once it first
//                          held the file, and when standard input ends
//                          "held N refused M": M the times another program
//                          held the file so that it could not
//   writer                 no hold: open FILE for writing, again every 2 ms
//                          while that is refused as shared (for up to
//                          30 s), then write "WXYZ" at its end and say
//                          "refused N", and end
#include <windows.h>

#include <array>
#include <cstdio>
#include <string_view>

namespace {

int fail(const char* what) {
    std::printf("%s failed: %lu\n", what, GetLastError());
    return 1;
}

// The writer: a program that opens the file for writing while another
// holds it, retrying as Windows programs do after a sharing violation.
int write_when_let_in(const wchar_t* name) {
    int refused = 0;
    for (int tries = 0; tries < 15'000; ++tries) {
        HANDLE file = CreateFileW(
            name, GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_SHARING_VIOLATION) {
                return fail("CreateFileW");
            }
            ++refused;
            Sleep(2);
            continue;
        }
        DWORD written = 0;
        const bool wrote =
            SetFilePointer(file, 0, nullptr, FILE_END) !=
                INVALID_SET_FILE_POINTER &&
            WriteFile(file, "WXYZ", 4, &written, nullptr) != FALSE &&
            written == 4;
        CloseHandle(file);
        if (!wrote) {
            return fail("WriteFile");
        }
        std::printf("refused %d\n", refused);
        return 0;
    }
    std::printf("never let in\n");
    return 1;
}

// The cutter: a program that cuts the file while another may have it
// mapped, retrying as a program does that is told the file is in use.
int cut_when_let(const wchar_t* name) {
    HANDLE file = CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER length{};
    if (file == INVALID_HANDLE_VALUE || GetFileSizeEx(file, &length) == FALSE) {
        return fail("CreateFileW");
    }
    LARGE_INTEGER half{};
    half.QuadPart = length.QuadPart / 2;
    int refused = 0;
    for (int tries = 0; tries < 30'000; ++tries) {
        if (SetFilePointerEx(file, half, nullptr, FILE_BEGIN) != FALSE &&
            SetEndOfFile(file) != FALSE) {
            CloseHandle(file);
            std::printf("refused %d\n", refused);
            return 0;
        }
        if (GetLastError() != ERROR_USER_MAPPED_FILE) {
            return fail("SetEndOfFile");
        }
        ++refused;
        Sleep(1);
    }
    std::printf("never let\n");
    return 1;
}

// Sets `ended` once standard input ends.
DWORD WINAPI wait_for_input_end(void* ended) {
    std::array<char, 16> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), stdin) !=
           nullptr) {
    }
    SetEvent(static_cast<HANDLE>(ended));
    return 0;
}

// The blinking holder: takes what `mode` names, holds it 20 ms, lets go for
// 2 ms, until standard input ends.
int blink(std::wstring_view mode, const wchar_t* name) {
    HANDLE file = CreateFileW(
        name, GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (file == INVALID_HANDLE_VALUE || ended == nullptr) {
        return fail("CreateFileW");
    }
    // One hold: true where taken; `refused` where another program's hold
    // kept it from being taken.
    const auto take = [&](bool& refused) -> HANDLE {
        if (mode == L"blink_lock") {
            OVERLAPPED at{};
            if (LockFileEx(file,
                           LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                           0, MAXDWORD, MAXDWORD, &at) != FALSE) {
                return file;
            }
            refused = GetLastError() == ERROR_LOCK_VIOLATION;
            return nullptr;
        }
        const bool denying = mode == L"blink_denying_writers";
        HANDLE again = ReOpenFile(
            file, denying ? GENERIC_READ : FILE_WRITE_DATA,
            denying ? FILE_SHARE_READ | FILE_SHARE_DELETE
                    : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            0);
        if (again != INVALID_HANDLE_VALUE) {
            return again;
        }
        refused = GetLastError() == ERROR_SHARING_VIOLATION;
        return nullptr;
    };
    const auto let_go = [&](HANDLE held) {
        if (held == file) {
            OVERLAPPED at{};
            UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
        } else {
            CloseHandle(held);
        }
    };
    if (mode != L"blink_lock" && mode != L"blink_denying_writers" &&
        mode != L"blink_writer") {
        std::printf("unknown mode\n");
        return 2;
    }
    bool refused = false;
    HANDLE held = take(refused);
    if (held == nullptr) {
        return fail("the first hold");
    }
    std::printf("ready\n");
    static_cast<void>(std::fflush(stdout));
    if (CreateThread(nullptr, 0, wait_for_input_end, ended, 0, nullptr) ==
        nullptr) {
        return fail("CreateThread");
    }
    int holds = 1;
    int refusals = 0;
    for (;;) {
        Sleep(20);
        if (held != nullptr) {
            let_go(held);
        }
        if (WaitForSingleObject(ended, 2) == WAIT_OBJECT_0) {
            break;
        }
        refused = false;
        held = take(refused);
        holds += held != nullptr ? 1 : 0;
        refusals += refused ? 1 : 0;
    }
    std::printf("held %d refused %d\n", holds, refusals);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::printf("usage: file_holder MODE FILE\n");
        return 2;
    }
    const std::wstring_view mode = argv[1];
    if (mode == L"writer") {
        return write_when_let_in(argv[2]);
    }
    if (mode == L"cutter") {
        return cut_when_let(argv[2]);
    }
    if (mode.substr(0, 6) == L"blink_") {
        return blink(mode, argv[2]);
    }
    const bool writes = mode == L"write" || mode == L"map" ||
                        mode == L"map_kept" ||
                        mode == L"write_denying_writers" ||
                        mode == L"write_denying_deletion";
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (mode == L"read_denying_writers" || mode == L"write_denying_writers") {
        share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    } else if (mode == L"read_denying_deletion" ||
               mode == L"write_denying_deletion") {
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    } else if (mode == L"read_alone") {
        share = 0;
    } else if (mode == L"deletion_alone") {
        share = FILE_SHARE_DELETE;
    }
    HANDLE file = CreateFileW(
        argv[2], GENERIC_READ | (writes ? GENERIC_WRITE : 0), share, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail("CreateFileW");
    }
    if (mode == L"lock_shared" || mode == L"lock_exclusive") {
        OVERLAPPED at{};
        const DWORD kind =
            mode == L"lock_exclusive" ? LOCKFILE_EXCLUSIVE_LOCK : 0;
        if (LockFileEx(file, kind | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &at) == FALSE) {
            return fail("LockFileEx");
        }
    } else if (mode == L"map" || mode == L"map_read" || mode == L"map_kept" ||
               mode == L"map_read_kept") {
        HANDLE mapping = CreateFileMappingW(
            file, nullptr, writes ? PAGE_READWRITE : PAGE_READONLY, 0, 0,
            nullptr);
        if (mapping == nullptr) {
            return fail("CreateFileMappingW");
        }
        if (MapViewOfFile(mapping, writes ? FILE_MAP_WRITE : FILE_MAP_READ,
                          0, 0, 0) == nullptr) {
            return fail("MapViewOfFile");
        }
        if (mode == L"map" || mode == L"map_read") {
            // The view alone holds the file now.
            CloseHandle(mapping);
            CloseHandle(file);
        }
    } else if (mode != L"write" && mode != L"read" &&
               mode != L"read_denying_writers" &&
               mode != L"write_denying_writers" &&
               mode != L"read_denying_deletion" &&
               mode != L"write_denying_deletion" && mode != L"read_alone" &&
               mode != L"deletion_alone") {
        std::printf("unknown mode\n");
        return 2;
    }
    std::printf("ready\n");
    static_cast<void>(std::fflush(stdout));
    std::array<char, 16> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), stdin) !=
           nullptr) {
    }
    return 0;
}
