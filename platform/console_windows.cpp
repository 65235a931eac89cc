// Windows side of console.hpp.
#include "platform/console.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/handle_windows.hpp"
#include "text/utf8_text.hpp"

namespace platform {

bool writes_utf16(std::FILE* stream) {
    DWORD mode = 0;
    auto* const handle = handle_of(stream);
    return handle != INVALID_HANDLE_VALUE &&
           GetConsoleMode(handle, &mode) != FALSE;
}

bool is_terminal(std::FILE* stream) {
    return writes_utf16(stream);
}

std::size_t terminal_columns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(handle_of(stream), &info) == FALSE) {
        return 0;
    }
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left +
                                    1);
}

bool shows_colour(std::FILE* stream) {
    HANDLE console = handle_of(stream);
    DWORD mode = 0;
    if (!writes_utf16(stream) || GetConsoleMode(console, &mode) == FALSE) {
        return false;
    }
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
    constexpr DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;
#endif
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(console,
                          mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

bool write_text(std::FILE* stream, std::string_view text) {
    if (!writes_utf16(stream)) {
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    }
    // What the stream holds goes first, then the text past its buffer.
    if (std::fflush(stream) != 0) {
        return false;
    }
    const std::u16string wide = text::utf16_text(text);
    DWORD written = 0;
    return WriteConsoleW(
               handle_of(stream), reinterpret_cast<const wchar_t*>(wide.data()),
               static_cast<DWORD>(wide.size()), &written, nullptr) != FALSE &&
           written == wide.size();
}

namespace {

// What an interrupt writes before the process ends; its length is set to 0
// while the bytes change, so that the handler's thread never writes half
// of them.
std::array<char, 1024> g_clearing{};
volatile LONG g_clearing_size = 0;

// Runs on a thread of its own, which the system starts for the event.
BOOL WINAPI clear_then_end(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ||
        event == CTRL_CLOSE_EVENT) {
        const LONG size = InterlockedCompareExchange(&g_clearing_size, 0, 0);
        if (size > 0) {
            DWORD written = 0;
            static_cast<void>(WriteFile(GetStdHandle(STD_ERROR_HANDLE),
                                        g_clearing.data(),
                                        static_cast<DWORD>(size), &written,
                                        nullptr));
        }
    }
    return FALSE; // on to the system's handler, which ends the process
}

} // namespace

void clear_on_interrupt(std::string_view clearing) {
    const std::size_t size = std::min(clearing.size(), g_clearing.size());
    InterlockedExchange(&g_clearing_size, 0);
    std::copy_n(clearing.data(), size, g_clearing.data());
    InterlockedExchange(&g_clearing_size, static_cast<LONG>(size));
    static bool caught = false;
    if (size > 0 && !caught) {
        caught = SetConsoleCtrlHandler(clear_then_end, TRUE) != FALSE;
    }
}

void survive_file_size_limit() {
    // Windows has no signal for it.
}

void survive_write_failures() {
    // A failed write or length change already comes back as an error here.
}

} // namespace platform
