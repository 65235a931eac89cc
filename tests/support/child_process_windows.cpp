// Windows side of ChildProcess: CreateProcessW with three pipes. Arguments
// arrive in UTF-8 and are quoted the way the C runtime splits them again.
#include <windows.h>

#include <array>
#include <stdexcept>

#include "tests/support/child_process_native.hpp"

namespace test_support {

// Null means not held. The process member starts zeroed, and the deleter relies on that to tell a
// child that never started.
struct ChildProcess::Native {
    PROCESS_INFORMATION process{};
    HANDLE stdin_write = nullptr;
    std::array<HANDLE, 2> output_read{nullptr, nullptr};
};

void ChildProcess::NativeDeleter::operator()(Native* native) const {
    for (HANDLE handle : native->output_read) {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
    if (native->process.hProcess != nullptr) {
        CloseHandle(native->process.hProcess);
        CloseHandle(native->process.hThread);
    }
    delete native;
}

namespace {

// Converts UTF-8 in two calls, the first to measure and the second to fill. The length is passed
// explicitly, so no terminator is counted. Empty text returns early because the system call
// rejects a length of zero.
std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        result.data(), size);
    return result;
}

// What leads an argument that typed_verbatim made.
constexpr wchar_t kVerbatim = L'\x01';

// Quotes one argument so that CommandLineToArgvW and the CRT give it back
// unchanged: backslashes double only in front of a quote. An argument that
// needs no quotes gets none, as a user types it at a prompt, so that a
// program that expands wildcards sees a pattern as typed.
void append_quoted(std::wstring& command_line, const std::wstring& argument) {
    // The mark is dropped and the rest goes in untouched, so any quoting is up to the caller of
    // typed_verbatim.
    if (!argument.empty() && argument.front() == kVerbatim) {
        command_line.append(argument, 1);
        return;
    }
    // An empty argument falls through to the quotes, since without them it would vanish from the
    // command line. Backslashes alone need none: C:\a stays as it is.
    if (!argument.empty() &&
        argument.find_first_of(L" \t\"") == std::wstring::npos) {
        command_line += argument;
        return;
    }
    command_line += L'"';
    // Backslashes are held back until the next character shows whether they must be doubled.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Doubled for the backslashes themselves, plus one to escape the quote: one backslash
            // before a quote becomes three.
            command_line.append(backslashes * 2 + 1, L'\\');
        } else {
            command_line.append(backslashes, L'\\');
        }
        backslashes = 0;
        command_line += c;
    }
    command_line.append(backslashes * 2, L'\\');
    command_line += L'"';
}

void make_pipe(HANDLE& read_end, HANDLE& write_end, bool child_reads) {
    // TRUE makes both ends inheritable; the parent's end loses that again below. A child that
    // inherited the write end of its own stdin would never see its input end.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (CreatePipe(&read_end, &write_end, &inherit, 0) == FALSE) {
        throw std::runtime_error("CreatePipe failed");
    }
    // Only the child's end is inherited.
    SetHandleInformation(child_reads ? write_end : read_end,
                         HANDLE_FLAG_INHERIT, 0);
}

} // namespace

// The leading byte has to match kVerbatim: wide turns it into that one character, which
// append_quoted looks for and removes.
std::string typed_verbatim(const std::string& typed) {
    std::string verbatim(1, '\x01');
    verbatim.append(typed);
    return verbatim;
}

ChildProcess::Native* start_native(const std::vector<std::string>& argv) {
    std::wstring command_line;
    for (const std::string& argument : argv) {
        if (!command_line.empty()) {
            command_line += L' ';
        }
        append_quoted(command_line, wide(argument));
    }

    auto* native = new ChildProcess::Native;
    HANDLE stdin_read = nullptr;
    std::array<HANDLE, 2> output_write{nullptr, nullptr};
    make_pipe(stdin_read, native->stdin_write, true);
    make_pipe(native->output_read[0], output_write[0], false);
    make_pipe(native->output_read[1], output_write[1], false);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles below are ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = stdin_read;
    startup.hStdOutput = output_write[0];
    startup.hStdError = output_write[1];
    const std::wstring program = wide(argv[0]);
    // The program is named apart from the command line, so its path is not parsed out of the
    // quoted text and PATH is not searched. The command line must be writable, as CreateProcessW
    // may change it, and handle inheritance must be on for the pipes to reach the child.
    const BOOL started = CreateProcessW(
        program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &native->process);
    // Closed whether or not the child started. If the parent kept the write ends, ReadFile would
    // go on waiting after the child has ended.
    CloseHandle(stdin_read);
    CloseHandle(output_write[0]);
    CloseHandle(output_write[1]);
    if (started == FALSE) {
        // The deleter leaves the stdin handle alone, so it is closed here. The process handle is
        // still null, and the deleter skips it.
        CloseHandle(native->stdin_write);
        ChildProcess::NativeDeleter{}(native);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return native;
}

void write_native_stdin(ChildProcess::Native& child, std::string_view text) {
    while (!text.empty() && child.stdin_write != nullptr) {
        DWORD written = 0;
        if (WriteFile(child.stdin_write, text.data(),
                      static_cast<DWORD>(text.size()), &written,
                      nullptr) == FALSE ||
            written == 0) {
            return; // the child has gone
        }
        text.remove_prefix(written);
    }
}

// Closing the handle ends the child's input; the null makes a second call and later writes do
// nothing.
void close_native_stdin(ChildProcess::Native& child) {
    if (child.stdin_write != nullptr) {
        CloseHandle(child.stdin_write);
        child.stdin_write = nullptr;
    }
}

long read_native_output(ChildProcess::Native& child, std::size_t stream_number,
                        char* buffer, unsigned long size) {
    DWORD count = 0;
    if (ReadFile(child.output_read[stream_number], buffer, size, &count,
                 nullptr) == FALSE) {
        return 0; // broken pipe: the child has ended
    }
    return static_cast<long>(count);
}

// A timeout of zero just checks. The process handle stays open until the deleter runs, so the
// status can be asked for again.
std::optional<int> wait_native(const ChildProcess::Native& child,
                               std::chrono::milliseconds timeout) {
    if (WaitForSingleObject(child.process.hProcess,
                            static_cast<DWORD>(timeout.count())) !=
        WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD status = 0;
    GetExitCodeProcess(child.process.hProcess, &status);
    // Codes above the range of int come out negative: 0xC0000005 becomes -1073741819.
    return static_cast<int>(status);
}

// 137 is what the POSIX side computes for SIGKILL, 128 + 9. TerminateProcess may return before the
// process is gone, hence the wait.
void kill_native(const ChildProcess::Native& child) {
    TerminateProcess(child.process.hProcess, 137);
    WaitForSingleObject(child.process.hProcess, INFINITE);
}

std::filesystem::path this_program(const char* /*argv0*/) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(
            nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A path that does not fit is cut and the full buffer size returned, so only a smaller
        // length is a whole path. The buffer doubles until then: 260, 520, 1040.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace test_support
