// POSIX side of console.hpp.
#include "platform/console.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

bool write_text(std::FILE* stream, std::string_view text) {
    // A full count means the stream took the bytes; buffered ones can still fail at the flush.
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

bool writes_utf16(std::FILE* /*stream*/) {
    return false;
}

bool is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

bool shows_colour(std::FILE* stream) {
    const char* const term = std::getenv("TERM");
    return is_terminal(stream) && term != nullptr && *term != '\0' &&
           std::strcmp(term, "dumb") != 0;
}

std::size_t terminal_columns(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    // This too can be 0, where the terminal's size was never set.
    return size.ws_col;
}

namespace {

// What an interrupt writes before it ends the process; its length is set to
// 0 while the bytes change, so that a handler never writes half of them.
std::array<char, 1024> g_clearing{};
volatile std::sig_atomic_t g_clearing_size = 0;

constexpr std::array<int, 3> kInterrupts{SIGINT, SIGTERM, SIGHUP};

extern "C" void clear_then_end(int signal) {
    const auto size = static_cast<std::size_t>(g_clearing_size);
    if (size > 0) {
        // Nothing is left to do where it fails: the process ends anyway.
        const ssize_t written = write(STDERR_FILENO, g_clearing.data(), size);
        static_cast<void>(written);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    static_cast<void>(sigaction(signal, &fallback, nullptr));
    static_cast<void>(raise(signal));
}

// The handlers, put in place once, where the process does not ignore the
// signal (nohup's SIGHUP, a background job's SIGINT).
void catch_interrupts() {
    static const bool caught = [] {
        for (const int signal : kInterrupts) {
            struct sigaction before {};
            if (sigaction(signal, nullptr, &before) != 0 ||
                before.sa_handler == SIG_IGN) {
                continue;
            }
            struct sigaction ours {};
            ours.sa_handler = clear_then_end;
            sigemptyset(&ours.sa_mask);
            for (const int other : kInterrupts) {
                sigaddset(&ours.sa_mask, other);
            }
            static_cast<void>(sigaction(signal, &ours, nullptr));
        }
        return true;
    }();
    static_cast<void>(caught);
}

} // namespace

void clear_on_interrupt(std::string_view clearing) {
    const std::size_t size = std::min(clearing.size(), g_clearing.size());
    g_clearing_size = 0;
    std::copy_n(clearing.data(), size, g_clearing.data());
    g_clearing_size = static_cast<std::sig_atomic_t>(size);
    if (size > 0) {
        catch_interrupts();
    }
}

void survive_write_failures() {
    // The write then fails with EPIPE.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    survive_file_size_limit();
}

void survive_file_size_limit() {
    // An ignored signal stays ignored across exec.
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

} // namespace platform
