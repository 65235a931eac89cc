// POSIX side of name_list.hpp.
#include "platform/name_list.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "text/utf8_text.hpp"

namespace platform {

File open_name_list(const path_string& name) {
    if (name == "-") {
        Descriptor input(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
        if (!input) {
            return nullptr;
        }
        File stream(fdopen(input.get(), "rb"));
        if (stream) {
            // From here the stream closes the descriptor; if `input` kept it too, it would be
            // closed twice. Where fdopen fails, `input` still closes it, keeping errno.
            static_cast<void>(input.release());
        }
        return stream;
    }
    // The "e" makes the descriptor close-on-exec, as F_DUPFD_CLOEXEC does above.
    return File(std::fopen(name.c_str(), "rbe"));
}

path_string path_from_list(const std::string& bytes) {
    return bytes;
}

path_string path_from_utf16(const std::u16string& units) {
    return text::utf8_text(units);
}

} // namespace platform
