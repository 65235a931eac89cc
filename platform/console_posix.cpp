// POSIX side of console.hpp.
#include "platform/console.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

bool write_text(std::FILE* stream, std::string_view text) {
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
    return size.ws_col;
}

void survive_write_failures() {
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    survive_file_size_limit();
}

void survive_file_size_limit() {
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

} // namespace platform
