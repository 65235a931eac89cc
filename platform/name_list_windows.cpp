// Windows side of name_list.hpp.
#include "platform/name_list.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "text/utf8_text.hpp"

namespace platform {

File open_name_list(const path_string& name) {
    if (name == L"-") {
        const int input = _dup(_fileno(stdin));
        if (input < 0) {
            return nullptr;
        }
        // In text mode the runtime would turn CR LF into LF and take Ctrl-Z for the end.
        static_cast<void>(_setmode(input, _O_BINARY));
        File stream(_fdopen(input, "rb"));
        if (!stream) {
            // No stream took the duplicate over; where one did, its fclose closes it.
            _close(input);
        }
        return stream;
    }
    return File(_wfopen(name.c_str(), L"rb"));
}

path_string path_from_utf16(const std::u16string& units) {
    // Unit for unit, as wchar_t has 16 bits here: surrogates, paired or not, stay unchanged.
    return {units.begin(), units.end()};
}

path_string path_from_list(const std::string& bytes) {
    const std::u16string wide = text::utf16_text(bytes);
    return {wide.begin(), wide.end()};
}

} // namespace platform
